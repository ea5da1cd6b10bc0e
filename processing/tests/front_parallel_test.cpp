// The front phases run on several cores; these tests hold the chunked road to the serial one:
// the same index, the same prepass lists and the same style index, for every chunk count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/processors/texture/texture_map.h"
#include "processing/processor/scan_prepass.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

// A model whose blocks hold every record kind the pass and the style index collect, with
// strings and comments that look like records, repeated ids and records far apart, so that chunk
// borders fall everywhere.
std::string busy_model(int blocks) {
    // The blocks differ just enough from one another that a record credited to the wrong block
    // shows, while ids and offsets stay easy to work out by hand.
    std::string s;
    for (int i = 0; i < blocks; ++i) {
        // Each block owns the ids from b to b+99 and uses offsets up to 33, so block 3 starts at
        // 1300 and blocks do not collide by accident. A new record needs a free offset below 100.
        // The ids under 1000 are left for the site, building and project records written once
        // further down.
        const int b = 1000 + i * 100;
        auto id = [&](int k) { return "#" + std::to_string(b + k); };
        // The red part runs from 0.0 to 0.9 as i grows, so neighbouring blocks have different
        // colours.
        s += id(1) + "=IFCCOLOURRGB($," + std::to_string((i % 10) / 10.0) + ",0.5,0.25);\n";
        s += id(2) + "=IFCSURFACESTYLERENDERING(" + id(1) + "," + (i % 3 ? "0.25" : "$") + ",$,$,$,$,$,$,.FLAT.);\n";
        s += id(3) + "=IFCSURFACESTYLE('Style " + std::to_string(i % 7) + "',.BOTH.,(" + id(2) + "));\n";
        s += id(4) + "=IFCPRESENTATIONSTYLEASSIGNMENT((" + id(3) + "));\n";
        // The face set names the point list at offset 28, and the wall at 7 names the shape at 8,
        // both written later. A chunk border between them leaves the reference in one chunk and
        // its record in the next.
        s += id(5) + "=IFCTRIANGULATEDFACESET(" + id(28) + ",$,$,((1,2,3)),$);\n";
        s += id(6) + "=IFCSTYLEDITEM(" + id(5) + ",(" + id(4) + "),$);\n";
        // Every fourth block styles its face set twice, first through the assignment at 4 and then
        // directly through the surface style at 3. The two records share one item and may fall on
        // either side of a chunk border.
        if (i % 4 == 0) s += id(29) + "=IFCSTYLEDITEM(" + id(5) + ",(" + id(3) + "),'second');\n";
        s += id(7) + "=IFCWALL('g" + std::to_string(i) + "',$,'wall',$,$,$," + id(8) + ",$);\n";
        s += id(8) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(12) + "));\n";
        s += id(9) + "=IFCMATERIAL('m" + std::to_string(i % 5) + "');\n";
        s += id(10) + "=IFCRELASSOCIATESMATERIAL('r',$,$,$,(" + id(7) + ")," + id(9) + ");\n";
        s += id(11) + "=IFCMATERIALDEFINITIONREPRESENTATION($,$,(" + id(12) + ")," + id(9) + ");\n";
        s += id(12) + "=IFCSTYLEDREPRESENTATION($,$,$,(" + id(13) + "," + id(5) + "));\n";
        // With no item of its own, this one is reached through the material: wall 7, association
        // 10, material 9, definition 11, representation 12, then this record. It is what gives the
        // element material colours something to find.
        s += id(13) + "=IFCSTYLEDITEM($,(" + id(4) + "),$);\n";
        s += id(14) + "=IFCOPENINGELEMENT('o',$,$,$,$,$,$,$);\n";
        s += id(15) + "=IFCRELVOIDSELEMENT('v',$,$,$," + id(7) + "," + id(14) + ");\n";
        s += id(16) + "=IFCDOOR('d',$,$,$,$,$,$,$,$,$);\n";
        s += id(17) + "=IFCRELFILLSELEMENT('f',$,$,$," + id(14) + "," + id(16) + ");\n";
        s += id(18) + "=IFCRELAGGREGATES('a',$,$,$," + id(7) + ",(" + id(19) + "));\n";
        s += id(19) + "=IFCBUILDINGELEMENTPART('p',$,$,$,$,$,$,$,$);\n";
        s += id(20) + "=IFCPRESENTATIONLAYERASSIGNMENT('Layer " + std::to_string(i % 3) + "',$,(" + id(5) + "),$);\n";
        s += id(21) + "=IFCRELDEFINESBYPROPERTIES('p',$,$,$,(" + id(7) + "),#1);\n";
        // Even blocks map source 23, which the wall type below lists, and are tied to that type by
        // a relation. Odd blocks map 24, which it does not list, and leave out the relation. No
        // record is written for 23, 24 or 26, so they exist only as references.
        s += id(22) + "=IFCMAPPEDITEM(" + id(23 + i % 2) + "," + id(24) + ");\n";
        s += id(25) + "=IFCWALLTYPE('t',$,'x',$,$,$,(" + id(23) + "," + id(26) + "),$,$,.STANDARD.);\n";
        if (i % 2 == 0) s += id(27) + "=IFCRELDEFINESBYTYPE('r',$,$,$,(" + id(7) + ")," + id(25) + ");\n";
        s += id(28) + "=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);\n";
        s += id(30) + "=IFCCOLOURRGBLIST(((1.,0.,0.),(0.,1.,0.)));\n";
        s += id(31) + "=IFCINDEXEDCOLOURMAP(" + id(5) + ",$," + id(30) + ",(2,1,2));\n";
        // The doubled quotes do not end the string. A scan that took them for an end would find #8
        // as a site, and one that began in the middle of the string would find #7 as a wall.
        s += id(32) + "=IFCLABEL('fake #7=IFCWALL(); and ''#8=IFCSITE($);'' inside');\n";
        s += "/* #" + std::to_string(b + 33) + "=IFCSTYLEDITEM(#1,(#2),$); commented out */\n";
        // b - 93 is offset 7 of the block before: block 7 has b = 1700 and writes #1607, the wall
        // of block 6, again. With 400 blocks this happens for i = 7, 57 and so on to 357, eight
        // times.
        if (i % 50 == 7) s += "#" + std::to_string(b - 93) + "=IFCWALL('repeat',$,$,$,$,$,$,$);\n";  // a repeated id
        // The lowest ids stand halfway through the file, so file order and id order differ here.
        if (i == blocks / 2)
            s += "#2=IFCSITE('s',$,$,$,$,$,$,$,$,$,$,$,$,$);\n#3=IFCBUILDING('b',$,$,$,$,$,$,$,$,$,$,$);\n"
                 "#4=IFCPROJECT('p',$,$,$,$,$,$,$,$);\n";
        // A second site and project near the end. They must not replace #2 and #4 as the first
        // ones, even when they are found by another chunk.
        if (i == blocks - 3)
            s += "#5=IFCSITE('late',$,$,$,$,$,$,$,$,$,$,$,$,$);\n#6=IFCPROJECT('q',$,$,$,$,$,$,$,$);\n";
    }
    return testing::ifc_file(s);
}

