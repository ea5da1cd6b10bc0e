/*
 * Feeds one table of small inputs to describe_non_ifc_input and compares the message each gets.
 * Sound STEP text must give no message, while other formats, noise and damaged STEP text must each
 * give an exact wording. The rows share one header string, so a sound file and one without a DATA
 * section differ only in what is appended to it.
 */
#include "core/parser/input_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace brisel::core;

TEST(InputCheck, SaysWhatIsNotAStepFileCarryingIfc) {
    // The fixed seed makes mt19937 yield the same sequence on every run, so a failure on the noise
    // row can be repeated.
    std::mt19937 rng(3);
    std::string noise(5000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    // Ends after the header's own ENDSEC and opens no DATA section, so each row decides whether
    // one follows.
    const std::string header = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n";
    struct Case {
        std::string what, content, message;  // empty message: a sound file
    } cases[] = {
        {"sound", header + "DATA;\n#1=IFCWALL($);\nENDSEC;\nEND-ISO-10303-21;\n", ""},
        {"byte-order mark, comment and blank lines first", "\xEF\xBB\xBF/* made by hand */\r\n\r\n" + header + "DATA;",
         ""},
        {"space before the semicolon", "ISO-10303-21 ;HEADER;ENDSEC;DATA;ENDSEC;", ""},
        {"empty", "", "not an IFC file: the file is empty"},
        {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "not an IFC file: a PNG image"},
        {"JPEG", "\xFF\xD8\xFF\xE0\x00\x10JFIF", "not an IFC file: a JPEG image"},
        {"ifcZIP", std::string("PK\x03\x04\x14\0", 6),
         "not an IFC file: a ZIP archive (an .ifczip must be unpacked first)"},
        {"gzip", "\x1F\x8B\x08", "not an IFC file: a gzip archive"},
        {"PDF", "%PDF-1.7\n", "not an IFC file: a PDF document"},
        {"ifcXML", "<?xml version=\"1.0\"?><ifcXML/>", "not an IFC file: an XML file (ifcXML is not read)"},
        {"random bytes", noise, "not an IFC file: binary data"},
        {"text without the header", "HEADER;\nDATA;\n#1=IFCWALL($);\n",
         "not an IFC file: it does not begin with the ISO-10303-21 header"},
        {"a later ISO-10303-21", "hello ISO-10303-21;DATA;",
         "not an IFC file: it does not begin with the ISO-10303-21 header"},
        {"header without its semicolon", "ISO-10303-21 HEADER;DATA;",
         "not an IFC file: it does not begin with the ISO-10303-21 header"},
        {"no DATA section", header + "#1=IFCWALL($);\n", "not an IFC file: it has no DATA section"},
        {"DATA only inside a string", "ISO-10303-21;HEADER;FILE_NAME('DATA;');ENDSEC;",
         "not an IFC file: it has no DATA section"},
        {"header only in an unterminated comment", "/* ISO-10303-21;",
         "not an IFC file: it does not begin with the ISO-10303-21 header"},
    };
    // A missing result is folded into an empty string, which lets sound rows and rejected rows go
    // through the same comparison.
    for (const auto& c : cases) EXPECT_EQ(describe_non_ifc_input(c.content).value_or(""), c.message) << c.what;
}
