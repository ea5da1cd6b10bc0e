/*
 * Builds style indexes from small record strings and checks which colour, name and alpha come out
 * for a geometry item, a whole element or a material. build_style_index does the main work: it
 * fills item_styles by geometry id, face set colours, and the material and material colours by
 * element id. element_color then walks from a product shape to its items and looks them up in
 * item_styles, while pick_display_color reduces a list of colours to one. Colours from colour maps
 * count for an element only after merge_style_map has copied them into item_styles.
 */
#include "processing/style/style_index.h"

#include <gtest/gtest.h>

#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

using testing::ifc_file;
using testing::relation_spans;

// A face (#1) styled through one styled item whose single surface style holds `shading`.
std::string styled_face(const std::string& shading, const std::string& style_name = "'Paint'") {
    // The chain runs from styled item #5 to style #4, shading #3 and colour #2. #9 has no record,
    // since the style is stored under the id #1 and the shell is not needed for it.
    return ifc_file(
        "#1=IFCFACETEDBREP(#9);\n"
        "#2=IFCCOLOURRGB($,0.2,0.4,0.6);\n"
        "#3=" +
        shading +
        ";\n"
        "#4=IFCSURFACESTYLE(" +
        style_name +
        ",.BOTH.,(#3));\n"
        "#5=IFCSTYLEDITEM(#1,(#4),$);\n");
}

// Returns a copy because the index dies with this function. nullopt means that no style resolved
// for item #1, which is different from a style without a name.
std::optional<ItemStyle> style_of_face(const std::string& file) {
    core::EntityDecoder decoder(file);
    // The last argument is false so that styled items are resolved at once; with true they are
    // only queued and item_styles would be empty here.
    StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
    auto it = index.item_styles.find(1);
    if (it == index.item_styles.end()) return std::nullopt;
    return it->second;
}

TEST(SurfaceStyle, TransparencyAndDiffuseRules) {
    // Alpha is one minus the transparency, held between 0 and 1: 0.7 gives 0.3, 1.5 gives 0, -0.5
    // gives 1, and an absent value gives 1. The factor 0.5 turns (0.2, 0.4, 0.6) into (0.1, 0.2,
    // 0.3). Factors change the base colour itself, so has_diffuse stays false for them.
    struct Case {
        const char* shading;
        float r, g, b, a;
        bool has_diffuse;
    } cases[] = {
        {"IFCSURFACESTYLERENDERING(#2,0.7,$,$,$,$,$,$,.NOTDEFINED.)", 0.2f, 0.4f, 0.6f, 0.3f, false},
        {"IFCSURFACESTYLERENDERING(#2,1.5,$,$,$,$,$,$,.NOTDEFINED.)", 0.2f, 0.4f, 0.6f, 0.0f, false},
        {"IFCSURFACESTYLERENDERING(#2,-0.5,$,$,$,$,$,$,.NOTDEFINED.)", 0.2f, 0.4f, 0.6f, 1.0f, false},
        {"IFCSURFACESTYLESHADING(#2,$)", 0.2f, 0.4f, 0.6f, 1.0f, false},
        // A diffuse factor scales the surface colour; above 1 it is clamped.
        {"IFCSURFACESTYLERENDERING(#2,$,IFCNORMALISEDRATIOMEASURE(0.5),$,$,$,$,$,.NOTDEFINED.)", 0.1f, 0.2f, 0.3f, 1.0f,
         false},
        {"IFCSURFACESTYLERENDERING(#2,$,2.0,$,$,$,$,$,.NOTDEFINED.)", 0.2f, 0.4f, 0.6f, 1.0f, false},
        // A diffuse colour equal to the surface colour is no diffuse colour.
        {"IFCSURFACESTYLERENDERING(#2,$,#2,$,$,$,$,$,.NOTDEFINED.)", 0.2f, 0.4f, 0.6f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shading);
        auto style = style_of_face(styled_face(c.shading));
        ASSERT_TRUE(style);
        EXPECT_FLOAT_EQ(style->color.r, c.r);
        EXPECT_FLOAT_EQ(style->color.g, c.g);
        EXPECT_FLOAT_EQ(style->color.b, c.b);
        EXPECT_FLOAT_EQ(style->color.a, c.a);
        EXPECT_EQ(style->has_diffuse, c.has_diffuse);
    }
}

