#include "core/step_encoding.h"

#include <gtest/gtest.h>

using namespace brisel::core;

TEST(StepEncoding, Directives) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Caf\\X\\E9", "Caf\xC3\xA9"},
        {"\\X\\e9", "\xC3\xA9"},
        {"\\X2\\00E9\\X0\\", "\xC3\xA9"},
        {"\\X2\\004800E9\\X0\\", "H\xC3\xA9"},
        {"\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},
        {"\\X2\\D83D\\X0\\", "\xEF\xBF\xBD"},
        {"\\X2\\DE00D83D\\X0\\", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\\X2\\D83D0041\\X0\\",
         "\xEF\xBF\xBD"
         "A"},
        {"\\X4\\0001F600\\X0\\", "\xF0\x9F\x98\x80"},
        {"\\X4\\0000D800\\X0\\", "\xEF\xBF\xBD"},
        {"\\X4\\7FFFFFFF\\X0\\", "\xEF\xBF\xBD"},
        {"\\PA\\Text", "Text"},
        {"\\S\\D", "\xC3\x84"},
        {"a\\X2\\0041\\X0\\b\\X\\41", "aAbA"},
        // An escaped backslash is written as two.
        {"a\\\\b", "a\\b"},
        {"\\\\X\\41", "\\X\\41"},
        {"\\\\\\\\", "\\\\"},
        // Malformed directives come out exactly as written.
        {"\\X2\\00E\\X0\\", "\\X2\\00E\\X0\\"},
        {"\\X2\\\\X0\\", "\\X2\\\\X0\\"},
        {"\\X2\\00G9\\X0\\", "\\X2\\00G9\\X0\\"},
        {"\\X2\\00E9", "\\X2\\00E9"},
        {"\\X4\\00E9\\X0\\", "\\X4\\00E9\\X0\\"},
        {"ab\\S\\", "ab\\S\\"},
        {"end\\", "end\\"},
        {"\\x\\41", "\\x\\41"},
        {"\\X\\4", "\\X\\4"},
        {"it''s", "it''s"},
        // Only the first \X0\ closes a run: a malformed run is not retried with a later one.
        {"\\X2\\00E\\X0\\9\\X0\\", "\\X2\\00E\\X0\\9\\X0\\"},
        // \S\ shifts a whole multi-byte character; beyond U+10FFFF gives U+FFFD.
        {"\\S\\\xC3\xA9", "\xC5\xA9"},
        {"\\S\\\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_step_string(c.in).view(), c.out) << c.in;
}

TEST(StepEncoding, TextWithoutBackslashIsNotCopied) {
    for (std::string_view in : {std::string_view("short"), std::string_view("a much longer text without escapes")}) {
        const StepText t = decode_step_string(in);
        EXPECT_TRUE(t.is_borrowed());
        EXPECT_EQ(t.view().data(), in.data());
    }
    EXPECT_FALSE(decode_step_string("a\\b").is_borrowed());
}

TEST(StepEncoding, IllFormedInputStaysInBounds) {
    // Callers should pass UTF-8; broken input must still not read past the end.
    const std::string bad[] = {"\\S\\\xC3", "\xE2\x82",
                               "\\S\\\xFF"
                               "x",
                               std::string("\\X2\\\0\0\0\0\\X0\\", 12)};
    for (const auto& s : bad) EXPECT_FALSE(decode_step_string(s).view().empty());
}
