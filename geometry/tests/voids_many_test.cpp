// One wall with hundreds of openings, past what one cell grid of the box path takes: every
// opening is cut, by the parametric and by the general path, and the result is closed and has
// the volume of the wall less its openings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "geometry/csg/mesh_query.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/tests/step_fixture.h"
#include "geometry/voids/geom.h"
#include "geometry/voids/rect_fast.h"
#include "geometry/voids/synthesis.h"
#include "geometry/voids/void_set.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

// Every size a multiple of 1/64, so the box paths' 2^-16 grid moves no face and the volumes
// compare tightly.
constexpr double kLength = 8, kThick = 0.25, kHeight = 4;

struct Opening {
    double x0, width, z0, height;
    bool triangle = false;          // a prism of the triangle (x0, z0), (x0 + width, z0), (x0 + width / 2, z0 + height)
    double depth = kThick + 0.125;  // from 1/16 in front of the wall
};

std::string num(double v) { return testing::step_real(v); }

// The wall (#12) and its openings (#100, #120, ...), each extruded across the wall's thickness
// with some spare on both sides.
// With `gable` the wall's top rises to a ridge 1 above its middle (an elevation extruded across
// the wall), so the wall is no box.
std::string wall_file(const std::vector<Opening>& openings, bool gable = false) {
    std::ostringstream s;
    s << "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCDIRECTION((0.,0.,1.));\n#3=IFCDIRECTION((1.,0.,0.));\n"
      << "#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n#5=IFCLOCALPLACEMENT($,#4);\n"
      << "#6=IFCCARTESIANPOINT((" << num(kLength / 2) << "," << num(kThick / 2)
      << "));\n#7=IFCAXIS2PLACEMENT2D(#6,$);\n"
      << "#30=IFCCARTESIANPOINT((0.,0.,0.));\n#31=IFCDIRECTION((1.,0.,0.));\n#32=IFCAXIS2PLACEMENT3D(#30,$,$);\n"
      << "#33=IFCDIRECTION((0.,1.,0.));\n";
    if (gable) {
        // Local y = -z, so the elevation's points are written with z negated.
        s << "#40=IFCCARTESIANPOINT((0.,0.));\n#41=IFCCARTESIANPOINT((" << num(kLength) << ",0.));\n"
          << "#42=IFCCARTESIANPOINT((" << num(kLength) << "," << num(-kHeight) << "));\n"
          << "#43=IFCCARTESIANPOINT((" << num(kLength / 2) << "," << num(-kHeight - 1) << "));\n"
          << "#44=IFCCARTESIANPOINT((0.," << num(-kHeight) << "));\n#45=IFCPOLYLINE((#40,#41,#42,#43,#44,#40));\n"
          << "#8=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#45);\n#46=IFCAXIS2PLACEMENT3D(#30,#33,#31);\n"
          << "#9=IFCEXTRUDEDAREASOLID(#8,#46,#2," << num(kThick) << ");\n";
    } else {
        s << "#8=IFCRECTANGLEPROFILEDEF(.AREA.,$,#7," << num(kLength) << "," << num(kThick) << ");\n"
          << "#9=IFCEXTRUDEDAREASOLID(#8,#32,#2," << num(kHeight) << ");\n";
    }
    s << "#10=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#9));\n"
      << "#11=IFCPRODUCTDEFINITIONSHAPE($,$,(#10));\n#12=IFCWALL('w',$,'W',$,$,#5,#11,$,$);\n";
    int id = 100;
    for (const Opening& o : openings) {
        // Local z along the wall's thickness (y), local x along its length, local y = -z.
        s << "#" << id << "=IFCCARTESIANPOINT((" << num(o.x0) << ",-0.0625," << num(o.z0) << "));\n"
          << "#" << id + 1 << "=IFCAXIS2PLACEMENT3D(#" << id << ",#33,#31);\n";
        if (o.triangle) {
            s << "#" << id + 2 << "=IFCCARTESIANPOINT((0.,0.));\n#" << id + 3 << "=IFCCARTESIANPOINT((" << num(o.width)
              << ",0.));\n#" << id + 4 << "=IFCCARTESIANPOINT((" << num(o.width / 2) << "," << num(-o.height) << "));\n"
              << "#" << id + 9 << "=IFCPOLYLINE((#" << id + 2 << ",#" << id + 3 << ",#" << id + 4 << ",#" << id + 2
              << "));\n"
              << "#" << id + 4 + 6 << "=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#" << id + 9 << ");\n";
        } else {
            s << "#" << id + 2 << "=IFCCARTESIANPOINT((" << num(o.width / 2) << "," << num(-o.height / 2) << "));\n"
              << "#" << id + 3 << "=IFCAXIS2PLACEMENT2D(#" << id + 2 << ",$);\n"
              << "#" << id + 10 << "=IFCRECTANGLEPROFILEDEF(.AREA.,$,#" << id + 3 << "," << num(o.width) << ","
              << num(o.height) << ");\n";
        }
        s << "#" << id + 5 << "=IFCEXTRUDEDAREASOLID(#" << id + 10 << ",#" << id + 1 << ",#2," << num(o.depth) << ");\n"
          << testing::opening_element_records(id);
        id += 20;
    }
    return s.str();
}

