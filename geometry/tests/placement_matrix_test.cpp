/*
 * Checks that placement_matrix turns an origin, an axis and a reference direction into a
 * right-handed unit frame, with x, y, z and the origin as columns 0 to 3.
 */
#include "geometry/readers/placement_matrix.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace brisel::geometry;

namespace {

Vec3 column(const Transform& t, int c) { return {t(0, c), t(1, c), t(2, c)}; }

}  // namespace

TEST(PlacementMatrix, FramesFromAxisAndReference) {
    struct Case {
        const char* name;
        Vec3 axis, ref;
        Vec3 x, y, z;
    };
    const double h = 1.0 / std::sqrt(2.0);
    // The reference loses its part along z before it is normalised, so (1, 0, 1) becomes (1, 0,
    // 0). If nothing is left, a substitute x is chosen, and y is always z cross x. Vectors of
    // length 1e-10 still count as directions; only exact zeros here take the defaults.
    const Case cases[] = {
        {"defaults", {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"reference parallel to axis", {0, 0, 5}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {"axis along x", {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {"short axis and reference", {0, 0, 1e-10}, {1e-10, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"zero vectors", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"reference made orthogonal", {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"rotated about z", {0, 0, 1}, {1, 1, 0}, {h, h, 0}, {-h, h, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const Transform t = placement_matrix({4, 5, 6}, c.axis, c.ref);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(column(t, 0)[k], c.x[k], 1e-15) << c.name;
            EXPECT_NEAR(column(t, 1)[k], c.y[k], 1e-15) << c.name;
            EXPECT_NEAR(column(t, 2)[k], c.z[k], 1e-15) << c.name;
        }
        EXPECT_EQ(column(t, 3), (Vec3{4, 5, 6})) << c.name;
        EXPECT_EQ(t(3, 0), 0.0);
        EXPECT_EQ(t(3, 3), 1.0);
    }
    // Exact equality, not a tolerance: default axes must add no rounding error.
    EXPECT_EQ(placement_matrix({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), Transform::identity());
    // A NaN in the axis must reach the result and not be replaced by the default axis.
    EXPECT_TRUE(std::isnan(placement_matrix({0, 0, 0}, {std::nan(""), 0, 1}, {1, 0, 0})(2, 2)));
}
