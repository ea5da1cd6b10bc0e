/*
 * Swaps one process-wide hook atomically; fatal() calls it if set, then prints to stderr and
 * aborts should it return.
 */
#include "core/util/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace brisel::core {
namespace {
std::atomic<FatalHook> g_hook{nullptr};
}

FatalHook set_fatal_hook(FatalHook hook) { return g_hook.exchange(hook); }

void fatal(const char* message) {
    if (FatalHook hook = g_hook.load()) hook(message);
    std::fprintf(stderr, "fatal: %s\n", message);
    std::abort();
}

}  // namespace brisel::core
