#include "core/parser/entity_index.h"

#include <algorithm>

#include "core/parser/chunked_scan.h"
#include "core/util/fatal.h"

namespace brisel::core {

namespace {

// One record per 40 bytes: records of real files are longer, and only address space is reserved.
std::size_t expected_records(std::uint64_t bytes) { return static_cast<std::size_t>(bytes / 40 + 16); }

struct IdAt {
    std::uint32_t id, pos;
};

// Positions of the entries in ascending id order, stable (among equal ids the first record comes
// first). Natural merge sort: files are mostly ascending, so there are few runs to merge.
LargeVector<IdAt> sorted_positions(const LargeVector<std::uint32_t>& ids) {
    LargeVector<IdAt> order(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) order[i] = {ids[i], static_cast<std::uint32_t>(i)};
    const auto by_id = [](const IdAt& a, const IdAt& b) { return a.id < b.id; };
    std::vector<std::size_t> runs{0};
    for (std::size_t i = 1; i < order.size(); ++i)
        if (order[i].id < order[i - 1].id) runs.push_back(i);
    if (runs.size() == 1) return order;
    runs.push_back(order.size());
    LargeVector<IdAt> buffer(order.size());
    while (runs.size() > 2) {
        std::vector<std::size_t> merged{0};
        std::size_t r = 0;
        for (; r + 2 < runs.size(); r += 2) {
            std::merge(order.begin() + runs[r], order.begin() + runs[r + 1], order.begin() + runs[r + 1],
                       order.begin() + runs[r + 2], buffer.begin() + runs[r], by_id);
            merged.push_back(runs[r + 2]);
        }
        if (r + 1 < runs.size()) {
            std::copy(order.begin() + runs[r], order.begin() + runs[r + 1], buffer.begin() + runs[r]);
            merged.push_back(runs[r + 1]);
        }
        order.swap(buffer);
        runs.swap(merged);
    }
    return order;
}

}  // namespace

std::optional<EntitySpan> EntityIdMap::find(std::uint32_t id) const {
    if (ids_.empty()) return std::nullopt;
    const std::size_t b = static_cast<std::size_t>(id >> shift_);
    if (b + 1 >= directory_.size()) return std::nullopt;
    const auto first = ids_.begin() + directory_[b], last = ids_.begin() + directory_[b + 1];
    const auto it = std::lower_bound(first, last, id);
    if (it == last || *it != id) return std::nullopt;
    return span_at(static_cast<std::size_t>(it - ids_.begin()));
}

void EntityIdMap::build_directory() {
    if (ids_.empty()) return;
    if (ids_.size() > 0xFFFFFFFFull) fatal("entity index positions exceed 32 bits");
    // Directory over id >> shift, at most about one slot per entry whatever the id range.
    const std::uint64_t max_id = ids_.back();
    unsigned shift = 6;
    while ((max_id >> shift) + 2 > ids_.size() + 1024) ++shift;
    shift_ = shift;
    const std::size_t buckets = static_cast<std::size_t>(max_id >> shift) + 2;
    directory_.resize(buckets);
    std::size_t pos = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        while (pos < ids_.size() && (ids_[pos] >> shift) < b) ++pos;
        directory_[b] = static_cast<std::uint32_t>(pos);
    }
}

EntityIdMapBuilder::EntityIdMapBuilder(std::size_t expected_entries) {
    ids_.reserve(expected_entries);
    spans_.reserve(expected_entries);
}

void EntityIdMapBuilder::add(std::uint32_t id, EntitySpan span) {
    const std::uint64_t len = span.end >= span.start ? span.end - span.start : 0;
    PackedSpan p{static_cast<std::uint32_t>(span.start), static_cast<std::uint32_t>(span.start >> 32),
                 static_cast<std::uint32_t>(len)};
    if (len >= PackedSpan::kLongRecord) {
        p.length = PackedSpan::kLongRecord;
        long_records_.emplace_back(ids_.size(), span.end);
    }
    ids_.push_back(id);
    spans_.push_back(p);
}

