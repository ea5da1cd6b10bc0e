/*
 * Drives a GLB export in two passes over the same source bytes. The first lays out the document
 * and yields its JSON, offsets and sizes; the second writes the binary from that layout, so both
 * need the same bytes, options and entity index. plan_glb stops after the first pass and reports
 * the figures.
 */
#include "export/gltf/glb_export.h"

#include "export/gltf/glb_layout.h"
#include "export/gltf/glb_writer.h"
#include "processing/parallel_scan.h"

namespace brisel::exporter {
namespace {
ExportError make_error(ExportError::Code code) {
    ExportError e;
    e.code = code;
    return e;
}
}  // namespace

// In export_glb, projected_size is filled only for TOO_LARGE, and what and message only for
// SERIALIZATION_FAILED.
std::string ExportError::to_string() const {
    switch (code) {
        case Code::NO_RENDER_GEOMETRY:
            return "NO_RENDER_GEOMETRY: export produced no render geometry (empty model or all meshes filtered out)";
        case Code::TOO_LARGE:
            return "TOO_LARGE: projected GLB is " + std::to_string(projected_size) +
                   " bytes, over the glTF 32-bit (4 GiB) limit; export as a multi-buffer glTF instead";
        case Code::SERIALIZATION_FAILED:
            return std::string("SERIALIZATION_FAILED: failed to serialize ") + what + ": " + message;
    }
    return {};
}

tl::expected<GlbOutput, ExportError> export_glb(std::string_view bytes, const GlbExportOptions& options,
                                                std::shared_ptr<const core::EntityIndex> index) {
    if (!index) index = processing::scan_entity_index(bytes);
    // The index is copied here because the second pass needs it too; only the last call may move
    // it.
    GlbLayout layout = build_gltf_document(bytes, options, index);
    // An empty document would be reported as a successful export of nothing.
    if (layout.summaries.empty()) return tl::unexpected(make_error(ExportError::Code::NO_RENDER_GEOMETRY));
    // Checked before the second pass, so an oversized model costs no writing. A size of 4294967295
    // still fits.
    if (!glb_fits(layout.projected_size, layout.bin_length)) {
        ExportError e = make_error(ExportError::Code::TOO_LARGE);
        e.projected_size = layout.projected_size;
        return tl::unexpected(e);
    }
    auto out = write_glb_streaming(bytes, options, std::move(index), std::move(layout));
    if (!out) {
        ExportError e = make_error(ExportError::Code::SERIALIZATION_FAILED);
        e.message = out.error();
        e.what = "GLB binary";
        return tl::unexpected(e);
    }
    return std::move(*out);
}

GlbPlan plan_glb(std::string_view bytes, const GlbExportOptions& options,
                 std::shared_ptr<const core::EntityIndex> index) {
    if (!index) index = processing::scan_entity_index(bytes);
    // No error is raised here: an empty model gives zero counts, and an oversized one is told by
    // `fits`.
    const GlbLayout layout = build_gltf_document(bytes, options, std::move(index));
    GlbPlan p;
    p.projected_size = layout.projected_size;
    p.bin_length = layout.bin_length;
    p.mesh_count = layout.mesh_count;
    p.vertex_count = layout.vertex_count;
    p.triangle_count = layout.triangle_count;
    p.material_count = layout.material_count;
    p.fits = glb_fits(layout.projected_size, layout.bin_length);
    return p;
}

}  // namespace brisel::exporter
