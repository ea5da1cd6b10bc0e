#pragma once
// Removes axis-aligned boxes from a host that is itself an axis-aligned box, without the exact
// kernel: the host box is split into a grid of cells by every cut boundary, the cells inside a
// cut are removed, and the outer surface of the rest is written as axis-aligned quads (not
// merged; the callers consolidate).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/diagnostic_counters.h"
#include "geometry/mesh.h"

namespace brisel::geometry::voids {

// In the coordinates of the host's positions.
struct RectCut {
    Vec3 min{};
    Vec3 max{};
};

inline constexpr std::size_t kMaxRectCuts = 128;

// The host minus the cuts, or none (with the reason counted) when the fast path does not apply.
// Takes at most kMaxRectCuts cuts.
std::optional<Mesh> rect_fast_subtract(const Mesh& host, const std::vector<RectCut>& cuts, RectFastCounters& summary);

// The host minus any number of cuts, as the callers keep it. Up to kMaxRectCuts cuts this is
// rect_fast_subtract consolidated (or, where consolidation would leave it open, the grid's faces
// merged plane by plane and stitched, as below); past it the host is cut in pieces, split at gaps between the
// cuts, whose faces are merged plane by plane into rectangles and stitched where they meet with
// T-junctions (not consolidated: its plane groups would be the whole wall), so the work grows
// with the cuts and not with their square. None (with the reason counted) when the fast path
// does not apply, also when the cuts are too entangled for pieces of a bounded grid
// (deferTooManyOpenings).
std::optional<Mesh> rect_fast_cut(const Mesh& host, const std::vector<RectCut>& cuts, RectFastCounters& summary);

// Whether two of the cuts overlap by more than `margin` on all three axes (max_j - margin > min_i
// and max_i - margin > min_j on each), as the pairwise test answers, without testing every pair.
bool any_cuts_overlap(const std::vector<RectCut>& cuts, double margin);

// Whether every triangle of the host lies flat on a face of its bounds and every face is used
// (the box test of the box path).
bool mesh_is_axis_box(const Mesh& host);

// One piece of a box host split at gaps between boxes: its bounds, which of its sides are the
// host's (the others are seams), and the boxes in it, ascending.
struct HostPiece {
    Vec3 lo{}, hi{};
    std::array<bool, 3> outer_lo{}, outer_hi{};
    std::vector<std::size_t> members;
};

// The host's box lo .. hi in pieces of at most `per_piece` of the boxes where gaps allow, each
// seam on the 2^-16 grid and at least `clearance` clear of every box.
std::vector<HostPiece> split_host_at_gaps(const Vec3& lo, const Vec3& hi,
                                          const std::vector<std::pair<Vec3, Vec3>>& boxes, double clearance,
                                          std::size_t per_piece);

// Splits every axis-aligned triangle edge at the vertices (same f32 position) that lie on it:
// pieces cut apart and merged rectangles meet with T-junctions; after this every edge meets its
// reverse.
void stitch_t_junctions(Mesh& mesh);

}  // namespace brisel::geometry::voids
