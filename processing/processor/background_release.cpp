#include "processing/processor/background_release.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace brisel::processing {

namespace {

// One thread, started on first use. It is never joined: at exit it stops taking items, and what
// is still queued, or being freed, is left to the operating system, which takes a process's memory
// back at once where freeing it piece by piece only delays the exit by as much as a run took to
// build it. What is queued is plain memory (see the header), so nothing is lost by not running it.
class Releaser {
public:
    void push(std::unique_ptr<detail::Releasable> item) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        queue_.push_back(std::move(item));
        ++queued_;
        wake_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = queued_;
        idle_.wait(lock, [&] { return freed_ >= target; });
    }

    // Called at exit.
    void stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            if (stop_) return;  // the process is ending: leave the rest queued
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
    bool started_ = false;
};

Releaser& releaser() {
    // Never destroyed, so that the thread may still be freeing while the process ends; what it holds
    // stays reachable from here, which leak checkers take as not leaked.
    static Releaser* const r = [] {
        auto* made = new Releaser;
        std::atexit([] { releaser().stop(); });
        return made;
    }();
    return *r;
}

}  // namespace

void detail::queue_release(std::unique_ptr<Releasable> item) { releaser().push(std::move(item)); }

void wait_for_background_releases() { releaser().wait_idle(); }

}  // namespace brisel::processing
