/*
 * Routes spans and events to one process-wide subscriber. Its verbosity is mirrored in an atomic
 * integer, so a call nobody listens to ends after one comparison. A span keeps the raw pointer it
 * got at creation, so the subscriber must outlive the spans opened on it. The stderr subscriber
 * prints events and ignores spans.
 */
#include "core/util/tracing.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace brisel::core::tracing {

namespace {
// Built on first use, so a call from another file's static initialiser does not depend on
// initialisation order.
std::shared_ptr<Subscriber>& installed() {
    static std::shared_ptr<Subscriber> s;
    return s;
}
// Fast path: the most verbose level anyone listens to, or -1 with nobody listening.
std::atomic<int> g_max_level{-1};
}  // namespace

std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber) {
    // Levels start at 0 (Error), so -1 rejects every level.
    g_max_level.store(subscriber ? static_cast<int>(subscriber->max_level()) : -1, std::memory_order_release);
    return std::exchange(installed(), std::move(subscriber));
}

Subscriber* interested(Level level) {
    // With a maximum of Info (2), Debug (3) is refused and Warn (1) passes.
    if (static_cast<int>(level) > g_max_level.load(std::memory_order_acquire)) return nullptr;
    return installed().get();
}

Span::Span(std::string_view target, Level level, std::string_view name, std::vector<Field> fields) {
    // Without interest subscriber_ stays null, which turns record() and close() into no-ops.
    if (Subscriber* s = interested(level)) {
        subscriber_ = s;
        id_ = s->open_span(target, level, name, fields);
    }
}

namespace {

// Indexed by the numeric value of Level, so the order must match the enum; level_named maps a
// position back.
constexpr std::string_view kLevelNames[] = {"error", "warn", "info", "debug", "trace"};

class StderrWriter final : public Subscriber {
public:
    explicit StderrWriter(Level max) : max_(max) {}
    Level max_level() const override { return max_; }
    std::uint64_t open_span(std::string_view, Level, std::string_view, const std::vector<Field>&) override { return 0; }
    void record(std::uint64_t, const std::vector<Field>&) override {}
    void close_span(std::uint64_t) override {}
    void event(std::string_view target, Level level, std::string_view message,
               const std::vector<Field>& fields) override {
        std::string line;
        // Plain ASCII shift, enough for the lower-case names above.
        for (char c : kLevelNames[static_cast<std::size_t>(level)]) line += static_cast<char>(c - 'a' + 'A');
        line += ' ';
        line += target;
        line += ": ";
        line += message;
        for (const Field& f : fields) {
            line += ' ';
            line += f.name;
            line += '=';
            // std::to_string gives a double six decimals: 0.5 prints as 0.500000.
            if (const auto* u = std::get_if<std::uint64_t>(&f.value)) line += std::to_string(*u);
            else if (const auto* d = std::get_if<double>(&f.value)) line += std::to_string(*d);
            else line += std::get<std::string>(f.value);
        }
        line += '\n';
        // One write per line, so that lines of several threads do not interleave.
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

private:
    Level max_;
    std::mutex mutex_;
};

}  // namespace

std::optional<Level> level_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kLevelNames); ++i)
        if (name == kLevelNames[i]) return static_cast<Level>(i);
    return std::nullopt;
}

std::shared_ptr<Subscriber> stderr_writer(Level max) { return std::make_shared<StderrWriter>(max); }

}  // namespace brisel::core::tracing
