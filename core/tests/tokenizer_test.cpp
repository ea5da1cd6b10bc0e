/*
 * Checks what parse_entity accepts, which tokens it yields and what it reports on failure. Several
 * tests keep a table of spellings, wrap each one in a small record such as #1=X(...); and compare
 * the kind and payload of the resulting attribute. Token text points into the parsed record, so a
 * record built at run time stays in a named local while its tokens are read. Expected failures go
 * through fail_text, which turns the outcome into a string that can be compared in one step.
 */
#include "core/parser/tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace brisel::core;

namespace {

// Returns a marker instead of asserting, so a record that parses against expectation shows up as
// "<parsed>" in the failed comparison. The text is the ParseError's own message field, not the
// result of to_string().
std::string fail_text(std::string_view record) {
    auto r = parse_entity(record);
    if (r) return "<parsed>";
    const auto* pe = r.error().get_if<ParseError>();
    return pe ? pe->message : "<other error>";
}

// A depth of 2 around "1" gives "((1))", and an empty inner text makes the innermost list empty.
// The parentheses of the attribute list come from the caller and are not part of depth, which must
// not be negative because it becomes a string length.
std::string nested_lists(int depth, std::string_view inner) {
    return std::string(depth, '(') + std::string(inner) + std::string(depth, ')');
}

}  // namespace

TEST(Tokenizer, ParsesEveryValueForm) {
    auto r = parse_entity("#5=IFCWALL('a',$,*,.T.,(#1,#2),IFCLENGTHMEASURE(2.5),-3,1.5E2);");
    // The streamed operands are evaluated only when the assertion fails, so error() is not called
    // on a successful result.
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->id, 5u);
    EXPECT_EQ(r->type, IfcType::IfcWall);
    const auto& a = r->attributes;
    // The comma inside (#1,#2) belongs to the list, so there are eight attributes and not nine.
    // The assertion also guards the indexing below.
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0].kind, TokenKind::String);
    EXPECT_EQ(a[0].text, "a");
    EXPECT_EQ(a[1].kind, TokenKind::Null);
    EXPECT_EQ(a[2].kind, TokenKind::Derived);
    EXPECT_EQ(a[3].kind, TokenKind::Enum);
    // The dots only delimit an enum and are not part of its text.
    EXPECT_EQ(a[3].text, "T");
    ASSERT_EQ(a[4].kind, TokenKind::List);
    ASSERT_EQ(a[4].items.size(), 2u);
    EXPECT_EQ(a[4].items[0].kind, TokenKind::EntityRef);
    EXPECT_EQ(a[4].items[0].ref, 1u);
    EXPECT_EQ(a[4].items[1].ref, 2u);
    ASSERT_EQ(a[5].kind, TokenKind::TypedValue);
    // A typed value keeps its name in text and its argument as the single entry of items.
    EXPECT_EQ(a[5].text, "IFCLENGTHMEASURE");
    ASSERT_EQ(a[5].items.size(), 1u);
    EXPECT_EQ(a[5].items[0].kind, TokenKind::Real);
    EXPECT_EQ(a[5].items[0].real, 2.5);
    EXPECT_EQ(a[6].kind, TokenKind::Integer);
    EXPECT_EQ(a[6].integer, -3);
    EXPECT_EQ(a[7].kind, TokenKind::Real);
    EXPECT_EQ(a[7].real, 150.0);
}

TEST(Tokenizer, AcceptsWhitespaceWhereTheGrammarAllows) {
    auto spaced = parse_entity(" \n#5 =\r\n IFCWALL\t( 'a' ,\f$\n ) \n;");
    ASSERT_TRUE(spaced) << spaced.error().to_string();
    EXPECT_EQ(spaced->id, 5u);
    ASSERT_EQ(spaced->attributes.size(), 2u);
    EXPECT_EQ(spaced->attributes[0].text, "a");
    EXPECT_EQ(spaced->attributes[1].kind, TokenKind::Null);
    // Bytes after the ';' are ignored; a lower-case type name is passed on as spelled.
    auto lower = parse_entity("#6=ifcwall();garbage");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->type, IfcType::IfcWall);
    EXPECT_TRUE(lower->attributes.empty());
}

