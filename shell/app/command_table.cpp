/*
 * Routes a call from the page to the native function that answers it. dispatch_command looks the
 * name up in a table built once, makes an ArgReader for the request and runs the row's handler,
 * which decodes the arguments it reads in order and then calls the function with the results. The
 * first argument that fails to decode ends the handler with its error text, so the function is not
 * called with partial input. An unknown name gives an empty optional, which the caller can tell
 * from a command that failed.
 */
#include "shell/app/command_table.h"

#include <cstdio>
#include <functional>

#include "shell/app/eula_commands.h"
#include "shell/geometry_stream/stream_commands.h"
#include "shell/app/command_args.h"
#include "shell/base/env.h"
#include "shell/app/export_commands.h"
#include "shell/app/file_commands.h"
#include "shell/app/geometry_command.h"
#include "shell/native_store/store_commands.h"
#include "shell/telemetry/telemetry.h"
#include "shell/updates/update_commands.h"

namespace brisel::shell {

using platform::CommandReply;
using platform::InvokeRequest;
using platform::Platform;

platform::CommandReply ping() { return CommandReply::json(nlohmann::json("pong from native side")); }

platform::CommandReply js_log(const std::string& level, const std::string& msg) {
    // The echo to stdout happens only in an auto-open run, and the flush passes each line on at
    // once even when stdout is a pipe.
    if (is_auto_open()) {
        std::string line = "[webview:" + level + "] " + msg + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // Independent of the echo above. The level must be exactly "error"; "Error" or "warn" sends
    // nothing.
    if (level == "error") send_telemetry_log(3, msg, nlohmann::json{{"source", "webview"}});
    return CommandReply::null();
}

platform::CommandReply demesh_report_enabled() {
    return CommandReply::json(nlohmann::json(env_text("BRISEL_DEMESH_REPORT").has_value()));
}

namespace {

using Handler = std::function<CommandReply(Platform&, const InvokeRequest&, const ArgReader&)>;

// Unwraps one decoded argument, or leaves the handler with its error text.
#define ARG(var, expr)                                                    \
    auto var##_r = (expr);                                                \
    if (!var##_r) return CommandReply::error(std::move(var##_r.error())); \
    auto var = std::move(*var##_r)

// The name is a view, so it must refer to text that outlives the table, as the string literals
// below do.
struct Row {
    std::string_view name;
    Handler handler;
};

const std::vector<Row>& table() {
    // Built on the first call and shared after that; C++ runs this initialisation once even with
    // several threads. Names should be unique, since the search stops at the first match.
    static const std::vector<Row> rows = {
        {"ping", [](Platform&, const InvokeRequest&, const ArgReader&) { return ping(); }},
        {"js_log",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             // ARG expands to several statements and declares both level_r and level, so it cannot
             // be the body of an unbraced if. Order decides which error is reported: with both
             // keys missing, the page hears about "level" only.
             ARG(level, a.text("level"));
             ARG(msg, a.text("msg"));
             return js_log(level, msg);
         }},
        {"demesh_report_enabled",
         [](Platform&, const InvokeRequest&, const ArgReader&) { return demesh_report_enabled(); }},
        {"eula_accept",
         [](Platform& app, const InvokeRequest&, const ArgReader& a) {
             // There is no default: the page must send the choice even when it is false, or
             // eula_accept is not called.
             ARG(associate, a.boolean("associate"));
             return eula_accept(app, associate);
         }},
        {"eula_decline", [](Platform& app, const InvokeRequest&, const ArgReader&) { return eula_decline(app); }},
        {"check_for_updates",
         [](Platform& app, const InvokeRequest&, const ArgReader&) { return check_for_updates(app); }},
        {"apply_update", [](Platform& app, const InvokeRequest&, const ArgReader&) { return apply_update(app); }},
        {"read_ifc_bytes",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(path, a.text("path"));
             return read_ifc_bytes(path);
         }},
        {"ifc_file_size",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(path, a.text("path"));
             return ifc_file_size(path);
         }},
        {"read_ifc_chunk",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(path, a.text("path"));
             ARG(offset, a.u64("offset"));
             ARG(len, a.u64("len"));
             return read_ifc_chunk(path, offset, len);
         }},
        {"save_to_downloads",
         [](Platform& app, const InvokeRequest& r, const ArgReader&) { return save_to_downloads(app, r); }},
        {"get_geometry",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             // Expects a JSON array of numbers from 0 to 255; a raw bytes body is refused by
             // lookup.
             ARG(buffer, a.byte_array("buffer"));
             return get_geometry(buffer);
         }},
        {"export_glb_native",
         [](Platform& app, const InvokeRequest&, const ArgReader& a) {
             GlbExportArgs g;
             ARG(path, a.text("path"));
             ARG(filename, a.text("filename"));
             // Both id lists must be present, but an empty array is accepted and gives an empty
             // vector.
             ARG(isolated, a.id_list("isolated"));
             ARG(hidden, a.id_list("hidden"));
             ARG(lit, a.boolean("lit"));
             ARG(emissive, a.boolean("emissive"));
             // The struct is filled only after every argument has decoded. The strings and lists
             // are moved out of the locals, which must not be read afterwards.
             g.path = std::move(path);
             g.filename = std::move(filename);
             g.isolated = std::move(isolated);
             g.hidden = std::move(hidden);
             g.lit = lit;
             g.emissive = emissive;
             return export_glb_native(app, g);
         }},
        {"export_ifc_native",
         [](Platform& app, const InvokeRequest&, const ArgReader& a) {
             IfcExportArgs e;
             ARG(path, a.text("path"));
             ARG(filename, a.text("filename"));
             ARG(included, a.id_list("included"));
             // The one argument here that may be missing or null, giving an empty optional; the
             // others must be present, though an empty string passes.
             ARG(schema, a.optional_text("schema"));
             ARG(description, a.text("description"));
             ARG(author, a.text("author"));
             ARG(organization, a.text("organization"));
             ARG(application, a.text("application"));
             e.path = std::move(path);
             e.filename = std::move(filename);
             e.included = std::move(included);
             e.schema = std::move(schema);
             e.description = std::move(description);
             e.author = std::move(author);
             e.organization = std::move(organization);
             e.application = std::move(application);
             return export_ifc_native(app, e);
         }},
        {"get_geometry_streaming_from_path",
         [](Platform& app, const InvokeRequest& r, const ArgReader& a) {
             // Tested before the arguments because the window is dereferenced below; a call
             // without one gets this text even when keys are missing too.
             if (!r.window) return CommandReply::error("the calling window is not available");
             ARG(path, a.text("path"));
             ARG(cache_key, a.text("cacheKey"));
             // Kept as an optional, so a missing or null key stays distinct from an explicit
             // false.
             ARG(prefer, a.optional_boolean("preferPackedShards"));
             return get_geometry_streaming_from_path(app, *r.window, path, cache_key, prefer);
         }},
        {"set_native_detail",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(level, a.text("level"));
             return set_native_detail(level);
         }},
        {"get_native_geometry_cache_stream_status",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(cache_key, a.text("cacheKey"));
             return get_native_geometry_cache_stream_status(cache_key);
         }},
        {"get_native_geometry_cache_packed_shard",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(cache_key, a.text("cacheKey"));
             ARG(shard_index, a.u64("shardIndex"));
             return get_native_geometry_cache_packed_shard(cache_key, shard_index);
         }},
        {"get_native_geometry_cache_manifest",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(cache_key, a.text("cacheKey"));
             return get_native_geometry_cache_manifest(cache_key);
         }},
        {"get_native_store",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(path, a.text("path"));
             return get_native_store(path);
         }},
        {"get_native_properties",
         [](Platform&, const InvokeRequest&, const ArgReader& a) {
             ARG(path, a.text("path"));
             // Must fit 32 bits: 4294967295 passes and 4294967296 is refused.
             ARG(express_id, a.id("expressId"));
             return get_native_properties(path, express_id);
         }},
    };
    return rows;
}

#undef ARG

}  // namespace

std::optional<CommandReply> dispatch_command(Platform& app, const InvokeRequest& request) {
    for (const auto& row : table()) {
        if (row.name != request.command) continue;
        // The table's name and the caller's request both outlast this call, so what the reader
        // refers to stays valid while the handler decodes.
        ArgReader reader(row.name, request);
        return row.handler(app, request, reader);
    }
    return std::nullopt;
}

}  // namespace brisel::shell
