// Scanner and index over the shared real-world samples, checked against a plain line-based count
// (those files hold one record per line). Skips when the samples folder is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/parser/entity_index.h"
#include "core/parser/scanner.h"
#include "core/types/ifc_type.h"
#include "core/util/mapped_file.h"

using namespace brisel::core;
namespace fs = std::filesystem;

namespace {
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// No '\n' here, because the text is already cut at it; '\r' is what CRLF files leave on the line.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Counts lines of the form #digits = NAME by type name.
std::map<std::string, std::uint64_t> count_lines(std::string_view text) {
    std::map<std::string, std::uint64_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // A last line without a newline ends at the text's end; pos then becomes size + 1 and the
        // loop stops.
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        std::size_t i = 0;
        // '#' must be the line's first byte, so an indented record is not counted, and a line adds
        // one at most.
        if (line.empty() || line[0] != '#') continue;
        ++i;
        const std::size_t d0 = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (i == d0) continue;
        while (i < line.size() && is_ws(line[i])) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && is_ws(line[i])) ++i;
        const std::size_t n0 = i;
        while (i < line.size() && is_name_char(line[i])) ++i;
        if (i > n0) ++out[std::string(line.substr(n0, i - n0))];
    }
    return out;
}
}  // namespace

TEST(SampleFiles, ScannerCountsMatchALineCountAndTheIndexHoldsEveryRecord) {
    const fs::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no samples folder at " << dir;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        ++files;
        auto file = MappedFile::open(entry.path().string());
        ASSERT_TRUE(file) << entry.path() << ": " << file.error().to_string();
        const std::string_view content = file->bytes();
        std::map<std::string, std::uint64_t> scanned;
        std::uint64_t total = 0, known = 0;
        EntityScanner scanner(content);
        while (auto e = scanner.next_entity()) {
            ++scanned[std::string(e->type_name)];
            ++total;
            known += IfcType::from_name(e->type_name).is_known();
        }
        // Whole maps are compared, so a missing name, an extra name or a wrong count each fail.
        EXPECT_EQ(scanned, count_lines(content)) << entry.path();
        EXPECT_EQ(build_entity_index(content)->size(), total) << entry.path();
        // The product is cut down to a whole number: 15 records need more than 13 known. With no
        // records 0 > 0 fails, so an empty file does not pass.
        EXPECT_GT(known, total * 9 / 10) << entry.path();  // nearly all names are recognised
    }
    // Guards against a folder that exists but holds no .ifc files, where the loop checks nothing.
    EXPECT_GT(files, 0);
}

TEST(SampleFiles, BundledSmallHouseIsIndexedWithKnownTypesOnly) {
    auto file = MappedFile::open(std::string(BRISEL_SOURCE_DIR) + "/samples/small-house.ifc");
    ASSERT_TRUE(file) << file.error().to_string();
    const std::string_view content = file->bytes();
    // The comparator is handed in because a function pointer type has no usable default. Types
    // with the same index share one count.
    std::map<IfcType, int, bool (*)(IfcType, IfcType)> counts(
        [](IfcType a, IfcType b) { return a.index() < b.index(); });
    EntityScanner scanner(content);
    int total = 0;
    while (auto e = scanner.next_entity()) {
        const IfcType t = IfcType::from_str(e->type_name);
        // EXPECT lets the loop go on, so every unknown name is printed in one run.
        EXPECT_TRUE(t.is_known()) << e->type_name;
        ++counts[t];
        ++total;
    }
    EXPECT_EQ(build_entity_index(content)->size(), static_cast<std::size_t>(total));
    // operator[] makes a zero for a type that never came up, so an absent one shows as 0 against
    // the expected count. The figures fit together: two openings have two relations that cut them
    // and two that fill them, with one door and one window.
    EXPECT_EQ(counts[IfcType::IfcWall], 4);
    EXPECT_EQ(counts[IfcType::IfcSlab], 1);
    EXPECT_EQ(counts[IfcType::IfcDoor], 1);
    EXPECT_EQ(counts[IfcType::IfcWindow], 1);
    EXPECT_EQ(counts[IfcType::IfcOpeningElement], 2);
    EXPECT_EQ(counts[IfcType::IfcRelVoidsElement], 2);
    EXPECT_EQ(counts[IfcType::IfcRelFillsElement], 2);
    EXPECT_EQ(counts[IfcType::IfcPropertySet], 4);
    EXPECT_EQ(counts[IfcType::IfcBuildingStorey], 1);
}
