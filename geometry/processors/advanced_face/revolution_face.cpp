/*
 * Builds a mesh by rotating a profile curve about an axis. The axis is read from the surface
 * first, with defaults for whatever cannot be read. The boundary loops serve only to find which
 * angles the face covers; that span also sets the number of steps. The loops and the profile are
 * expressed in the same pair of axes perpendicular to the rotation axis, so their angles can be
 * compared directly. Each ring holds the whole profile in order, which is what the index
 * arithmetic relies on.
 */
#include "geometry/processors/advanced_face/revolution_face.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/util/float_cast.h"
#include "geometry/processors/advanced_face/angular_span.h"
#include "geometry/processors/advanced_face/surface_readers.h"

namespace brisel::geometry {

namespace {

constexpr double kTenDegrees = 0.17453292519943295;

// The decoded record an attribute refers to; none for a non-reference or a decoding failure.
std::optional<core::DecodedEntity> referenced(const core::DecodedEntity& entity, std::size_t i,
                                              core::EntityDecoder& decoder) {
    auto ref = entity.ref_at(i);
    if (!ref) return std::nullopt;
    auto decoded = decoder.decode_by_id(*ref);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// Two unit axes perpendicular to the (unit) axis, with y = axis x x.
std::pair<Vec3, Vec3> perpendicular_axes(const Vec3& a) {
    // The helper must not be nearly parallel to the axis, or the subtraction below would leave
    // almost nothing to normalise. Axis +z takes the x helper and gives x = (1,0,0), y = (0,1,0);
    // axis +x takes the y helper and gives x = (0,1,0), y = (0,0,1).
    const Vec3 h = std::fabs(a[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    Vec3 x = sub(h, scale(a, dot(h, a)));
    const double len = length(x);
    x = len <= 1e-12 ? Vec3{1.0, 0.0, 0.0} : scale(x, 1.0 / len);
    return {x, cross(a, x)};
}

}  // namespace

RevolutionAxis read_revolution_axis(const core::DecodedEntity& surface, core::EntityDecoder& decoder) {
    RevolutionAxis axis;
    const auto placement = referenced(surface, 2, decoder);
    if (!placement) return axis;
    // Location and direction are read independently, so losing one still keeps the other.
    if (auto point = referenced(*placement, 0, decoder))
        if (auto p = read_list_triple(*point)) axis.origin = *p;
    if (auto direction = referenced(*placement, 1, decoder)) {
        if (auto d = read_list_triple(*direction)) {
            const double len = length(*d);
            if (len > 1e-12) axis.direction = scale(*d, 1.0 / len);
        }
    }
    return axis;
}

std::uint64_t revolution_segment_count(double span, DetailLevel detail) {
    // Rounds up, so a step is no wider than ten degrees before limits and scaling: 95 degrees
    // gives 10.
    const auto na = core::saturating_cast<std::uint64_t>(std::ceil(span / kTenDegrees));
    return scaled_count_with_min(na, 4, 48, detail);
}

FaceMesh revolution_face_grid(const RevolutionAxis& axis, std::span<const Vec3> profile,
                              std::span<const std::vector<Vec3>> loops, DetailLevel detail) {
    const std::uint64_t w = profile.size();
    // This also keeps w from being zero in the division of the index check below.
    if (w < 2) return {};
    const Vec3& o = axis.origin;
    const Vec3& a = axis.direction;
    const auto [ax, ay] = perpendicular_axes(a);

    std::vector<std::vector<Vec2>> around;
    around.reserve(loops.size());
    for (const auto& loop : loops) {
        auto& xy = around.emplace_back();
        xy.reserve(loop.size());
        for (const Vec3& p : loop) {
            const Vec3 d = sub(p, o);
            // The height along the axis is dropped, since only the angle around it matters for the
            // span.
            xy.push_back({dot(d, ax), dot(d, ay)});
        }
    }
    const AngularSpan span = face_angular_span(around);
    const std::uint64_t n = revolution_segment_count(span.span, detail);
    // Every vertex must be addressable by a 32-bit index.
    if ((n + 1) > std::numeric_limits<std::uint32_t>::max() / w) return {};

    std::vector<Vec3> local;
    local.reserve(profile.size());
    for (const Vec3& p : profile) {
        const Vec3 d = sub(p, o);
        // The third coordinate is the height along the axis, which rotation leaves unchanged.
        local.push_back({dot(d, ax), dot(d, ay), dot(d, a)});
    }
    // The first point off the axis sets the angle that ring i moves to start + i span / n.
    double phi0 = 0.0;
    for (const Vec3& p : local) {
        // A point on the axis has no meaningful angle. If the whole profile lies there, the angle
        // stays 0.
        if (std::hypot(p[0], p[1]) > 1e-9) {
            phi0 = std::atan2(p[1], p[0]);
            break;
        }
    }

    FaceMesh mesh;
    mesh.positions.reserve(static_cast<std::size_t>(3 * (n + 1) * w));
    for (std::uint64_t i = 0; i <= n; ++i) {
        // Subtracting the profile's own angle makes this a rotation from where the profile already
        // lies. With start 1.0, span 2.0, n = 10 and own angle 0.5, ring 5 turns by 1.5 and lands
        // at 2.0, the middle of the span. After a full turn the last ring falls on the first but
        // keeps its own vertices.
        const double theta = span.start + static_cast<double>(i) * span.span / static_cast<double>(n) - phi0;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        for (const Vec3& p : local) {
            const double x = p[0] * c - p[1] * s;
            const double y = p[0] * s + p[1] * c;
            const Vec3 v = add(add(add(o, scale(ax, x)), scale(ay, y)), scale(a, p[2]));
            for (double coord : v) mesh.positions.push_back(static_cast<float>(coord));
        }
    }
    // Checked after narrowing, so a coordinate too large for a float is caught as well as a NaN.
    if (!std::all_of(mesh.positions.begin(), mesh.positions.end(), [](float v) { return std::isfinite(v); })) return {};

    mesh.indices.reserve(static_cast<std::size_t>(6 * n * (w - 1)));
    const auto row = static_cast<std::uint32_t>(w);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j + 1 < w; ++j) {
            const auto k = static_cast<std::uint32_t>(i * w + j);
            // Vertex j of ring i is i * w + j, so adding row steps to the same profile point on
            // the next ring. With w = 3, i = 1, j = 0 the quad is 3 6 7 and 3 7 4.
            mesh.indices.insert(mesh.indices.end(), {k, k + row, k + row + 1, k, k + row + 1, k + 1});
        }
    }
    return mesh;
}

}  // namespace brisel::geometry
