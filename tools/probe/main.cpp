// probe: prints what the engine sees in a file, as JSON on standard output.
#include "tools/probe/probe.h"

#include <cstdio>
#include <map>
#include <string>

#include "core/parser/input_check.h"

namespace brisel::probe {
namespace {
// Keeps a table from command name to usage text and function, filled by the registrar constructors
// during static initialization and read by main to dispatch.
struct Entry {
    std::string usage;
    CommandFn fn;
};
// Built on the first call, so registrars in other source files can use it in whatever order they
// run.
std::map<std::string, Entry>& commands() {
    static std::map<std::string, Entry> table;
    return table;
}
}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFn fn) {
    commands()[name] = Entry{usage, fn};
}

bool nothing_read(std::string_view content, std::uint64_t records) {
    // Zero records settles it without inspecting the content.
    return records == 0 || core::describe_non_ifc_input(content).has_value();
}

}  // namespace brisel::probe

int main(int argc, char** argv) {
    using namespace brisel::probe;
    // The count is tested first, so argv[1] is read only when present.
    if (argc < 2 || commands().find(argv[1]) == commands().end()) {
        std::fprintf(stderr, "usage: probe <command> [args]\n");
        for (const auto& [name, e] : commands()) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return commands()[argv[1]].fn(args);
}
