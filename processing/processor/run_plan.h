#pragma once
// The small decisions of a run that depend only on numbers and bytes: chunk and slice sizes,
// element priorities, the schema version and the origin mode.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/ifc_type.h"

namespace brisel::processing {

struct BatchSizes {
    std::uint64_t first = 1;
    std::uint64_t later = 1;
};
// first = max(batch_min, 1); later = max(batch_max, first).
BatchSizes batch_sizes(std::uint64_t batch_min, std::uint64_t batch_max);

// [begin, end) of the chunk that starts at `done`; the end saturates instead of wrapping.
struct ChunkRange {
    std::uint64_t begin = 0, end = 0;
};
ChunkRange next_chunk(std::uint64_t done, std::uint64_t batch, std::uint64_t total);
// The entity counts of every chunk of a run of `total` entities.
std::vector<std::uint64_t> chunk_sizes(std::uint64_t total, const BatchSizes& sizes);
// The mesh counts of the sink calls for one chunk of `meshes` meshes with batch size `batch`.
std::vector<std::uint64_t> slice_sizes(std::uint64_t meshes, std::uint64_t batch);

std::uint32_t element_type_priority(core::IfcType type);

// "IFC4X3", "IFC4" or "IFC2X3", from the first schema name of the header's FILE_SCHEMA record.
std::string detect_schema_version(std::string_view bytes);

// Where mesh positions are relative to: the site's placement, the sampled model origin, or the
// file's own frame.
enum class OriginMode : std::uint8_t { SiteLocal, ModelRtc, RawIfc };
// "site_local", "model_rtc" or "raw_ifc": the name a run reports as its mesh coordinate space.
std::string_view origin_mode_name(OriginMode mode);

struct OriginChoice {
    OriginMode mode = OriginMode::RawIfc;
    std::array<double, 3> shift{};
    bool has_rtc_offset = false;
};
OriginChoice choose_origin_mode(const std::optional<std::array<double, 16>>& site_transform,
                                const std::array<double, 3>& model_origin);

}  // namespace brisel::processing
