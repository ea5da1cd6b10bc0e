#pragma once
// Object placements into world transforms (model length units, no unit scale, no origin offset):
// chains of local placements, grid placements on virtual grid intersections and linear placements
// along a curve. Resolved placements are cached in the worker's decoder.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

class GeometryRouter;

// Parents followed beyond this depth contribute the identity (and the result is not cached).
inline constexpr std::uint32_t kPlacementDepthLimit = 32;

struct PolylineSample {
    Vec3 point{};
    Vec2 tangent_xy{};
    double tangent_z = 0.0;
};

struct GridLine {
    Vec2 start{};
    Vec2 direction{};
};

// The element's ObjectPlacement (attribute 5); identity when it has none.
GeometryResult<Transform> resolve_object_placement(const core::DecodedEntity& element, core::EntityDecoder& decoder);
// As above with the translation multiplied by the router's unit scale.
GeometryResult<Transform> element_world_transform(const GeometryRouter& router, const core::DecodedEntity& element,
                                                  core::EntityDecoder& decoder);
// A placement that returns to one already on its chain is an error: it has no world position.
// `truncated`, when given, is set when a parent was cut at the depth limit.
GeometryResult<Transform> resolve_placement_chain(const core::DecodedEntity& placement, core::EntityDecoder& decoder,
                                                  std::uint32_t depth, bool* truncated = nullptr);
// The placement of an element as its meshes are placed (translation times the unit scale); a
// chain cut at the depth limit places the element all the same and is filed as its loss.
GeometryResult<Transform> element_placement(GeometryRouter& router, const core::DecodedEntity& element,
                                            const core::DecodedEntity& placement, core::EntityDecoder& decoder);

std::optional<Vec3> grid_intersection_point(const core::DecodedEntity& intersection, core::EntityDecoder& decoder);
std::optional<GridLine> grid_axis_line(const core::DecodedEntity& axis, core::EntityDecoder& decoder);
std::optional<Vec2> grid_ref_direction(const core::DecodedEntity& grid_placement, const Vec2& location,
                                       core::EntityDecoder& decoder);
std::optional<PolylineSample> sample_polyline_at_distance(std::span<const Vec3> points, double distance);

// While one lives, placement chains on this thread stop at the first of its stops they meet and
// take that stop's transform for it and everything above it. With the host's own placement as the
// identity and each placement above it as the inverse of the host's chain below that one, the
// elements placed by or beside the host resolve in the host's own frame. The decoder's cache of
// world placements is neither read nor filled meanwhile.
class PlacementRootScope {
public:
    struct Stop {
        std::uint32_t placement = 0;
        Transform transform = Transform::identity();
    };
    explicit PlacementRootScope(std::vector<Stop> stops);
    ~PlacementRootScope();
    PlacementRootScope(const PlacementRootScope&) = delete;
    PlacementRootScope& operator=(const PlacementRootScope&) = delete;

    const Stop* stop_at(std::uint32_t placement) const;
    // Whether a chain resolved in the scope met a stop.
    bool reached() const { return reached_; }
    void mark_reached() { reached_ = true; }

private:
    std::vector<Stop> stops_;
    bool reached_ = false;
    PlacementRootScope* outer_;
};

// The stops that put an element's neighbours in its own frame: its placement, then each parent
// placement with the inverse of the chain from the element's placement up to it. Empty when the
// element has no placement; a parent whose chain cannot be inverted ends the list.
std::vector<PlacementRootScope::Stop> own_frame_stops(const core::DecodedEntity& element, core::EntityDecoder& decoder);

// The element's placement in the frame the stops give (translation times the unit scale); none
// when its chain meets no stop or cannot be read.
std::optional<Transform> placement_in_frame(const core::DecodedEntity& element,
                                            const std::vector<PlacementRootScope::Stop>& stops,
                                            core::EntityDecoder& decoder, double unit_scale);

// T(0,3), T(1,3), T(2,3) multiplied by the scale when it is not 1.0.
void scale_translation(Transform& t, double unit_scale);

}  // namespace brisel::geometry
