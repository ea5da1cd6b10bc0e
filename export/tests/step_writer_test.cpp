/*
 * Runs the STEP writer on small in-memory files and on the sample folder, then inspects the text
 * it returns. The helpers wrap DATA records in a minimal file, cut the DATA lines back out, count
 * types and check that references resolve. The small cases compare exact lines for selection,
 * header text, attribute updates, appended property sets and schema detection. The sample test has
 * no fixed text to compare with, so it re-reads the output with the scanner and the decoder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/step_encoding.h"
#include "core/util/mapped_file.h"
#include "export/step/step_writer.h"

using namespace brisel::exporter;
namespace fs = std::filesystem;

namespace {

// `data` must end with a line feed, because ENDSEC follows it directly and data_lines looks for
// that keyword together with its own line end.
std::string wrap(const std::string& data, const std::string& schema = "IFC4") {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_SCHEMA(('" + schema + "'));\nENDSEC;\nDATA;\n" +
           data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The DATA section lines of an exported file.
std::vector<std::string> data_lines(const std::string& text) {
    std::vector<std::string> out;
    // Skips the six characters of the marker itself. The closing ENDSEC is searched from the back
    // because the header has one of its own.
    const auto start = text.find("DATA;\n") + 6;
    const auto end = text.rfind("ENDSEC;\n");
    std::istringstream in(text.substr(start, end - start));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::map<std::string, std::uint64_t> type_counts(std::string_view text) {
    std::map<std::string, std::uint64_t> counts;
    brisel::core::EntityScanner scanner(text);
    while (auto e = scanner.next_entity()) ++counts[std::string(e->type_name)];
    return counts;
}

// Every "#n" outside strings in the DATA section names a record of the file.
void expect_references_resolve(const std::string& text) {
    // All ids are gathered before any reference is checked, since a record may refer to one that
    // comes later in the file.
    std::set<std::uint32_t> ids;
    brisel::core::EntityScanner scanner(text);
    std::vector<std::string> records;
    while (auto e = scanner.next_entity()) {
        ids.insert(e->id);
        records.emplace_back(text.substr(e->start, e->end - e->start));
    }
    for (const auto& rec : records) {
        bool in_string = false;
        for (std::size_t i = 0; i < rec.size(); ++i) {
            // A doubled apostrophe flips the flag twice and so leaves it as it was: in 'it''s #6'
            // the #6 still counts as text.
            if (rec[i] == '\'') in_string = !in_string;
            // A '#' without a digit after it, such as #x, is not a reference.
            if (in_string || rec[i] != '#' || i + 1 >= rec.size() || !std::isdigit(rec[i + 1])) continue;
            const auto id = static_cast<std::uint32_t>(std::stoul(rec.substr(i + 1)));
            EXPECT_TRUE(ids.count(id)) << "#" << id << " unresolved in " << rec;
        }
    }
}

}  // namespace

TEST(StepWriter, WholeFileKeepsEveryRecordInSourceOrder) {
    // #2 appears twice: written once, at its first position, with the text of its last record;
    // the non-UTF-8 byte in #3 survives unchanged.
    const std::string src = wrap("#2=IFCA('old');\n#1=IFCB(#2);\n#3=IFCC('\xE9');\n#2=IFCA('new');\n");
    const auto r = write_ifc_step(src, {});
    // The total counts distinct ids, so four records with one repeated id give 3.
    EXPECT_EQ(r.total, 3u);
    EXPECT_EQ(r.written, 3u);
    EXPECT_EQ(data_lines(r.bytes), (std::vector<std::string>{"#2=IFCA('new');", "#1=IFCB(#2);", "#3=IFCC('\xE9');"}));
    // File name and time stamp are left empty, which keeps clock values out of the output.
    EXPECT_TRUE(
        r.bytes.starts_with("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),"
                            "'2;1');\nFILE_NAME('',''"));
    EXPECT_NE(r.bytes.find("FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"), std::string::npos);
    EXPECT_TRUE(r.bytes.ends_with("ENDSEC;\nEND-ISO-10303-21;\n"));
}

TEST(StepWriter, SelectionIsClosedOverReferences) {
    // From #1 the closure follows #2 and then #3. The numbers inside strings are not followed, nor
    // are #x and the bare #. 4294967301 is 2^32 + 5, so reading it in 32 bits would wrongly pull
    // in #5. #4 refers to #1 but is not needed by it and stays out.
    const std::string src = wrap(
        "#1=IFCA(#2,'#5 in a string','it''s #6');\n#2=IFCB(#3,#x,#);\n#3=IFCC(#4294967301);\n#4=IFCD(#1);\n"
        "#5=IFCE();\n#6=IFCF();\n");
    StepExportOptions o;
    // Id 99 has no record and is passed over without an error.
    o.included = std::vector<std::uint32_t>{1, 99};
    const auto r = write_ifc_step(src, o);
    EXPECT_EQ(data_lines(r.bytes), (std::vector<std::string>{"#1=IFCA(#2,'#5 in a string','it''s #6');",
                                                             "#2=IFCB(#3,#x,#);", "#3=IFCC(#4294967301);"}));
    EXPECT_EQ(r.written, 3u);
    EXPECT_EQ(r.total, 6u);

    // An empty list selects nothing, unlike an unset option, which exports the whole file.
    o.included = std::vector<std::uint32_t>{};
    const auto none = write_ifc_step(src, o);
    EXPECT_EQ(none.written, 0u);
    EXPECT_TRUE(data_lines(none.bytes).empty());
}

TEST(StepWriter, HeaderTextsAreEscaped) {
    StepExportOptions o;
    o.description = "it's\nhere";
    // One backslash in memory, which the header has to show as two.
    o.author = "a\\b";
    o.organization = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
    o.application = "app";
    o.schema = "ifc2x3";
    const auto r = write_ifc_step(wrap("#1=IFCWALL(1,2,3,4,5,6,7,8,9);\n"), o);
    EXPECT_NE(r.bytes.find("FILE_DESCRIPTION(('it''s here'),'2;1');"), std::string::npos);
    EXPECT_NE(r.bytes.find("FILE_NAME('','',('a\\\\b'),('Caf\\X2\\00E9\\X0\\ \\X4\\0001F600\\X0\\'),'app',"
                           "'ferrune-export','');"),
              std::string::npos);
    // The header keeps the caller's spelling; conversion follows the normalised name.
    EXPECT_NE(r.bytes.find("FILE_SCHEMA(('ifc2x3'));"), std::string::npos);
    // The source header says IFC4, so the requested IFC2X3 triggers a conversion and the wall's
    // ninth attribute is dropped.
    EXPECT_EQ(data_lines(r.bytes), (std::vector<std::string>{"#1=IFCWALL(1,2,3,4,5,6,7,8);"}));
}

TEST(StepWriter, EncodedStringsDecodeBack) {
    for (std::string s : {"plain", "back\\slash", "Caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87 x \xF0\x9F\x98\x80"}) {
        const std::string enc = encode_step_string(s);
        // The loop variable is unsigned on purpose: where char is signed, bytes from 0x80 up would
        // be negative and pass the comparison.
        for (unsigned char c : enc) EXPECT_LT(c, 0x80) << s;
        EXPECT_EQ(brisel::core::decode_step_string(enc).view(), s);
    }
}

TEST(StepWriter, AttributeUpdates) {
    const std::string src = wrap("#5=IFCX();\n#6=IFCY('a','b') /*c*/ ;\n#7=IFCZ;\n");
    StepExportOptions o;
    // Of two updates to the same position the later one wins. An index past the end is ignored,
    // except that index 0 fills the empty list of #5. #7 has no attribute list, so its update has
    // no effect.
    o.attribute_updates = {{5, 0, "'v'"}, {6, 1, "'x'"}, {6, 1, "'y'"}, {6, 2, "'ignored'"}, {7, 0, "1"}};
    const auto r = write_ifc_step(src, o);
    // Rewriting #6 also drops the comment and the spaces before its semicolon, as an updated
    // record is not copied byte for byte.
    EXPECT_EQ(data_lines(r.bytes), (std::vector<std::string>{"#5=IFCX('v');", "#6=IFCY('a','y');", "#7=IFCZ;"}));
}

