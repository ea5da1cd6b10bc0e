/*
 * Feeds short STEP record strings to extract_properties and compares the property map each entity
 * ends up with, then checks property_value_text directly on single attribute values. The extract
 * helper wraps the records as a file, finds the property relations in it and has the maps filled
 * in on the entities it was given. The last case skips that helper because it has to look at the
 * decoder's cache afterwards.
 */
#include "processing/processor/space_properties.h"

#include <gtest/gtest.h>

#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

// The properties member has three outcomes that the tests tell apart: nullopt when no map was
// made, an empty map when a set was read but gave no usable value, and a filled map.
struct Entity {
    std::uint32_t express_id;
    core::IfcType ifc_type;
    std::optional<ElementPropertyMap> properties;
};

// extract_properties has to accept this type as well as whatever spans_named returns, which
// NoTargetsDecodesNoRelation passes straight in.
struct Span {
    std::uint64_t start, end;
};

// Takes the entities by value because extract_properties writes into them; the shared
// kSpaceAndWall constant stays as it is for other callers.
std::vector<Entity> extract(const std::string& data, std::vector<Entity> entities) {
    std::string file = testing::ifc_file(data);
    core::EntityDecoder decoder(file);
    std::vector<Span> spans;
    for (const RelationSpan& s : testing::spans_named(file, "IFCRELDEFINESBYPROPERTIES"))
        spans.push_back({s.start, s.end});
    extract_properties(entities, decoder, spans);
    return entities;
}

// The ids are the ones the relations list as related objects. The test data has no records for
// them, so the kind given here is what decides who gets a map. Entity 3 is named by no relation.
const std::vector<Entity> kSpaceAndWall = {{1, core::IfcKind::IfcSpace, {}},
                                           {2, core::IfcKind::IfcWall, {}},
                                           {3, core::IfcKind::IfcSpace, {}},
                                           {4, core::IfcKind::IfcZone, {}}};

TEST(SpaceProperties, PlainAndQualifiedKeysFirstValueWins) {
    // Set #20 is attached before #22, so the plain key "Reference" keeps A1 and B2 is found only
    // under its qualified key. Relation #32 points at a set that does not exist and #33 is cut
    // short; neither adds anything, and #34 after them is still read.
    auto out = extract(
        "#10=IFCPROPERTYSINGLEVALUE('NetFloorArea',$,IFCAREAMEASURE(25.5),$);\n"
        "#11=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('A1'),$);\n"
        "#12=IFCPROPERTYSINGLEVALUE('Blank',$,IFCLABEL('  '),$);\n"
        "#13=IFCPROPERTYBOUNDEDVALUE('Temp',$,IFCREAL(30.),IFCREAL(10.),$,$);\n"
        "#14=IFCPROPERTYLISTVALUE('Tags',$,(IFCLABEL('A'),IFCLABEL('B')),$);\n"
        "#15=IFCPROPERTYBOUNDEDVALUE('Low',$,$,IFCREAL(10.),$,$);\n"
        "#20=IFCPROPERTYSET('s1',$,'Pset_SpaceCommon',$,(#10,#11,#12,#13,#14,#15));\n"
        "#21=IFCPROPERTYSINGLEVALUE('Reference',$,IFCIDENTIFIER('B2'),$);\n"
        "#22=IFCPROPERTYSET('s2',$,'$',$,(#21));\n"
        "#30=IFCRELDEFINESBYPROPERTIES('r1',$,$,$,(#1,#2),#20);\n"
        "#31=IFCRELDEFINESBYPROPERTIES('r2',$,$,$,(#1),#22);\n"
        "#32=IFCRELDEFINESBYPROPERTIES('r3',$,$,$,(#1),#99);\n"
        "#33=IFCRELDEFINESBYPROPERTIES('broken',$,$,$,(#1;\n"
        "#23=IFCPROPERTYSET('s3',$,'Empty',$,(#12));\n#34=IFCRELDEFINESBYPROPERTIES('r4',$,$,$,(#4),#23);\n",
        kSpaceAndWall);
    ASSERT_TRUE(out[0].properties);
    const ElementPropertyMap expected = {
        {"NetFloorArea", "25.5"},
        {"Pset_SpaceCommon.NetFloorArea", "25.5"},
        {"Reference", "A1"},
        {"Pset_SpaceCommon.Reference", "A1"},
        {"Temp", "30..10"},
        {"Pset_SpaceCommon.Temp", "30..10"},
        {"Tags", "A; B"},
        {"Pset_SpaceCommon.Tags", "A; B"},
        {"Low", "10"},
        {"Pset_SpaceCommon.Low", "10"},
        {"s2.Reference", "B2"},  // the set without a name is keyed by its GlobalId
    };
    // The whole map is compared, so a stray key such as "Blank" would fail here too.
    EXPECT_EQ(*out[0].properties, expected);
    EXPECT_FALSE(out[1].properties);  // walls get no map
    EXPECT_FALSE(out[2].properties);  // a space without sets gets none
    ASSERT_TRUE(out[3].properties);   // a zone whose only property is blank gets an empty map
    EXPECT_TRUE(out[3].properties->empty());
}

TEST(SpaceProperties, ValueTexts) {
    using core::AttributeValue;
    struct Case {
        AttributeValue value;
        // nullopt means the value has no text at all: a null, or a string that is only "$" once
        // trimmed. In a list, a null entry is dropped with its separator, and a leading type name
        // such as IFCLABEL is not part of the text.
        std::optional<std::string> text;
    } cases[] = {
        {AttributeValue::real(3.0), "3"},
        {AttributeValue::real(0.25), "0.25"},
        {AttributeValue::real(1e21), "1000000000000000000000"},
        {AttributeValue::real(-std::numeric_limits<double>::infinity()), "-inf"},
        {AttributeValue::integer(-4), "-4"},
        {AttributeValue::entity_ref(9), "#9"},
        {AttributeValue::enumeration("TRUE"), "TRUE"},
        {AttributeValue::string(" $ "), std::nullopt},
        {AttributeValue::null(), std::nullopt},
        {AttributeValue::list({AttributeValue::string("IFCLABEL"), AttributeValue::string("x")}), "x"},
        {AttributeValue::list({AttributeValue::integer(1), AttributeValue::null(), AttributeValue::integer(2)}),
         "1; 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(property_value_text(c.value), c.text);
}

TEST(SpaceProperties, NoTargetsDecodesNoRelation) {
    std::string file = testing::ifc_file(
        "#20=IFCPROPERTYSET('s1',$,'P',$,(#10));\n#30=IFCRELDEFINESBYPROPERTIES('r1',$,$,$,(#2),#20);\n");
    core::EntityDecoder decoder(file);
    std::vector<Entity> entities = {{2, core::IfcKind::IfcWall, {}}};
    extract_properties(entities, decoder, testing::spans_named(file, "IFCRELDEFINESBYPROPERTIES"));
    EXPECT_FALSE(entities[0].properties);
    // The only entity is a wall, which never gets a map, so extraction has to stop before it
    // decodes a single relation. An empty cache is the evidence; the missing map alone would not
    // show it.
    EXPECT_EQ(decoder.entity_cache_size(), 0u);
}

}  // namespace
}  // namespace brisel::processing
