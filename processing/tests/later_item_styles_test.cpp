// Item styles resolved after the scan (all of them, or only those a set of records reaches) must be
// those the full style index gives, however the styled items are spelled and on any worker count.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <string>
#include <vector>

#include "processing/processor/scan_prepass.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

// One block of styles and items, ids from `b`, followed by the case's styled items ("@k" is the
// block's id k, "%k" its number alone).
std::string styled_block(int b, std::string_view styled_items) {
    // Ids 1 to 9 belong to the block and cases add theirs from 10 up, staying below 100 because
    // blocks may lie 100 ids apart. No case defines @19, which is how they name a style that does
    // not resolve.
    auto id = [&](int k) { return "#" + std::to_string(b + k); };
    std::string s;
    // The blue part follows `b`, for example 2/7 for b = 100, so that a style taken from another
    // block is likely to show as another colour.
    s += id(1) + "=IFCCOLOURRGB($,0.25,0.5," + std::to_string((b % 7) / 7.0) + ");\n";
    s += id(2) + "=IFCSURFACESTYLERENDERING(" + id(1) + ",0.5,$,$,$,$,$,$,.FLAT.);\n";
    s += id(3) + "=IFCSURFACESTYLE('Red " + std::to_string(b % 3) + "',.BOTH.,(" + id(2) + "));\n";
    s += id(4) + "=IFCPRESENTATIONSTYLEASSIGNMENT((" + id(3) + "));\n";
    s += id(5) + "=IFCTRIANGULATEDFACESET(" + id(8) + ",$,$,((1,2,3)),$);\n";
    s += id(6) + "=IFCTRIANGULATEDFACESET(" + id(8) + ",$,$,((1,2,3)),$);\n";
    // Style @7 has the same colour @1 as style @3 but another transparency, 0. against 0.5, so the
    // result tells which of the two won.
    s += id(7) + "=IFCSURFACESTYLE('Blue',.BOTH.,(" + id(9) + "));\n";
    s += id(8) + "=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);\n";
    s += id(9) + "=IFCSURFACESTYLESHADING(" + id(1) + ",0.);\n";
    std::string items(styled_items);
    // Replaces each mark and the digits after it: with b = 100, "@5" becomes "#105" and "#0%5"
    // becomes "#0105". The new text holds no mark, so the search can go on from the same place. A
    // mark must be followed by a digit, or std::stoi throws.
    for (std::size_t at = items.find_first_of("@%"); at != std::string::npos; at = items.find_first_of("@%", at)) {
        const std::size_t digits = items.find_first_not_of("0123456789", at + 1);
        const int k = std::stoi(items.substr(at + 1, digits - at - 1));
        items.replace(at, digits - at, items[at] == '@' ? id(k) : std::to_string(b + k));
    }
    return s + items;
}

struct Case {
    const char* what;
    const char* styled_items;
};

