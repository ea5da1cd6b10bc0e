/*
 * Checks the wording that CoreError gives its variants, both the display text from to_string and
 * the debug form from debug_string. The expected strings are compared whole, so a change of
 * wording, field order or punctuation fails here.
 */
#include "core/errors/core_error.h"

#include <gtest/gtest.h>

using namespace brisel::core;

TEST(CoreError, DisplayTexts) {
    struct Case {
        CoreError err;
        const char* text;
    };
    const Case cases[] = {
        {CoreError::parse("Entity #12 not found"), "Parse error at position 0: Entity #12 not found"},
        {InvalidEntityRef{42}, "Invalid entity reference: #42"},
        {InvalidIfcType{"IFCFOO"}, "Invalid IFC type: IFCFOO"},
        {UnexpectedToken{7, "(", ";"}, "Unexpected token at position 7: expected (, got ;"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.err.to_string(), c.text);
}

TEST(CoreError, DebugFormNamesFieldsInOrder) {
    EXPECT_EQ(CoreError::parse("a \"b\"", 3).debug_string(), "ParseError { position: 3, message: \"a \\\"b\\\"\" }");
    EXPECT_EQ(CoreError(UnexpectedToken{7, "(", ";"}).debug_string(),
              "UnexpectedToken { position: 7, expected: \"(\", got: \";\" }");
    EXPECT_EQ(CoreError(InvalidEntityRef{5}).debug_string(), "InvalidEntityRef(5)");
}

TEST(CoreError, IoAndUtf8CarryTheirOwnDescriptions) {
    CoreError io(IoError{std::make_error_code(std::errc::no_such_file_or_directory)});
    // The description after the prefix comes from the standard library and differs by platform, so
    // the test looks at the prefix alone.
    EXPECT_EQ(io.to_string().rfind("IO error: ", 0), 0u);
    CoreError u(Utf8Error{3, 0});
    EXPECT_EQ(u.to_string(), "UTF-8 error: incomplete utf-8 byte sequence from index 3");
}
