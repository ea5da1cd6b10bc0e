#pragma once
// One batch of element meshes in the page's binary layout: a 32-byte header, one 44-byte record
// per mesh, then the positions, normals and indices of all meshes, every field 4 bytes wide and
// little-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "processing/processor/types.h"

namespace brisel::shell {

inline constexpr std::uint32_t kShardMagic = 0x49464342;  // "BCFI" in file order
inline constexpr std::uint32_t kShardVersion = 1;
inline constexpr std::size_t kShardHeaderBytes = 32;
inline constexpr std::size_t kShardRecordBytes = 44;

struct StreamMesh {
    std::vector<float> positions;  // Y-up, origin added
    std::vector<float> normals;    // Y-up
    std::vector<std::uint32_t> indices;
    std::array<float, 4> color{};
    std::uint32_t express_id = 0;
};

// None for a mesh without positions; otherwise the mesh in the page's Y-up frame.
std::optional<StreamMesh> convert_stream_mesh(const processing::MeshData& mesh);

std::vector<std::uint8_t> pack_shard(std::span<const StreamMesh> meshes, std::uint32_t processed, std::uint32_t total);

}  // namespace brisel::shell
