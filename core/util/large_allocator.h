#pragma once
// Allocator for big arrays sized by file data (entity index columns): blocks of 4 MiB and more
// are mapped separately and asked to be backed by huge pages, which cuts the page faults of
// filling them by a large factor. Smaller blocks use the ordinary heap. Elements are
// default-initialised: resize() leaves plain values as the fresh pages come (already zero), so
// arrays that are written in full afterwards are not cleared a second time.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace brisel::core {

void* large_allocate(std::size_t bytes);
void large_deallocate(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(large_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { large_deallocate(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace brisel::core
