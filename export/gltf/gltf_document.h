/*
 * Models the parts of a glTF document that the export writes, as plain structs joined by array
 * position. A scene lists nodes, a node may name a mesh, a primitive names accessors and a
 * material, and accessors lead through buffer views to a buffer. Reordering or removing an entry
 * therefore means renumbering whatever refers to it.
 */
#pragma once
// In-memory glTF 2.0 document of the GLB export and its compact JSON form, fields written in the
// order declared here; absent optionals are left out.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brisel::exporter {

// Extras: sorted keys (std::map orders them bytewise), unsigned numbers or texts.
using GltfExtras = std::map<std::string, std::variant<std::uint64_t, std::string>>;

struct GltfAsset {
    std::string version = "2.0";
    std::string generator = "Ferrune";
    std::optional<GltfExtras> extras;
};

struct GltfScene {
    std::vector<std::uint32_t> nodes;
};

// Unset fields fall back to the glTF defaults: no translation, unit scale and no children.
struct GltfNode {
    std::optional<std::uint32_t> mesh;
    std::optional<std::vector<std::uint32_t>> children;
    std::optional<std::array<double, 3>> translation;
    std::optional<std::array<double, 3>> scale;
    std::optional<std::array<float, 16>> matrix;
    std::optional<GltfExtras> extras;
};

// The first three fields are accessor indices, and material is an index into the document's
// materials.
struct GltfPrimitive {
    std::uint32_t position = 0;
    std::uint32_t normal = 0;
    std::uint32_t indices = 0;
    std::optional<std::uint32_t> material;
};

struct GltfMesh {
    std::vector<GltfPrimitive> primitives;
};

struct GltfMaterial {
    std::array<float, 4> base_color{};
    float metallic = 0.0f;
    float roughness = 1.0f;
    std::optional<std::array<float, 3>> emissive;
    bool unlit = false;
    std::optional<std::string> alpha_mode;
    bool double_sided = true;
};

// The offset counts bytes from the start of the buffer view, while count is in elements: 12
// triangles need 36 indices.
struct GltfAccessor {
    std::uint32_t buffer_view = 0;
    std::uint32_t byte_offset = 0;
    std::uint32_t component_type = 0;
    std::uint32_t count = 0;
    std::string type;
    // When true, integer components are read as fractions, so a signed 16-bit 32767 means 1.0.
    std::optional<bool> normalized;
    std::optional<std::array<float, 3>> min;
    std::optional<std::array<float, 3>> max;
};

struct GltfBufferView {
    std::uint32_t buffer = 0;
    std::uint32_t byte_offset = 0;
    std::uint32_t byte_length = 0;
    // Distance in bytes between vertex starts; needed when elements are padded, as with 6-byte
    // triples stored every 8 bytes.
    std::optional<std::uint32_t> byte_stride;
    std::uint32_t target = 0;
};

struct GltfBuffer {
    std::uint32_t byte_length = 0;
    std::optional<std::string> uri;
};

struct GltfDocument {
    GltfAsset asset;
    std::uint32_t scene = 0;
    std::vector<GltfScene> scenes;
    std::vector<GltfNode> nodes;
    std::vector<GltfMesh> meshes;
    std::optional<std::vector<GltfMaterial>> materials;
    std::vector<GltfAccessor> accessors;
    std::vector<GltfBufferView> buffer_views;
    std::vector<GltfBuffer> buffers;
    std::optional<std::vector<std::string>> extensions_used;
    std::optional<std::vector<std::string>> extensions_required;
};

// Numeric codes fixed by glTF for component types and buffer view targets; readers depend on these
// exact values.
inline constexpr std::uint32_t kComponentShort = 5122;
inline constexpr std::uint32_t kComponentUnsignedShort = 5123;
inline constexpr std::uint32_t kComponentUnsignedInt = 5125;
inline constexpr std::uint32_t kComponentFloat = 5126;
inline constexpr std::uint32_t kTargetArrayBuffer = 34962;
inline constexpr std::uint32_t kTargetElementArrayBuffer = 34963;

std::string serialize_gltf(const GltfDocument& doc);

}  // namespace brisel::exporter
