#include "processing/processor/background_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brisel::processing {
namespace {

struct Noted {
    std::atomic<int>* freed;
    std::thread::id* on;
    Noted(std::atomic<int>* f, std::thread::id* t) : freed(f), on(t) {}
    Noted(Noted&& o) noexcept : freed(o.freed), on(o.on) { o.freed = nullptr; }
    ~Noted() {
        if (!freed) return;
        *on = std::this_thread::get_id();
        ++*freed;
    }
};

// Everything handed over is freed exactly once, off the calling thread, and the wait returns
// once it has been.
TEST(BackgroundRelease, FreesEverythingOnceOffTheCallingThread) {
    std::atomic<int> freed{0};
    std::vector<std::thread::id> threads(50);
    for (auto& t : threads) release_in_background(Noted(&freed, &t));
    wait_for_background_releases();
    EXPECT_EQ(freed.load(), 50);
    for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id());
    wait_for_background_releases();  // nothing queued: returns at once
    EXPECT_EQ(freed.load(), 50);
}

}  // namespace
}  // namespace brisel::processing
