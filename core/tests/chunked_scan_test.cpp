/*
 * Checks that scanning a text in chunks gives exactly what one scan from front to back gives. A
 * plain EntityScanner run supplies the expected records and tallies, and each awkward input is
 * then scanned with 1 to 11 chunks, the parts joined in order and compared. The entity index built
 * in chunks is held against the one built with a single chunk. A last test covers how the number
 * of chunks is chosen.
 */
#include "core/parser/chunked_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/parser/entity_index.h"

namespace brisel::core {
namespace {

// One record as the scanner reported it. The name is a view, so the scanned text must stay alive
// while records are compared.
struct Seen {
    std::uint64_t start, end;
    std::uint32_t id;
    std::string_view name;
    bool operator==(const Seen&) const = default;
};

// The collector handed to the chunked scan, one per part. Besides storing records it checks the
// requests to drop some: those dropped must start before the seam, and the first one kept must
// start exactly on it.
struct SeenList {
    std::vector<Seen> records;
    void record(const ScannedEntity& e) { records.push_back({e.start, e.end, e.id, e.type_name}); }
    void drop_front(std::size_t count, std::uint64_t seam) {
        ASSERT_LE(count, records.size());
        for (std::size_t i = 0; i < count; ++i) ASSERT_LT(records[i].start, seam);
        // When all records are dropped, none is left whose start could be compared with the seam.
        if (count < records.size()) {
            ASSERT_EQ(records[count].start, seam);
        }
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count));
    }
};

struct Serial {
    std::vector<Seen> records;
    std::uint64_t position, skipped, headless;
    std::uint64_t first_headless;
};

Serial serial_scan(std::string_view content) {
    Serial out;
    EntityScanner scanner(content);
    while (auto e = scanner.next_entity()) out.records.push_back({e->start, e->end, e->id, e->type_name});
    out.position = scanner.position();
    out.skipped = scanner.skipped_oversized_ids();
    out.headless = scanner.headless_records();
    // ScanTally::kNone stands for "no headless record", so this compares directly with the chunked
    // scan's field.
    out.first_headless = scanner.first_headless().value_or(ScanTally::kNone);
    return out;
}

// Entries are listed in the order the map visits them, so comparing two of these lists checks the
// order as well as the spans.
std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> entries_of(const EntityIndex& index) {
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> out;
    index.map().for_each([&](std::uint32_t id, EntitySpan s) { out.emplace_back(id, s.start, s.end); });
    return out;
}

// Inputs whose chunk borders fall into strings, comments, long records and oversized ids.
std::vector<std::pair<const char*, std::string>> awkward_inputs() {
    std::vector<std::pair<const char*, std::string>> out;
    std::string mixed = "ISO-10303-21;HEADER;FILE_NAME('DATA;#1=NO();');ENDSEC;DATA;\n";
    // The six cases take turns: record text inside a string, a record inside a comment, a long
    // string, an id above 32 bits, a repeated id, and a head that sometimes lacks its '='.
    for (int i = 1; i <= 300; ++i) {
        const std::string id = std::to_string(i);
        switch (i % 6) {
            case 0: mixed += "#" + id + "=IFCLABEL('fake #9999=IFCWALL(); ''quoted'' #7=X();');\n"; break;
            case 1: mixed += "/* #8888=IFCWALL($); */ #" + id + " = IFCCARTESIANPOINT((1.,2.,3.));\n"; break;
            case 2: mixed += "#" + id + "=IFCTEXT('" + std::string(200, 'x') + "');\n"; break;
            case 3: mixed += "#99999999999=IFCWALL($);\n#" + id + "=IFCDIRECTION((0.,0.,1.));\n"; break;
            // Taking the id modulo 40 makes duplicates: i = 4 and i = 124 both write #4.
            case 4: mixed += "#" + std::to_string(i % 40) + "=IFCREPEATED($);\n"; break;
            default:  // now and then a head without '='
                // Of the values that come here, every second one (5, 17, 29 and so on) leaves out
                // the '='. Its string holds a ';' that must not end the record.
                mixed += "#" + id + (i % 4 == 1 ? " IFCNOEQUALS(#3,'x;y');\n" : "=IFCDIRECTION((0.,1.,0.)) ;\n");
        }
    }
    mixed += "ENDSEC;END-ISO-10303-21;\n";
    out.emplace_back("mixed", mixed);
    std::string descending = "DATA;";
    // The filler length i % 17 varies from 0 to 16, so records differ in size and the borders fall
    // at different places within them.
    for (int i = 400; i > 0; --i) descending += "#" + std::to_string(i) + "=A('" + std::string(i % 17, 'q') + "');";
    out.emplace_back("descending ids", descending);
    out.emplace_back("unterminated comment", mixed.substr(0, mixed.size() / 2) + "/* never closed #5=A();");
    out.emplace_back("unterminated string", mixed.substr(0, mixed.size() / 3) + "#77=A('never closed);#78=B();");
    // The text is 5028 bytes, about 457 for each of 11 chunks, so the 5000-byte string is far
    // longer than an even share.
    out.emplace_back("one long record", "DATA;#1=A();#2=T('" + std::string(5000, 'z') + "');#3=B();");
    out.emplace_back("oversized last", "DATA;#1=A();#2=B();#123456789012=C();");
    out.emplace_back("no data section", "#3=IFCWALL($);#4=X();");
    // With no bytes at all, there are more chunks asked for than text to divide.
    out.emplace_back("empty", "");
    return out;
}

