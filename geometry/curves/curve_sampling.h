#pragma once
// The sampling rules the 2D and 3D curve samplers share, generic over the point type: composite
// segments and indexed poly curves. Where the two differ (coordinate tables, when two points
// repeat, arcs through three points) a point-traits layer in curve_sampling.cpp decides.

#include <cstdint>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/curves/point2.h"
#include "geometry/curves/point3.h"
#include "geometry/errors.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry {

// The parent curve of an IfcCompositeCurveSegment sampled at `depth`, reversed when the segment
// runs against it.
template <class P>
GeometryResult<std::vector<P>> composite_segment_points(const ProfileProcessor& processor,
                                                        const core::DecodedEntity& segment, core::EntityDecoder& dec,
                                                        std::uint32_t depth);

// An IfcIndexedPolyCurve: its coordinate table, or the table walked by its Segments, arcs
// sampled through their three points; a point that repeats the last one is left out.
template <class P>
GeometryResult<std::vector<P>> sample_indexed_poly_curve(const ProfileProcessor& processor,
                                                         const core::DecodedEntity& curve, core::EntityDecoder& dec);

extern template GeometryResult<std::vector<Point2>> composite_segment_points<Point2>(const ProfileProcessor&,
                                                                                     const core::DecodedEntity&,
                                                                                     core::EntityDecoder&,
                                                                                     std::uint32_t);
extern template GeometryResult<std::vector<Point3>> composite_segment_points<Point3>(const ProfileProcessor&,
                                                                                     const core::DecodedEntity&,
                                                                                     core::EntityDecoder&,
                                                                                     std::uint32_t);
extern template GeometryResult<std::vector<Point2>> sample_indexed_poly_curve<Point2>(const ProfileProcessor&,
                                                                                      const core::DecodedEntity&,
                                                                                      core::EntityDecoder&);
extern template GeometryResult<std::vector<Point3>> sample_indexed_poly_curve<Point3>(const ProfileProcessor&,
                                                                                      const core::DecodedEntity&,
                                                                                      core::EntityDecoder&);

}  // namespace brisel::geometry
