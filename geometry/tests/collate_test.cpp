/*
 * Checks how instance matrices are combined, compared and applied to mesh data, using small
 * matrices whose results can be worked out by hand. Transforms are built in double precision,
 * flattened to row-major form and passed to the functions under test. The first two tests cover
 * the order of composition and the relative transform between two instances. The last one bakes
 * positions and normals through scaling, mirroring, singular and skewed matrices, where normals
 * need different treatment from positions.
 */
#include "geometry/instancing/collate.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace brisel::geometry;
using namespace brisel::geometry::instancing;

namespace {

RowMajorMatrix rows_of(const Transform& t) { return t.to_row_major(); }

// A quarter turn about z that takes (1, 0, 0) to (0, 1, 0).
Transform rot_z90() {
    Transform t = Transform::identity();
    t(0, 0) = 0;
    t(0, 1) = -1;
    t(1, 0) = 1;
    t(1, 1) = 0;
    return t;
}

Vec3 apply_rows(const RowMajorMatrix& r, const Vec3& p) { return transform_point(Transform::from_row_major(r), p); }

}  // namespace

TEST(InstanceTransform, PlacementAfterMapping) {
    MappedInstance rec;
    rec.placement = rows_of(Transform::translation(10, 0, 0));
    // With the mapping left unset, the placement has to come back unchanged, element for element.
    EXPECT_EQ(instance_transform(rec), rec.placement);
    rec.mapping = rows_of(rot_z90());
    // The mapping acts first: (1,0,0) turns to (0,1,0), then moves to (10,1,0). The opposite order
    // would give (0,11,0).
    EXPECT_EQ(apply_rows(instance_transform(rec), {1, 0, 0}), (Vec3{10, 1, 0}));
}

TEST(RelativeInstanceTransform, IdentityOffsetAndSingularSource) {
    const RowMajorMatrix s = rows_of(multiply_transforms(Transform::translation(3, 4, 5), rot_z90()));
    const auto same = relative_instance_transform(s, s, {0, 0, 0});
    ASSERT_TRUE(same);
    // In a flat 4x4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR((*same)[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;

    const auto rel = relative_instance_transform(rows_of(Transform::translation(105, 0, 0)),
                                                 rows_of(Transform::translation(100, 0, 0)), {100, 0, 0});
    ASSERT_TRUE(rel);
    // Elements 3 and 7 are the x and y translations. Going from 100 to 105 leaves 5, and the
    // offset of 100 does not alter a difference of pure translations.
    EXPECT_EQ((*rel)[3], 5.0f);
    EXPECT_EQ((*rel)[7], 0.0f);

    Transform flat = Transform::identity();
    // A zero z scale makes the source matrix impossible to invert, so no relative transform
    // exists.
    flat(2, 2) = 0.0;
    EXPECT_FALSE(relative_instance_transform(s, rows_of(flat), {0, 0, 0}));
}

TEST(BakeInstancePositions, ScaleMirrorAndSingularNormals) {
    Mesh m;
    m.positions = {1, 2, 3};
    m.normals = {1, 0, 0};
    m.indices = {0, 0, 0};
    m.origin = {1000, 0, 0};  // not added

    Transform s2 = Transform::identity();
    s2(0, 0) = s2(1, 1) = s2(2, 2) = 2.0;
    s2(0, 3) = 7.0;
    const BakedGeometry a = bake_instance_positions(m, rows_of(s2), {1, 0, 0});
    // The offset is subtracted after the transform: x = 1 * 2 + 7 - 1 = 8. The normal keeps unit
    // length although the matrix scales by 2.
    EXPECT_EQ(a.positions, (std::vector<float>{8, 4, 6}));
    EXPECT_EQ(a.normals, (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(a.indices, m.indices);

    Transform mirror = Transform::identity();
    mirror(0, 0) = -1.0;
    EXPECT_EQ(bake_instance_positions(m, rows_of(mirror), {0, 0, 0}).normals, (std::vector<float>{-1, 0, 0}));

    // A 3x3 part of determinant 0: normals go through that part itself.
    Transform sing = Transform::identity();
    sing(1, 1) = 0.0;
    sing(0, 0) = 3.0;
    Mesh n = m;
    n.normals = {1, 1, 0, 0, 1, 0};
    const BakedGeometry b = bake_instance_positions(n, rows_of(sing), {0, 0, 0});
    // The matrix takes (1,1,0) to (3,0,0), which normalises to (1,0,0). It takes (0,1,0) to zero,
    // which has no direction to normalise.
    EXPECT_EQ(b.normals, (std::vector<float>{1, 0, 0, 0, 0, 0}));  // the second becomes zero and stays

    // Skewed transform: the baked normal stays perpendicular to the baked surface.
    Transform shear = Transform::identity();
    // This adds y to x, so the triangle in the plane y = 0 stays put. Sending the normal through
    // the matrix itself would tilt it to (-1,-1,0), no longer perpendicular to the x edge.
    shear(0, 1) = 1.0;
    Mesh tri;
    tri.positions = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    tri.normals = {0, -1, 0, 0, -1, 0, 0, -1, 0};
    const BakedGeometry c = bake_instance_positions(tri, rows_of(shear), {0, 0, 0});
    const Vec3 e1{c.positions[3] - c.positions[0], c.positions[4] - c.positions[1], c.positions[5] - c.positions[2]};
    const Vec3 nn{c.normals[0], c.normals[1], c.normals[2]};
    EXPECT_NEAR(dot(e1, nn), 0.0, 1e-6);
    Transform shear_y = Transform::identity();
    shear_y(1, 0) = 2.0;  // moves the x edge off the plane y = 0
    const BakedGeometry d = bake_instance_positions(tri, rows_of(shear_y), {0, 0, 0});
    // The first vertex stays at the origin, so the other two positions serve directly as edge
    // vectors. The x edge becomes (1,2,0), and a fitting normal is (2,-1,0) divided by the root of
    // 5.
    const Vec3 f1{d.positions[3], d.positions[4], d.positions[5]};
    const Vec3 f2{d.positions[6], d.positions[7], d.positions[8]};
    const Vec3 dn{d.normals[0], d.normals[1], d.normals[2]};
    EXPECT_NEAR(dot(f1, dn), 0.0, 1e-6);
    EXPECT_NEAR(dot(f2, dn), 0.0, 1e-6);
    EXPECT_NEAR(length(dn), 1.0, 1e-6);
}