TEST(StepWriter, PropertyAppendix) {
    // The highest id in the source is 100, so appended records are numbered from 101.
    const std::string src = wrap("#7=IFCWALL();\n#8=IFCSLAB();\n#100=IFCC();\n");
    StepExportOptions o;
    // Mutations are grouped by entity and set name: the first and third end up in one property set
    // of #7 although one for #8 stands between them. Entity 55 does not exist and adds nothing.
    o.property_mutations = {{7, "Pset_A", "Note", "IFCTEXT('x')"},
                            {8, "Pset_A", "N", "IFCTEXT('y')"},
                            {7, "Pset_A", "Other", "IFCTEXT('z')"},
                            {55, "Pset_A", "Gone", "IFCTEXT('q')"}};
    const auto r = write_ifc_step(src, o);
    const auto lines = data_lines(r.bytes);
    // The first three lines are the source records; the appendix follows them.
    const std::vector<std::string> tail(lines.begin() + 3, lines.end());
    // Property values come before the set that lists them, and the set before its relation. The
    // GlobalIds derive from the record's own id: 103 = 1 * 64 + 39, which gives the digits 1d.
    EXPECT_EQ(tail,
              (std::vector<std::string>{"#101=IFCPROPERTYSINGLEVALUE('Note',$,IFCTEXT('x'),$);",
                                        "#102=IFCPROPERTYSINGLEVALUE('Other',$,IFCTEXT('z'),$);",
                                        "#103=IFCPROPERTYSET('00000000000000000G001d',$,'Pset_A',$,(#101,#102));",
                                        "#104=IFCRELDEFINESBYPROPERTIES('00000000000000000G001e',$,$,$,(#7),#103);",
                                        "#105=IFCPROPERTYSINGLEVALUE('N',$,IFCTEXT('y'),$);",
                                        "#106=IFCPROPERTYSET('00000000000000000G001g',$,'Pset_A',$,(#105));",
                                        "#107=IFCRELDEFINESBYPROPERTIES('00000000000000000G001h',$,$,$,(#8),#106);"}));
    // Three source records plus seven appended ones.
    EXPECT_EQ(r.written, 10u);
    expect_references_resolve(r.bytes);

    // An included id without a record gets no property set: its relation would dangle.
    o.included = std::vector<std::uint32_t>{8, 55};
    const auto sel = write_ifc_step(src, o);
    EXPECT_EQ(sel.bytes.find("(#55)"), std::string::npos);
    expect_references_resolve(sel.bytes);
}