using Entries = std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>;

// Flattens the index in the order its map visits the entries. Vectors compare element by element,
// so two indexes agree only if they hold the same spans and also yield them in the same order.
Entries entries_of(const core::EntityIndex& index) {
    Entries out;
    index.map().for_each([&](std::uint32_t id, core::EntitySpan s) { out.emplace_back(id, s.start, s.end); });
    return out;
}

// Tuples compare as wholes and the list keeps its order, so the right records joined in the wrong
// chunk order still fail.
std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t, std::uint32_t>> relation_view(
    const std::vector<RelationSpan>& list) {
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t, std::uint32_t>> out;
    for (const auto& r : list) out.emplace_back(r.id, r.start, r.end, r.first_ref);
    return out;
}

// A failing ASSERT leaves only this helper, not the test that called it, so the caller goes on to
// its next comparison. ASSERT is used where a later line would otherwise read an entry that is not
// there.
void expect_same_styles(const StyleIndex& a, const StyleIndex& b) {
    EXPECT_EQ(a.deferred_styled_items, b.deferred_styled_items);
    EXPECT_EQ(a.later_styled_items, b.later_styled_items);
    EXPECT_EQ(a.item_styles, b.item_styles);
    EXPECT_EQ(a.face_set_colors, b.face_set_colors);
    // With equal sizes, finding each key of a in b proves the key sets equal, so one loop is
    // enough.
    ASSERT_EQ(a.face_color_tables.size(), b.face_color_tables.size());
    for (const auto& [id, t] : a.face_color_tables) {
        ASSERT_TRUE(b.face_color_tables.count(id));
        const FaceColorTable& u = b.face_color_tables.at(id);
        EXPECT_EQ(t.colors, u.colors);
        EXPECT_EQ(t.color_indices, u.color_indices);
        EXPECT_EQ(t.mapped_to, u.mapped_to);
    }
    EXPECT_EQ(a.styled_item_colors, b.styled_item_colors);
    EXPECT_EQ(a.material_representations, b.material_representations);
    EXPECT_EQ(a.material_of, b.material_of);
    EXPECT_EQ(a.element_material_colors, b.element_material_colors);
}