TEST(Tokenizer, CommentsCountAsWhitespace) {
    auto r = parse_entity("#5/**/=/* a */IFCFACE(((1,2),/*(2,3),*/(3,4)) /* end */)/**/;");
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->attributes.size(), 1u);
    // The comment swallows the element (2,3) together with its comma, which leaves (1,2) and
    // (3,4).
    EXPECT_EQ(r->attributes[0].items.size(), 2u);
    // Inside a string a comment is text; a list holding only a comment is empty.
    auto s = parse_entity("#5=X('/* keep */');");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->attributes[0].text, "/* keep */");
    EXPECT_TRUE(parse_entity("#5=X(/**/);"));
}

// Only the outer quotes are removed. Doubled quotes stay doubled and escapes such as \X\E9 stay
// undecoded, so '''' yields two quote characters. A ')' or ';' inside the quotes ends neither the
// attribute list nor the record.
TEST(Tokenizer, StringsKeepTheirBytesUntouched) {
    struct Case {
        const char* attr;
        const char* bytes;
    } cases[] = {
        {"'it''s'", "it''s"}, {"\"ab\"\"c\"", "ab\"\"c"}, {"'a\\X\\E9'", "a\\X\\E9"}, {"''", ""},
        {"''''", "''"},       {"'a;b)'", "a;b)"},
    };
    for (const auto& c : cases) {
        const std::string record = std::string("#1=X(") + c.attr + ");";  // tokens borrow from it
        auto r = parse_entity(record);
        ASSERT_TRUE(r) << c.attr;
        ASSERT_EQ(r->attributes.size(), 1u) << c.attr;
        EXPECT_EQ(r->attributes[0].kind, TokenKind::String) << c.attr;
        EXPECT_EQ(r->attributes[0].text, c.bytes) << c.attr;
    }
}

// The decimal point separates the two kinds: "12." is a Real and "12" an Integer, while an
// exponent is read only after a point. INT64_MIN has to be converted together with its sign,
// because its digits alone exceed INT64_MAX. The field that does not apply to a row is left at 0.
TEST(Tokenizer, NumbersFollowTheTryOrder) {
    struct Case {
        const char* attr;
        TokenKind kind;
        double real;
        std::int64_t integer;
    } cases[] = {
        {"12.5", TokenKind::Real, 12.5, 0},
        {"12.", TokenKind::Real, 12.0, 0},
        {"1.", TokenKind::Real, 1.0, 0},
        {"1.E2", TokenKind::Real, 100.0, 0},
        {"1.5e-3", TokenKind::Real, 0.0015, 0},
        {"2.5E+1", TokenKind::Real, 25.0, 0},
        {"12", TokenKind::Integer, 0, 12},
        {"-0", TokenKind::Integer, 0, 0},
        {"9223372036854775807", TokenKind::Integer, 0, INT64_MAX},
        {"-9223372036854775808", TokenKind::Integer, 0, INT64_MIN},
    };
    for (const auto& c : cases) {
        const std::string record = std::string("#1=X(") + c.attr + ");";  // tokens borrow from it
        auto r = parse_entity(record);
        ASSERT_TRUE(r) << c.attr;
        // at() throws on an empty list, which the test framework reports as a failure, where []
        // would be undefined behaviour.
        const Token& t = r->attributes.at(0);
        EXPECT_EQ(t.kind, c.kind) << c.attr;
        if (c.kind == TokenKind::Real) {
            EXPECT_EQ(t.real, c.real) << c.attr;
        } else {
            EXPECT_EQ(t.integer, c.integer) << c.attr;
        }
    }
    // Underflow gives zero and no error, unlike overflow. Since -0.0 == 0.0 holds, the sign needs
    // its own signbit check.
    auto zeros = parse_entity("#1=X(1.0E-999,-0.0);");
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->attributes[0].real, 0.0);
    EXPECT_EQ(zeros->attributes[1].real, 0.0);
    EXPECT_TRUE(std::signbit(zeros->attributes[1].real));
}

