#pragma once
// Solids that must not meet in one n-ary boolean are split into passes, first fit in their order:
// each joins the first pass that has room and holds nothing it clashes with, else opens a new
// pass. The kernel's one-pass difference and the openings' grouping of cutters both split so.

#include <cstddef>
#include <limits>
#include <vector>

namespace brisel::geometry::csg {

// Passes of indices 0 .. count-1, each ascending; clash(member, candidate) says whether the
// candidate may not join a pass holding member.
template <class Clash>
std::vector<std::vector<std::size_t>> first_fit_passes(
    std::size_t count, Clash&& clash, std::size_t pass_size = std::numeric_limits<std::size_t>::max()) {
    std::vector<std::vector<std::size_t>> passes;
    for (std::size_t c = 0; c < count; ++c) {
        bool placed = false;
        for (auto& pass : passes) {
            if (pass.size() >= pass_size) continue;
            bool clashes = false;
            for (std::size_t member : pass) {
                if (clash(member, c)) {
                    clashes = true;
                    break;
                }
            }
            if (clashes) continue;
            pass.push_back(c);
            placed = true;
            break;
        }
        if (!placed) passes.push_back({c});
    }
    return passes;
}

}  // namespace brisel::geometry::csg
