// The shared alignment samples: every IfcAlignment becomes a ribbon along its whole length, and
// the solid swept along an alignment curve is meshed. The expected length comes from the files'
// own horizontal segment records, independent of the curves the ribbon is built from.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"
#include "geometry/router/element.h"
#include "geometry/router/mod.h"

namespace brisel::geometry {
namespace {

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
        const float* l = &m.positions[6 * i];
        return std::array<double, 2>{(double(l[0]) + l[3]) / 2, (double(l[1]) + l[4]) / 2};
    };
    double length = 0.0;
    std::size_t prev = 0;
    for (std::size_t i = 10; i < stations + 9; i += 10) {
        const std::size_t at = std::min(i, stations - 1);
        const auto a = centre(prev), b = centre(at);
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
        if (!std::filesystem::exists(path)) continue;
        auto file = core::MappedFile::open(path.string());
        ASSERT_TRUE(file) << s.file;
        core::EntityDecoder dec(file->bytes());
        double expected = 0.0;
        std::size_t alignments = 0, swept = 0;
        core::EntityScanner scanner(file->bytes());
        std::vector<core::ScannedEntity> products;
        while (auto e = scanner.next_entity()) {
            if (e->type_name == "IFCALIGNMENTHORIZONTALSEGMENT") {
                auto seg = dec.decode_at(e->start, e->end);
                ASSERT_TRUE(seg) << s.file;
                expected += seg->as_float(6).value_or(0.0);
            } else if (e->type_name == "IFCALIGNMENT" || (s.swept_type && e->type_name == s.swept_type)) {
                products.push_back(*e);
            }
        }
        for (const auto& p : products) {
            auto e = dec.decode_at(p.start, p.end);
            ASSERT_TRUE(e) << s.file;
            const std::string where = std::string(s.file) + " #" + std::to_string(p.id);
            GeometryRouter router = GeometryRouter::with_scale_and_detail(dec.length_unit_scale(), DetailLevel::Medium);
            auto m = process_element(router, *e, dec);
            ASSERT_TRUE(m) << where << ": " << m.error();
            expect_sane(*m, where);
            if (p.type_name == "IFCALIGNMENT") {
                ++alignments;
                EXPECT_NEAR(centre_line_length(*m), expected, 0.005 * expected) << where;
            } else {
                ++swept;
            }
        }
        EXPECT_EQ(alignments, 1u) << s.file;
        if (s.swept_type) EXPECT_EQ(swept, 1u) << s.file;
    }
}

}  // namespace
}  // namespace brisel::geometry
