#pragma once
// What the element roads use of the openings code: preparing a host's openings as a set of
// cutters, subtracting them from the host's mesh, the rectangular-opening probe and a direction
// rotation. A cut that cannot be made never fails the element: the host stays uncut there and
// the router's diagnostics say why.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/router/diagnostics.h"
#include "geometry/transform.h"

namespace brisel::geometry {

class GeometryRouter;

// An axis-aligned cutter box in the model frame of placed meshes (world metres minus the router's
// origin offset).
struct CutBox {
    Vec3 min{};
    Vec3 max{};
    std::optional<Vec3> direction;  // unit cut direction: the extrusion that made the box, if any
};

// A box with its own axes: X, Y (the profile's directions) and Z (the extrusion direction).
struct OrientedBox {
    std::array<Vec3, 3> axes{};
    Vec3 centre{};
    Vec3 half_extents{};
};

// A rectangular host and all boxes of its openings, read straight from their IFC entities.
struct RectHostParams {
    std::vector<OrientedBox> openings;
    OrientedBox host;
};

// One solid to subtract from a host.
struct VoidCutter {
    using Kind = CutterKind;
    Kind kind = Kind::Box;
    CutBox box;                  // Box: the box; Mesh: the body's bounds and its direction
    std::array<Vec3, 3> axes{};  // Framed: cut axis first, then the two in-plane axes
    Mesh mesh;                   // Framed and Mesh: the opening body

    static VoidCutter make_box(CutBox b);
    static VoidCutter make_framed(const std::array<Vec3, 3>& axes, Mesh m);
    static VoidCutter make_mesh(const Vec3& min, const Vec3& max, std::optional<Vec3> direction, Mesh m);

    bool is_box() const { return kind == Kind::Box; }
    // A Framed cutter's first axis, or the optional direction of the others.
    std::optional<Vec3> direction() const;
};

struct VoidSet {
    std::vector<VoidCutter> cutters;  // per opening, per body item
    std::vector<VoidCutter> merged;   // cutters after merging the boxes that belong together
    std::optional<RectHostParams> rect_host;
};

// The host's openings as cutters; classification counters and opening records go to the router.
VoidSet process_element_diagnosed(GeometryRouter& router, const core::DecodedEntity& host,
                                  const std::vector<std::uint32_t>& opening_ids, core::EntityDecoder& decoder);
// The host with the set's cutters cut out, by the cheapest path that applies. Never fails.
Mesh subtract_void_set(GeometryRouter& router, Mesh host, const VoidSet& voids, std::uint32_t host_id);
// Both steps for one host mesh.
Mesh process_element_voids(GeometryRouter& router, Mesh host, const core::DecodedEntity& element,
                           const std::vector<std::uint32_t>& opening_ids, core::EntityDecoder& decoder);

// The exact box of a rectangular extrusion item, in the frame of the router's meshes; none for
// anything the probe does not recognise.
std::optional<OrientedBox> probe_rect_opening(GeometryRouter& router, const core::DecodedEntity& item,
                                              const Transform& placement, core::EntityDecoder& decoder);
// rotation (column-major 3x3) times the direction, normalised; fails below a length of 1e-12.
GeometryResult<Vec3> transform_direction(const std::array<double, 9>& rotation, const Vec3& direction);

}  // namespace brisel::geometry
