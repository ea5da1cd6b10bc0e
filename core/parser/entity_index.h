#pragma once
// The id -> byte span index of one file, immutable once built and shared read-only (through a
// shared_ptr) by every decoder and worker of a run. Two forms answer the same question: the
// engine's own map (EntityIdMap), which build_entity_index and the pipeline's scans produce, and
// the columnar form, which a caller may supply.
//
//   std::shared_ptr<const EntityIndex> index = build_entity_index(content);
//   if (auto span = index_span(*index, 42)) record = content.substr(span->start, span->end - span->start);

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/parser/columnar_index.h"
#include "core/parser/entity_span.h"
#include "core/util/large_allocator.h"

namespace brisel::core {

// Immutable map from id to span, built by EntityIdMapBuilder. Laid out as ids in ascending
// order with their spans beside them, plus a directory over the high bits of the id, so a lookup
// reads the directory and searches a short run of ids. Needs 16 bytes per entry and no spare
// slots, builds with sequential writes (ids in files are mostly ascending), and stays fast for
// any id pattern a crafted file may hold.
class EntityIdMap {
public:
    EntityIdMap() = default;

    std::optional<EntitySpan> find(std::uint32_t id) const;
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    // Records left out because an earlier record has the same id.
    std::uint64_t duplicate_ids() const { return duplicates_; }

    // Visits every (id, span) in ascending id order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < ids_.size(); ++i) f(ids_[i], span_at(i));
    }

private:
    friend class EntityIdMapBuilder;
    static constexpr std::uint32_t kLongRecord = ~std::uint32_t{0};
    // 12 bytes, no padding: a span usually sits in one cache line.
    struct PackedSpan {
        std::uint32_t start_lo, start_hi, length;
    };
    EntitySpan span_at(std::size_t i) const {
        const PackedSpan& p = spans_[i];
        const std::uint64_t start = (static_cast<std::uint64_t>(p.start_hi) << 32) | p.start_lo;
        if (p.length == kLongRecord) return {start, long_ends_.at(ids_[i])};
        return {start, start + p.length};
    }

    LargeVector<std::uint32_t> ids_;
    LargeVector<PackedSpan> spans_;
    LargeVector<std::uint32_t> directory_;  // directory_[b]: first position with (id >> shift_) >= b
    unsigned shift_ = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> long_ends_;  // records of 4 GiB and more
    std::uint64_t duplicates_ = 0;
};

// Collects records in scan order; for a repeated id the first record wins and the later ones are
// counted (a later record silently replacing an element would change the model unnoticed).
class EntityIdMapBuilder {
public:
    // Reserves address space only; nothing is touched until records arrive.
    explicit EntityIdMapBuilder(std::size_t expected_entries = 0) { entries_.reserve(expected_entries); }
    void add(std::uint32_t id, EntitySpan span) { entries_.push_back({id, span.start, span.end}); }
    // Appends another builder's records after this one's (chunks of a parallel scan, in file order).
    void append(EntityIdMapBuilder&& later);
    std::size_t pending() const { return entries_.size(); }
    EntityIdMap finish() &&;

private:
    struct Entry {
        std::uint32_t id;
        std::uint64_t start, end;
    };
    LargeVector<Entry> entries_;
};

class EntityIndex {
public:
    explicit EntityIndex(EntityIdMap map, std::uint64_t skipped_oversized_ids = 0)
        : form_(std::move(map)), skipped_oversized_ids_(skipped_oversized_ids) {}
    explicit EntityIndex(ColumnarIndex columnar) : form_(std::move(columnar)) {}

    std::optional<EntitySpan> span(std::uint32_t id) const;
    std::size_t size() const;
    bool is_columnar() const { return std::holds_alternative<ColumnarIndex>(form_); }
    const EntityIdMap* hash_form() const { return std::get_if<EntityIdMap>(&form_); }
    const ColumnarIndex* columnar_form() const { return std::get_if<ColumnarIndex>(&form_); }
    // Records left out because their id did not fit in 32 bits.
    std::uint64_t skipped_oversized_ids() const { return skipped_oversized_ids_; }
    // Records left out because an earlier record has the same id.
    std::uint64_t duplicate_ids() const;

private:
    std::variant<EntityIdMap, ColumnarIndex> form_;
    std::uint64_t skipped_oversized_ids_ = 0;
};

inline std::optional<EntitySpan> index_span(const EntityIndex& index, std::uint32_t id) { return index.span(id); }

// Scans content from its DATA section and indexes every record (pre-sized to one record per 50
// bytes); for a repeated id the first record wins.
std::shared_ptr<const EntityIndex> build_entity_index(std::string_view content);

}  // namespace brisel::core
