/*
 * Keeps what tracing reports in one list, in order of arrival, so that a test can run code and
 * then inspect the result. A span's id is its index in that list, which is how later fields and
 * the close find their entry, so entries must not be removed or reordered while spans are open.
 * The callbacks lock the mutex but the lookups do not, so read the list once the traced work has
 * finished.
 */
#pragma once
// A tracing subscriber for tests: records spans (open, fields, close) and events in order.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "processing/tracing.h"

namespace brisel::processing::testing_support {

struct Recorded {
    std::string kind;  // "span" or "event"
    std::string target;
    tracing::Level level;
    std::string name;  // span name or event message
    // Keyed by field name, so a value recorded later under the same name replaces the earlier one.
    std::map<std::string, tracing::FieldValue> fields;
    // Set by close_span alone, so it stays false for events.
    bool closed = false;
};

class RecordingSubscriber : public tracing::Subscriber {
public:
    tracing::Level max_level() const override { return tracing::Level::Trace; }
    std::uint64_t open_span(std::string_view target, tracing::Level level, std::string_view name,
                            const std::vector<tracing::Field>& fields) override {
        std::lock_guard lock(mutex_);
        items.push_back({"span", std::string(target), level, std::string(name), {}, false});
        for (const auto& f : fields) items.back().fields[std::string(f.name)] = f.value;
        // Read under the same lock as the push, so another thread cannot add an entry in between
        // and shift the index.
        return items.size() - 1;
    }
    void record(std::uint64_t id, const std::vector<tracing::Field>& fields) override {
        std::lock_guard lock(mutex_);
        for (const auto& f : fields) items[id].fields[std::string(f.name)] = f.value;
    }
    void close_span(std::uint64_t id) override {
        std::lock_guard lock(mutex_);
        items[id].closed = true;
    }
    void event(std::string_view target, tracing::Level level, std::string_view message,
               const std::vector<tracing::Field>& fields) override {
        std::lock_guard lock(mutex_);  // the geometry code reports from the pool's threads
        items.push_back({"event", std::string(target), level, std::string(message), {}, false});
        for (const auto& f : fields) items.back().fields[std::string(f.name)] = f.value;
    }

    // Returns copies, which stay valid when more items are recorded.
    std::vector<Recorded> events_with(const std::string& message) const {
        std::vector<Recorded> out;
        for (const auto& r : items)
            if (r.kind == "event" && r.name == message) out.push_back(r);
        return out;
    }
    // Finds the first span of that name, or null. The pointer goes into the list, and a later push
    // may reallocate it and leave the pointer dangling.
    const Recorded* span(const std::string& name) const {
        for (const auto& r : items)
            if (r.kind == "span" && r.name == name) return &r;
        return nullptr;
    }

    std::vector<Recorded> items;

    // Installs a fresh recorder for the scope of a test.
    class Scope {
    public:
        // The subscriber that was active before is kept for the destructor, so nested scopes must
        // end in reverse order.
        Scope() : rec_(std::make_shared<RecordingSubscriber>()) { previous_ = tracing::set_subscriber(rec_); }
        ~Scope() { tracing::set_subscriber(previous_); }
        RecordingSubscriber* operator->() { return rec_.get(); }

    private:
        std::shared_ptr<RecordingSubscriber> rec_;
        std::shared_ptr<tracing::Subscriber> previous_;
    };

private:
    std::mutex mutex_;
};

}  // namespace brisel::processing::testing_support