// Forms that real writers emit and STEP allows: whitespace between a typed value's name and its
// '(' and inside its parentheses, an empty list with whitespace inside, a leading plus sign.
TEST(Tokenizer, AcceptsTheStepThatWritersEmit) {
    // For rows that are not typed values, typed_name is empty and arg_kind is an unused filler.
    // The fields real, integer and text describe the argument of a typed value, or else the
    // attribute itself.
    struct Case {
        const char* attr;
        TokenKind kind;
        const char* typed_name;  // TypedValue: its name; its one argument is checked below
        TokenKind arg_kind;
        double real;
        std::int64_t integer;
        const char* text;
    } cases[] = {
        {"IFCPLANEANGLEMEASURE (0.5)", TokenKind::TypedValue, "IFCPLANEANGLEMEASURE", TokenKind::Real, 0.5, 0, ""},
        {"IFCLABEL\r\n('x')", TokenKind::TypedValue, "IFCLABEL", TokenKind::String, 0, 0, "x"},
        {"IFCBOOLEAN\r\n(.F.)", TokenKind::TypedValue, "IFCBOOLEAN", TokenKind::Enum, 0, 0, "F"},
        {"IFCREAL ( 1.5E+2 ) ", TokenKind::TypedValue, "IFCREAL", TokenKind::Real, 150.0, 0, ""},
        {"IFCINTEGER\t/* c */(+7)", TokenKind::TypedValue, "IFCINTEGER", TokenKind::Integer, 0, 7, ""},
        {"+3.", TokenKind::Real, "", TokenKind::Null, 3.0, 0, ""},
        {"+1.5E-1", TokenKind::Real, "", TokenKind::Null, 0.15, 0, ""},
        {"+7", TokenKind::Integer, "", TokenKind::Null, 0, 7, ""},
        {"+9223372036854775807", TokenKind::Integer, "", TokenKind::Null, 0, INT64_MAX, ""},
        {"( )", TokenKind::List, "", TokenKind::Null, 0, 0, ""},
        {"(\r\n/* none */ )", TokenKind::List, "", TokenKind::Null, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // The null neighbours and the blanks show that the attribute under test ends where it
        // should: it must land at index 1 of exactly three.
        const std::string record = std::string("#1=X($, ") + c.attr + " ,$);";  // tokens borrow from it
        auto r = parse_entity(record);
        ASSERT_TRUE(r) << c.attr << ": " << r.error().to_string();
        ASSERT_EQ(r->attributes.size(), 3u) << c.attr;
        const Token& t = r->attributes[1];
        ASSERT_EQ(t.kind, c.kind) << c.attr;
        // v is the token that carries the payload, so the checks below serve both plain and typed
        // values.
        const Token* v = &t;
        if (c.kind == TokenKind::TypedValue) {
            EXPECT_EQ(t.text, c.typed_name) << c.attr;
            ASSERT_EQ(t.items.size(), 1u) << c.attr;
            v = &t.items[0];
            ASSERT_EQ(v->kind, c.arg_kind) << c.attr;
        }
        if (c.kind == TokenKind::List) {
            EXPECT_TRUE(t.items.empty()) << c.attr;
        }
        if (v->kind == TokenKind::Real) {
            EXPECT_EQ(v->real, c.real) << c.attr;
        }
        if (v->kind == TokenKind::Integer) {
            EXPECT_EQ(v->integer, c.integer) << c.attr;
        }
        if (v->kind == TokenKind::String || v->kind == TokenKind::Enum) {
            EXPECT_EQ(v->text, c.text) << c.attr;
        }
    }
    // The record's own attribute list may be empty with whitespace inside, too.
    EXPECT_TRUE(parse_entity("#5=X( );"));
}

// A real beyond the range of a double is an error naming the record, never infinity.
TEST(Tokenizer, RealsBeyondTheDoubleRangeFailTheRecord) {
    // The overflowing real stands in a nested list, after a minus sign, after a plus sign and
    // inside a typed value; the record has to fail in each place.
    for (const char* rec : {"#5=IFCCARTESIANPOINT((1.E999,0.,0.));", "#5=X(-1.0E400);", "#5=X(+1.E309);",
                            "#5=X(IFCLENGTHMEASURE(1.E999));"}) {
        const std::string msg = fail_text(rec);
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(msg.rfind("Failed to parse entity: real ", 0), 0u) << msg;
        EXPECT_NE(msg.find(" in #5 is outside the range of a double"), std::string::npos) << msg;
    }
    EXPECT_EQ(fail_text("#5=X(1.E999);"), "Failed to parse entity: real 1.E999 in #5 is outside the range of a double");
    // A long run of digits is shown shortened.
    const std::string long_real = "#7=X(" + std::string(400, '9') + ".);";
    // 400 nines are about 1E400, beyond the double limit of about 1.8E308 without an exponent. The
    // message keeps the first 40 characters and then adds dots.
    EXPECT_EQ(fail_text(long_real),
              "Failed to parse entity: real " + std::string(40, '9') + "... in #7 is outside the range of a double");
    // The largest finite values still parse.
    auto max = parse_entity("#5=X(1.7976931348623157E308,-1.7976931348623157E308);");
    ASSERT_TRUE(max);
    EXPECT_EQ(max->attributes[0].real, 1.7976931348623157E308);
}

TEST(Tokenizer, EnumsAndReferences) {
    auto r = parse_entity("#4294967295=X(.A1_.,#0,#4294967295,IFCLABEL(.NOTDEFINED.));");
    ASSERT_TRUE(r);
    // 4294967295 is the largest 32-bit unsigned value, and it is valid both as a record id and as
    // a reference; #0 is accepted as a reference too.
    EXPECT_EQ(r->id, 4294967295u);
    EXPECT_EQ(r->attributes[0].text, "A1_");
    EXPECT_EQ(r->attributes[1].ref, 0u);
    EXPECT_EQ(r->attributes[2].ref, 4294967295u);
    EXPECT_EQ(r->attributes[3].items.at(0).kind, TokenKind::Enum);
    // A name immediately followed by '(' is a typed value, even when it starts with digits that
    // are too large for an integer.
    auto odd = parse_entity("#1=X(99999999999999999999(1));");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->attributes[0].kind, TokenKind::TypedValue);
}

