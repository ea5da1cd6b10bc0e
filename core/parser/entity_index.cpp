#include "core/parser/entity_index.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <vector>

#include "core/parser/chunked_scan.h"
#include "core/util/fatal.h"

namespace brisel::core {

namespace {

// One record per 40 bytes: records of real files are longer, and only address space is reserved.
std::size_t expected_records(std::uint64_t bytes) { return static_cast<std::size_t>(bytes / 40 + 16); }

// Below this many runs a natural merge is cheaper than a full sort.
constexpr std::size_t kMaxMergedRuns = 16;
constexpr unsigned kDigitBits = 12;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

// Below this many entries the parts are joined and sorted as one.
constexpr std::size_t kBucketedEntries = std::size_t{1} << 16;
// Id buckets of the parts' merge: each small enough to sort in cache.
constexpr std::uint64_t kIdBuckets = std::uint64_t{1} << 13;

bool by_id(const IndexEntry& a, const IndexEntry& b) { return a.id < b.id; }

// Id buckets at most this wide are sorted by counting: one counter per id of the bucket.
constexpr std::uint64_t kCountedBucketWidth = std::uint64_t{1} << 13;

// Stable sort by id of entries whose ids lie in [base, base + width): counted per id and
// scattered in record order, so among equal ids the earlier record stays first, as with
// std::stable_sort, at a few steps per entry.
void counting_sort_by_id(IndexEntry* first, IndexEntry* last, std::uint32_t base, std::size_t width) {
    std::vector<std::uint32_t> at(width + 1, 0);
    for (const IndexEntry* e = first; e != last; ++e) ++at[e->id - base + 1];
    for (std::size_t i = 1; i <= width; ++i) at[i] += at[i - 1];
    std::vector<IndexEntry> sorted(static_cast<std::size_t>(last - first));
    for (const IndexEntry* e = first; e != last; ++e) sorted[at[e->id - base]++] = *e;
    std::copy(sorted.begin(), sorted.end(), first);
}

// Stable sort by id, least significant digit first, each pass counted and scattered in blocks
// on the pool. Stable, so among equal ids the earlier record stays first, and the one order
// whatever the scheduling.
void radix_sort_by_id(LargeVector<IndexEntry>& entries) {
    const std::size_t n = entries.size();
    std::uint32_t max_id = 0;
    for (const IndexEntry& e : entries) max_id = std::max(max_id, e.id);
    const std::size_t blocks = std::clamp<std::size_t>(n >> 16, 1, 64);
    const auto block_begin = [&](std::size_t b) { return n * b / blocks; };
    LargeVector<IndexEntry> buffer(n);
    std::vector<std::size_t> offsets(blocks * kBuckets);
    for (unsigned shift = 0; shift < 32 && (max_id >> shift) != 0; shift += kDigitBits) {
        const auto digit = [shift](const IndexEntry& e) { return (e.id >> shift) & (kBuckets - 1); };
        std::fill(offsets.begin(), offsets.end(), 0);
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
            std::size_t* count = offsets.data() + b * kBuckets;
            for (std::size_t i = block_begin(b), end = block_begin(b + 1); i < end; ++i) ++count[digit(entries[i])];
        });
        std::size_t at = 0;
        for (std::size_t d = 0; d < kBuckets; ++d)
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::size_t c = offsets[b * kBuckets + d];
                offsets[b * kBuckets + d] = at;
                at += c;
            }
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
            std::size_t* next = offsets.data() + b * kBuckets;
            for (std::size_t i = block_begin(b), end = block_begin(b + 1); i < end; ++i)
                buffer[next[digit(entries[i])]++] = entries[i];
        });
        entries.swap(buffer);
    }
}

