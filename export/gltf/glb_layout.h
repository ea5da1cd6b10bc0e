#pragma once
// Pass 1 of the GLB export: collect summaries through the pipeline, lay out the BIN chunk,
// share repeated geometry and build the finished glTF JSON and the projected file size.

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "core/parser/entity_index.h"
#include "export/gltf/glb_types.h"

namespace brisel::exporter {

GlbLayout build_gltf_document(std::string_view bytes, const GlbExportOptions& options,
                              std::shared_ptr<const core::EntityIndex> index);

// The layout step alone, over summaries already collected (the pipeline-free half of pass 1).
GlbLayout layout_glb(std::vector<GlbMeshSummary> summaries, const std::array<double, 3>& model_min,
                     const std::array<double, 3>& model_max, const GlbExportOptions& options);

// Quantised encodings store u16 indices only when every index stays below 65535, the
// primitive-restart value.
constexpr bool uses_u16_indices(std::uint64_t vertex_count) { return vertex_count <= 65535; }

double quantize_snorm16(double v);

}  // namespace brisel::exporter
