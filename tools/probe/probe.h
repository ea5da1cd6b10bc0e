#pragma once
// Sub-command registry of the probe tool. Each sub-command lives in its own cmd_<name>.cpp and
// registers itself with PROBE_COMMAND, so adding one never touches another's file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::probe {

// Runs a sub-command with its arguments (without the sub-command name); returns the exit code.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFn fn);
};

// The one rule of the commands that read a whole file: nothing could be read from it (it is not
// IFC, or it holds no record) gives exit status 1.
bool nothing_read(std::string_view content, std::uint64_t records);

}  // namespace brisel::probe

#define PROBE_COMMAND_CAT2(a, b) a##b
#define PROBE_COMMAND_CAT(a, b) PROBE_COMMAND_CAT2(a, b)
// PROBE_COMMAND("types", "FILE  per-type record counts", run_types);
#define PROBE_COMMAND(name, usage, fn) \
    static const ::brisel::probe::CommandRegistrar PROBE_COMMAND_CAT(probe_cmd_, __LINE__)(name, usage, fn)
