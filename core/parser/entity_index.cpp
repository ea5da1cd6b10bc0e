#include "core/parser/entity_index.h"

#include "core/parser/scanner.h"

namespace brisel::core {

namespace {
// Power-of-two slot count keeping the load at or below 3/4.
std::size_t slots_for(std::size_t entries) {
    std::size_t n = 16;
    while (n - n / 4 < entries) n *= 2;
    return n;
}
unsigned log2_of(std::size_t pow2) { return static_cast<unsigned>(__builtin_ctzll(pow2)); }
}  // namespace

EntityIdMap::EntityIdMap(std::size_t expected_entries) {
    const std::size_t n = slots_for(expected_entries);
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    shift_ = 64 - log2_of(n);
}

EntitySpan EntityIdMap::span_of(const Slot& s) const {
    if (s.length == kLongRecord) return {s.start, long_ends_.at(s.id)};
    return {s.start, s.start + s.length};
}

void EntityIdMap::place(std::uint32_t id, EntitySpan span) {
    std::size_t i = slot_of(id);
    for (;; i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        if (s.start == kEmpty || s.id == id) {
            if (s.start == kEmpty) ++size_;
            s.id = id;
            s.start = span.start;
            const std::uint64_t len = span.end >= span.start ? span.end - span.start : 0;
            if (len >= kLongRecord) {
                s.length = kLongRecord;
                long_ends_[id] = span.end;
            } else {
                s.length = static_cast<std::uint32_t>(len);
                long_ends_.erase(id);
            }
            return;
        }
    }
}

void EntityIdMap::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const std::size_t n = old.size() * 2;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    shift_ = 64 - log2_of(n);
    for (const Slot& s : old) {
        if (s.start == kEmpty) continue;
        std::size_t i = slot_of(s.id);
        while (slots_[i].start != kEmpty) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

void EntityIdMap::insert(std::uint32_t id, EntitySpan span) {
    if (span.start == kEmpty) return;  // not an offset into any file that can be mapped
    if (size_ + 1 > slots_.size() - slots_.size() / 4) grow();
    place(id, span);
}

std::optional<EntitySpan> EntityIdMap::find(std::uint32_t id) const {
    if (size_ == 0) return std::nullopt;
    for (std::size_t i = slot_of(id);; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (s.start == kEmpty) return std::nullopt;
        if (s.id == id) return span_of(s);
    }
}

std::optional<EntitySpan> EntityIndex::span(std::uint32_t id) const {
    if (const auto* m = std::get_if<EntityIdMap>(&form_)) return m->find(id);
    return std::get<ColumnarIndex>(form_).find(id);
}

std::size_t EntityIndex::size() const {
    if (const auto* m = std::get_if<EntityIdMap>(&form_)) return m->size();
    return std::get<ColumnarIndex>(form_).size();
}

std::shared_ptr<const EntityIndex> build_entity_index(std::string_view content) {
    EntityIdMap map(content.size() / 50);
    EntityScanner scanner(content);
    while (auto e = scanner.next_entity()) map.insert(e->id, {e->start, e->end});
    return std::make_shared<const EntityIndex>(std::move(map), scanner.skipped_oversized_ids());
}

}  // namespace brisel::core
