#pragma once
// The solids the openings code subtracts from a host, in the model frame of placed meshes (world
// metres minus the router's origin offset): boxes, boxes with their own axes, and the cutters and
// void sets built from them. Plain data on top of the mesh; nothing here reads IFC.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/mesh.h"

namespace brisel::geometry {

// An axis-aligned cutter box.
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
    // How the cutter holds its solid: an axis-aligned box, a body with its own cut frame, or a
    // mesh.
    enum class Kind : std::uint8_t { Box = 0, Framed = 1, Mesh = 2 };
    Kind kind = Kind::Box;
    CutBox box;                  // Box: the box; Mesh: the body's bounds and its direction
    std::array<Vec3, 3> axes{};  // Framed: cut axis first, then the two in-plane axes
    Mesh mesh;                   // Framed and Mesh: the opening body
    // The opening whose body this is, named in reports of a refused cut; 0 when not known (boxes
    // merged from several openings).
    std::uint32_t opening = 0;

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

}  // namespace brisel::geometry
