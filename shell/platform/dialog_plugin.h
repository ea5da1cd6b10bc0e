#pragma once
// The native file-open dialog the page asks for with "plugin:dialog|open": answers the chosen
// path (an array of paths when `multiple` is set), or null when the user cancelled.

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "shell/platform/invoke.h"

typedef struct _GtkWindow GtkWindow;

namespace brisel::shell::platform {

inline constexpr std::string_view kDialogOpenCommand = "plugin:dialog|open";

// What the page's options ask for.
struct OpenDialogOptions {
    bool multiple = false;
    bool directory = false;
    std::string title;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};
// Missing or malformed options fall back to a plain single-file dialog.
OpenDialogOptions parse_open_dialog_options(const InvokeRequest& request);

// Runs the dialog over `parent` (main thread only).
CommandReply run_open_dialog(const OpenDialogOptions& options, GtkWindow* parent);

}  // namespace brisel::shell::platform
