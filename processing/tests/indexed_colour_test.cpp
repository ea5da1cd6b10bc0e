/*
 * Checks how a colour map record becomes a table of one colour index per triangle, and how a mesh
 * is split into one part per colour by such a table. The reading tests write a small file, decode
 * its record #3 and hand it to read_face_color_table. The splitting tests build mesh and table by
 * hand, so they do not depend on the reader.
 */
#include "processing/style/indexed_colour.h"

#include <gtest/gtest.h>

#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

// `map_args` are the raw attributes of #3 in order: the face set, the opacity, the colour list and
// the indices. The face set is #1 and the colour list #2, so naming another id, such as #77, makes
// a broken reference.
std::optional<FaceColorTable> table_of(const std::string& colours, const std::string& map_args) {
    std::string file = testing::ifc_file("#1=IFCTRIANGULATEDFACESET(#9,$,$,((1,2,3)),$);\n#2=IFCCOLOURRGBLIST(" +
                                         colours + ");\n#3=IFCINDEXEDCOLOURMAP(" + map_args + ");\n");
    core::EntityDecoder decoder(file);
    auto map = decoder.decode_by_id(3);
    if (!map) return std::nullopt;
    return read_face_color_table(*map, decoder);
}

const std::string kRgb = "((1.,0.,0.),(0.,1.,0.),(0.,0.,1.))";

// Indices in the file count from 1. With three colours, 0 and -5 end at 0 and 7 ends at 2, the
// last colour; 2.9 is cut to 2 and gives 1; values that are not numbers give 0.
TEST(FaceColorTable, IndicesAreZeroBasedAndClamped) {
    struct Case {
        const char* indices;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {"(1,2,2,3)", {0, 1, 1, 2}},
        {"(0,-5,7)", {0, 0, 2}},
        {"(2.9,1.)", {1, 0}},
        {"(.T.,$)", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indices);
        auto t = table_of(kRgb, std::string("#1,$,#2,") + c.indices);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->color_indices, c.expected);
        EXPECT_EQ(t->mapped_to, 1u);
    }
    auto t = table_of(kRgb, "#1,$,#2,(1,2,2,3)");
    // Index 1 occurs twice and the others once, so green wins; its alpha is 1 because no opacity
    // is given.
    EXPECT_EQ(dominant_color(*t), (Color{0, 1, 0, 1}));
}

TEST(FaceColorTable, OpacityAndUnusableColours) {
    auto t = table_of("((1.,0.,0.),(0.,1.),(0.,0.,1.))", "#1,0.25,#2,(2)");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->colors.size(), 2u);  // the two-component entry is left out
    // File index 2 becomes 1 and is looked up in the shortened list, where blue has moved up into
    // the place of the dropped entry.
    EXPECT_EQ(t->colors[t->color_indices[0]], (Color{0, 0, 1, 0.25f}));
    // An opacity above 1 is held to 1, and one wrapped in a typed value, as on the next line, is
    // read like a plain number.
    EXPECT_FLOAT_EQ(table_of(kRgb, "#1,3,#2,(1)")->colors[0].a, 1.0f);
    EXPECT_FLOAT_EQ(table_of(kRgb, "#1,IFCNORMALISEDRATIOMEASURE(0.5),#2,(1)")->colors[0].a, 0.5f);
}

TEST(FaceColorTable, MissingPartsGiveNoTable) {
    EXPECT_FALSE(table_of(kRgb, "$,$,#2,(1)"));          // no face set
    EXPECT_FALSE(table_of(kRgb, "#1,$,#2,()"));          // no index
    EXPECT_FALSE(table_of(kRgb, "#1,$,#77,(1)"));        // colours missing
    EXPECT_FALSE(table_of("((1.,0.))", "#1,$,#2,(1)"));  // no usable colour
}

// No vertex is shared: triangle t owns the indices 3t to 3t+2, and the x of its vertices is t,
// which tells where a vertex of a split part came from.
geometry::Mesh four_triangles(bool with_normals) {
    geometry::Mesh m;
    for (int t = 0; t < 4; ++t) {
        for (int k = 0; k < 3; ++k) {
            m.positions.insert(m.positions.end(), {float(t), float(k), 0.f});
            if (with_normals) m.normals.insert(m.normals.end(), {0.f, 0.f, 1.f});
        }
    }
    for (std::uint32_t i = 0; i < 12; ++i) m.indices.push_back(i);
    m.origin = {1, 2, 3};
    return m;
}

FaceColorTable table(std::vector<std::uint64_t> indices) {
    return FaceColorTable{{Color{1, 0, 0, 1}, Color{0, 1, 0, 1}, Color{0, 0, 1, 1}}, std::move(indices), 7};
}

TEST(SplitByColorIndex, OnePartPerUsedColour) {
    auto parts = split_by_color_index(four_triangles(true), table({0, 0, 1, 1}));
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const geometry::Mesh& m = (*parts)[k].mesh;
        EXPECT_EQ((*parts)[k].color, table({}).colors[k]);
        // Two triangles of three vertices with three values each make 18. Blue is used by no
        // triangle and so gets no part.
        EXPECT_EQ(m.positions.size(), 18u);
        EXPECT_EQ(m.normals.size(), 18u);
        // Each part numbers its vertices afresh from 0, although the second one took source
        // vertices 6 to 11.
        EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(m.origin, (geometry::Vec3{1, 2, 3}));
    }
    EXPECT_EQ((*parts)[1].mesh.positions[0], 2.f);  // third triangle starts the second part
}

TEST(SplitByColorIndex, LeavesThePartWholeWhenNothingToSplit) {
    EXPECT_FALSE(split_by_color_index(four_triangles(true), table({0, 1, 2})));     // count mismatch
    EXPECT_FALSE(split_by_color_index(four_triangles(true), table({1, 1, 1, 1})));  // one colour
    // Triangle 2 owns the indices 6 to 8 and triangle 3 owns 9 to 11, so one bad index in each
    // removes everything of colour 1 and leaves colour 0 alone.
    geometry::Mesh bad = four_triangles(true);
    bad.indices[9] = 1000;  // last two triangles fall out of range -> fewer than two parts
    bad.indices[6] = 1000;
    EXPECT_FALSE(split_by_color_index(bad, table({0, 0, 1, 1})));
}

TEST(SplitByColorIndex, ShortNormalsAreDropped) {
    geometry::Mesh m = four_triangles(true);
    // Nine values cover only the first three of twelve vertices. Even the part made of triangle 0
    // alone, whose normals are all still there, must come out without any.
    m.normals.resize(9);
    auto parts = split_by_color_index(m, table({0, 2, 2, 2}));
    ASSERT_TRUE(parts);
    for (const ColorGroup& g : *parts) EXPECT_TRUE(g.mesh.normals.empty());
}

}  // namespace
}  // namespace brisel::processing