void expect_same_openings(const OpeningRelations& a, const OpeningRelations& b) {
    EXPECT_EQ(a.openings_of_host, b.openings_of_host);
    EXPECT_EQ(a.filling_of_opening, b.filling_of_opening);
}

// An id with an empty usage is not the same as an absent id, so presence, then has_value, then the
// contents are checked in turn. Sense, offset and axis are held to exact equality, without a
// tolerance.
void expect_same_usages(const geometry::MaterialLayerTable& a, const geometry::MaterialLayerTable& b) {
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [id, usage] : a) {
        ASSERT_TRUE(b.count(id)) << "#" << id;
        const auto& other = b.at(id);
        ASSERT_EQ(usage.has_value(), other.has_value()) << "#" << id;
        if (!usage) continue;
        EXPECT_EQ(usage->layers, other->layers) << "#" << id;
        EXPECT_EQ(std::tie(usage->sense, usage->offset, usage->axis), std::tie(other->sense, other->offset, other->axis))
            << "#" << id;
    }
}

// Order counts for the entities, relations and property relations, which are compared position by
// position; the mapped occurrences are looked up by key. A field added to ScanOutput is not
// covered until it is compared here.
void expect_same_scan(const ScanOutput& a, const ScanOutput& b) {
    EXPECT_EQ(a.total_entities, b.total_entities);
    ASSERT_EQ(a.entities.size(), b.entities.size());
    for (std::size_t i = 0; i < a.entities.size(); ++i) {
        const GeometryEntity &x = a.entities[i], &y = b.entities[i];
        // Stops at the first entity that differs, since one record out of place shifts the ones
        // behind it and would report a failure for each.
        ASSERT_EQ(std::tie(x.express_id, x.span_start, x.span_end, x.representation_map),
                  std::tie(y.express_id, y.span_start, y.span_end, y.representation_map))
            << "entity " << i;
        EXPECT_EQ(x.ifc_type, y.ifc_type);
        EXPECT_EQ(x.color, y.color);
    }
    const RelationSpanLists &r = a.relations, &s = b.relations;
    EXPECT_EQ(relation_view(r.styled_items), relation_view(s.styled_items));
    EXPECT_EQ(relation_view(r.indexed_colour_maps), relation_view(s.indexed_colour_maps));
    EXPECT_EQ(relation_view(r.material_definition_representations),
              relation_view(s.material_definition_representations));
    EXPECT_EQ(relation_view(r.material_associations), relation_view(s.material_associations));
    EXPECT_EQ(relation_view(r.voids), relation_view(s.voids));
    EXPECT_EQ(relation_view(r.fills), relation_view(s.fills));
    EXPECT_EQ(relation_view(r.aggregations), relation_view(s.aggregations));
    ASSERT_EQ(a.property_relations.size(), b.property_relations.size());
    for (std::size_t i = 0; i < a.property_relations.size(); ++i)
        EXPECT_EQ(a.property_relations[i].start, b.property_relations[i].start);
    EXPECT_EQ(a.layers, b.layers);
    EXPECT_EQ(a.first_site.has_value(), b.first_site.has_value());
    // Both spans lie in the same text, so an equal start offset stands for the same record. The
    // guard is needed because the EXPECT above reports a mismatch but does not return, and an
    // empty optional must not be read.
    if (a.first_site && b.first_site) {
        EXPECT_EQ(a.first_site->start, b.first_site->start);
    }
    EXPECT_EQ(a.first_building.has_value(), b.first_building.has_value());
    if (a.first_building && b.first_building) {
        EXPECT_EQ(a.first_building->start, b.first_building->start);
    }
    EXPECT_EQ(a.project_id, b.project_id);
    EXPECT_EQ(a.texture_maps, b.texture_maps);
    ASSERT_EQ(a.mapped_occurrences.size(), b.mapped_occurrences.size());
    for (const auto& [source, occ] : a.mapped_occurrences) {
        ASSERT_TRUE(b.mapped_occurrences.count(source));
        EXPECT_EQ(occ.count, b.mapped_occurrences.at(source).count);
        EXPECT_EQ(occ.lowest_item_id, b.mapped_occurrences.at(source).lowest_item_id);
    }
    EXPECT_EQ(a.scan_errors, b.scan_errors);
    EXPECT_EQ(a.duplicate_ids, b.duplicate_ids);
    expect_same_styles(a.styles, b.styles);
    expect_same_openings(a.openings, b.openings);
    // Both tables are dereferenced on the next line, so a pass that left one unset has to end the
    // comparison here.
    ASSERT_TRUE(a.material_layers && b.material_layers);
    expect_same_usages(*a.material_layers, *b.material_layers);
}

