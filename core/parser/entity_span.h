#pragma once

#include <cstdint>

namespace brisel::core {

// Byte span of one record in the file: [start, end), from its '#' to one past its ';'.
struct EntitySpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const EntitySpan&, const EntitySpan&) = default;
};

}  // namespace brisel::core
