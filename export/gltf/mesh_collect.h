#pragma once
// Pass-1 collection of the GLB export: the export filter, the Z-up to Y-up conversion, the
// geometry fingerprint and the sink that keeps one summary per exported mesh.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "export/gltf/glb_types.h"
#include "processing/processor/types.h"

namespace brisel::exporter {

bool should_export_mesh(const processing::MeshData& mesh, const GlbExportOptions& options);

struct YUpMesh {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    std::array<double, 3> origin{};
};

// (x, y, z) -> (x, z, -y): a proper rotation, so triangle winding is kept as it is.
YUpMesh to_y_up(std::span<const float> positions, std::span<const float> normals,
                std::span<const std::uint32_t> indices, const std::array<double, 3>& origin);

// True when the converted mesh has triangles and matching position / normal arrays.
bool acceptable_y_up(const YUpMesh& m);

inline constexpr std::uint64_t kKeySeedFirst = 0xd1b54a32d192ed03ULL;
inline constexpr std::uint64_t kKeySeedSecond = 0x9e3779b97f4a7c15ULL;

std::uint64_t mesh_content_hash(std::span<const float> positions, std::span<const float> normals,
                                std::span<const std::uint32_t> indices, const processing::Color& color,
                                std::uint64_t seed);

// Colour component as hundredths, rounded half away from zero, saturated, NaN 0.
std::int32_t color_hundredths(float component);

// Colour with NaN replaced (channels 0, alpha 1) and clamped to [0, 1].
processing::Color sanitize_color(const processing::Color& c);

class CollectingSink final : public processing::MeshSink {
public:
    explicit CollectingSink(const GlbExportOptions& options) : options_(options) {}
    CollectingSink(GlbExportOptions&&) = delete;  // keeps a reference: a temporary would dangle
    void accept_batch(std::span<const processing::MeshData> batch, std::uint64_t, std::uint64_t) override;

    std::vector<GlbMeshSummary> summaries;
    std::array<double, 3> model_min{};
    std::array<double, 3> model_max{};
    void reset();

private:
    const GlbExportOptions& options_;
    bool started_ = false;
};

// The pipeline options both passes use, so that they see the same mesh stream.
processing::ProcessingOptions export_processing_options(std::shared_ptr<const core::EntityIndex> index);

}  // namespace brisel::exporter
