// The last step of a boolean: kept pieces split at corners of other pieces that lie inside their
// open edges, so that the shell they make closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
        // and C-A split back into the pieces they came from, for ever. It is kept whole.
        {"a triangle whose corners lie on a line",
         {{A, D, C}, {D, A, X}, {C, D, Y}, {B, D, Z}},
         {{points[A], points[D], points[C]},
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

}  // namespace
}  // namespace brisel::geometry::csg
