/*
 * Checks that triangle soups are cut against each other into pieces that meet only along edges and
 * corners, cover their input exactly and share point ids. Tests build operands, run the
 * arrangement and pass the result to expect_sound or to single checkers. The checkers work on
 * exact rational positions, so areas and coincidences are compared without tolerance, and they
 * return an empty string on success or a sentence naming the fault. The work budget is shared
 * global state, which the fixture resets around each test; tests that measure or limit work reset
 * it again between runs.
 */
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <cstring>
#include <random>
#include <map>
#include <string>
#include <vector>

#include "geometry/csg/arrangement.h"
#include "geometry/csg/budget.h"
#include "geometry/csg/tri_tri.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/segment_clip.h"
#include "geometry/tests/csg_contact_fixture.h"

namespace brisel::geometry::csg {
namespace {

using kernel::RationalVec;
using testing::box_soup;
using testing::exact_position;
using testing::Soup;

class CsgArrangement : public ::testing::Test {
protected:
    // The budget is reached through a reference to shared state, so a limit or work count left by
    // one test would otherwise carry over into the next.
    void SetUp() override { csg_budget() = CsgBudget{}; }
    void TearDown() override { csg_budget() = CsgBudget{}; }
};

// GMP keeps the results of rational arithmetic in lowest terms, so equal coordinates print the
// same text and the string can serve as a map key.
std::string key_of(const RationalVec& p) { return p[0].get_str() + "," + p[1].get_str() + "," + p[2].get_str(); }

// Tests for a zero cross product of x - e0 and e1 - e0, computed exactly. It accepts the whole
// infinite line: (5,0,0) counts as on the line through (0,0,0) and (1,0,0), so callers must
// already know the point lies within the triangle.
bool on_line(const RationalVec& x, const Vec3& e0, const Vec3& e1) {
    const RationalVec a = kernel::rational_coords(e0), b = kernel::rational_coords(e1);
    const mpq_class u0 = x[0] - a[0], u1 = x[1] - a[1], u2 = x[2] - a[2];
    const mpq_class v0 = b[0] - a[0], v1 = b[1] - a[1], v2 = b[2] - a[2];
    return u1 * v2 - u2 * v1 == 0 && u2 * v0 - u0 * v2 == 0 && u0 * v1 - u1 * v0 == 0;
}

// Whether the point lies on the boundary of t (its contacts with t are already inside t).
bool on_boundary(const KernelPoint& p, const KernelTriangle& t) {
    const RationalVec x = exact_position(p);
    return on_line(x, t[0], t[1]) || on_line(x, t[1], t[2]) || on_line(x, t[2], t[0]);
}

bool segment_on_boundary(const KernelPoint& s, const KernelPoint& e, const KernelTriangle& t) {
    // Both ends must lie on the same edge line. A segment from the middle of one edge to the
    // middle of another has both ends on the boundary yet runs through the interior.
    const RationalVec xs = exact_position(s), xe = exact_position(e);
    for (int k = 0; k < 3; ++k)
        if (on_line(xs, t[k], t[(k + 1) % 3]) && on_line(xe, t[k], t[(k + 1) % 3])) return true;
    return false;
}

// Empty when no input triangle of `other` reaches into the interior of `piece`: every contact
// the triangle-triangle test finds lies on the piece's edges.
std::string crossing_fault(const KernelTriangle& piece, const Soup& other) {
    for (const KernelTriangle& t : other) {
        const TriTriResult r = tritri_intersect(piece, t);
        switch (r.kind) {
            case TriTriResult::Kind::Disjoint: break;
            case TriTriResult::Kind::Point:
                // A touch on an edge or corner of the piece is allowed; one strictly inside means
                // the piece should have been split at that point.
                if (!on_boundary(r.start, piece)) return "a corner of the other soup touches a piece's interior";
                break;
            case TriTriResult::Kind::Segment:
                if (!segment_on_boundary(r.start, r.end, piece)) return "a triangle of the other soup crosses a piece";
                break;
            case TriTriResult::Kind::Coplanar:
                // Coplanar overlap is an area, not one segment, so the clipped edges are taken one
                // by one and held to the same rule as a crossing segment.
                for (const kernel::Segment& s : kernel::clip_segments_to_triangle(piece, t))
                    if (!segment_on_boundary(s[0], s[1], piece)) return "a coplanar edge crosses a piece";
                break;
        }
    }
    return {};
}

// The piece's corners as f64; the tests use operands whose contact points all have exact f64
// coordinates, which this checks.
KernelTriangle resolve(const PointInterner& in, const IdTriangle& t) {
    KernelTriangle out;
    for (int k = 0; k < 3; ++k) {
        const RationalVec x = exact_position(in.point(t[k]));
        out[k] = {x[0].get_d(), x[1].get_d(), x[2].get_d()};
        // get_d can lose digits, so the double is turned back into a rational and compared with
        // the exact value. This is an EXPECT because an ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(key_of(kernel::rational_coords(out[k])), key_of(x)) << "contact point without exact f64 form";
    }
    return out;
}

// The pieces inside each input triangle have its orientation and sum exactly to its area; every
// piece belongs to one input triangle.
std::string area_fault(const Soup& soup, const PointInterner& in, const std::vector<IdTriangle>& pieces) {
    // Counts, for each piece, how many input triangles contain it.
    std::vector<int> owners(pieces.size(), 0);
    for (const KernelTriangle& t : soup) {
        // Areas are measured after dropping one coordinate axis. Using the dominant axis keeps the
        // projection from collapsing to a line, and a triangle that has no such axis is reported
        // as degenerate.
        const auto proj = kernel::dominant_axis(t);
        if (!proj) return "degenerate input";
        const RationalVec a = kernel::rational_coords(t[0]), b = kernel::rational_coords(t[1]),
                          c = kernel::rational_coords(t[2]);
        // Pieces lie in the plane of their input triangle, so projection scales all their areas
        // alike and the sums stay comparable. Doubled areas avoid a division.
        const mpq_class whole = testing::doubled_area(a, b, c, proj->axis);
        mpq_class sum = 0;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            // A triangle is convex, so a piece whose three corners lie in its plane and within it
            // is wholly inside.
            bool inside = true;
            for (PointId id : pieces[k]) {
                const KernelPoint& p = in.point(id);
                inside = inside && testing::on_corner_plane(t, p) && testing::inside(t, p);
            }
            if (!inside) continue;
            ++owners[k];
            const RationalVec p0 = exact_position(in.point(pieces[k][0])), p1 = exact_position(in.point(pieces[k][1])),
                              p2 = exact_position(in.point(pieces[k][2]));
            const mpq_class area = testing::doubled_area(p0, p1, p2, proj->axis);
            // Checked before adding, because a flipped piece could otherwise cancel out an overlap
            // in the sum. A piece of zero area fails here too, as its sign is 0.
            if (sgn(area) != sgn(whole)) return "a piece lost its input triangle's orientation";
            sum += area;
        }
        if (sum != whole) return "the pieces of a triangle do not sum to its area";
    }
    // Zero owners means a stray piece, two or more a piece shared by overlapping coplanar inputs.
    // The check therefore needs soups whose own triangles do not overlap.
    for (int n : owners)
        if (n != 1) return "a piece lies in no input triangle, or in several";
    return {};
}

// Exactly equal points used by the pieces have one id.
std::string shared_id_fault(const Arrangement& arr) {
    std::map<std::string, PointId> ids;
    // Both lists go into one map, so a contact point used by a and b must carry the same id on
    // both sides.
    for (const auto* list : {&arr.triangles_a, &arr.triangles_b})
        for (const IdTriangle& t : *list)
            for (PointId id : t) {
                // If the position is already known, emplace leaves the old entry alone and returns
                // it, which gives the earlier id to compare with.
                const auto [it, added] = ids.emplace(key_of(exact_position(arr.interner.point(id))), id);
                if (!added && it->second != id) return "one point has two ids";
            }
    return {};
}

// Runs all the checks on one result. The soups must be the ones the arrangement was built from, in
// the same order, since pieces of a are tested against b and pieces of b against a.
void expect_sound(const Arrangement& arr, const Soup& a, const Soup& b) {
    EXPECT_EQ(arr.missing_constraints, 0u);
    // The coplanar flags run parallel to the piece lists, and the coordinate cache runs parallel
    // to the point ids.
    EXPECT_EQ(arr.coplanar_a.size(), arr.triangles_a.size());
    EXPECT_EQ(arr.coplanar_b.size(), arr.triangles_b.size());
    EXPECT_EQ(arr.coord_cache.size(), arr.interner.size());
    EXPECT_EQ(area_fault(a, arr.interner, arr.triangles_a), "");
    EXPECT_EQ(area_fault(b, arr.interner, arr.triangles_b), "");
    EXPECT_EQ(shared_id_fault(arr), "");
    // The assertion leaves this function at the first bad piece, so a broken arrangement gives one
    // message instead of one per piece.
    for (const IdTriangle& t : arr.triangles_a) ASSERT_EQ(crossing_fault(resolve(arr.interner, t), b), "");
    for (const IdTriangle& t : arr.triangles_b) ASSERT_EQ(crossing_fault(resolve(arr.interner, t), a), "");
}

// A box whose faces are split into n x n squares of two triangles each, wound outward.
Soup tessellated_box(const Vec3& lo, const Vec3& hi, int n) {
    Soup s;
    // Neighbouring faces compute their shared grid points with the same formula, so corners
    // coincide. From 0 to 4 with n = 4 the values are 0, 1, 2, 3 and 4.
    const auto lerp = [&](int k, int i) { return lo[k] + (hi[k] - lo[k]) * i / n; };
    // For each axis k and side, the face spans the two other axes u, v.
    for (int k = 0; k < 3; ++k)
        for (int side = 0; side < 2; ++side) {
            // Taking the next two axes in cyclic order keeps (u, v, k) right-handed for each k,
            // which the winding below depends on.
            const int u = (k + 1) % 3, v = (k + 2) % 3;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const auto p = [&](int di, int dj) {
                        Vec3 q;
                        q[k] = side ? hi[k] : lo[k];
                        q[u] = lerp(u, i + di);
                        q[v] = lerp(v, j + dj);
                        return q;
                    };
                    // (u, v, k) is right-handed: counter-clockwise in (u, v) faces +k.
                    if (side) {
                        s.push_back({p(0, 0), p(1, 0), p(1, 1)});
                        s.push_back({p(0, 0), p(1, 1), p(0, 1)});
                    } else {
                        // Swapping the last two corners reverses the winding, so the face on the
                        // low side points towards -k.
                        s.push_back({p(0, 0), p(1, 1), p(1, 0)});
                        s.push_back({p(0, 0), p(0, 1), p(1, 1)});
                    }
                }
        }
    return s;
}