// Entries in file order, sorted by id; among equal ids the earlier record comes first.
void sort_by_id(LargeVector<IndexEntry>& entries) {
    std::vector<std::size_t> runs{0};
    for (std::size_t i = 1; i < entries.size() && runs.size() <= kMaxMergedRuns; ++i)
        if (entries[i].id < entries[i - 1].id) runs.push_back(i);
    if (runs.size() == 1) return;
    if (runs.size() > kMaxMergedRuns) {
        // Isolated: a caller inside a pool job must not run another job while it waits.
        tbb::this_task_arena::isolate([&] { radix_sort_by_id(entries); });
        return;
    }
    // Natural merge of a few ascending runs; merging is stable.
    runs.push_back(entries.size());
    LargeVector<IndexEntry> buffer(entries.size());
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

}  // namespace

std::optional<EntitySpan> EntityIdMap::find(std::uint32_t id) const {
    if (entries_.empty()) return std::nullopt;
    const std::size_t b = static_cast<std::size_t>(id >> shift_);
    if (b + 1 >= directory_.size()) return std::nullopt;
    const auto first = entries_.begin() + directory_[b], last = entries_.begin() + directory_[b + 1];
    const auto it = std::lower_bound(first, last, id, [](const IndexEntry& e, std::uint32_t v) { return e.id < v; });
    if (it == last || it->id != id) return std::nullopt;
    return span_of(*it);
}

void EntityIdMap::build_directory() {
    if (entries_.empty()) return;
    if (entries_.size() > 0xFFFFFFFFull) fatal("entity index positions exceed 32 bits");
    // Directory over id >> shift: runs of about 8 ids for dense ids, and at most about one slot
    // per entry whatever the id range.
    const std::uint64_t max_id = entries_.back().id;
    unsigned shift = 3;
    while ((max_id >> shift) + 2 > entries_.size() + 1024) ++shift;
    shift_ = shift;
    const std::size_t buckets = static_cast<std::size_t>(max_id >> shift) + 2;
    directory_.resize(buckets);
    // Each position writes the slots past its predecessor's up to its own, so every slot is
    // written once, by the first position at or above it: blocks of positions fill it on the pool.
    const auto fill = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t from = i == 0 ? 0 : static_cast<std::size_t>(entries_[i - 1].id >> shift) + 1;
            const std::size_t to = static_cast<std::size_t>(entries_[i].id >> shift);
            for (std::size_t b = from; b <= to; ++b) directory_[b] = static_cast<std::uint32_t>(i);
        }
    };
    const std::size_t n = entries_.size();
    if (n < kBucketedEntries) {
        fill(0, n);
    } else {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, std::size_t{1} << 14),
                              [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
        });
    }
    for (std::size_t b = static_cast<std::size_t>(max_id >> shift) + 1; b < buckets; ++b)
        directory_[b] = static_cast<std::uint32_t>(n);
}

EntityIdMapBuilder::EntityIdMapBuilder(std::size_t expected_entries) { entries_.reserve(expected_entries); }

void EntityIdMapBuilder::add(std::uint32_t id, EntitySpan span) {
    const std::uint64_t len = span.end >= span.start ? span.end - span.start : 0;
    IndexEntry e{id,
                 {static_cast<std::uint32_t>(span.start), static_cast<std::uint32_t>(span.start >> 32),
                  static_cast<std::uint32_t>(len)}};
    if (len >= PackedSpan::kLongRecord) {
        e.span.length = PackedSpan::kLongRecord;
        long_ends_.try_emplace(span.start, span.end);
    }
    entries_.push_back(e);
}

void EntityIdMapBuilder::drop_front(std::size_t count, std::uint64_t seam) {
    count = std::min(count, entries_.size());
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count));
    std::erase_if(long_ends_, [&](const auto& r) { return r.first < seam; });
}

void EntityIdMapBuilder::append(EntityIdMapBuilder&& later) {
    if (entries_.empty() && entries_.capacity() < later.entries_.size()) {
        entries_ = std::move(later.entries_);
    } else {
        entries_.insert(entries_.end(), later.entries_.begin(), later.entries_.end());
    }
    long_ends_.merge(later.long_ends_);
    later = EntityIdMapBuilder();
}

