/*
 * Clips segments, and the edges of whole triangles, against a triangle and compares the resulting
 * pieces with positions worked out by hand. The first test obtains axis, orientation and offset
 * from kA and passes them to the segment routine, while the later ones call the triangle routine,
 * which takes both triangles directly. Expected ends are checked for position and, in the table,
 * for whether they are explicit points or constructed crossings. The last test repeats the work at
 * coordinates so large that the f64 normal is unusable.
 */
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/segment_clip.h"

namespace brisel::geometry::kernel {
namespace {

// Counterclockwise seen from +z, with edges y = 0, x + y = 4 and x = 0 in that order. Changing the
// vertex order would alter the expected orientation and the order of crossing ends below.
const Triangle3 kA = {Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 4, 0}};

// Exact position of a piece end, as f64 (every expected end here is representable).
Vec3 position(const KernelPoint& p) {
    if (p.is_explicit()) return explicit_coord(p);
    const RationalVec r = rational_point(p);
    return {rational_to_f64(r[0]), rational_to_f64(r[1]), rational_to_f64(r[2])};
}

// When piece is false the loop stops after checking that nothing came back, so start, end and both
// flags are never read.
struct ClipCase {
    const char* name;
    Vec3 p, q;
    bool piece;
    Vec3 start, end;
    bool start_explicit, end_explicit;
};

TEST(SegmentClip, SegmentsAgainstOneTriangle) {
    const auto proj = dominant_axis(kA);
    ASSERT_TRUE(proj);
    EXPECT_EQ(proj->axis, 2);
    EXPECT_EQ(proj->orientation, Sign::Positive);
    // The offset is the normal direction scaled to length 1024 here: kA has normal (0, 0, 16), and
    // (0, 0, 1024) is expected.
    const Vec3 offset = *crossing_offset(kA);
    EXPECT_EQ(offset, (Vec3{0, 0, 1024}));
    // Where both ends are crossings, they come in the triangle's edge order, not along p to q. The
    // line y = 1 meets x + y = 4 at (3, 1) and x = 0 at (0, 1), so (3, 1) is first in both
    // directions.
    const ClipCase cases[] = {
        {"inside", {1, 1, 0}, {2, 1, 0}, true, {1, 1, 0}, {2, 1, 0}, true, true},
        {"along an edge", {1, 0, 0}, {3, 0, 0}, true, {1, 0, 0}, {3, 0, 0}, true, true},
        {"vertex to outside across the opposite edge", {0, 0, 0}, {3, 3, 0}, true, {0, 0, 0}, {2, 2, 0}, true, false},
        {"outside to inside", {3, 3, 0}, {1, 1, 0}, true, {2, 2, 0}, {1, 1, 0}, false, true},
        {"vertex to outside away from the triangle", {0, 0, 0}, {-1, -1, 0}, false, {}, {}, false, false},
        {"through a vertex only", {-1, 3, 0}, {1, 5, 0}, false, {}, {}, false, false},
        {"collinear with an edge, outside", {-1, 5, 0}, {5, -1, 0}, false, {}, {}, false, false},
        {"across two edges", {-1, 1, 0}, {5, 1, 0}, true, {3, 1, 0}, {0, 1, 0}, false, false},
        {"across two edges, reversed: still edge order", {5, 1, 0}, {-1, 1, 0}, true, {3, 1, 0}, {0, 1, 0}, false, false},
        {"wholly outside", {5, 5, 0}, {6, 5, 0}, false, {}, {}, false, false},
        {"in through a vertex to an end on the opposite edge",
         {-1, -1, 0},
         {2, 2, 0},
         true,
         {0, 0, 0},
         {2, 2, 0},
         true,
         true},
        {"in through a vertex to an inner end", {-2, -1, 0}, {2, 1, 0}, true, {0, 0, 0}, {2, 1, 0}, true, true},
        {"through a vertex and across the opposite edge",
         {-1, -1, 0},
         {3, 3, 0},
         true,
         {0, 0, 0},
         {2, 2, 0},
         true,
         false},
        {"from inside out through a vertex", {1, 2, 0}, {-1, 6, 0}, true, {1, 2, 0}, {0, 4, 0}, true, true},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto piece = clip_segment_to_triangle(c.p, c.q, kA, proj->axis, proj->orientation, offset);
        ASSERT_EQ(piece.has_value(), c.piece);
        if (!piece) continue;
        // Position alone can't tell these apart: (2, 2, 0) must be explicit when it is the
        // segment's own end, but a constructed point when the segment continues past it to (3, 3,
        // 0). Triangle vertices that the segment passes through must be explicit too.
        EXPECT_EQ((*piece)[0].is_explicit(), c.start_explicit);
        EXPECT_EQ((*piece)[1].is_explicit(), c.end_explicit);
        EXPECT_EQ(position((*piece)[0]), c.start);
        EXPECT_EQ(position((*piece)[1]), c.end);
    }
}

TEST(SegmentClip, WholeTriangles) {
    // Identical triangles: every edge of B lies on A's boundary and comes back whole.
    const auto same = clip_segments_to_triangle(kA, kA);
    ASSERT_EQ(same.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(explicit_coord(same[i][0]), kA[i]);
        // The modulo closes the loop, so piece 2 runs from vertex 2 back to vertex 0.
        EXPECT_EQ(explicit_coord(same[i][1]), kA[(i + 1) % 3]);
    }
    // Collinear in every projection: nothing.
    const Triangle3 flat = {Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2}};
    // The first argument is the triangle clipped against and the second supplies the edges, so
    // here the degenerate one is the clipping region.
    EXPECT_TRUE(clip_segments_to_triangle(flat, kA).empty());
    EXPECT_FALSE(dominant_axis(flat));
    // |n.x| = |n.y| > |n.z|: x is tried first.
    const Triangle3 tilted = {Vec3{0, 0, 0}, Vec3{1, -1, 0}, Vec3{0, 0, 1}};
    // The edges (1, -1, 0) and (0, 0, 1) give the normal (-1, -1, 0), a tie between x and y.
    EXPECT_EQ(dominant_axis(tilted)->axis, 0);
}

