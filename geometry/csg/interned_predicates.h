#pragma once
// The exact queries the retriangulation asks about interned points. Each climbs a ladder of ever
// dearer methods and stops at the first that decides; the cheap rungs use the interval forms and
// keys that the interner computed once per point.

#include "geometry/csg/point_interner.h"

namespace brisel::geometry::csg {

// True when v lies strictly between a and b on the segment a-b: collinear in the projection,
// between in point order.
bool on_open_segment(const PointInterner& interner, PointId a, PointId b, PointId v, std::uint8_t axis);

}  // namespace brisel::geometry::csg