// Many cases add a second styled item or a second style that does resolve. If the later road took
// or skipped a first entry differently from the full index, the item would then end up with
// another style instead of the same empty result.
const Case kCases[] = {
    {"plain", "@20=IFCSTYLEDITEM(@5,(@4),$);\n"},
    {"spaces between the tokens", "@20 = IFCSTYLEDITEM ( @5 , (@4),$);\n"},
    {"a comment before the attributes", "@20=IFCSTYLEDITEM /*(@6,*/(@5,(@4),$);\n"},
    {"a comment inside the first attribute", "@20=IFCSTYLEDITEM(/*@6,*/@5,(@4),$);\n"},
    {"no item, a colour for materials", "@20=IFCSTYLEDITEM($,(@4),'m');\n"},
    {"an item written with a leading zero", "@20=IFCSTYLEDITEM(#0%5,(@4),$);\n"},
    {"an id too long for 32 bits", "@20=IFCSTYLEDITEM(#99999999999,(@4),$);\n"},
    {"the first style does not resolve", "@20=IFCSTYLEDITEM(@5,(@19),$);\n@21=IFCSTYLEDITEM(@5,(@7),$);\n"},
    {"two resolving styles, the first wins", "@20=IFCSTYLEDITEM(@5,(@7),$);\n@21=IFCSTYLEDITEM(@5,(@4),$);\n"},
    {"a style given directly", "@20=IFCSTYLEDITEM(@6,(@3),$);\n"},
    {"one style through an assignment, then directly",
     "@20=IFCSTYLEDITEM(@5,(@4),$);\n@21=IFCSTYLEDITEM(@6,(@3),$);\n"},
    {"only one attribute", "@20=IFCSTYLEDITEM(@5);\n@21=IFCSTYLEDITEM(@6,(@4),$);\n"},
    {"an item that is not a reference", "@20=IFCSTYLEDITEM('x',(@4),$);\n@21=IFCSTYLEDITEM(@5,(@4),$);\n"},
    {"a record that does not decode", "@20=IFCSTYLEDITEM(@5,(@7),$,);\n@21=IFCSTYLEDITEM(@5,(@4),$);\n"},
    // The later road reads plain records from their bytes and leaves every other spelling to the
    // decoder; it knows surface styles by their bytes past the id.
    {"white space before the semicolon", "@20=IFCSTYLEDITEM(@5,(@4),$) \r\n;\n"},
    {"a comment before the semicolon", "@20=IFCSTYLEDITEM(@5,(@4),$)/* x */;\n"},
    {"a name with a doubled quote", "@20=IFCSTYLEDITEM(@5,(@4),'it''s, (@7)');\n"},
    {"an empty style list", "@20=IFCSTYLEDITEM(@5,(),$);\n@21=IFCSTYLEDITEM(@5,(@4),$);\n"},
    {"a typed value among the styles", "@20=IFCSTYLEDITEM(@5,(IFCLABEL('x'),@4),$);\n"},
    {"more styles than the plain reader holds",
     "@20=IFCSTYLEDITEM(@5,(@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@19,@7),$);\n"},
    {"an assignment with spaces and a comment",
     "@10=IFCPRESENTATIONSTYLEASSIGNMENT( ( /*@7,*/ @3 ) );\n@20=IFCSTYLEDITEM(@5,(@10),$);\n"},
    {"an assignment with an enumeration and a derived value",
     "@10=IFCPRESENTATIONSTYLEASSIGNMENT((@19,@7),.X.,*,'a');\n@20=IFCSTYLEDITEM(@5,(@10),$);\n"},
    {"an assignment that does not decode, then a style",
     "@10=IFCPRESENTATIONSTYLEASSIGNMENT((@3)),;\n@20=IFCSTYLEDITEM(@5,(@10,@7),$);\n"},
    {"an assignment naming an id too long for 32 bits",
     "@10=IFCPRESENTATIONSTYLEASSIGNMENT((#99999999999,@3));\n@20=IFCSTYLEDITEM(@5,(@10,@7),$);\n"},
    {"surface styles alike but for their rendering",
     "@10=IFCSURFACESTYLE('Blue',.BOTH.,(@2));\n@20=IFCSTYLEDITEM(@5,(@7),$);\n@21=IFCSTYLEDITEM(@6,(@10),$);\n"},
    {"surface styles alike past their ids, one written with leading zeros",
     "#00%10=IFCSURFACESTYLE('Blue',.BOTH.,(@9));\n@20=IFCSTYLEDITEM(@5,(@10),$);\n@21=IFCSTYLEDITEM(@6,(@7),$);\n"},
    {"surface styles alike past their ids that do not decode",
     "@10=IFCSURFACESTYLE('Blue',.BOTH.,(@9)),;\n@11=IFCSURFACESTYLE('Blue',.BOTH.,(@9)),;\n"
     "@20=IFCSTYLEDITEM(@5,(@10,@4),$);\n@21=IFCSTYLEDITEM(@6,(@11),$);\n"},
};

// Builds the index twice over the same spans: once in full, once with the last argument set, which
// only lists the styled items for later. Resolving that list must then give exactly the item
// styles of the full index. Each build has its own decoder, so neither can lean on records the
// other has decoded.
void expect_later_equals_full(const std::string& text, unsigned workers) {
    const auto index = core::build_entity_index(text);
    const RelationSpanLists spans = testing::relation_spans(text);
    core::EntityDecoder full_decoder(text, index);
    const StyleIndex full = build_style_index_with(spans, full_decoder, true, false, workers);
    core::EntityDecoder decoder(text, index);
    const StyleIndex later = build_style_index_with(spans, decoder, true, false, workers, {}, true);
    // Only the item styles wait; the three colour maps below must be complete at once.
    EXPECT_TRUE(later.item_styles.empty());
    EXPECT_EQ(later.styled_item_colors, full.styled_item_colors);
    EXPECT_EQ(later.element_material_colors, full.element_material_colors);
    EXPECT_EQ(later.face_set_colors, full.face_set_colors);
    EXPECT_EQ(resolve_item_styles(later.later_styled_items, decoder, workers), full.item_styles);
    // The pass reads the items of the plain records as it lists them (on either road); the list is
    // the one read from the spans afterwards.
    for (const std::uint64_t chunks : {1u, 3u}) {
        // The scan starts without an index, unlike the builds above. One chunk and three must give
        // the same list, so styled items found in different chunks have to be joined without loss
        // or change.
        core::EntityDecoder scanning(text, nullptr);
        const ScanOutput scanned = scan_prepass_in_chunks(text, ProcessingOptions{}, scanning, false, chunks, true);
        EXPECT_TRUE(scanned.relations.styled_item_refs_read);
        EXPECT_EQ(scanned.styles.later_styled_items, later.later_styled_items) << chunks << " chunks";
    }
    // Deferral still wins over the later road.
    core::EntityDecoder deferring(text, index);
    // With both flags set nothing is listed for later either.
    EXPECT_TRUE(build_style_index_with(spans, deferring, true, true, workers, {}, true).later_styled_items.empty());
}