// What one run leaves behind. The index is held by shared pointer, so it outlives the decoder it
// was taken from.
struct Road {
    ScanOutput scan;
    std::shared_ptr<const core::EntityIndex> index;
};

// Runs the pass on a fresh decoder, so nothing decoded in one run can help another. The options
// ask for properties, layers and mapped instances, whose lists the comparisons and the fixture
// checks depend on.
Road run_prepass(const std::string& text, std::uint64_t chunks, bool defer, bool item_styles_later = false) {
    ProcessingOptions o;
    o.extract_properties = true;
    o.collect_layers = true;
    o.plan_mapped_instances = true;
    core::EntityDecoder decoder(text);
    Road road{scan_prepass_in_chunks(text, o, decoder, defer, chunks, item_styles_later), nullptr};
    // Taken once the pass is over, so the comparison covers the index that run ended up with.
    road.index = decoder.index();
    return road;
}

// Holds each chunk count to a run with one chunk, in each of three modes for the styled items. The
// two flags are not combined: a mode sets one of them or neither. Because the one-chunk run is the
// measure, its material layers and openings are first checked against separate readers.
void expect_roads_agree(const std::string& text, const std::vector<std::uint64_t>& chunk_counts) {
    // The styled items resolved in the pass, deferred, or listed for later.
    for (const auto& [defer, later] : {std::pair{false, false}, {true, false}, {false, true}}) {
        // Made anew for each mode, since the flags decide where the styled items end up and a
        // reference from another mode would not match.
        const Road serial = run_prepass(text, 1, defer, later);
        // The pass's own readers give what one decoder over its lists gives.
        core::EntityDecoder one(text, serial.index);
        expect_same_usages(*serial.scan.material_layers,
                           collect_material_layer_usages(serial.scan.relations.material_associations, one, 1));
        expect_same_openings(serial.scan.openings, read_opening_relations(serial.scan.relations, one, 1));
        for (const std::uint64_t chunks : chunk_counts) {
            SCOPED_TRACE(std::to_string(chunks) + " chunks" + (defer ? ", styled items deferred" : "") +
                         (later ? ", item styles later" : ""));
            const Road chunked = run_prepass(text, chunks, defer, later);
            expect_same_scan(serial.scan, chunked.scan);
            EXPECT_EQ(entries_of(*serial.index), entries_of(*chunked.index));
            EXPECT_EQ(serial.index->duplicate_ids(), chunked.index->duplicate_ids());
        }
    }
}

