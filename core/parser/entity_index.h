#pragma once
// The id -> byte span index of one file, immutable once built and shared read-only (through a
// shared_ptr) by every decoder and worker of a run. Two forms answer the same question: the hash
// form, which the engine builds, and the columnar form, which a caller may supply.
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

namespace brisel::core {

// Open-addressing map from id to span; a later insert of an id replaces the earlier span.
// Slots are 16 bytes (start, id, length); the rare record longer than 4 GiB keeps its end in a
// side table.
class EntityIdMap {
public:
    explicit EntityIdMap(std::size_t expected_entries = 0);

    void insert(std::uint32_t id, EntitySpan span);
    std::optional<EntitySpan> find(std::uint32_t id) const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Visits every (id, span) in unspecified order.
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_)
            if (s.start != kEmpty) f(s.id, span_of(s));
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static constexpr std::uint32_t kLongRecord = ~std::uint32_t{0};
    struct Slot {
        std::uint64_t start = kEmpty;
        std::uint32_t id = 0;
        std::uint32_t length = 0;
    };
    std::size_t slot_of(std::uint32_t id) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    EntitySpan span_of(const Slot& s) const;
    void grow();
    void place(std::uint32_t id, EntitySpan span);

    std::vector<Slot> slots_;
    std::unordered_map<std::uint32_t, std::uint64_t> long_ends_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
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

private:
    std::variant<EntityIdMap, ColumnarIndex> form_;
    std::uint64_t skipped_oversized_ids_ = 0;
};

inline std::optional<EntitySpan> index_span(const EntityIndex& index, std::uint32_t id) { return index.span(id); }

// Scans content from its DATA section and indexes every record (hash form, pre-sized to one
// record per 50 bytes); for a repeated id the later record wins.
std::shared_ptr<const EntityIndex> build_entity_index(std::string_view content);

}  // namespace brisel::core
