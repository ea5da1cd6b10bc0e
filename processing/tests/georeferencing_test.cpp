/*
 * Checks how a map reference is found in an IFC file and turned into offsets, axis, scale, unit
 * and matrix. Most tests build a small file from record strings, run the extraction and compare
 * single fields. One test sends the same inputs through three roads, a scan of the extraction's
 * own, a given index and the candidates of a prepass, and holds their JSON equal. The last two
 * tests skip the file and work on an entity and on values filled in by hand.
 */
#include "processing/georeferencing.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "processing/processor/scan_prepass.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

using testing::ifc_file;

// Latitude 47 degrees 22' 30.5", as the fourth part counts millionths of a second, and height
// 420.5. In the longitude only the seconds are negative, which makes the whole angle negative.
const char* kSite = "#30=IFCSITE('g',$,'Site',$,$,$,$,$,.ELEMENT.,(47,22,30,500000),(8,32,-10),420.5,$,$);\n";
// The set names differ in case. #43 repeats a property name in lower case with the value 5, which
// must not replace the 2600000 of #40, and #46 lists #99, which has no record here and must not
// spoil the rest of its set.
const char* kEpsets =
    "#40=IFCPROPERTYSINGLEVALUE('Eastings',$,IFCLENGTHMEASURE(2600000.),$);\n"
    "#41=IFCPROPERTYSINGLEVALUE('Northings',$,IFCLENGTHMEASURE(1200000.),$);\n"
    "#42=IFCPROPERTYSINGLEVALUE('TargetCRS',$,IFCLABEL('EPSG:2056'),$);\n"
    "#43=IFCPROPERTYSINGLEVALUE('eastings',$,IFCLENGTHMEASURE(5.),$);\n"
    "#44=IFCPROPERTYSET('p',$,'EPSET_MAPCONVERSION',$,(#40,#41,#42,#43));\n"
    "#45=IFCPROPERTYSINGLEVALUE('MapUnit',$,IFCLABEL('US survey foot'),$);\n"
    "#46=IFCPROPERTYSET('q',$,'ePSet_ProjectedCRS',$,(#45,#99));\n";

