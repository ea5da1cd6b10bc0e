/*
 * Feeds small hand-written STEP texts to scan_prepass and checks what one call collects: elements
 * with their default colours, the records needed later, the relations, and the shapes of types
 * that nothing uses. Options decide whether some of the lists are filled. The decoder is passed in
 * beside the text because the scan also leaves it holding an entity index, either its own or the
 * one given in the options.
 */
#include "processing/processor/scan_prepass.h"

#include <gtest/gtest.h>

namespace brisel::processing {
namespace {

std::string file_of(std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + std::string(records) + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

ScanOutput scan(const std::string& text, ProcessingOptions options = {}) {
    core::EntityDecoder decoder(text);
    auto out = scan_prepass(text, options, decoder, false);
    // Checked here so that each test using this helper also proves the decoder is ready for
    // lookups by id.
    EXPECT_TRUE(decoder.has_index());
    return out;
}

TEST(ScanPrepass, ElementsColoursAndRememberedRecords) {
    const std::string text = file_of(
        "#1=ifcwall('a',$,$,$,$,$,$,$);\n"
        "#2=IFCSLABSTANDARDCASE('b',$,$,$,$,$,$,$,$);\n"
        "#3=IFCPLATE('c',$,$,$,$,$,$,$,$);\n"
        "#4=IFCSITE('d',$,$,$,$,$,$,$,$,$,$,$,$,$);\n"
        "#5=IFCSITE('e',$,$,$,$,$,$,$,$,$,$,$,$,$);\n"
        "#6=IFCPROPERTYSINGLEVALUE('IfcWall',$,$,$);\n"
        "#7=IFCBUILDINGSTOREY('f',$,$,$,$,$,$,$,$,$);\n"
        "#8=IFCPROJECT('g',$,$,$,$,$,$,$,$);\n"
        "#9=IFCBUILDING('h',$,$,$,$,$,$,$,$,$,$,$);\n"
        "#10=ifcstyleditem(#1,(),$);\n"
        "#11=IFCSTYLEDITEM(#1,(),$);\n"
        "#12=IFCRELVOIDSELEMENT('i',$,$,$,#1,#13);\n");
    const ScanOutput out = scan(text);
    // Counts all the records, also those that are not kept.
    EXPECT_EQ(out.total_entities, 12u);
    // The wall, the slab, the plate and both sites. The lower-case wall is recognised, and the
    // text 'IfcWall' inside record #6 does not make it an element.
    ASSERT_EQ(out.entities.size(), 5u);
    EXPECT_EQ(out.entities[0].ifc_type, core::IfcType::IfcWall);
    EXPECT_EQ(out.entities[0].color, (Color{0.85f, 0.85f, 0.85f, 1.0f}));
    // The standard-case slab is reported as a plain slab.
    EXPECT_EQ(out.entities[1].ifc_type, core::IfcType::IfcSlab);
    EXPECT_EQ(out.entities[1].color, (Color{0.7f, 0.7f, 0.7f, 1.0f}));
    EXPECT_EQ(out.entities[2].color, (Color{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(out.entities[3].express_id, 4u);
    EXPECT_EQ(out.entities[4].express_id, 5u);
    ASSERT_TRUE(out.first_site);
    // The start is a byte offset into the whole text, header included, and points at the '#'. The
    // first of the two sites is the one remembered.
    EXPECT_EQ(text.substr(out.first_site->start, 8), "#4=IFCSI");
    EXPECT_EQ(out.project_id, 8u);
    EXPECT_TRUE(out.first_building.has_value());
    ASSERT_EQ(out.relations.styled_items.size(), 1u);  // exact bytes: the lower-case one is not collected
    EXPECT_EQ(out.relations.styled_items[0].id, 11u);
    EXPECT_EQ(out.relations.voids.size(), 1u);
}

TEST(ScanPrepass, RepresentationMapsOfUnusedTypes) {
    // Type #1 is assigned by #2, so its map #10 is left out. Type #3 is unassigned, but #4 already
    // draws its map #12, so #11 and #13 remain, each as an entry of its own under the id of the
    // type. The door style adds nothing.
    const std::string text = file_of(
        "#1=IFCWALLTYPE('a',$,'used',$,$,$,(#10),$,$,.STANDARD.);\n"
        "#2=IFCRELDEFINESBYTYPE('r',$,$,$,(#5),#1);\n"
        "#3=IFCFURNITURETYPE('b',$,'unused',$,$,$,(#11,#12,#13),$,$,$,.CHAIR.);\n"
        "#4=IFCMAPPEDITEM(#12,#20);\n"
        "#6=IFCDOORSTYLE('c',$,$,$,$,$,(#14),$,.PANEL.,.NOTDEFINED.,.F.,.F.);\n");
    const ScanOutput out = scan(text);
    ASSERT_EQ(out.entities.size(), 2u);
    EXPECT_EQ(out.entities[0].express_id, 3u);
    EXPECT_EQ(out.entities[0].representation_map, 11u);
    EXPECT_EQ(out.entities[1].representation_map, 13u);
    EXPECT_EQ(out.entities[1].ifc_type, core::IfcType::IfcFurnitureType);
}

TEST(ScanPrepass, OptionsDecideWhatIsKept) {
    const std::string text = file_of(
        "#1=IFCRELDEFINESBYPROPERTIES('a',$,$,$,(#2),#3);\n"
        "#4=IFCMAPPEDITEM(#9,#20);\n#5=IFCMAPPEDITEM(#9,#21);\n#6=IFCMAPPEDITEM(#8,#22);\n");
    // With default options both lists stay empty although the text holds matching records.
    EXPECT_TRUE(scan(text).property_relations.empty());
    EXPECT_TRUE(scan(text).mapped_occurrences.empty());
    ProcessingOptions o;
    o.extract_properties = true;
    o.plan_mapped_instances = true;
    const ScanOutput out = scan(text, o);
    EXPECT_EQ(out.property_relations.size(), 1u);
    // Occurrences are grouped by the map they draw: #4 and #5 both draw #9, giving a count of 2
    // and a lowest id of 4, and #6 draws #8 and so does not add to it.
    ASSERT_EQ(out.mapped_occurrences.count(9), 1u);
    EXPECT_EQ(out.mapped_occurrences.at(9).count, 2u);
    EXPECT_EQ(out.mapped_occurrences.at(9).lowest_item_id, 4u);
}

TEST(ScanPrepass, SharedIndexIsUsedAsGiven) {
    const std::string text = file_of("#1=IFCWALL('a',$,$,$,$,$,$,$);");
    ProcessingOptions o;
    o.entity_index = core::build_entity_index(text);
    core::EntityDecoder decoder(text);
    scan_prepass(text, o, decoder, false);
    // Compares pointers, not contents: the decoder must hold the very index it was given, not a
    // copy or a rebuilt one.
    EXPECT_EQ(decoder.index().get(), o.entity_index.get());
}

}  // namespace
}  // namespace brisel::processing
