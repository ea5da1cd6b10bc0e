/*
 * Checks the map from entity id to byte span, from a scan of file text as well as from builders
 * filled by hand. Builders collect id and span pairs in any id order and finishing them consumes
 * them; the resulting map answers lookups and visits its ids in ascending order. The first record
 * added for an id wins, and later ones are counted as duplicates. Larger tests compare the map
 * with a standard hash map, and a map finished from separate parts with one finished from the
 * joined parts.
 */
#include "core/parser/entity_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <tuple>
#include <unordered_map>
#include <vector>

using namespace brisel::core;

TEST(EntityIndex, BuiltFromTheDataSectionFirstDuplicateWins) {
    // The header holds a record-like text inside a string, which must not be indexed. In the data
    // section #1 occurs twice, and 4294967296 is one more than a 32-bit id can hold.
    const std::string content =
        "ISO-10303-21;HEADER;FILE_NAME('#1=NO();');ENDSEC;DATA;#1=A();#2=B('x');#1=C();#4294967296=D();ENDSEC;";
    auto index = build_entity_index(content);
    EXPECT_EQ(index->size(), 2u);
    auto one = index_span(*index, 1);
    ASSERT_TRUE(one);
    // The span runs from the hash sign through the semicolon, and the text shows that the first #1
    // was kept, not the later C record.
    EXPECT_EQ(content.substr(one->start, one->end - one->start), "#1=A();");
    EXPECT_EQ(index->duplicate_ids(), 1u);
    auto two = index_span(*index, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(content.substr(two->start, two->end - two->start), "#2=B('x');");
    EXPECT_FALSE(index_span(*index, 0));
    EXPECT_FALSE(index_span(*index, 3));
    // An id that is too large is dropped and counted. It does not count towards the size or as a
    // duplicate.
    EXPECT_EQ(index->skipped_oversized_ids(), 1u);
    // Id 0 (the wrapped value of 4294967296) is not shadowed.
    EXPECT_FALSE(index_span(*index, 0));

    EXPECT_EQ(build_entity_index("")->size(), 0u);
    EXPECT_EQ(build_entity_index("DATA;#1=A();#2=A();")->duplicate_ids(), 0u);
    // The id 7 appears four times, so its last three records are duplicates, even the one that
    // comes after another id.
    EXPECT_EQ(build_entity_index("DATA;#7=A();#7=B();#7=C();#3=D();#7=E();")->duplicate_ids(), 3u);
    // The length is given explicitly because the text contains a zero byte, which would otherwise
    // end the string.
    EXPECT_EQ(build_entity_index(std::string("\xFF\x00#", 3))->size(), 0u);
}

TEST(EntityIndex, MapAgreesWithAReferenceMapForAnyIdPattern) {
    struct Pattern {
        const char* name;
        std::function<std::uint32_t(std::uint32_t, std::mt19937&)> id;
    };
    // The formulas give different id layouts. For example, the high bucket pattern keeps the low
    // 16 bits constant, and the interleaved one jumps between seven runs, giving 0, 100000, 200000
    // and so on before it returns to 1.
    const Pattern patterns[] = {
        {"ascending", [](std::uint32_t i, std::mt19937&) { return i + 1; }},
        {"sparse ascending", [](std::uint32_t i, std::mt19937&) { return i * 4 + 100; }},
        {"random with repeats", [](std::uint32_t i, std::mt19937& r) { return i % 5 == 0 ? r() % 64 : r(); }},
        {"descending", [](std::uint32_t i, std::mt19937&) { return 0xFFFFFFFFu - i; }},
        {"one high bucket", [](std::uint32_t i, std::mt19937&) { return (i << 16) | 0xFFFFu; }},
        {"interleaved runs", [](std::uint32_t i, std::mt19937&) { return (i % 7) * 100000 + i / 7; }},
    };
    // Scanned records come with ascending starts; a builder fed by hand need not.
    for (const bool scan_order : {false, true})
        for (const auto& p : patterns) {
            SCOPED_TRACE(scan_order ? "starts in scan order" : "starts in any order");
            // The fixed seed makes the same ids and spans come up in each run, so a failure can be
            // repeated.
            std::mt19937 rng(7);
            EntityIdMapBuilder builder;
            std::unordered_map<std::uint32_t, EntitySpan> ref;
            std::uint64_t repeats = 0;
            for (std::uint32_t i = 0; i < 20000; ++i) {
                const std::uint32_t id = p.id(i, rng);
                // In scan order the starts are 600 apart with at most 99 added, and a record is at
                // most 500 long, so starts ascend and spans do not overlap. In the other mode
                // starts are arbitrary and may even coincide.
                const std::uint64_t start = scan_order ? std::uint64_t{i} * 600 + rng() % 100 : rng() % 1000000;
                const EntitySpan span{start, start + 1 + rng() % 500};
                builder.add(id, span);
                // try_emplace leaves an existing entry alone and reports false for it, so the
                // reference map follows the same rule as the builder and counts the repeats.
                repeats += !ref.try_emplace(id, span).second;  // the first wins
            }
            const EntityIdMap map = std::move(builder).finish();
            EXPECT_EQ(map.size(), ref.size()) << p.name;
            EXPECT_EQ(map.duplicate_ids(), repeats) << p.name;
            for (const auto& [id, span] : ref) ASSERT_EQ(map.find(id), span) << p.name << " " << id;
            // Some patterns do contain a probe id, so a probe counts as wrong only if the map
            // finds it and the reference does not.
            std::uint32_t misses = 0;
            for (std::uint32_t probe : {0u, 1u, 99u, 0x7FFFFFFFu, 0xFFFFFFFFu})
                misses += !ref.count(probe) && map.find(probe).has_value();
            EXPECT_EQ(misses, 0u) << p.name;
            std::size_t visited = 0;
            // Signed 64 bits allow a start value below id 0 and still hold the largest 32-bit id.
            // Strictly rising ids also prove that none is visited twice.
            std::int64_t last = -1;
            map.for_each([&](std::uint32_t id, EntitySpan span) {
                ++visited;
                EXPECT_GT(static_cast<std::int64_t>(id), last);
                last = id;
                EXPECT_EQ(ref.at(id), span);
            });
            EXPECT_EQ(visited, ref.size()) << p.name;
        }
}

TEST(EntityIndex, ChunksAppendInFileOrderAndLongRecordsKeepTheirEnd) {
    EntityIdMapBuilder first, second;
    first.add(5, {10, 20});
    first.add(9, {20, 30});
    second.add(5, {30, 40});  // the earlier chunk's record wins
    // This length is greater than 4294967295, so it does not fit 32 bits; the map must still
    // return the exact end.
    second.add(6, {10, 10 + 5'000'000'000ull});
    // Appending puts the second builder's records after the first's, so for id 5 the span 10 to 20
    // stays and the other counts as the duplicate.
    first.append(std::move(second));
    const EntityIdMap map = std::move(first).finish();
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.find(5), (EntitySpan{10, 20}));
    EXPECT_EQ(map.duplicate_ids(), 1u);
    EXPECT_EQ(map.find(6), (EntitySpan{10, 10 + 5'000'000'000ull}));
    EXPECT_EQ(map.find(9), (EntitySpan{20, 30}));
    EXPECT_FALSE(EntityIdMap().find(5));
}

// Parts of a chunked scan are dealt into id buckets on the pool; the map must be the one the
// joined parts give, for every id pattern, including repeats across parts and crowded ids.
TEST(EntityIndex, PartsFinishedOnThePoolEqualTheJoinedParts) {
    using Entries = std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>;
    // Flattens a map into tuples in visiting order, so that comparing two maps covers ids, starts,
    // ends and order at once.
    const auto entries_of = [](const EntityIdMap& map) {
        Entries out;
        map.for_each([&](std::uint32_t id, EntitySpan s) { out.emplace_back(id, s.start, s.end); });
        return out;
    };
    struct Pattern {
        const char* name;
        std::function<std::uint32_t(std::uint32_t, std::mt19937&)> id;
    };
    // Some patterns repeat ids in a controlled way. Subtracting i / 30000 gives 29999 for both i =
    // 29999 and i = 30000, and the overlapping blocks hold 21430 ids but begin only 20000 apart.
    // The crowded one repeats the ids below 50000 and adds a single id near the top of the range.
    const Pattern patterns[] = {
        {"ascending", [](std::uint32_t i, std::mt19937&) { return i + 1; }},
        {"ascending, parts meet on one id", [](std::uint32_t i, std::mt19937&) { return i - i / 30000; }},
        {"ascending blocks that overlap", [](std::uint32_t i, std::mt19937&) { return i % 21430 + i / 21430 * 20000; }},
        {"replicated blocks", [](std::uint32_t i, std::mt19937&) { return (i / 997) * 1000 + (996 - i % 997); }},
        {"random with repeats", [](std::uint32_t i, std::mt19937& r) { return i % 5 == 0 ? r() % 64 : r(); }},
        {"descending", [](std::uint32_t i, std::mt19937&) { return 0xFFFFFFFFu - i; }},
        {"crowded low with one far id",
         [](std::uint32_t i, std::mt19937&) { return i == 7 ? 0xFFFFFFF0u : i % 50000; }},
        {"interleaved runs", [](std::uint32_t i, std::mt19937&) { return (i % 7) * 100000 + i / 7; }},
    };
    for (const auto& p : patterns)
        for (const std::size_t part_count : {2u, 7u, 33u}) {
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(part_count) + " parts");
            std::mt19937 rng(11);
            // Both ways of finishing consume their builders, so the same records are put into two
            // sets.
            std::vector<EntityIdMapBuilder> parts(part_count), copies(part_count);
            const std::uint32_t n = 150000;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t id = p.id(i, rng);
                const std::uint64_t start = std::uint64_t{i} * 600 + rng() % 100;
                // Four of the 150000 records, at i = 3, 40003, 80003 and 120003, get a length
                // beyond 32 bits, so long records are also tested across parts.
                const std::uint64_t end = i % 40000 == 3 ? start + 5'000'000'000ull : start + 1 + rng() % 500;
                // Splits the records into consecutive ranges in file order, which the rule that
                // the first record wins depends on. With 7 parts, i = 21428 still gives part 0 and
                // i = 21429 gives part 1.
                const std::size_t k = std::size_t{i} * part_count / n;
                parts[k].add(id, {start, end});
                copies[k].add(id, {start, end});
            }
            const EntityIdMap joined = EntityIdMapBuilder::concat(std::move(copies)).finish();
            const EntityIdMap pooled = EntityIdMapBuilder::finish_parts(std::move(parts));
            EXPECT_EQ(pooled.duplicate_ids(), joined.duplicate_ids());
            ASSERT_EQ(entries_of(pooled), entries_of(joined));
            for (std::uint32_t probe : {0u, 1u, 996u, 50000u, 0xFFFFFFF0u, 0xFFFFFFFFu})
                EXPECT_EQ(pooled.find(probe), joined.find(probe)) << probe;
            // Every held id is found through the directory, and the gap after it is not.
            const Entries held = entries_of(pooled);
            for (std::size_t i = 0; i < held.size(); ++i) {
                const auto [id, start, end] = held[i];
                ASSERT_EQ(pooled.find(id), (EntitySpan{start, end})) << id;
                // The entries are in ascending id order, so the id after this one can only be held
                // by the next entry.
                const bool next_held = i + 1 < held.size() && std::get<0>(held[i + 1]) == id + 1;
                // The largest id is left out because adding one to it would wrap to 0, which may
                // well be held.
                if (id != 0xFFFFFFFFu && !next_held) {
                    ASSERT_EQ(pooled.find(id + 1), std::nullopt) << id + 1;
                }
            }
        }
}
