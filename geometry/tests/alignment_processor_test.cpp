/*
 * Checks the alignment ribbon at three stages: the type handles for alignment entity names, the
 * list of stations along an axis, and the mesh made from short STEP texts. The mesh tests go
 * through one helper that hands an entity of a StepFixture to a new processor and returns its mesh
 * or error. Vertices come in pairs, one pair per station with the left one first, so station i
 * starts at float 6i and its right vertex at 6i + 3. The position indices in the assertions rest
 * on that layout.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/registry/processor_registry.h"
#include "geometry/processors/alignment/alignment_processor.h"
#include "geometry/processors/alignment/legacy_types.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::StepFixture;

TEST(AlignmentLegacyTypes, NamesAreUnknownWithTheirChecksum) {
    const AlignmentTypes& t = alignment_types();
    const std::pair<core::IfcType, const char*> cells[] = {
        {t.curve, "IFCALIGNMENTCURVE"},
        {t.horizontal, "IFCALIGNMENT2DHORIZONTAL"},
        {t.horizontal_segment, "IFCALIGNMENT2DHORIZONTALSEGMENT"},
        {t.line, "IFCLINESEGMENT2D"},
        {t.arc, "IFCCIRCULARARCSEGMENT2D"},
        {t.transition, "IFCTRANSITIONCURVESEGMENT2D"},
        {t.vertical, "IFCALIGNMENT2DVERTICAL"},
        {t.ver_line, "IFCALIGNMENT2DVERSEGLINE"},
        {t.ver_arc, "IFCALIGNMENT2DVERSEGCIRCULARARC"},
        {t.ver_parabola, "IFCALIGNMENT2DVERSEGPARABOLICARC"},
    };
    for (const auto& [type, name] : cells) {
        EXPECT_TRUE(type.is_unknown()) << name;
        // strlen leaves out the terminating zero, so the CRC-32 covers the upper-case name's
        // characters alone; another spelling or case would give another checksum.
        const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(name), static_cast<uInt>(std::strlen(name)));
        EXPECT_EQ(type.checksum(), crc) << name;
    }
    // A second call must return the same object, so a reference such as t stays usable across
    // calls.
    EXPECT_EQ(&alignment_types(), &t);
    // Both types are unknown, so comparing them has to look past that flag.
    EXPECT_NE(t.line, t.curve);
}

TEST(AlignmentRibbon, StationCountsAndSteps) {
    // Steps are one unit long with a shorter last one: 7.2 gives 8 steps and 9 stations. From 5000
    // steps on the count is capped and the step stretched instead, so 5000.5 gives steps of
    // 1.0001. A zero, negative, NaN or infinite length gives no stations.
    struct Case {
        double h;
        std::size_t count;
        double second;  // the second station, when any
    } cases[] = {
        {0.3, 2, 0.3},
        {1.0, 2, 1.0},
        {7.2, 9, 1.0},
        {5000.0, 5001, 1.0},
        {5000.5, 5001, 5000.5 / 5000.0},
        {1e300, 5001, 1e300 / 5000.0},
        {0.0, 0, 0.0},
        {-3.0, 0, 0.0},
        {NAN, 0, 0.0},
        {INFINITY, 0, 0.0},
    };
    for (const auto& c : cases) {
        const auto s = ribbon_stations(c.h);
        ASSERT_EQ(s.size(), c.count) << c.h;
        if (s.empty()) continue;
        EXPECT_EQ(s.front(), 0.0);
        // Index 1 exists here, as the non-empty cases expect at least two stations and the count
        // was asserted above.
        EXPECT_EQ(s[1], c.second) << c.h;
        // Compared exactly: the last station has to be the length itself, not a sum of steps that
        // has drifted.
        EXPECT_EQ(s.back(), c.h) << c.h;
    }
}

GeometryResult<Mesh> ribbon_of(StepFixture& f, std::uint32_t id = 1) {
    AlignmentProcessor p;
    core::ProcessorRegistry registry;
    return p.process(f.entity(id), f.decoder(), registry, DetailLevel::Medium);
}

// An IFC4x1 IfcAlignment (#1) whose Axis (attribute 7) is a 3D polyline along +x rising 1 over 2.
constexpr const char* kPolylineAlignment =
    "#1=IFCALIGNMENT('g',$,$,$,$,$,$,#2,$);\n"
    "#2=IFCPOLYLINE((#3,#4));\n"
    "#3=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#4=IFCCARTESIANPOINT((2.,0.,1.));\n";

TEST(AlignmentRibbon, FollowsThePolylineHeightsWithUpwardTriangles) {
    StepFixture f(kPolylineAlignment);
    auto m = ribbon_of(f);
    ASSERT_TRUE(m.has_value()) << m.error();
    // Stations are counted on the plan length 2, giving 3 stations and 6 vertices; the sloped
    // length of about 2.24 would give 4 stations.
    ASSERT_EQ(m->vertex_count(), 6u);
    ASSERT_EQ(m->triangle_count(), 4u);
    // Station 1: left is +y, right is -y, both at height 0.5.
    EXPECT_FLOAT_EQ(m->positions[6 + 1], 0.25f);
    EXPECT_FLOAT_EQ(m->positions[9 + 1], -0.25f);
    EXPECT_FLOAT_EQ(m->positions[6 + 2], 0.5f);
    EXPECT_FLOAT_EQ(m->positions[9 + 2], 0.5f);
    for (std::size_t t = 0; t < m->indices.size(); t += 3) {
        auto at = [&](std::size_t k, int c) { return double(m->positions[3 * m->indices[t + k] + c]); };
        // The z part of the cross product of two edges, positive when the corners run
        // counter-clockwise seen from above.
        const double cross = (at(1, 0) - at(0, 0)) * (at(2, 1) - at(0, 1)) -
                             (at(1, 1) - at(0, 1)) * (at(2, 0) - at(0, 0));
        EXPECT_GT(cross, 0.0) << "triangle " << t / 3 << " faces down";
    }
    // Normals point straight up although this ribbon climbs; they aren't tilted with the slope.
    for (std::size_t i = 0; i < m->normals.size(); i += 3) EXPECT_EQ(m->normals[i + 2], 1.0f);
}

TEST(AlignmentRibbon, WidthIsHalfAMetreWhateverTheLengthUnit) {
    StepFixture f(kPolylineAlignment, 1.0, 0.001);  // millimetres
    auto m = ribbon_of(f);
    ASSERT_TRUE(m.has_value()) << m.error();
    // Half a metre is 500 file units here, 250 to either side of the axis.
    EXPECT_FLOAT_EQ(m->positions[1], 250.0f);
    EXPECT_FLOAT_EQ(m->positions[4], -250.0f);
}

TEST(AlignmentRibbon, AxisLookupAndFailures) {
    struct Case {
        std::string records;
        const char* outcome;
    } cases[] = {
        // IFC4x3: attribute 6 a product shape, attribute 7 an enumeration.
        {"#1=IFCALIGNMENT('g',$,$,$,$,$,#5,.USERDEFINED.);\n#5=IFCPRODUCTDEFINITIONSHAPE($,$,());",
         "IfcAlignment missing recognisable Axis curve (expected IfcAlignmentCurve or IfcPolyline)"},
        // The axis found through Representation when the other slots hold none.
        {"#1=IFCALIGNMENT('g',$,$,$,$,$,#2,$);\n#2=IFCPOLYLINE((#3,#4));\n#3=IFCCARTESIANPOINT((0.,0.));\n"
         "#4=IFCCARTESIANPOINT((3.,0.));",
         "6 triangles"},  // length 3: four stations
        // An alignment curve without horizontal length gives no ribbon, without error.
        {"#1=IFCALIGNMENT('g',$,$,$,$,$,$,#2,$);\n#2=IFCALIGNMENTCURVE(#3,$,$);\n#3=IFCALIGNMENT2DHORIZONTAL($,());",
         "empty"},
        {"#1=IFCALIGNMENT('g',$,$,$,$,$,$,#2,$);\n#2=IFCPOLYLINE((#3));\n#3=IFCCARTESIANPOINT((0.,0.));",
         "IfcPolyline directrix needs \xe2\x89\xa5 2 points"},
    };
    for (const auto& c : cases) {
        StepFixture f(c.records);
        auto m = ribbon_of(f);
        // The error is looked at first, because empty() may be asked only of a result that holds a
        // mesh.
        const std::string got = !m           ? m.error().to_string()
                                : m->empty() ? "empty"
                                             : std::to_string(m->triangle_count()) + " triangles";
        EXPECT_EQ(got, c.outcome) << c.records;
    }

    // No record #9 exists. This case stands outside the table because it checks that the error
    // carries a core error, not what its text says.
    StepFixture dangling("#1=IFCALIGNMENT('g',$,$,$,$,$,$,#9,$);");
    auto m = ribbon_of(dangling);
    ASSERT_FALSE(m.has_value());
    EXPECT_NE(m.error().core_error(), nullptr);
}

}  // namespace
}  // namespace brisel::geometry
