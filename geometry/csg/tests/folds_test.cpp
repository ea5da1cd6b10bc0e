// Folds the 2^-16 grid leaves in an operand soup, mended before a cut: what is mended goes and
// the soup stays closed.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "geometry/csg/folds.h"

namespace brisel::geometry::csg {
namespace {

// The unit cube, two triangles a face, facing out.
TriangleSoup unit_cube() {
    const auto c = [](int i, int j, int k) { return Vec3{double(i), double(j), double(k)}; };
    TriangleSoup s;
    const auto quad = [&](const Vec3& a, const Vec3& b, const Vec3& d, const Vec3& e) {
        s.push_back({a, b, d});
        s.push_back({a, d, e});
    };
    quad(c(0, 0, 0), c(0, 1, 0), c(1, 1, 0), c(1, 0, 0));
    quad(c(0, 0, 1), c(1, 0, 1), c(1, 1, 1), c(0, 1, 1));
    quad(c(0, 0, 0), c(1, 0, 0), c(1, 0, 1), c(0, 0, 1));
    quad(c(0, 1, 0), c(0, 1, 1), c(1, 1, 1), c(1, 1, 0));
    quad(c(0, 0, 0), c(0, 0, 1), c(0, 1, 1), c(0, 1, 0));
    quad(c(1, 0, 0), c(1, 1, 0), c(1, 1, 1), c(1, 0, 1));
    return s;
}

TEST(GridFolds, SliverLyingOnItsOwnReverseGoesWithIt) {
    // Two mends beside each other can leave a sliver and its reverse on the same three corners
    // (a strip along a cut, fanned and folded flat onto a top). Each is the other's fold across
    // all three edges, so their outline is empty and no unfold applies: they stayed, and a box
    // flush with the top kept one of them and left the cut open.
    const TriangleSoup cube = unit_cube();
    const Vec3 a{0.25, 0.5, 1}, b{0.75, 0.5, 1}, m{0.5, 0.5 + 1.0 / 65536, 1};
    TriangleSoup soup = cube;
    soup.insert(soup.begin() + 3, KernelTriangle{a, b, m});
    soup.push_back({a, m, b});
    EXPECT_GE(unfold_grid_folds(soup), 1u);
    EXPECT_EQ(soup, cube);
}

}  // namespace
}  // namespace brisel::geometry::csg