TEST(LaterItemStyles, EverySpellingResolvesAsTheFullIndex) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // First each case on its own, so that a failure names the spelling at fault.
        expect_later_equals_full(testing::ifc_file(styled_block(100, c.styled_items)), 1);
    }
    // All of them together, repeated so that the pool splits the styled items into blocks.
    std::string data;
    // 60 rounds of 27 cases make 1620 blocks, each with its own 100 ids. The last block starts at
    // 162900, well below the ids from 500000 used next.
    for (int r = 0; r < 60; ++r)
        for (std::size_t k = 0; k < std::size(kCases); ++k)
            data += styled_block(1000 + (r * int(std::size(kCases)) + int(k)) * 100, kCases[k].styled_items);
    // Items of the first blocks styled again at the end, where another block reads them: the
    // first styling still wins.
    for (int r = 0; r < 40; ++r) {
        // These are the first 40 blocks, so each case is met at least once. Where a case leaves @5
        // without a style, as "a style given directly" does in the block at 1900, the late one is
        // the first and must count.
        const int b = 1000 + r * 100;
        data += "#" + std::to_string(500000 + r) + "=IFCSTYLEDITEM(#" + std::to_string(b + 5) + ",(#" +
                std::to_string(b + 7) + "),$);\n";
    }
    const std::string text = testing::ifc_file(data);
    // Guards the size the split relies on: each of the 1620 blocks has at least one styled item,
    // and 40 more follow.
    ASSERT_GT(testing::spans_named(text, "IFCSTYLEDITEM").size(), 1000u);
    // The answer must not depend on how the styled items are shared out, so the same text is
    // checked with one worker and with several.
    for (const unsigned workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        expect_later_equals_full(text, workers);
    }
}

TEST(LaterItemStyles, RecordsReachedFollowEveryReferenceAndStopAtTheLimit) {
    const std::string text = testing::ifc_file(
        "#1=IFCWALL('g',$,'w',$,$,$,#2,$);\n#2=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));\n"
        "#3=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#4,#5));\n#4=IFCTRIANGULATEDFACESET(#9,$,$,((1,2,3)),$);\n"
        "#5=IFCMAPPEDITEM(#6,#10);\n#6=IFCREPRESENTATIONMAP(#10,#7);\n#7=IFCSHAPEREPRESENTATION($,$,$,(#8));\n"
        "#8=IFCTRIANGULATEDFACESET(#9,$,$,((1,2,3)),$);\n#9=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)),$);\n"
        "#10=IFCCARTESIANPOINT((0.,0.,0.));\n#11=IFCLABEL('names #12 in a "
        "text');\n#12=IFCTRIANGULATEDFACESET(#9,$,$,((1,2,3)),$);\n"
        "#13=IFCTRIANGULATEDFACESET(#9,$,$,((1,2,3)),$);\n"
        // Ids far past the record count, as a crafted file may have them.
        "#14=IFCMAPPEDITEM(#3000000000,#10);\n#3000000000=IFCREPRESENTATIONMAP(#10,#15);\n"
        "#15=IFCSHAPEREPRESENTATION($,$,$,(#3000000001,#8));\n");
    const auto index = core::build_entity_index(text);
    // A wall, a text that merely mentions #12, and an id without a record.
    const std::uint32_t roots[] = {1, 11, 77};
    const auto reached = records_reached_from(roots, text, *index, 100);
    ASSERT_TRUE(reached);
    // #12 is in the set although only a quoted text names it, so the search may reach too much but
    // does not miss a reference. #77 stays as a root without a record, and #13, which nothing
    // names, is left out.
    EXPECT_EQ(*reached, (IdSet{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 77}));
    // The set has 13 ids, so a limit of 5 gives no result at all rather than a partial one.
    EXPECT_FALSE(records_reached_from(roots, text, *index, 5));
    // Roots in two blocks that both reach the far ids: each id counts once against the limit.
    std::vector<std::uint32_t> many(8, 14);
    many.insert(many.end(), 8, 1);
    many.insert(many.end(), {14, 11, 77});
    // #3000000001 is named by #15 but has no record, and still belongs to the set. Both large ids
    // fit 32 bits unsigned but not signed.
    const IdSet all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 77, 14, 15, 3000000000u, 3000000001u};
    for (const int threads : {1, 4}) {
        tbb::task_arena(threads).execute([&] {
            // A limit equal to the size of the set must still succeed, and one less, checked
            // below, must fail.
            const auto from_many = records_reached_from(many, text, *index, all.size());
            // Inside the lambda a failed assertion leaves only the lambda, so the other thread
            // count is still tried.
            ASSERT_TRUE(from_many) << threads;
            EXPECT_EQ(*from_many, all) << threads;
            EXPECT_FALSE(records_reached_from(many, text, *index, all.size() - 1)) << threads;
        });
    }
}

