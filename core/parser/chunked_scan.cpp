#include "core/parser/chunked_scan.h"

namespace brisel::core {

namespace {

std::uint64_t scaled(std::uint64_t len, std::uint64_t k, std::uint64_t n) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(len) * k / n);
}

}  // namespace

std::uint64_t scan_chunk_count(std::uint64_t len, std::uint64_t threads) {
    if (len < kParallelScanThreshold) return 1;
    return std::min<std::uint64_t>(len >> 21, std::max<std::uint64_t>(threads, 1));
}

std::uint64_t chunk_count_for(std::uint64_t len) {
    // A few chunks per thread, so one slow thread does not hold up the others; the result
    // never depends on the count.
    const int t = tbb::this_task_arena::max_concurrency();
    return scan_chunk_count(len, 4 * static_cast<std::uint64_t>(std::max(t, 1)));
}

std::uint64_t chunk_start(std::string_view content, std::uint64_t n, std::uint64_t k) {
    if (k == 0) return find_data_section(content);
    return std::min<std::uint64_t>(content.size(), scaled(content.size(), k, n));
}

std::uint64_t chunk_end_bound(std::uint64_t len, std::uint64_t n, std::uint64_t k) {
    return k + 1 == n ? len : scaled(len, k + 1, n);
}

}  // namespace brisel::core
