#pragma once
// One record sweep over a whole file on several cores. The file is cut into chunks scanned at
// the same time, each into a part of its own; the parts are then trimmed at the seams so that,
// taken in order, they hold exactly the records of one front-to-back scan, in the same order.
// A chunk that starts inside a record, string or comment may meet false records until it falls
// into step with the real ones; everything before the seam is dropped, and a chunk that never
// stands on its seam is scanned again from there.
//
// A part is any type with
//   void record(const ScannedEntity& e);                 // records arrive in file order
//   void drop_front(std::size_t count, std::uint64_t seam);  // forget the first `count` records,
//                                                         // exactly those starting before `seam`
//
//   auto scan = scan_in_chunks(content, chunk_count_for(content.size()), [] { return MyPart{}; });
//   for (auto& part : scan.parts) merge(part);
//
// Given the pages of the file mapping `content` lies in, each scanner gives back the pages it has
// passed, so that a sweep over a large file does not leave all of it resident.

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"

namespace brisel::core {

// Below this size a file is scanned once from the front.
inline constexpr std::uint64_t kParallelScanThreshold = 0x800000;

// Number of chunks for a file of `len` bytes on `threads` workers (each at least 2 MiB); below 2
// means serial.
std::uint64_t scan_chunk_count(std::uint64_t len, std::uint64_t threads);
// The same for the calling pool's thread count.
std::uint64_t chunk_count_for(std::uint64_t len);
// Chunk k of n starts here (chunk 0 at the DATA section)...
std::uint64_t chunk_start(std::string_view content, std::uint64_t n, std::uint64_t k);
// ...and keeps the records that start below this bound.
std::uint64_t chunk_end_bound(std::uint64_t len, std::uint64_t n, std::uint64_t k);

template <class Part>
struct ChunkedScan {
    std::vector<Part> parts;  // in file order, trimmed at the seams
    // Records passed over because their id does not fit in 32 bits.
    std::uint64_t skipped_oversized_ids = 0;
    // Where a front-to-back scan stops (for EntityScanner-style stop diagnosis).
    std::uint64_t end_position = 0;
    // Records whose head has no '=' (ScanTally), and the first one's offset (kNone: none).
    std::uint64_t headless_records = 0;
    std::uint64_t first_headless = ScanTally::kNone;
};

namespace chunked_scan_detail {

inline constexpr std::uint64_t kNoRecord = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::size_t kHeadStarts = 4096;
// Pages passed are given back in steps of this many bytes.
inline constexpr std::uint64_t kReleaseStep = std::uint64_t{4} << 20;

struct Trace {
    bool reached_boundary = false;
    std::uint64_t boundary_start = 0;  // first record at or after the bound (not in the part)
    std::uint64_t position = 0;        // the scanner's position when it ran out
    std::vector<std::uint64_t> head;   // starts of the first records, to find the seam
    // Oversized ids passed over, keyed by the start of the record yielded after them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skips;

