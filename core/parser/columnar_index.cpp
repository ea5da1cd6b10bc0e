/*
 * Turns an id into a byte span by reading the start and length at the position where the id was
 * found.
 */
#include "core/parser/columnar_index.h"

#include <algorithm>

#include "core/util/fatal.h"

namespace brisel::core {

std::optional<EntitySpan> ColumnarIndex::find(std::uint32_t id) const {
    if (ids.empty()) return std::nullopt;
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) return std::nullopt;
    const auto i = static_cast<std::size_t>(it - ids.begin());
    // Only the position found is checked, so shorter arrays go unnoticed until an id beyond their
    // end is looked up.
    if (i >= starts.size() || i >= lengths.size()) fatal("columnar index arrays of unequal length");
    const std::uint64_t start = starts[i];
    return EntitySpan{start, start + static_cast<std::uint64_t>(lengths[i])};
}

}  // namespace brisel::core
