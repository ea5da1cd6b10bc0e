// Runs every mesh clean-up operation on meshes built from arbitrary bytes: any float values
// (NaN, infinities, subnormals) and any index values, including ones past the vertex count.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry/geom_hash.h"
#include "geometry/fingerprint.h"
#include "geometry/mesh.h"
#include "geometry/mesh_orient.h"
#include "geometry/mesh_weld.h"

using namespace brisel::geometry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // First byte: vertex count; the rest: positions, then indices (each taken modulo a small
    // range beyond the vertex count so out-of-range ones are common).
    const std::size_t vc = data[0] % 32;
    const std::size_t want = vc * 3 * sizeof(float);
    if (size - 1 < want) return 0;
    Mesh m;
    m.positions.resize(vc * 3);
    if (want > 0) std::memcpy(m.positions.data(), data + 1, want);
    for (std::size_t i = 1 + want; i < size; ++i) m.indices.push_back(data[i] % (vc + 3));
    if (data[1] & 1) m.normals = m.positions;

    Mesh a = m;
    recompute_vertex_normals(a);
    drop_degenerate_triangles(a);
    drop_thin_triangles_default(a);
    keep_triangles_in_box(a, {-1, -1, -1}, {1, 1, 1}, 0.5f);
    (void)subdivide_mesh(m, 2);
    (void)weld_positions(m, 0.01f);
    Mesh b = m;
    orient_mesh_outward(b);
    (void)weld_mesh_mm(m.positions, m.positions, std::nullopt, m.indices);
    GeometryHasher h(0.001, {0, 0, 0});
    geometry_hash(h, m.positions, m.indices, m.origin);
    (void)h.finish();
    (void)mesh_fingerprint(m);
    MeshInternCache cache;
    (void)intern_mesh(cache, Mesh(m));
    Mesh c = m;
    transform_mesh(c, Transform::translation(1, 2, 3));
    merge_mesh(c, m);
    drop_invalid_triangles(c);
    return 0;
}