// One case: the opposite corners of two boxes and what the arrangement of them must show.
struct BoxPair {
    const char* name;
    Vec3 a_lo, a_hi, b_lo, b_hi;
    bool whole;     // no triangle of either soup is cut
    bool coplanar;  // some piece has a coplanar contact
};

// Extents are powers of two, so every contact point has exact f64 coordinates.
const BoxPair kBoxPairs[] = {
    {"crossing", {0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}, false, false},
    {"through", {0, 0, 0}, {4, 4, 2}, {1, 1, -1}, {2, 3, 3}, false, false},
    {"face to face", {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {2, 1, 1}, false, true},
    {"partial face", {0, 0, 0}, {1, 1, 1}, {1, 0.5, 0.25}, {2, 1.5, 0.75}, false, true},
    {"flush pocket", {0, 0, 0}, {4, 4, 4}, {1, 1, 2}, {2, 3, 4}, false, true},
    {"shared edge", {0, 0, 0}, {1, 1, 1}, {1, 1, 0}, {2, 2, 1}, false, true},
    {"shared corner", {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}, false, false},
    {"contained", {0, 0, 0}, {4, 4, 4}, {1, 1, 1}, {2, 2, 2}, true, false},
    {"disjoint", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {4, 4, 4}, true, false},
};

TEST_F(CsgArrangement, BoxPairsAreCutAlongEveryContact) {
    for (const BoxPair& c : kBoxPairs) {
        SCOPED_TRACE(c.name);
        const Soup a = box_soup(c.a_lo, c.a_hi), b = box_soup(c.b_lo, c.b_hi);
        const Arrangement arr = build_arrangement(a, b);
        expect_sound(arr, a, b);
        bool coplanar = false;
        for (const auto* flags : {&arr.coplanar_a, &arr.coplanar_b})
            for (bool f : *flags) coplanar = coplanar || f;
        // The flags of both soups are merged first, so the table says only whether a coplanar
        // contact occurs somewhere, not on which side.
        EXPECT_EQ(coplanar, c.coplanar);
        if (c.whole) {
            // Whole triangles keep their corners in input order.
            ASSERT_EQ(arr.triangles_a.size(), a.size());
            for (std::size_t k = 0; k < a.size(); ++k)
                for (int v = 0; v < 3; ++v)
                    EXPECT_EQ(kernel::explicit_coord(arr.interner.point(arr.triangles_a[k][v])), a[k][v]);
        }
    }
}

TEST_F(CsgArrangement, TessellatedBoxesStaySound) {
    const Soup a = tessellated_box({0, 0, 0}, {4, 4, 4}, 4);
    // The y grid lines of b at 1, 2 and 3 fall on those of a, while its x lines at 0.5, 1.5 and
    // 2.5 fall between them. It also sticks out through the top of a at z = 4.
    const Soup b = tessellated_box({0.5, 1, 2}, {2.5, 3, 6}, 2);
    const Arrangement arr = build_arrangement(a, b);
    expect_sound(arr, a, b);
    // The boxes cross, so at least one triangle of a must have been split.
    EXPECT_GT(arr.triangles_a.size(), a.size());
}

TEST_F(CsgArrangement, SeededBoxesOnACoarseGridStaySound) {
    // Corners on a 0.5 grid and power-of-two extents: shared planes, edges and corners are
    // common, and contact points stay exact in f64.
    std::mt19937_64 rng(20240611);
    const auto box = [&] {
        Vec3 lo, hi;
        for (int k = 0; k < 3; ++k) {
            // The corner takes one of nine values from 0 to 4 in steps of 0.5.
            lo[k] = 0.5 * static_cast<double>(rng() % 9);
            // Extents are 0.5, 1, 2 or 4. The cast to int comes before the subtraction, so a
            // remainder of 0 gives exponent -1 instead of wrapping around.
            hi[k] = lo[k] + std::ldexp(1.0, static_cast<int>(rng() % 4) - 1);
        }
        return box_soup(lo, hi);
    };
    for (int round = 0; round < 32; ++round) {
        SCOPED_TRACE(round);
        // The declarators are evaluated left to right, so a given seed yields the same pair in
        // each round.
        const Soup a = box(), b = box();
        expect_sound(build_arrangement(a, b), a, b);
    }
}

// Flattens a result into bytes: points in id order, then both piece lists, the flags and the count
// of missing constraints. Two runs match only if ids were handed out in the same order, which a
// purely geometric comparison would not notice.
std::vector<unsigned char> bytes_of(const Arrangement& arr) {
    std::vector<unsigned char> out;
    const auto put = [&](const void* p, std::size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        out.insert(out.end(), c, c + n);
    };
    for (std::size_t id = 0; id < arr.interner.size(); ++id) {
        const KernelPoint& p = arr.interner.point(static_cast<PointId>(id));
        put(&p.kind, sizeof p.kind);
        // Only the doubles that this kind of point uses are copied; the rest of the storage is
        // left out of the comparison.
        put(p.v.data(), sizeof(double) * static_cast<std::size_t>(p.payload_size()));
    }
    for (const auto* list : {&arr.triangles_a, &arr.triangles_b}) put(list->data(), list->size() * sizeof(IdTriangle));
    for (const auto* flags : {&arr.coplanar_a, &arr.coplanar_b})
        for (bool f : *flags) out.push_back(f ? 1 : 0);
    put(&arr.missing_constraints, sizeof arr.missing_constraints);
    return out;
}

TEST_F(CsgArrangement, RerunsAreByteIdentical) {
    testing::OperandGenerator gen(77, 0.25, 5);
    const Soup a = gen.prism(), b = gen.prism(), c = gen.box();
    // The first operand joins a prism and a box in one soup, so the repeated runs also cover an
    // operand made of several bodies.
    Soup ab = a;
    ab.insert(ab.end(), c.begin(), c.end());
    const auto first = bytes_of(build_arrangement(ab, b));
    for (int run = 0; run < 3; ++run) EXPECT_EQ(bytes_of(build_arrangement(ab, b)), first);
}

TEST_F(CsgArrangement, EmptyOrApartSoupsStayWhole) {
    const Soup a = box_soup({0, 0, 0}, {1, 1, 1});
    const Arrangement alone = build_arrangement(a, Soup{});
    EXPECT_EQ(alone.triangles_a.size(), a.size());
    EXPECT_TRUE(alone.triangles_b.empty());
    // A box has eight corners: triangles that share a corner share its id, and no further point is
    // added.
    EXPECT_EQ(alone.interner.size(), 8u);
    for (bool f : alone.coplanar_a) EXPECT_FALSE(f);
    const Arrangement other = build_arrangement(Soup{}, a);
    EXPECT_TRUE(other.triangles_a.empty());
    EXPECT_EQ(other.triangles_b.size(), a.size());
}

TEST_F(CsgArrangement, ACoplanarPartnerThatMissesLeavesTheFlagOff) {
    // Same plane, apart inside it: the boxes overlap, the clips are empty.
    const Soup a = {{Vec3{0, 0, 0}, Vec3{2, 0, 0}, Vec3{0, 2, 0}}};
    // The nearest corners of b have x + y = 3.5, while a ends at x + y = 2. The bounding boxes
    // still overlap between 1.5 and 2 on both axes.
    const Soup b = {{Vec3{2, 2, 0}, Vec3{1.5, 2, 0}, Vec3{2, 1.5, 0}}};
    const Arrangement arr = build_arrangement(a, b);
    ASSERT_EQ(arr.coplanar_a.size(), 1u);
    EXPECT_FALSE(arr.coplanar_a[0]);
    EXPECT_FALSE(arr.coplanar_b[0]);
}

TEST_F(CsgArrangement, APointContactBecomesAVertex) {
    // The apex of b touches the middle of a.
    const Soup a = {{Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 4, 0}}};
    const Soup b = {{Vec3{1, 1, 0}, Vec3{1, 0, 3}, Vec3{0, 1, 3}}};
    const Arrangement arr = build_arrangement(a, b);
    // The touch at (1,1,0) is strictly inside a, since 1 + 1 < 4, so joining it to the three
    // corners gives three pieces. For b it is already a corner, so b stays whole.
    EXPECT_EQ(arr.triangles_a.size(), 3u);
    EXPECT_EQ(arr.triangles_b.size(), 1u);
    EXPECT_EQ(area_fault(a, arr.interner, arr.triangles_a), "");
}

