/*
 * Checks the 4x4 matrix helpers and the plane and frame builders against results worked out by
 * hand. Points are column vectors with the matrix on their left, so a translation sits in the last
 * column and the right factor of a product acts first. The inverse is judged through the product,
 * which therefore has its own test. Values free of rounding are compared exactly, the others
 * within a tolerance.
 */
#include "geometry/transform.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

using namespace brisel::geometry;

namespace {

// Column 0 is the image of the x axis, so 90 degrees takes (1, 0, 0) to (0, 1, 0). The cosine of
// 90 degrees comes out as about 6e-17, not 0, hence expect_near for rotated points.
Transform rotation_z(double deg) {
    const double a = deg * std::numbers::pi / 180.0;
    Transform t = Transform::identity();
    t(0, 0) = std::cos(a);
    t(0, 1) = -std::sin(a);
    t(1, 0) = std::sin(a);
    t(1, 1) = std::cos(a);
    return t;
}

void expect_near(const Vec3& got, const Vec3& want, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

}  // namespace

TEST(Transform, ColumnMajorStorageAndRowOrderConversion) {
    const Transform t = Transform::translation(1, 2, 3);
    EXPECT_EQ(t.m[12], 1.0);
    EXPECT_EQ(t.m[14], 3.0);
    const RowMajorMatrix rows = t.to_row_major();
    EXPECT_EQ(rows[3], 1.0);
    EXPECT_EQ(rows[11], 3.0);
    EXPECT_EQ(Transform::from_row_major(rows), t);
    EXPECT_EQ(transpose_transform(transpose_transform(rotation_z(30))), rotation_z(30));
}

TEST(TransformPoint, IdentityTranslationAndZeroW) {
    const Vec3 p{1.25, -2.5, 1e10};
    EXPECT_EQ(transform_point(Transform::identity(), p), p);
    EXPECT_EQ(transform_point(Transform::translation(1, 2, 3), {1, 1, 1}), (Vec3{2, 3, 4}));

    Transform proj = Transform::identity();
    // For z = 3, w is 2 and all three coordinates are halved; for z = 1 a plain division would
    // give infinities.
    proj(3, 2) = 1.0;
    proj(3, 3) = -1.0;                                             // w = z - 1
    EXPECT_EQ(transform_point(proj, {1, 2, 1}), (Vec3{1, 2, 1}));  // w = 0: undivided
    EXPECT_EQ(transform_point(proj, {1, 2, 3}), (Vec3{0.5, 1, 1.5}));
}

TEST(MultiplyTransforms, RightOperandAppliesFirst) {
    const Transform tr = Transform::translation(1, 0, 0), rot = rotation_z(90);
    // tr * rot turns (1, 0, 0) to (0, 1, 0) and then shifts it to (1, 1, 0); rot * tr shifts it to
    // (2, 0, 0) and then turns it.
    expect_near(transform_point(multiply_transforms(tr, rot), {1, 0, 0}), {1, 1, 0});
    expect_near(transform_point(multiply_transforms(rot, tr), {1, 0, 0}), {0, 2, 0});
}

TEST(InvertTransform, AbsentExactlyForZeroDeterminant) {
    Transform zero_row = rotation_z(10);
    // Each term of the determinant has a factor from this row, so it is exactly 0 despite the
    // rounded sines in row 0.
    zero_row(1, 0) = zero_row(1, 1) = zero_row(1, 2) = zero_row(1, 3) = 0.0;
    EXPECT_FALSE(invert_transform(zero_row));
    Transform zero_scale = Transform::identity();
    zero_scale(0, 0) = 0.0;
    EXPECT_FALSE(invert_transform(zero_scale));
    EXPECT_EQ(invert_transform(Transform::identity()), Transform::identity());

    // A tiny but non-zero determinant still inverts.
    Transform tiny = Transform::identity();
    // The determinant is 1e-300, still a normal double, so a cut-off on its size would wrongly
    // refuse this matrix.
    tiny(0, 0) = tiny(1, 1) = tiny(2, 2) = 1e-100;
    ASSERT_TRUE(invert_transform(tiny));
    EXPECT_DOUBLE_EQ(invert_transform(tiny)->operator()(0, 0), 1e100);

    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> d(-3.0, 3.0);
    for (int k = 0; k < 20; ++k) {
        Transform t;
        for (double& v : t.m) v = d(rng);
        const auto inv = invert_transform(t);
        ASSERT_TRUE(inv);
        const Transform prod = multiply_transforms(t, *inv);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(prod(r, c), r == c ? 1.0 : 0.0, 1e-9);
    }
}

TEST(IsApproxIdentity, ToleranceAndNonFiniteElements) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int r, c;
        double v;
        bool want;
    };
    // The limit lies between 5e-10 and 2e-9. NaN compares false with everything, so a check that
    // only rejects differences above the limit would accept it.
    const Case cases[] = {
        {0, 1, 5e-10, true}, {0, 1, 2e-9, false},       {2, 3, inf, false},
        {1, 1, nan, false},  {3, 3, 1.0 + 4e-16, true}, {2, 2, 1.0 + 1e-8, false},
    };
    EXPECT_TRUE(is_approx_identity(Transform::identity()));
    for (const Case& k : cases) {
        Transform t = Transform::identity();
        t(k.r, k.c) = k.v;
        EXPECT_EQ(is_approx_identity(t), k.want) << k.r << "," << k.c << " = " << k.v;
    }
}