TEST(SurfaceStyle, DistinctDiffuseColourKeepsAlpha) {
    std::string file = ifc_file(
        "#1=IFCFACETEDBREP(#9);\n#2=IFCCOLOURRGB($,0.2,$,0.6);\n#6=IFCCOLOURRGB($,1.,0.,0.);\n"
        "#3=IFCSURFACESTYLERENDERING(#2,0.25,#6,$,$,$,$,$,.NOTDEFINED.);\n"
        "#4=IFCSURFACESTYLE('  Unnamed ',.BOTH.,(#3));\n#5=IFCSTYLEDITEM(#1,(#4),$);\n");
    auto style = style_of_face(file);
    ASSERT_TRUE(style);
    EXPECT_FLOAT_EQ(style->color.g, 0.8f);  // "$" component
    EXPECT_FALSE(style->name);              // "Unnamed" is no name
    ASSERT_TRUE(style->has_diffuse);
    // The separate diffuse colour #6 has no alpha of its own; it takes 1 - 0.25 = 0.75 from the
    // transparency of the same rendering.
    EXPECT_EQ(style->diffuse, (Color{1.f, 0.f, 0.f, 0.75f}));
}

TEST(SurfaceStyle, NamesAreTrimmedAndPlaceholdersDropped) {
    const char* shading = "IFCSURFACESTYLESHADING(#2,$)";
    EXPECT_EQ(style_of_face(styled_face(shading, "' Glass '"))->name, "Glass");
    // Placeholder names are recognised whatever their case and with or without angle brackets, as
    // the "Unnamed" of the test above shows.
    EXPECT_FALSE(style_of_face(styled_face(shading, "'<UNNAMED>'"))->name);
    EXPECT_FALSE(style_of_face(styled_face(shading, "$"))->name);
}

TEST(StyledItems, FirstResolvingStyleWinsThroughAssignments) {
    // #5 names the item first but its style gives no colour (lighting only); #7 then decides.
    // #7 goes through a presentation style assignment whose first style gives nothing either.
    std::string file = ifc_file(
        "#1=IFCFACETEDBREP(#9);\n#2=IFCCOLOURRGB($,0.,0.,1.);\n"
        "#3=IFCSURFACESTYLELIGHTING(#2,#2,#2,#2);\n#4=IFCSURFACESTYLE($,.BOTH.,(#3));\n"
        "#5=IFCSTYLEDITEM(#1,(#4),$);\n"
        "#10=IFCSURFACESTYLESHADING(#2,$);\n#11=IFCSURFACESTYLE('Blue',.BOTH.,(#3,#10));\n"
        "#12=IFCPRESENTATIONSTYLEASSIGNMENT((#4,#11));\n#7=IFCSTYLEDITEM(#1,(#12),$);\n"
        "#13=IFCCOLOURRGB($,1.,0.,0.);\n#14=IFCSURFACESTYLESHADING(#13,$);\n#15=IFCSURFACESTYLE('Red',.BOTH.,(#14));\n"
        "#16=IFCSTYLEDITEM(#1,(#15),$);\n");
    auto style = style_of_face(file);
    ASSERT_TRUE(style);
    // Three levels skip what gives no colour: the styled item #5, the style #4 inside the
    // assignment, and the lighting entry #3 inside #11, before shading #10 is reached. Red, from
    // #16, would also resolve but comes later, so it must not replace blue.
    EXPECT_EQ(style->name, "Blue");
    EXPECT_EQ(style->color, (Color{0.f, 0.f, 1.f, 1.f}));
}