TEST_F(CsgArrangement, CrossingSegmentsSplitAtOneSharedPoint) {
    const KernelTriangle t = {Vec3{0, 0, 0}, Vec3{8, 0, 0}, Vec3{0, 8, 0}};
    // At z = 0 this wall runs from y = -0.5 to 4.5, so its cut through t goes from (1,0,0) to
    // (1,4.5,0) and passes y = 2.
    const KernelTriangle wall_x = {Vec3{1, -1, -1}, Vec3{1, 9, -1}, Vec3{1, 0, 1}};  // plane x = 1
    const KernelTriangle wall_y = {Vec3{-1, 2, -1}, Vec3{9, 2, -1}, Vec3{0, 2, 1}};  // plane y = 2
    // Both lists hold the same segments; the second omits the interval forms, to compare the
    // carried path with the recomputed one.
    std::vector<IntersectionSegment> segments, bare;
    for (const KernelTriangle* w : {&wall_x, &wall_y}) {
        const TriTriResult r = tritri_intersect(t, *w);
        ASSERT_EQ(r.kind, TriTriResult::Kind::Segment);
        // The interval forms the contact hands on are its own ends' (start and end not swapped).
        ASSERT_TRUE(r.start_interval.has_value() && r.end_interval.has_value());
        const kernel::IntervalPoint start = kernel::interval_form(r.start), end = kernel::interval_form(r.end);
        EXPECT_EQ(std::memcmp(&*r.start_interval, &start, sizeof start), 0);
        EXPECT_EQ(std::memcmp(&*r.end_interval, &end, sizeof end), 0);
        segments.push_back({r.start, r.end, *w, r.start_interval, r.end_interval});
        bare.push_back({r.start, r.end, *w, std::nullopt, std::nullopt});
    }
    const std::vector<ConstraintSegment> split = split_segments_at_crossings(t, segments);
    // Two segments that cross once are each halved, which makes four.
    ASSERT_EQ(split.size(), 4u);
    // Segments without carried forms make theirs and split the same way.
    const std::vector<ConstraintSegment> split_bare = split_segments_at_crossings(t, bare);
    ASSERT_EQ(split_bare.size(), split.size());
    for (std::size_t i = 0; i < split.size(); ++i)
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(key_of(exact_position(split[i][k])), key_of(exact_position(split_bare[i][k]))) << i;
    std::map<std::string, int> ends;
    for (const ConstraintSegment& s : split)
        for (const KernelPoint& p : s) ++ends[key_of(exact_position(p))];
    // The crossing at (1,2,0) must be an end of all four halves in exactly the same position. If
    // the point were absent, the map lookup would give 0 and the comparison would fail.
    EXPECT_EQ(ends[key_of(kernel::rational_coords({1, 2, 0}))], 4);

    // The same contact now goes through the full builder, with both walls in the second soup, to
    // check ids and areas after triangulation.
    const Arrangement arr = build_arrangement(Soup{t}, Soup{wall_x, wall_y});
    EXPECT_EQ(arr.missing_constraints, 0u);
    EXPECT_EQ(shared_id_fault(arr), "");
    EXPECT_EQ(area_fault(Soup{t}, arr.interner, arr.triangles_a), "");
}

