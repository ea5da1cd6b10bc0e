// Placement readers over the shared real-world samples: every axis placement must read, give a
// right-handed orthonormal frame, and agree between the strict and lenient readers. Skips when
// the samples folder is absent.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/mapped_file.h"
#include "geometry/readers/placement_readers.h"

using namespace brisel::geometry;
namespace fs = std::filesystem;

namespace {

// Ids of the records whose type name starts right after "#id=" (one record per line in these files).
std::vector<std::uint32_t> ids_of_type(std::string_view text, std::string_view type) {
    // Searches for the type text and walks backwards from each hit over "=", the digits and "#",
    // without parsing whole records. Passing the name with its "(" keeps out longer names that
    // begin the same way, and the "=" test keeps out names that merely end with it.
    std::vector<std::uint32_t> ids;
    std::size_t pos = 0;
    while ((pos = text.find(type, pos)) != std::string_view::npos) {
        std::size_t eq = pos;
        while (eq > 0 && (text[eq - 1] == ' ')) --eq;
        if (eq > 0 && text[eq - 1] == '=') {
            std::size_t d = eq - 1;
            while (d > 0 && text[d - 1] == ' ') --d;
            // The digits end up in [start, d). For "#12= IFC..." pos is 5, eq 4, d 3 and start 1,
            // so substr(1, 2) yields 12.
            std::size_t start = d;
            while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
            // stoul throws on an empty string, so one digit is the minimum. Nine is the maximum
            // because 999999999 fits 32 bits, while ten digits may not.
            if (start > 0 && text[start - 1] == '#' && start < d && d - start <= 9)
                ids.push_back(static_cast<std::uint32_t>(std::stoul(std::string(text.substr(start, d - start)))));
        }
        pos += type.size();
    }
    return ids;
}

Vec3 column(const Transform& t, int c) { return {t(0, c), t(1, c), t(2, c)}; }

}  // namespace

TEST(SamplePlacements, EveryAxisPlacementGivesAnOrthonormalFrame) {
    const fs::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no samples folder at " << dir;
    // Counts placements that got through the whole loop body, so a folder without usable files
    // fails at the end instead of passing with nothing tested.
    std::size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        auto file = brisel::core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file) << entry.path();
        brisel::core::EntityDecoder dec(file->bytes());
        for (std::uint32_t id : ids_of_type(file->bytes(), "IFCAXIS2PLACEMENT3D(")) {
            const std::string where = entry.path().filename().string() + " #" + std::to_string(id);
            const auto by_id = parse_axis2_placement_3d(id, dec);
            ASSERT_TRUE(by_id) << where << ": " << by_id.error().to_string();
            const Transform& t = *by_id;
            const Vec3 x = column(t, 0), y = column(t, 1), z = column(t, 2);
            EXPECT_NEAR(length(x), 1.0, 1e-12) << where;
            EXPECT_NEAR(length(z), 1.0, 1e-12) << where;
            EXPECT_NEAR(dot(x, z), 0.0, 1e-12) << where;
            // Right-handed means z cross x equals y. With x and z unit and perpendicular, this
            // also proves that y has unit length.
            const Vec3 zx = cross(z, x);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(zx[k], y[k], 1e-12) << where;

            const auto entity = dec.decode_by_id(id);
            ASSERT_TRUE(entity) << where;
            const auto strict = read_axis2_placement_3d_or_origin(*entity, dec);
            ASSERT_TRUE(strict) << where << ": " << strict.error().to_string();
            // Compared without tolerance: both readers must arrive at exactly the same sixteen
            // numbers.
            for (int k = 0; k < 16; ++k) EXPECT_EQ(strict->m[k], t.m[k]) << where;

            const PlacementAxes axes = read_placement_axes(*entity, dec);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(axes.axis[k], z[k], 1e-12) << where;
                // Looser than the axis check because coordinates can be large: near 1e5,
                // neighbouring doubles are already about 1.5e-11 apart.
                EXPECT_NEAR(axes.location[k], t(k, 3), 1e-9) << where;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 100u);
}