TEST(ChunkedScan, EveryChunkCountGivesTheFrontToBackScan) {
    for (const auto& [what, content] : awkward_inputs()) {
        const Serial serial = serial_scan(content);
        const auto serial_index = build_entity_index_in_chunks(content, 1);
        for (std::uint64_t chunks = 1; chunks <= 11; ++chunks) {
            // The factory gives each part its own empty list; joining the lists in part order must
            // rebuild the serial sequence with nothing lost or repeated at the seams.
            auto scan = scan_in_chunks(content, chunks, [] { return SeenList{}; });
            std::vector<Seen> joined;
            for (const auto& part : scan.parts) joined.insert(joined.end(), part.records.begin(), part.records.end());
            EXPECT_EQ(joined, serial.records) << what << ", " << chunks << " chunks";
            EXPECT_EQ(scan.end_position, serial.position) << what << ", " << chunks << " chunks";
            EXPECT_EQ(scan.skipped_oversized_ids, serial.skipped) << what << ", " << chunks << " chunks";
            EXPECT_EQ(scan.headless_records, serial.headless) << what << ", " << chunks << " chunks";
            EXPECT_EQ(scan.first_headless, serial.first_headless) << what << ", " << chunks << " chunks";

            const auto index = build_entity_index_in_chunks(content, chunks);
            EXPECT_EQ(entries_of(*index), entries_of(*serial_index)) << what << ", " << chunks << " chunks";
            EXPECT_EQ(index->duplicate_ids(), serial_index->duplicate_ids()) << what;
            EXPECT_EQ(index->skipped_oversized_ids(), serial.skipped) << what;
        }
    }
}

// 0x800000 bytes is 8 MiB, the size at which splitting starts: one byte less stays a single chunk.
// With 16 threads that size gives 4 chunks, 2 MiB each, while 64 MiB on 8 threads gives 8, one per
// thread. A thread count of 0 is treated like 1.
TEST(ChunkedScan, ChunkCountFollowsSizeAndThreads) {
    EXPECT_EQ(scan_chunk_count(0x7FFFFF, 16), 1u);
    EXPECT_EQ(scan_chunk_count(0x800000, 16), 4u);
    EXPECT_EQ(scan_chunk_count(0x800000, 1), 1u);
    EXPECT_EQ(scan_chunk_count(0x800000, 0), 1u);
    EXPECT_EQ(scan_chunk_count(64ull << 20, 8), 8u);
}

}  // namespace
}  // namespace brisel::core
