#pragma once
// The columnar form of an entity index: three parallel arrays, ids ascending. Supplied by a
// caller that already holds such arrays; the engine never builds one itself.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/parser/entity_span.h"

namespace brisel::core {

struct ColumnarIndex {
    std::vector<std::uint32_t> ids;      // ascending
    std::vector<std::uint32_t> starts;   // offset of each record's '#'
    std::vector<std::uint32_t> lengths;  // record length in bytes: end = start + length

    // Binary search; the span is widened to 64 bits before the addition.
    std::optional<EntitySpan> find(std::uint32_t id) const;
    std::size_t size() const { return ids.size(); }
};

}  // namespace brisel::core
