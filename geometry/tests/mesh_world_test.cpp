// Placement application: local bounds, the origin offset taken out exactly once, the local frame,
// and far items shifted before placement landing where placing first and shifting after would.
#include <cmath>

#include <gtest/gtest.h>

#include "geometry/router/router.h"
#include "geometry/router/transforms/mesh_world.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::triangle;
using testing::vertex;

// Four corners whose bounds run from 0 to 1 on each axis, so the centre is (0.5, 0.5, 0.5), though
// the two triangles do not close a cube. The pushed corner is vertex 3, with its x at
// positions[9].
Mesh unit_cube_corners() {
    Mesh m = triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    push_vertex(m, {1, 1, 1}, {0, 0, 1});
    m.indices.insert(m.indices.end(), {1, 3, 2});
    return m;
}

TEST(ApplyPlacement, LocalFrameCentresTheMesh) {
    GeometryRouter r;
    const Transform t = Transform::translation(100000, 0, 0);
    Mesh framed = unit_cube_corners();
    apply_placement(r, framed, t, true);
    // The placed x bounds are 100000 and 100001. Their middle becomes the origin, and the float
    // positions keep small offsets from it: 100000 - 100000.5 = -0.5 for vertex 0 and 0.5 for
    // vertex 3.
    EXPECT_EQ(framed.origin, (Vec3{100000.5, 0.5, 0.5}));
    EXPECT_EQ(framed.positions[0], -0.5f);
    EXPECT_EQ(framed.positions[9], 0.5f);
    ASSERT_TRUE(framed.local_bounds);
    // Local bounds are measured before placement, so the largest x, in slot 3, is 1 and not
    // 100001.
    EXPECT_EQ((*framed.local_bounds)[3], 1.0f);
    EXPECT_EQ(framed.transform, t.to_row_major());

    Mesh plain = unit_cube_corners();
    apply_placement(r, plain, t, false);
    EXPECT_EQ(plain.origin, (Vec3{0, 0, 0}));
    EXPECT_EQ(plain.positions[0], 100000.0f);

    // The corners coincide, so the centre is 0.1 itself. The origin is rounded to a multiple of
    // 1/65536: 0.1 * 65536 = 6553.6, which becomes 6554.
    Mesh mid = triangle({0.1, 0, 0}, {0.1, 0, 0}, {0.1, 0, 0});
    apply_placement(r, mid, Transform::identity(), true);
    EXPECT_EQ(mid.origin[0], 6554.0 / 65536.0);
}

TEST(ApplyPlacement, OffsetIsTakenOutOnce) {
    GeometryRouter r;
    r.set_origin_offset({1000, 0, 0});
    Mesh m = triangle({1000, 0, 0}, {1001, 0, 0}, {1000, 1, 0});
    apply_placement(r, m, Transform::identity(), false);
    EXPECT_EQ(m.positions[0], 0.0f);
    EXPECT_TRUE(m.origin_shift_applied);
    // The flag left by the first call keeps the second from subtracting 1000 again, which would
    // give -1000.
    apply_placement(r, m, Transform::identity(), false);
    EXPECT_EQ(m.positions[0], 0.0f);

    // With no vertices there is nothing to bound, yet the flag and the transform are still
    // recorded.
    Mesh empty;
    apply_placement(r, empty, Transform::translation(1, 2, 3), false);
    EXPECT_TRUE(empty.origin_shift_applied);
    EXPECT_FALSE(empty.local_bounds);
    EXPECT_TRUE(empty.transform);

    GeometryRouter zero;
    Mesh n = triangle({1, 0, 0}, {2, 0, 0}, {1, 1, 0});
    apply_placement(zero, n, Transform::identity(), false);
    EXPECT_FALSE(n.origin_shift_applied);

    // Two floats make no complete vertex: the bounds exist but stay infinite, and the translation
    // leaves the stray values as they were.
    Mesh partial;
    partial.positions = {1.0f, 2.0f};
    apply_placement(zero, partial, Transform::translation(5, 0, 0), false);
    ASSERT_TRUE(partial.local_bounds);
    EXPECT_TRUE(std::isinf((*partial.local_bounds)[0]));
    EXPECT_EQ(partial.positions, (std::vector<float>{1.0f, 2.0f}));
}

TEST(ApplyPlacement, ShiftedFarItemLandsWhereUnshiftedWouldUnderRotation) {
    GeometryRouter r;
    r.set_origin_offset({500000, 200000, 0});
    // Rotation by 90 degrees about z plus a translation.
    Transform t = direction_to_transform(0, 1);
    t(0, 3) = 10;
    t(1, 3) = 20;
    const Vec3 p{200010, -500000, 3};  // placed: (500010, 200030, 3) -> shifted (10, 30, 3)
    Mesh shifted = triangle(p, add(p, {1, 0, 0}), add(p, {0, 1, 0}));
    // The shifted point is (-299990, -700000, 3). Placing that directly gives (700010, -299970,
    // 3), because the offset gets rotated too. The placement must therefore add the rotated offset
    // (-200000, 500000) and subtract the plain one, which gives (10, 30, 3).
    ensure_shifted(shifted, r.origin_offset());  // what the item dispatch does to far raw coordinates
    apply_placement(r, shifted, t, false);
    const Vec3 got = vertex(shifted, 0);
    EXPECT_NEAR(got[0], 10, 1e-6);
    EXPECT_NEAR(got[1], 30, 1e-6);
    EXPECT_NEAR(got[2], 3, 1e-6);

    // A mapping transform between the shift and the placement keeps the same meaning.
    const Vec3 q = p;
    Mesh m2 = triangle(sub(q, {0, 0, 1}), q, q);
    ensure_shifted(m2, r.origin_offset());
    transform_mapped_mesh(m2, Transform::translation(0, 0, 1), r.origin_offset());
    apply_placement(r, m2, t, false);
    EXPECT_NEAR(vertex(m2, 0)[0], 10, 1e-6);
    EXPECT_NEAR(vertex(m2, 0)[1], 30, 1e-6);
    EXPECT_NEAR(vertex(m2, 0)[2], 3, 1e-6);
}

TEST(PlaceElementMesh, ScalesTranslationAndShiftsElementsWithoutPlacement) {
    testing::StepFixture f(
        "#1=IFCCARTESIANPOINT((5000.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
        "#4=IFCWALL('a',$,$,$,$,#3,$,$,$);\n#5=IFCWALL('b',$,$,$,$,$,$,$,$);");
    GeometryRouter mm = GeometryRouter::with_unit_scale(0.001);
    Mesh m = triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    ASSERT_TRUE(place_element_mesh(mm, f.entity(4), f.decoder(), m));
    // The placement's 5000 is scaled to 5, while the mesh's own coordinates are not: 1 + 5 = 6.
    EXPECT_EQ(vertex(m, 1), (Vec3{6, 0, 0}));

    GeometryRouter shifted;
    shifted.set_origin_offset({100, 0, 0});
    // Element 5 has no placement, so no transform is recorded, but the offset is still removed:
    // 100 - 100 = 0.
    Mesh loose = triangle({100, 0, 0}, {101, 0, 0}, {100, 1, 0});
    ASSERT_TRUE(place_element_mesh(shifted, f.entity(5), f.decoder(), loose));
    EXPECT_FALSE(loose.transform);
    EXPECT_EQ(vertex(loose, 0), (Vec3{0, 0, 0}));
    EXPECT_TRUE(loose.origin_shift_applied);
}

}  // namespace
}  // namespace brisel::geometry
