/*
 * Builds the texts that tie the IFC MIME type to the program and puts them under the user's XDG
 * folders. The association writer first turns the executable path into an Exec value, then writes
 * the desktop entry, the MIME package and last mimeapps.list, whose current text is read, edited
 * in memory and written back. The first failure ends the sequence and is returned, so
 * mimeapps.list does not come to name a desktop entry that failed to be written. The cache refresh
 * is a separate step that makes sense only after the files are in place.
 */
#include "shell/platform/desktop_entry.h"

#include <glib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "shell/platform/atomic_file.h"

namespace brisel::shell::platform {

namespace fs = std::filesystem;

// Escapes in two passes, and the order matters because the second pass doubles the backslashes the
// first one added. The path /opt/a$b becomes "/opt/a\$b" with its quotes and then "/opt/a\\$b" %f,
// while one backslash in the path ends up as four.
tl::expected<std::string, std::string> desktop_exec_value(const std::string& executable) {
    // Inside the quotes: ", `, $ and \ take a backslash; then the whole value is a string value,
    // where every backslash is doubled; % is written %% so it is not a field code.
    std::string quoted = "\"";
    for (unsigned char c : executable) {
        if (c < 0x20 || c == 0x7F) return tl::unexpected("path cannot be written in a desktop entry: " + executable);
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += static_cast<char>(c);
    }
    quoted += "\"";
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value + " %f";
}

std::string set_default_application(const std::string& mimeapps, const std::string& mime, const std::string& desktop) {
    std::istringstream in(mimeapps);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const std::string entry = mime + "=" + desktop;
    const std::string group = "[Default Applications]";
    // The line count stands for "group not found". With a repeated header the last one is used,
    // since the search does not stop at the first.
    std::size_t g = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == group) g = i;
    if (g == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(group);
        lines.push_back(entry);
    } else {
        // The group ends at the next line starting with [ or at the end of the text, so the same
        // MIME type under another group, such as added associations, is left alone.
        std::size_t end = g + 1;
        while (end < lines.size() && !(lines[end].size() > 0 && lines[end][0] == '[')) ++end;
        bool replaced = false;
        for (std::size_t i = g + 1; i < end; ++i) {
            if (lines[i].rfind(mime + "=", 0) == 0) {
                lines[i] = entry;
                replaced = true;
            }
        }
        // An existing entry keeps its position; a new one goes directly below the header, which is
        // inside the group even when the group is empty.
        if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(g + 1), entry);
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

tl::expected<void, std::string> write_desktop_association(const XdgDirs& dirs, const fs::path& executable) {
    if (!dirs.data_home || !dirs.config_home) return tl::unexpected(std::string("no data or configuration folder"));
    auto exec = desktop_exec_value(executable.string());
    if (!exec) return tl::unexpected(exec.error());

    const std::string desktop =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Brisel Desktop\n"
        "Comment=View IFC building models\n"
        "Exec=" +
        *exec +
        "\n"
        "Terminal=false\n"
        "Categories=Graphics;Viewer;Engineering;\n"
        "MimeType=" +
        std::string(kIfcMimeType) + ";\n";
    if (auto r = write_file_atomically(*dirs.data_home / "applications" / kDesktopFileName, desktop); !r) return r;

    const std::string mime_xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" +
        std::string(kIfcMimeType) +
        "\">\n"
        "    <comment>IFC Model</comment>\n"
        "    <glob pattern=\"*.ifc\" case-sensitive=\"false\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    if (auto r = write_file_atomically(*dirs.data_home / "mime" / "packages" / "com.tarnok.brisel.xml", mime_xml); !r) {
        return r;
    }

    const fs::path list = *dirs.config_home / "mimeapps.list";
    std::string current;
    // A file that cannot be opened counts as empty text, and the result is then just the group
    // header and the one entry.
    if (std::ifstream in(list, std::ios::binary); in) {
        std::stringstream ss;
        ss << in.rdbuf();
        current = ss.str();
    }
    return write_file_atomically(list, set_default_application(current, kIfcMimeType, kDesktopFileName));
}

void refresh_desktop_caches(const XdgDirs& dirs) {
    if (!dirs.data_home) return;
    // A tool that is not on the PATH is skipped quietly. The others are started without waiting,
    // and their exit status is not looked at.
    auto spawn = [](std::vector<std::string> argv) {
        if (gchar* found = g_find_program_in_path(argv[0].c_str()); found) {
            g_free(found);
        } else {
            return;
        }
        // The argument array must end with a null pointer; its entries point into argv, which
        // outlives the spawn call.
        std::vector<gchar*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        g_spawn_async(
            nullptr, cargv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, nullptr);
    };
    spawn({"update-mime-database", (*dirs.data_home / "mime").string()});
    spawn({"update-desktop-database", (*dirs.data_home / "applications").string()});
}

}  // namespace brisel::shell::platform
