/*
 * Turns the page's JSON options into a GTK file chooser and the user's choice into a JSON reply.
 * Parsing touches no GTK and does not fail: an option of the wrong type keeps its default. Running
 * the dialog blocks in a nested main loop until the user answers, so events of the program go on
 * being handled meanwhile.
 */
#include "shell/platform/dialog_plugin.h"

#include <gtk/gtk.h>

namespace brisel::shell::platform {

using nlohmann::json;

OpenDialogOptions parse_open_dialog_options(const InvokeRequest& request) {
    OpenDialogOptions o;
    if (request.has_raw_body()) return o;
    // The raw-body check above has to come first, because std::get throws when the payload holds
    // bytes instead of JSON.
    const json& payload = std::get<json>(request.payload);
    if (!payload.is_object()) return o;
    auto it = payload.find("options");
    if (it == payload.end() || !it->is_object()) return o;
    const json& opts = *it;
    if (auto m = opts.find("multiple"); m != opts.end() && m->is_boolean()) o.multiple = m->get<bool>();
    if (auto d = opts.find("directory"); d != opts.end() && d->is_boolean()) o.directory = d->get<bool>();
    if (auto t = opts.find("title"); t != opts.end() && t->is_string()) o.title = t->get<std::string>();
    if (auto f = opts.find("filters"); f != opts.end() && f->is_array()) {
        for (const auto& filter : *f) {
            if (!filter.is_object()) continue;
            std::string name = filter.value("name", "");
            std::vector<std::string> exts;
            if (auto e = filter.find("extensions"); e != filter.end() && e->is_array()) {
                for (const auto& x : *e)
                    if (x.is_string()) exts.push_back(x.get<std::string>());
            }
            // A filter without a usable extension is dropped, since it would have no pattern and
            // match no file. Extensions come without the dot: "ifc" becomes the pattern "*.ifc"
            // when the dialog is built.
            if (!exts.empty()) o.filters.emplace_back(std::move(name), std::move(exts));
        }
    }
    return o;
}

CommandReply run_open_dialog(const OpenDialogOptions& o, GtkWindow* parent) {
    const char* title = o.title.empty() ? (o.directory ? "Open Folder" : "Open File") : o.title.c_str();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title, parent, o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
        "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& [name, exts] : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.empty() ? nullptr : name.c_str());
        for (const auto& e : exts) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    // Null stays the answer unless the user accepts, which lets the page tell a cancelled dialog
    // from a chosen path.
    json result = nullptr;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        json paths = json::array();
        for (GSList* f = files; f; f = f->next) {
            // The JSON array copies the name, so the string can be freed at once; the list nodes
            // themselves are freed after the loop.
            paths.push_back(static_cast<const char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
        // The form of the answer follows the option, not the number of files: with multiple set,
        // one chosen file still comes back as an array of one.
        if (o.multiple) {
            result = std::move(paths);
        } else if (!paths.empty()) {
            result = paths[0];
        }
    }
    g_object_unref(dialog);
    // File names on Linux may hold bytes that are not UTF-8. The replace handler writes a
    // replacement character for them, where the default one would throw.
    return CommandReply::json_text(result.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace brisel::shell::platform
