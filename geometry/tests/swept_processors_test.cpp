// Representation-item processors of swept solids, driven by small hand-written records.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "geometry/extrusion/loft.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/processors/swept/directrix.h"
#include "geometry/processors/swept/disk.h"
#include "geometry/processors/swept/revolved.h"
#include "geometry/processors/swept/sweep_frames.h"
#include "geometry/solid_check.h"
#include "step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::StepFixture;

// A 2 x 1 rectangle centred on the origin, directions and placements used below.
const std::string kCommon =
    "#1=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,2.,1.);\n"
    "#2=IFCDIRECTION((0.,0.,1.));\n"
    "#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#4=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
    "#5=IFCCARTESIANPOINT((10.,0.,0.));\n"
    "#6=IFCAXIS2PLACEMENT3D(#5,$,$);\n"
    "#7=IFCAXIS2PLACEMENT2D(#8,$);\n"
    "#8=IFCCARTESIANPOINT((0.,0.));\n";

// Ordered min x, y, z, then max x, y, z; the tests index it directly, so [3] is max x and [5] is
// max z.
std::array<float, 6> bounds(const Mesh& m) { return positions_bounds(m.positions); }

// Puts the case's records behind kCommon and hands record `id` to the processor. kCommon uses #1
// to #8, so the cases number their own records from #20 up. The fixture lives only for this call,
// and the mesh is returned by value.
GeometryResult<Mesh> run(GeometryProcessor& p, const std::string& records, std::uint32_t id, int detail = 2) {
    StepFixture f(kCommon + records);
    core::ProcessorRegistry registry;
    return p.process(f.entity(id), f.decoder(), registry, static_cast<DetailLevel>(detail));
}

TEST(ExtrudedAreaSolid, DirectionsAndPosition) {
    struct Case {
        const char* records;
        std::array<float, 6> box;
    };
    // The offset is the unit direction times the depth: (0, 0.6, 0.8) x 5 moves the end by (0, 3,
    // 4), so y reaches 0.5 + 3 = 3.5. The direction (0.0005, 0, 1) must count as vertical, because
    // a true shift of 0.0015 in x would exceed the tolerance. An empty ratio list extrudes along
    // +z, unlike explicit zeros, which are an error.
    const Case cases[] = {
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#2,3.);", {-1, -0.5f, 0, 1, 0.5f, 3}},
        {"#20=IFCEXTRUDEDAREASOLID(#1,#6,#2,3.);", {9, -0.5f, 0, 11, 0.5f, 3}},
        {"#20=IFCEXTRUDEDAREASOLID(#1,#7,#2,3.);", {-1, -0.5f, 0, 1, 0.5f, 3}},  // 2D placement ignored
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,3.);#21=IFCDIRECTION((0.,0.,-1.));", {-1, -0.5f, -3, 1, 0.5f, 0}},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,3.);#21=IFCDIRECTION((0.0005,0.,1.));", {-1, -0.5f, 0, 1, 0.5f, 3}},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,5.);#21=IFCDIRECTION((0.,0.6,0.8));", {-1, -0.5f, 0, 1, 3.5f, 4}},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,5.);#21=IFCDIRECTION((0.,-0.6,-0.8));", {-1, -3.5f, -4, 1, 0.5f, 0}},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,2.);#21=IFCDIRECTION(());", {-1, -0.5f, 0, 1, 0.5f, 2}},
    };
    for (const Case& c : cases) {
        ExtrudedAreaSolidProcessor p;
        auto m = run(p, c.records, 20);
        ASSERT_TRUE(m) << c.records << ": " << message_of(m);
        const auto b = bounds(*m);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(b[k], c.box[k], 1e-5) << c.records << " bound " << k;
        // The box can't show a missing or inward-facing triangle, so the mesh is also checked as a
        // solid.
        EXPECT_TRUE(check_solid(*m).ok()) << c.records;
    }
}

