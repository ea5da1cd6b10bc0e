// The processing tests' own entry point. BRISEL_TEST_THREADS=N runs every test inside a pool of N
// threads, whatever the machine's core count, so that the thread-sanitizer run of scripts/sanitize
// meshes on 8 threads on a 2-core machine too; without it the tests run on the default pool.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* threads = std::getenv("BRISEL_TEST_THREADS");
    const int n = threads ? std::atoi(threads) : 0;
    if (n <= 0) return RUN_ALL_TESTS();
    int rc = 0;
    tbb::task_arena(n).execute([&] { rc = RUN_ALL_TESTS(); });
    return rc;
}
