#pragma once
// Lists of records read in blocks on the pool, each block with a decoder of its own over the
// caller's index; what each block gives comes back in list order, so the result of a merge in
// block order is that of one pass.

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/util/mapped_file.h"
#include "processing/relations/relations.h"

namespace brisel::processing {

// Below this many records a list is worked through on the caller's decoder.
inline constexpr std::size_t kParallelRecords = 512;

// What in_blocks calls by default when a block is done: nothing.
struct NoBlockDone {
    template <class Out>
    void operator()(std::size_t, std::vector<Out>&) const {}
};

// Runs `fn(decoder, item, out)` over the items in blocks on the pool and returns the blocks'
// outputs in item order; small lists and a single worker take the caller's decoder in one block.
// `pages`, when the bytes are mapped and the items are spans in file order, gets back each
// block's pages once it is done. `done(b, outputs)` runs on the thread that did block b, right
// after it, with every block's output (the others may still be in work).
template <class Out, class Items, class Fn, class Done = NoBlockDone>
std::vector<Out> in_blocks(const Items& items, core::EntityDecoder& decoder, unsigned workers, Fn&& fn,
                           const core::MappedPages& pages = {}, std::size_t parallel_from = kParallelRecords,
                           Done&& done = {}) {
    using Item = typename Items::value_type;
    const std::size_t n = items.size();
    if (workers == 1 || n < parallel_from || n < 2) {
        std::vector<Out> one(1);
        for (const Item& item : items) fn(decoder, item, one[0]);
        done(std::size_t{0}, one);
        return one;
    }
    const unsigned threads = workers == 0 ? static_cast<unsigned>(tbb::this_task_arena::max_concurrency()) : workers;
    const std::size_t blocks = std::clamp<std::size_t>(n / std::max<std::size_t>(parallel_from / 4, 1), 1,
                                                       std::size_t{threads} * 4);
    std::vector<Out> out(blocks);
    const std::shared_ptr<const core::EntityIndex> index = decoder.index();
    const std::string_view content = decoder.content();
    const auto run = [&] {
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
            core::EntityDecoder local(content, index);
            const std::size_t first = n * b / blocks, last = n * (b + 1) / blocks;
            for (std::size_t i = first; i < last; ++i) fn(local, items[i], out[b]);
            // The block's records lie in file order between its first and last span.
            if constexpr (requires(const Item& r) { r.start + r.end; })
                if (!pages.empty() && first < last && items[first].start < items[last - 1].end &&
                    items[last - 1].end <= content.size())
                    pages.release(content.substr(items[first].start, items[last - 1].end - items[first].start));
            done(b, out);
        });
    };
    // Isolated: a caller inside a pool job must not run another job while it waits.
    if (workers == 0) {
        tbb::this_task_arena::isolate(run);
    } else {
        tbb::task_arena arena(static_cast<int>(workers));
        arena.execute(run);
    }
    return out;
}

// Every record of the list decoded (none where it fails), in list order.
std::vector<std::optional<core::DecodedEntity>> decoded_records(const std::vector<RelationSpan>& list,
                                                                core::EntityDecoder& decoder, unsigned workers);

// The entity references of a list value, in order; empty for anything else.
std::vector<std::uint32_t> refs_of(const core::AttributeValue* value);

}  // namespace brisel::processing
