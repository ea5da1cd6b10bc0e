/*
 * Drives EntityDecoder over small in-memory files and checks what it returns, what it keeps and
 * how it fails. Lookups by id go through an index, built on first need or supplied by the caller,
 * to a byte span that is then decoded; lookups by span skip the index. Sharing is observed by
 * comparing attribute pointers, and caching by the cache sizes and counters. The tests also cover
 * the maps that can be moved in and out of a decoder, and several threads that use one index.
 */
#include "core/decoder/entity_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace brisel::core;

namespace {

// Records #1 to #4 are well formed. #5 lacks the comma between its two strings, so the scanner can
// index it but decoding it fails.
const std::string kFile =
    "ISO-10303-21;\nHEADER;\nFILE_NAME('x');\nENDSEC;\nDATA;\n"
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#3=IFCDIRECTION((0.,0.,1.));\n"
    "#4=IFCPOLYLINE((#1,#2));\n"
    "#5=IFCWALL('a' 'b');\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// Returns the message of a parse error and checks on the way that its position is 0. For another
// kind of error both expectations fail and the result is an empty string, so the caller's
// comparison fails too instead of dereferencing null.
std::string message_of(const CoreError& e) {
    const auto* pe = e.get_if<ParseError>();
    EXPECT_NE(pe, nullptr);
    EXPECT_EQ(pe ? pe->position : 1, 0u);
    return pe ? pe->message : "";
}

// An error that is not a ParseError is reported as Other, so comparing with a specific cause also
// proves the error kind.
ParseFailure cause_of(const CoreError& e) {
    const auto* pe = e.get_if<ParseError>();
    return pe ? pe->cause : ParseFailure::Other;
}

// Gives the half-open byte range of the first occurrence of the record. The text must occur in the
// content, since the result of find is used unchecked.
EntitySpan span_in(const std::string& content, std::string_view record) {
    const std::size_t at = content.find(record);
    return {at, at + record.size()};
}

}  // namespace

TEST(EntityDecoder, DecodeByIdCachesAndShares) {
    EntityDecoder dec(kFile);
    // Constructing a decoder does not scan the file; the first lookup by id builds the index.
    EXPECT_FALSE(dec.has_index());
    auto a = dec.decode_by_id(4);
    ASSERT_TRUE(a) << a.error().to_string();
    EXPECT_TRUE(dec.has_index());
    EXPECT_EQ(a->ifc_type, IfcType::IfcPolyline);
    EXPECT_EQ(a->attr_ref_ids(0), (std::vector<std::uint32_t>{1, 2}));
    auto b = dec.decode_by_id(4);
    ASSERT_TRUE(b);
    // Equal pointers show that both results share one attribute list, which equal contents alone
    // would not prove.
    EXPECT_EQ(a->attributes.get(), b->attributes.get());
    EXPECT_EQ(dec.entity_cache_size(), 1u);

    // decode_at of a cached record parses again but hands out the cached entity.
    const EntitySpan s = span_in(kFile, "#4=IFCPOLYLINE((#1,#2));");
    auto c = dec.decode_at(s.start, s.end);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->attributes.get(), a->attributes.get());
    EXPECT_EQ(dec.entity_cache_size(), 1u);

    // The uncached path builds its own list and leaves the cache alone.
    const EntitySpan p = span_in(kFile, "#3=IFCDIRECTION((0.,0.,1.));");
    auto u1 = dec.decode_at_uncached(p.start, p.end);
    auto u2 = dec.decode_at_uncached(p.start, p.end);
    ASSERT_TRUE(u1 && u2);
    EXPECT_NE(u1->attributes.get(), u2->attributes.get());
    EXPECT_EQ(dec.entity_cache_size(), 1u);
    // The two uncached decodes left nothing behind, so this lookup parses #3 anew and raises the
    // cache from one entity to two.
    auto d = dec.decode_by_id(3);
    ASSERT_TRUE(d);
    EXPECT_NE(d->attributes.get(), u1->attributes.get());
    EXPECT_EQ(dec.entity_cache_size(), 2u);
}