TEST_F(CsgArrangement, ATriangleWithHundredsOfConstraintsIsSplitAtEveryCrossing) {
    // Past a few hundred constraints only the pairs whose boxes meet are tested (a sweep finds
    // them): a grid of 130 walls across and 130 along still splits every segment at each of the
    // 130 walls it crosses.
    const KernelTriangle t = {Vec3{0, 0, 0}, Vec3{64, 0, 0}, Vec3{0, 64, 0}};
    constexpr int kLines = 130;
    std::vector<IntersectionSegment> segments;
    for (int i = 0; i < kLines; ++i) {
        // The step of 3/16 is exact in binary. The last wall is at 24.4375, so the farthest
        // crossing has x + y = 48.875, which is still inside t.
        const double c = 0.25 + 0.1875 * i;
        const KernelTriangle across = {Vec3{c, -1, -1}, Vec3{c, 65, -1}, Vec3{c, 0, 1}};
        const KernelTriangle along = {Vec3{-1, c, -1}, Vec3{65, c, -1}, Vec3{0, c, 1}};
        for (const KernelTriangle* w : {&across, &along}) {
            const TriTriResult r = tritri_intersect(t, *w);
            ASSERT_EQ(r.kind, TriTriResult::Kind::Segment);
            segments.push_back({r.start, r.end, *w, r.start_interval, r.end_interval});
        }
    }
    const std::vector<ConstraintSegment> split = split_segments_at_crossings(t, segments);
    // There are 260 segments, and 130 crossings cut each of them into 131 parts, which makes
    // 34060.
    EXPECT_EQ(split.size(), std::size_t{2 * kLines * (kLines + 1)});
}

