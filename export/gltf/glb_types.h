/*
 * Plain records that carry an export from its options to its result or error. The layout step
 * fills a GlbLayout with mesh summaries and the finished JSON text; the write step then walks the
 * summaries in the same order to check and place each mesh. Nothing here enforces consistency, so
 * the code that fills offsets and sizes must keep them in agreement.
 */
#pragma once
// Records shared by the two passes of the GLB export and its caller.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/shared_text.h"

namespace brisel::exporter {

struct GlbExportOptions {
    std::vector<std::uint32_t> isolated_ids;  // empty keeps every element
    std::vector<std::uint32_t> hidden_ids;
    std::vector<std::string> excluded_types;  // compared byte for byte
    std::optional<std::string> model_id;
    bool include_extras = true;
    bool lit = false;
    bool emissive = false;
    bool quantize = false;
};

struct GlbPlan {
    std::uint64_t projected_size = 0;
    std::uint64_t bin_length = 0;
    std::uint64_t mesh_count = 0;
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    std::uint64_t material_count = 0;
    bool fits = false;
};

struct GlbOutput {
    std::vector<std::uint8_t> bytes;
    std::uint64_t mesh_count = 0;
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    std::uint64_t material_count = 0;
};

struct ExportError {
    enum class Code { NO_RENDER_GEOMETRY, TOO_LARGE, SERIALIZATION_FAILED };
    Code code = Code::NO_RENDER_GEOMETRY;
    std::uint64_t projected_size = 0;  // TOO_LARGE
    std::string message;               // SERIALIZATION_FAILED: the failure text
    // Not owned by this struct, so it must point at text that outlives the error, such as a string
    // literal.
    const char* what = "";             // SERIALIZATION_FAILED: what failed

    std::string to_string() const;
};

// Both quantised encodings use 8-byte vertex strides and differ in index width; float uses 12-byte
// strides with 4-byte indices.
inline constexpr std::uint8_t kEncodingQuantU32 = 0;
inline constexpr std::uint8_t kEncodingQuantU16 = 1;
inline constexpr std::uint8_t kEncodingFloat = 2;
inline constexpr std::uint8_t kEncodingShared = 3;

struct GlbMeshSummary {
    std::array<float, 4> color{};
    // Two hashes of the same Y-up geometry and colour under different seeds; pass 2 recomputes
    // both.
    std::array<std::uint64_t, 2> geometry_key{};
    std::string ifc_type;
    core::SharedText global_id;  // shared with the mesh it summarises
    // Offsets count from the start of their own region, not from the start of the file.
    std::uint64_t position_offset = 0;
    std::uint64_t normal_offset = 0;
    std::uint64_t index_offset = 0;
    std::array<double, 3> origin_offset{};
    std::array<double, 3> quant_center{};
    // Used as a divisor when quantising, so no axis may be zero.
    std::array<double, 3> quant_half_extent{1.0, 1.0, 1.0};
    std::uint8_t encoding = kEncodingShared;
    std::array<double, 3> origin{};
    std::uint32_t express_id = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    std::array<float, 3> bounds_min{};
    std::array<float, 3> bounds_max{};
};

struct GlbLayout {
    std::vector<GlbMeshSummary> summaries;
    std::string json;
    // The index region is whatever remains of bin_length after positions and normals.
    std::uint64_t positions_bytes = 0;
    std::uint64_t normals_bytes = 0;
    std::uint64_t bin_length = 0;
    std::uint64_t projected_size = 0;
    std::uint64_t mesh_count = 0;
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    std::uint64_t material_count = 0;
};

}  // namespace brisel::exporter
