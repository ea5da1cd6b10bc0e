#include "core/parser/entity_index.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

using namespace brisel::core;

TEST(EntityIndex, BuiltFromTheDataSectionLaterDuplicateWins) {
    const std::string content =
        "ISO-10303-21;HEADER;FILE_NAME('#1=NO();');ENDSEC;DATA;#1=A();#2=B('x');#1=C();#4294967296=D();ENDSEC;";
    auto index = build_entity_index(content);
    ASSERT_FALSE(index->is_columnar());
    EXPECT_EQ(index->size(), 2u);
    auto one = index_span(*index, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(content.substr(one->start, one->end - one->start), "#1=C();");
    auto two = index_span(*index, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(content.substr(two->start, two->end - two->start), "#2=B('x');");
    EXPECT_FALSE(index_span(*index, 0));
    EXPECT_FALSE(index_span(*index, 3));
    EXPECT_EQ(index->skipped_oversized_ids(), 1u);
    // Id 0 (the wrapped value of 4294967296) is not shadowed.
    EXPECT_FALSE(index_span(*index, 0));

    EXPECT_EQ(build_entity_index("")->size(), 0u);
    EXPECT_EQ(build_entity_index(std::string("\xFF\x00#", 3))->size(), 0u);
}

TEST(EntityIndex, HashFormAgreesWithAReferenceMap) {
    // Random ids (with repeats and id 0 / max) through growth from a tiny pre-size.
    EntityIdMap map(0);
    std::unordered_map<std::uint32_t, EntitySpan> ref;
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t id = i % 5 == 0 ? rng() % 64 : rng();
        if (i == 100) id = 0;
        if (i == 200) id = 0xFFFFFFFFu;
        const std::uint64_t start = rng() % 1000000;
        const EntitySpan span{start, start + 1 + rng() % 500};
        map.insert(id, span);
        ref[id] = span;
    }
    EXPECT_EQ(map.size(), ref.size());
    for (const auto& [id, span] : ref) EXPECT_EQ(map.find(id), span) << id;
    std::size_t visited = 0;
    map.for_each([&](std::uint32_t id, EntitySpan span) {
        ++visited;
        EXPECT_EQ(ref.at(id), span);
    });
    EXPECT_EQ(visited, ref.size());
    // Records longer than 4 GiB keep their exact end.
    map.insert(5, {10, 10 + 5'000'000'000ull});
    EXPECT_EQ(map.find(5), (EntitySpan{10, 10 + 5'000'000'000ull}));
    map.insert(5, {10, 20});
    EXPECT_EQ(map.find(5), (EntitySpan{10, 20}));
}

TEST(EntityIndex, ColumnarForm) {
    EntityIndex index(ColumnarIndex{{3, 8, 20}, {100, 200, 300}, {10, 20, 30}});
    EXPECT_TRUE(index.is_columnar());
    EXPECT_EQ(index_span(index, 8), (EntitySpan{200, 220}));
    EXPECT_EQ(index_span(index, 3), (EntitySpan{100, 110}));
    EXPECT_EQ(index_span(index, 20), (EntitySpan{300, 330}));
    EXPECT_FALSE(index_span(index, 9));
    EXPECT_FALSE(index_span(index, 21));
    EXPECT_FALSE(index_span(index, 0));
    EXPECT_FALSE(index_span(EntityIndex(ColumnarIndex{}), 3));
    // Widened before the addition: no 32-bit wrap.
    EntityIndex wide(ColumnarIndex{{1}, {0xFFFFFFF0u}, {0x20u}});
    EXPECT_EQ(index_span(wide, 1), (EntitySpan{0xFFFFFFF0ull, 0x100000010ull}));
}

TEST(EntityIndex, ShortColumnsAreABrokenInvariant) {
    EntityIndex bad(ColumnarIndex{{1, 2}, {0}, {5, 5}});
    EXPECT_DEATH(index_span(bad, 2), "unequal length");
}
