#include "processing/processor/material_layers.h"

#include <gtest/gtest.h>

#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

// Layers #60..#62 (thickness 200, 0, 50) in set #63; the usage under test is #64.
MaterialLayerUsageMap usages(const std::string& usage, const std::string& extra = "") {
    std::string file = testing::ifc_file(
        "#50=IFCMATERIAL('Brick',$,$);\n#60=IFCMATERIALLAYER(#50,200.,$,$,$,$,$);\n"
        "#61=IFCMATERIALLAYER(#50,0.,$,$,$,$,$);\n#62=IFCMATERIALLAYER($,50.,$,$,$,$,$);\n"
        "#63=IFCMATERIALLAYERSET((#60,#61,#62),$,$);\n#64=" + usage + ";\n" + extra);
    core::EntityDecoder decoder(file);
    return collect_material_layer_usages(testing::spans_named(file, "IFCRELASSOCIATESMATERIAL"), decoder);
}

const std::string kAssoc = "#70=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100),#64);\n";

TEST(MaterialLayerUsage, ReadsDirectionSenseOffsetAndPositiveLayers) {
    auto map = usages("IFCMATERIALLAYERSETUSAGE(#63,.axis2.,.negative.,-12.5,$)", kAssoc);
    ASSERT_TRUE(has_material_layer_usage(map, 100));
    const MaterialLayerUsage& u = *map.at(100);
    EXPECT_EQ(u.axis, 1);
    EXPECT_EQ(u.sense, -1.0);
    EXPECT_EQ(u.offset, -12.5);
    EXPECT_EQ(u.layers, (std::vector<std::pair<double, std::uint32_t>>{{200.0, 50}, {50.0, 0}}));
}

TEST(MaterialLayerUsage, UnusableUsagesLeaveEmptyEntries) {
    const char* cases[] = {
        "IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIV.,0.,$)",
        "IFCMATERIALLAYERSETUSAGE(#63,.AXIS4.,.POSITIVE.,0.,$)",
        "IFCMATERIALLAYERSETUSAGE(#65,.AXIS2.,.POSITIVE.,0.,$)",  // one positive layer
        "IFCMATERIALLAYERSETUSAGE(#66,.AXIS2.,.POSITIVE.,0.,$)",  // a profile among the layers
    };
    const std::string sets = "#65=IFCMATERIALLAYERSET((#60),$,$);\n#67=IFCMATERIALPROFILE($,$,#50,$,$,$);\n"
                             "#66=IFCMATERIALLAYERSET((#60,#67,#62),$,$);\n";
    for (const char* usage : cases) {
        SCOPED_TRACE(usage);
        auto map = usages(usage, kAssoc + sets);
        ASSERT_TRUE(map.contains(100));
        EXPECT_FALSE(has_material_layer_usage(map, 100));
    }
}

TEST(MaterialLayerUsage, FirstUsableRelationWins) {
    const std::string usage = "IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIVE.,0.,$)";
    const std::string plain = "#71=IFCRELASSOCIATESMATERIAL('h',$,$,$,(#100),#50);\n";
    EXPECT_TRUE(has_material_layer_usage(usages(usage, kAssoc + plain), 100));
    EXPECT_TRUE(has_material_layer_usage(usages(usage, plain + kAssoc), 100));
    auto empty_list = usages(usage, "#70=IFCRELASSOCIATESMATERIAL('g',$,$,$,(),#64);\n");
    EXPECT_TRUE(empty_list.empty());
}

}  // namespace
}  // namespace brisel::processing
