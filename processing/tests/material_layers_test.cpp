/*
 * Checks how material associations become a map from object id to an optional layer usage. The
 * helper wraps one usage text in a small model and reads it through collect_material_layer_usages,
 * and the tests then tell a usable entry, an empty entry and no entry apart. The last test
 * compares reading with one worker against reading with several.
 */
#include "processing/processor/material_layers.h"

#include <gtest/gtest.h>

#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

// Layers #60..#62 (thickness 200, 0, 50) in set #63; the usage under test is #64.
MaterialLayerUsageMap usages(const std::string& usage, const std::string& extra = "") {
    // The usage text becomes #64, but it reaches the map only through an association in extra.
    // Without one there is no span to read.
    std::string file = testing::ifc_file(
        "#50=IFCMATERIAL('Brick',$,$);\n#60=IFCMATERIALLAYER(#50,200.,$,$,$,$,$);\n"
        "#61=IFCMATERIALLAYER(#50,0.,$,$,$,$,$);\n#62=IFCMATERIALLAYER($,50.,$,$,$,$,$);\n"
        "#63=IFCMATERIALLAYERSET((#60,#61,#62),$,$);\n#64=" +
        usage + ";\n" + extra);
    core::EntityDecoder decoder(file);
    return collect_material_layer_usages(testing::spans_named(file, "IFCRELASSOCIATESMATERIAL"), decoder);
}

const std::string kAssoc = "#70=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100),#64);\n";

// The enumeration values are accepted in lower case. Axis 2 becomes the zero-based 1, and negative
// becomes -1.0 while the offset keeps its own sign. Layer #61 is dropped for its zero thickness,
// and #62 has no material, so its id is 0.
TEST(MaterialLayerUsage, ReadsDirectionSenseOffsetAndPositiveLayers) {
    auto map = usages("IFCMATERIALLAYERSETUSAGE(#63,.axis2.,.negative.,-12.5,$)", kAssoc);
    ASSERT_TRUE(has_material_layer_usage(map, 100));
    const MaterialLayerUsage& u = *map.at(100);
    EXPECT_EQ(u.axis, 1);
    EXPECT_EQ(u.sense, -1.0);
    EXPECT_EQ(u.offset, -12.5);
    EXPECT_EQ(u.layers, (std::vector<std::pair<double, std::uint32_t>>{{200.0, 50}, {50.0, 0}}));
}

// A misspelt sense, an axis out of range, a set with a single layer of positive thickness and a
// set with a foreign member are each refused as a whole.
TEST(MaterialLayerUsage, UnusableUsagesLeaveEmptyEntries) {
    const char* cases[] = {
        "IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIV.,0.,$)", "IFCMATERIALLAYERSETUSAGE(#63,.AXIS4.,.POSITIVE.,0.,$)",
        "IFCMATERIALLAYERSETUSAGE(#65,.AXIS2.,.POSITIVE.,0.,$)",  // one positive layer
        "IFCMATERIALLAYERSETUSAGE(#66,.AXIS2.,.POSITIVE.,0.,$)",  // a profile among the layers
    };
    const std::string sets =
        "#65=IFCMATERIALLAYERSET((#60),$,$);\n#67=IFCMATERIALPROFILE($,$,#50,$,$,$);\n"
        "#66=IFCMATERIALLAYERSET((#60,#67,#62),$,$);\n";
    for (const char* usage : cases) {
        SCOPED_TRACE(usage);
        auto map = usages(usage, kAssoc + sets);
        // The object must be in the map without a usage: an entry alone doesn't mean there are
        // layers, so callers have to ask has_material_layer_usage.
        ASSERT_TRUE(map.contains(100));
        EXPECT_FALSE(has_material_layer_usage(map, 100));
    }
}

// #71 links the object straight to a material and gives no usage. It must not hide the usable
// relation, whether it comes before or after it. An association with an empty object list adds no
// entry.
TEST(MaterialLayerUsage, FirstUsableRelationWins) {
    const std::string usage = "IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIVE.,0.,$)";
    const std::string plain = "#71=IFCRELASSOCIATESMATERIAL('h',$,$,$,(#100),#50);\n";
    EXPECT_TRUE(has_material_layer_usage(usages(usage, kAssoc + plain), 100));
    EXPECT_TRUE(has_material_layer_usage(usages(usage, plain + kAssoc), 100));
    auto empty_list = usages(usage, "#70=IFCRELASSOCIATESMATERIAL('g',$,$,$,(),#64);\n");
    EXPECT_TRUE(empty_list.empty());
}

// Read in blocks on the pool, the associations must give the map of one reading in file order:
// an object named again keeps its first usable usage, and an unusable one gives way to a later.
TEST(MaterialLayerUsage, ReadOnThePoolEqualsOneReadingInFileOrder) {
    std::string body =
        "#50=IFCMATERIAL('Brick',$,$);\n#60=IFCMATERIALLAYER(#50,200.,$,$,$,$,$);\n"
        "#62=IFCMATERIALLAYER($,50.,$,$,$,$,$);\n#63=IFCMATERIALLAYERSET((#60,#62),$,$);\n"
        "#64=IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIVE.,0.,$);\n"
        "#65=IFCMATERIALLAYERSETUSAGE(#63,.AXIS3.,.NEGATIVE.,7.,$);\n"
        "#66=IFCMATERIALLAYERSETUSAGE(#63,.AXIS9.,.NEGATIVE.,7.,$);\n";
    // Objects are named repeatedly, with different usages. #100002 first meets the unusable #66 at
    // i = 2 and then #64 at i = 702, so it must end with the axis of #64.
    for (int i = 0; i < 3000; ++i) {
        const char* usage = i % 3 == 0 ? "#64" : i % 3 == 1 ? "#65" : "#66";
        body += "#" + std::to_string(1000 + i) + "=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#" +
                std::to_string(100000 + i % 700) + ",#" + std::to_string(100000 + (i * 13) % 2100) + ")," + usage +
                ");\n";
    }
    const std::string file = testing::ifc_file(body);
    const auto spans = testing::spans_named(file, "IFCRELASSOCIATESMATERIAL");
    core::EntityDecoder serial_decoder(file);
    const MaterialLayerUsageMap serial = collect_material_layer_usages(spans, serial_decoder, 1);
    // The comparison below would prove little if one kind of entry were missing. Since 2100 is a
    // multiple of 3, an object from #100700 on meets one usage only: #100701 gets just #66 and
    // stays empty.
    std::size_t usable = 0, empty = 0;
    for (const auto& [id, u] : serial) (u ? usable : empty) += 1;
    ASSERT_GT(usable, 100u);
    ASSERT_GT(empty, 10u);
    for (const unsigned workers : {0u, 2u, 8u}) {
        core::EntityDecoder decoder(file);
        decoder.build_index();
        const MaterialLayerUsageMap pooled = collect_material_layer_usages(spans, decoder, workers);
        // Equal sizes, together with finding each serial id in the pooled map, mean that both maps
        // have the same keys.
        ASSERT_EQ(pooled.size(), serial.size()) << workers;
        for (const auto& [id, u] : serial) {
            ASSERT_TRUE(pooled.count(id)) << workers << " #" << id;
            ASSERT_EQ(pooled.at(id).has_value(), u.has_value()) << workers << " #" << id;
            if (u) {
                EXPECT_EQ(pooled.at(id)->axis, u->axis) << workers << " #" << id;
                EXPECT_EQ(pooled.at(id)->offset, u->offset) << workers << " #" << id;
            }
        }
    }
}

}  // namespace
}  // namespace brisel::processing
