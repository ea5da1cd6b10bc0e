/*
 * Keeps one process-wide subscriber and has a new span ask it for an id only when the span's level
 * passes a check on one atomic number, so unheard spans cost little.
 */
#include "processing/tracing.h"

#include <atomic>

namespace brisel::processing::tracing {

namespace {
std::shared_ptr<Subscriber>& installed() {
    static std::shared_ptr<Subscriber> s;
    return s;
}
// Fast path: the most verbose level anyone listens to, or -1 with nobody listening.
std::atomic<int> g_max_level{-1};
}  // namespace

std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber) {
    // The level must be read first, since the next line moves the pointer out; the caller gets the
    // previous subscriber back.
    g_max_level.store(subscriber ? static_cast<int>(subscriber->max_level()) : -1, std::memory_order_release);
    return std::exchange(installed(), std::move(subscriber));
}

Subscriber* interested(Level level) {
    if (static_cast<int>(level) > g_max_level.load(std::memory_order_acquire)) return nullptr;
    return installed().get();
}

Span::Span(std::string_view target, Level level, std::string_view name, std::vector<Field> fields) {
    if (Subscriber* s = interested(level)) {
        subscriber_ = s;
        id_ = s->open_span(target, level, name, fields);
    }
}

}  // namespace brisel::processing::tracing