TEST_F(CsgArrangement, ACoplanarClipAndACrossingSegmentSplitEachOther) {
    // Two cutters in one soup: u lies on t, the wall v stands across t and through u's edges.
    const KernelTriangle t = {Vec3{0, 0, 0}, Vec3{8, 0, 0}, Vec3{0, 8, 0}};
    const KernelTriangle u = {Vec3{1, 1, 0}, Vec3{5, 1, 0}, Vec3{1, 5, 0}};
    // At z = 0 the wall runs along x = 3 up to y = 4.5 and meets the edges of u at (3,1,0) and
    // (3,3,0). Both the wall's segment and those two edges must be split there.
    const KernelTriangle v = {Vec3{3, -1, -1}, Vec3{3, 9, -1}, Vec3{3, 0, 1}};
    const Soup a = {t}, b = {u, v};
    const Arrangement arr = build_arrangement(a, b);
    EXPECT_EQ(arr.missing_constraints, 0u);
    EXPECT_EQ(area_fault(a, arr.interner, arr.triangles_a), "");
    // The pieces of t are tested against both cutters together, since each cutter's contact has to
    // survive as edges next to the other's.
    for (const IdTriangle& piece : arr.triangles_a) ASSERT_EQ(crossing_fault(resolve(arr.interner, piece), b), "");
}