std::vector<std::uint32_t> opening_ids(std::size_t n) { return testing::opening_element_ids(n); }

// `count` openings of 10/64 square on a 20/64 grid, row by row (25 to a row).
std::vector<Opening> grid(std::size_t count) {
    std::vector<Opening> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({0.125 + 0.3125 * static_cast<double>(i % 25), 0.15625,
                       0.125 + 0.3125 * static_cast<double>(i / 25), 0.15625});
    return out;
}

// Rows shifted against each other, widths that alternate, and every third row a run of
// openings that touch end to end.
std::vector<Opening> irregular() {
    std::vector<Opening> out;
    for (int r = 0; r < 12; ++r) {
        const double z0 = 0.125 + 0.3125 * r, shift = 0.046875 * (r % 5);
        if (r % 3 == 2) {
            for (int c = 0; c < 24; ++c) out.push_back({0.125 + shift + 0.3125 * c, 0.3125, z0, 0.1875});
            continue;
        }
        for (int c = 0; c < 24; ++c)
            out.push_back({0.125 + shift + 0.3125 * c, c % 2 ? 0.09375 : 0.15625, z0, 0.15625});
    }
    return out;
}

double opening_volume(const Opening& o) {
    return (o.triangle ? 0.5 : 1.0) * o.width * o.height * std::fmin(o.depth - 0.0625, kThick);
}

struct Cut {
    Mesh mesh;
    RectFastCounters fast;
    ThreadDiagnostics failures;
};

Cut cut_wall(const std::vector<Opening>& openings, bool general, bool gable) {
    StepFixture f(wall_file(openings, gable));
    GeometryRouter r;
    auto host = process_element(r, f.entity(12), f.decoder());
    EXPECT_TRUE(host) << (host ? "" : host.error().to_string());
    VoidSet set = prepare_void_set(r, f.entity(12), opening_ids(openings.size()), f.decoder());
    if (general) set.rect_host.reset();
    Cut out;
    out.mesh = subtract_void_set(r, host ? *host : Mesh{}, set, 12);
    out.fast = take_rect_fast_counters(r);
    (void)take_host_diagnostics(r);
    out.failures = flush_thread_diagnostics(r);
    return out;
}

TEST(ManyOpenings, EveryOpeningIsCutAndTheWallStaysClosed) {
    struct Case {
        const char* name;
        std::vector<Opening> openings;
        bool gable = false;
    };
    std::vector<Opening> with_triangle = grid(300);
    with_triangle[137].triangle = true;
    std::vector<Opening> niches = grid(200);
    for (std::size_t i = 0; i < niches.size(); i += 3) niches[i].depth = 0.1875;  // 1/8 into the wall
    std::vector<Opening> triangles = grid(150);
    for (Opening& o : triangles) o.triangle = true;
    const std::vector<Case> cases = {
        {"129 in a grid", grid(129)},
        {"300 in a grid", grid(300)},
        {"shifted rows, some touching", irregular()},
        {"one triangle among 300", with_triangle},
        {"every third a niche", niches},
        {"150 triangles, all by exact differences", triangles},
        {"150 openings in a gable wall, no box", grid(150), true},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.openings.size(), voids::kMaxRectCuts) << c.name;
        for (bool general : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (general ? ", general path" : ", parametric path"));
            double want = kLength * kThick * kHeight + (c.gable ? 0.5 * kLength * kThick : 0.0);
            for (const Opening& o : c.openings) {
                want -= opening_volume(o);
                // The parametric path deepens each cut by 0.0001 (on the 2^-16 grid) along its axis.
                if (!general && o.depth - 0.0625 < kThick)
                    want -= o.width * o.height *
                            (std::round((o.depth - 0.0625 + 0.0001) * 65536) / 65536 - (o.depth - 0.0625));
            }
            const Cut cut = cut_wall(c.openings, general, c.gable);
            EXPECT_TRUE(cut.failures.empty());
            EXPECT_TRUE(voids::is_closed_mesh(weld_positions(cut.mesh, 1.0f / 65536)));
            EXPECT_NEAR(voids::signed_volume(cut.mesh), want, 1e-6 * want);
            // Through the middle of every opening the line across the wall meets nothing.
            std::size_t blocked = 0;
            for (const Opening& o : c.openings) {
                if (o.depth < kThick) continue;
                const Vec3 centre{o.x0 + o.width / 2, 0, o.z0 + o.height / (o.triangle ? 3 : 2)};
                blocked += csg::MeshQuery(cut.mesh).line_hits(sub(centre, cut.mesh.origin), {0, 1, 0}) ? 1 : 0;
            }
            EXPECT_EQ(blocked, 0u);
            EXPECT_TRUE(csg::MeshQuery(cut.mesh).line_hits(sub({0.0625, 0, 0.0625}, cut.mesh.origin),
                                                           {0, 1, 0}));                   // solid corner
            EXPECT_EQ(cut.fast.fired, c.openings.front().triangle || c.gable ? 0u : 1u);  // one box cut fired
        }
    }
}

}  // namespace
}  // namespace brisel::geometry

