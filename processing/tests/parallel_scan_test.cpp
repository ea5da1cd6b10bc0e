/*
 * Checks that scanning a STEP file in several chunks finds the same entity records as one serial
 * pass. The one-chunk scan is the reference, and its starts, ids and ends are compared with those
 * from higher chunk counts. The generated text makes chunk borders fall in awkward places, and the
 * finished index is then probed by id.
 */
#include "processing/parallel_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace brisel::processing {
namespace {

// Order counts: the same records in another sequence compare as different.
bool same_records(const std::vector<ChunkEntry>& a, const std::vector<ChunkEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].id != b[i].id || a[i].end != b[i].end) return false;
    return true;
}

// A file of a bit over 8 MiB whose records are awkward for chunk borders: quoted strings and
// comments holding text that looks like records, long records, repeated ids.
std::string awkward_file() {
    std::string s = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
    std::uint32_t id = 1;
    while (s.size() < 0x800000 + 300000) {
        switch (id % 5) {
            case 0:
                s += "#" + std::to_string(id) + "=IFCLABEL('fake #999999=IFCWALL(); inside ''quotes'' #7=X();');\n";
                break;
            case 1:
                s += "/* comment #888888=IFCWALL($); */ #" + std::to_string(id) + "=IFCCARTESIANPOINT((1.,2.,3.));\n";
                break;
            case 2: s += "#" + std::to_string(id) + "=IFCTEXT('" + std::string(3000, 'x') + "');\n"; break;
            default: s += "#" + std::to_string(id) + "=IFCDIRECTION((0.,0.,1.));\n";
        }
        ++id;
    }
    s += "#5=IFCDIRECTION((1.,0.,0.));\n";  // a repeated id: the first record wins
    // One record longer than a whole chunk swallows the following seams.
    s += "#" + std::to_string(id++) + "=IFCTEXT('" + std::string(5u << 20, 'y') + "');\n";
    for (int i = 0; i < 100; ++i) s += "#" + std::to_string(id++) + "=IFCDIRECTION((0.,1.,0.));\n";
    s += "ENDSEC;\nEND-ISO-10303-21;\n";
    return s;
}

TEST(ParallelScan, EveryChunkCountGivesTheSerialIndex) {
    const std::string file = awkward_file();
    const auto serial = scan_entity_records(file, 1);
    // Two empty lists would compare equal, so the reference must hold plenty of records first.
    ASSERT_GT(serial.size(), 1000u);
    for (std::uint64_t threads : {2u, 3u, 4u, 5u, 7u}) {
        // With a single chunk the comparison below would only set the serial scan against itself.
        ASSERT_GE(scan_chunk_count(file.size(), threads), 2u);
        EXPECT_TRUE(same_records(serial, scan_entity_records(file, threads))) << threads << " chunks";
    }
    const auto index = scan_entity_index_with(file, 4);
    const auto span = index->span(5);
    ASSERT_TRUE(span.has_value());
    // Id 5 takes the id % 5 == 0 case, so its first record is the label, and the later
    // IFCDIRECTION only adds to the duplicate count.
    EXPECT_EQ(file.substr(span->start, 12), "#5=IFCLABEL(");
    EXPECT_EQ(index->duplicate_ids(), 1u);
    // Real ids count up from 1 and stay far below these two, which occur only inside quoted
    // strings and comments.
    EXPECT_FALSE(index->span(999999).has_value());
    EXPECT_FALSE(index->span(888888).has_value());
}

TEST(ParallelScan, StraddlingRecordKeptWholeByItsChunk) {
    std::string file = "DATA;\n";
    file += "#1=IFCTEXT('" + std::string(0x500000, 'a') + "');\n";  // straddles the middle
    file += "#2=IFCTEXT('" + std::string(0x400000, 'b') + "');\n";
    // The file is about 9.44 million bytes, so its middle lies near 4.72 million while #1 ends
    // near 5.24 million. Chunk 0 returns #1 whole and leaves #2, which starts past the border, to
    // chunk 1.
    const ChunkScan first = scan_chunk(file, 2, 0);
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.entries[0].id, 1u);
    EXPECT_GT(first.entries[0].end, chunk_end_bound(file.size(), 2, 0));
    EXPECT_TRUE(same_records(scan_entity_records(file, 1), scan_entity_records(file, 2)));
}

TEST(ParallelScan, EmptyAndHeaderlessInputs) {
    EXPECT_EQ(scan_entity_index_with("", 4)->size(), 0u);
    EXPECT_EQ(scan_entity_index_with("no records here", 4)->size(), 0u);
    EXPECT_EQ(scan_entity_index_with("#3=IFCWALL($);", 4)->size(), 1u);  // no DATA: scanned from 0
}

}  // namespace
}  // namespace brisel::processing