TEST(EntityDecoder, FailureTexts) {
    EntityDecoder dec(kFile);
    const std::string len = std::to_string(kFile.size());
    // The end lies one byte past the content, the smallest overrun that the span check must
    // refuse.
    auto past = dec.decode_at(10, kFile.size() + 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(message_of(past.error()),
              "decode_at: invalid byte span (10, " + std::to_string(kFile.size() + 1) + ") for content length " + len);
    // Both ends lie inside the content here, so it is their order alone that makes the span
    // invalid.
    auto reversed = dec.decode_at_uncached(20, 10);
    ASSERT_FALSE(reversed);
    EXPECT_EQ(message_of(reversed.error()), "decode_at_uncached: invalid byte span (20, 10) for content length " + len);
    EXPECT_EQ(cause_of(past.error()), ParseFailure::SpanOutsideContent);
    EXPECT_EQ(cause_of(reversed.error()), ParseFailure::SpanOutsideContent);

    // An empty span at 0 is within bounds, so it passes the span check and fails later, in the
    // record parser, with RecordSyntax instead of SpanOutsideContent.
    auto empty = dec.decode_at(0, 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(message_of(empty.error()),
              "Failed to parse entity: ParseError { position: 0, message: \"Failed to parse entity: Parsing Error: "
              "Error { input: [], code: Char }\" }, input: ");

    auto bad = dec.decode_by_id(5);
    ASSERT_FALSE(bad);
    // The numbers are the bytes still unread where parsing stopped: the five characters 'b'); that
    // follow the place of the missing comma. The tail of the message repeats the record itself.
    EXPECT_EQ(message_of(bad.error()),
              "Failed to parse entity: ParseError { position: 0, message: \"Failed to parse entity: Parsing Error: "
              "Error { input: [39, 98, 39, 41, 59], code: Char }\" }, input: #5=IFCWALL('a' 'b');");
    EXPECT_EQ(cause_of(empty.error()), ParseFailure::RecordSyntax);
    EXPECT_EQ(cause_of(bad.error()), ParseFailure::RecordSyntax);
    // Neither the span errors nor the syntax errors above may leave an entry in the cache.
    EXPECT_EQ(dec.entity_cache_size(), 0u);

    for (int i = 0; i < 2; ++i) {  // failures are not cached
        auto missing = dec.decode_by_id(99);
        ASSERT_FALSE(missing);
        EXPECT_EQ(message_of(missing.error()), "Entity #99 not found");
        EXPECT_EQ(cause_of(missing.error()), ParseFailure::EntityNotFound);
    }
    EXPECT_EQ(dec.entity_cache_size(), 0u);
}

// The record is well formed, but 1.E999 does not fit a double. The failure therefore has its own
// cause, and its message names both the number as written and the record that holds it.
TEST(EntityDecoder, ARealBeyondTheDoubleRangeNamesTheRecord) {
    const std::string file = "DATA;\n#6=IFCCARTESIANPOINT((0.,1.E999,0.));\n";
    EntityDecoder dec(file);
    auto bad = dec.decode_by_id(6);
    ASSERT_FALSE(bad);
    EXPECT_EQ(message_of(bad.error()),
              "Failed to parse entity: ParseError { position: 0, message: \"Failed to parse entity: real 1.E999 in #6 "
              "is outside the range of a double\" }, input: #6=IFCCARTESIANPOINT((0.,1.E999,0.));");
    EXPECT_EQ(cause_of(bad.error()), ParseFailure::RealOutOfRange);
    // The raw point reader gives nothing for it either, so no reader sees infinity.
    EXPECT_FALSE(dec.raw_point3(6));
}

TEST(EntityDecoder, PreviewIsCutAtHundredBytes) {
    // 150 bytes that fail to parse; the cut falls inside a two-byte character.
    std::string rec = "#1=X(1 '" + std::string(91, 'a') + "\xC3\xA9";
    // The record so far has 8 bytes of head, 91 letters and a two-byte character, 101 in all. With
    // 46 more letters and the 3 closing bytes it reaches 150.
    rec += std::string(150 - rec.size() - 3, 'b') + "');";
    ASSERT_EQ(rec.size(), 150u);
    EntityDecoder dec(rec);
    auto r = dec.decode_at(0, rec.size());
    ASSERT_FALSE(r);
    const std::string msg = message_of(r.error());
    // The first byte of the two-byte character is byte 100, so the cut would keep half of it. The
    // preview has the 99 whole bytes before it and then the three-byte UTF-8 replacement
    // character.
    const std::string tail = ", input: " + rec.substr(0, 99) + "\xEF\xBF\xBD";
    ASSERT_GE(msg.size(), tail.size());
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail);
}

TEST(EntityDecoder, RefListsAndOptionalRefs) {
    using AV = AttributeValue;
    const std::string file = "DATA;\n#1=X(1);\n#2=X(2);\n#3=X(3);\n";
    {
        EntityDecoder dec(file);
        // An empty list needs no lookup, so it succeeds without building the index.
        auto empty = dec.decode_ref_list(AV::list({}));
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());
        EXPECT_FALSE(dec.has_index());
        // A value that is not itself a reference gives an empty optional, not an error, even when
        // it is a list that contains a reference. No index is built for these either.
        for (const AV& v : {AV::null(), AV::integer(1), AV::list({AV::entity_ref(1)})}) {
            auto none = dec.decode_optional_by_id(v);
            ASSERT_TRUE(none);
            EXPECT_FALSE(none->has_value());
        }
        EXPECT_FALSE(dec.has_index());
        // In contrast to the optional lookup, a list decode treats a null value as an error.
        auto notlist = dec.decode_ref_list(AV::null());
        ASSERT_FALSE(notlist);
        EXPECT_EQ(message_of(notlist.error()), "Expected list");
    }
    {
        EntityDecoder dec(file);
        // Items that are not references are passed over, while a repeated reference yields a
        // repeated entity: four items give two results, both #3 and both sharing the cached
        // attributes.
        auto twice = dec.decode_ref_list(AV::list({AV::entity_ref(3), AV::null(), AV::entity_ref(3), AV::integer(4)}));
        ASSERT_TRUE(twice);
        ASSERT_EQ(twice->size(), 2u);
        EXPECT_EQ((*twice)[0].id, 3u);
        EXPECT_EQ((*twice)[0].attributes.get(), (*twice)[1].attributes.get());
        auto one = dec.decode_optional_by_id(AV::entity_ref(3));
        ASSERT_TRUE(one && one->has_value());
        EXPECT_EQ((**one).attributes.get(), (*twice)[0].attributes.get());
    }
    {
        EntityDecoder dec(file);
        // Decoding goes in list order and stops at the first id that fails, so the whole call
        // returns that error and not a partial list.
        auto r = dec.decode_ref_list(AV::list({AV::entity_ref(1), AV::entity_ref(999), AV::entity_ref(2)}));
        ASSERT_FALSE(r);
        EXPECT_EQ(message_of(r.error()), "Entity #999 not found");
        EXPECT_EQ(dec.entity_cache_size(), 1u);  // #1 stays cached, #2 was never reached
    }
}

