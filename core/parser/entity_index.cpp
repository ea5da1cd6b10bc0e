#include "core/parser/entity_index.h"

#include "core/parser/scanner.h"

#include <algorithm>

#include "core/util/fatal.h"

namespace brisel::core {

std::optional<EntitySpan> EntityIdMap::find(std::uint32_t id) const {
    if (ids_.empty()) return std::nullopt;
    const std::size_t b = static_cast<std::size_t>(id >> shift_);
    if (b + 1 >= directory_.size()) return std::nullopt;
    const auto first = ids_.begin() + directory_[b], last = ids_.begin() + directory_[b + 1];
    const auto it = std::lower_bound(first, last, id);
    if (it == last || *it != id) return std::nullopt;
    return span_at(static_cast<std::size_t>(it - ids_.begin()));
}

void EntityIdMapBuilder::append(EntityIdMapBuilder&& later) {
    if (entries_.empty()) {
        entries_ = std::move(later.entries_);
    } else {
        entries_.insert(entries_.end(), later.entries_.begin(), later.entries_.end());
    }
    later.entries_.clear();
}

EntityIdMap EntityIdMapBuilder::finish() && {
    LargeVector<Entry> entries = std::move(entries_);
    const auto by_id = [](const Entry& a, const Entry& b) { return a.id < b.id; };
    // Natural merge sort: files are mostly ascending, so there are few runs to merge. Merging is
    // stable and runs stay in scan order, so among equal ids the first record comes first.
    std::vector<std::size_t> runs{0};
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].id < entries[i - 1].id) runs.push_back(i);
    if (runs.size() > 1) {
        runs.push_back(entries.size());
        LargeVector<Entry> buffer(entries.size());
        while (runs.size() > 2) {
            std::vector<std::size_t> merged{0};
            std::size_t r = 0;
            for (; r + 2 < runs.size(); r += 2) {
                std::merge(entries.begin() + runs[r], entries.begin() + runs[r + 1], entries.begin() + runs[r + 1],
                           entries.begin() + runs[r + 2], buffer.begin() + runs[r], by_id);
                merged.push_back(runs[r + 2]);
            }
            if (r + 1 < runs.size()) {
                std::copy(entries.begin() + runs[r], entries.begin() + runs[r + 1], buffer.begin() + runs[r]);
                merged.push_back(runs[r + 1]);
            }
            entries.swap(buffer);
            runs.swap(merged);
        }
    }

    EntityIdMap map;
    std::size_t unique = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) unique += i == 0 || entries[i - 1].id != entries[i].id;
    map.duplicates_ = entries.size() - unique;
    map.ids_.reserve(unique);
    map.spans_.reserve(unique);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && entries[i - 1].id == entries[i].id) continue;  // the first one wins
        const Entry& e = entries[i];
        const std::uint64_t len = e.end >= e.start ? e.end - e.start : 0;
        EntityIdMap::PackedSpan p{static_cast<std::uint32_t>(e.start), static_cast<std::uint32_t>(e.start >> 32),
                                  static_cast<std::uint32_t>(len)};
        if (len >= EntityIdMap::kLongRecord) {
            p.length = EntityIdMap::kLongRecord;
            map.long_ends_[e.id] = e.end;
        }
        map.ids_.push_back(e.id);
        map.spans_.push_back(p);
    }
    entries.clear();
    entries.shrink_to_fit();
    if (map.ids_.empty()) return map;
    if (unique > 0xFFFFFFFFull) fatal("entity index positions exceed 32 bits");

    // Directory over id >> shift, at most about one slot per entry whatever the id range.
    const std::uint64_t max_id = map.ids_.back();
    unsigned shift = 6;
    while ((max_id >> shift) + 2 > unique + 1024) ++shift;
    map.shift_ = shift;
    const std::size_t buckets = static_cast<std::size_t>(max_id >> shift) + 2;
    map.directory_.assign(buckets, 0);
    std::size_t pos = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        while (pos < map.ids_.size() && (map.ids_[pos] >> shift) < b) ++pos;
        map.directory_[b] = static_cast<std::uint32_t>(pos);
    }
    return map;
}

std::optional<EntitySpan> EntityIndex::span(std::uint32_t id) const {
    if (const auto* m = std::get_if<EntityIdMap>(&form_)) return m->find(id);
    return std::get<ColumnarIndex>(form_).find(id);
}

std::uint64_t EntityIndex::duplicate_ids() const {
    const auto* m = std::get_if<EntityIdMap>(&form_);
    return m ? m->duplicate_ids() : 0;
}

std::size_t EntityIndex::size() const {
    if (const auto* m = std::get_if<EntityIdMap>(&form_)) return m->size();
    return std::get<ColumnarIndex>(form_).size();
}

std::shared_ptr<const EntityIndex> build_entity_index(std::string_view content) {
    EntityIdMapBuilder builder(content.size() / 50);
    EntityScanner scanner(content);
    while (auto e = scanner.next_entity()) builder.add(e->id, {e->start, e->end});
    return std::make_shared<const EntityIndex>(std::move(builder).finish(), scanner.skipped_oversized_ids());
}

}  // namespace brisel::core
