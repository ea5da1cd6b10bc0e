/*
 * Exercises union and difference of triangle soups built from boxes and prisms, comparing results
 * exactly rather than within a tolerance. The table-driven tests build soups from corner pairs,
 * run the boolean, then pass the output through a closedness check and a rational volume sum.
 * Other tests compare whole triangle lists, so triangle order and corner coordinates count too.
 * The work budget is shared state outside the tests, which the fixture puts back to its defaults
 * around each test.
 */
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <map>
#include <utility>
#include <vector>

#include "geometry/csg/budget.h"
#include "geometry/csg/nary_boolean.h"
#include "geometry/kernel/rational.h"
#include "geometry/tests/csg_contact_fixture.h"

namespace brisel::geometry::csg {
namespace {

using testing::box_soup;
using testing::Soup;

class CsgNaryBoolean : public ::testing::Test {
protected:
    // Resetting before and after keeps a limit lowered in one test from reaching another, in this
    // fixture or elsewhere in the same process.
    void SetUp() override { csg_budget() = CsgBudget{}; }
    void TearDown() override { csg_budget() = CsgBudget{}; }
};

// Exact volume (the tests' corners are dyadic, so f64 coordinates are exact).
mpq_class volume(const std::vector<KernelTriangle>& soup) {
    // Sums a . (b x c) over the triangles, six times the signed volume of the tetrahedron each
    // spans with the origin. The parts outside the solid cancel only if the soup is closed, so the
    // volume means little without closed(). Outward winding gives a positive result.
    mpq_class six = 0;
    for (const KernelTriangle& t : soup) {
        const kernel::RationalVec a = kernel::rational_coords(t[0]), b = kernel::rational_coords(t[1]),
                                  c = kernel::rational_coords(t[2]);
        six += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return six / 6;
}

// Every directed edge is matched by its reverse exactly as often (closed and consistently wound;
// a face that comes out twice leaves two unmatched copies of its edges).
bool closed(const std::vector<KernelTriangle>& soup) {
    std::map<std::pair<Vec3, Vec3>, int> balance;
    for (const KernelTriangle& t : soup)
        for (int k = 0; k < 3; ++k) {
            const Vec3& a = t[k];
            const Vec3& b = t[(k + 1) % 3];
            // An edge and its reverse share one key, smaller corner first, and count +1 and -1.
            // Corners must match exactly. A triangle with a repeated corner takes the else branch
            // and leaves a -1 that nothing raises, so the soup counts as open.
            if (a < b) ++balance[{a, b}];
            else --balance[{b, a}];
        }
    for (const auto& [edge, n] : balance)
        if (n != 0) return false;
    return true;
}

struct UnionCase {
    const char* name;
    std::vector<std::pair<Vec3, Vec3>> boxes;
    // Compared exactly, so it must be a value a double holds without rounding.
    double volume;
};

TEST_F(CsgNaryBoolean, UnionsAreClosedWithTheRightVolume) {
    // Volumes follow from inclusion and exclusion: "overlapping" is 8 + 8 - 1 = 15. The three
    // crossing bars of volume 4 share one unit cube, counted three times in 12, so 2 comes off.
    const UnionCase cases[] = {
        {"disjoint", {{{0, 0, 0}, {1, 1, 1}}, {{3, 3, 3}, {4, 4, 4}}}, 2},
        {"overlapping", {{{0, 0, 0}, {2, 2, 2}}, {{1, 1, 1}, {3, 3, 3}}}, 15},
        {"face to face", {{{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {2, 1, 1}}}, 2},
        {"flush overlap: four shared planes", {{{0, 0, 0}, {2, 2, 2}}, {{1, 0, 0}, {3, 2, 2}}}, 12},
        {"three in a row, flush", {{{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {3, 1, 1}}, {{2, 0, 0}, {4, 1, 1}}}, 4},
        {"contained", {{{0, 0, 0}, {4, 4, 4}}, {{1, 1, 1}, {2, 2, 2}}}, 64},
        {"contained near the far corner of a large box",
         {{{-256, -256, -256}, {256, 256, 256}}, {{-255, -255, -255}, {-254, -254, -254}}},
         512.0 * 512.0 * 512.0},
        {"crossing bars", {{{0, 1, 1}, {4, 2, 2}}, {{1, 0, 1}, {2, 4, 2}}, {{1, 1, 0}, {2, 2, 4}}}, 3 * 4 - 2},
    };
    for (const UnionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TriangleSoup> soups;
        for (const auto& [lo, hi] : c.boxes) soups.push_back(box_soup(lo, hi));
        const std::vector<KernelTriangle> out = arrangement_boolean_many(soups);
        EXPECT_TRUE(closed(out));
        EXPECT_EQ(volume(out), mpq_class(c.volume));
    }
}

TEST_F(CsgNaryBoolean, DisjointSoupsComeBackUnchanged) {
    const Soup a = box_soup({0, 0, 0}, {1, 1, 1}), b = box_soup({3, 3, 3}, {4, 4, 4});
    const std::vector<TriangleSoup> soups = {a, b};
    Soup both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Soups that do not touch are expected back as a plain concatenation in input order.
    EXPECT_EQ(arrangement_boolean_many(soups), both);
    const std::vector<TriangleSoup> one = {a};
    EXPECT_EQ(arrangement_boolean_many(one), a);
    EXPECT_TRUE(arrangement_boolean_many({}).empty());
}

TEST_F(CsgNaryBoolean, RerunsAreIdentical) {
    testing::OperandGenerator gen(99, 0.25, 3);
    const std::vector<TriangleSoup> soups = {gen.box(), gen.prism(), gen.box()};
    const std::vector<KernelTriangle> first = arrangement_boolean_many(soups);
    // Vector equality also catches a result that is the same solid with its triangles in another
    // order.
    EXPECT_EQ(arrangement_boolean_many(soups), first);
}

struct DifferenceCase {
    const char* name;
    std::vector<std::pair<Vec3, Vec3>> cutters;
    double volume;
};

TEST_F(CsgNaryBoolean, OneHostManyCutters) {
    const Soup host = box_soup({0, 0, 0}, {4, 4, 4});
    // Cutters reach past the host, so only the part within z 0 to 4 counts. The overlapping holes
    // cover 2 + 2 - 1 = 3 in plan, times 4 is 12. The flush pocket removes 2 x 2 x 2 = 8, leaving
    // the hole 1 x 1 x 2 = 2 below it.
    const DifferenceCase cases[] = {
        {"two holes", {{{1, 1, -1}, {2, 2, 5}}, {{2.5, 2.5, -1}, {3.5, 3.5, 5}}}, 64 - 4 - 4},
        {"overlapping holes", {{{1, 1, -1}, {3, 2, 5}}, {{2, 1, -1}, {3, 3, 5}}}, 64 - 12},
        {"abutting pockets", {{{1, 1, 2}, {2, 2, 5}}, {{2, 1, 2}, {3, 2, 5}}}, 64 - 4},
        {"a flush pocket and a hole through it", {{{1, 1, 2}, {3, 3, 4}}, {{1.5, 1.5, -1}, {2.5, 2.5, 5}}}, 64 - 8 - 2},
        {"a cutter inside another", {{{1, 1, -1}, {3, 3, 5}}, {{1.5, 1.5, 1}, {2, 2, 2}}}, 64 - 16},
    };
    for (const DifferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TriangleSoup> cutters;
        for (const auto& [lo, hi] : c.cutters) cutters.push_back(box_soup(lo, hi));
        const std::optional<std::vector<KernelTriangle>> out = flattened_difference(host, cutters);
        // ASSERT, not EXPECT: the lines below dereference the optional.
        ASSERT_TRUE(out);
        EXPECT_TRUE(closed(*out));
        EXPECT_EQ(volume(*out), mpq_class(c.volume));
        EXPECT_EQ(flattened_difference_unchecked(host, cutters), *out);
    }
}

TEST_F(CsgNaryBoolean, CuttersApartFromTheHostLeaveItAsItIs) {
    const Soup host = box_soup({0, 0, 0}, {1, 1, 1});
    // The second cutter spans the host's y and z ranges and is apart from it in x alone.
    const std::vector<TriangleSoup> cutters = {box_soup({3, 3, 3}, {4, 4, 4}), box_soup({-3, 0, 0}, {-2, 1, 1})};
    const auto out = flattened_difference(host, cutters);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, host);
    EXPECT_EQ(flattened_difference(host, std::vector<TriangleSoup>{}), host);
    EXPECT_TRUE(flattened_difference_unchecked(Soup{}, std::vector<TriangleSoup>{}).empty());
}

TEST_F(CsgNaryBoolean, ATinyBudgetStopsTheArrangementEarly) {
    testing::OperandGenerator gen(3, 0.25, 7);
    const Soup host = box_soup({0, 0, 0}, {2, 2, 2});
    const std::vector<TriangleSoup> cutters = {gen.prism(), gen.prism(), gen.box()};
    const std::vector<KernelTriangle> full = flattened_difference_unchecked(host, cutters);
    // Shows that the default budget is enough for these operands, so the empty results below come
    // from the lowered limit.
    EXPECT_FALSE(csg_budget_exhausted());
    csg_budget().op_limit = 1;
    csg_budget().op_work = 1;
    // A stopped run gives an empty soup, not a partial one. Empty input gives the same, so
    // csg_budget_exhausted() is what tells the two apart.
    EXPECT_TRUE(flattened_difference_unchecked(host, cutters).empty());
    EXPECT_TRUE(arrangement_boolean_many(cutters).empty());
    EXPECT_TRUE(csg_budget_exhausted());
}

}  // namespace
}  // namespace brisel::geometry::csg
