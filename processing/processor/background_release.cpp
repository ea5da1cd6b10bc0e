#include "processing/processor/background_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brisel::processing {

namespace {

// One thread, started on first use and joined at exit after it has drained its queue.
class Releaser {
public:
    void push(std::unique_ptr<detail::Releasable> item) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        queue_.push_back(std::move(item));
        ++queued_;
        wake_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = queued_;
        idle_.wait(lock, [&] { return freed_ >= target; });
    }

    ~Releaser() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            std::unique_ptr<detail::Releasable> item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            item.reset();
            lock.lock();
            ++freed_;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::unique_ptr<detail::Releasable>> queue_;
    std::uint64_t queued_ = 0, freed_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

Releaser& releaser() {
    static Releaser r;
    return r;
}

}  // namespace

void detail::queue_release(std::unique_ptr<Releasable> item) { releaser().push(std::move(item)); }

void wait_for_background_releases() { releaser().wait_idle(); }

}  // namespace brisel::processing
