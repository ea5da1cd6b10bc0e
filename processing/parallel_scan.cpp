/*
 * Turns the records of a file's bytes into (start, id, end) entries or an entity index. The
 * functions given a thread count derive a chunk count from it and the file size, then leave
 * scanning and stitching to core.
 */
#include "processing/parallel_scan.h"

#include <algorithm>

#include "core/parser/scanner.h"

namespace brisel::processing {

namespace {

struct RecordList {
    std::vector<ChunkEntry> entries;
    void record(const core::ScannedEntity& e) { entries.push_back({e.start, e.id, e.end}); }
    void drop_front(std::size_t count, std::uint64_t) {
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count));
    }
};

}  // namespace

ChunkScan scan_chunk(std::string_view bytes, std::uint64_t n, std::uint64_t k) {
    ChunkScan out;
    const std::uint64_t bound = chunk_end_bound(bytes.size(), n, k);
    core::EntityScanner scanner(bytes, chunk_start(bytes, n, k));
    while (auto e = scanner.next_entity()) {
        // The test is on a record's start: with a bound of 1000, a record spanning 990 to 1040
        // still belongs to this chunk, and one starting at 1000 is noted as the boundary and left
        // out of the entries.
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
    auto scan = core::scan_in_chunks(bytes, scan_chunk_count(bytes.size(), threads), [] { return RecordList{}; });
    std::vector<ChunkEntry> out;
    // Appending the parts in chunk order keeps the entries in file order.
    for (auto& part : scan.parts) out.insert(out.end(), part.entries.begin(), part.entries.end());
    return out;
}

std::shared_ptr<const core::EntityIndex> scan_entity_index_with(std::string_view bytes, std::uint64_t threads) {
    return core::build_entity_index_in_chunks(bytes, scan_chunk_count(bytes.size(), threads));
}

std::shared_ptr<const core::EntityIndex> scan_entity_index(std::string_view bytes) {
    return core::build_entity_index(bytes);
}

}  // namespace brisel::processing
