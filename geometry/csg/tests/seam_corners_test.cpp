// The last step of a boolean: kept pieces split at corners of other pieces that lie inside their
// open edges, so that the shell they make closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "geometry/csg/arrangement.h"
#include "geometry/csg/classify.h"

namespace brisel::geometry::csg {
namespace {

using Tri = std::array<Vec3, 3>;

// The triangle as its corners, turned so that its smallest corner comes first.
Tri canonical(const Tri& t) {
    Tri best = t;
    for (int r = 1; r < 3; ++r) {
        const Tri turned{t[r], t[(r + 1) % 3], t[(r + 2) % 3]};
        if (turned < best) best = turned;
    }
    return best;
}

TEST(SeamCorners, PiecesSplitAtCornersInsideOpenEdgesAndLineTrianglesEnd) {
    // Corners on the z axis at 0, 1, 3 and 4, and three off it.
    const std::vector<Vec3> points{{0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, 4}, {1, 0, 2}, {-1, 0, 2}, {0, 1, 2}};
    enum : PointId { A, B, C, D, X, Y, Z };
    struct Case {
        const char* what;
        std::vector<IdTriangle> triples;
        std::vector<Tri> expected;  // in any order and turn
    };
    const std::vector<Case> cases{
        // The open edge A-C passes through B, a corner of the open edge B-D, and B-D through C.
        {"triangles with area",
         {{A, C, X}, {B, D, Z}},
         {{points[A], points[B], points[X]},
          {points[B], points[C], points[X]},
          {points[B], points[C], points[Z]},
          {points[C], points[D], points[Z]}}},
        // A triangle on the line (A, D, C), its edges A-D and D-C matched by triangles off the
        // line: its open edge C-A holds B, and its pieces' edges B-D (open, from B-D-Z, holding C)
        // and C-A split back into the pieces they came from, for ever. The first round keeps it
        // whole; once B-D is split, the next splits C-A at B alone.
        {"a triangle whose corners lie on a line",
         {{A, D, C}, {D, A, X}, {C, D, Y}, {B, D, Z}},
         {{points[A], points[D], points[B]},
          {points[B], points[D], points[C]},
          {points[D], points[A], points[X]},
          {points[C], points[D], points[Y]},
          {points[B], points[C], points[Z]},
          {points[C], points[D], points[Z]}}},
    };
    for (const Case& c : cases) {
        Arrangement arrangement;
        for (const Vec3& p : points) arrangement.interner.intern(kernel::KernelPoint::Explicit(p));
        std::vector<Tri> got;
        for (const KernelTriangle& t : resolve_output_triangles(arrangement, c.triples)) got.push_back(canonical(t));
        std::vector<Tri> expected;
        for (const Tri& t : c.expected) expected.push_back(canonical(t));
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.what;
    }
}

// A cylinder cut by boxes one pass at a time: pieces of an earlier cut that the grid laid flat
// on a vertical line of the host, and a box's top crossing that line (the pieces about the line,
// from seed 428395 of the facetted oracle family). The first round splits the flat pieces where
// the box crosses them and leaves the neighbour's edge along the line open with corners inside
// it; the next round splits that edge. No edge along the line stays open.
TEST(SeamCorners, FlatPiecesOnALineCrossedByACutLeaveNoEdgeOpenAlongIt) {
    const double lx = -0.3639373779296875, ly = 0.184417724609375;
    const std::vector<Vec3> points{
        {-0.3045501708984375, 0.412139892578125, 1.625},
        {-0.3087921142578125, 0.3958892822265625, 1.625},
        {-0.313018798828125, 0.379669189453125, 1.625},
        {-0.170379638671875, 0.92657470703125, 0.0388336181640625},
        {-0.9337005615234375, -0.125762939453125, 1.5061492919921875},
        {lx, ly, 0.68994140625},
        {lx, ly, 0.711334228515625},
        {-0.36395263671875, ly, 1.6125946044921875},
        {lx, ly, 1.6114349365234375},
        {lx, ly, 1.610321044921875},
        {lx, ly, 1.609222412109375},
        {lx, ly, 1.608154296875},
        {lx, ly, 1.60711669921875},
        {lx, ly, 0.764801025390625},  // the box's top crosses the line
        {-0.36136399528562496, 0.19428482630759458, 0.764801025390625},
        {-0.36395133449333428, ly, 0.764801025390625},
        {-0.36395133302625682, ly, 0.764801025390625},
        {-0.37676855722231256, 0.17743239486485221, 0.76480102539062489},
    };
    const std::vector<IdTriangle> triples{{1, 2, 11},   {11, 2, 10},  {3, 0, 12},   {3, 12, 14},  {12, 13, 14},
                                          {0, 1, 11},   {12, 0, 11},  {8, 11, 7},   {11, 10, 7},  {12, 11, 15},
                                          {12, 15, 16}, {12, 4, 17},  {13, 12, 17}, {4, 12, 11},  {4, 11, 10},
                                          {9, 11, 8},   {10, 11, 9},  {11, 11, 10}, {12, 11, 11}, {6, 11, 12},
                                          {5, 11, 6},   {15, 11, 13}, {12, 16, 13}, {13, 17, 16}, {14, 13, 16}};
    Arrangement arrangement;
    for (const Vec3& p : points) arrangement.interner.intern(kernel::KernelPoint::Explicit(p));
    // Directed uses of each edge between distinct corners, net of its reverse.
    std::map<std::pair<Vec3, Vec3>, int> net;
    for (const KernelTriangle& t : resolve_output_triangles(arrangement, triples))
        for (int c = 0; c < 3; ++c) {
            const Vec3 &p = t[c], &q = t[(c + 1) % 3];
            if (p != q) net[p < q ? std::pair{p, q} : std::pair{q, p}] += p < q ? 1 : -1;
        }
    // The line from the lowest flat piece's foot to the highest one's top; the pieces above it
    // (whose neighbours the fixture leaves out) are open at the fixture's edge.
    const auto on_line = [&](const Vec3& p) { return p[0] == lx && p[1] == ly && p[2] <= 1.608154296875; };
    std::size_t open_on_line = 0;
    for (const auto& [e, n] : net) open_on_line += n != 0 && on_line(e.first) && on_line(e.second);
    EXPECT_EQ(open_on_line, 0u);
}

}  // namespace
}  // namespace brisel::geometry::csg