TEST(TransformNormals, InverseTransposeAndSingularFallback) {
    Transform sx = Transform::identity();
    sx(0, 0) = 2.0;
    std::vector<float> n{1, 1, 0, 0, 0, 1, 9};  // trailing incomplete value stays
    // The inverse transpose turns (1, 1, 0) into (0.5, 1, 0), and dividing by sqrt(1.25) gives
    // (0.447, 0.894, 0).
    transform_normals(n, sx);
    EXPECT_FLOAT_EQ(n[0], 0.4472136f);
    EXPECT_FLOAT_EQ(n[1], 0.8944272f);
    EXPECT_FLOAT_EQ(n[2], 0.0f);
    EXPECT_EQ(n[5], 1.0f);
    EXPECT_EQ(n[6], 9.0f);

    // Singular (zero x axis): the matrix's own transpose is used, so x picks up row 0.
    Transform sing = Transform::identity();
    sing(0, 0) = 0.0;
    sing(1, 0) = 0.0;
    sing(2, 0) = 0.0;
    sing(0, 1) = 1.0;  // y axis image (1, 1, 0)
    std::vector<float> m{1, 0, 0};
    // The untransposed matrix would send x to its zero first column and end in the +z fallback.
    transform_normals(m, sing);  // transpose applied to x: (0, 1, 0)
    EXPECT_EQ(m, (std::vector<float>{0, 1, 0}));

    // A normal that ends with zero length falls back to +z rather than dividing by zero.
    std::vector<float> z{0, 0, 0, 1, 0, 0};
    Transform flat = Transform::identity();
    flat(0, 0) = 0.0;
    transform_normals(z, flat);
    EXPECT_EQ(z, (std::vector<float>{0, 0, 1, 0, 0, 1}));
}

TEST(ProjectToPlane2d, AuxiliaryAxisAndFirstPointAsOrigin) {
    const std::vector<Vec3> pts{{5, 5, 1}, {6, 5, 1}, {5, 7, 1}};
    // v is n x u = (-1, 0, 0), so the second point's offset (1, 0, 0) becomes (0, -1) and the
    // third's (0, 2, 0) becomes (2, 0).
    const PlaneProjection p = project_to_plane_2d(pts, {0, 0, 2});
    EXPECT_EQ(p.u_axis, (Vec3{0, 1, 0}));
    EXPECT_EQ(p.v_axis, (Vec3{-1, 0, 0}));
    EXPECT_EQ(p.origin, pts[0]);
    ASSERT_EQ(p.points.size(), 3u);
    EXPECT_EQ(p.points[0], (Vec2{0, 0}));
    EXPECT_EQ(p.points[1], (Vec2{0, -1}));
    EXPECT_EQ(p.points[2], (Vec2{2, 0}));

    const PlaneProjection none = project_to_plane_2d({}, {0, 0, 1});
    EXPECT_TRUE(none.points.empty());
    EXPECT_EQ(none.u_axis, (Vec3{0, 0, 0}));
}

TEST(OrthonormalFrame, AuxiliaryAxisAndShortNormals) {
    // For a +z normal this frame has u along x, while project_to_plane_2d has it along y, so the
    // two cannot stand in for each other.
    const auto f = orthonormal_frame({0, 0, 5});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(f->u_axis, (Vec3{1, 0, 0}));
    EXPECT_EQ(f->v_axis, (Vec3{0, 1, 0}));
    EXPECT_FALSE(orthonormal_frame({0, 0, 1e-13}));
    EXPECT_FALSE(orthonormal_frame({std::nan(""), 0, 1}));

    const auto g = orthonormal_frame({1, 2, 0.5});
    ASSERT_TRUE(g);
    expect_near(cross(g->normal, g->u_axis), g->v_axis);
    EXPECT_NEAR(dot(g->normal, g->u_axis), 0.0, 1e-15);
}

TEST(DirectionToTransform, RotatesXOntoTheDirection) {
    // Only the angle counts: the length 3 must not scale the result.
    const Transform t = direction_to_transform(0, 3);
    expect_near(transform_point(t, {1, 0, 0}), {0, 1, 0});
    expect_near(transform_point(t, {0, 1, 0}), {-1, 0, 0});
    expect_near(transform_point(t, {0, 0, 1}), {0, 0, 1});
    // A zero direction has no angle: identity instead of a matrix full of NaN.
    EXPECT_EQ(direction_to_transform(0, 0), Transform::identity());
}