// The outlines of a composite profile lie side by side; each becomes its own closed prism.
TEST(ExtrudedAreaSolid, CompositeProfileKeepsEveryOutline) {
    ExtrudedAreaSolidProcessor p;
    auto m = run(p,
                 "#20=IFCEXTRUDEDAREASOLID(#21,$,#2,2.);"
                 "#21=IFCCOMPOSITEPROFILEDEF(.AREA.,$,(#1,#22),$);"
                 "#22=IFCRECTANGLEPROFILEDEF(.AREA.,$,#23,1.,1.);"
                 "#23=IFCAXIS2PLACEMENT2D(#24,$);#24=IFCCARTESIANPOINT((5.,0.));",
                 20);
    ASSERT_TRUE(m) << message_of(m);
    const SolidCheck c = check_solid(*m);
    EXPECT_TRUE(c.ok());
    // The 2 x 1 rectangle and the 1 x 1 square, both 2 deep, give 6; losing the second outline
    // would give 4.
    EXPECT_NEAR(c.signed_volume, (2.0 + 1.0) * 2.0, 1e-5);
    // The square is centred at x = 5 with half width 0.5, which also shows that the profile's own
    // placement was applied.
    EXPECT_NEAR(bounds(*m)[3], 5.5f, 1e-6);
}

TEST(ExtrudedAreaSolid, Errors) {
    struct Case {
        const char* records;
        const char* message;
    };
    // An attribute list that is too short reports "missing", while $ in place of a reference
    // reports "Failed to resolve". Depth is a plain number, so $ there counts as missing.
    const Case cases[] = {
        {"#20=IFCEXTRUDEDAREASOLID();", "ExtrudedAreaSolid missing SweptArea"},
        {"#20=IFCEXTRUDEDAREASOLID($,$,#2,1.);", "Failed to resolve SweptArea"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$);", "ExtrudedAreaSolid missing ExtrudedDirection"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,$,1.);", "Failed to resolve ExtrudedDirection"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#3,1.);", "Expected IfcDirection, got IfcCartesianPoint"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,1.);#21=IFCDIRECTION();", "IfcDirection missing ratios"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,1.);#21=IFCDIRECTION(1.);", "Expected ratio list"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#21,1.);#21=IFCDIRECTION((0.,0.,0.));",
         "ExtrudedAreaSolid has zero-length ExtrudedDirection"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#2,$);", "ExtrudedAreaSolid missing Depth"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,$,#2,0.);", "Depth must be positive"},
        {"#20=IFCEXTRUDEDAREASOLID(#1,#21,#2,1.);#21=IFCAXIS2PLACEMENT3D(IFCLENGTHMEASURE(1.),$,$);",
         "Failed to resolve cartesian point"},
        {"#20=IFCEXTRUDEDAREASOLID(#99,$,#2,1.);", "Entity #99 not found"},
    };
    for (const Case& c : cases) {
        ExtrudedAreaSolidProcessor p;
        auto m = run(p, c.records, 20);
        // Looks for the text anywhere in the message, so added context is allowed. A run that
        // wrongly succeeds yields "ok", which contains none of these texts and therefore fails.
        EXPECT_NE(message_of(m).find(c.message), std::string::npos) << c.records << " gave " << message_of(m);
    }
}

