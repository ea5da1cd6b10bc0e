/*
 * Checks the raw readers, which take points, reference lists and face bounds straight from record
 * text without building an entity. Most cases go through a decoder, which finds the record by id
 * and hands its text to a reader; the last test calls the fast_parse functions directly on text
 * that is cut short. A reader reports unusable input as an empty optional, not as an error. Point
 * lists also go through the decoder's point cache, whose hits and misses are counted.
 */
#include "core/fast_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace brisel::core;

namespace {

// One decoder over a single record with id 5 (plus optional extra records).
EntityDecoder decoder_for(const std::string& content) { return EntityDecoder(content); }

}  // namespace

TEST(RawReaders, Point3) {
    // The first two coordinates must be readable, while a third that is missing or unreadable
    // becomes 0. Blanks around a number and a line break before it are accepted but a tab is not:
    // before the third coordinate it gives 0, before either of the others no point at all. The
    // type name is not checked, so a direction reads as well.
    struct Case {
        const char* record;
        std::optional<RawPoint> point;
    } cases[] = {
        {"#5=IFCCARTESIANPOINT((1.,2.,3.));", RawPoint{1, 2, 3}},
        {"#5=IFCCARTESIANPOINT((1.,2.));", RawPoint{1, 2, 0}},
        {"#5=IFCCARTESIANPOINT(( 1.5E3 , -2. , 3. ));", RawPoint{1500, -2, 3}},
        {"#5=IFCCARTESIANPOINT((1.,2.,$));", RawPoint{1, 2, 0}},
        {"#5=IFCCARTESIANPOINT((+1.,\r\n2,3.));", RawPoint{1, 2, 3}},
        {"#5=IFCCARTESIANPOINT((1.,2.,\t3.));", RawPoint{1, 2, 0}},
        {"#5=IFCDIRECTION((0.,0.,1.));", RawPoint{0, 0, 1}},
        {"#5=IFCCARTESIANPOINT((1.,$,3.));", std::nullopt},
        {"#5=IFCCARTESIANPOINT(());", std::nullopt},
        {"#5=IFCCARTESIANPOINT((\t1.,2.));", std::nullopt},
        {"#5=IFCCARTESIANPOINT((1.,\t2.));", std::nullopt},
        {"#5=IFCCARTESIANPOINT(1.,2.);", std::nullopt},
        {"#5=IFCCARTESIANPOINT((1.));", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string file = std::string("DATA;\n") + c.record + "\n";
        EntityDecoder dec = decoder_for(file);
        EXPECT_EQ(dec.raw_point3(5), c.point) << c.record;
        EXPECT_FALSE(dec.raw_point3(6)) << "id not in the index";
    }
}

TEST(RawReaders, RefListAndFaceBound) {
    // An item without a hash sign, or a hash sign without digits, is passed over. With several
    // inner lists the first one is read, so ((#2,#3),(#4)) gives 2 and 3. A list that yields no
    // reference, or an argument that is not a list, gives no result.
    struct RefCase {
        const char* record;
        std::optional<std::vector<std::uint32_t>> ids;
    } refs[] = {
        {"#5=IFCFACE((#2,#3,4,#5));", std::vector<std::uint32_t>{2, 3, 5}},
        {"#5=IFCCLOSEDSHELL(((#2,#3),(#4)));", std::vector<std::uint32_t>{2, 3}},
        {"#5=IFCFACE((#,#7));", std::vector<std::uint32_t>{7}},
        {"#5=IFCFACE((#4294967297));", std::vector<std::uint32_t>{1}},  // wraps, as in the record scanner
        {"#5=IFCFACE((()));", std::nullopt},
        {"#5=IFCFACE(#2);", std::nullopt},
    };
    for (const auto& c : refs) {
        const std::string file = std::string("DATA;\n") + c.record + "\n";
        EntityDecoder dec = decoder_for(file);
        EXPECT_EQ(dec.raw_ref_list(5), c.ids) << c.record;
    }
    // The expected values are the loop id, the orientation and whether the type is the outer
    // bound. The orientation is false only for .F. in these cases; a $ or a missing argument
    // counts as true. The first argument must be a reference, otherwise there is no bound.
    struct BoundCase {
        const char* record;
        std::optional<RawFaceBound> bound;
    } bounds[] = {
        {"#5=IFCFACEBOUND(#21,.F.);", RawFaceBound{21, false, false}},
        {"#5=IFCFACEOUTERBOUND( #21 , .T. );", RawFaceBound{21, true, true}},
        {"#5=IFCFACEBOUND(#21,$);", RawFaceBound{21, true, false}},
        {"#5=IFCFACEBOUND(#21, .F.);", RawFaceBound{21, false, false}},
        {"#5=IFCFACEBOUND(#21);", RawFaceBound{21, true, false}},
        {"#5=IFCFACEBOUND($,.T.);", std::nullopt},
        {"#5=IFCFACEBOUND(,#21,.T.);", std::nullopt},
    };
    for (const auto& c : bounds) {
        const std::string file = std::string("DATA;\n") + c.record + "\n";
        EntityDecoder dec = decoder_for(file);
        EXPECT_EQ(dec.raw_face_bound(5), c.bound) << c.record;
    }
}

TEST(RawReaders, PointListThroughTheCache) {
    const std::string file =
        "DATA;\n#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
        "#3=IFCCARTESIANPOINT((1.,1.));\n#4=IFCCARTESIANPOINT(());\n"
        "#7=IFCPOLYLOOP((#1,#2,#3));\n#8=IFCPOLYLOOP((#1,#2,#9));\n#10=IFCPOLYLOOP((#1,#2));\n"
        "#11=IFCPOLYLOOP((#1,#4,#2,#3));\n";
    EntityDecoder dec(file);
    // #3 has two coordinates, so its z value is filled with 0.
    const std::vector<RawPoint> expected{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    EXPECT_EQ(dec.raw_point_list_cached(7), expected);
    // The first reading finds none of the three points in the cache; the second, below, finds them
    // all and adds no miss.
    EXPECT_EQ(dec.point_cache_misses(), 3u);
    EXPECT_EQ(dec.point_cache_hits(), 0u);
    EXPECT_EQ(dec.raw_point_list_cached(7), expected);
    EXPECT_EQ(dec.point_cache_misses(), 3u);
    EXPECT_EQ(dec.point_cache_hits(), 3u);

    EXPECT_FALSE(dec.raw_point_list_cached(8));   // #9 names no record
    EXPECT_FALSE(dec.raw_point_list_cached(10));  // two points are not a loop
    EXPECT_FALSE(dec.raw_point_list_cached(11));  // #4 is malformed
    // The failed lists add nothing: the points they share with #7 were already cached, and neither
    // the absent #9 nor the malformed #4 gets an entry.
    EXPECT_EQ(dec.point_cache().size(), 3u);
    EXPECT_FALSE(dec.raw_point_list_cached(99));
}

TEST(RawReaders, NeverReadPastTheRecord) {
    // Records cut short, each in a heap buffer of its exact size so that a sanitizer build
    // catches any read beyond it.
    struct Case {
        // Both readers run on each record, so a point record also states that it is no face bound
        // and the other way round. A number cut off by the end of the text still counts, as in the
        // case that ends after 2, but an incomplete .F does not make the orientation false.
        const char* rec;
        std::optional<RawPoint> point;
        std::optional<RawFaceBound> bound;
    } cases[] = {
        {"#5=P((", std::nullopt, std::nullopt},
        {"#5=P((1.", std::nullopt, std::nullopt},
        {"#5=P((1.,", std::nullopt, std::nullopt},
        {"#5=P((1.,2", RawPoint{1, 2, 0}, std::nullopt},
        // A coordinate beyond the double range, or an "inf"/"nan" text, is no point.
        {"#5=P((1.E999,2.,3.));", std::nullopt, std::nullopt},
        {"#5=P((1.,2.,-1.E999));", std::nullopt, std::nullopt},
        {"#5=P((nan,2.,3.));", std::nullopt, std::nullopt},
        {"#5=P((+1.,2.,+3.));", RawPoint{1, 2, 3}, std::nullopt},
        {"#5=B(#", std::nullopt, std::nullopt},
        {"#5=B(#1,", std::nullopt, RawFaceBound{1, true, false}},
        {"#5=B(#1, .F", std::nullopt, RawFaceBound{1, true, false}},
        {"#5=OUTER", std::nullopt, std::nullopt},
        {"#5=", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string_view text(c.rec);
        // The buffer has no room for the terminating zero of the literal, so a reader that relies
        // on one would step outside the allocation.
        const auto buf = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), buf.get());
        const std::string_view rec(buf.get(), text.size());
        EXPECT_EQ(fast_parse::read_point3(rec), c.point) << c.rec;
        EXPECT_EQ(fast_parse::read_face_bound(rec), c.bound) << c.rec;
        std::vector<std::uint32_t> ids;
        // The ids are not compared; the call is made for its reads alone, and only when an inner
        // list was found.
        if (auto open = fast_parse::first_nested_list(rec)) fast_parse::read_refs(rec, *open, ids);
    }
}