// Each case drops the source that won the one before: the first file holds all three, the second
// lacks the map conversion, the third has only the site. This fixes the order of preference. The
// property sets give no height, so 0 is expected there.
TEST(Georeferencing, ThreeSourcesInOrder) {
    struct Case {
        std::string data;
        const char* source;
        double eastings, northings, height;
        std::optional<std::string> crs_name;
    } cases[] = {
        {std::string("#10=IFCPROJECTEDCRS('EPSG:25832','UTM 32','ETRS89',$,'UTM','32N',#11);\n"
                     "#11=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                     "#12=IFCMAPCONVERSION(#1,#10,500000.,5400000.,12.,3.,4.,2.);\n") +
             kEpsets + kSite,
         "mapConversion", 500000, 5400000, 12, "EPSG:25832"},
        {std::string(kEpsets) + kSite, "ePSetMapConversion", 2600000, 1200000, 0, "EPSG:2056"},
        {kSite, "siteLocation", 8.0 + 32.0 / 60 + 10.0 / 3600, 47.0 + 22.0 / 60 + 30.5 / 3600, 420.5, "EPSG:4326"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string file = ifc_file(c.data);
        auto geo = extract_georeferencing(file);
        ASSERT_TRUE(geo);
        EXPECT_EQ(geo->source, c.source);
        // The table holds the size of the longitude, 8 + 32/60 + 10/3600, about 8.5361. The sign
        // is put on here: one negative part turns the whole sum negative instead of being
        // subtracted from it.
        EXPECT_DOUBLE_EQ(geo->eastings, c.source == std::string("siteLocation") ? -c.eastings : c.eastings);
        EXPECT_DOUBLE_EQ(geo->northings, c.northings);
        EXPECT_DOUBLE_EQ(geo->orthogonal_height, c.height);
        EXPECT_EQ(geo->crs_name, c.crs_name);
    }
}

TEST(Georeferencing, MapConversionAxisScaleAndUnit) {
    std::string file = ifc_file(
        "#10=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,#11);\n#11=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
        "#12=IFCMAPCONVERSION(#1,#10,1.,2.,3.,3.,4.,2.);\n");
    auto geo = extract_georeferencing(file);
    ASSERT_TRUE(geo);
    EXPECT_DOUBLE_EQ(geo->x_axis_abscissa, 0.6);
    EXPECT_DOUBLE_EQ(geo->x_axis_ordinate, 0.8);
    EXPECT_NEAR(geo->rotation_degrees, 53.1301, 1e-4);
    const std::array<double, 16> m = geo->transform_matrix;
    EXPECT_DOUBLE_EQ(m[0], 1.2);
    EXPECT_DOUBLE_EQ(m[1], 1.6);
    EXPECT_DOUBLE_EQ(m[4], -1.6);
    EXPECT_DOUBLE_EQ(m[10], 2.0);
    // The matrix is stored by columns, so the offset sits in elements 12 to 14. It stays 1, 2, 3
    // in map units: the 0.001 of the millimetre is reported apart and not multiplied in.
    EXPECT_EQ((std::array<double, 4>{m[12], m[13], m[14], m[15]}), (std::array<double, 4>{1, 2, 3, 1}));
    EXPECT_EQ(geo->map_unit, "MILLIMETRE");
    EXPECT_EQ(geo->map_unit_scale, 0.001);
}

// A map conversion with zero offsets gives no reference, yet it still counts as the source found:
// the property sets and the site, each good enough alone, are not tried.
TEST(Georeferencing, ZeroMapConversionHidesOtherSources) {
    std::string file = ifc_file(std::string("#12=IFCMAPCONVERSION(#1,#2,0.,0.,0.,$,$,$);\n") + kEpsets + kSite);
    EXPECT_FALSE(extract_georeferencing(file));
}

TEST(Georeferencing, NothingToReadOrUnreadable) {
    EXPECT_FALSE(extract_georeferencing(ifc_file("#1=IFCWALL('g',$,$,$,$,$,$,$,$);\n")));
    // Lower-case type names are not candidates.
    EXPECT_FALSE(extract_georeferencing(ifc_file("#12=ifcmapconversion(#1,#2,5.,0.,0.,$,$,$);\n")));
    // A site with only two components is passed over.
    EXPECT_FALSE(extract_georeferencing(ifc_file("#30=IFCSITE('g',$,$,$,$,$,$,$,$,(47,22),(8,32),$,$,$);\n")));
    // A broken property set ends the read without a record (and without a crash).
    EXPECT_FALSE(extract_georeferencing(ifc_file(std::string("#47=IFCPROPERTYSET('r',$,'x',$,(#40);\n") + kSite)));
}

TEST(Georeferencing, MapUnitTextScales) {
    struct Case {
        const char* unit;
        std::optional<double> scale;
    } cases[] = {{"US survey foot", 0.3048006096},
                 {"ftUS", 0.3048006096},
                 {"FOOT", 0.3048},
                 {"meter", 1.0},
                 {"Millimetre", 0.001},
                 {"YARD", std::nullopt}};
    // Case does not matter for the known names, and the text is kept as written. An unknown unit
    // such as YARD still gives a reference, only without a scale.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        std::string epsets = kEpsets;
        const std::string standard = "IFCLABEL('US survey foot')";
        // The search string must match the text in kEpsets exactly; if it is not found, replace
        // throws.
        epsets.replace(epsets.find(standard), standard.size(), std::string("IFCLABEL('") + c.unit + "')");
        std::string file = ifc_file(epsets);
        auto geo = extract_georeferencing(file);
        ASSERT_TRUE(geo);
        EXPECT_EQ(geo->map_unit, c.unit);
        EXPECT_EQ(geo->map_unit_scale, c.scale);
    }
}

// The run hands its own index to the extraction; the result must be the one of a scan of its own,
// also where file order and id order differ and where ids repeat.
TEST(Georeferencing, RunIndexGivesTheSameResult) {
    const std::string crs = "#10=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,$);\n";
    // The first file has #90 before #12. Others repeat #12, as two map conversions or as a wall
    // and a map conversion, put spaces, a line break or a comment around the type name, hold a
    // broken set, or have nothing to find, down to an empty text.
    const std::string files[] = {
        ifc_file(crs + "#90=IFCMAPCONVERSION(#1,#10,7.,8.,9.,$,$,$);\n#12=IFCMAPCONVERSION(#1,#10,1.,2.,3.,$,$,$);\n"),
        ifc_file(std::string(kEpsets) + kSite),
        ifc_file(kSite),
        ifc_file(crs + "#12=IFCMAPCONVERSION(#1,#10,1.,2.,3.,$,$,$);\n#12=IFCMAPCONVERSION(#1,#10,4.,5.,6.,$,$,$);\n"),
        ifc_file("#12=IFCWALL('g',$,$,$,$,$,$,$,$);\n" + crs + "#12=IFCMAPCONVERSION(#1,#10,4.,5.,6.,$,$,$);\n"),
        ifc_file(std::string("#47=IFCPROPERTYSET('r',$,'x',$,(#40);\n") + kSite),
        ifc_file(crs + "#12 =\n IFCMAPCONVERSION (#1,#10,1.,2.,3.,$,$,$);\n"),
        ifc_file(crs + "#12=/*c*/IFCMAPCONVERSION(#1,#10,1.,2.,3.,$,$,$);\n"),
        ifc_file("#1=IFCWALL('g',$,$,$,$,$,$,$,$);\n"),
        std::string(),
    };
    std::vector<std::string> inputs(std::begin(files), std::end(files));
    // And every shared sample, when the folder is there.
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    if (std::filesystem::exists(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".ifc") {
                // Binary mode keeps the line ends as they are in the file.
                std::ifstream in(entry.path(), std::ios::binary);
                inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
    // Comparing the JSON text covers the serialized fields at once, and "none" lets a missing
    // result be compared like the others.
    auto text = [](const std::optional<GeoReference>& g) { return g ? serialize_georeference(*g).dump() : "none"; };
    for (const std::string& file : inputs) {
        SCOPED_TRACE(file.substr(0, 200));
        const std::string own = text(extract_georeferencing(file));
        EXPECT_EQ(own, text(extract_georeferencing(file, core::build_entity_index(file))));
        // The candidates a run's scan collects, serial and in chunks, read the same.
        for (std::uint64_t chunks : {1u, 3u, 8u}) {
            ProcessingOptions options;
            core::EntityDecoder decoder(file);
            // The scan runs before decoder.index() is read below, so the candidates and the index
            // come from the same run.
            const ScanOutput scan = scan_prepass_in_chunks(file, options, decoder, false, chunks);
            EXPECT_EQ(own, text(extract_georeferencing_from_scan(file, decoder.index(), scan.georeference_candidates)))
                << chunks;
        }
    }
    // Agreement alone would also hold if all roads chose the wrong record. This pins the choice:
    // #90 with 7 is first in the file and wins over #12, although 12 is the lower id.
    const auto first_in_file = extract_georeferencing(files[0], core::build_entity_index(files[0]));
    ASSERT_TRUE(first_in_file);
    EXPECT_EQ(first_in_file->eastings, 7.0);
}

// 47 + 22/60 + 30.5/3600 is about 47.37514. In the second angle the minus on the degrees covers
// the minutes too, giving -1.5 and not -0.5. Attribute 2 does not exist and gives no value.
TEST(CompoundAngle, DegreesMinutesSecondsMillionths) {
    core::DecodedEntity site(
        1, core::IfcKind::IfcSite,
        {core::AttributeValue::list({core::AttributeValue::integer(47), core::AttributeValue::integer(22),
                                     core::AttributeValue::integer(30), core::AttributeValue::integer(500000)}),
         core::AttributeValue::list({core::AttributeValue::integer(-1), core::AttributeValue::integer(30),
                                     core::AttributeValue::integer(0)})});
    EXPECT_NEAR(*compound_angle_degrees(site, 0), 47.3751388, 1e-7);
    EXPECT_DOUBLE_EQ(*compound_angle_degrees(site, 1), -1.5);
    EXPECT_FALSE(compound_angle_degrees(site, 2));
}

TEST(GeoReferenceJson, SortedKeysAbsentLeftOutNonFiniteNull) {
    MapConversionValues v;
    v.source = 2;
    v.crs_name = "EPSG:4326";
    v.eastings = std::nan("");
    const nlohmann::json j = serialize_georeference(build_georeference(v));
    // The null is already in the JSON value, not just in its printed form.
    EXPECT_TRUE(j.at("eastings").is_null());
    EXPECT_FALSE(j.contains("vertical_datum"));
    EXPECT_FALSE(j.contains("map_unit_scale"));
    EXPECT_FALSE(j.contains("map_zone"));
    EXPECT_EQ(j.at("rotation_degrees"), 0.0);
    EXPECT_EQ(j.at("source"), "siteLocation");
    const std::string text = j.dump();
    // These 34 characters reach to the end of the second key, so they show crs_name directly
    // followed by eastings, in sorted order.
    EXPECT_EQ(text.substr(0, 34), R"({"crs_name":"EPSG:4326","eastings")");
    ASSERT_EQ(j.at("transform_matrix").size(), 16u);
    EXPECT_TRUE(j.at("transform_matrix")[12].is_null());  // the NaN easting
    EXPECT_EQ(j.at("transform_matrix")[0], 1.0);
    EXPECT_EQ(j.at("transform_matrix")[15], 1.0);
}

}  // namespace
}  // namespace brisel::processing