TEST_F(CsgArrangement, ManySoupsShareOnePointTable) {
    // The third box is a thin bar that passes through a along y. It shares the planes x = 1 and y
    // = 3 with b, so crossing and coplanar contacts occur together.
    const Soup a = box_soup({0, 0, 0}, {2, 2, 2}), b = box_soup({1, 1, 1}, {3, 3, 3}),
               c = box_soup({1, -1, 0.5}, {1.5, 3, 1.5});
    const std::vector<TriangleSoup> soups = {a, b, c};
    const ArrangementMany many = build_arrangement_many(soups);
    ASSERT_EQ(many.triangles.size(), 3u);
    for (std::size_t k = 0; k < soups.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(area_fault(soups[k], many.interner, many.triangles[k]), "");
        // Each soup is checked against every other one, so a cut left out between two of the three
        // cannot hide behind the remaining pairs.
        for (std::size_t m = 0; m < soups.size(); ++m)
            if (m != k) {
                for (const IdTriangle& t : many.triangles[k])
                    ASSERT_EQ(crossing_fault(resolve(many.interner, t), soups[m]), "");
            }
    }
    // One soup comes out whole.
    const std::vector<TriangleSoup> one = {a};
    const ArrangementMany single = build_arrangement_many(one);
    ASSERT_EQ(single.triangles.size(), 1u);
    EXPECT_EQ(single.triangles[0].size(), a.size());
}

