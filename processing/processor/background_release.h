#pragma once
// Frees the large structures of a finished run (entity lists, style maps, caches, the index) on a
// thread of its own, so that a caller gets its result without waiting for millions of frees.

#include <memory>
#include <utility>

namespace brisel::processing {

namespace detail {
struct Releasable {
    virtual ~Releasable() = default;
};
template <class T>
struct Held final : Releasable {
    explicit Held(T&& v) : value(std::move(v)) {}
    T value;
};
void queue_release(std::unique_ptr<Releasable> item);
}  // namespace detail

// Takes the value over and destroys it later, off the calling thread. The value must not refer
// to anything the caller frees before (views into the file bytes are fine: nothing reads them),
// and destroying it must do nothing but free memory: at exit it is left undone, or cut short.
template <class T>
void release_in_background(T&& value) {
    detail::queue_release(std::make_unique<detail::Held<std::decay_t<T>>>(std::forward<T>(value)));
}

// Waits until everything queued so far has been freed (tests, memory measurements).
void wait_for_background_releases();

}  // namespace brisel::processing
