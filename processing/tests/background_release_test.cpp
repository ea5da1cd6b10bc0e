#include "processing/processor/background_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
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

// The process ends without waiting for what is being freed or still queued: freeing a large run's
// maps piece by piece would only delay the exit. The first value's destructor never returns, so a
// wait at exit would hang the child.
TEST(BackgroundRelease, ExitDoesNotWaitForFrees) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct NeverDone {
                bool armed = true;
                NeverDone() = default;
                NeverDone(NeverDone&& o) noexcept : armed(std::exchange(o.armed, false)) {}
                ~NeverDone() {
                    while (armed) std::this_thread::sleep_for(std::chrono::hours(1));
                }
            };
            release_in_background(NeverDone{});
            release_in_background(std::vector<int>(1000));
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace brisel::processing
