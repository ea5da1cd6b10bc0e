/*
 * Turns triangle lists over a shared f32 point list into meshes with one vertex per corner, and
 * settles which way triangles face. Corner order must be final before a mesh is built, because the
 * builders derive each face normal from it. They leave out triples that name a missing point and
 * record in vertex_sources the point each vertex came from. Long plain lists go to the thread
 * pool, short and textured ones through one serial loop.
 */
#include "geometry/processors/tessellated/mesh_build.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <utility>

namespace brisel::geometry {
namespace {

Vec3 point_at(std::span<const float> p, std::uint32_t i) {
    const std::size_t k = static_cast<std::size_t>(i) * 3;
    return {static_cast<double>(p[k]), static_cast<double>(p[k + 1]), static_cast<double>(p[k + 2])};
}

// Swapping p1 and p2 negates the result, so winding decides shading. For (0,0,0), (2,0,0), (0,2,0)
// the cross product is (0,0,4), its length 4 and the normal (0,0,1).
std::array<float, 3> face_normal(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    const Vec3 c = cross(sub(p1, p0), sub(p2, p0));
    const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Collinear or coincident corners have no direction; +Z stands in to avoid dividing by zero,
    // and the triangle is kept.
    if (!(len > 1e-12)) return {0.0f, 0.0f, 1.0f};  // also NaN
    return {static_cast<float>(c[0] / len), static_cast<float>(c[1] / len), static_cast<float>(c[2] / len)};
}

// Appends the valid triangles; calls on_kept(triple number) for each one kept.
template <class OnKept>
Mesh flat_mesh_impl(std::span<const float> positions, std::span<const std::uint32_t> triangles, OnKept on_kept) {
    const std::size_t n = triangles.size();
    const std::size_t v = positions.size() / 3;
    Mesh mesh;
    mesh.positions.reserve(3 * n);
    mesh.normals.reserve(3 * n);
    mesh.indices.reserve(n);
    mesh.vertex_sources.reserve(n);
    std::uint32_t next = 0;
    for (std::size_t t = 0; t + 3 <= n; t += 3) {
        const std::uint32_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
        if (i0 >= v || i1 >= v || i2 >= v) continue;
        const Vec3 p0 = point_at(positions, i0), p1 = point_at(positions, i1), p2 = point_at(positions, i2);
        const std::array<float, 3> nrm = face_normal(p0, p1, p2);
        for (const std::uint32_t i : {i0, i1, i2}) {
            const std::size_t k = static_cast<std::size_t>(i) * 3;
            mesh.positions.insert(mesh.positions.end(), positions.begin() + static_cast<std::ptrdiff_t>(k),
                                  positions.begin() + static_cast<std::ptrdiff_t>(k + 3));
            mesh.normals.insert(mesh.normals.end(), nrm.begin(), nrm.end());
            // Counts kept corners only, so a dropped triple leaves no gap: with triple 1 dropped,
            // triple 2 gets vertices 3, 4, 5.
            mesh.indices.push_back(next++);
            mesh.vertex_sources.push_back(i);
        }
        on_kept(t / 3);
    }
    return mesh;
}

// Lists of twice this many triangles or more are built on the pool in pieces of this size.
constexpr std::size_t kFlatPiece = std::size_t{1} << 16;

}  // namespace

// A long list is built in two passes over pieces: the valid triangles are counted per piece,
// then each piece writes its vertices from its running total. Each triangle's vertices come out
// as the serial loop gives them, whatever the number of threads.
Mesh build_flat_mesh(std::span<const float> positions, std::span<const std::uint32_t> triangles) {
    const std::size_t tc = triangles.size() / 3;
    if (tc < 2 * kFlatPiece) return flat_mesh_impl(positions, triangles, [](std::size_t) {});
    const std::size_t v = positions.size() / 3;
    // Both passes must use this one test, the same as the serial loop's: the counts fix where each
    // piece writes, so a disagreement would shift or overrun the output.
    const auto valid = [&](std::size_t t) {
        return triangles[3 * t] < v && triangles[3 * t + 1] < v && triangles[3 * t + 2] < v;
    };
    const std::size_t pieces = (tc + kFlatPiece - 1) / kFlatPiece;
    std::vector<std::size_t> first(pieces + 1, 0);
    Mesh mesh;
    // Isolation keeps this thread, while it waits here, from picking up unrelated pool tasks of an
    // outer parallel region.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
            std::size_t n = 0;
            for (std::size_t t = k * kFlatPiece, end = std::min(tc, t + kFlatPiece); t < end; ++t) n += valid(t);
            // Each piece writes its own slot, so no lock is needed; storing one ahead leaves
            // first[0] at 0.
            first[k + 1] = n;
        });
    });
    // Turns counts into start offsets: 65536, 65530, 10 become 0, 65536, 131066, 131076, the last
    // being the total kept.
    for (std::size_t k = 0; k < pieces; ++k) first[k + 1] += first[k];
    const std::size_t kept = first[pieces];
    // Sized before the second pass because pieces write at the same time; growing the vectors
    // there would move them under other threads.
    mesh.positions.resize(9 * kept);
    mesh.normals.resize(9 * kept);
    mesh.indices.resize(3 * kept);
    mesh.vertex_sources.resize(3 * kept);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t k) {
            std::size_t out = first[k];
            for (std::size_t t = k * kFlatPiece, end = std::min(tc, t + kFlatPiece); t < end; ++t) {
                if (!valid(t)) continue;
                const std::uint32_t* c = triangles.data() + 3 * t;
                const std::array<float, 3> nrm = face_normal(point_at(positions, c[0]), point_at(positions, c[1]),
                                                             point_at(positions, c[2]));
                for (std::size_t e = 0; e < 3; ++e) {
                    // w is the output vertex, r the first float of its source point: kept triangle
                    // 2, corner 1 is vertex 7, floats 21 to 23.
                    const std::size_t w = 3 * out + e, r = 3 * static_cast<std::size_t>(c[e]);
                    for (std::size_t a = 0; a < 3; ++a) {
                        mesh.positions[3 * w + a] = positions[r + a];
                        mesh.normals[3 * w + a] = nrm[a];
                    }
                    mesh.indices[w] = static_cast<std::uint32_t>(w);
                    mesh.vertex_sources[w] = c[e];
                }
                ++out;
            }
        });
    });
    return mesh;
}

