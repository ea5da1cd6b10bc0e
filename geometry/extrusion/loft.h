#pragma once
// Lofted extrusion between two profiles of possibly different point counts, and the
// IfcExtrudedAreaSolidTapered processor that uses it.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/profiles/profile_processor.h"
#include "geometry/processors/processor.h"
#include "geometry/transform.h"

namespace brisel::geometry {

GeometryResult<Mesh> loft_profiles(const Profile2D& bottom, const Profile2D& top, double depth,
                                   const std::optional<Transform>& transform = std::nullopt);

// Both rings at the larger point count; the ring with fewer points is resampled.
std::pair<Ring2, Ring2> match_ring_counts(std::span<const Point2> a, std::span<const Point2> b);

// n points evenly spaced by arc length along the closed ring, starting at its first point; a ring
// without length comes back unchanged.
Ring2 resample_ring(std::span<const Point2> ring, std::size_t n);

// Holes paired by index up to the shorter list; pairs with a ring under 3 points are dropped.
std::vector<std::pair<Ring2, Ring2>> pair_hole_rings(std::span<const Ring2> bottom, std::span<const Ring2> top);

void push_loft_walls(std::span<const Point2> bottom, std::span<const Point2> top, double depth, bool is_hole,
                     Mesh& mesh);

class ExtrudedAreaSolidTaperedProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) const override;
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcExtrudedAreaSolidTapered};
    }
};

GeometryResult<Mesh> process_extruded_area_solid_tapered(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                         core::EntityDecoder& decoder, DetailLevel detail);

}  // namespace brisel::geometry
