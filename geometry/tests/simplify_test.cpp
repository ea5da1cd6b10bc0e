/*
 * Checks that simplifying a ring thins dense curves down to points of the input, and that the
 * input comes back unchanged when thinning would gain nothing or spoil the shape. Most rings come
 * from circle, either closed by repeating the first point or left open. Results are compared
 * exactly, so a surviving point must be a copy and not a recomputed one. The self-intersection
 * predicate is tested on its own at the end.
 */
#include "geometry/profiles/simplify.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace brisel::geometry {
namespace {

Ring2 circle(double r, int n, bool closed) {
    Ring2 out;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        out.push_back({r * std::cos(a), r * std::sin(a)});
    }
    if (closed) out.push_back(out.front());
    return out;
}

TEST(SimplifyProfile, DenseCircleKeepsEverySixteenthOfATurn) {
    for (double radius : {1.0, 0.1}) {  // 0.1 runs on the absolute floor of the tolerance
        const Ring2 in = circle(radius, 720, true);
        const Ring2 out = simplify_profile(in);
        // 720 points lie half a degree apart; keeping every 45th gives 22.5 degree steps, so 16
        // points plus the repeated closing one.
        ASSERT_EQ(out.size(), 17u) << radius;
        EXPECT_EQ(out.front(), in.front());
        EXPECT_EQ(out.back(), out.front());
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], in[i * 45]) << i;
    }
}

TEST(SimplifyProfile, UnsafeOrUselessResultsReturnTheInput) {
    struct Case {
        const char* name;
        Ring2 ring;
    };
    Ring2 square_edges;  // 4 corners, every side cut into 50 collinear pieces: only 4 would remain
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k < 50; ++k) {
            // f stops at 0.98, so each corner appears once, as the first point of its side.
            const double f = k / 50.0;
            const Point2 p[] = {{f, 0}, {1, f}, {1 - f, 1}, {0, 1 - f}};
            square_edges.push_back(p[side]);
        }
    Ring2 dense_arc_with_chord;  // half circle closed by its diameter: one edge is far too long
    for (int i = 0; i <= 400; ++i) {
        // Arc steps are about 0.008 long, while the closing edge from (-1, 0) back to (1, 0) is 2.
        const double a = std::numbers::pi * i / 400;
        dense_arc_with_chord.push_back({std::cos(a), std::sin(a)});
    }
    Ring2 comb;  // thin teeth: concave corners carry much of the outline
    for (int i = 0; i < 40; ++i) {
        comb.push_back({i * 0.1, 0.0});
        comb.push_back({i * 0.1, 0.05});
        comb.push_back({i * 0.1 + 0.05, 0.05});
        comb.push_back({i * 0.1 + 0.05, 0.0});
    }
    comb.push_back({4.0, 0.0});
    comb.push_back({4.0, -0.01});
    comb.push_back({0.0, -0.01});
    const Case cases[] = {
        {"23 points", circle(1, 23, false)},   {"closed 24 points", circle(1, 23, true)},
        {"coarse ring", circle(1, 30, false)}, {"only corners would remain", square_edges},
        {"long edge", dense_arc_with_chord},   {"comb", comb},
    };
    for (const Case& c : cases) EXPECT_EQ(simplify_profile(c.ring), c.ring) << c.name;
}

TEST(SimplifyProfile, OpenSequenceStaysOpen) {
    const Ring2 in = circle(1, 720, false);
    const Ring2 out = simplify_profile(in);
    ASSERT_LT(out.size(), in.size());
    EXPECT_GE(out.size(), 12u);
    EXPECT_NE(out.back(), out.front());
}

TEST(SimplifyProfile, SelfIntersectionTest) {
    const Ring2 square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Ring2 bow_tie = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    // In the bow tie the edge (0,0)-(1,1) crosses (1,0)-(0,1) at (0.5, 0.5).
    EXPECT_FALSE(ring_self_intersects(square, square.size()));
    EXPECT_TRUE(ring_self_intersects(bow_tie, bow_tie.size()));
}

}  // namespace
}  // namespace brisel::geometry
