#include "processing/parallel_scan.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "core/parser/scanner.h"

namespace brisel::processing {

namespace {

using u128 = unsigned __int128;

std::uint64_t scaled(std::uint64_t len, std::uint64_t k, std::uint64_t n) {
    return static_cast<std::uint64_t>(static_cast<u128>(len) * k / n);
}

void scan_serial(std::string_view bytes, std::vector<ChunkEntry>& out) {
    core::EntityScanner scanner(bytes, core::find_data_section(bytes));
    while (auto e = scanner.next_entity()) out.push_back({e->start, e->id, e->end});
}

}  // namespace

std::uint64_t scan_chunk_count(std::uint64_t len, std::uint64_t threads) {
    if (len < kParallelScanThreshold) return 1;
    return std::min<std::uint64_t>(len >> 21, std::max<std::uint64_t>(threads, 1));
}

std::uint64_t chunk_start(std::string_view bytes, std::uint64_t n, std::uint64_t k) {
    if (k == 0) return core::find_data_section(bytes);
    return std::min<std::uint64_t>(bytes.size(), scaled(bytes.size(), k, n));
}

std::uint64_t chunk_end_bound(std::uint64_t len, std::uint64_t n, std::uint64_t k) {
    return k + 1 == n ? len : scaled(len, k + 1, n);
}

ChunkScan scan_chunk(std::string_view bytes, std::uint64_t n, std::uint64_t k) {
    ChunkScan out;
    const std::uint64_t bound = chunk_end_bound(bytes.size(), n, k);
    core::EntityScanner scanner(bytes, chunk_start(bytes, n, k));
    while (auto e = scanner.next_entity()) {
        if (e->start >= bound) {
            out.reached_boundary = true;
            out.boundary_start = e->start;
            return out;
        }
        out.entries.push_back({e->start, e->id, e->end});
    }
    return out;
}

std::vector<ChunkEntry> scan_entity_records(std::string_view bytes, std::uint64_t threads) {
    std::vector<ChunkEntry> out;
    const std::uint64_t n = scan_chunk_count(bytes.size(), threads);
    if (n < 2) {
        out.reserve(bytes.size() / 50);
        scan_serial(bytes, out);
        return out;
    }
    std::vector<ChunkScan> chunks(n);
    tbb::parallel_for(std::uint64_t{0}, n, [&](std::uint64_t k) { chunks[k] = scan_chunk(bytes, n, k); });

    out.reserve(bytes.size() / 50);
    out.insert(out.end(), chunks[0].entries.begin(), chunks[0].entries.end());
    std::uint64_t seam = chunks[0].boundary_start;
    bool more = chunks[0].reached_boundary;
    for (std::uint64_t k = 1; k < n && more; ++k) {
        auto& entries = chunks[k].entries;
        auto it = std::lower_bound(entries.begin(), entries.end(), seam,
                                   [](const ChunkEntry& e, std::uint64_t s) { return e.start < s; });
        if (it != entries.end() && it->start == seam) {
            out.insert(out.end(), it, entries.end());
            seam = chunks[k].boundary_start;
            more = chunks[k].reached_boundary;
            continue;
        }
        // This chunk's scanner never fell into step with the records: rescan from the seam.
        const std::uint64_t bound = chunk_end_bound(bytes.size(), n, k);
        core::EntityScanner scanner(bytes, std::min<std::uint64_t>(seam, bytes.size()));
        more = false;
        while (auto e = scanner.next_entity()) {
            if (e->start >= bound) {
                seam = e->start;
                more = true;
                break;
            }
            out.push_back({e->start, e->id, e->end});
        }
    }
    return out;
}

std::shared_ptr<const core::EntityIndex> scan_entity_index_with(std::string_view bytes, std::uint64_t threads) {
    const auto records = scan_entity_records(bytes, threads);
    core::EntityIdMapBuilder builder(records.size());
    for (const auto& r : records) builder.add(r.id, {r.start, r.end});
    return std::make_shared<const core::EntityIndex>(std::move(builder).finish());
}

std::shared_ptr<const core::EntityIndex> scan_entity_index(std::string_view bytes) {
    const int t = tbb::this_task_arena::max_concurrency();
    return scan_entity_index_with(bytes, static_cast<std::uint64_t>(std::max(t, 1)));
}

}  // namespace brisel::processing
