/*
 * Pins the planning decisions of a run with tables of inputs and expected results: how a total is
 * cut into chunks and a chunk into slices, the priority of element types, the schema taken from
 * the header, and the origin the coordinates are shifted by. Sizes are unsigned 64-bit values, and
 * several rows sit near the top of that range, where a plain addition would wrap round.
 */
#include "processing/processor/run_plan.h"

#include <gtest/gtest.h>

#include <limits>

namespace brisel::processing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(RunPlan, ChunkSizes) {
    struct Case {
        // The first chunk takes batch_min and later ones batch_max, each cut to what is left: 10
        // with 3 and 4 gives 3, 4 and a rest of 3.
        std::uint64_t total, batch_min, batch_max;
        std::vector<std::uint64_t> chunks;
    };
    const Case cases[] = {
        {10, 3, 4, {3, 4, 3}},
        {0, 3, 4, {}},
        {3, 0, 0, {1, 1, 1}},  // 0 counts as 1; a later size below the first is raised
        {5, 2, 1, {2, 2, 1}},
        {7, kMax, kMax, {7}},  // the whole model in one chunk
        {300, 128, 2048, {128, 172}},
        {5, kMax - 1, kMax, {5}},  // near the top of u64 the end saturates instead of wrapping
        {5, 1, kMax, {1, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chunk_sizes(c.total, batch_sizes(c.batch_min, c.batch_max)), c.chunks)
            << c.total << " " << c.batch_min << "/" << c.batch_max;
    }
}

TEST(RunPlan, NextChunkNeverWraps) {
    // A plain sum of kMax - 2 and kMax - 1 would wrap to kMax - 4, which lies before the start of
    // the chunk.
    const ChunkRange c = next_chunk(kMax - 2, kMax - 1, kMax);
    EXPECT_EQ(c.begin, kMax - 2);
    EXPECT_EQ(c.end, kMax);
}

TEST(RunPlan, SliceSizes) {
    // A chunk's meshes go out in slices of at most the chunk's batch size.
    EXPECT_EQ(slice_sizes(5, 2), (std::vector<std::uint64_t>{2, 2, 1}));
    EXPECT_EQ(slice_sizes(4, 2), (std::vector<std::uint64_t>{2, 2}));
    // Nothing to send means no slices, not one empty slice.
    EXPECT_EQ(slice_sizes(0, 2), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(slice_sizes(3, kMax), (std::vector<std::uint64_t>{3}));
}

TEST(RunPlan, ElementTypePriority) {
    using T = core::IfcType;
    // Types may share a value: the standard-case wall ranks with the plain wall at 100, and the
    // stair flight with the stair at 75.
    const std::pair<T, std::uint32_t> cases[] = {
        {T::IfcWall, 100},
        {T::IfcWallStandardCase, 100},
        {T::IfcSlab, 95},
        {T::IfcColumn, 90},
        {T::IfcBeam, 85},
        {T::IfcRoof, 80},
        {T::IfcStair, 75},
        {T::IfcStairFlight, 75},
        {T::IfcCurtainWall, 70},
        {T::IfcFooting, 65},
        {T::IfcPile, 65},
        {T::IfcPlate, 50},
        {T::IfcDoor, 30},
        {T::IfcWindow, 30},
        {T::IfcFurnishingElement, 10},
        {T::IfcMember, 50},
    };
    for (const auto& [type, p] : cases) EXPECT_EQ(element_type_priority(type), p) << type.name();
}

// The FILE_NAME record carries a quoted FILE_SCHEMA text naming IFC4 as a decoy. A plain search
// for the keyword would find it first, so the IFC2X3 rows pass only if quoted text is skipped.
std::string with_header(std::string_view schema_record, std::string_view data = "") {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition'),'2;1');\n"
           "FILE_NAME('a.ifc','2020',('x'),('FILE_SCHEMA((''IFC4''))'),'','','');\n" +
           std::string(schema_record) + "\nENDSEC;\nDATA;\n" + std::string(data) + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(RunPlan, SchemaComesFromTheHeader) {
    // IFC4X1 and IFC4X2 count as IFC4, and only the IFC4X3 names give IFC4X3. Letter case and
    // blanks around the parentheses do not matter, and IFC2X3 is the answer when no schema record
    // is found.
    const std::pair<std::string, std::string> cases[] = {
        {with_header("FILE_SCHEMA(('IFC4X3_ADD2'));"), "IFC4X3"},
        {with_header("FILE_SCHEMA(('IFC4X3'));"), "IFC4X3"},
        {with_header("FILE_SCHEMA(('IFC4X1'));"), "IFC4"},
        {with_header("FILE_SCHEMA(('IFC4X2'));"), "IFC4"},
        {with_header("FILE_SCHEMA(('IFC4'));"), "IFC4"},
        {with_header("FILE_SCHEMA (( 'ifc4' ));"), "IFC4"},
        {with_header("FILE_SCHEMA(('IFC2X3'));"), "IFC2X3"},
        // A GlobalId or text that happens to hold "IFC4" must not change an IFC2X3 file.
        {with_header("FILE_SCHEMA(('IFC2X3'));", "#1=IFCWALL('2IFC4X3abcdefghijklmn',$,'IFC4 wall',$,$,$,$,$);"),
         "IFC2X3"},
        {with_header("", "#1=IFCWALL('IFC4X3',$,$,$,$,$,$,$);"), "IFC2X3"},  // no schema record
        {"", "IFC2X3"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(detect_schema_version(text), want) << text;
}

TEST(RunPlan, OriginModes) {
    auto site_at = [](double x, double y, double z) {
        // The matrix is column-major, so the translation sits in elements 12 to 14.
        std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
        return std::optional<std::array<double, 16>>(m);
    };
    struct Case {
        std::optional<std::array<double, 16>> site;
        std::array<double, 3> model_origin;
        std::string mode;
        std::array<double, 3> shift;
        bool rtc;
    };
    // A site that is moved wins over the model origin, as in the first row. A site offset of 5e-10
    // counts as none and the model origin is used, while a model offset of 2e-9 still counts.
    const Case cases[] = {
        {site_at(1000, 2000, 0), {5e5, 0, 0}, "site_local", {1000, 2000, 0}, true},
        {site_at(0, 0, 5e-10), {20000, 30000, 0}, "model_rtc", {20000, 30000, 0}, true},
        {std::nullopt, {0, 0, 0}, "raw_ifc", {0, 0, 0}, false},
        {site_at(0, 0, 0), {0, 0, 2e-9}, "model_rtc", {0, 0, 2e-9}, true},
        {site_at(-3, 0, 0), {0, 0, 0}, "site_local", {-3, 0, 0}, true},
    };
    for (const auto& c : cases) {
        const OriginChoice o = choose_origin_mode(c.site, c.model_origin);
        EXPECT_EQ(origin_mode_name(o.mode), c.mode);
        // Compared exactly: the chosen offset must come through without rounding.
        EXPECT_EQ(o.shift, c.shift);
        EXPECT_EQ(o.has_rtc_offset, c.rtc);
    }
}

}  // namespace
}  // namespace brisel::processing
