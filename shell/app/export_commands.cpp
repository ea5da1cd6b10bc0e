/*
 * Runs the two exports: each checks the file name, obtains the model text, hands it to a writer
 * and saves the result, answering with JSON figures or an error text. The source is either an
 * opened model, which also brings an entity index, or a plain read of the file. The order matters:
 * the cheap refusals come first, the source is released as soon as the output exists, and the save
 * comes last, so a refused export writes no file.
 */
#include "shell/app/export_commands.h"

#include <chrono>
#include <memory>
#include <cstdio>
#include <string_view>
#include <utility>

#include "export/gltf/glb_export.h"
#include "export/step/step_writer.h"
#include "shell/app/file_commands.h"
#include "shell/base/text.h"
#include "shell/model/opened_model.h"

namespace brisel::shell {

namespace {

using platform::CommandReply;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoRenderGeometry = "The selection has no render geometry \u2014 nothing would be written.";
constexpr const char* kNothingMatched = "Nothing matched the current filter \u2014 the file would be empty.";

// Whole milliseconds, rounded down: 1,999,999 ns gives 1. A negative span becomes 0 before the
// conversion to unsigned.
std::uint64_t elapsed_ms(Clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return static_cast<std::uint64_t>(ns < 0 ? 0 : ns) / 1000000u;
}

// The name is checked before the export runs, so a bad name never costs a whole export.
std::optional<std::string> export_file_name(const std::string& filename) {
    // Tested here because file_name_part does not look for control characters. A path is cut to
    // its last part: "a/b.glb" becomes "b.glb".
    if (has_control_character(filename)) return std::nullopt;
    return file_name_part(filename);
}

// A view only: the bytes must outlive it and stay unchanged while it is in use.
std::string_view as_text(const platform::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What an export reads: the opened model of the path, or the bytes of a file that cannot be
// mapped (a pipe, say) read whole, as they always were; then no index comes with them.
struct ExportSource {
    // One of the two is in use: a null model means `read` holds the text, even when that text is
    // empty.
    std::shared_ptr<const OpenedModel> model;
    platform::Bytes read;

    // The view points into the model or into `read`, so it must not be used after release().
    std::string_view text() const { return model ? model->bytes() : as_text(read); }
    std::shared_ptr<const core::EntityIndex> index() const { return model ? model->index() : nullptr; }
    // Lets go of the bytes once the export is written (the opened model stays kept).
    void release() {
        model.reset();
        // Swapping with an empty temporary gives the memory back, where clear() would keep the
        // capacity.
        platform::Bytes().swap(read);
    }
};

tl::expected<ExportSource, std::string> export_source(const std::string& path) {
    // A path with a NUL skips open_model and goes to read_whole_file, which refuses it with its
    // own text. When open_model fails, its error is dropped and the plain read decides what the
    // page is told.
    if (path.find('\0') == std::string::npos)
        if (auto model = open_model(path)) return ExportSource{std::move(*model), {}};
    auto bytes = read_whole_file(path);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    return ExportSource{nullptr, std::move(*bytes)};
}

}  // namespace

std::string glb_too_large_text(std::uint64_t projected_size, bool with_advice) {
    char gb[64];
    // One GB is 2^30 bytes here, so 5368709120 is shown as "5.0".
    std::snprintf(gb, sizeof gb, "%.1f", static_cast<double>(projected_size) / 1073741824.0);
    std::string text = std::string("TOO_LARGE: the GLB would be about ") + gb +
                       " GB, over the 4 GB limit of the glTF format.";
    if (with_advice) text += " Isolate or hide part of the model and export again.";
    return text;
}

std::string glb_export_error_text(const exporter::ExportError& error) {
    switch (error.code) {
        case exporter::ExportError::Code::NO_RENDER_GEOMETRY: return kNoRenderGeometry;
        case exporter::ExportError::Code::TOO_LARGE: return glb_too_large_text(error.projected_size, false);
        // Leaves the switch for the general text below it.
        case exporter::ExportError::Code::SERIALIZATION_FAILED: break;
    }
    return "export failed: " + error.to_string();
}

CommandReply export_glb_native(platform::Platform& app, const GlbExportArgs& args) {
    const auto start = Clock::now();
    const auto file_name = export_file_name(args.filename);
    if (!file_name) return CommandReply::error(invalid_filename_error());

    auto source = export_source(args.path);
    if (!source) return CommandReply::error(std::move(source.error()));

    exporter::GlbExportOptions options;
    options.isolated_ids = args.isolated;
    options.hidden_ids = args.hidden;
    options.excluded_types.clear();
    options.model_id.reset();
    options.include_extras = true;
    options.lit = args.lit;
    options.emissive = args.emissive;
    options.quantize = false;

    // Refused before the writing pass starts.
    const exporter::GlbPlan plan = exporter::plan_glb(source->text(), options, source->index());
    if (!plan.fits) return CommandReply::error(glb_too_large_text(plan.projected_size, true));

    // Takes the same text, options and index as the plan, so the plan speaks for this very output.
    // The writer can still refuse by itself, hence the second check.
    auto glb = exporter::export_glb(source->text(), options, source->index());
    if (!glb) return CommandReply::error(glb_export_error_text(glb.error()));
    // The text is no longer needed, and a file that was read whole would otherwise stay in memory
    // beside the GLB during the save.
    source->release();

    const auto saved = save_in_downloads(app, *file_name, as_text(glb->bytes));
    if (!saved) return CommandReply::error(saved.error());

    // The keys keep the order in which they are set here.
    nlohmann::ordered_json reply;
    // A path on disk need not be valid UTF-8 but JSON text must be, hence the lossy form.
    reply["path"] = lossy_utf8(saved->string());
    reply["bytes"] = static_cast<std::uint64_t>(glb->bytes.size());
    reply["meshes"] = glb->mesh_count;
    reply["triangles"] = glb->triangle_count;
    reply["ms"] = elapsed_ms(start);
    return CommandReply::json(reply);
}

CommandReply export_ifc_native(platform::Platform& app, const IfcExportArgs& args) {
    const auto start = Clock::now();
    const auto file_name = export_file_name(args.filename);
    if (!file_name) return CommandReply::error(invalid_filename_error());

    auto source = export_source(args.path);
    if (!source) return CommandReply::error(std::move(source.error()));

    exporter::StepExportOptions options;
    options.description = args.description;
    options.author = args.author;
    options.organization = args.organization;
    options.application = args.application;
    options.schema = args.schema;
    // An empty selection asks for the whole file.
    if (!args.included.empty()) options.included = args.included;

    exporter::StepExportResult written = exporter::write_ifc_step(source->text(), options);
    source->release();
    // The writer's own count decides, not the size of its text. Nothing has been saved yet, so an
    // existing file of that name stays as it was.
    if (written.written == 0) return CommandReply::error(kNothingMatched);

    const auto saved = save_in_downloads(app, *file_name, written.bytes);
    if (!saved) return CommandReply::error(saved.error());

    nlohmann::ordered_json reply;
    reply["path"] = lossy_utf8(saved->string());
    reply["bytes"] = static_cast<std::uint64_t>(written.bytes.size());
    reply["total"] = written.total;
    reply["written"] = written.written;
    reply["ms"] = elapsed_ms(start);
    return CommandReply::json(reply);
}

}  // namespace brisel::shell