TEST_F(CsgArrangement, AnExhaustedBudgetStopsBeforeAnyWork) {
    // Zero is a real limit that is used up from the start; it does not mean unlimited.
    csg_budget().op_limit = 0;
    const Soup a = box_soup({0, 0, 0}, {2, 2, 2}), b = box_soup({1, 1, 1}, {3, 3, 3});
    const Arrangement arr = build_arrangement(a, b);
    // Not even uncut triangles are passed through, so an empty result under a spent budget must
    // not be read as an empty shape.
    EXPECT_TRUE(arr.triangles_a.empty());
    EXPECT_TRUE(arr.triangles_b.empty());
    EXPECT_TRUE(arr.coord_cache.empty());
    const std::vector<TriangleSoup> soups = {a, b};
    const ArrangementMany many = build_arrangement_many(soups);
    // The outer list still has a slot for each soup, so it can be indexed even after an early
    // stop.
    EXPECT_TRUE(many.triangles[0].empty() && many.triangles[1].empty());
}

// Two fans of long slivers: every pair of boxes overlaps, but no two triangles meet, and the f64
// predicates decide every pair without one exact escalation.
std::pair<Soup, Soup> overlapping_fans(int n) {
    Soup a, b;
    for (int i = 0; i < n; ++i) {
        const double z = 0.001 * (i + 1);
        // Seen from above, a stays within y <= x while b stays at y >= x + 1, so no triangles
        // meet. The boxes overlap because b slopes from about +10 to -10 in z across the same
        // range of x.
        a.push_back({Vec3{0, 0, z}, Vec3{64, 64, z}, Vec3{64, 0, z + 0.0005}});
        b.push_back({Vec3{0, 1, 10 + z}, Vec3{64, 65, z - 10}, Vec3{0, 1.5, 10 + z}});
    }
    return {a, b};
}

