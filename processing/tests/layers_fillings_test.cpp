/*
 * Builds small IFC texts in memory and checks what layer lookup, opening relations and filling
 * plans give for them. In the layer tests, assignments go into a LayerMap, and element_layer_name
 * then walks from a shape through its representations and mapped items, keeping answers in a
 * LayerMemo. In the filling tests, relations and styles are read from the same text before
 * plan_filling_omission decides which doors and windows go and which openings are still cut. Spans
 * are positions in one text, so a decoder and the spans given to it must come from the same
 * string.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "core/parser/scanner.h"
#include "processing/relations/model_relations.h"
#include "processing/processor/fillings.h"
#include "processing/processor/layers.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

using testing::ifc_file;

// Indexes the assignments in the order spans_named lists them. The decoder must have been built
// over this same file text, because decode_at takes the spans' offsets as they are.
LayerMap layers_of(const std::string& file, core::EntityDecoder& decoder) {
    LayerMap map;
    for (const RelationSpan& s : testing::spans_named(file, "IFCPRESENTATIONLAYERASSIGNMENT"))
        index_layer_assignment(map, *decoder.decode_at(s.start, s.end));
    return map;
}

// Shape #31 -> representation #30 -> mapped item #1 -> map #22 -> representation #21 -> item #20,
// and a second mapped level: #21 also holds mapped item #43 -> map #42 -> representation #41.
const char* kMappedShape =
    "#20=IFCFACETEDBREP(#9);\n#43=IFCMAPPEDITEM(#42,#0);\n"
    "#21=IFCSHAPEREPRESENTATION(#0,'Body','Brep',(#20,#43));\n#22=IFCREPRESENTATIONMAP(#0,#21);\n"
    "#40=IFCFACETEDBREP(#9);\n#41=IFCSHAPEREPRESENTATION(#0,'Body','Brep',(#40));\n#42=IFCREPRESENTATIONMAP(#0,#41);\n"
    "#1=IFCMAPPEDITEM(#22,#0);\n#30=IFCSHAPEREPRESENTATION(#0,'Body','MappedRepresentation',(#1));\n"
    "#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#30));\n";

// The first case gives item #20 two layers: the earlier one stays and loses its outer blanks, so '
// Walls ' becomes "Walls". In the second case a blank name and a literal '$' both count as no
// layer. In the third the walk goes #31, #30, #1, #22, #21, #43, #42 and ends at #41. In the last,
// #31 wins although the assignment of #30 is indexed first.
TEST(Layers, AssignmentRules) {
    struct Case {
        const char* assignments;
        std::optional<std::string> expected;
    } cases[] = {
        {"#50=IFCPRESENTATIONLAYERASSIGNMENT(' Walls "
         "',$,(#20),$);\n#51=IFCPRESENTATIONLAYERASSIGNMENT('Later',$,(#20),$);\n",
         "Walls"},
        {"#50=IFCPRESENTATIONLAYERASSIGNMENT('  ',$,(#20),$);\n#51=IFCPRESENTATIONLAYERASSIGNMENT('$',$,(#20),$);\n",
         std::nullopt},
        // Deep in nested mapped representations.
        {"#50=IFCPRESENTATIONLAYERASSIGNMENT('Deep',$,(#41),$);\n", "Deep"},
        // The shape's own assignment beats its representations'.
        {"#50=IFCPRESENTATIONLAYERASSIGNMENT('Rep',$,(#30),$);\n#51=IFCPRESENTATIONLAYERASSIGNMENT('Shape',$,(#31),$);"
         "\n",
         "Shape"},
    };
    // The cases reuse the same ids with other layers, so the file, decoder, map and memo are made
    // anew in each round. A memo carried over could answer with the layer of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignments);
        std::string file = ifc_file(std::string(kMappedShape) + c.assignments);
        core::EntityDecoder decoder(file);
        LayerMap map = layers_of(file, decoder);
        LayerMemo memo;
        EXPECT_EQ(element_layer_name(31, map, memo, decoder), c.expected);
    }
}

// The walk goes #31, #21, #43, #42, #41, #44, #22 and is back at #21. It has to notice the repeat
// by itself, since the layer map is empty and no assignment can end the search early.
TEST(Layers, MappedCycleEndsWithNone) {
    // Representation #21 maps #41 and #41 maps #21 back.
    std::string file = ifc_file(
        "#43=IFCMAPPEDITEM(#42,#0);\n#21=IFCSHAPEREPRESENTATION(#0,'Body','M',(#43));\n#22=IFCREPRESENTATIONMAP(#0,#21)"
        ";\n"
        "#44=IFCMAPPEDITEM(#22,#0);\n#41=IFCSHAPEREPRESENTATION(#0,'Body','M',(#44));\n#42=IFCREPRESENTATIONMAP(#0,#41)"
        ";\n"
        "#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#21));\n");
    core::EntityDecoder decoder(file);
    LayerMap map;
    LayerMemo memo;
    EXPECT_FALSE(element_layer_name(31, map, memo, decoder));
    // A result of no layer is remembered too, so #21 has an entry in the memo although nothing was
    // found.
    EXPECT_TRUE(memo.contains(21));
}

// Openings pass down through more than one level: #103 gets #200 by way of #102, which got it from
// #100. The exact comparison with {200} also shows that the relation written twice doesn't list
// the opening twice.
TEST(Openings, AggregatedPartsGetTheOpeningsOfTheWhole) {
    // Wall #100 with opening #200 aggregates #101 and #102; #102 aggregates #103. The aggregation
    // relation is written twice.
    std::string file = ifc_file(
        "#1=IFCRELVOIDSELEMENT('a',$,$,$,#100,#200);\n"
        "#2=IFCRELAGGREGATES('b',$,$,$,#100,(#101,#102));\n#3=IFCRELAGGREGATES('c',$,$,$,#100,(#101,#102));\n"
        "#4=IFCRELAGGREGATES('d',$,$,$,#102,(#103));\n#5=IFCRELFILLSELEMENT('e',$,$,$,#200,#300);\n");
    core::EntityDecoder decoder(file);
    const OpeningRelations relations = read_opening_relations(testing::relation_spans(file), decoder, 1);
    for (std::uint32_t part : {100u, 101u, 102u, 103u}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(relations.openings_of_host.at(part), std::vector<std::uint32_t>{200});
    }
    // Fillings are keyed by the opening, not by the host, so the door is found under #200 and not
    // under wall #100.
    EXPECT_EQ(relations.filling_of_opening.at(200), 300u);
}

// The whole-file reader gives the openings the run's reader gives, and the other relations as
// the shell's store lists them: containment and aggregation in one edge list (parents in the
// order their first child was met), property definitions per object, nests, the first project,
// and the type products with maps.
TEST(Openings, ModelRelationsReadInOnePass) {
    // Several relations are there for what they must not add. #6 has an empty child list, so #61
    // is no parent. #7 has a bare #100 where a list belongs, so #50 doesn't get that child twice.
    // #13 is a second project, and #15 is a type product without maps.
    std::string file = ifc_file(
        "#1=IFCRELVOIDSELEMENT('a',$,$,$,#100,#200);\n"
        "#2=IFCRELAGGREGATES('b',$,$,$,#100,(#101,#102));\n"
        "#3=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#100,#400),#50);\n"
        "#4=IFCRELAGGREGATES('d',$,$,$,#60,(#50));\n#5=IFCRELAGGREGATES('e',$,$,$,#100,(#103));\n"
        "#6=IFCRELAGGREGATES('f',$,$,$,#61,());\n#7=IFCRELCONTAINEDINSPATIALSTRUCTURE('g',$,$,$,#100,#50);\n"
        "#8=IFCRELDEFINESBYPROPERTIES('h',$,$,$,(#100,#101),#70);\n#9=IFCRELDEFINESBYPROPERTIES('i',$,$,$,(#100),#71);\n"
        "#10=IFCRELNESTS('j',$,$,$,#80,(#81,#82));\n#11=IFCRELNESTS('k',$,$,$,#80,(#83));\n"
        "#12=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n#13=IFCPROJECT('q',$,$,$,$,$,$,$,$);\n"
        "#14=IFCWALLTYPE('t',$,$,$,$,$,(#90),$,$,.STANDARD.);\n#15=IFCSLABTYPE('u',$,$,$,$,$,$,$,$,.FLOOR.);\n"
        "#16=IFCRELFILLSELEMENT('v',$,$,$,#200,#300);\n");
    core::EntityDecoder decoder(file);
    const ModelRelations r = read_model_relations(file, decoder);
    const OpeningRelations runs = read_opening_relations(testing::relation_spans(file), decoder, 1);
    EXPECT_EQ(r.openings.openings_of_host, runs.openings_of_host);
    EXPECT_EQ(r.openings.filling_of_opening, runs.filling_of_opening);
    // #103 joins #100 in the later aggregation #5, apart from #101 and #102, and still inherits
    // the opening.
    EXPECT_EQ(r.openings.openings_of_host.at(103), std::vector<std::uint32_t>{200});
    using Ids = std::vector<std::uint32_t>;
    // #2 brings in parent 100, #3 brings in 50 and #4 brings in 60. #5 names 100 again, which adds
    // a child to it but leaves its place in the list.
    EXPECT_EQ(r.spatial.parents, (Ids{100, 50, 60}));
    EXPECT_EQ(r.spatial.children.at(100), (Ids{101, 102, 103}));
    EXPECT_EQ(r.spatial.children.at(50), (Ids{100, 400}));
    EXPECT_EQ(r.definitions_by_object.at(100), (Ids{70, 71}));
    EXPECT_EQ(r.definitions_by_object.at(101), (Ids{70}));
    // Two nesting relations of the same parent are joined into one list in file order, as are the
    // two property definitions of #100 above.
    EXPECT_EQ(r.nested_parts.at(80), (Ids{81, 82, 83}));
    EXPECT_EQ(r.project_id, 12u);
    ASSERT_EQ(r.type_products.size(), 1u);
    EXPECT_EQ(r.type_products[0].span.id, 14u);
    EXPECT_EQ(r.type_products[0].representation_maps, (Ids{90}));
}

// Walls #100 and #101; door #300 fills opening #200 of #100, window #301 fills #201 of #101.
struct Entity {
    // This type is local to the test, yet plan_filling_omission accepts a vector of it. That
    // function is therefore generic over the entity type and reaches these members by name, so
    // renaming one here can stop the call from compiling.
    std::uint32_t express_id;
    core::IfcType ifc_type;
    std::uint64_t span_start, span_end;
    Color color;
};

// Collects the fillings in file order with the byte range the scanner found. Windows get a
// see-through colour with alpha 0.4, while doors take the colour passed in.
std::vector<Entity> doors_and_windows(const std::string& file, Color door_color = {}) {
    std::vector<Entity> out;
    core::EntityScanner scanner(file);
    while (auto e = scanner.next_entity()) {
        if (e->type_name == "IFCDOOR") out.push_back({e->id, core::IfcKind::IfcDoor, e->start, e->end, door_color});
        if (e->type_name == "IFCWINDOW")
            out.push_back({e->id, core::IfcKind::IfcWindow, e->start, e->end, Color{0.5f, 0.7f, 1.f, 0.4f}});
    }
    return out;
}

// Wall #100 has opening #200 and wall #101 has opening #201. The shape #22 leads over #21 to item
// #20, which is where a style in extra can be attached, and #10 is the colour such a style can
// use. The door text comes last, so a broken one has no other entity of this model after it to run
// into.
std::string door_model(const std::string& door, const std::string& extra = "") {
    return ifc_file(
        "#1=IFCRELVOIDSELEMENT('a',$,$,$,#100,#200);\n#2=IFCRELVOIDSELEMENT('b',$,$,$,#101,#201);\n"
        "#3=IFCRELFILLSELEMENT('c',$,$,$,#200,#300);\n#4=IFCRELFILLSELEMENT('d',$,$,$,#201,#301);\n"
        "#301=IFCWINDOW('w',$,'Window',$,$,$,$,$,$,$,$,$,$);\n"
        "#20=IFCFACETEDBREP(#9);\n#21=IFCSHAPEREPRESENTATION(#0,'Body','Brep',(#20));\n"
        "#22=IFCPRODUCTDEFINITIONSHAPE($,$,(#21));\n"
        "#10=IFCCOLOURRGB($,0.,0.,1.);\n" +
        extra + door);
}

// Reads styles and relations from one text and returns the plan by value. The decoder, index and
// relations end with this call, so a FillingPlan must not refer into them.
FillingPlan plan(const std::string& file, FillingMode mode, Color door_color = {}) {
    core::EntityDecoder decoder(file);
    const RelationSpanLists spans = testing::relation_spans(file);
    const StyleIndex styles = build_style_index(spans, decoder, true, false);
    const OpeningRelations relations = read_opening_relations(spans, decoder, 1);
    return plan_filling_omission(doors_and_windows(file, door_color), relations.openings_of_host,
                                 relations.filling_of_opening, styles.item_styles, decoder, mode);
}

// With KeepAll both hosts, #100 and #101, keep their openings, hence two entries. With OmitAll
// both fillings go and no host is cut, so the walls stay closed where the door and window were.
TEST(FillingPlan, ModesZeroAndOne) {
    std::string file = door_model("#300=IFCDOOR('d',$,'Door',$,$,$,#22,$,$,$,$,$,$);\n");
    FillingPlan keep = plan(file, FillingMode::KeepAll);
    EXPECT_TRUE(keep.omitted_fillings.empty());
    EXPECT_EQ(keep.openings_to_cut.size(), 2u);
    FillingPlan none = plan(file, FillingMode::OmitAll);
    EXPECT_EQ(none.omitted_fillings, (std::unordered_set<std::uint32_t>{300, 301}));
    EXPECT_TRUE(none.openings_to_cut.empty());
}

// A door stays if its own name, the transparency of its style or the name of its style marks it as
// glazed. An omitted door takes the cut in its wall with it, as a hole without a filling would
// otherwise be left.
TEST(FillingPlan, GlazedDoorsStayOpaqueOnesGoWithTheirOpenings) {
    const std::string styled = "#12=IFCSURFACESTYLE({name},.BOTH.,(#11));\n#13=IFCSTYLEDITEM(#20,(#12),$);\n";
    auto with_style = [&](const std::string& name, const std::string& transparency) {
        std::string s = styled;
        // The 6 is the length of the placeholder "{name}". The name goes in as raw file text, so
        // callers bring the quotes themselves, as in 'GLAS 3', or pass $ for no name.
        s.replace(s.find("{name}"), 6, name);
        return "#11=IFCSURFACESTYLERENDERING(#10," + transparency + ",$,$,$,$,$,$,.NOTDEFINED.);\n" + s;
    };
    const std::string shaped_door = "#300=IFCDOOR('d',$,'Door',$,$,$,#22,$,$,$,$,$,$);\n";
    struct Case {
        const char* what;
        std::string file;
        bool door_stays;
    } cases[] = {
        {"name", door_model("#300=IFCDOOR('d',$,'Glass door',$,$,$,#22,$,$,$,$,$,$);\n"), true},
        {"alpha", door_model(shaped_door, with_style("$", "0.5")), true},
        {"style name", door_model(shaped_door, with_style("'GLAS 3'", "$")), true},
        {"opaque", door_model(shaped_door, with_style("'Oak'", "$")), false},
        {"undecodable", door_model("#300=IFCDOOR('d',$,'Glass door',$,$,$,#22;\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillingPlan p = plan(c.file, FillingMode::OmitUnglazed);
        // The undecodable door has "Glass" in its text, but its record can't be read, so it counts
        // as opaque and is omitted.
        EXPECT_EQ(!p.omitted_fillings.contains(300), c.door_stays);
        EXPECT_FALSE(p.omitted_fillings.contains(301));  // windows are see-through by type
        EXPECT_EQ(p.openings_to_cut.contains(100), c.door_stays);
        // The other wall isn't touched by the decision on the door: #101 keeps its cut for #201 in
        // all five cases.
        EXPECT_EQ(p.openings_to_cut.at(101), std::vector<std::uint32_t>{201});
    }
}

// The last input is one letter short of a match. The upper-case style name GLAS 3 above still
// keeps its door, so the refusal of "GLASS" here isn't the whole rule for style names.
TEST(FillingPlan, ContainsGlasIsCaseSensitive) {
    EXPECT_TRUE(contains_glas("stained glass"));
    EXPECT_FALSE(contains_glas("GLASS"));
    EXPECT_FALSE(contains_glas("gla"));
}

}  // namespace
}  // namespace brisel::processing

namespace brisel::processing {
namespace {

// The nested case further up finds a layer two mapped levels down. Here the chain is so long that
// the walk gives up before its end and reports no layer, instead of following it all the way.
TEST(Layers, VeryDeepMappedChainEndsWithoutLayer) {
    // 5000 representations, each mapping the next; the last carries the layer.
    std::string data;
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        // Three ids per level: level 0 has representation 100000, item 100001 and map 100002, and
        // level 1 starts at 100003.
        const int rep = 100000 + 3 * i, item = rep + 1, map = rep + 2;
        // The map of the next level is three ids on, so item 100001 refers to map 100005. The last
        // level has a plain item in place of a mapped one and so ends the chain.
        if (i + 1 < n) data += "#" + std::to_string(item) + "=IFCMAPPEDITEM(#" + std::to_string(map + 3) + ",#0);\n";
        else data += "#" + std::to_string(item) + "=IFCFACETEDBREP(#9);\n";
        data += "#" + std::to_string(rep) + "=IFCSHAPEREPRESENTATION(#0,'Body','M',(#" + std::to_string(item) + "));\n";
        data += "#" + std::to_string(map) + "=IFCREPRESENTATIONMAP(#0,#" + std::to_string(rep) + ");\n";
    }
    data += "#1=IFCPRODUCTDEFINITIONSHAPE($,$,(#100000));\n";
    // For n = 5000 this is item 100000 + 3 * 4999 + 1 = 114998, the plain item of the last level.
    data += "#2=IFCPRESENTATIONLAYERASSIGNMENT('Deep',$,(#" + std::to_string(100000 + 3 * (n - 1) + 1) + "),$);\n";
    std::string file = testing::ifc_file(data);
    core::EntityDecoder decoder(file);
    LayerMap map;
    index_layer_assignment(map, *decoder.decode_by_id(2));
    LayerMemo memo;
    EXPECT_FALSE(element_layer_name(1, map, memo, decoder));
}

}  // namespace
}  // namespace brisel::processing
