/*
 * Tests the reading of coordinates from a single point record and the choice of points that make
 * up a model's bounds. parse_point_coords takes one record's text, while scan_model_bounds goes
 * through a whole DATA section and returns a count with minimum and maximum corners. Small
 * hand-written sections pin down which points count: placement locations, far points, or every
 * finite point when there are neither. The last test compares whole sample files with stored
 * results and is skipped when no samples are at hand.
 */
#include "core/model_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/util/mapped_file.h"

using namespace brisel::core;

namespace {

std::string data_section(const std::string& records) { return "HEADER;\nENDSEC;\nDATA;\n" + records + "ENDSEC;\n"; }

}  // namespace

TEST(ModelBounds, PointRecordReader) {
    struct Case {
        const char* record;
        // No value means that the record gives no point at all. A missing z alone still leaves a
        // usable point, as the rows with $ or x in third place show.
        std::optional<std::array<double, 2>> xy;
        std::optional<double> z;
    } cases[] = {
        {"#5=IFCCARTESIANPOINT((1.,2.));", std::array<double, 2>{1, 2}, std::nullopt},
        {"#5=IFCCARTESIANPOINT(( 1.0E6 ,2.,$));", std::array<double, 2>{1e6, 2}, std::nullopt},
        {"#5=IFCCARTESIANPOINT((+1.5,\t-2 , 3e1 ,9.));", std::array<double, 2>{1.5, -2}, 30.0},
        {"#5=IFCCARTESIANPOINT((1.,2.,x));", std::array<double, 2>{1, 2}, std::nullopt},
        {"#5=IFCCARTESIANPOINT((1.));", std::nullopt, std::nullopt},
        {"#5=IFCCARTESIANPOINT((1.,$,3.));", std::nullopt, std::nullopt},
        {"#5=IFCCARTESIANPOINT((1. 2,3.));", std::nullopt, std::nullopt},
        {"#5=IFCCARTESIANPOINT(1.,2.);", std::nullopt, std::nullopt},
        {"#5=IFCCARTESIANPOINT((1.,2.,3.)\xFF);", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto p = parse_point_coords(c.record);
        ASSERT_EQ(p.has_value(), c.xy.has_value()) << c.record;
        if (!p) continue;
        EXPECT_EQ(p->x, (*c.xy)[0]) << c.record;
        EXPECT_EQ(p->y, (*c.xy)[1]) << c.record;
        EXPECT_EQ(p->z, c.z) << c.record;
    }
    // The reader passes NaN and infinities on as numbers instead of refusing them. Leaving them
    // out is the work of the scan, as the next test shows.
    const auto nan = parse_point_coords("#5=IFCCARTESIANPOINT((nan,INF,-Infinity));");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->x));
    EXPECT_TRUE(std::isinf(nan->y));
    EXPECT_TRUE(std::isinf(*nan->z));
}

TEST(ModelBounds, WhichPointsAreTaken) {
    const double big = std::numeric_limits<double>::max();
    {
        const ModelBounds b = scan_model_bounds(data_section("#1=IFCDIRECTION((0.,0.,1.));\n"));
        EXPECT_EQ(b.count, 0u);
        // With nothing taken, the box is inside out, with its minimum above its maximum, so count
        // has to be checked before the corners are used.
        EXPECT_EQ(b.min, (std::array<double, 3>{big, big, big}));
        EXPECT_EQ(b.max, (std::array<double, 3>{-big, -big, -big}));
    }
    {
        // Nothing far and no placement: the fallback takes every finite point.
        const ModelBounds b = scan_model_bounds(data_section(
            "#1=IFCCARTESIANPOINT((1.,2.,3.));\n#2=IFCCARTESIANPOINT((-4.,5.));\n#3=IFCCARTESIANPOINT((nan,0.,0.));\n"
            "#4=IFCCARTESIANPOINT((1.E400,0.,0.));\n"));
        // Only #1 and #2 count: #3 holds a NaN and 1.E400 is beyond the range of a double. The
        // point without a z counts as z = 0, which gives the minimum of 0 below.
        EXPECT_EQ(b.count, 2u);
        EXPECT_EQ(b.min, (std::array<double, 3>{-4, 2, 0}));
        EXPECT_EQ(b.max, (std::array<double, 3>{1, 5, 3}));
    }
    {
        // Placement locations and far points are taken; a point at exactly 1000 is not far.
        const ModelBounds b = scan_model_bounds(
            data_section("#10=IFCAXIS2PLACEMENT3D(#1,$,$);\n#11=IFCAXIS2PLACEMENT3D(#2,#5,$);\n"
                         "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((5.,5.,0.));\n"
                         "#3=IFCCARTESIANPOINT((2000000.,0.,0.));\n#4=IFCCARTESIANPOINT((1000.,-1000.,0.));\n"
                         "#5=IfcCartesianPoint((-9000.,0.,0.));\n#6=IFCCARTESIANPOINT((nan,9000.,0.));\n"));
        // #1 and #2 are taken as locations and #3 because 2000000 is beyond 1000. #5 adds nothing,
        // so the minimum x stays 0 and not -9000; #6 is dropped for its NaN, so the maximum y
        // stays 5 and not 9000.
        EXPECT_EQ(b.count, 3u);
        EXPECT_EQ(b.min, (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(b.max, (std::array<double, 3>{2000000, 5, 0}));
    }
    {
        // A placement whose Location is $ marks its next reference (the Axis) instead.
        const ModelBounds b = scan_model_bounds(
            data_section("#10=IFCAXIS2PLACEMENT3D($,#7,$);\n#7=IFCCARTESIANPOINT((0.,0.,1.));\n#8=IFCCARTESIANPOINT((3."
                         ",3.,3.));\n"));
        // Marking #7 is enough to keep the fallback from running, so #8 is left out and the
        // maximum is not (3,3,3).
        EXPECT_EQ(b.count, 1u);
        EXPECT_EQ(b.max, (std::array<double, 3>{0, 0, 1}));
    }
}

// Against the results of the independent script tests/data/model_bounds_oracle.py.
TEST(ModelBounds, SampleFilesMatchTheReferenceScript) {
    const std::filesystem::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample folder at " << dir;
    std::ifstream in(std::filesystem::path(BRISEL_TEST_DATA_DIR) / "model_bounds_expected.json");
    ASSERT_TRUE(in);
    const nlohmann::json expected = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& [name, want] : expected.items()) {
        std::filesystem::path path = dir / name;
        // A sample may lie in the sample folder or in the source tree's own; one found in neither
        // is passed over without failing.
        if (!std::filesystem::exists(path)) path = std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / name;
        if (!std::filesystem::exists(path)) continue;
        auto file = MappedFile::open(path.string());
        ASSERT_TRUE(file) << name;
        const ModelBounds b = scan_model_bounds(file->bytes());
        EXPECT_EQ(b.count, want["count"].get<std::uint64_t>()) << name;
        // Without points the corners hold only their starting values, so there is nothing to
        // compare and the file does not count as checked.
        if (b.count == 0) continue;
        for (int k = 0; k < 3; ++k) {
            // The comparison is exact, with no tolerance, so the stored numbers must read back as
            // the very same doubles.
            EXPECT_EQ(b.min[k], want["min"][k].get<double>()) << name << " min " << k;
            EXPECT_EQ(b.max[k], want["max"][k].get<double>()) << name << " max " << k;
        }
        ++checked;
    }
    // Reports a skip, so that a run which compared no corners does not look like a pass.
    if (checked == 0) GTEST_SKIP() << "no sample file found";
}
