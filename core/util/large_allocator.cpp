/*
 * On Linux, serves blocks of 4 MiB and more from their own anonymous mappings, aligned to 2 MiB,
 * and everything else from operator new. Both functions choose by the byte count alone, so a block
 * must be freed with the size it was allocated with.
 */
#include "core/util/large_allocator.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace brisel::core {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kThreshold = std::size_t{4} << 20;
std::size_t round_up(std::size_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* large_allocate(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kThreshold) {
        const std::size_t size = round_up(bytes);
        // Over-map by one huge page, then trim so the block starts on a huge-page boundary.
        void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto base = reinterpret_cast<std::uintptr_t>(raw);
        // For a 4 MiB block whose 6 MiB mapping starts at 5 MiB, aligned is 6 MiB, so 1 MiB is
        // unmapped in front and 1 MiB behind.
        const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > base) ::munmap(raw, aligned - base);
        const std::size_t tail = (base + size + kHugePage) - (aligned + size);
        if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
        ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new(bytes);
}

void large_deallocate(void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
    if (bytes >= kThreshold) {
        ::munmap(p, round_up(bytes));
        return;
    }
#endif
    ::operator delete(p);
}

}  // namespace brisel::core