// The checks on the serial run come first because two empty results would also agree. They make
// sure the lists are well filled before the comparison is taken as proof.
TEST(FrontParallel, ChunkedPrepassEqualsSerialOnABusyModel) {
    const std::string text = busy_model(400);
    const Road serial = run_prepass(text, 1, false);
    // The fixture exercises what it is meant to.
    ASSERT_GT(serial.scan.entities.size(), 1000u);
    ASSERT_GT(serial.scan.styles.item_styles.size(), 100u);
    ASSERT_GT(serial.scan.styles.face_set_colors.size(), 100u);
    ASSERT_GT(serial.scan.styles.element_material_colors.size(), 100u);
    ASSERT_GT(serial.scan.layers.size(), 100u);
    ASSERT_GT(serial.scan.mapped_occurrences.size(), 100u);
    ASSERT_GT(serial.scan.duplicate_ids, 0u);
    // The model has two projects, #4 after block 200 and #6 after block 397; the one met first in
    // the file has to stand.
    ASSERT_EQ(serial.scan.project_id, 4u);
    // Both small and large counts, several of them odd, so the borders cut the text at many
    // different places within a block.
    expect_roads_agree(text, {2, 3, 4, 7, 16, 61});
}

// Only agreement with the serial run is asked for, including the scan errors, not a particular
// error. The first text ends in a comment that is never closed and holds something like a record;
// the second ends in an open string. A chunk that starts inside such a tail must not report
// records the serial scan does not.
TEST(FrontParallel, ChunkedPrepassKeepsTheScanErrorAndTruncatedTail) {
    const std::string text = busy_model(60);
    expect_roads_agree(text.substr(0, text.size() * 2 / 3) + "/* never closed #1=IFCWALL($);", {2, 5, 9});
    expect_roads_agree(text.substr(0, text.size() / 2) + "#99=IFCLABEL('open string);", {3, 8});
}