// The new set needs three ids, for the property, the set and the relation, but after 4294967293
// only two are left in 32 bits. Nothing at all is appended then, so no partial set remains.
TEST(StepWriter, AppendedIdsNeverWrap) {
    const std::string src = wrap("#4294967293=IFCWALL();\n#1=IFCC();\n");
    StepExportOptions o;
    o.property_mutations = {{1, "P", "A", "IFCTEXT('x')"}};
    const auto r = write_ifc_step(src, o);
    EXPECT_EQ(r.written, 2u);
    EXPECT_EQ(r.bytes.find("IFCPROPERTYSET"), std::string::npos);
}

TEST(StepWriter, SourceSchemaDetection) {
    // The detected name is carried over as spelled, so the suffix _ADD2 stays. A missing or empty
    // name gives IFC4, and so does a FILE_SCHEMA that appears only after 5000 blanks.
    const std::pair<std::string, std::string> cases[] = {
        {"FILE_SCHEMA(('IFC4X3_ADD2'));", "IFC4X3_ADD2"},
        {"FILE_SCHEMA(('')); ", "IFC4"},
        {"", "IFC4"},
        {"/*" + std::string(5000, ' ') + "*/FILE_SCHEMA(('IFC2X3'));", "IFC4"}};
    for (const auto& [header, want] : cases) {
        const std::string src = "ISO-10303-21;\nHEADER;\n" + header + "\nENDSEC;\nDATA;\n#1=IFCA();\nENDSEC;\n";
        const auto r = write_ifc_step(src, {});
        EXPECT_NE(r.bytes.find("FILE_SCHEMA(('" + want + "'));"), std::string::npos) << header;
    }
}

// Real files: full exports reproduce every record; a one-wall selection and an IFC2X3
// conversion stay self-contained and re-read with our decoder.
TEST(StepWriterSamples, ExportsReReadCleanly) {
    const fs::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no samples in " << dir;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        ++files;
        auto file = brisel::core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file);
        // A view into the mapping, so `file` has to outlive the uses of `src` in this iteration.
        const std::string_view src = file->bytes();
        SCOPED_TRACE(entry.path().filename().string());

        const auto all = write_ifc_step(src, {});
        EXPECT_EQ(all.written, all.total);
        // The source side counts all records, the export one per id, so this equality also relies
        // on samples that do not repeat an id.
        EXPECT_EQ(type_counts(all.bytes), type_counts(src));

        // Takes the first wall in file order. A sample without one is converted as a whole.
        std::optional<std::uint32_t> wall;
        brisel::core::EntityScanner scanner(src);
        while (auto e = scanner.next_entity())
            if (e->type_name == "IFCWALL" || e->type_name == "IFCWALLSTANDARDCASE") {
                wall = e->id;
                break;
            }
        StepExportOptions down;
        down.schema = "IFC2X3";
        if (wall) down.included = std::vector<std::uint32_t>{*wall};
        const auto conv = write_ifc_step(src, down);
        EXPECT_NE(conv.bytes.find("FILE_SCHEMA(('IFC2X3'));"), std::string::npos);
        // Shows that neither the selection nor the changed types leave a reference to a record
        // that was not written.
        expect_references_resolve(conv.bytes);

        for (const std::string* text : {&all.bytes, &conv.bytes}) {
            // Decoder and scanner must work on the same text, because the scanner's start and end
            // offsets are handed to the decoder.
            brisel::core::EntityDecoder dec(*text);
            brisel::core::EntityScanner s(*text);
            while (auto e = s.next_entity()) {
                auto d = dec.decode_at_uncached(e->start, e->end);
                ASSERT_TRUE(d) << "#" << e->id << ": " << d.error().to_string();
            }
        }
    }
    // Keeps a folder without .ifc files from passing as a success.
    EXPECT_GT(files, 0);
}
