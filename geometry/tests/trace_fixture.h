/*
 * Swaps in a tracing subscriber for the life of an object, turns each event into one line of text
 * and puts the earlier subscriber back at the end. The log and the tracing code share the sink,
 * and a mutex guards its lines. Logs that overlap must be destroyed in reverse order of creation,
 * or a finished one is installed again.
 */
#pragma once
// The events geometry code reports while a scope lasts, as "target: message name=value ..." lines.

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/util/tracing.h"

namespace brisel::geometry::testing {

class EventLog {
public:
    EventLog() : sink_(std::make_shared<Sink>()) { previous_ = core::tracing::set_subscriber(sink_); }
    ~EventLog() { core::tracing::set_subscriber(previous_); }
    // A copy would restore the earlier subscriber a second time.
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Returns a copy made under the lock, so later events do not disturb the caller.
    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->lines;
    }

private:
    struct Sink final : core::tracing::Subscriber {
        std::mutex mutex;
        std::vector<std::string> lines;
        core::tracing::Level max_level() const override { return core::tracing::Level::Trace; }
        // Spans are not logged, so all of them can share the id 0.
        std::uint64_t open_span(std::string_view, core::tracing::Level, std::string_view,
                                const std::vector<core::tracing::Field>&) override {
            return 0;
        }
        void record(std::uint64_t, const std::vector<core::tracing::Field>&) override {}
        void close_span(std::uint64_t) override {}
        void event(std::string_view target, core::tracing::Level, std::string_view message,
                   const std::vector<core::tracing::Field>& fields) override {
            std::string line = std::string(target) + ": " + std::string(message);
            for (const auto& f : fields) {
                line += " " + std::string(f.name) + "=";
                // Numbers go through to_string, so a double 0.5 appears as 0.500000.
                if (const auto* u = std::get_if<std::uint64_t>(&f.value)) line += std::to_string(*u);
                else if (const auto* s = std::get_if<std::string>(&f.value)) line += *s;
                else line += std::to_string(std::get<double>(f.value));
            }
            // The line is built first, so the lock covers just the append.
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<core::tracing::Subscriber> previous_;
};

}  // namespace brisel::geometry::testing
