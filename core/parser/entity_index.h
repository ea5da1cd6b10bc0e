#pragma once
// The id -> byte span index of one file, immutable once built and shared read-only (through a
// shared_ptr) by every decoder and worker of a run.
//
//   std::shared_ptr<const EntityIndex> index = build_entity_index(content);
//   if (auto span = index_span(*index, 42)) record = content.substr(span->start, span->end - span->start);

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/parser/entity_span.h"
#include "core/parser/scanner.h"
#include "core/util/large_allocator.h"

namespace brisel::core {

// A record's span in 12 bytes, no padding: a span usually sits in one cache line.
struct PackedSpan {
    static constexpr std::uint32_t kLongRecord = ~std::uint32_t{0};  // length held aside (4 GiB and more)
    std::uint32_t start_lo, start_hi, length;
    std::uint64_t start() const { return (static_cast<std::uint64_t>(start_hi) << 32) | start_lo; }
};

// One index entry: an id and its record's span, 16 bytes.
struct IndexEntry {
    std::uint32_t id;
    PackedSpan span;
};

// Immutable map from id to span, built by EntityIdMapBuilder. Laid out as entries in ascending
// id order plus a directory over the high bits of the id, so a lookup reads the directory and
// searches a short run of entries. Needs 16 bytes per entry and no spare slots, builds with
// sequential writes (ids in files are mostly ascending), and stays fast for any id pattern a
// crafted file may hold.
class EntityIdMap {
public:
    EntityIdMap() = default;

    std::optional<EntitySpan> find(std::uint32_t id) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Records left out because an earlier record has the same id.
    std::uint64_t duplicate_ids() const { return duplicates_; }

    // Visits every (id, span) in ascending id order.
    template <class F>
    void for_each(F&& f) const {
        for (const IndexEntry& e : entries_) f(e.id, span_of(e));
    }

private:
    friend class EntityIdMapBuilder;
    EntitySpan span_of(const IndexEntry& e) const {
        if (e.span.length == PackedSpan::kLongRecord) return {e.span.start(), long_ends_.at(e.id)};
        return {e.span.start(), e.span.start() + e.span.length};
    }
    void build_directory();

    LargeVector<IndexEntry> entries_;
    LargeVector<std::uint32_t> directory_;  // directory_[b]: first position with (id >> shift_) >= b
    unsigned shift_ = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> long_ends_;  // records of 4 GiB and more
    std::uint64_t duplicates_ = 0;
};

// Collects records in scan order as the entries the map keeps, so that a file whose ids ascend
// becomes its map without a copy (others are sorted by id, stably); for a repeated id the first record wins and the
// later ones are counted (a later record silently replacing an element would change the model unnoticed).
class EntityIdMapBuilder {
public:
    // Reserves address space only; nothing is touched until records arrive.
    explicit EntityIdMapBuilder(std::size_t expected_entries = 0);
    void add(std::uint32_t id, EntitySpan span);
    // One part of a chunked scan (see chunked_scan.h): records arrive in file order.
    void record(const ScannedEntity& e) { add(e.id, {e.start, e.end}); }
    void drop_front(std::size_t count, std::uint64_t seam);
    // Appends another builder's records after this one's (chunks of a parallel scan, in file order).
    void append(EntityIdMapBuilder&& later);
    // All parts in order, each copied once and freed as soon as it is copied.
    static EntityIdMapBuilder concat(std::vector<EntityIdMapBuilder>&& parts);
    std::size_t pending() const { return entries_.size(); }
    EntityIdMap finish() &&;
    // The map of all parts taken in order, as concat(parts).finish() gives it, built on the pool
    // straight from the parts: entries are dealt into id buckets and each bucket is sorted on
    // its own, so no step walks every entry on one thread.
    static EntityIdMap finish_parts(std::vector<EntityIdMapBuilder>&& parts);

private:
    void keep_first_of_each_id(EntityIdMap& map);
    // The ends of the map's records of 4 GiB and more, from this builder's.
    void take_long_ends(EntityIdMap& map);

    LargeVector<IndexEntry> entries_;
    std::unordered_map<std::uint64_t, std::uint64_t> long_ends_;  // start -> end, records of 4 GiB and more
};

class EntityIndex {
public:
    explicit EntityIndex(EntityIdMap map, std::uint64_t skipped_oversized_ids = 0)
        : map_(std::move(map)), skipped_oversized_ids_(skipped_oversized_ids) {}

    std::optional<EntitySpan> span(std::uint32_t id) const { return map_.find(id); }
    std::size_t size() const { return map_.size(); }
    const EntityIdMap& map() const { return map_; }
    // Records left out because their id did not fit in 32 bits.
    std::uint64_t skipped_oversized_ids() const { return skipped_oversized_ids_; }
    // Records left out because an earlier record has the same id.
    std::uint64_t duplicate_ids() const { return map_.duplicate_ids(); }

private:
    EntityIdMap map_;
    std::uint64_t skipped_oversized_ids_ = 0;
};

inline std::optional<EntitySpan> index_span(const EntityIndex& index, std::uint32_t id) { return index.span(id); }

// Scans content from its DATA section and indexes every record; for a repeated id the first
// record wins. Files of 8 MiB and more are scanned in chunks on the calling pool's threads.
std::shared_ptr<const EntityIndex> build_entity_index(std::string_view content);
// The same with an explicit chunk count (1 = serial); the index never depends on it.
std::shared_ptr<const EntityIndex> build_entity_index_in_chunks(std::string_view content, std::uint64_t chunks);

}  // namespace brisel::core