TEST(FrontParallel, StyleIndexAndRelationsOnAnyWorkerCountEqualSerial) {
    const std::string text = busy_model(300);
    const auto index = core::build_entity_index(text);
    const RelationSpanLists spans = testing::relation_spans(text);
    // The decoders below share one index but are created per run. A decoder keeps what it has
    // decoded, so a shared one would let a later run lean on the work of an earlier one.
    for (const bool defer : {false, true}) {
        core::EntityDecoder serial_decoder(text, index);
        const StyleIndex serial = build_style_index_with(spans, serial_decoder, true, defer, 1);
        for (const unsigned workers : {0u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            core::EntityDecoder decoder(text, index);
            expect_same_styles(serial, build_style_index_with(spans, decoder, true, defer, workers));
        }
    }
    core::EntityDecoder serial_decoder(text, index);
    const OpeningRelations serial = read_opening_relations(spans, serial_decoder, 1);
    // Each of the 300 blocks voids its own wall once, so the map is far above this bound unless
    // the relations were not read.
    ASSERT_GT(serial.openings_of_host.size(), 100u);
    for (const unsigned workers : {0u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        core::EntityDecoder decoder(text, index);
        expect_same_openings(serial, read_opening_relations(spans, decoder, workers));
    }
}

// Resolves the colour of each shape one by one on a single decoder, then asks for the whole list
// at once with several worker counts. The results are compared as vectors, so each colour must
// also come back at the position of its id.
TEST(FrontParallel, ElementColoursOnThePoolEqualOneDecoder) {
    const std::string text = busy_model(200);
    const auto index = core::build_entity_index(text);
    core::EntityDecoder decoder(text, index);
    StyleIndex styles = build_style_index_with(testing::relation_spans(text), decoder, true, false, 1);
    // Only this map is moved out; face_set_colors is still intact for the merge on the next line.
    ItemStyleMap item_styles = std::move(styles.item_styles);
    merge_style_map(item_styles, styles.face_set_colors);
    std::vector<std::uint32_t> shapes;
    for (const auto& s : testing::spans_named(text, "IFCPRODUCTDEFINITIONSHAPE")) shapes.push_back(s.id);
    // 1005 is the face set of block 0 and 1012 its styled representation, so both exist but are
    // not product shapes. 999999 lies far above the last block, whose ids end near 20933.
    for (std::uint32_t other : {1u, 1005u, 1012u, 999999u}) shapes.push_back(other);  // no shapes, or no record
    std::vector<std::optional<Color>> serial;
    for (std::uint32_t id : shapes) serial.push_back(element_color(id, item_styles, decoder));
    ASSERT_GT(std::count_if(serial.begin(), serial.end(), [](const auto& c) { return c.has_value(); }), 100);
    for (const unsigned workers : {0u, 1u, 2u, 8u}) {
        core::EntityDecoder fresh(text, index);
        EXPECT_EQ(element_colors(shapes, item_styles, fresh, workers), serial) << workers << " workers";
    }
    core::EntityDecoder fresh(text, index);
    // An empty list of shapes must give an empty result.
    EXPECT_TRUE(element_colors({}, item_styles, fresh, 0).empty());
}

// The texture maps are read from the records the scan found, as a search of the whole file and a
// walk of its records would read them: names inside strings and comments are no records, and
// the first map of a face set wins.
TEST(FrontParallel, TextureMapsComeFromTheScannedRecords) {
    std::string body;
    // 600 decoys, half in strings and half in comments, come before the real records. The last
    // digit is appended to b, so block 0 writes #10001 and the ids stay clear of the low ones used
    // below.
    for (int i = 0; i < 300; ++i) {
        const std::string b = std::to_string(1000 + i * 10);
        body += "#" + b + "1=IFCLABEL('IFCINDEXEDTRIANGLETEXTUREMAP((#1),#2,#3,((1,2,3)))');\n";
        body += "/* #" + b + "2=IFCINDEXEDTRIANGLETEXTUREMAP((#1),#2,#3,((1,2,3))); */\n";
    }
    // #30 and #32 both map face set #10 but differ in everything compared later: #30 has a 2 x 1
    // texture, repeat on and indices (1,2,3), #32 a 1 x 1 texture, repeat off and indices (3,2,1).
    // Picking the wrong one cannot go unnoticed.
    body +=
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);\n"
        "#10=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3)),$);\n"
        "#20=IFCPIXELTEXTURE(.T.,.T.,$,$,$,2,1,3,(\"0FF0000\",\"000FF00\"));\n"
        "#21=IFCPIXELTEXTURE(.F.,.T.,$,$,$,1,1,3,(\"0010203\"));\n"
        "#31=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(0.,1.)));\n"
        "#30=IFCINDEXEDTRIANGLETEXTUREMAP((#20),#10,#31,((1,2,3)));\n"
        "#32=IFCINDEXEDTRIANGLETEXTUREMAP((#21),#10,#31,((3,2,1)));\n";
    const std::string text = testing::ifc_file(body);
    const Road serial = run_prepass(text, 1, false);
    // The scan lists both maps; choosing between them is left to the reader, which ends with one
    // entry for face set #10.
    ASSERT_EQ(serial.scan.texture_maps.size(), 2u);
    expect_roads_agree(text, {2, 5, 13});
    // Two decoders, so the walk over the whole file and the read from the scanned list do not
    // share decoded records.
    core::EntityDecoder walk(text), read(text, serial.index);
    const geometry::TextureMaps expected = geometry::collect_texture_maps(text, walk);
    const geometry::TextureMaps got = geometry::read_texture_maps(serial.scan.texture_maps, read);
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at(10).pixels, expected.at(10).pixels);
    EXPECT_EQ(got.at(10).repeat_s, expected.at(10).repeat_s);
    EXPECT_EQ(got.at(10).tex_coord_index, expected.at(10).tex_coord_index);
    EXPECT_TRUE(run_prepass(busy_model(20), 1, false).scan.texture_maps.empty());
}

