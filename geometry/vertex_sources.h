#pragma once
// A mesh copied corner by corner from an indexed point list may say, per vertex, which point it
// copies (`Mesh::vertex_sources`). The weld and the orientation group vertices by a key of their
// position; with the sources they compute and look that key up once a point instead of once a
// vertex. The list is only a hint: it is used after a check that every copy of a point holds the
// bits of the point's first copy, and a list that fails the check is ignored.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/flat_table.h"

namespace brisel::geometry {

inline constexpr std::uint32_t kNoSourceVertex = UINT32_MAX;

// Fills first[s] with the first vertex copying source s (kNoSourceVertex where none does). False
// when the list does not fit the mesh: another length, a source far past the vertex count, or
// two copies of one source with different position bits.
inline bool first_vertex_of_sources(std::span<const float> positions, std::span<const std::uint32_t> sources,
                                    std::vector<std::uint32_t>& first) {
    const std::size_t vc = positions.size() / 3;
    if (vc == 0 || sources.size() != vc || positions.size() % 3 != 0) return false;
    std::uint32_t top = 0;
    for (const std::uint32_t s : sources) top = std::max(top, s);
    if (top > 2 * vc + 4096) return false;  // the table below would outweigh the mesh
    first.assign(static_cast<std::size_t>(top) + 1, kNoSourceVertex);
    const float* p = positions.data();
    for (std::size_t j = 0; j < vc; ++j) {
        std::uint32_t& f = first[sources[j]];
        if (f == kNoSourceVertex) {
            f = static_cast<std::uint32_t>(j);
            continue;
        }
        for (std::size_t a = 0; a < 3; ++a)
            if (std::bit_cast<std::uint32_t>(p[3 * j + a]) != std::bit_cast<std::uint32_t>(p[3 * f + a])) return false;
    }
    return true;
}

// Numbers the distinct keys of the vertices in order of their first appearance: class_of[j] for
// every vertex, key_of(j) evaluated and looked up at the first copy of each source only, and
// on_new(j, key) called for each new key. `first` comes from first_vertex_of_sources and is used
// up: once a source's first copy is numbered, its entry holds the number (never larger than that
// vertex, so no later vertex takes it for its own first copy). Returns the number of keys.
template <class Key, class Hash, class KeyOf, class OnNew>
std::uint32_t number_source_classes(std::span<const std::uint32_t> sources, std::vector<std::uint32_t>& first,
                                    FlatTable<Key, std::uint32_t, Hash>& table, std::vector<std::uint32_t>& class_of,
                                    KeyOf key_of, OnNew on_new) {
    std::uint32_t classes = 0;
    const std::size_t vc = sources.size();
    class_of.resize(vc);
    for (std::size_t j = 0; j < vc; ++j) {
        std::uint32_t& f = first[sources[j]];
        if (f == j) {
            const Key key = key_of(j);
            auto [id, fresh] = table.try_emplace(key, classes);
            if (fresh) {
                on_new(j, key);
                ++classes;
            }
            f = *id;
        }
        class_of[j] = f;
    }
    return classes;
}

}  // namespace brisel::geometry