TEST(StyledItems, DeferralQueuesItemStylesAndIndexesThemLater) {
    std::string file = styled_face("IFCSURFACESTYLESHADING(#2,$)");
    core::EntityDecoder decoder(file);
    // With the last argument true, the styled item is left in deferred_styled_items instead of
    // being resolved.
    StyleIndex index = build_style_index(relation_spans(file), decoder, true, true);
    EXPECT_TRUE(index.item_styles.empty());
    ASSERT_EQ(index.deferred_styled_items.size(), 1u);
    // The second stage works from the queued entries and the same decoder, and returns its own
    // map; it does not write into the index.
    ItemStyleMap later = index_styled_items(index.deferred_styled_items, decoder);
    ASSERT_TRUE(later.contains(1));
    EXPECT_EQ(later.at(1).name, "Paint");
}

TEST(PickDisplayColor, FirstNearlyOpaqueElseFirst) {
    // These alphas bracket the limit: 0.95 counts as nearly opaque and 0.9 does not. When no
    // colour qualifies, the first in the list is returned even if it is half transparent, and an
    // empty list gives nothing.
    const Color half{1, 0, 0, 0.5f}, opaque{0, 1, 0, 0.95f}, faint{0, 1, 0, 0.9f};
    EXPECT_EQ(pick_display_color({half, opaque}), opaque);
    EXPECT_EQ(pick_display_color({half, faint}), half);
    EXPECT_EQ(pick_display_color({Color{0, 0, 0, std::nanf("")}, opaque}), opaque);  // NaN alpha never qualifies
    EXPECT_FALSE(pick_display_color({}));
}

// A wall (#100) with a shape whose item #1 is a mapped item; the mapped representation holds #20.
std::string mapped_wall(const std::string& extra) {
    // The path from shape to geometry is #31, #30, mapped item #1, map #22, representation #21,
    // face #20. The colour chain ends at style #4, which stays unattached until the extra records
    // add a styled item. References to #0 stand for attributes the lookup does not need.
    return ifc_file(
        "#20=IFCFACETEDBREP(#9);\n#21=IFCSHAPEREPRESENTATION(#0,'Body','Brep',(#20));\n"
        "#22=IFCREPRESENTATIONMAP(#0,#21);\n#1=IFCMAPPEDITEM(#22,#0);\n"
        "#30=IFCSHAPEREPRESENTATION(#0,'Body','MappedRepresentation',(#1));\n"
        "#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#30));\n"
        "#2=IFCCOLOURRGB($,0.,1.,0.);\n#3=IFCSURFACESTYLESHADING(#2,$);\n#4=IFCSURFACESTYLE($,.BOTH.,(#3));\n" +
        extra);
}

TEST(ElementColor, FollowsOneMappedLevel) {
    {
        std::string file = mapped_wall("#5=IFCSTYLEDITEM(#20,(#4),$);\n");
        core::EntityDecoder decoder(file);
        StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
        // The lookup starts from the product definition shape #31, not from the wall. Item #1 has
        // no style itself, so green can only come from #20 behind the map.
        EXPECT_EQ(element_color(31, index.item_styles, decoder), (Color{0, 1, 0, 1}));
    }
    {
        // The styled face sits one more mapped level down: not followed.
        std::string file = mapped_wall(
            "#40=IFCFACETEDBREP(#9);\n#41=IFCSHAPEREPRESENTATION(#0,'Body','Brep',(#40));\n"
            "#42=IFCREPRESENTATIONMAP(#0,#41);\n#43=IFCMAPPEDITEM(#42,#0);\n"
            "#21=IFCSHAPEREPRESENTATION(#0,'Body','MappedRepresentation',(#43));\n"
            "#5=IFCSTYLEDITEM(#40,(#4),$);\n");
        core::EntityDecoder decoder(file);
        StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
        // Only #40 is styled, and it lies behind a second mapped item, #43. Following more than
        // one level would make this return green.
        EXPECT_FALSE(element_color(31, index.item_styles, decoder));
    }
}

