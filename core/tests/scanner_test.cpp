#include "core/parser/scanner.h"
#include "core/parser/scanner_variants.h"
#include "core/tests/reference_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace brisel::core;

namespace {
struct Rec {
    std::uint32_t id;
    std::string type;
    std::uint64_t start, end;
    friend bool operator==(const Rec&, const Rec&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Rec& r) {
        return os << "#" << r.id << " " << r.type << " [" << r.start << "," << r.end << ")";
    }
};
std::vector<Rec> scan_all(std::string_view content, std::uint64_t from) {
    std::vector<Rec> out;
    EntityScanner s(content, from);
    while (auto e = s.next_entity()) out.push_back({e->id, std::string(e->type_name), e->start, e->end});
    return out;
}
std::vector<Rec> scan_all(std::string_view content) { return scan_all(content, 0); }
std::vector<std::uint32_t> ids(const std::vector<Rec>& r) {
    std::vector<std::uint32_t> out;
    for (const auto& x : r) out.push_back(x.id);
    return out;
}
}  // namespace

TEST(FindDataSection, Cases) {
    const std::string real = "ISO-10303-21;HEADER;FILE_NAME('DATA;','x');ENDSEC;DATA;#1=IFCWALL();";
    struct Case {
        std::string content;
        std::uint64_t expect;
    };
    const Case cases[] = {
        {real, real.find("DATA;#1") + 5},                         // the quoted one is skipped
        {"HEADER;FILE_DESCRIPTION(('it''s DATA;'));ENDSEC;", 0},  // escaped apostrophe stays inside
        {"HEADER;X('it''s');DATA;", 23},
        {"Data;#1=A();", 0},
        {"DATA ;#1=A();", 0},
        {"DATA", 0},
        {"", 0},
        {"DATA;", 5},
        {"/* DATA; */ #1=A();", 8},  // comments mean nothing here
        {"X(\"DATA;\")", 8},         // nor do double quotes
        {"'unterminated DATA;", 0},
        {"'a'DATA;", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(find_data_section(c.content), c.expect) << c.content;
}

TEST(FindDataSection, OnlyTheMatchStartMustLieInTheWindow) {
    std::string at_last(262143, ' ');
    at_last += "DATA;";
    EXPECT_EQ(find_data_section(at_last), 262148u);
    std::string past(262144, ' ');
    past += "DATA;";
    EXPECT_EQ(find_data_section(past), 0u);
    // A string opened in the window hides a DATA; further on.
    std::string hidden = "'" + std::string(100, ' ') + "DATA;'DATA;";
    EXPECT_EQ(find_data_section(hidden), hidden.size());
}

TEST(EntityScanner, RecordSpansAndNames) {
    struct Case {
        std::string content;
        std::vector<Rec> expect;
    };
    const std::string multi = "#12 =\nIFCWALL ('a;b',$);";
    const Case cases[] = {
        {multi, {{12, "IFCWALL", 0, multi.size()}}},
        {"#7=IFCLABEL('it''s;');", {{7, "IFCLABEL", 0, 22}}},
        {"#5=IFCFOO;", {{5, "IFCFOO;", 0, 10}}},  // no parentheses: name keeps its ;
        {"#5=(1);", {{5, "", 0, 7}}},
        {"#1=A(#2,'#3=B();');#4=C();", {{1, "A", 0, 19}, {4, "C", 19, 26}}},
        {"#1=A();/* #2=B(); */#3=C();", {{1, "A", 0, 7}, {3, "C", 20, 27}}},
        {"#1=A();/**/#3=C();", {{1, "A", 0, 7}, {3, "C", 11, 18}}},
        {"#1=A();/*/#2=B();*/#3=C();", {{1, "A", 0, 7}, {3, "C", 19, 26}}},
        {"#1=A(\"x;\");", {{1, "A", 0, 8}}},  // double quotes are nothing special
        {"#1=\xFF\xFE(1);#2=B();", {{1, "UNKNOWN", 0, 9}, {2, "B", 9, 16}}},
        {"#1=IFC\xC3\x9F(1);", {{1, "IFC\xC3\x9F", 0, 12}}},  // valid UTF-8 kept as written
        {"#9\f=A();", {{9, "A", 0, 8}}},                      // form feed is whitespace
        {"#9\v=A();#10=B();", {{10, "B", 8, 16}}},            // vertical tab is not
        {"#1=A();#1=B();", {{1, "A", 0, 7}, {1, "B", 7, 14}}},
        {"#00012=A();", {{12, "A", 0, 11}}},  // leading zeros fit
        {"#4294967295=A();", {{4294967295u, "A", 0, 16}}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_all(c.content), c.expect) << c.content;
}

TEST(EntityScanner, MalformedInputIsPassedOverOrEndsTheScan) {
    struct Case {
        std::string content;
        std::vector<std::uint32_t> expect;
    };
    const Case cases[] = {
        {"#abc #1=A();", {1}},
        {"# #1=A();", {1}},
        {"/ #1=A();", {1}},
        {"#12, #1=A();", {1}},
        {"#", {}},
        {"/", {}},
        {"#12", {}},
        {"#12 ", {}},
        {"#1=A();/* #2=B();", {1}},  // unterminated comment
        {"#1=A();/*", {1}},
        {"#1=A();/**", {1}},
        {"#1=A();/*x*", {1}},
        {"#1=A();#2=B('open);#3=C();", {1}},  // unterminated string
        {"#1=A();#2=B(", {1}},                // record without its ;
        {"#1=A('x'');#3=C();", {}},           // escaped apostrophe keeps the string open
        {std::string("\0\x01#1=A();\0", 11), {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(scan_all(c.content)), c.expect) << c.content;
}

// What swallowed the rest of the file is told once the scan has stopped.
TEST(EntityScanner, TellsWhyItStoppedEarly) {
    struct Case {
        std::string content;
        std::vector<std::uint32_t> records;
        std::string reason;  // empty: the scan reached the end
    };
    const Case cases[] = {
        {"DATA;#1=A();#2=B();ENDSEC;END-ISO-10303-21;", {1, 2}, ""},
        {"DATA;#1=A();/* c */#2=B();ENDSEC;", {1, 2}, ""},
        {"#12", {}, ""},
        {"#12 , #3", {}, ""},
        {"", {}, ""},
        {"DATA;#1=A();/* #2=B();\n#3=C();", {1}, "unterminated comment at byte 12"},
        {"DATA;#1=A();/*", {1}, "unterminated comment at byte 12"},
        {"DATA;#1=A();/*x*", {1}, "unterminated comment at byte 12"},
        {"/* a */ /* b", {}, "unterminated comment at byte 8"},
        {"DATA;#1=A();#2=B('open);#3=C();", {1}, "unterminated string at byte 17 in record #2 at byte 12"},
        {"DATA;#1=A('it''s;');#2=B('x'',3);", {1}, "unterminated string at byte 25 in record #2 at byte 20"},
        {"DATA;#1=A();#2=B(", {1}, "record #2 at byte 12 has no closing ';'"},
        {"DATA;#1=A();#99999999999=B(", {1}, "record #4294967296 at byte 12 has no closing ';'"},
    };
    for (const auto& c : cases) {
        EntityScanner s(c.content);
        std::vector<std::uint32_t> got;
        while (auto e = s.next_entity()) got.push_back(e->id);
        EXPECT_EQ(got, c.records) << c.content;
        const auto stop = s.stop_reason();
        EXPECT_EQ(stop ? stop->message() : std::string(), c.reason) << c.content;
    }
}

TEST(EntityScanner, ResynchronisesWhenStartedMidRecord) {
    const std::string content = "DATA;#1=IFCA(#2,'x',(#3,#4));#5=IFCB();";
    // Start inside #1's attribute list: references without '=' are passed over.
    EXPECT_EQ(ids(scan_all(content, content.find("#2"))), std::vector<std::uint32_t>{5});
    EXPECT_EQ(ids(scan_all(content, content.size())), std::vector<std::uint32_t>{});
    // The default scanner begins at the DATA section.
    const std::string with_header = "HEADER;FILE_NAME('#9=X();');ENDSEC;DATA;#1=A();";
    EntityScanner s(with_header);
    auto e = s.next_entity();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->id, 1u);
    EXPECT_EQ(s.position(), with_header.size());
    EXPECT_FALSE(s.next_entity());
}

TEST(EntityScanner, IdsOfEveryLengthAndTerminator) {
    // Short ids are read several digits at a time; check every length next to each kind of
    // byte that can follow the digits.
    std::uint64_t value = 0;
    for (int len = 1; len <= 10; ++len) {
        value = value * 10 + static_cast<std::uint64_t>(len % 10);
        const std::string digits = std::to_string(value);
        for (const char* after : {"=", " =", "\t=", "=\xFF"}) {
            const std::string content = "#" + digits + after + "IFCX(1,2,3,4,5,6,7,8);";
            auto recs = scan_all(content);
            ASSERT_EQ(recs.size(), 1u) << content;
            EXPECT_EQ(recs[0].id, value) << content;
        }
        // With a leading zero the digit run is one longer but the value the same.
        auto recs = scan_all("#0" + digits + "=A(1,2,3,4,5,6,7,8);");
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].id, value);
    }
    // A non-digit byte of 0xFA or more right after the digits: not a record, and the next one
    // is still read right.
    EXPECT_EQ(ids(scan_all("#123\xFA=A();#45=B(1,2,3,4,5,6,7);")), std::vector<std::uint32_t>{45});
}

TEST(EntityScanner, IdsBeyond32BitsAreSkippedAndCounted) {
    // 4294967297 would wrap to 1 and shadow the real #1.
    const std::string content = "#1=REAL();#4294967297=FAKE();#99999999999999999999999=X('a;');#2=B();";
    EntityScanner s(content, 0);
    std::vector<Rec> out;
    while (auto e = s.next_entity()) out.push_back({e->id, std::string(e->type_name), e->start, e->end});
    EXPECT_EQ(ids(out), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(out[0].type, "REAL");
    EXPECT_EQ(s.skipped_oversized_ids(), 2u);
    EXPECT_EQ(out[1].start, content.find("#2="));
}

TEST(EntityScanner, StartBeyondContentIsABrokenInvariant) { EXPECT_DEATH(EntityScanner("abc", 4), "beyond the end"); }

TEST(EntityScanner, AgreesWithAByteByByteScanOnRandomInput) {
    // Token soup that hits every branch: strings with escaped apostrophes, comments, references,
    // whitespace of every kind, non-ASCII names, long ids, and runs long enough to cross the
    // vector block boundaries.
    const std::vector<std::string> tokens = {
        "#",
        "#1",
        "#12",
        "#123456",
        "#1234567",
        "#12345678",
        "#4294967295",
        "#4294967296",
        "#99999999999",
        "=",
        " = ",
        "\n",
        "\r\n",
        "\f",
        "\v",
        "\t",
        "'",
        "''",
        "'it''s;'",
        ";",
        "/",
        "*",
        "/*",
        "*/",
        "(",
        ")",
        ",",
        "$",
        "IFCWALL",
        "IfcBeam",
        "IFC\xC3\x9F",
        "\xFF",
        "\xE2\x82",
        "DATA;",
        "'a;b'",
        std::string(40, 'x'),
        std::string(70, ' '),
        "#5=IFCFOO;",
        "#7=A('x');",
        "#8=B(#1,#2,'q''');",
    };
    struct Variant {
        const char* name;
        std::optional<ScannedEntity> (*next)(std::string_view, std::uint64_t&, ScanTally&);
    };
    std::vector<Variant> variants{{"portable", scan_variants::next_portable}};
    if (scan_variants::has_avx2()) variants.push_back({"avx2", scan_variants::next_avx2});
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string content;
        const int n = static_cast<int>(rng() % 80);
        for (int i = 0; i < n; ++i) content += tokens[rng() % tokens.size()];
        for (std::uint64_t from : {std::uint64_t{0}, static_cast<std::uint64_t>(content.size() / 2)}) {
            const auto expect = reference::scan(content, from);
            for (const auto& variant : variants) {
                std::uint64_t position = from;
                ScanTally tally;
                std::vector<reference::Record> got;
                while (auto e = variant.next(content, position, tally))
                    got.push_back({e->id, std::string(e->type_name), e->start, e->end});
                ASSERT_EQ(got, expect.records)
                    << variant.name << " round " << round << " from " << from << ": " << content;
                ASSERT_EQ(tally.oversized_ids, expect.skipped) << variant.name << ": " << content;
                ASSERT_EQ(tally.headless, expect.headless) << variant.name << ": " << content;
                ASSERT_EQ(tally.first_headless, expect.first_headless.value_or(ScanTally::kNone))
                    << variant.name << ": " << content;
            }
        }
    }
}

TEST(EntityScanner, RecordsReadFromOneBlockAgreeWithTheByteScan) {
    // Short records far from the end are read from one 64-byte block at their '#'; each case
    // stands at every offset (so the block's end falls on each of its bytes) between ordinary
    // records, and every variant must give what the byte-by-byte scan gives.
    const std::string long_name(70, 'N');
    const std::vector<std::string> cases = {
        "#12=IFCWALL('a;b',$);",
        "#1=IFCX (1);",   // whitespace ends the name
        "#1=  IFCX(1);",  // whitespace before the name
        "#1 =A(2);",      // whitespace before '='
        "#1=AB\x01"
        "C(1);",                                   // a control byte inside the name
        "#1=AB\vC(1);",                            // vertical tab is not whitespace
        "#1=IFC\xC3\x9F(1);",                      // non-ASCII name
        "#1=\xFF\xFE(1);",                         // not UTF-8
        "#5=IFCFOO;",                              // no parenthesis: the name keeps its ';'
        "#5=IFCFOO;#6=B(1);",                      // the ';' before the next record's '('
        "#1=A'B(';');",                            // an apostrophe in the name opens a string
        "#1=A('" + std::string(80, 'x') + ";');",  // a string across the block's end
        "#1=A('it''s;" + std::string(60, ' ') + "'';');",
        "#1=" + long_name + "(1);",  // the name runs past the block
        "#12345678=A(1);",           // the longest id read at once
        "#123456789=A(1);",
        "#0000000042=A(1);",
        "#1=A(1);\n#2=B(2);\n#3=C(3);",
        "#4294967296=A(1);",  // too large: skipped and counted
        "#1=A(1)",            // no ';' at all: the scan ends
        "/* c */#1=A(1);",
        "#1=A(1);/*",
        "#x=A(1);",
    };
    const std::string filler = "#90=IFCCARTESIANPOINT((1.,2.,3.));\n#91=IFCDIRECTION((0.,0.,1.));\n";
    struct Variant {
        const char* name;
        std::optional<ScannedEntity> (*next)(std::string_view, std::uint64_t&, ScanTally&);
    };
    std::vector<Variant> variants{{"portable", scan_variants::next_portable}};
    if (scan_variants::has_avx2()) variants.push_back({"avx2", scan_variants::next_avx2});
    for (const auto& c : cases) {
        for (std::size_t pad = 0; pad < 64; ++pad) {
            for (const char* sep : {"", "\n", "\r\n"}) {
                const std::string content = filler + std::string(pad, ' ') + ";" + sep + c + "\n" + filler + filler;
                const auto expect = reference::scan(content, 0);
                for (const auto& variant : variants) {
                    std::uint64_t position = 0;
                    ScanTally tally;
                    std::vector<reference::Record> got;
                    while (auto e = variant.next(content, position, tally))
                        got.push_back({e->id, std::string(e->type_name), e->start, e->end});
                    ASSERT_EQ(got, expect.records) << variant.name << " pad " << pad << ": " << content;
                    ASSERT_EQ(tally.oversized_ids, expect.skipped) << variant.name << ": " << content;
                    ASSERT_EQ(tally.headless, expect.headless) << variant.name << ": " << content;
                }
            }
        }
    }
}