EntityIdMapBuilder EntityIdMapBuilder::concat(std::vector<EntityIdMapBuilder>&& parts) {
    if (parts.size() == 1) return std::move(parts.front());
    std::size_t total = 0;
    for (const auto& p : parts) total += p.entries_.size();
    EntityIdMapBuilder out(total);
    for (auto& p : parts) out.append(std::move(p));
    return out;
}

EntityIdMap EntityIdMapBuilder::finish() && {
    EntityIdMap map;
    map.entries_ = std::move(entries_);
    if (map.entries_.size() > 0xFFFFFFFFull) fatal("entity index positions exceed 32 bits");
    sort_by_id(map.entries_);
    keep_first_of_each_id(map);
    map.build_directory();
    return map;
}

namespace {

// Keeps the first of each run of equal ids among entries sorted by id, in place; returns how many.
std::size_t keep_first_in(IndexEntry* first, IndexEntry* last) {
    std::size_t kept = 0;
    for (IndexEntry* e = first; e != last; ++e) {
        if (kept > 0 && first[kept - 1].id == e->id) continue;
        first[kept++] = *e;
    }
    return kept;
}

}  // namespace

// `map` holds this builder's entries sorted by id, equal ids in record order.
void EntityIdMapBuilder::keep_first_of_each_id(EntityIdMap& map) {
    auto& entries = map.entries_;
    const std::size_t kept = keep_first_in(entries.data(), entries.data() + entries.size());
    map.duplicates_ = entries.size() - kept;
    entries.resize(kept);
    take_long_ends(map);
}

void EntityIdMapBuilder::take_long_ends(EntityIdMap& map) {
    const auto& entries = map.entries_;
    if (!long_ends_.empty())
        for (const IndexEntry& e : entries)
            if (e.span.length == PackedSpan::kLongRecord) map.long_ends_[e.id] = long_ends_.at(e.span.start());
    long_ends_ = {};
}

