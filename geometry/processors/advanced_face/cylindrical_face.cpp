/*
 * Builds a patch of a cylinder as a regular grid. cylinder_face_grid moves the boundary points
 * into the cylinder's local frame, takes the angular span from their x and y and the height range
 * from their z, and asks cylinder_grid_counts for the density. The nodes then go back through the
 * placement, and triangles are added only once every coordinate has proved finite.
 */
#include "geometry/processors/advanced_face/cylindrical_face.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/processors/advanced_face/angular_span.h"

namespace brisel::geometry {

namespace {

constexpr double kTenDegrees = 0.17453292519943295;

bool all_finite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

// A span of 1 radian is 5.73 steps of ten degrees and asks for 6 columns; a height of 5 on radius
// 1 is 2.5 diameters and asks for 3 rows. A flat boundary of height 0 still gets a row through the
// lower bound.
CylinderGridCounts cylinder_grid_counts(double span, double height, double radius, DetailLevel detail) {
    const auto na = core::saturating_cast<std::uint64_t>(std::ceil(span / kTenDegrees));
    const auto nh = core::saturating_cast<std::uint64_t>(std::ceil(height / (2.0 * radius)));
    return {scaled_count_with_min(na, 6, 32, detail), scaled_count_with_min(nh, 1, 8, detail)};
}

FaceMesh cylinder_face_grid(const Transform& placement, double radius, std::span<const std::vector<Vec3>> loops,
                            DetailLevel detail) {
    // Has to come before the extent is measured: without any point zmin would stay at plus and
    // zmax at minus infinity.
    const bool no_points = std::all_of(loops.begin(), loops.end(), [](const auto& l) { return l.empty(); });
    if (no_points) return {};

    // A placement that cannot be inverted (including one with non-finite entries) is treated as
    // the identity, so the boundary is then measured in the face's own frame.
    Transform to_local = Transform::identity();
    if (auto inv = invert_transform(placement); inv && std::isfinite(determinant(placement))) to_local = *inv;

    std::vector<std::vector<Vec2>> around;
    around.reserve(loops.size());
    double zmin = std::numeric_limits<double>::infinity();
    double zmax = -std::numeric_limits<double>::infinity();
    for (const auto& loop : loops) {
        // Each loop keeps its own list, since face_angular_span judges loop by loop whether one
        // goes round the axis.
        auto& xy = around.emplace_back();
        xy.reserve(loop.size());
        for (const Vec3& p : loop) {
            const Vec3 local = transform_point(to_local, p);
            xy.push_back({local[0], local[1]});
            // fmin and fmax ignore a NaN operand, so one unusable height does not spoil the range
            // of the others.
            zmin = std::fmin(zmin, local[2]);
            zmax = std::fmax(zmax, local[2]);
        }
    }
    const AngularSpan span = face_angular_span(around);
    const double height = zmax - zmin;
    const CylinderGridCounts n = cylinder_grid_counts(span.span, height, radius, detail);

    FaceMesh mesh;
    // There is one more column of nodes than of quads. On a full turn the last column repeats the
    // positions of the first, so indices need no wrapping at the seam.
    const std::uint64_t cols = n.angular + 1;
    mesh.positions.reserve(static_cast<std::size_t>(3 * cols * (n.axial + 1)));
    for (std::uint64_t r = 0; r <= n.axial; ++r) {
        const double z = zmin + static_cast<double>(r) * height / static_cast<double>(n.axial);
        for (std::uint64_t c = 0; c <= n.angular; ++c) {
            const double theta = span.start + static_cast<double>(c) * span.span / static_cast<double>(n.angular);
            const Vec3 p = transform_point(placement, {radius * std::cos(theta), radius * std::sin(theta), z});
            for (double v : p) mesh.positions.push_back(static_cast<float>(v));
        }
    }
    // Unusable numbers (a huge radius, an infinite extent) would only draw garbage.
    if (!all_finite(mesh.positions)) return {};

    mesh.indices.reserve(static_cast<std::size_t>(6 * n.angular * n.axial));
    for (std::uint64_t r = 0; r < n.axial; ++r) {
        for (std::uint64_t c = 0; c < n.angular; ++c) {
            // With 6 quads around, cols is 7, and the quad at r = 1, c = 2 starts at a = 9 and
            // gives the triangles 9, 10, 17 and 9, 17, 16.
            const auto a = static_cast<std::uint32_t>(r * cols + c);
            const auto row = static_cast<std::uint32_t>(cols);
            // Counter-clockwise seen from outside: normals point away from the axis.
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + row + 1, a, a + row + 1, a + row});
        }
    }
    return mesh;
}

}  // namespace brisel::geometry