TEST(ExtrudedAreaSolidTapered, FallsBackOrLofts) {
    ExtrudedAreaSolidProcessor plain;
    auto straight = run(plain, "#20=IFCEXTRUDEDAREASOLID(#1,#6,#21,3.);#21=IFCDIRECTION((0.,0.,-1.));", 20);
    // Three ways to have no usable end profile: the attribute left out, $, and a rectangle without
    // its first dimension.
    const char* same[] = {
        "#20=IFCEXTRUDEDAREASOLIDTAPERED(#1,#6,#21,3.);#21=IFCDIRECTION((0.,0.,-1.));",
        "#20=IFCEXTRUDEDAREASOLIDTAPERED(#1,#6,#21,3.,$);#21=IFCDIRECTION((0.,0.,-1.));",
        // An unusable end profile: extruded straight.
        "#20=IFCEXTRUDEDAREASOLIDTAPERED(#1,#6,#21,3.,#22);#21=IFCDIRECTION((0.,0.,-1.));#22=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,$,1.);",
    };
    for (const char* records : same) {
        ExtrudedAreaSolidTaperedProcessor p;
        auto m = run(p, records, 20);
        ASSERT_TRUE(m) << records << ": " << message_of(m);
        // Whole meshes are compared without tolerance, so the fallback has to give the same result
        // as the plain processor, placement and downward direction included.
        EXPECT_EQ(*m, *straight) << records;
    }
    // Downward with an end profile: the start profile stays in the placement plane.
    ExtrudedAreaSolidTaperedProcessor p;
    auto loft = run(p,
                    "#20=IFCEXTRUDEDAREASOLIDTAPERED(#1,$,#21,3.,#22);#21=IFCDIRECTION((0.,0.,-1.));"
                    "#22=IFCCIRCLEPROFILEDEF(.AREA.,$,$,0.25);",
                    20);
    ASSERT_TRUE(loft) << message_of(loft);
    EXPECT_TRUE(check_solid(*loft).ok());
    // Largest |x| found in each end plane. Both start at 0, so if no vertex lay exactly at z = 0
    // or z = -3 the checks below would fail. The rectangle's half width is 1 and the circle's
    // radius 0.25; swapped ends would exchange the two values.
    float top_extent = 0, bottom_extent = 0;
    for (std::size_t v = 0; v < loft->vertex_count(); ++v) {
        const float z = loft->positions[3 * v + 2], x = std::fabs(loft->positions[3 * v]);
        if (z == 0.0f) top_extent = std::max(top_extent, x);
        if (z == -3.0f) bottom_extent = std::max(bottom_extent, x);
    }
    EXPECT_FLOAT_EQ(top_extent, 1.0f);
    EXPECT_NEAR(bottom_extent, 0.25f, 1e-6);
    // The tapered processor puts its own type name into its messages, even where no end profile is
    // given.
    EXPECT_EQ(message_of(run(p, "#20=IFCEXTRUDEDAREASOLIDTAPERED(#1,$,#21,3.);#21=IFCDIRECTION((0.,0.,0.));", 20)),
              "ExtrudedAreaSolidTapered has zero-length ExtrudedDirection");
    EXPECT_EQ(message_of(run(p, "#20=IFCEXTRUDEDAREASOLIDTAPERED(#1,$,#2);", 20)),
              "ExtrudedAreaSolidTapered missing Depth");
}

// Revolution of the profile (1, 0) (2, 0) (2, 1) (1, 1) about the y axis.
std::string revolved(const std::string& angle, bool clockwise = false, const std::string& axis_dir = "$") {
    // Both windings list the same unit square, starting at (1, 0). The axis passes through the
    // origin, and the solid is record #40. Angle and axis_dir are spliced in as raw text, so a
    // caller can pass any STEP value.
    return std::string("#30=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,$,#31);") +
           (clockwise ? "#31=IFCPOLYLINE((#32,#35,#34,#33,#32));" : "#31=IFCPOLYLINE((#32,#33,#34,#35,#32));") +
           "#32=IFCCARTESIANPOINT((1.,0.));#33=IFCCARTESIANPOINT((2.,0.));"
           "#34=IFCCARTESIANPOINT((2.,1.));#35=IFCCARTESIANPOINT((1.,1.));"
           "#36=IFCAXIS1PLACEMENT(#3," +
           axis_dir +
           ");"
           "#40=IFCREVOLVEDAREASOLID(#30,$,#36," +
           angle + ");";
}