TEST(Tokenizer, NestingLimit) {
    // The outermost pair is the attribute list, so the integer lies three lists deep, which is
    // what the loop below walks down.
    auto three = parse_entity("#1=X((((1))));");
    ASSERT_TRUE(three);
    const Token* t = &three->attributes.at(0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(t->kind, TokenKind::List);
        t = &t->items.at(0);
    }
    EXPECT_EQ(t->kind, TokenKind::Integer);

    // The limit is 256 levels below the attribute list. At 257 the text reads "Parsing Failure"
    // with code TooLarge, where an ordinary syntax error reads "Parsing Error", and this holds
    // even when the innermost list is empty.
    EXPECT_TRUE(parse_entity("#1=X(" + nested_lists(256, "") + ");"));
    EXPECT_TRUE(parse_entity("#1=X(" + nested_lists(256, "1") + ");"));
    for (const char* inner : {"", "1"}) {
        const std::string msg = fail_text("#1=X(" + nested_lists(257, inner) + ");");
        EXPECT_EQ(msg.rfind("Failed to parse entity: Parsing Failure: Error { input: [", 0), 0u) << msg;
        EXPECT_NE(msg.find("code: TooLarge }"), std::string::npos) << msg;
    }
    // A typed value counts as one level.
    EXPECT_TRUE(parse_entity("#1=X(" + nested_lists(255, "A(1)") + ");"));
    // 256 lists and the typed value make 257 levels, one too many.
    EXPECT_FALSE(parse_entity("#1=X(" + nested_lists(256, "A(1)") + ");"));
}