TEST(EntityDecoder, CachesAndSharedIndex) {
    EntityDecoder first(kFile);
    // The index is held by a shared pointer, so a second decoder over the same content can reuse
    // it without another scan.
    const auto index = first.index();
    EntityDecoder dec = EntityDecoder::with_index(kFile, index);
    EXPECT_EQ(dec.index().get(), index.get());

    auto e = dec.decode_by_id(1);
    ASSERT_TRUE(e);
    dec.cache_placement(7, PlacementMatrix{1.0});
    // #4 refers to #1 and #2, and a point list needs at least three points. The call gives
    // nothing, but the two points it read stay in the point cache and count as two misses.
    ASSERT_TRUE(dec.raw_point_list_cached(4) == std::nullopt);  // only two points: too few
    EXPECT_EQ(dec.point_cache().size(), 2u);
    dec.set_length_unit_scale(0.001);

    // Clearing drops entities, points and placements. The miss counter, the length unit scale and
    // the index survive, as the checks below show.
    dec.clear_caches();
    EXPECT_EQ(dec.entity_cache_size(), 0u);
    EXPECT_TRUE(dec.point_cache().empty());
    EXPECT_FALSE(dec.cached_placement(7));
    // The entity holds its own share of the attribute list, so emptying the cache does not free
    // it.
    EXPECT_EQ(e->attribute_count(), 1u);  // entities handed out stay valid
    EXPECT_EQ(dec.point_cache_misses(), 2u);
    EXPECT_EQ(dec.known_length_unit_scale(), 0.001);
    EXPECT_EQ(dec.index().get(), index.get());

    // The pipeline moves the point and placement maps from job to job.
    PointCache points;
    // These coordinates differ on purpose from the record's (0, 0, 0), so a result tells whether
    // it came from the cache or from the file.
    points[1] = {5.0, 6.0, 7.0};
    dec.set_point_cache(std::move(points));
    EXPECT_EQ(dec.raw_point3(1), (RawPoint{0.0, 0.0, 0.0}));  // the single-point reader reads the record
    dec.cache_placement(9, PlacementMatrix{2.0});
    // Taking a map moves it out with its entries and leaves the decoder with an empty one.
    PointCache back = dec.take_point_cache();
    PlacementCache placements = dec.take_placement_cache();
    EXPECT_EQ(back.at(1), (RawPoint{5.0, 6.0, 7.0}));
    EXPECT_EQ(placements.at(9)[0], 2.0);
    EXPECT_TRUE(dec.point_cache().empty());
    EXPECT_FALSE(dec.cached_placement(9));
}