TEST(RevolvedAreaSolid, SegmentCountsPerDetailLevel) {
    struct Case {
        const char* angle;
        std::uint64_t segments[5];
        bool closed;
    };
    // Counts double with each detail level and ignore the sign of the angle. They aren't
    // proportional to it: at detail 2 a half turn has 12 segments, but a quarter turn has 8 and
    // not 6, the same as a zero angle.
    const Case cases[] = {
        {"1.5707963267948966", {2, 4, 8, 16, 32}, false},
        {"3.141592653589793", {3, 6, 12, 24, 48}, false},
        {"6.283185307179586", {6, 12, 24, 48, 96}, true},
        {"-6.283185307179586", {6, 12, 24, 48, 96}, true},
        {"6.2570", {6, 12, 24, 48, 96}, true},  // 358.5 degrees meshes as a full turn
        {"0.", {2, 4, 8, 16, 32}, false},
    };
    for (const Case& c : cases) {
        for (int d = 0; d < 5; ++d) {
            const auto steps = revolution_steps(std::stod(c.angle), static_cast<DetailLevel>(d));
            EXPECT_EQ(steps.segments, c.segments[d]) << c.angle << " detail " << d;
            EXPECT_EQ(steps.closed, c.closed) << c.angle;
        }
    }
    // Quarter turn at detail 2: 9 rings of 4 points, 64 wall and 2 x 2 cap triangles, flat-shaded.
    RevolvedAreaSolidProcessor p;
    auto m = run(p, revolved("1.5707963267948966"), 40);
    ASSERT_TRUE(m) << message_of(m);
    // 8 segments x 4 profile edges x 2 triangles make 64 for the wall, and each square cap adds 2.
    EXPECT_EQ(m->triangle_count(), 64u + 4u);
    // Flat shading gives every triangle three vertices of its own, so none are shared.
    EXPECT_EQ(m->vertex_count(), 3 * m->triangle_count());
    // Ring 1 turns (1, 0) by pi / 16 about +y: (cos, 0, -sin).
    bool found = false;
    // Searches all vertices, so the test doesn't depend on their order in the mesh. The negative z
    // also pins the direction of turning: a rotation the other way would put this point at
    // +0.19509.
    for (std::size_t v = 0; v < m->vertex_count() && !found; ++v) {
        found = std::fabs(m->positions[3 * v] - 0.98079f) < 1e-4f &&
                std::fabs(m->positions[3 * v + 2] + 0.19509f) < 1e-4f;
    }
    EXPECT_TRUE(found);
    // A full turn: 2 S n wall triangles, no caps.
    auto full = run(p, revolved("6.283185307179586"), 40);
    ASSERT_TRUE(full);
    // 2 x 24 x 4 = 192. Ends that meet need no caps, and leftover caps would raise the count.
    EXPECT_EQ(full->triangle_count(), 2u * 24u * 4u);
}

// Every winding and angle sign gives a closed solid with positive volume (the ring's area times
// the length of the path of its centroid, 1.5 * |theta|, for this ring).
TEST(RevolvedAreaSolid, OutwardForEveryWindingAndAngleSign) {
    for (bool cw : {false, true}) {
        for (const char* angle :
             {"1.5707963267948966", "-1.5707963267948966", "6.283185307179586", "-6.283185307179586"}) {
            // The second text closes the placement record early and opens record #41; revolved()
            // then adds the closing ");". This gives an axis pointing along -y, which reverses the
            // sense of the turn.
            for (const char* axis : {"$", "#41);#41=IFCDIRECTION((0.,-1.,0.)"}) {
                RevolvedAreaSolidProcessor p;
                // At detail 4 a quarter turn has 32 flat segments. Their volume falls short of the
                // round one by about 0.04 %, well inside the 2 % allowed below.
                auto m = run(p, revolved(angle, cw, axis), 40, 4);
                ASSERT_TRUE(m) << message_of(m);
                const SolidCheck c = check_solid(*m);
                EXPECT_TRUE(c.closed) << cw << " " << angle << " " << axis;
                // Uses the size of the angle only, since a negative turn must still give a
                // positive volume.
                const double turn = std::min(std::fabs(std::stod(angle)), 2 * M_PI);
                EXPECT_NEAR(c.signed_volume, 1.5 * turn, 0.02 * 1.5 * turn) << cw << " " << angle << " " << axis;
            }
        }
    }
}