// For a closed surface the sum of (triangle centre - centroid) dot (unnormalised normal) is six
// times the signed volume, negative when faces look inward. The flip is all or nothing, so
// triangles must already agree with each other.
bool ensure_outward_winding(std::span<const float> positions, std::span<std::uint32_t> triangles) {
    if (triangles.size() < 3 || positions.size() < 9) return false;
    const std::size_t v = positions.size() / 3;
    Vec3 sum{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < v; ++i) sum = add(sum, point_at(positions, static_cast<std::uint32_t>(i)));
    const double inv = 1.0 / static_cast<double>(v);
    const Vec3 c = scale(sum, inv);
    double total = 0.0;
    for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) {
        const std::uint32_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
        if (i0 >= v || i1 >= v || i2 >= v) continue;
        const Vec3 p0 = point_at(positions, i0), p1 = point_at(positions, i1), p2 = point_at(positions, i2);
        const Vec3 m = {(p0[0] + p1[0] + p2[0]) / 3.0, (p0[1] + p1[1] + p2[1]) / 3.0, (p0[2] + p1[2] + p2[2]) / 3.0};
        total += dot(sub(m, c), cross(sub(p1, p0), sub(p2, p0)));
    }
    // Zero and NaN totals leave the order alone.
    if (!(total < 0.0)) return false;
    for (std::size_t t = 0; t + 3 <= triangles.size(); t += 3) std::swap(triangles[t + 1], triangles[t + 2]);
    return true;
}

// Stays serial at any length: the callback appends to uvs and must run in triangle order to keep
// them in step with the vertices.
TexturedMesh build_textured_mesh(std::span<const float> positions, std::span<const std::uint32_t> triangles,
                                 std::span<const std::array<float, 2>> tex_coords,
                                 std::span<const std::array<std::uint32_t, 3>> tex_indices) {
    TexturedMesh out;
    out.uvs.reserve(2 * triangles.size());
    out.flat_mesh = flat_mesh_impl(positions, triangles, [&](std::size_t t) {
        for (int k = 0; k < 3; ++k) {
            float u = 0.0f, w = 0.0f;
            if (t < tex_indices.size()) {
                const std::uint32_t j = tex_indices[t][static_cast<std::size_t>(k)];
                if (j != 0 && j - 1 < tex_coords.size()) {
                    u = tex_coords[j - 1][0];
                    w = tex_coords[j - 1][1];
                }
            }
            out.uvs.push_back(u);
            // Coordinate (0.25, 0.2) is stored as 0.25, 0.8.
            out.uvs.push_back(1.0f - w);
        }
    });
    return out;
}

// Only the sign of the dot product with n matters, so n needs no unit length. With n near zero or
// a point outside the list, the corners go out in the given order; build_flat_mesh leaves out
// triples naming a missing point.
void push_oriented_triangle(const std::array<double, 3>& n, std::span<const float> positions,
                            std::vector<std::uint32_t>& out, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a == 0 || b == 0 || c == 0) return;
    // Tests the last float of point x: with 9 floats, 3 gives 8 and passes, 4 gives 11 and fails.
    const auto inside = [&](std::uint32_t x) { return 3 * (static_cast<std::uint64_t>(x) - 1) + 2 < positions.size(); };
    if (std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]) > 1e-12 && inside(a) && inside(b) && inside(c)) {
        const std::size_t ka = 3 * (static_cast<std::size_t>(a) - 1), kb = 3 * (static_cast<std::size_t>(b) - 1),
                          kc = 3 * (static_cast<std::size_t>(c) - 1);
        Vec3 e1, e2;
        for (int i = 0; i < 3; ++i) {
            e1[static_cast<std::size_t>(i)] = static_cast<double>(positions[kb + static_cast<std::size_t>(i)] -
                                                                  positions[ka + static_cast<std::size_t>(i)]);
            e2[static_cast<std::size_t>(i)] = static_cast<double>(positions[kc + static_cast<std::size_t>(i)] -
                                                                  positions[ka + static_cast<std::size_t>(i)]);
        }
        const double d = dot(cross(e1, e2), n);
        if (d < 0.0) {
            // With n = (0,0,1) and points 1, 2, 3 clockwise seen from +Z, d is negative and 0, 2,
            // 1 is appended.
            out.insert(out.end(), {a - 1, c - 1, b - 1});
            return;
        }
    }
    out.insert(out.end(), {a - 1, b - 1, c - 1});
}

}  // namespace brisel::geometry