TEST(EntityDecoder, SpansFromACallerIndexAreChecked) {
    // A caller-supplied index whose span lies beyond the content must not be read.
    EntityIdMapBuilder builder;
    // The first six bytes are DATA; and the line break, and the record takes eight more, so 6 to
    // 14 covers #1 exactly and ends at the end of the content.
    builder.add(1, {6, 14});
    builder.add(2, {1000, 1050});
    const std::string file = "DATA;\n#1=X(1);";
    EntityDecoder dec(file, std::make_shared<const EntityIndex>(std::move(builder).finish()));
    EXPECT_TRUE(dec.decode_by_id(1));
    auto far = dec.decode_by_id(2);
    ASSERT_FALSE(far);
    // The error names decode_at, which shows that the lookup by id passes its span through the
    // same bounds check. The raw readers below report the same span as no result.
    EXPECT_EQ(message_of(far.error()), "decode_at: invalid byte span (1000, 1050) for content length 14");
    EXPECT_FALSE(dec.raw_point3(2));
    EXPECT_FALSE(dec.raw_ref_list(2));
    EXPECT_FALSE(dec.raw_face_bound(2));
    EXPECT_FALSE(dec.raw_point_list_cached(2));
}

TEST(EntityDecoder, WorkersShareOneIndex) {
    // Each worker owns a decoder over the same read-only index and content; results must not
    // depend on which thread decoded what.
    std::string file = "DATA;\n";
    for (int i = 1; i <= 400; ++i)
        file += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,2.,3.));\n";
    const auto index = build_entity_index(file);
    // Each worker writes its own element and the vector is never resized while they run, so the
    // sums need no lock.
    std::vector<double> sums(4, 0.0);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            EntityDecoder dec(file, index);
            for (std::uint32_t id = 1; id <= 400; ++id) {
                auto e = dec.decode_by_id(id);
                // The first attribute is the coordinate list. If the decode failed there is no
                // list, and the missing amount shows in the sum.
                const auto pts = e ? e->get(0)->as_list() : nullptr;
                // A coordinate that is not a number adds a large negative value, so the error
                // cannot go unnoticed in the total.
                if (pts) sums[w] += attribute_as_f64(pts->at(0)).value_or(-1e9);
                if (auto p = dec.raw_point3(id)) sums[w] += (*p)[1];
            }
        });
    }
    // The sums may be read only after the join, which makes the workers' writes visible to this
    // thread.
    for (auto& t : workers) t.join();
    // The x values 1 to 400 add up to 80200 and the y value 2 adds 800 over 400 records, so each
    // worker reaches 81000. Whole numbers of this size are exact in a double, so equality is a
    // fair test.
    for (double s : sums) EXPECT_EQ(s, 400.0 * 401.0 / 2.0 + 800.0);
}

// type_of reads the head alone: it agrees with decode_by_id wherever that decodes, still names
// the type of a record whose attributes are broken, and gives none for a broken head or an id
// not in the file.
TEST(EntityDecoder, TypeOfReadsTheHeadOnly) {
    // The records vary the head: blanks, a comment and mixed case in #2, no type name before the
    // bracket in #4 and an unknown name in #5. #3 has broken attributes behind a good head, and #6
    // has a line break before its semicolon.
    const std::string file =
        "ISO-10303-21;\nHEADER;\nFILE_NAME('x');\nENDSEC;\nDATA;\n"
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
        "#2 = /* mapped */ ifcMappedItem (#1,#1);\n"
        "#3=IFCWALL('a' 'b');\n"
        "#4=(IFCX());\n"
        "#5=IFCNOSUCHTYPE(1);\n"
        "#6=IFCPOLYLINE((#1,#1))\n;\n"
        "ENDSEC;\nEND-ISO-10303-21;\n";
    struct Case {
        std::uint32_t id;
        std::optional<IfcType> type;
        // Whether the full record parses. #3 is the case where this is false although the type can
        // still be read.
        bool decodes;
    };
    const Case cases[] = {
        {1, IfcType(IfcKind::IfcCartesianPoint), true},
        {2, IfcType(IfcKind::IfcMappedItem), true},
        {3, IfcType(IfcKind::IfcWall), false},
        {4, std::nullopt, false},
        {5, IfcType::from_str("IFCNOSUCHTYPE"), true},
        {6, IfcType(IfcKind::IfcPolyline), true},
        {9, std::nullopt, false},
    };
    // The first pass asks for the type before the record has been decoded, the second after an
    // attempt to decode it, so both sources of the answer must agree with the table.
    for (bool cached : {false, true}) {
        EntityDecoder dec(file);
        if (!cached) {
            EXPECT_EQ(dec.type_of(1), IfcType(IfcKind::IfcCartesianPoint));
            EXPECT_EQ(dec.entity_cache_size(), 0u);  // nothing decoded, nothing kept
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "#" << c.id << (cached ? " cached" : ""));
            if (cached) (void)dec.decode_by_id(c.id);
            EXPECT_EQ(dec.type_of(c.id), c.type);
            const auto decoded = dec.decode_by_id(c.id);
            EXPECT_EQ(decoded.has_value(), c.decodes);
            if (decoded) {
                EXPECT_EQ(dec.type_of(c.id), decoded->ifc_type);
            }
        }
    }
}