TEST(SegmentClip, OverflowingNormalStillGivesFiniteCrossings) {
    // The f64 cross product of these edges overflows; the crossings must stay finite and exact.
    const double k = 1e160;
    const Triangle3 a = {Vec3{0, 0, 0}, Vec3{4 * k, 0, 0}, Vec3{0, 4 * k, 0}};
    ASSERT_TRUE(std::isinf(triangle_normal(a)[2]));
    const auto offset = crossing_offset(a);
    ASSERT_TRUE(offset);
    // The normal's z is 4k * 4k = 1.6e321, beyond the f64 range, yet the offset must match the one
    // for the small triangle of the same shape.
    EXPECT_EQ(*offset, (Vec3{0, 0, 1024}));
    // The first edge of b lies on y = k from x = -k to 5k. It meets a's sloping edge at x = 3k and
    // its x = 0 edge at x = 0, which gives the two ends checked below.
    const Triangle3 b = {Vec3{-k, k, 0}, Vec3{5 * k, k, 0}, Vec3{-k, 2 * k, 0}};
    const auto pieces = clip_segments_to_triangle(a, b);
    ASSERT_FALSE(pieces.empty());
    for (const Segment& s : pieces)
        for (const KernelPoint& p : s)
            for (int i = 0; i < p.payload_size(); ++i) {
                ASSERT_TRUE(std::isfinite(p.v[i]));
            }
    EXPECT_EQ(position(pieces[0][0]), (Vec3{3 * k, k, 0}));
    EXPECT_EQ(position(pieces[0][1]), (Vec3{0, k, 0}));
    // inf - inf in one component: the normal reads (NaN, 0, 0) in f64.
    const Triangle3 steep = {Vec3{0, 0, 0}, Vec3{0, k, k}, Vec3{0, k, 2 * k}};
    // The component is k * 2k - k * k, where both products overflow. Its true value k * k is
    // positive, hence the +x offset expected next.
    ASSERT_TRUE(std::isnan(triangle_normal(steep)[0]));
    EXPECT_EQ(crossing_offset(steep), (Vec3{1024, 0, 0}));
    // The first edge runs along y = 0.5k. It crosses steep's edge z = y at 0.5k and its edge z =
    // 2y at k, again reported in edge order.
    const auto steep_pieces = clip_segments_to_triangle(
        steep, {Vec3{0, 0.5 * k, 0}, Vec3{0, 0.5 * k, 2 * k}, Vec3{0, -k, -k}});
    ASSERT_FALSE(steep_pieces.empty());
    EXPECT_EQ(position(steep_pieces[0][0]), (Vec3{0, 0.5 * k, 0.5 * k}));
    EXPECT_EQ(position(steep_pieces[0][1]), (Vec3{0, 0.5 * k, k}));
    for (const Segment& s : steep_pieces)
        for (const KernelPoint& p : s)
            for (int i = 0; i < p.payload_size(); ++i) {
                ASSERT_TRUE(std::isfinite(p.v[i]));
            }
    // The crossings take part in the exact predicates like any other point.
    EXPECT_EQ(cmp_xyz(pieces[0][0], pieces[0][1]), kGreater);
    // The turn (3k, k), (0, k), (0, 0) is counterclockwise with doubled area 3k * k, which itself
    // overflows f64, so the sign can't come from plain doubles.
    EXPECT_EQ(orient2d_any(pieces[0][0], pieces[0][1], KernelPoint::Explicit(0, 0, 0), 2), Sign::Positive);
}

}  // namespace
}  // namespace brisel::geometry::kernel
