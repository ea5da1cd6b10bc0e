#pragma once
// GLB export driver: pass 1 lays out the document, pass 2 writes the pre-sized file.

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/parser/entity_index.h"
#include "export/gltf/glb_types.h"

namespace brisel::exporter {

// Fails with NO_RENDER_GEOMETRY when no mesh is left after filtering, TOO_LARGE beyond the
// 32-bit container sizes, and SERIALIZATION_FAILED when the second run diverges from the first.
tl::expected<GlbOutput, ExportError> export_glb(std::string_view bytes, const GlbExportOptions& options,
                                                std::shared_ptr<const core::EntityIndex> index = nullptr);

GlbPlan plan_glb(std::string_view bytes, const GlbExportOptions& options,
                 std::shared_ptr<const core::EntityIndex> index = nullptr);

// Refusal rule of the container: both lengths must fit the u32 fields.
constexpr bool glb_fits(std::uint64_t projected_size, std::uint64_t bin_length) {
    return projected_size <= 0xFFFFFFFFull && bin_length <= 0xFFFFFFFFull;
}

}  // namespace brisel::exporter