// The styles of the items the first elements reach, as the geometry phase resolves them for its
// first chunk, against the full index: every reached item and every element colour.
TEST(LaterItemStyles, SamplesGiveTheFirstElementsTheColoursOfTheFullIndex) {
    // Counts the samples that have item styles. Without the check at the end the test would also
    // pass on samples with nothing to compare.
    std::size_t styled_samples = 0;
    for (const auto& f : testing::sample_files()) {
        SCOPED_TRACE(f.filename().string());
        const std::string text = testing::read_file(f);
        ProcessingOptions options;
        core::EntityDecoder full_decoder(text, nullptr);
        ScanOutput full = scan_prepass(text, options, full_decoder, false);
        // A copy, because the map is merged with the face set colours here while the unmerged one
        // is still needed for the comparison below.
        ItemStyleMap full_styles = full.styles.item_styles;
        merge_style_map(full_styles, full.styles.face_set_colors);
        // Filled on the first thread count and kept for the others, so that all of them are held
        // to the same set.
        std::optional<IdSet> reached_on_one;
        for (const unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            tbb::task_arena(static_cast<int>(threads)).execute([&] {
                core::EntityDecoder decoder(text, nullptr);
                ScanOutput later = scan_prepass(text, options, decoder, false, true);
                // The later scan may list styled items only where the full one resolves some, and
                // must list some there.
                ASSERT_EQ(later.styles.later_styled_items.empty(), full.styles.item_styles.empty());
                EXPECT_EQ(resolve_item_styles(later.styles.later_styled_items, decoder, 0), full.styles.item_styles);
                std::vector<std::uint32_t> roots;
                // At most the first 128 elements serve as roots, and roots[i] stays the id of
                // later.entities[i], which the last loop relies on.
                for (std::size_t i = 0; i < later.entities.size() && i < 128; ++i)
                    roots.push_back(later.entities[i].express_id);
                const auto reached = records_reached_from(roots, text, *decoder.index(), std::size_t{1} << 21);
                // With a limit of 2^21 ids a sample should never run out, and the code below reads
                // the set without asking again.
                ASSERT_TRUE(reached);
                // Single roots one after the other reach what the roots in blocks reach.
                if (!reached_on_one) {
                    reached_on_one.emplace();
                    for (std::uint32_t r : roots) {
                        const std::uint32_t one[] = {r};
                        // Needs no check of its own: one root reaches no more than all the roots
                        // together, and those stayed within the same limit just above.
                        const auto from_one = records_reached_from(one, text, *decoder.index(), 1u << 21);
                        reached_on_one->insert(from_one->begin(), from_one->end());
                    }
                }
                EXPECT_EQ(*reached, *reached_on_one);
                // Given the reached ids, the resolver is asked only for the styles of those items.
                // Merging the face set colours next brings the map to the same form as
                // `full_styles`.
                ItemStyleMap early = resolve_item_styles(later.styles.later_styled_items, decoder, 0, {}, &*reached);
                merge_style_map(early, later.styles.face_set_colors);
                for (std::uint32_t id : *reached) {
                    const auto a = early.find(id), b = full_styles.find(id);
                    // An item must be styled in both maps or in neither. Checking this first also
                    // keeps the comparison below from reading past the end of either map.
                    ASSERT_EQ(a == early.end(), b == full_styles.end()) << "#" << id;
                    if (a != early.end()) {
                        EXPECT_EQ(a->second, b->second) << "#" << id;
                    }
                }
                for (std::size_t i = 0; i < roots.size(); ++i) {
                    auto record = decoder.decode_at(later.entities[i].span_start, later.entities[i].span_end);
                    // The shape is the seventh attribute, index 6, so shorter records are passed
                    // over, as are elements without a shape reference.
                    if (!record || record->attribute_count() < 7) continue;
                    if (auto shape = record->ref_at(6)) {
                        // Compares the colour an element ends up with, which the lookup finds by
                        // following its shape. If the reached set left out an item on that way,
                        // the early map would give another colour here.
                        EXPECT_EQ(element_color(*shape, early, decoder), element_color(*shape, full_styles, decoder))
                            << "#" << roots[i];
                    }
                }
            });
        }
        // Stands outside the loop over thread counts, so a sample counts once.
        if (!full.styles.item_styles.empty()) ++styled_samples;
    }
    EXPECT_GT(styled_samples, 0u);
}

}  // namespace
}  // namespace brisel::processing
