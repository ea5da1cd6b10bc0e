/*
 * Builds the GLB in one preallocated buffer and fills its binary part while the geometry pipeline
 * runs again. write_glb_streaming makes the skeleton from the layout, passes mesh batches to
 * GlbWriteSink through a small relay, and returns the buffer only if no divergence was recorded.
 * The sink pairs the n-th exportable mesh with the n-th summary, so filtering and mesh order must
 * match pass 1. The first error is kept and later batches are ignored.
 */
#include "export/gltf/glb_writer.h"

#include <cmath>
#include <cstring>

#include "export/gltf/glb_layout.h"
#include "export/gltf/mesh_collect.h"
#include "processing/processor/pipeline.h"

namespace brisel::exporter {
namespace {

// Shifting emits the low byte first, as GLB requires, whatever the byte order of the host.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Rounds up to a multiple of four: 5 becomes 8, while 8 stays 8.
std::uint64_t pad4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

}  // namespace

// The fixed parts are a 12-byte header and two 8-byte chunk headers, 28 bytes in all. With 1001
// bytes of JSON and 240 of binary data, J is 1004, the BIN data starts at 1032 and the file ends
// at 1272. Lengths go into 32-bit fields, so the sizes must fit them.
std::vector<std::uint8_t> glb_skeleton(const GlbLayout& layout) {
    const std::uint64_t J = pad4(layout.json.size());
    const std::uint64_t B = pad4(layout.bin_length);
    std::vector<std::uint8_t> out;
    out.reserve(layout.projected_size);
    put_u32(out, 0x46546C67);
    put_u32(out, 2);
    put_u32(out, static_cast<std::uint32_t>(layout.projected_size));
    put_u32(out, static_cast<std::uint32_t>(J));
    put_u32(out, 0x4E4F534A);
    out.insert(out.end(), layout.json.begin(), layout.json.end());
    // Spaces keep the padded chunk valid JSON; zeros there would not.
    out.resize(20 + J, 0x20);
    put_u32(out, static_cast<std::uint32_t>(B));
    put_u32(out, 0x004E4942);
    // The zero fill also supplies the two spare bytes after each quantised triple, which
    // write_mesh leaves untouched.
    out.resize(28 + J + B, 0);
    return out;
}

GlbWriteSink::GlbWriteSink(const GlbExportOptions& options, const GlbLayout& layout, std::vector<std::uint8_t>& file)
    : options_(options), layout_(layout), file_(file) {
    // Must follow the same arithmetic as glb_skeleton, or the mesh data would miss the start of
    // the BIN data.
    positions_base_ = 28 + pad4(layout.json.size());
    normals_base_ = positions_base_ + layout.positions_bytes;
    indices_base_ = normals_base_ + layout.normals_bytes;
}

bool GlbWriteSink::write_mesh(const GlbMeshSummary& s, const YUpMesh& m) {
    // There are no bytes to write, but returning success lets the caller count the mesh and move
    // on to the next summary.
    if (s.encoding == kEncodingShared) return true;
    const bool quant = s.encoding != kEncodingFloat;
    // Three 16-bit values take 6 bytes, padded to 8 so that each vertex stays four-byte aligned.
    const std::uint64_t vstride = quant ? 8 : 12;
    const std::uint64_t istride = s.encoding == kEncodingQuantU16 ? 2 : 4;
    const std::uint64_t P = positions_base_ + s.position_offset;
    const std::uint64_t N = normals_base_ + s.normal_offset;
    const std::uint64_t I = indices_base_ + s.index_offset;
    const std::uint64_t nv = s.vertex_count, ni = s.index_count;
    // Every range must lie inside its region of the pre-sized file.
    const std::uint64_t bin_end = positions_base_ + layout_.bin_length;
    if (P + nv * vstride > normals_base_ || N + nv * vstride > indices_base_ || I + ni * istride > bin_end ||
        bin_end > file_.size())
        return false;
    std::uint8_t* f = file_.data();
    auto put_i16 = [&](std::uint64_t at, double q) {
        const auto v = static_cast<std::int16_t>(q);
        std::memcpy(f + at, &v, 2);
    };
    for (std::uint64_t k = 0; k < nv; ++k) {
        const float* p = &m.positions[3 * k];
        const float* n = &m.normals[3 * k];
        if (quant) {
            for (int a = 0; a < 3; ++a)
                put_i16(P + 8 * k + 2 * a,
                        quantize_snorm16((double(p[a]) - s.quant_center[a]) / s.quant_half_extent[a]));
            // A node scale equal to the half extent divides normals by it, since glTF transforms
            // them by the inverse transpose. Multiplying first cancels that. With half extents (2,
            // 1, 1), the normal (0.6, 0.8, 0) becomes (1.2, 0.8, 0) and is stored as about (0.832,
            // 0.555, 0). A zero normal stays zero instead of being divided by its length.
            double t[3];
            for (int a = 0; a < 3; ++a) t[a] = double(n[a]) * s.quant_half_extent[a];
            const double l2 = (t[0] * t[0] + t[1] * t[1]) + t[2] * t[2];
            if (l2 > 0) {
                const double l = std::sqrt(l2);
                for (double& v : t) v /= l;
            }
            for (int a = 0; a < 3; ++a) put_i16(N + 8 * k + 2 * a, quantize_snorm16(t[a]));
        } else {
            // The offset is added in double precision and the sum narrowed once, which loses less
            // than adding two floats.
            for (int a = 0; a < 3; ++a) {
                // + 0.0 turns a negative zero into a positive one.
                const float v = static_cast<float>(double(p[a]) + s.origin_offset[a]) + 0.0f;
                std::memcpy(f + P + 12 * k + 4 * a, &v, 4);
            }
            std::memcpy(f + N + 12 * k, n, 12);
        }
    }
    for (std::uint64_t j = 0; j < ni; ++j) {
        const std::uint32_t idx = m.indices[j];
        if (istride == 2) {
            // Lossless while this encoding is kept to meshes that satisfy uses_u16_indices.
            const auto v = static_cast<std::uint16_t>(idx);
            std::memcpy(f + I + 2 * j, &v, 2);
        } else {
            std::memcpy(f + I + 4 * j, &idx, 4);
        }
    }
    return true;
}

void GlbWriteSink::accept_batch(std::span<const processing::MeshData> batch, std::uint64_t, std::uint64_t) {
    if (error) return;
    const auto& sums = layout_.summaries;
    for (const auto& mesh : batch) {
        // Rejected meshes do not advance meshes_seen, so both filters here decide which summary
        // the next mesh is compared with.
        if (!should_export_mesh(mesh, options_)) continue;
        YUpMesh y = to_y_up(mesh.positions, mesh.normals, mesh.indices, mesh.origin);
        if (!acceptable_y_up(y)) continue;
        const std::uint64_t n = meshes_seen;
        if (n >= sums.size()) {
            error = "GLB streaming pass 2 saw more meshes than pass 1 (" + std::to_string(n) +
                    "); the mesh stream is not deterministic";
            return;
        }
        const auto& s = sums[n];
        // The cheap id and count comparisons come first, so the two hashes over the whole mesh run
        // only when those agree.
        const bool same = s.express_id == mesh.express_id && std::uint64_t{s.vertex_count} * 3 == y.positions.size() &&
                          s.index_count == y.indices.size() &&
                          mesh_content_hash(y.positions, y.normals, y.indices, mesh.color, kKeySeedFirst) ==
                              s.geometry_key[0] &&
                          mesh_content_hash(y.positions, y.normals, y.indices, mesh.color, kKeySeedSecond) ==
                              s.geometry_key[1];
        if (!same || !write_mesh(s, y)) {
            error = "GLB streaming pass 2 diverged from pass 1 at mesh " + std::to_string(n) + " (expected #" +
                    std::to_string(s.express_id) + " " + std::to_string(s.vertex_count) + "v/" +
                    std::to_string(s.index_count) + "i, got #" + std::to_string(mesh.express_id) + " " +
                    std::to_string(y.positions.size() / 3) + "v/" + std::to_string(y.indices.size()) +
                    "i); the mesh stream is not deterministic";
            return;
        }
        ++meshes_seen;
    }
}

void GlbWriteSink::finish() {
    // Extra meshes are caught as they arrive; a run that ends too early shows up only here. An
    // earlier error is not overwritten.
    if (!error && meshes_seen != layout_.summaries.size())
        error = "GLB streaming pass 2 saw " + std::to_string(meshes_seen) + " meshes, pass 1 saw " +
                std::to_string(layout_.summaries.size()) + "; the mesh stream is not deterministic";
}

tl::expected<GlbOutput, std::string> write_glb_streaming(std::string_view data, const GlbExportOptions& options,
                                                         std::shared_ptr<const core::EntityIndex> index,
                                                         GlbLayout layout) {
    std::vector<std::uint8_t> file = glb_skeleton(layout);
    GlbWriteSink sink(options, layout, file);
    auto popts = export_processing_options(std::move(index));
    // A divergence abandons the rest of the run.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    popts.cancel = cancel;
    // Forwards batches to the sink and raises the cancel flag once it reports an error. It holds
    // references, so the sink and the flag must outlive the run.
    struct Relay final : processing::MeshSink {
        GlbWriteSink& inner;
        std::atomic<bool>& stop;
        Relay(GlbWriteSink& i, std::atomic<bool>& s) : inner(i), stop(s) {}
        void accept_batch(std::span<const processing::MeshData> b, std::uint64_t p, std::uint64_t t) override {
            inner.accept_batch(b, p, t);
            if (inner.error) stop.store(true);
        }
    } relay(sink, *cancel);
    (void)processing::process_geometry(data.data(), data.size(), popts, relay);
    sink.finish();
    if (sink.error) return tl::unexpected(*sink.error);
    GlbOutput out;
    // Moved only after finish, because the sink refers to this vector and not to a copy.
    out.bytes = std::move(file);
    out.mesh_count = layout.mesh_count;
    out.vertex_count = layout.vertex_count;
    out.triangle_count = layout.triangle_count;
    out.material_count = layout.material_count;
    return out;
}

}  // namespace brisel::exporter