TEST_F(CsgArrangement, PairTestsAreChargedToTheBudget) {
    const auto [a, b] = overlapping_fans(300);
    // Unlimited: the pair tests alone are counted.
    const Arrangement full = build_arrangement(a, b);
    // Nothing is cut, so the pieces of a match its triangles in number, and the work counted next
    // comes from testing pairs alone.
    EXPECT_EQ(full.triangles_a.size(), a.size());
    EXPECT_GT(csg_budget().op_work, 0u);

    // A tiny budget ends the pair loop early and the builder leaves the soups incomplete.
    csg_budget() = CsgBudget{};
    csg_budget().op_limit = 5;
    const Arrangement cut_short = build_arrangement(a, b);
    EXPECT_TRUE(csg_budget_exhausted());
    // Stopped output is recognisable by its size: fewer pieces than a has triangles, and none for
    // b. The exhausted flag is what tells callers not to use it.
    EXPECT_LT(cut_short.triangles_a.size(), a.size());
    EXPECT_TRUE(cut_short.triangles_b.empty());
}

TEST_F(CsgArrangement, ATinyBudgetStopsPartWayAndReportsIt) {
    const Soup a = tessellated_box({0, 0, 0}, {4, 4, 4}, 8);
    const Soup b = tessellated_box({1, 1, 2}, {3, 3, 6}, 8);
    const Arrangement full = build_arrangement(a, b);
    // The fixture started this test with a new budget, so the count is the cost of this one run.
    // Taking the limit from it keeps the test independent of how work is counted.
    const std::uint64_t needed = csg_budget().op_work;
    // Above 2, half of the cost is at least 1 and still below the whole, so the second run can
    // start but not finish: a cost of 3 gives a limit of 1.
    ASSERT_GT(needed, 2u);
    csg_budget() = CsgBudget{};
    csg_budget().op_limit = needed / 2;
    const Arrangement part = build_arrangement(a, b);
    EXPECT_TRUE(csg_budget_exhausted());
    // The two lists are added together because the stop may fall while either soup is being
    // processed.
    EXPECT_LT(part.triangles_a.size() + part.triangles_b.size(), full.triangles_a.size() + full.triangles_b.size());
}

}  // namespace
}  // namespace brisel::geometry::csg
