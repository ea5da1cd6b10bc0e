/*
 * Turns pipeline meshes into one byte buffer for the page in two steps. convert_stream_mesh moves
 * a mesh into the Y-up frame, and pack_shard measures a batch, allocates once and writes front to
 * back through a single advancing pointer. The put_ helpers do no bounds checks, so the computed
 * size and the fields written must agree exactly.
 */
#include "shell/geometry_stream/packed_shard.h"

#include <bit>
#include <cstring>

namespace brisel::shell {

std::optional<StreamMesh> convert_stream_mesh(const processing::MeshData& mesh) {
    if (mesh.positions.empty()) return std::nullopt;
    StreamMesh out;
    const auto& p = mesh.positions;
    const std::size_t vertices = p.size() / 3;
    out.positions.reserve(vertices * 3);
    const auto [ox, oy, oz] = mesh.origin;
    for (std::size_t v = 0; v < vertices; ++v) {
        // The sum is made in double and rounded to float only when stored, which keeps more of a
        // small offset from a large origin.
        const double x = static_cast<double>(p[3 * v]) + ox;
        const double y = static_cast<double>(p[3 * v + 1]) + oy;
        const double z = static_cast<double>(p[3 * v + 2]) + oz;
        out.positions.push_back(static_cast<float>(x));
        out.positions.push_back(static_cast<float>(z));
        out.positions.push_back(-static_cast<float>(y));
    }
    const auto& m = mesh.normals;
    const std::size_t normals = m.size() / 3;
    out.normals.reserve(normals * 3);
    for (std::size_t v = 0; v < normals; ++v) {
        // Directions take the axis change but not the origin.
        out.normals.push_back(m[3 * v]);
        out.normals.push_back(m[3 * v + 2]);
        out.normals.push_back(-m[3 * v + 1]);
    }
    // The axis change (x, y, z) to (x, z, -y) is a rotation, not a mirror, so the winding of the
    // triangles holds and the indices need no change.
    out.indices = mesh.indices;
    out.color = {mesh.color.r, mesh.color.g, mesh.color.b, mesh.color.a};
    out.express_id = mesh.express_id;
    return out;
}

namespace {

// Host byte order is little-endian on every platform this program targets; the static_assert
// keeps a big-endian build from silently writing the wrong bytes.
static_assert(std::endian::native == std::endian::little, "shard writer assumes a little-endian host");

void put_u32(std::uint8_t*& at, std::uint32_t v) {
    std::memcpy(at, &v, 4);
    at += 4;
}
void put_f32(std::uint8_t*& at, float v) {
    std::memcpy(at, &v, 4);
    at += 4;
}
template <class T>
void put_block(std::uint8_t*& at, const std::vector<T>& values) {
    // data() of an empty vector may be null, which memcpy does not allow even for zero bytes.
    if (values.empty()) return;
    std::memcpy(at, values.data(), values.size() * 4);
    at += values.size() * 4;
}

}  // namespace

std::vector<std::uint8_t> pack_shard(std::span<const StreamMesh> meshes, std::uint32_t processed, std::uint32_t total) {
    std::uint64_t positions = 0, normals = 0, indices = 0;
    for (const auto& m : meshes) {
        positions += m.positions.size();
        normals += m.normals.size();
        indices += m.indices.size();
    }
    // One triangle with three vertices and three normals takes 32 + 44 + 4 * (9 + 9 + 3) = 160
    // bytes.
    const std::size_t size = kShardHeaderBytes + kShardRecordBytes * meshes.size() +
                             4 * (positions + normals + indices);
    std::vector<std::uint8_t> out(size);
    std::uint8_t* at = out.data();
    put_u32(at, kShardMagic);
    put_u32(at, kShardVersion);
    put_u32(at, static_cast<std::uint32_t>(meshes.size()));
    put_u32(at, static_cast<std::uint32_t>(positions));
    put_u32(at, static_cast<std::uint32_t>(normals));
    put_u32(at, static_cast<std::uint32_t>(indices));
    put_u32(at, processed);
    put_u32(at, total);
    // Offsets count elements, not bytes, from the start of each block: after a first mesh of 9
    // position floats the next one has offset 9. The index values are copied as they are, without
    // adding these offsets.
    std::uint32_t po = 0, no = 0, io = 0;
    for (const auto& m : meshes) {
        put_u32(at, m.express_id);
        put_u32(at, po);
        put_u32(at, static_cast<std::uint32_t>(m.positions.size()));
        put_u32(at, no);
        put_u32(at, static_cast<std::uint32_t>(m.normals.size()));
        put_u32(at, io);
        put_u32(at, static_cast<std::uint32_t>(m.indices.size()));
        for (float c : m.color) put_f32(at, c);
        po += static_cast<std::uint32_t>(m.positions.size());
        no += static_cast<std::uint32_t>(m.normals.size());
        io += static_cast<std::uint32_t>(m.indices.size());
    }
    // The meshes must come in the same order as their records, or the offsets would point at
    // another mesh's data.
    for (const auto& m : meshes) put_block(at, m.positions);
    for (const auto& m : meshes) put_block(at, m.normals);
    for (const auto& m : meshes) put_block(at, m.indices);
    return out;
}

}  // namespace brisel::shell
