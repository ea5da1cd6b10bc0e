// The shared alignment samples: every IfcAlignment becomes a ribbon along its whole length, and
// the solid swept along an alignment curve is meshed. The expected length comes from the files'
// own horizontal segment records, independent of the curves the ribbon is built from.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"
#include "geometry/processors/alignment/curve_segment_axis.h"
#include "geometry/processors/alignment/layout_segments.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"

namespace brisel::geometry {
namespace {

// An ASSERT returns from the function it stands in, which is why this helper is void; after a
// failure here the calling test still runs on.
void expect_sane(const Mesh& m, const std::string& where) {
    ASSERT_FALSE(m.positions.empty()) << where;
    for (float v : m.positions) ASSERT_TRUE(std::isfinite(v)) << where;
    for (std::uint32_t i : m.indices) ASSERT_LT(i, m.vertex_count()) << where;
}

// Plan length of the ribbon's centre line, over every tenth station (f32 positions far from the
// origin are too coarse for one-unit steps).
double centre_line_length(const Mesh& m) {
    const std::size_t stations = m.vertex_count() / 2;
    auto centre = [&](std::size_t i) {
        // Six floats per station: the left vertex's x, y, z, then the right one's. The midpoint of
        // the two lies on the axis.
        const float* l = &m.positions[6 * i];
        return std::array<double, 2>{(double(l[0]) + l[3]) / 2, (double(l[1]) + l[4]) / 2};
    };
    double length = 0.0;
    std::size_t prev = 0;
    // The bound reaches past the end so that a last, shorter stretch is measured too: with 25
    // stations i takes 10, 20 and 30, and 30 is clamped to 24. With fewer than two stations the
    // loop doesn't run and the length is 0.
    for (std::size_t i = 10; i < stations + 9; i += 10) {
        const std::size_t at = std::min(i, stations - 1);
        const auto a = centre(prev), b = centre(at);
        // Straight chords over ten stations come out slightly shorter than a curved axis, which
        // the caller's tolerance has to absorb.
        length += std::hypot(b[0] - a[0], b[1] - a[1]);
        prev = at;
        if (at == stations - 1) break;
    }
    return length;
}

TEST(AlignmentSamples, RibbonsRunTheAlignmentsLengthAndSweptSolidsAreMeshed) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "samples folder absent";
    const struct {
        const char* file;
        const char* swept_type;  // a product type whose body is swept along the alignment, if any
    } samples[] = {
        {"fixed-reference-swept-area-solid.ifc", "IFCBUILTELEMENT"},
        {"UT_LP_1_GeometryGym.ifc", nullptr},
    };
    for (const auto& s : samples) {
        const auto path = dir / s.file;
        // A sample that is absent is passed over, so the test can pass having checked fewer files
        // than the table names.
        if (!std::filesystem::exists(path)) continue;
        auto file = core::MappedFile::open(path.string());
        ASSERT_TRUE(file) << s.file;
        core::EntityDecoder dec(file->bytes());
        double expected = 0.0;
        std::size_t alignments = 0, swept = 0;
        core::EntityScanner scanner(file->bytes());
        // Products are collected first and meshed after the scan, because a segment record may
        // follow its alignment in the file and the expected length is complete only at the end.
        std::vector<core::ScannedEntity> products;
        while (auto e = scanner.next_entity()) {
            if (e->type_name == "IFCALIGNMENTHORIZONTALSEGMENT") {
                auto seg = dec.decode_at(e->start, e->end);
                ASSERT_TRUE(seg) << s.file;
                // Attribute 6 is the segment's length; one that can't be read as a number adds
                // nothing. The sum runs over the whole file, so it equals one alignment's length
                // only while the file holds a single alignment, which the count below asserts.
                expected += seg->as_float(6).value_or(0.0);
            } else if (e->type_name == "IFCALIGNMENT" || (s.swept_type && e->type_name == s.swept_type)) {
                products.push_back(*e);
            }
        }
        for (const auto& p : products) {
            auto e = dec.decode_at(p.start, p.end);
            ASSERT_TRUE(e) << s.file;
            const std::string where = std::string(s.file) + " #" + std::to_string(p.id);
            // Each product gets its own router, so nothing kept in a router passes from one
            // product to the next.
            GeometryRouter router = GeometryRouter::with_scale_and_detail(dec.length_unit_scale(), DetailLevel::Medium);
            auto m = process_element(router, *e, dec);
            ASSERT_TRUE(m) << where << ": " << m.error();
            expect_sane(*m, where);
            if (p.type_name == "IFCALIGNMENT") {
                ++alignments;
                // Within half a percent: 5 units on a length of 1000. Neither side is converted,
                // so the mesh and the segment records must be in the same unit.
                EXPECT_NEAR(centre_line_length(*m), expected, 0.005 * expected) << where;
            } else {
                ++swept;
            }
        }
        // Without these counts a file in which the scan found no product would pass unnoticed.
        EXPECT_EQ(alignments, 1u) << s.file;
        if (s.swept_type) {
            EXPECT_EQ(swept, 1u) << s.file;
        }
    }
}

// The two descriptions a file gives of one axis, its gradient curve and its layouts' segment
// parameters, evaluate to the same points.
TEST(AlignmentSamples, GradientCurveAgreesWithTheLayoutSegments) {
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "samples folder absent";
    for (const char* name : {"fixed-reference-swept-area-solid.ifc", "UT_LP_1_GeometryGym.ifc"}) {
        const auto path = dir / name;
        if (!std::filesystem::exists(path)) continue;
        auto file = core::MappedFile::open(path.string());
        ASSERT_TRUE(file) << name;
        core::EntityDecoder dec(file->bytes());
        std::optional<core::DecodedEntity> alignment, gradient;
        core::EntityScanner scanner(file->bytes());
        while (auto e = scanner.next_entity()) {
            // A later record of the same type replaces an earlier one, so each optional ends up
            // with the last in the file.
            if (e->type_name == "IFCALIGNMENT") alignment = *dec.decode_at(e->start, e->end);
            if (e->type_name == "IFCGRADIENTCURVE") gradient = *dec.decode_at(e->start, e->end);
        }
        ASSERT_TRUE(alignment && gradient) << name;
        const auto layouts = read_layout_segments(*alignment, build_nest_index(dec), dec);
        ASSERT_TRUE(layouts) << name;
        auto curves = read_curve_segment_axis(*gradient, dec);
        // The outer layer tells whether reading succeeded, the inner one whether it yielded an
        // axis. Both must hold before the double dereference below.
        ASSERT_TRUE(curves && *curves) << name;
        const double h = layouts->horizontal_length();
        EXPECT_NEAR((*curves)->horizontal_length(), h, 1e-3 * h) << name;
        // 201 evenly spaced stations, both ends included. They are taken from the layouts' length,
        // which may differ from the gradient curve's by the 0.1 percent allowed above.
        for (int i = 0; i <= 200; ++i) {
            const double station = h * i / 200.0;
            const auto a = evaluate_station(*layouts, station).position;
            const auto b = evaluate_station(**curves, station).position;
            // Plan distance and height are checked apart, so a failure shows which of the two
            // descriptions' parts disagree, the horizontal or the vertical.
            EXPECT_NEAR(std::hypot(a[0] - b[0], a[1] - b[1]), 0.0, 0.05) << name << " station " << station;
            EXPECT_NEAR(a[2], b[2], 0.05) << name << " station " << station;
        }
    }
}

}  // namespace
}  // namespace brisel::geometry
