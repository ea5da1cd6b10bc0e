/*
 * Checks the two replies about a model file: the entity store, a binary blob with records and edge
 * lists, and the property reply, which is JSON for a single entity. The rules for text and type
 * codes are tested on their own first, then seen at work in whole replies to small fixture files.
 * Two tests hold the store against something else: the geometry run must mesh the type products
 * the store lists, and a blob kept on disk must equal what the command writes now.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "core/decoder/attribute_value.h"
#include "processing/processor/scan_prepass.h"
#include "shell/native_store/property_reader.h"
#include "shell/native_store/store_scan.h"
#include "shell/native_store/store_commands.h"
#include "shell/tests/shell_test_support.h"

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;
using core::AttributeValue;
using testing_support::read_file;
using testing_support::write_file;

const fs::path kData = BRISEL_TEST_DATA_DIR;

// Reals are rounded to six decimals and lose trailing zeros, with no exponent however large they
// are: 0.1234567 becomes 0.123457 and 2.0000001 becomes 2. A small negative that rounds away keeps
// its sign as -0, but a true minus zero gives 0.
TEST(PropertyText, RealsFollowTheTextRules) {
    const std::pair<double, const char*> cases[] = {
        {3.0, "3"},
        {-2.0, "-2"},
        {-0.0, "0"},
        {2.5, "2.5"},
        {2.0000001, "2"},
        {0.1234567, "0.123457"},
        {1e-7, "0"},
        {-1e-7, "-0"},
        {0.1, "0.1"},
        {1.5e15, "1500000000000000"},
        {1e20, "100000000000000000000"},
        {std::nan(""), "NaN"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(format_real_text(x), want) << x;
}

TEST(PropertyText, NominalValuesGiveTextAndTypeName) {
    // A typed value such as IFCLABEL('Wall') is held as a list of two, the type name as a string
    // and then the value. The list (1, 2) in the table has the same length but starts with a
    // number, so it is not a typed value.
    auto typed = [](const char* t, AttributeValue v) {
        return AttributeValue::list({AttributeValue::string(t), std::move(v)});
    };
    struct Case {
        AttributeValue value;
        std::optional<std::pair<std::string, std::string>> want;
    };
    const Case cases[] = {
        {typed("IFCBOOLEAN", AttributeValue::enumeration("T")), {{"true", "IFCBOOLEAN"}}},
        {typed("IFCLOGICAL", AttributeValue::enumeration("U")), {{"unknown", "IFCLOGICAL"}}},
        {typed("IFCLABEL", AttributeValue::string("Wall")), {{"Wall", "IFCLABEL"}}},
        {typed("IFCINTEGER", AttributeValue::integer(-7)), {{"-7", "IFCINTEGER"}}},
        {typed("IFCLENGTHMEASURE", AttributeValue::real(3.0)), {{"3", "IFCLENGTHMEASURE"}}},
        {typed("IFCREAL", AttributeValue::real(2.5)), {{"2.5", "IFCREAL"}}},
        {AttributeValue::enumeration("NOTDEFINED"), {{"NOTDEFINED", "IFCBOOLEAN"}}},
        {AttributeValue::string("s"), {{"s", "IFCTEXT"}}},
        {typed("OUTER", typed("INNER", AttributeValue::integer(1))), {{"1", "OUTER"}}},
        {typed("IFCLABEL", AttributeValue::null()), std::nullopt},
        {AttributeValue::null(), std::nullopt},
        {AttributeValue::derived(), std::nullopt},
        {AttributeValue::entity_ref(5), std::nullopt},
        {AttributeValue::list({AttributeValue::integer(1), AttributeValue::integer(2)}), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(nominal_value_text(cases[i].value), cases[i].want) << i;
}

// Related types share a code: IFCCOUNTMEASURE counts as an integer and IFCPOSITIVELENGTHMEASURE as
// a real. An empty type name has a code of its own, 0.
TEST(PropertyKinds, CodesOfTypeNamesAndQuantityKinds) {
    const std::pair<const char*, int> names[] = {
        {"", 0},
        {"IFCTEXT", 7},
        {"IFCLABEL", 5},
        {"IFCIDENTIFIER", 6},
        {"IFCREAL", 1},
        {"IFCINTEGER", 2},
        {"IFCBOOLEAN", 3},
        {"IFCLOGICAL", 4},
        {"IFCCOUNTMEASURE", 2},
        {"IFCPOSITIVELENGTHMEASURE", 1},
        {"ifcdescriptivemeasure", 1},
    };
    for (const auto& [n, code] : names) EXPECT_EQ(property_value_kind(n), code) << n;
    EXPECT_EQ(quantity_kind_code("Length"), 0);
    EXPECT_EQ(quantity_kind_code("Volume"), 2);
    EXPECT_EQ(quantity_kind_code("Time"), 5);
    EXPECT_EQ(quantity_kind_code("length"), 0);
}

// Even an empty file gives a valid blob of five 32-bit words: the marker, the number 2, no
// records, project 0 and no edge lists.
TEST(NativeStore, EmptyFileIsTheTwentyByteBlob) {
    const fs::path p = fs::temp_directory_path() / ("brisel-empty-" + std::to_string(::getpid()) + ".ifc");
    write_file(p, "");
    auto reply = get_native_store(p.string());
    // The file is removed before the assertions, so a failing one does not leave it behind.
    fs::remove(p);
    ASSERT_FALSE(reply.is_error()) << reply.text();
    const std::vector<std::uint8_t> want = {0x54, 0x53, 0x52, 0x42, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reply.data(), want);
}

// Just the start of the text is compared, because the rest describes the system error.
TEST(NativeStore, MissingFileIsAReadError) {
    auto reply = get_native_store("/nonexistent/brisel/x.ifc");
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.text().rfind("read error: ", 0), 0u) << reply.text();
}

// Walks through a blob from front to back. Each read moves the position on, so fields must be read
// in the order they were written. Nothing checks the end of the data, and the bytes must outlive
// the reader, which holds a reference to them.
struct BlobReader {
    const std::vector<std::uint8_t>& b;
    std::size_t at = 0;
    std::uint32_t u32() {
        std::uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    }
    // Texts are stored as a 32-bit length followed by the bytes, without an ending zero.
    std::string text() {
        const auto n = u32();
        std::string s(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        return s;
    }
};

TEST(NativeStore, RecordsFlagsAndEdgeListsOfAFixture) {
    auto reply = get_native_store((kData / "wall_psets.ifc").string());
    ASSERT_FALSE(reply.is_error()) << reply.text();
    BlobReader r{reply.data()};
    EXPECT_EQ(r.u32(), 0x42525354u);
    EXPECT_EQ(r.u32(), 2u);
    const auto count = r.u32();
    EXPECT_EQ(r.u32(), 1u);  // project
    // Stops here if the count is wrong, since the loop below would otherwise read edge data as
    // records.
    ASSERT_EQ(count, 3u);    // storey and two walls
    struct Rec {
        std::uint32_t id;
        std::uint8_t flags;
        std::string type, gid, name, desc, ot;
    };
    std::vector<Rec> recs;
    for (std::uint32_t i = 0; i < count; ++i) {
        Rec rec;
        rec.id = r.u32();
        // The flags take one byte with no padding, so the texts after them start at odd places.
        rec.flags = reply.data()[r.at++];
        rec.type = r.text();
        rec.gid = r.text();
        rec.name = r.text();
        rec.desc = r.text();
        rec.ot = r.text();
        recs.push_back(rec);
    }
    EXPECT_EQ(recs[0].id, 2u);
    EXPECT_EQ(recs[0].type, "IfcBuildingStorey");
    EXPECT_EQ(recs[0].flags, 0);
    EXPECT_EQ(recs[1].id, 3u);
    // The first wall has the three flag bits set, in contrast to the second one, which has none.
    EXPECT_EQ(recs[1].flags, 1 | 2 | 4);
    EXPECT_EQ(recs[1].desc, "d");
    // Wall B: only a set whose members are all skipped, and no representation.
    EXPECT_EQ(recs[2].flags, 0);
    EXPECT_EQ(recs[2].ot, "ot");
    EXPECT_EQ(r.u32(), 2u);  // edge lists
    // Follows the records: for each parent its id, the number of children and the child ids.
    std::map<std::uint32_t, std::vector<std::uint32_t>> edges;
    for (int i = 0; i < 2; ++i) {
        const auto parent = r.u32();
        const auto n = r.u32();
        for (std::uint32_t k = 0; k < n; ++k) edges[parent].push_back(r.u32());
    }
    EXPECT_EQ(edges[1], (std::vector<std::uint32_t>{2}));
    // The list is passed on as found: wall 3 is there twice and the order is kept.
    EXPECT_EQ(edges[2], (std::vector<std::uint32_t>{3, 4, 3}));
    // Nothing may be left over, which also catches a field that was read at the wrong width.
    EXPECT_EQ(r.at, reply.data().size());
}

// The store lists the type products the geometry run meshes on their own, by the same rule: not
// one an element is defined by, and only with a map no mapped item shows.
TEST(NativeStore, ListsTheTypeProductsTheRunMeshesOnTheirOwn) {
    // Wall type 1 is used by an element, so it is left out. Furniture type 3 has maps 11 and 12,
    // and since item 4 shows just 12 it stays in because of 11. Door style 6 has its one map shown
    // by item 7. Slab type 8 has a map nobody shows, and beam type 9 has none. That leaves 3 and
    // 8.
    const std::string text =
        "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
        "#1=IFCWALLTYPE('a',$,'used',$,$,$,(#10),$,$,.STANDARD.);\n"
        "#2=IFCRELDEFINESBYTYPE('r',$,$,$,(#5),#1);\n"
        "#3=IFCFURNITURETYPE('b',$,'partly shown',$,$,$,(#11,#12),$,$,$,.CHAIR.);\n"
        "#4=IFCMAPPEDITEM(#12,#20);\n#7=IFCMAPPEDITEM(#14,#20);\n"
        "#6=IFCDOORSTYLE('c',$,'shown',$,$,$,(#14),$,.PANEL.,.NOTDEFINED.,.F.,.F.);\n"
        "#8=IFCSLABTYPE('d',$,'loose',$,$,$,(#15),$,$,.FLOOR.);\n"
        "#9=IFCBEAMTYPE('e',$,'no maps',$,$,$,$,$,$,.BEAM.);\n"
        "ENDSEC;\nEND-ISO-10303-21;\n";
    core::EntityDecoder decoder(text);
    std::vector<std::uint32_t> listed;
    for_each_listed_entity(text, decoder, processing::read_model_relations(text, decoder), [&](const ListedEntity& e) {
        EXPECT_TRUE(e.has_geometry) << e.express_id;
        listed.push_back(e.express_id);
    });
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{3, 8}));

    processing::ProcessingOptions options;
    // The run gets a fresh decoder, so nothing the listing has already decoded can influence it.
    core::EntityDecoder run_decoder(text);
    std::vector<std::uint32_t> meshed;
    // The run has an entry for each map it meshes, so one product can appear several times in a
    // row. Neighbours with the same id are folded into one to match the list.
    for (const auto& g : processing::scan_prepass(text, options, run_decoder, false).entities)
        if (g.representation_map && (meshed.empty() || meshed.back() != g.express_id)) meshed.push_back(g.express_id);
    EXPECT_EQ(meshed, listed);
}

// The page's store reader is tested on a blob of this program's own making: the fixture under
// frontend/tests/data must be what the command answers today. BRISEL_WRITE_PAGE_FIXTURES=1
// rewrites it after a deliberate change of the blob.
TEST(NativeStore, ThePageReaderFixtureIsWhatTheCommandWrites) {
    auto reply = get_native_store((kData / "store_tree.ifc").string());
    ASSERT_FALSE(reply.is_error()) << reply.text();
    const fs::path fixture = fs::path(BRISEL_SOURCE_DIR) / "frontend" / "tests" / "data" / "store_tree.brst";
    const std::string blob(reply.data().begin(), reply.data().end());
    // The variable has to be unset for a real check: being set is enough to rewrite the fixture,
    // whatever its value, and the comparison below then passes.
    if (std::getenv("BRISEL_WRITE_PAGE_FIXTURES")) write_file(fixture, blob);
    ASSERT_TRUE(fs::exists(fixture)) << fixture;
    // Compared as a plain truth value, so a mismatch prints the hint and not two binary blobs.
    EXPECT_TRUE(read_file(fixture) == blob)
        << "the entity store of store_tree.ifc changed; rerun with BRISEL_WRITE_PAGE_FIXTURES=1 and check " << fixture
        << " in the page's tests";
}

// Property values are sent as text with a type code, so false is a string with code 3, while
// quantities are sent as JSON numbers.
TEST(NativeProperties, RepliesFollowTheTextRules) {
    auto reply = get_native_properties((kData / "wall_psets.ifc").string(), 3);
    ASSERT_FALSE(reply.is_error()) << reply.text();
    EXPECT_EQ(reply.text(),
              "{\"propertySets\":[{\"name\":\"Pset_WallCommon\",\"properties\":["
              "{\"name\":\"IsExternal\",\"type\":3,\"value\":\"false\"},"
              "{\"name\":\"Reference\",\"type\":5,\"value\":\"x\"},"
              "{\"name\":\"Count\",\"type\":2,\"value\":\"4\"}]}],"
              "\"quantitySets\":[{\"name\":\"Qto_WallBaseQuantities\",\"quantities\":["
              "{\"name\":\"Length\",\"type\":0,\"value\":12.0},"
              "{\"name\":\"NetVolume\",\"type\":2,\"value\":2.5}]}]}");
    // The project, the storey, the wall whose set has no usable member and an unknown id get the
    // same empty reply, not an error.
    for (std::uint32_t id : {1u, 2u, 4u, 999u})
        EXPECT_EQ(get_native_properties((kData / "wall_psets.ifc").string(), id).text(),
                  "{\"propertySets\":[],\"quantitySets\":[]}")
            << id;
    // JSON has no infinity, so the quantity stays in the list with a null value.
    CollectedSets inf;
    inf.quantity_sets.push_back({"Q", {{"A", "Area", INFINITY}}});
    EXPECT_EQ(properties_reply_text(inf),
              "{\"propertySets\":[],\"quantitySets\":[{\"name\":\"Q\",\"quantities\":[{\"name\":\"A\",\"type\":1,"
              "\"value\":null}]}]}");
}

// The three calls use the same path: first there is no file, then there is one, then it has
// changed. Neither the early error nor the first index may be reused for the later calls.
TEST(NativeProperties, AnEditedFileIsIndexedAgainAndAMissingOneRetried) {
    const fs::path p = fs::temp_directory_path() / ("brisel-props-" + std::to_string(::getpid()) + ".ifc");
    const std::string missing = get_native_properties(p.string(), 3).text();
    EXPECT_EQ(missing.rfind("read error: ", 0), 0u) << missing;
    std::string text = read_file(kData / "wall_psets.ifc");
    write_file(p, text);
    EXPECT_NE(get_native_properties(p.string(), 3).text().find("Pset_WallCommon"), std::string::npos);
    const std::string renamed = "'Pset_Renamed'";
    text.replace(text.find("'Pset_WallCommon'"), std::strlen("'Pset_WallCommon'"), renamed);
    write_file(p, text);
    // Moves the time on by five seconds, because two writes in quick succession could get the same
    // time stamp. It has to come after the write, which sets the time itself.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    EXPECT_NE(get_native_properties(p.string(), 3).text().find("Pset_Renamed"), std::string::npos);
    fs::remove(p);
}

}  // namespace
}  // namespace brisel::shell
