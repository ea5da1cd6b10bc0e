#pragma once
// The engine's one triangle-mesh record and the small, exact operations on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// 128-bit instancing source key: a representation-map id (upper half zero) or a geometry
// fingerprint (highest bit set).
__extension__ typedef unsigned __int128 InstanceSource;

// Present on meshes that may be emitted as instances of a shared source.
struct MappedInstance {
    RowMajorMatrix placement = Transform::identity().to_row_major();  // element world placement
    InstanceSource source = 0;
    std::optional<RowMajorMatrix> mapping;  // mapping transform applied to the geometry, if any
    bool instanceable = true;

    bool operator==(const MappedInstance&) const = default;
};

struct Mesh {
    std::vector<float> positions;        // x, y, z per vertex, relative to origin
    std::vector<float> normals;          // empty, or exactly as long as positions
    std::vector<std::uint32_t> indices;  // three vertex numbers per triangle
    // Empty, or per vertex the file point it was copied from: a hint that lets the weld and the
    // orientation key points instead of vertices (see vertex_sources.h). Checked before use.
    std::vector<std::uint32_t> vertex_sources;
    Vec3 origin{};
    std::optional<RowMajorMatrix> transform;           // the placement applied, stored row by row
    std::optional<std::array<float, 6>> local_bounds;  // min xyz, max xyz before placement
    bool origin_shift_applied = false;
    std::optional<MappedInstance> instance;

    static Mesh with_capacity(std::size_t vertex_count, std::size_t index_count);

    std::size_t vertex_count() const { return positions.size() / 3; }
    std::size_t triangle_count() const { return indices.size() / 3; }
    bool has_normals() const { return normals.size() == positions.size(); }
    bool empty() const { return positions.empty() && indices.empty(); }

    bool operator==(const Mesh&) const = default;
};

// False when a position or the origin is NaN or infinite (a huge file number, or one that
// overflowed when rounded to f32): such a mesh cannot be drawn, bounded or exported.
bool has_finite_positions(const Mesh& mesh);

// Appends one vertex, rounding to f32.
void push_vertex(Mesh& mesh, const Vec3& position, const Vec3& normal);

// Area-weighted vertex normals; unused vertices get (0, 0, 1).
void recompute_vertex_normals(Mesh& mesh);

// Removes triangles that reference a missing vertex (and a trailing incomplete triple).
void drop_invalid_triangles(Mesh& mesh);

// Appends `other`, re-expressing its positions relative to mesh's origin when the origins differ.
void merge_mesh(Mesh& mesh, const Mesh& other);

// Transforms positions (point rule) and normals (inverse transpose) in place.
void transform_mesh(Mesh& mesh, const Transform& t);

std::array<float, 6> positions_bounds(std::span<const float> positions);

// Removes triangles with bit-identical corners or an edge ratio above 100000.
void drop_degenerate_triangles(Mesh& mesh);

// Removes triangles whose height over the longest edge is below min_height.
void drop_thin_triangles(Mesh& mesh, double min_height);
inline constexpr double kThinTriangleHeight = 1.0 / 65536.0;
void drop_thin_triangles_default(Mesh& mesh);

// Keeps the triangles inside the box widened by tol and compacts the vertices; returns the number
// of triangles removed (0 when none or all were inside, leaving the mesh unchanged).
std::size_t keep_triangles_in_box(Mesh& mesh, const std::array<float, 3>& box_min, const std::array<float, 3>& box_max,
                                  float tol);

// Each pass splits every triangle into four at shared edge midpoints.
Mesh subdivide_mesh(const Mesh& mesh, unsigned passes);

// Merges vertices that fall in the same tol-sized grid cell; collapsed triangles disappear.
Mesh weld_positions(const Mesh& mesh, float tol);

// Succeeds for 0 < value < infinity.
GeometryResult<void> check_positive_length(double value, std::string_view name);

// Shortest round-trip decimal text without an exponent ("NaN", "inf", "-inf" for non-finite).
std::string format_f64_plain(double value);

}  // namespace brisel::geometry