// Layer assignments are decoded apart on the pool; the map must be the one a single decoder
// gives walking them in file order, where a record whose id an earlier assignment had decoded
// comes back as that earlier record.
TEST(FrontParallel, LayerAssignmentsEqualOneDecoderWalk) {
    std::string body;
    for (int i = 0; i < 400; ++i) {
        const std::string b = std::to_string(1000 + i * 10);
        // Each face set is named by its own block and, as 7 and 400 have no common factor, by one
        // other. The face set of block 7 is in layer L1 through block 1 and in L7 through block 7,
        // so the order in which assignments are merged decides the name.
        body += "#" + b + "1=IFCPRESENTATIONLAYERASSIGNMENT('L" + std::to_string(i % 9) + "',$,(#" + b + "2,#" +
                std::to_string(1000 + ((i * 7) % 400) * 10) + "2),$);\n";
        if (i % 37 == 5)  // the same id again, naming other items: the first record stands for it
            body += "#" + b + "1=IFCPRESENTATIONLAYERASSIGNMENT('again',$,(#" + b + "3,#" + b + "2),$);\n";
        if (i % 53 == 9)  // a broken record first, then a sound one with its id
            body += "#" + b + "4=IFCPRESENTATIONLAYERASSIGNMENT('broken',$,(#" + b + "5,@),$);\n#" + b +
                    "4=IFCPRESENTATIONLAYERASSIGNMENT('mended',$,(#" + b + "5),$);\n";
        body += "#" + b + "2=IFCTRIANGULATEDFACESET(#1,$,$,((1,2,3)),$);\n";
    }
    const std::string text = testing::ifc_file(body);
    LayerMap reference;
    core::EntityDecoder walk(text);
    // Spans are walked in file order on one decoder, and a record that fails to decode is skipped.
    // This is the behaviour the pool has to reproduce.
    for (const RelationSpan& r : testing::spans_named(text, "IFCPRESENTATIONLAYERASSIGNMENT"))
        if (auto e = walk.decode_at(r.start, r.end)) index_layer_assignment(reference, *e);
    // 400 face sets and the items of the 8 mended records, for i = 9, 62 and so on to 380, make
    // 408 entries.
    ASSERT_GT(reference.size(), 400u);
    // The fixture holds what it is meant to: the repeated id keeps the first name, the broken
    // record gives way to the sound one.
    EXPECT_EQ(reference.count((1000 + 5 * 10) * 10 + 3), 0u);
    // Item #10905, listed by both records #10904 of block 9.
    EXPECT_EQ(reference.at((1000 + 9 * 10) * 10 + 5), "mended");
    // One chunk is tested too, because the reference comes from the walk above and not from a run
    // of the pass.
    for (const std::uint64_t chunks : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(chunks) + " chunks");
        EXPECT_EQ(run_prepass(text, chunks, false).scan.layers, reference);
    }
}

TEST(FrontParallel, SamplesGiveTheSameFrontOnEveryRoad) {
    for (const auto& f : testing::sample_files()) {
        SCOPED_TRACE(f.filename().string());
        const std::string text = testing::read_file(f);
        // An unreadable file would otherwise compare one empty result with another and pass.
        ASSERT_FALSE(text.empty());
        expect_roads_agree(text, {3, 8});
    }
}

}  // namespace
}  // namespace brisel::processing
