// Stand-in until the export commands land.
#include "shell/lib/export_commands.h"

#include "shell/lib/unavailable.h"

namespace brisel::shell {

// Both commands ignore their arguments and return an error reply carrying the command's name, so
// no file is read or written.
platform::CommandReply export_glb_native(platform::Platform&, const GlbExportArgs&) {
    return command_unavailable("export_glb_native");
}
platform::CommandReply export_ifc_native(platform::Platform&, const IfcExportArgs&) {
    return command_unavailable("export_ifc_native");
}

}  // namespace brisel::shell
