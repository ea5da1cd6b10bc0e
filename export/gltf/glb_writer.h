#pragma once
// Pass 2 of the GLB export: the whole file is allocated once at its projected size and every
// mesh of a second pipeline run is checked against pass 1 and written in place.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/parser/entity_index.h"
#include "export/gltf/glb_types.h"
#include "export/gltf/mesh_collect.h"
#include "processing/processor/types.h"

namespace brisel::exporter {

// Receives the second run's meshes; after the run, `error` holds the first divergence.
class GlbWriteSink final : public processing::MeshSink {
public:
    GlbWriteSink(const GlbExportOptions& options, const GlbLayout& layout, std::vector<std::uint8_t>& file);
    GlbWriteSink(GlbExportOptions&&, const GlbLayout&, std::vector<std::uint8_t>&) = delete;  // held by reference
    void accept_batch(std::span<const processing::MeshData> batch, std::uint64_t, std::uint64_t) override;
    // The end-of-run check (every summary used) folded into `error`.
    void finish();

    std::uint64_t meshes_seen = 0;
    std::optional<std::string> error;

private:
    bool write_mesh(const GlbMeshSummary& s, const YUpMesh& m);
    const GlbExportOptions& options_;
    const GlbLayout& layout_;
    std::vector<std::uint8_t>& file_;
    std::uint64_t positions_base_ = 0, normals_base_ = 0, indices_base_ = 0;
};

// The container header, padded JSON chunk and zero-filled BIN chunk, exactly projected_size long.
std::vector<std::uint8_t> glb_skeleton(const GlbLayout& layout);

tl::expected<GlbOutput, std::string> write_glb_streaming(std::string_view data, const GlbExportOptions& options,
                                                         std::shared_ptr<const core::EntityIndex> index,
                                                         GlbLayout layout);

}  // namespace brisel::exporter