TEST(ElementColor, StyledItemBeatsColourMapAfterMerge) {
    std::string file = ifc_file(
        "#1=IFCTRIANGULATEDFACESET(#9,$,$,((1,2,3)),$);\n"
        "#2=IFCCOLOURRGB($,1.,0.,0.);\n#3=IFCSURFACESTYLESHADING(#2,$);\n#4=IFCSURFACESTYLE($,.BOTH.,(#3));\n"
        "#5=IFCSTYLEDITEM(#1,(#4),$);\n"
        "#6=IFCCOLOURRGBLIST(((0.,0.,1.)));\n#7=IFCINDEXEDCOLOURMAP(#1,$,#6,(1));\n"
        "#8=IFCTRIANGULATEDFACESET(#9,$,$,((1,2,3)),$);\n#10=IFCINDEXEDCOLOURMAP(#8,0.5,#6,(1));\n"
        "#11=IFCSHAPEREPRESENTATION(#0,'Body','Tessellation',(#1));\n#12=IFCPRODUCTDEFINITIONSHAPE($,$,(#11));\n"
        "#13=IFCSHAPEREPRESENTATION(#0,'Body','Tessellation',(#8));\n#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n");
    core::EntityDecoder decoder(file);
    StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
    // element_color reads item_styles alone, so without this step #8 would have no colour. The
    // merge adds only missing ids: #1 has both a red styled item and a blue colour map, and has to
    // stay red.
    merge_style_map(index.item_styles, index.face_set_colors);
    EXPECT_EQ(element_color(12, index.item_styles, decoder), (Color{1, 0, 0, 1}));
    // The alpha is the colour map's own opacity, 0.5 in #10, used as it is and not subtracted from
    // one as a transparency would be.
    EXPECT_EQ(element_color(14, index.item_styles, decoder), (Color{0, 0, 1, 0.5f}));
    EXPECT_TRUE(index.face_color_tables.contains(8));
}

// A wall #100 with a three-layer set usage; materials #51 and #52 are styled, #50 is not.
std::string layered_wall(const std::string& extra) {
    // A material gets its colour backwards: definition representation #7 names material #51 and
    // leads through #6 to the styled item #5, which has no geometry item. Brick comes out red at
    // alpha 0.5 and insulation opaque green. Plaster, the first layer, has no such record.
    return ifc_file(
        "#50=IFCMATERIAL('Plaster',$,$);\n#51=IFCMATERIAL('Brick',$,$);\n#52=IFCMATERIAL('Insulation',$,$);\n"
        "#60=IFCMATERIALLAYER(#50,10.,$,$,$,$,$);\n#61=IFCMATERIALLAYER(#51,200.,$,$,$,$,$);\n"
        "#62=IFCMATERIALLAYER(#52,50.,$,$,$,$,$);\n#63=IFCMATERIALLAYERSET((#60,#61,#62),$,$);\n"
        "#64=IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIVE.,0.,$);\n"
        "#2=IFCCOLOURRGB($,1.,0.,0.);\n#3=IFCSURFACESTYLESHADING(#2,0.5);\n#4=IFCSURFACESTYLE($,.BOTH.,(#3));\n"
        "#5=IFCSTYLEDITEM($,(#4),$);\n#6=IFCSTYLEDREPRESENTATION(#0,'Style','Material',(#5));\n"
        "#7=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#6),#51);\n"
        "#12=IFCCOLOURRGB($,0.,1.,0.);\n#13=IFCSURFACESTYLESHADING(#12,$);\n#14=IFCSURFACESTYLE($,.BOTH.,(#13));\n"
        "#15=IFCSTYLEDITEM($,(#14),$);\n#16=IFCSTYLEDREPRESENTATION(#0,'Style','Material',(#15));\n"
        "#17=IFCMATERIALDEFINITIONREPRESENTATION($,$,(#16),#52);\n" +
        extra);
}

