/*
 * Each factory fills only the fields its kind uses and leaves opening at 0 for the caller to set.
 */
#include "geometry/voids/cutters.h"

#include <utility>

namespace brisel::geometry {

VoidCutter VoidCutter::make_box(CutBox b) {
    VoidCutter c;
    c.kind = Kind::Box;
    c.box = std::move(b);
    return c;
}

VoidCutter VoidCutter::make_framed(const std::array<Vec3, 3>& axes, Mesh m) {
    VoidCutter c;
    // The box keeps its zero corners and no direction, so bounds must come from the mesh and the
    // cut direction from axes[0].
    c.kind = Kind::Framed;
    c.axes = axes;
    c.mesh = std::move(m);
    return c;
}

VoidCutter VoidCutter::make_mesh(const Vec3& min, const Vec3& max, std::optional<Vec3> direction, Mesh m) {
    VoidCutter c;
    c.kind = Kind::Mesh;
    c.box = {min, max, direction};
    c.mesh = std::move(m);
    return c;
}

std::optional<Vec3> VoidCutter::direction() const {
    if (kind == Kind::Framed) return axes[0];
    return box.direction;
}

}  // namespace brisel::geometry
