#pragma once
// Openings of an aggregated host reach its parts: a part of a wall with openings is cut like the
// wall.

#include <cstdint>
#include <vector>

#include "processing/relations/relations.h"

namespace brisel::processing {

// The hosts of the map, sorted, so the openings of a part come out in the same order on every run.
std::vector<std::uint32_t> collect_map_keys(const OpeningMap& openings_of_host);

// Gives every part of an aggregated host the openings of the whole, through any number of levels.
void propagate_aggregate_openings(OpeningMap& openings_of_host, const OpeningMap& parts_of_whole);

}  // namespace brisel::processing
