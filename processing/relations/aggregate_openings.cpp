/*
 * Spreads openings down the part hierarchy, changing the opening map in place. It takes the hosts
 * present on entry in ascending id order and walks down from each one depth first, appending that
 * host's openings to every part it reaches. The keys are collected beforehand because the walk
 * inserts new hosts into the same map, which could rehash it under a live iteration.
 */
#include "processing/relations/aggregate_openings.h"

#include <algorithm>
#include <unordered_set>

namespace brisel::processing {

std::vector<std::uint32_t> collect_map_keys(const OpeningMap& openings_of_host) {
    std::vector<std::uint32_t> keys;
    keys.reserve(openings_of_host.size());
    for (const auto& [host, openings] : openings_of_host) keys.push_back(host);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void propagate_aggregate_openings(OpeningMap& openings_of_host, const OpeningMap& parts_of_whole) {
    if (openings_of_host.empty() || parts_of_whole.empty()) return;
    for (std::uint32_t host : collect_map_keys(openings_of_host)) {
        auto parts = parts_of_whole.find(host);
        if (parts == parts_of_whole.end()) continue;
        const std::vector<std::uint32_t> openings = openings_of_host[host];
        if (openings.empty()) continue;
        // Seeding the set with the host ends the walk when aggregation records form a cycle, and
        // keeps the host's own list unchanged during its walk.
        std::unordered_set<std::uint32_t> visited{host};
        std::vector<std::uint32_t> stack = parts->second;
        while (!stack.empty()) {
            const std::uint32_t p = stack.back();
            stack.pop_back();
            if (!visited.insert(p).second) continue;
            // Creates the entry for a part that had no openings. With 10 -> 20 -> 30, 10 holding
            // {1} and 20 holding {2}, host 10 makes them {2, 1} and {1}; host 20 then brings 30 to
            // {1, 2}.
            std::vector<std::uint32_t>& list = openings_of_host[p];
            for (std::uint32_t o : openings)
                if (std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
            if (auto sub = parts_of_whole.find(p); sub != parts_of_whole.end())
                for (std::uint32_t q : sub->second)
                    if (!visited.contains(q)) stack.push_back(q);
        }
    }
}

}  // namespace brisel::processing
