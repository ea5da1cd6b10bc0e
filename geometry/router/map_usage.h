#pragma once
// The run's instancing plan as the router reads it: how often one representation map occurs as a
// mapped item, which occurrence carries the geometry, and the items that must not be instanced.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace brisel::geometry {

struct MapUsage {
    std::uint32_t count = 0;
    std::uint32_t chosen_occurrence = 0;
};
using MapUsageTable = std::unordered_map<std::uint32_t, MapUsage>;
using ItemIdSet = std::unordered_set<std::uint32_t>;

}  // namespace brisel::geometry
