#pragma once
// A single-producer, single-consumer channel of download percentages for one update. The channel
// closes when its sender is dropped; the receiver then sees the end after the queued values.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brisel::shell {

namespace detail {
struct ProgressState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::int16_t> values;
    bool closed = false;
};
}  // namespace detail

class ProgressSender {
public:
    explicit ProgressSender(std::shared_ptr<detail::ProgressState> s) : state_(std::move(s)) {}
    ProgressSender(ProgressSender&&) noexcept = default;
    ProgressSender& operator=(ProgressSender&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    ~ProgressSender() { close(); }

    void send(std::int16_t value) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->values.push_back(value);
        }
        state_->ready.notify_one();
    }

private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->ready.notify_one();
        state_.reset();
    }
    std::shared_ptr<detail::ProgressState> state_;
};

class ProgressReceiver {
public:
    explicit ProgressReceiver(std::shared_ptr<detail::ProgressState> s) : state_(std::move(s)) {}

    // The next value; nothing once the sender is gone and every value was taken.
    std::optional<std::int16_t> receive() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [this] { return !state_->values.empty() || state_->closed; });
        if (state_->values.empty()) return std::nullopt;
        const std::int16_t v = state_->values.front();
        state_->values.pop_front();
        return v;
    }

private:
    std::shared_ptr<detail::ProgressState> state_;
};

inline std::pair<ProgressSender, ProgressReceiver> make_progress_channel() {
    auto s = std::make_shared<detail::ProgressState>();
    return {ProgressSender(s), ProgressReceiver(s)};
}

}  // namespace brisel::shell