    // A skip is keyed by a later record, so its key is above every start before it.
    std::uint64_t skips_total() const { return skips_after(0); }
    std::uint64_t skips_after(std::uint64_t seam) const {
        std::uint64_t n = 0;
        for (const auto& [before, count] : skips)
            if (before > seam) n += count;
        return n;
    }
    // Headless records, keyed the same way, with the first one's offset per key.
    struct Headless {
        std::uint64_t before = 0;
        std::uint64_t count = 0;
        std::uint64_t first = 0;
    };
    std::vector<Headless> headless;
    // Adds the headless records after the seam to the count and the first offset.
    void add_headless_after(std::uint64_t seam, std::uint64_t& count, std::uint64_t& first) const {
        for (const Headless& h : headless)
            if (h.before > seam) {
                count += h.count;
                first = std::min(first, h.first);
            }
    }
};

template <class Part>
void scan_range(std::string_view content, std::uint64_t start, std::uint64_t bound, Part& part, Trace& trace,
                const MappedPages& pages) {
    EntityScanner scanner(content, std::min<std::uint64_t>(start, content.size()));
    std::uint64_t skipped = 0, headless = 0;
    const auto note_headless = [&](std::uint64_t before) {
        if (scanner.headless_records() == headless) return;
        trace.headless.push_back({before, scanner.headless_records() - headless, *scanner.first_headless()});
        headless = scanner.headless_records();
        scanner.forget_first_headless();
    };
    // Bytes before the current record are not read again by this scanner.
    std::uint64_t kept_from = std::min<std::uint64_t>(start, content.size());
    auto give_back = [&](std::uint64_t to) {
        if (to > kept_from) pages.release(content.substr(kept_from, to - kept_from));
        kept_from = to;
    };
    while (auto e = scanner.next_entity()) {
        if (!pages.empty() && e->start >= kept_from + kReleaseStep) give_back(e->start);
        if (scanner.skipped_oversized_ids() != skipped) {
            trace.skips.emplace_back(e->start, scanner.skipped_oversized_ids() - skipped);
            skipped = scanner.skipped_oversized_ids();
        }
        note_headless(e->start);
        if (e->start >= bound) {
            trace.reached_boundary = true;
            trace.boundary_start = e->start;
            give_back(scanner.position());
            return;
        }
        if (trace.head.size() < kHeadStarts) trace.head.push_back(e->start);
        part.record(*e);
    }
    if (scanner.skipped_oversized_ids() != skipped)
        trace.skips.emplace_back(kNoRecord, scanner.skipped_oversized_ids() - skipped);
    note_headless(kNoRecord);
    trace.position = scanner.position();
    give_back(scanner.position());
}

}  // namespace chunked_scan_detail

// Scans `content` in `chunks` chunks (below 2: one serial pass); `make` creates an empty part
// and may be called on any pool thread. `pages`, when `content` is mapped, gets back what was read.
template <class Make>
auto scan_in_chunks(std::string_view content, std::uint64_t chunks, Make&& make, const MappedPages& pages = {})
    -> ChunkedScan<decltype(make())> {
    using Part = decltype(make());
    using chunked_scan_detail::Trace;
    ChunkedScan<Part> out;
    const std::uint64_t len = content.size();
    if (chunks < 2) {
        Trace t;
        out.parts.push_back(make());
        chunked_scan_detail::scan_range(content, find_data_section(content), chunked_scan_detail::kNoRecord,
                                        out.parts.back(), t, pages);
        out.skipped_oversized_ids = t.skips_total();
        t.add_headless_after(0, out.headless_records, out.first_headless);
        out.end_position = t.position;
        return out;
    }
    std::vector<Part> parts(chunks);
    std::vector<Trace> traces(chunks);
    // Isolated so that a caller inside a pool job never runs another job on this thread while
    // it waits (jobs keep thread-local budgets and scratch).
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::uint64_t{0}, chunks, [&](std::uint64_t k) {
            parts[k] = make();
            chunked_scan_detail::scan_range(content, chunk_start(content, chunks, k), chunk_end_bound(len, chunks, k),
                                            parts[k], traces[k], pages);
        });
    });

    out.parts.reserve(chunks);
    out.parts.push_back(std::move(parts[0]));
    out.skipped_oversized_ids = traces[0].skips_total();
    traces[0].add_headless_after(0, out.headless_records, out.first_headless);
    const Trace* last = &traces[0];
    for (std::uint64_t k = 1; k < chunks && last->reached_boundary; ++k) {
        const std::uint64_t seam = last->boundary_start;
        const auto& head = traces[k].head;
        const auto at = std::lower_bound(head.begin(), head.end(), seam);
        if (at != head.end() && *at == seam) {
            parts[k].drop_front(static_cast<std::size_t>(at - head.begin()), seam);
            out.parts.push_back(std::move(parts[k]));
            out.skipped_oversized_ids += traces[k].skips_after(seam);
            traces[k].add_headless_after(seam, out.headless_records, out.first_headless);
        } else {
            // This chunk's scanner never stood on the seam: scan its share again from there.
            { const Part discarded = std::move(parts[k]); }
            traces[k] = Trace{};
            out.parts.push_back(make());
            chunked_scan_detail::scan_range(content, seam, chunk_end_bound(len, chunks, k), out.parts.back(), traces[k],
                                            pages);
            out.skipped_oversized_ids += traces[k].skips_total();
            traces[k].add_headless_after(0, out.headless_records, out.first_headless);
        }
        last = &traces[k];
    }
    out.end_position = last->position;
    return out;
}

}  // namespace brisel::core