namespace brisel::geometry {
namespace {

// Past 128 boxes the merge of adjacent boxes takes its candidates from buckets: the same boxes
// come out as the pairwise passes make them, chains of boxes merged into one in any order.
TEST(ManyOpenings, AdjacentBoxesMergeAsWithFewBoxes) {
    std::vector<VoidCutter> cutters;
    for (int i = 0; i < 100; ++i) {  // pairs that abut along x
        const double x = 0.5 * i;
        cutters.push_back(VoidCutter::make_box({{x, 0, 0}, {x + 0.2, 0.3, 1}, std::nullopt}));
        cutters.push_back(VoidCutter::make_box({{x + 0.2, 0, 0}, {x + 0.4, 0.3, 1}, std::nullopt}));
    }
    for (int i = 9; i >= 0; --i)  // a chain listed backwards, above the pairs
        cutters.push_back(VoidCutter::make_box({{0.1 * i, 0, 2}, {0.1 * i + 0.1, 0.3, 3}, Vec3{0, 1, 0}}));
    const std::vector<VoidCutter> merged = voids::synthesize_cutters(cutters);
    ASSERT_EQ(merged.size(), 101u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_DOUBLE_EQ(merged[i].box.min[0], 0.5 * i);
        EXPECT_DOUBLE_EQ(merged[i].box.max[0], 0.5 * i + 0.4);
    }
    EXPECT_DOUBLE_EQ(merged[100].box.min[0], 0.0);
    EXPECT_DOUBLE_EQ(merged[100].box.max[0], 1.0);
}

}  // namespace
}  // namespace brisel::geometry

namespace brisel::geometry {
namespace {

// The parametric path sends a host to the general path when two openings overlap by more than
// the margin on all three axes; the sweep must answer as the test of every pair.
TEST(ManyOpenings, OverlapSweepAnswersAsEveryPair) {
    using voids::RectCut;
    auto pairwise = [](const std::vector<RectCut>& cuts, double m) {
        for (std::size_t i = 0; i < cuts.size(); ++i)
            for (std::size_t j = i + 1; j < cuts.size(); ++j) {
                bool all = true;
                for (int k = 0; k < 3; ++k)
                    all = all && cuts[j].max[k] - m > cuts[i].min[k] && cuts[i].max[k] - m > cuts[j].min[k];
                if (all) return true;
            }
        return false;
    };
    const double nan = std::nan("");
    const std::vector<std::pair<const char*, std::vector<RectCut>>> cases = {
        {"apart", {{{0, 0, 0}, {1, 1, 1}}, {{2, 0, 0}, {3, 1, 1}}}},
        {"touching", {{{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {2, 1, 1}}}},
        {"within the margin", {{{0, 0, 0}, {1, 1, 1}}, {{0.99995, 0, 0}, {2, 1, 1}}}},
        {"overlapping", {{{0, 0, 0}, {1, 1, 1}}, {{0.9998, 0.5, 0.5}, {2, 2, 2}}}},
        {"one inside a long one",
         {{{0, 0, 0}, {100, 1, 1}}, {{50, 0.2, 0.2}, {51, 0.4, 0.4}}, {{200, 0, 0}, {201, 1, 1}}}},
        {"NaN", {{{0, 0, 0}, {1, 1, 1}}, {{nan, 0, 0}, {2, 1, 1}}}},
    };
    for (const auto& [name, cuts] : cases)
        EXPECT_EQ(voids::any_cuts_overlap(cuts, 0.0001), pairwise(cuts, 0.0001)) << name;
    // Many boxes on a jittered grid, some nudged into their neighbours.
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<RectCut> cuts;
        for (int i = 0; i < 300; ++i) {
            const double x = (i % 30) * 0.5 + 0.013 * ((i * 7 + trial) % 11),
                         z = (i / 30) * 0.5 + 0.011 * ((i * 5 + trial) % 13);
            const double w = 0.3 + (trial % 2 == 0 && i == trial * 13 ? 0.4 : 0.0);  // odd trials: none overlap
            cuts.push_back({{x, -0.1, z}, {x + w, 0.3, z + 0.3}});
        }
        EXPECT_EQ(voids::any_cuts_overlap(cuts, 0.0001), pairwise(cuts, 0.0001)) << "trial " << trial;
    }
}

}  // namespace
}  // namespace brisel::geometry
