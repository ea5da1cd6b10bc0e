#pragma once
// One handler for broken internal invariants: runs the installed hook (the shell installs one that
// reports the message), then stops the program.

namespace brisel::core {

using FatalHook = void (*)(const char* message);

// Installs the hook run before the program stops; returns the previous one.
FatalHook set_fatal_hook(FatalHook hook);

[[noreturn]] void fatal(const char* message);

}  // namespace brisel::core
