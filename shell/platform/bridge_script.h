#pragma once
// The script every page gets at document start: window.brisel.invoke(cmd, args, {headers}) over
// the ipc:// scheme, and window.brisel.listen(event, cb) for events sent from native code.

#include <string_view>

namespace brisel::shell::platform {

extern const std::string_view kBridgeScript;

}  // namespace brisel::shell::platform