void EntityIdMapBuilder::drop_front(std::size_t count, std::uint64_t seam) {
    count = std::min(count, ids_.size());
    ids_.erase(ids_.begin(), ids_.begin() + static_cast<std::ptrdiff_t>(count));
    spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(count));
    std::erase_if(long_records_, [&](const auto& r) { return r.first < count; });
    for (auto& r : long_records_) r.first -= count;
    (void)seam;
}

void EntityIdMapBuilder::append(EntityIdMapBuilder&& later) {
    if (ids_.empty() && ids_.capacity() < later.ids_.size()) {
        *this = std::move(later);
    } else {
        const std::size_t offset = ids_.size();
        ids_.insert(ids_.end(), later.ids_.begin(), later.ids_.end());
        spans_.insert(spans_.end(), later.spans_.begin(), later.spans_.end());
        for (const auto& [pos, end] : later.long_records_) long_records_.emplace_back(pos + offset, end);
    }
    later = EntityIdMapBuilder();
}

EntityIdMapBuilder EntityIdMapBuilder::concat(std::vector<EntityIdMapBuilder>&& parts) {
    if (parts.size() == 1) return std::move(parts.front());
    std::size_t total = 0;
    for (const auto& p : parts) total += p.ids_.size();
    EntityIdMapBuilder out(total);
    for (auto& p : parts) out.append(std::move(p));
    return out;
}

EntityIdMap EntityIdMapBuilder::finish() && {
    EntityIdMap map;
    const std::size_t n = ids_.size();
    if (n > 0xFFFFFFFFull) fatal("entity index positions exceed 32 bits");
    // Records of 4 GiB and more keep their end aside, found by the builder position.
    const std::unordered_map<std::size_t, std::uint64_t> long_end_at(long_records_.begin(), long_records_.end());
    std::vector<std::pair<std::size_t, std::uint64_t>>().swap(long_records_);
    const auto keep_long_end = [&](std::size_t out, std::size_t pos) {
        if (map.spans_[out].length == PackedSpan::kLongRecord) map.long_ends_[map.ids_[out]] = long_end_at.at(pos);
    };
    bool ascending = true;
    for (std::size_t i = 1; i < n && ascending; ++i) ascending = ids_[i - 1] < ids_[i];
    if (ascending) {
        // The common case: the columns already are the map.
        map.ids_ = std::move(ids_);
        map.spans_ = std::move(spans_);
        if (!long_end_at.empty())
            for (std::size_t i = 0; i < n; ++i) keep_long_end(i, i);
    } else {
        const LargeVector<IdAt> order = sorted_positions(ids_);
        LargeVector<std::uint32_t>().swap(ids_);
        std::size_t unique = 0;
        for (std::size_t i = 0; i < n; ++i) unique += i == 0 || order[i - 1].id != order[i].id;
        map.duplicates_ = n - unique;
        map.ids_.resize(unique);
        map.spans_.resize(unique);
        std::size_t out = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0 && order[i - 1].id == order[i].id) continue;  // the first one wins
            map.ids_[out] = order[i].id;
            map.spans_[out] = spans_[order[i].pos];
            if (!long_end_at.empty()) keep_long_end(out, order[i].pos);
            ++out;
        }
        LargeVector<PackedSpan>().swap(spans_);
    }
    map.build_directory();
    return map;
}

std::shared_ptr<const EntityIndex> build_entity_index_in_chunks(std::string_view content, std::uint64_t chunks) {
    const std::uint64_t part_bytes = content.size() / std::max<std::uint64_t>(chunks, 1);
    auto scan = scan_in_chunks(content, chunks, [&] { return EntityIdMapBuilder(expected_records(part_bytes)); });
    EntityIdMapBuilder all = EntityIdMapBuilder::concat(std::move(scan.parts));
    return std::make_shared<const EntityIndex>(std::move(all).finish(), scan.skipped_oversized_ids);
}

std::shared_ptr<const EntityIndex> build_entity_index(std::string_view content) {
    return build_entity_index_in_chunks(content, chunk_count_for(content.size()));
}

}  // namespace brisel::core
