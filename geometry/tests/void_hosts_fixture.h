#pragma once
// The hosts of a file's openings, read from its IfcRelVoidsElement entities, for tests that cut
// every host of a sample.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"

namespace brisel::geometry {

// Host id -> the ids of its openings, in file order.
inline std::map<std::uint32_t, std::vector<std::uint32_t>> openings_by_host(std::string_view bytes,
                                                                            core::EntityDecoder& dec) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> openings;
    core::EntityScanner scanner(bytes);
    while (auto s = scanner.next_entity()) {
        if (s->type_name != "IFCRELVOIDSELEMENT") continue;
        auto rel = dec.decode_at(s->start, s->end);
        if (!rel) continue;
        const auto host = rel->ref_at(4), opening = rel->ref_at(5);
        if (host && opening) openings[*host].push_back(*opening);
    }
    return openings;
}

}  // namespace brisel::geometry
