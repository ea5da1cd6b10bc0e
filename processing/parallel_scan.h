#pragma once
// Builds the entity index of a whole file in one call; files of 8 MiB and more are cut into
// chunks scanned at the same time and stitched so the index equals a front-to-back scan (the
// chunking itself lives in core/parser/chunked_scan.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/parser/chunked_scan.h"
#include "core/parser/entity_index.h"

namespace brisel::processing {

using core::chunk_end_bound;
using core::chunk_start;
using core::kParallelScanThreshold;
using core::scan_chunk_count;

struct ChunkEntry {
    std::uint64_t start = 0;
    std::uint32_t id = 0;
    std::uint64_t end = 0;
};

struct ChunkScan {
    bool reached_boundary = false;
    std::uint64_t boundary_start = 0;
    std::vector<ChunkEntry> entries;
};

// One chunk's own scan, before stitching: the records from the chunk's start up to the first
// one that starts at or after its end bound.
ChunkScan scan_chunk(std::string_view bytes, std::uint64_t n, std::uint64_t k);

// Every record's id -> span; a repeated id maps to its first record. Uses the calling pool's
// thread count.
std::shared_ptr<const core::EntityIndex> scan_entity_index(std::string_view bytes);
// The same with an explicit worker count (1 = serial); the result never depends on it.
std::shared_ptr<const core::EntityIndex> scan_entity_index_with(std::string_view bytes, std::uint64_t threads);
// The (id, span) pairs the index was built from, in file order (tests compare these between paths).
std::vector<ChunkEntry> scan_entity_records(std::string_view bytes, std::uint64_t threads);

}  // namespace brisel::processing