TEST(RevolvedAreaSolid, HolesAreTurnedAndCutFromTheCaps) {
    // A 2 x 2 square with a 1 x 1 hole, both centred at x = 2 and both listed counter-clockwise,
    // so the hole can't be recognised by an opposite winding.
    const std::string records =
        "#50=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#31,(#51));"
        "#31=IFCPOLYLINE((#32,#33,#34,#35,#32));"
        "#32=IFCCARTESIANPOINT((1.,0.));#33=IFCCARTESIANPOINT((3.,0.));"
        "#34=IFCCARTESIANPOINT((3.,2.));#35=IFCCARTESIANPOINT((1.,2.));"
        "#51=IFCPOLYLINE((#52,#53,#54,#55,#52));"
        "#52=IFCCARTESIANPOINT((1.5,0.5));#53=IFCCARTESIANPOINT((2.5,0.5));"
        "#54=IFCCARTESIANPOINT((2.5,1.5));#55=IFCCARTESIANPOINT((1.5,1.5));"
        "#36=IFCAXIS1PLACEMENT(#3,$);";
    // The quarter turn has caps that the hole must be cut from; the full turn has none, leaving
    // only the inner and outer walls.
    for (const char* angle : {"1.5707963267948966", "6.283185307179586"}) {
        RevolvedAreaSolidProcessor p;
        auto m = run(p, records + "#40=IFCREVOLVEDAREASOLID(#50,$,#36," + angle + ");", 40, 4);
        ASSERT_TRUE(m) << message_of(m);
        const SolidCheck c = check_solid(*m);
        EXPECT_TRUE(c.closed) << angle;
        const double turn = std::stod(angle);
        // Net area 3 at radius 2 gives 6 x turn, about 9.42 for the quarter. Ignoring the hole
        // would give 12.57.
        EXPECT_NEAR(c.signed_volume, (4.0 - 1.0) * 2.0 * turn, 0.02 * 6.0 * turn) << angle;
    }
}

TEST(RevolvedAreaSolid, Errors) {
    struct Case {
        const char* records;
        const char* message;
    };
    // Some cases refer to #36 without defining it. They still expect the swept area message, so
    // the profile must be resolved before the axis is looked at.
    const Case cases[] = {
        {"#40=IFCREVOLVEDAREASOLID();", "RevolvedAreaSolid missing SweptArea"},
        {"#40=IFCREVOLVEDAREASOLID($,$,#36,1.);", "Failed to resolve SweptArea"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$);", "RevolvedAreaSolid missing Axis"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$,$,1.);", "Failed to resolve Axis"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$,#36,$);#36=IFCAXIS1PLACEMENT(#3,$);", "RevolvedAreaSolid missing Angle"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$,#36,1.);#36=IFCAXIS1PLACEMENT();", "Axis1Placement missing Location"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$,#36,1.);#36=IFCAXIS1PLACEMENT($,$);", "Failed to resolve axis location"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$,#36,1.);#36=IFCAXIS1PLACEMENT(#37,$);#37=IFCCARTESIANPOINT($);",
         "Axis location missing coordinates"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$,#36,1.);#36=IFCAXIS1PLACEMENT(#3,1.);", "Failed to resolve axis direction"},
        {"#40=IFCREVOLVEDAREASOLID(#1,$,#36,1.);#36=IFCAXIS1PLACEMENT(#3,#37);#37=IFCDIRECTION();",
         "Axis direction missing coordinates"},
    };
    for (const Case& c : cases) {
        RevolvedAreaSolidProcessor p;
        EXPECT_EQ(message_of(run(p, c.records, 40)), c.message) << c.records;
    }
}

