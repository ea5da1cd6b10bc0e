#pragma once
// A small structured-tracing facade: spans and events with a target, a level and numeric or text
// fields. Nothing is installed by default; with no subscriber every span and event costs one
// level comparison and nothing is formatted. Tests install a recording subscriber, `probe run
// --trace` one that writes to standard error. It sits at the bottom of the tree so that the
// geometry code reports through it as well as the pipeline.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brisel::core::tracing {

enum class Level : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

using FieldValue = std::variant<std::uint64_t, double, std::string>;
struct Field {
    std::string_view name;
    FieldValue value;
};

// Events of the geometry code come from the pool's threads: a subscriber is called from any thread.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    // Most verbose level the subscriber wants; spans and events above it are skipped.
    virtual Level max_level() const = 0;
    virtual std::uint64_t open_span(std::string_view target, Level level, std::string_view name,
                                    const std::vector<Field>& fields) = 0;
    virtual void record(std::uint64_t span_id, const std::vector<Field>& fields) = 0;
    virtual void close_span(std::uint64_t span_id) = 0;
    virtual void event(std::string_view target, Level level, std::string_view message,
                       const std::vector<Field>& fields) = 0;
};

// Installs the process-wide subscriber (nullptr removes it) and returns the previous one.
// Meant to be called while no run is in progress.
std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber);
// The subscriber when one is installed and interested in this level, else nullptr.
Subscriber* interested(Level level);

// A span entered on creation and closed on destruction (or by close()).
class Span {
public:
    Span(std::string_view target, Level level, std::string_view name, std::vector<Field> fields = {});
    ~Span() { close(); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    bool active() const { return subscriber_ != nullptr; }
    void record(std::vector<Field> fields) {
        if (subscriber_) subscriber_->record(id_, fields);
    }
    void close() {
        if (subscriber_) subscriber_->close_span(id_);
        subscriber_ = nullptr;
    }

private:
    Subscriber* subscriber_ = nullptr;
    std::uint64_t id_ = 0;
};

inline void event(std::string_view target, Level level, std::string_view message, std::vector<Field> fields = {}) {
    if (Subscriber* s = interested(level)) s->event(target, level, message, fields);
}

// "error", "warn", "info", "debug", "trace"; none for any other text.
std::optional<Level> level_named(std::string_view name);

// A subscriber that writes each event up to `max` as one line to standard error,
// "DEBUG target: message name=value ...", and records no spans.
std::shared_ptr<Subscriber> stderr_writer(Level max);

}  // namespace brisel::core::tracing