EntityIdMap EntityIdMapBuilder::finish_parts(std::vector<EntityIdMapBuilder>&& parts) {
    std::size_t total = 0;
    for (const auto& p : parts) total += p.entries_.size();
    if (parts.size() < 2 || total < kBucketedEntries) return concat(std::move(parts)).finish();
    if (total > 0xFFFFFFFFull) fatal("entity index positions exceed 32 bits");

    // Each part's id range and whether its ids ascend strictly.
    struct Shape {
        std::uint32_t lo = 0xFFFFFFFFu, hi = 0;
        bool ascending = true;
    };
    std::vector<Shape> shapes(parts.size());
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t k) {
            Shape& sh = shapes[k];
            const auto& entries = parts[k].entries_;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                sh.lo = std::min(sh.lo, entries[i].id);
                sh.hi = std::max(sh.hi, entries[i].id);
                if (i > 0 && entries[i].id <= entries[i - 1].id) sh.ascending = false;
            }
        });
    });
    Shape all;
    bool ascending = true;
    std::uint32_t last = 0;
    bool any = false;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (parts[k].entries_.empty()) continue;
        ascending = ascending && shapes[k].ascending && (!any || parts[k].entries_.front().id > last);
        last = parts[k].entries_.back().id;
        any = true;
        all.lo = std::min(all.lo, shapes[k].lo);
        all.hi = std::max(all.hi, shapes[k].hi);
    }

    // Where each part's entries of each bucket go: buckets in id order, parts in file order
    // within a bucket, so every bucket holds its entries in record order. Ascending parts are
    // one bucket each, in part order.
    unsigned shift = 0;
    while ((static_cast<std::uint64_t>(all.hi - all.lo) >> shift) >= kIdBuckets) ++shift;
    const std::size_t buckets = ascending ? parts.size() : (static_cast<std::size_t>(all.hi - all.lo) >> shift) + 1;
    const auto bucket_of = [&](std::uint32_t id) { return static_cast<std::size_t>((id - all.lo) >> shift); };
    std::vector<std::size_t> offsets(ascending ? parts.size() : parts.size() * buckets, 0);
    if (ascending) {
        std::size_t at = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            offsets[k] = at;
            at += parts[k].entries_.size();
        }
    } else {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t k) {
                std::size_t* count = offsets.data() + k * buckets;
                for (const IndexEntry& e : parts[k].entries_) ++count[bucket_of(e.id)];
            });
        });
        std::size_t at = 0;
        for (std::size_t b = 0; b < buckets; ++b)
            for (std::size_t k = 0; k < parts.size(); ++k) {
                const std::size_t c = offsets[k * buckets + b];
                offsets[k * buckets + b] = at;
                at += c;
            }
    }
    // The first chunk's slot in a bucket is where that bucket begins.
    std::vector<std::size_t> bucket_begin(buckets + 1, total);
    std::size_t largest = 0;
    for (std::size_t b = 0; b < buckets; ++b) bucket_begin[b] = offsets[b];
    for (std::size_t b = 0; b < buckets && !ascending; ++b)
        largest = std::max(largest, bucket_begin[b + 1] - bucket_begin[b]);
    // Ids crowded into a few buckets (a crafted file) would leave one thread sorting most of
    // them: the radix sort of the joined parts takes those.
    if (largest > total / 8) return concat(std::move(parts)).finish();

    EntityIdMapBuilder merged;
    for (auto& p : parts) merged.long_ends_.merge(p.long_ends_);
    EntityIdMap map;
    map.entries_.resize(total);
    IndexEntry* out = map.entries_.data();
    std::vector<std::size_t> kept(ascending ? 0 : buckets, 0);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t k) {
            auto& entries = parts[k].entries_;
            if (ascending) {
                std::copy(entries.begin(), entries.end(), out + offsets[k]);
            } else {
                std::size_t* next = offsets.data() + k * buckets;
                for (const IndexEntry& e : entries) out[next[bucket_of(e.id)]++] = e;
            }
            entries = LargeVector<IndexEntry>();
        });
        if (ascending) return;
        // Stable within a bucket, so equal ids keep their record order; repeats of an id share its
        // bucket, which keeps the first of them.
        tbb::parallel_for(std::size_t{0}, buckets, [&](std::size_t b) {
            IndexEntry* first = out + bucket_begin[b];
            IndexEntry* end = out + bucket_begin[b + 1];
            if (!std::is_sorted(first, end, by_id)) {
                const std::uint64_t width = std::uint64_t{1} << shift;
                const std::uint64_t base = std::uint64_t{all.lo} + (std::uint64_t{b} << shift);
                // Wide buckets (sparse ids) would spend more on empty counters than a sort.
                if (width <= kCountedBucketWidth && width <= 8 * static_cast<std::uint64_t>(end - first))
                    counting_sort_by_id(first, end, static_cast<std::uint32_t>(base), static_cast<std::size_t>(width));
                else std::stable_sort(first, end, by_id);
            }
            kept[b] = keep_first_in(first, end);
        });
    });
    // Ascending parts have no repeats. Buckets that lost repeats are closed up in order.
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets && !ascending; ++b) {
        if (at != bucket_begin[b]) std::copy(out + bucket_begin[b], out + bucket_begin[b] + kept[b], out + at);
        at += kept[b];
    }
    if (ascending) at = total;
    map.duplicates_ = total - at;
    map.entries_.resize(at);
    merged.take_long_ends(map);
    map.build_directory();
    return map;
}

std::shared_ptr<const EntityIndex> build_entity_index_in_chunks(std::string_view content, std::uint64_t chunks) {
    const std::uint64_t part_bytes = content.size() / std::max<std::uint64_t>(chunks, 1);
    auto scan = scan_in_chunks(content, chunks, [&] { return EntityIdMapBuilder(expected_records(part_bytes)); });
    return std::make_shared<const EntityIndex>(EntityIdMapBuilder::finish_parts(std::move(scan.parts)),
                                               scan.skipped_oversized_ids);
}

std::shared_ptr<const EntityIndex> build_entity_index(std::string_view content) {
    return build_entity_index_in_chunks(content, chunk_count_for(content.size()));
}

}  // namespace brisel::core