TEST(MaterialColors, LayerSetUsageGivesStyledLayersInOrder) {
    std::string file = layered_wall("#70=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100),#64);\n");
    core::EntityDecoder decoder(file);
    StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
    ASSERT_TRUE(index.element_material_colors.contains(100));
    const auto& colors = index.element_material_colors.at(100);
    // The unstyled plaster layer leaves no gap, so three layers give two colours and a position in
    // this list is not a layer number.
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[0], (Color{1, 0, 0, 0.5f}));
    EXPECT_EQ(colors[1], (Color{0, 1, 0, 1}));
    // Red comes first but has alpha 0.5, so the nearly opaque green is preferred.
    EXPECT_EQ(pick_display_color(colors), (Color{0, 1, 0, 1}));
}

TEST(MaterialColors, LaterAssociationWinsAndUsageChainsEnd) {
    // The wall is first associated with the usage, then with a chain of usages four deep.
    std::string file = layered_wall(
        "#70=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100),#64);\n"
        "#80=IFCMATERIALLAYERSETUSAGE(#81,.AXIS2.,.POSITIVE.,0.,$);\n"
        "#81=IFCMATERIALLAYERSETUSAGE(#82,.AXIS2.,.POSITIVE.,0.,$);\n"
        "#82=IFCMATERIALLAYERSETUSAGE(#83,.AXIS2.,.POSITIVE.,0.,$);\n"
        "#83=IFCMATERIALLAYERSETUSAGE(#63,.AXIS2.,.POSITIVE.,0.,$);\n"
        "#71=IFCRELASSOCIATESMATERIAL('h',$,$,$,(#100,#101),#80);\n"
        "#72=IFCRELASSOCIATESMATERIAL('i',$,$,$,(#101),#82);\n");
    core::EntityDecoder decoder(file);
    StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
    // The later association replaces the earlier one even though its chain yields no colour, and
    // there is no falling back to #64. Element #101 shows the same rule from the other side: it
    // has colours only because #82 replaced #80.
    EXPECT_EQ(index.material_of.at(100), 80u);
    EXPECT_FALSE(index.element_material_colors.contains(100));  // depth limit reached
    EXPECT_TRUE(index.element_material_colors.contains(101));   // two levels from the set
}

TEST(MaterialColors, NoItemlessStyledItemsMeansNoMaterialColours) {
    std::string file = ifc_file("#51=IFCMATERIAL('Brick',$,$);\n#70=IFCRELASSOCIATESMATERIAL('g',$,$,$,(#100),#51);\n");
    core::EntityDecoder decoder(file);
    StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
    // The material link is recorded whether or not the material has a colour, so an entry in
    // material_of does not imply one in element_material_colors.
    EXPECT_EQ(index.material_of.at(100), 51u);
    EXPECT_TRUE(index.element_material_colors.empty());
}

TEST(StyleIndex, BrokenRecordsContributeNothing) {
    // Each record fails in its own way: #5 is cut short, #6 gives its style as a bare reference
    // where a list is expected, #7 lists a style that does not exist, and #8 gives its related
    // objects as a bare reference. Each must be passed over without stopping the build.
    std::string file = ifc_file(
        "#5=IFCSTYLEDITEM(#1,(#4;\n#6=IFCSTYLEDITEM(#1,#4,$);\n#7=IFCSTYLEDITEM(#1,(#99),$);\n"
        "#8=IFCRELASSOCIATESMATERIAL('g',$,$,$,#100,#51);\n");
    core::EntityDecoder decoder(file);
    StyleIndex index = build_style_index(relation_spans(file), decoder, true, false);
    EXPECT_TRUE(index.item_styles.empty());
    EXPECT_TRUE(index.material_of.empty());
}

}  // namespace
}  // namespace brisel::processing
