/*
 * Checks three helpers on their edge cases: UTF-8 validation, upper-casing and file reading. The
 * validator reports where bad bytes begin, upper-casing lets such a byte through unchanged, and
 * file reading gives either the content or an error with text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/util/mapped_file.h"
#include "core/util/unicode_upper.h"
#include "core/util/utf8.h"

using namespace brisel::core;

TEST(Utf8, ValidationReportsPrefixAndBadSequence) {
    struct Case {
        std::string bytes;
        bool valid;
        // up_to is the number of good bytes before the fault. "a\xE2\x82x" gives 1 and 2, since
        // the 'x' breaks a three-byte sequence after two bytes; a zero len is for input that ends
        // too early.
        std::size_t up_to, len;
    };
    const Case cases[] = {
        {"IFCWALL", true, 0, 0},
        {"stra\xC3\x9F"
         "e",
         true, 0, 0},
        {"\xF0\x9F\x98\x80", true, 0, 0},
        {"ab\xFF", false, 2, 1},
        {"ab\xC3", false, 2, 0},            // ended inside a sequence
        {"\xC0\xAF", false, 0, 1},          // overlong
        {"\xED\xA0\x80", false, 0, 1},      // surrogate
        {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
        {"a\xE2\x82", false, 1, 0},
        {"a\xE2\x82x", false, 1, 2},
    };
    for (const auto& c : cases) {
        auto err = validate_utf8(c.bytes);
        EXPECT_EQ(!err.has_value(), c.valid) << c.bytes;
        if (err) {
            EXPECT_EQ(err->valid_up_to, c.up_to) << c.bytes;
            EXPECT_EQ(err->error_len, c.len) << c.bytes;
        }
    }
}

TEST(UnicodeUpper, LengtheningMappingsAndIllFormedBytes) {
    EXPECT_EQ(unicode_upper("IfcWall_x1"), "IFCWALL_X1");
    EXPECT_EQ(unicode_upper("stra\xC3\x9F"
                            "e"),
              "STRASSE");
    EXPECT_EQ(unicode_upper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
    // The literals are split because a hex escape would take the following 'b' as another digit.
    EXPECT_EQ(unicode_upper("a\xFF"
                            "b\xC3\x9F"),
              "A\xFF"
              "BSS");  // bad byte passes through
    EXPECT_EQ(unicode_upper(""), "");
}

TEST(MappedFile, ReadsFilesAndReportsErrors) {
    const auto dir = std::filesystem::temp_directory_path() / "brisel_mapped_file_test";
    std::filesystem::create_directories(dir);
    // Each stream below is a temporary, closed at the end of its statement, so the bytes are
    // written before open is called.
    const auto empty = dir / "empty.ifc", some = dir / "some.ifc";
    { std::ofstream(empty, std::ios::binary); }
    { std::ofstream(some, std::ios::binary) << "DATA;#1=A();"; }
    auto e = MappedFile::open(empty.string());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size(), 0u);
    auto s = MappedFile::open(some.string());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytes(), "DATA;#1=A();");
    MappedFile moved = std::move(*s);
    EXPECT_EQ(moved.bytes(), "DATA;#1=A();");
    // A directory must be refused just like a missing path.
    for (const auto& bad : {(dir / "missing.ifc").string(), dir.string()}) {
        auto r = MappedFile::open(bad);
        ASSERT_FALSE(r) << bad;
        // rfind from position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ(r.error().to_string().rfind("IO error: ", 0), 0u);
    }
    std::filesystem::remove_all(dir);
}