TEST(SweepFrames, TransportAndDegeneratePaths) {
    auto f = compute_sweep_frames({{0, 0, 0}, {0, 0, 1}});
    ASSERT_EQ(f.normals.size(), 2u);
    EXPECT_EQ(f.normals[0], (Vec3{0, 1, 0}));
    // The binormal is tangent x normal: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0). The disk tests rely on
    // this orientation for their first ring.
    EXPECT_EQ(f.binormals[0], (Vec3{-1, 0, 0}));
    EXPECT_EQ(f.normals[1], f.normals[0]);

    f = compute_sweep_frames({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    // The path stays in the xy plane, so a normal along z is perpendicular to all of it and needs
    // no turning.
    for (const Vec3& n : f.normals) EXPECT_EQ(n, (Vec3{0, 0, 1}));
    // The tangent at the corner lies halfway between +x and +y, (0.707, 0.707, 0), and its cross
    // product with z has x = 0.707.
    EXPECT_NEAR(f.binormals[1][0], 0.70710678, 1e-8);
    EXPECT_NEAR(f.binormals[2][0], 1.0, 1e-12);

    f = compute_sweep_frames({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}});  // reversal: carried over
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.normals[i], (Vec3{0, 0, 1}));
        // A frame computed afresh for travel along -x would have the binormal (0, 1, 0) and mirror
        // the ring; keeping the first one avoids that twist.
        EXPECT_EQ(f.binormals[i], (Vec3{0, -1, 0}));
    }
    // Coincident neighbours give no tangent of their own: the previous one is carried forward.
    f = compute_sweep_frames({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
    // The first two points coincide, and so do the points on either side of point 3, so both a
    // segment and a difference across a point can have zero length. Dividing by that length would
    // give NaN.
    for (std::size_t i = 0; i < f.tangents.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(f.tangents[i][k]) && std::isfinite(f.normals[i][k]) &&
                        std::isfinite(f.binormals[i][k]));
        }
    }
    // A single point has no direction, so the result is empty.
    EXPECT_TRUE(compute_sweep_frames({{1, 2, 3}}).tangents.empty());

    // The normal follows the winding, and the flag tells whether it is meaningful. Collinear
    // points enclose no area and return +z with false.
    EXPECT_EQ(newell_normal({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), std::make_pair(Vec3{0, 0, 1}, true));
    EXPECT_EQ(newell_normal({{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}), std::make_pair(Vec3{0, 0, -1}, true));
    EXPECT_EQ(newell_normal({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), std::make_pair(Vec3{0, 0, 1}, false));
}

// #60 is a straight path of length 1 along z. #62 goes 2 along x and then 3 along y, and lists its
// corner twice.
const std::string kPolyline2 =
    "#60=IFCPOLYLINE((#3,#61));#61=IFCCARTESIANPOINT((0.,0.,1.));"
    "#62=IFCPOLYLINE((#3,#63,#63,#64));#63=IFCCARTESIANPOINT((2.,0.,0.));#64=IFCCARTESIANPOINT((2.,3.,0.));";

TEST(SweptDiskSolid, CountsAndHollowTubes) {
    struct Case {
        std::string item;
        int detail;
        std::size_t vertices, triangles;
    };
    // With n sides per ring, a solid disk has n vertices per path point plus 2 cap centres. At
    // detail 2 n is 24: 2 x 24 + 2 = 50 vertices, and 48 wall plus 48 cap triangles. The bent path
    // has three rings, so 74 vertices; keeping the repeated point would give 98. A tube has four
    // rings and no centres, and its ring-shaped ends take 48 triangles each.
    const Case cases[] = {
        {"#70=IFCSWEPTDISKSOLID(#60,0.5,$,$,$);", 2, 50, 96},
        {"#70=IFCSWEPTDISKSOLID(#60,0.5,$,$,$);", 0, 14, 24},
        {"#70=IFCSWEPTDISKSOLID(#60,0.5,$,$,$);", 4, 194, 384},
        {"#70=IFCSWEPTDISKSOLID(#62,0.5,$,$,$);", 2, 74, 144},     // the repeated point is dropped
        {"#70=IFCSWEPTDISKSOLID(#60,0.5,0.25,$,$);", 2, 96, 192},  // hollow: bore and ring ends
    };
    for (const Case& c : cases) {
        SweptDiskSolidProcessor p;
        auto m = run(p, kPolyline2 + c.item, 70, c.detail);
        ASSERT_TRUE(m) << c.item << ": " << message_of(m);
        EXPECT_EQ(m->vertex_count(), c.vertices) << c.item;
        EXPECT_EQ(m->triangle_count(), c.triangles) << c.item;
        const SolidCheck check = check_solid(*m);
        EXPECT_TRUE(check.ok()) << c.item << " open " << check.open_edges << " volume " << check.signed_volume;
        for (float v : m->normals) EXPECT_TRUE(std::isfinite(v));
    }
    // Trimming parameters: a line runs between its parameters; a circle ignores them.
    const std::string line = "#65=IFCLINE(#3,#66);#66=IFCVECTOR(#67,1.);#67=IFCDIRECTION((0.,0.,1.));";
    const std::string circle = "#68=IFCCIRCLE(#4,3.);";
    struct Trim {
        std::string item;
        float max_z, max_x;
    };
    // The line has a unit vector along z, so parameter 5 ends the disk at z = 5. For the circle,
    // radius 3 plus disk radius 0.5 reaches x = 3.5.
    const Trim trims[] = {
        {line + "#70=IFCSWEPTDISKSOLID(#65,0.5,$,$,5.);", 5.0f, 0.5f},
        {circle + "#70=IFCSWEPTDISKSOLID(#68,0.5,$,0.,0.25);", 0.5f, 3.5f},
    };
    for (const Trim& t : trims) {
        SweptDiskSolidProcessor p;
        auto m = run(p, t.item, 70);
        ASSERT_TRUE(m) << t.item << ": " << message_of(m);
        EXPECT_NEAR(bounds(*m)[5], t.max_z, 1e-5) << t.item;
        EXPECT_NEAR(bounds(*m)[3], t.max_x, 1e-2) << t.item;
    }

    SweptDiskSolidProcessor p;
    auto m = run(p, kPolyline2 + "#70=IFCSWEPTDISKSOLID(#60,0.5,$,$,$);", 70);
    EXPECT_NEAR(m->positions[1], 0.5f, 1e-7);    // ring vertex 0 at (0, r, 0)
    // Index 18 is the x of vertex 6, a quarter of the way round the 24-sided ring, so the ring
    // runs from the normal +y towards the binormal -x.
    EXPECT_NEAR(m->positions[18], -0.5f, 1e-7);  // vertex 6 at (-r, 0, 0)
    auto hollow = run(p, kPolyline2 + "#70=IFCSWEPTDISKSOLID(#60,0.5,0.25,$,$);", 70);
    // Area pi x 0.1875 times length 1 is about 0.589. The 24-sided rings give about 0.582, which
    // the tolerance of 0.02 allows for.
    EXPECT_NEAR(check_solid(*hollow).signed_volume, M_PI * (0.25 - 0.0625), 0.02);

    EXPECT_EQ(message_of(run(p, "#70=IFCSWEPTDISKSOLID();", 70)), "SweptDiskSolid missing Directrix");
    EXPECT_EQ(message_of(run(p, kPolyline2 + "#70=IFCSWEPTDISKSOLID(#60,$);", 70)), "SweptDiskSolid missing Radius");
    EXPECT_EQ(message_of(run(p, "#70=IFCSWEPTDISKSOLID($,1.);", 70)), "Failed to resolve Directrix");
    // Equal trim parameters leave no path to sweep; that is a success with an empty mesh, not an
    // error.
    auto empty = run(p, kPolyline2 + "#70=IFCSWEPTDISKSOLID(#62,0.5,$,1.5,1.5);", 70);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(DirectrixSweptAreaSolid, SquareAlongLineAndBothTypesAlike) {
    const std::string profile =
        "#80=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);"
        "#81=IFCPOLYLINE((#3,#82));#82=IFCCARTESIANPOINT((0.,0.,5.));";
    // The same processor object serves all runs here, so results must not depend on what it
    // handled before.
    DirectrixSweptAreaSolidProcessor p;
    auto a = run(p, profile + "#90=IFCSURFACECURVESWEPTAREASOLID(#80,$,#81,$,$,$);", 90);
    ASSERT_TRUE(a) << message_of(a);
    // Two rings of four corners. The caps reuse the wall's vertices, and 4 quads plus 2 square
    // caps make 12 triangles.
    EXPECT_EQ(a->vertex_count(), 8u);
    EXPECT_EQ(a->triangle_count(), 12u);
    EXPECT_TRUE(check_solid(*a).ok());
    EXPECT_NEAR(check_solid(*a).signed_volume, 5.0, 1e-5);
    auto b = run(p, profile + "#90=IFCFIXEDREFERENCESWEPTAREASOLID(#80,$,#81,$,$,#2);", 90);
    ASSERT_TRUE(b);
    // Neither the type name nor the reference direction #2 may change the mesh on this straight
    // path.
    EXPECT_EQ(*a, *b);

    // A clockwise outline with a hole, swept along a bent path: closed and outward.
    const std::string holed =
        "#83=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,$,#84,(#85));"
        "#84=IFCPOLYLINE((#101,#104,#103,#102,#101));"
        "#85=IFCPOLYLINE((#105,#106,#107,#108,#105));"
        "#101=IFCCARTESIANPOINT((-1.,-1.));#102=IFCCARTESIANPOINT((1.,-1.));"
        "#103=IFCCARTESIANPOINT((1.,1.));#104=IFCCARTESIANPOINT((-1.,1.));"
        "#105=IFCCARTESIANPOINT((-0.5,-0.5));#106=IFCCARTESIANPOINT((0.5,-0.5));"
        "#107=IFCCARTESIANPOINT((0.5,0.5));#108=IFCCARTESIANPOINT((-0.5,0.5));"
        "#86=IFCPOLYLINE((#3,#87,#88));#87=IFCCARTESIANPOINT((10.,0.,0.));#88=IFCCARTESIANPOINT((10.,10.,0.));";
    // Here the hole is wound opposite to the outline. The bend from +x to +y adds a middle ring,
    // where the walls of both loops have to join without gaps.
    auto bent = run(p, holed + "#90=IFCSURFACECURVESWEPTAREASOLID(#83,#6,#86,$,$,$);", 90);
    ASSERT_TRUE(bent) << message_of(bent);
    const SolidCheck c = check_solid(*bent);
    EXPECT_TRUE(c.ok()) << c.open_edges << " " << c.signed_volume;

    EXPECT_EQ(message_of(run(p, "#90=IFCSURFACECURVESWEPTAREASOLID();", 90)),
              "SurfaceCurveSweptAreaSolid missing SweptArea");
    // Both record types report errors under the SurfaceCurveSweptAreaSolid name, so this
    // fixed-reference record expects it too.
    EXPECT_EQ(message_of(run(p, profile + "#90=IFCFIXEDREFERENCESWEPTAREASOLID(#80,$);", 90)),
              "SurfaceCurveSweptAreaSolid missing Directrix");
    EXPECT_EQ(message_of(run(p, profile + "#90=IFCSURFACECURVESWEPTAREASOLID(#80,$,$);", 90)),
              "Failed to resolve Directrix");
}

}  // namespace
}  // namespace brisel::geometry