// Exact failure texts: the kind of the failing step and the bytes left from there.
TEST(Tokenizer, FailureTexts) {
    // The input list shows the remaining bytes as decimal numbers. In the first row 39, 98, 39,
    // 41, 59 is 'b'); so the blank before it has already been consumed. In #1=X(1E5); the integer
    // 1 is taken and E5); is left over. In #1=X(1,); the comma is still listed, because it is
    // given back when no value follows. An id too large for 32 bits gives MapRes, with its digits
    // still in the input.
    struct Case {
        const char* record;
        const char* message;
    } cases[] = {
        {"#1=IFCWALL('a' 'b');",
         "Failed to parse entity: Parsing Error: Error { input: [39, 98, 39, 41, 59], code: Char }"},
        {"# 5=X();",
         "Failed to parse entity: Parsing Error: Error { input: [32, 53, 61, 88, 40, 41, 59], code: Digit }"},
        {"#4294967296=X();",
         "Failed to parse entity: Parsing Error: Error { input: [52, 50, 57, 52, 57, 54, 55, 50, 57, 54, 61, 88, 40, "
         "41, 59], code: MapRes }"},
        {"#5=(1);", "Failed to parse entity: Parsing Error: Error { input: [40, 49, 41, 59], code: TakeWhile1 }"},
        {"#5=X( ,);", "Failed to parse entity: Parsing Error: Error { input: [32, 44, 41, 59], code: Char }"},
        {"#1=IFCWALL()", "Failed to parse entity: Parsing Error: Error { input: [], code: Char }"},
        {"#1=X(1E5);", "Failed to parse entity: Parsing Error: Error { input: [69, 53, 41, 59], code: Char }"},
        {"#1=X(1E3);", "Failed to parse entity: Parsing Error: Error { input: [69, 51, 41, 59], code: Char }"},
        {"#1=X(.5);", "Failed to parse entity: Parsing Error: Error { input: [46, 53, 41, 59], code: Char }"},
        {"#1=X(+.5);", "Failed to parse entity: Parsing Error: Error { input: [43, 46, 53, 41, 59], code: Char }"},
        {"#1=X(1,);", "Failed to parse entity: Parsing Error: Error { input: [44, 41, 59], code: Char }"},
        {"5=X();", "Failed to parse entity: Parsing Error: Error { input: [53, 61, 88, 40, 41, 59], code: Char }"},
        {"", "Failed to parse entity: Parsing Error: Error { input: [], code: Char }"},
    };
    for (const auto& c : cases) EXPECT_EQ(fail_text(c.record), c.message) << c.record;
}

TEST(Tokenizer, RejectsWhatTheGrammarDoesNotAllow) {
    for (const char* rec : {
             "#1=X(9223372036854775808);",  // integer beyond i64
             "#1=X(+9223372036854775808);",
             "#1=X(#4294967296);",  // reference beyond u32
             "#1=X(1.5E);",         // exponent without digits
             "#1=X(..);",
             "#1=X(.5);",
             "#1=X(-.5);",
             "#1=X(+-1);",
             "#1=X(++1);",
             "#1=X(+);",
             "#1=X(-+1.);",
             "#1=X(1E3);",
             "#1=X(+1E3);",
             "#1=X('open);",      // unterminated string
             "#1=X(/* open 1);",  // an unterminated comment is not whitespace
             "#1=X((1,2);",
         }) {
        // Only the rejection is checked here; the exact messages are covered by FailureTexts.
        EXPECT_FALSE(parse_entity(rec)) << rec;
    }
}

TEST(Tokenizer, FailureTextIsBounded) {
    // Written out in full, 100000 bytes of "120, " would take about 500000 characters. The message
    // has to stop early and mark the cut with "...", while still ending in the error code.
    const std::string huge = "#1=X(1 " + std::string(100000, 'x') + ");";
    const std::string msg = fail_text(huge);
    EXPECT_LT(msg.size(), 2000u);
    EXPECT_NE(msg.find(", ...], code: Char }"), std::string::npos);
}
