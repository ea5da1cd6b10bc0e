#include "geometry/processors/swept/disk.h"

#include <cmath>

#include "geometry/processors/swept/sweep_frames.h"
#include "geometry/profiles/entity_read.h"

namespace brisel::geometry {

using namespace read;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Rings of c vertices around every path point, ring i starting at vertex first + i * c.
void push_rings(Mesh& mesh, const std::vector<Point3>& path, const SweepFrames& frames, double radius, std::size_t c) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        for (std::size_t k = 0; k < c; ++k) {
            const double theta = static_cast<double>(k) * kTwoPi / static_cast<double>(c);
            const Vec3 p = add(path[i], add(scale(frames.normals[i], radius * std::cos(theta)),
                                            scale(frames.binormals[i], radius * std::sin(theta))));
            mesh.positions.push_back(static_cast<float>(p[0]));
            mesh.positions.push_back(static_cast<float>(p[1]));
            mesh.positions.push_back(static_cast<float>(p[2]));
        }
    }
}

// Walls between consecutive rings. The rings turn counter-clockwise about the tangent, so
// (k, k', next k') then (k, next k', next k) faces away from the path; `inward` reverses that
// for the bore of a hollow tube.
void push_tube_walls(Mesh& mesh, std::uint32_t first, std::size_t rings, std::uint32_t c, bool inward) {
    for (std::uint32_t i = 0; i + 1 < rings; ++i) {
        const std::uint32_t a = first + i * c, b = first + (i + 1) * c;
        for (std::uint32_t k = 0; k < c; ++k) {
            const std::uint32_t k2 = k + 1 == c ? 0 : k + 1;
            if (!inward) {
                mesh.indices.insert(mesh.indices.end(), {a + k, b + k2, b + k, a + k, a + k2, b + k2});
            } else {
                mesh.indices.insert(mesh.indices.end(), {a + k, b + k, b + k2, a + k, b + k2, a + k2});
            }
        }
    }
}

}  // namespace

GeometryResult<Mesh> SweptDiskSolidProcessor::process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                      const core::ProcessorRegistry& registry, DetailLevel detail) const {
    ProfileProcessor profiles{registry, detail};
    return process_swept_disk_solid(profiles, item, decoder, detail);
}

GeometryResult<Mesh> process_swept_disk_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                              core::EntityDecoder& dec, DetailLevel detail) {
    if (count(item) == 0) return geometry_fail("SweptDiskSolid missing Directrix");
    const auto radius = item.as_float(1);
    if (!radius) return geometry_fail("SweptDiskSolid missing Radius");
    const auto inner = item.as_float(2);
    const auto start = item.as_float(3);
    const auto end = item.as_float(4);
    if (!is_ref(attr(item, 0))) return geometry_fail("Failed to resolve Directrix");
    auto directrix = dec.decode_by_id(*item.ref_at(0));
    if (!directrix) return tl::unexpected(GeometryError(directrix.error()));
    profiles.detail = detail;
    auto sampled = sample_directrix(profiles, *directrix, dec, start, end);
    if (!sampled) return tl::unexpected(sampled.error());
    // Repeated points have no direction between them; dropping them keeps every frame finite.
    const std::vector<Point3> path = drop_repeated_points(*sampled);
    const std::size_t n = path.size();
    if (n < 2) return Mesh{};
    const auto c = static_cast<std::uint32_t>(scaled_count_with_min(24, 8, 96, detail));
    const SweepFrames frames = compute_sweep_frames(path);
    const bool hollow = inner && *inner > 0.0 && *inner < std::fabs(*radius);
    const auto nc = static_cast<std::uint32_t>(n * c);
    Mesh mesh = Mesh::with_capacity(hollow ? 2 * nc : nc + 2, 0);
    push_rings(mesh, path, frames, *radius, c);
    push_tube_walls(mesh, 0, n, c, false);
    const std::uint32_t b = (static_cast<std::uint32_t>(n) - 1) * c;
    if (!hollow) {
        const std::uint32_t s = nc, e = nc + 1;
        for (const Point3& p : {path.front(), path.back()}) {
            mesh.positions.insert(mesh.positions.end(),
                                  {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
        }
        for (std::uint32_t k = 0; k < c; ++k) {
            const std::uint32_t k2 = k + 1 == c ? 0 : k + 1;
            mesh.indices.insert(mesh.indices.end(), {s, k2, k});
        }
        for (std::uint32_t k = 0; k < c; ++k) {
            const std::uint32_t k2 = k + 1 == c ? 0 : k + 1;
            mesh.indices.insert(mesh.indices.end(), {e, b + k, b + k2});
        }
    } else {
        // The bore: the same frames at the inner radius (same sign, so the rings stay aligned).
        const double r_in = std::copysign(*inner, *radius);
        push_rings(mesh, path, frames, r_in, c);
        push_tube_walls(mesh, nc, n, c, true);
        // Ring-shaped ends: facing back along the path at the start, forward at the end.
        for (std::uint32_t k = 0; k < c; ++k) {
            const std::uint32_t k2 = k + 1 == c ? 0 : k + 1;
            const std::uint32_t o = k, o2 = k2, i = nc + k, i2 = nc + k2;
            mesh.indices.insert(mesh.indices.end(), {o, i2, o2, o, i, i2});
        }
        for (std::uint32_t k = 0; k < c; ++k) {
            const std::uint32_t k2 = k + 1 == c ? 0 : k + 1;
            const std::uint32_t o = b + k, o2 = b + k2, i = nc + b + k, i2 = nc + b + k2;
            mesh.indices.insert(mesh.indices.end(), {o, o2, i2, o, i2, i});
        }
    }
    recompute_vertex_normals(mesh);
    return mesh;
}

}  // namespace brisel::geometry
