// Flat-shaded mesh building, the face-set byte readers and their decoded fallbacks, and the
// triangulated and polygonal face-set processors.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/processors/tessellated/face_set_readers.h"
#include "geometry/processors/tessellated/mesh_build.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::message_of;
using testing::StepFixture;
using U32s = std::vector<std::uint32_t>;

// Unit cube corners 0..7 (bottom ring then top ring).
const std::vector<float> kCube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
// Each triple is wound counter-clockwise as seen from outside the cube. For the first, (0,2,1),
// the edges (1,1,0) and (1,0,0) have the cross product (0,0,-1), which points down and away from
// the bottom face. The winding tests compare against this list element by element, so the starting
// corner of a triple matters as well as its direction.
const U32s kCubeOutward = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                           3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

// Reverses winding by swapping the last two corners and keeping the first, so (0,2,1) becomes
// (0,1,2). Applying it twice restores the list exactly, which is what lets tests compare a
// re-flipped list with kCubeOutward. The argument is a copy, so the shared constant stays as it
// is, and an incomplete triple at the end is left alone.
U32s flipped(U32s t) {
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) std::swap(t[i + 1], t[i + 2]);
    return t;
}

TEST(FlatMesh, OwnsCornersSkipsInvalidTriplesAndDegenerateNormalIsUp) {
    // Points 0, 1 and 3 all lie on the X axis, so the triple (0,1,3) passes the range check but
    // has a zero cross product and no direction of its own.
    const std::vector<float> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0};
    // Valid, invalid (4 == V), collinear (0,1,3), then two trailing values.
    const U32s tris = {0, 1, 2, 0, 1, 4, 0, 1, 3, 2, 1};
    const Mesh m = build_flat_mesh(pts, tris);
    // Two triples survive and each gets three vertices of its own, so the indices simply count 0
    // to 5. Points 0 and 1 are used by both triangles and therefore appear twice in the positions.
    EXPECT_EQ(m.indices, (U32s{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0}));
    // The first triangle's normal is computed as +Z; the collinear one has nothing to normalise
    // and gets (0,0,1) as its fallback, so no NaN reaches the mesh.
    EXPECT_EQ(m.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_TRUE(build_flat_mesh(pts, {}).empty());
}

TEST(OutwardWinding, InwardClosedSetFlipsOnceAndFlatSetNever) {
    // The return value reports whether the list was changed. The first call turns all twelve
    // triangles and returns true; the second finds them outward already and returns false, so
    // repeating the call is harmless.
    U32s inward = flipped(kCubeOutward);
    EXPECT_TRUE(ensure_outward_winding(kCube, inward));
    EXPECT_EQ(inward, kCubeOutward);
    EXPECT_FALSE(ensure_outward_winding(kCube, inward));

    // A single triangle encloses no volume, so there is no inside to judge by and the given order
    // (0,2,1) must survive.
    const std::vector<float> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    U32s one = {0, 2, 1};
    EXPECT_FALSE(ensure_outward_winding(tri, one));  // centroid in the plane: volume 0
    EXPECT_EQ(one, (U32s{0, 2, 1}));
    // Eight floats hold two whole points and a part of a third, while the indices run up to 7. The
    // function has to answer false here instead of measuring a volume from points that are not
    // there.
    U32s short_list = flipped(kCubeOutward);
    EXPECT_FALSE(ensure_outward_winding(std::vector<float>(kCube.begin(), kCube.begin() + 8), short_list));
}

// Texture triples are paired with triangles by their position in the input list, not by their
// position among the triangles that survive. If the invalid first triple did not use up its
// texture triple, the later triangles would take their neighbour's coordinates.
TEST(TexturedMesh, CoordinatesFollowTriangleNumberAndFlipV) {
    const std::vector<float> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const U32s tris = {0, 1, 9, 0, 1, 2, 0, 2, 1};  // first triple invalid but consumes texture triple 0
    const std::vector<std::array<float, 2>> uv = {{0.25f, 0.75f}};
    // Texture numbers count from 1. The second triangle uses {1,0,2}: number 1 gives (0.25, 1 -
    // 0.75) = (0.25, 0.25), while 0 and 2 name no entry of the one-element list and give (0,0),
    // which becomes (0,1) once V is flipped. The third triangle has no texture triple, so all
    // three of its corners are (0,1).
    const std::vector<std::array<std::uint32_t, 3>> ti = {{1, 1, 1}, {1, 0, 2}};
    const TexturedMesh m = build_textured_mesh(pts, tris, uv, ti);
    EXPECT_EQ(m.flat_mesh.triangle_count(), 2u);
    EXPECT_EQ(m.uvs, (std::vector<float>{0.25f, 0.25f, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
}

// Corner numbers go in counting from 1 and come out counting from 0. The triangle is reversed when
// its own normal opposes the one given.
TEST(OrientedTriangle, ReversesAgainstNormalOnly) {
    const std::vector<float> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct Case {
        std::array<double, 3> n;
        std::uint32_t a, b, c;
        U32s expected;
    };
    // With normal +Z, corners 1,3,2 turn clockwise and are stored as {0,1,2}. A zero normal
    // opposes nothing, so the same corners stay {0,2,1}. A corner number of 0 cannot be converted
    // to an index counting from 0, so that triangle is left out altogether.
    const Case cases[] = {
        {{0, 0, 1}, 1, 2, 3, {0, 1, 2}}, {{0, 0, 1}, 1, 3, 2, {0, 1, 2}}, {{0, 0, 0}, 1, 3, 2, {0, 2, 1}},
        {{0, 0, 1}, 1, 3, 0, {}},        {{0, 0, 1}, 1, 3, 7, {0, 2, 6}},  // past the end: passed through for a later
                                                                           // drop
    };
    for (const Case& c : cases) {
        U32s out;
        push_oriented_triangle(c.n, pts, out, c.a, c.b, c.c);
        EXPECT_EQ(out, c.expected) << c.a << c.b << c.c;
    }
}

TEST(PointListFast, ReadsTheCoordinateListOnly) {
    struct Case {
        const char* record;
        std::vector<float> expected;
    };
    // The brackets opening the list and its first point must touch: "( ((0." is read, while "( (
    // (0." yields an empty result. A list that is cut off before its closing brackets also yields
    // an empty result, not the points read so far.
    const Case cases[] = {
        {"#5=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);", {0, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"#5=IFCCARTESIANPOINTLIST3D( ( (0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);", {}},
        {"#5=IFCCARTESIANPOINTLIST3D( ((0.,0.,0.),(1.,0.,0.)),$);", {0, 0, 0, 1, 0, 0}},
        {"#5=IFCCARTESIANPOINTLIST3D(((-1.5E1,2.,+3.)));", {-15, 2, 3}},
        // Labels after the coordinates (IFC4X3 TagList) never leak into them, quoted or not.
        {"#5=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,2.,3.)),('7.5','8'));", {0, 0, 0, 1, 2, 3}},
        {"#5=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)),((9.,9.)));", {0, 0, 0}},
        {"#5=IFCCARTESIANPOINTLIST3D(((1.,2.,3.)", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_point_list_fast(c.record), c.expected) << c.record;
}

// The origin sampler's one point: read from the list's bytes, typed measures and comments as the
// decoder reads them, without decoding (or caching) the list.
TEST(PointListFirstPoint, OnePointTokenisedAlone) {
    struct Case {
        const char* record;
        std::optional<Vec3> expected;
    };
    // Unlike the bulk byte reader, this one accepts spaces between the opening brackets, comments,
    // typed measures and integers. A first point with two coordinates, a string among them, an
    // empty or null list, or text that ends early gives no point at all; nothing is padded with
    // zeros.
    const Case cases[] = {
        {"#5=IFCCARTESIANPOINTLIST3D(((1.5,-2.,3.E2),(4.,5.,6.)),$);", Vec3{1.5, -2, 300}},
        {"#5=IFCCARTESIANPOINTLIST3D( ( /* c */ (IFCLENGTHMEASURE(7.),8,9.),(1.,1.,1.)));", Vec3{7, 8, 9}},
        {"#5=IFCCARTESIANPOINTLIST3D(((1.,2.)),$);", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D(((1.,'2',3.)),$);", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D((),$);", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D($,$);", std::nullopt},
        {"#5=IFCCARTESIANPOINTLIST3D(((1.,2.,3.", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_first_listed_point(c.record), c.expected) << c.record;

    StepFixture f(
        "#5=IFCCARTESIANPOINTLIST3D(((7.E5,5.2E6,12.),(0.,0.,0.)));\n#9=IFCTRIANGULATEDFACESET(#5,$,$,((1,2,1)),$);");
    const auto item = f.entity(9);
    // The size is taken after the face set itself has been decoded, so any growth seen below could
    // come only from decoding the point list.
    const std::size_t cached = f.decoder().entity_cache_size();
    EXPECT_EQ(first_face_set_vertex(*item.attributes, f.decoder()), (Vec3{7.e5, 5.2e6, 12}));
    EXPECT_EQ(f.decoder().entity_cache_size(), cached);
}

// Points stored in map coordinates keep their millimetres when the offset is taken off before
// the f32 rounding, on the byte path and on the decoded path alike.
TEST(PointListShifted, FarPointsKeepMillimetres) {
    const char* record = "#5=IFCCARTESIANPOINTLIST3D(((700000.1234,5200000.4567,10.7891),(-2.5E5,7.4108349E6,-3.)),$);";
    const Vec3 origin{700000, 5200000, 10};
    // The first point is small after the shift, for example 5200000.4567 - 5200000 = 0.4567. The
    // second stays large: -250000 - 700000 = -950000 and 7410834.9 - 5200000 = 2210834.9.
    const std::vector<double> expected{0.1234, 0.4567, 0.7891, -950000, 2210834.9, -13};
    StepFixture f(std::string(record) + "\n");
    auto decoded = read_point_list_decoded(f.entity(5), origin);
    ASSERT_TRUE(decoded);
    for (const std::vector<float>& got : {read_point_list_fast(record, origin), *decoded}) {
        ASSERT_EQ(got.size(), expected.size());
        // The subtraction in double leaves an error far below 1e-6 here. Rounding to f32 first
        // would not: near 5.2 million neighbouring floats are 0.5 apart, so 0.4567 would come out
        // as 0.5.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
        // The second point is still in the range where floats are coarse, so it is compared with
        // the expected double rounded once to f32. An exact match shows that no earlier rounding
        // took place.
        for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(got[i], static_cast<float>(expected[i])) << i;
    }
    // Without an origin the far values are rounded where they lie.
    EXPECT_EQ(read_point_list_fast(record)[1], 5200000.5f);
}

TEST(CoordIndexFast, PlainListsOnly) {
    struct Case {
        const char* record;
        std::optional<U32s> expected;
    };
    // An empty optional means that the byte reader declines and the decoded reader has to be used;
    // it does not mean that the list has no triangles. Spaces, line breaks and a leading plus are
    // accepted, and brackets or commas inside a quoted attribute are skipped when the fourth
    // attribute is located. A typed value, a comment or an empty slot makes it decline the whole
    // list.
    const Case cases[] = {
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((1,2,3)),$);", U32s{0, 1, 2}},
        {"#9=IFCTRIANGULATEDFACESET(#5,'a,b(',.T.,((1,2,3)),$);", U32s{0, 1, 2}},
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,( ( 1 , 2,\n3 ) ,(4,5,+6)),$);", U32s{0, 1, 2, 3, 4, 5}},
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((IFCPOSITIVEINTEGER(1),2,3)),$);", std::nullopt},
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((1,/*x*/2,3)),$);", std::nullopt},
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,$,$);", std::nullopt},
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((1,2,3)", std::nullopt},
        // Not shaped as entries of numbers: the decoded reader decides.
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((1,2,3),4),$);", std::nullopt},
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((1,(2),3)),$);", std::nullopt},
        {"#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((1,,3)),$);", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = read_coord_index_fast(c.record);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.record;
        if (got) {
            EXPECT_EQ(got->indices, *c.expected) << c.record;
        }
    }
    // White space is allowed between numbers, but the brackets have to balance, and a letter rules
    // the text out even when it belongs to an exponent such as 1e2.
    EXPECT_TRUE(is_plain_number_list("((1, 2,\n3))"));
    EXPECT_FALSE(is_plain_number_list("((1,2,3)"));
    EXPECT_FALSE(is_plain_number_list("((1e2,2,3))"));
}

// Every malformed entry is dropped, in place, and counted under the same fault by the byte
// reader and by the decoded one; the rest keep their indices.
TEST(CoordIndex, BothReadersDropTheSameMalformedEntries) {
    constexpr std::uint32_t X = kDroppedIndex;
    struct Case {
        const char* list;
        U32s indices;
        std::optional<IndexFault> fault;  // of the dropped entry, when one is
    };
    // A dropped entry takes up three slots whatever its own length, so the two-number, four-number
    // and empty entries all become X,X,X and later triangles keep their numbers. 4294967301 is
    // 2^32 + 5 and would wrap to 5 in 32 bits, so it has to be refused before narrowing.
    // 4294967295 still fits and becomes 4294967294: this step knows nothing of the point count, so
    // it does no upper check against it.
    const Case cases[] = {
        {"((1,2,3),(1,-5,3))", {0, 1, 2, X, X, X}, IndexFault::BelowOne},
        {"((1,2,3),(0,2,3))", {0, 1, 2, X, X, X}, IndexFault::BelowOne},
        {"((1,2,3),(1,2,4294967301))", {0, 1, 2, X, X, X}, IndexFault::TooLarge},
        {"((1,2,3),(1.5,2,3),(2,3,1))", {0, 1, 2, X, X, X, 1, 2, 0}, IndexFault::NotInteger},
        {"((1,2,3),(1,2,3,4),(2,3,1))", {0, 1, 2, X, X, X, 1, 2, 0}, IndexFault::NotThree},
        {"((1,2),(1,2,3))", {X, X, X, 0, 1, 2}, IndexFault::NotThree},
        {"((1,2,3),())", {0, 1, 2, X, X, X}, IndexFault::NotThree},
        {"((1,2,3),(4294967295,1,2))", {0, 1, 2, 4294967294u, 0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string record = std::string("#9=IFCTRIANGULATEDFACESET(#5,$,.F.,") + c.list + ",$);";
        const auto fast = read_coord_index_fast(record);
        ASSERT_TRUE(fast) << c.list;
        StepFixture f(record);
        // Attribute 3, counting from 0, is the index list in this record, the same list that the
        // byte reader finds by scanning.
        const auto decoded = flatten_coord_index(*f.entity(9).get(3)->as_list());
        EXPECT_EQ(fast->indices, c.indices) << c.list;
        EXPECT_EQ(decoded.indices, c.indices) << c.list;
        EXPECT_EQ(fast->dropped, decoded.dropped) << c.list;
        EXPECT_EQ(fast->first_dropped, decoded.first_dropped) << c.list;
        EXPECT_EQ(fast->dropped_total(), c.fault ? 1u : 0u) << c.list;
        if (c.fault) {
            EXPECT_EQ(fast->dropped[static_cast<std::size_t>(*c.fault)], 1u) << c.list;
        }
    }
    // Typed integers (decoded path only) count as their value; other typed values are no index.
    StepFixture f("#9=IFCTRIANGULATEDFACESET(#5,$,.F.,((IFCPOSITIVEINTEGER(1),2,3),(IFCLABEL('1'),2,3)),$);");
    const auto typed = flatten_coord_index(*f.entity(9).get(3)->as_list());
    EXPECT_EQ(typed.indices, (U32s{0, 1, 2, X, X, X}));
    EXPECT_EQ(typed.dropped[static_cast<std::size_t>(IndexFault::NotInteger)], 1u);

    // The reader drops the third entry for its 0, then the bounds check drops the second, whose 9
    // exceeds the limit of 4. The triangle already dropped is not counted again, so the total is
    // 2. The text still names triangle 3 as the first, because the first one recorded is kept even
    // when an earlier triangle is dropped later. The keyword X shows that the byte reader does not
    // depend on the entity name.
    CoordIndex beyond = *read_coord_index_fast("#9=X(#5,$,.F.,((1,2,3),(1,2,9),(0,1,2)),$);");
    drop_triangles_beyond(beyond, 4);
    EXPECT_EQ(beyond.indices, (U32s{0, 1, 2, X, X, X, X, X, X}));
    EXPECT_EQ(describe_dropped_triangles(beyond),
              "2 of 3 triangles dropped: 1 with an index below 1 (indices count from 1), 1 with an index beyond "
              "the last point; first: triangle 3 (index 0)");
}

// Lists of several megabytes are read in pieces on the pool: the values are those of the same
// list read as many short records (each in one pass), and with an origin those of the decoder.
TEST(LongLists, PiecesReadAsOnePass) {
    std::vector<std::string> points, entries;
    std::string all_points, all_entries;
    // Eight blocks of 30000 entries are written twice: once as short records of their own and once
    // joined into a single long record. The running number n continues across blocks, so the
    // joined text equals the blocks placed end to end.
    for (std::size_t k = 0; k < 8; ++k) {
        std::string pts, idx;
        for (std::size_t i = 0; i < 30000; ++i) {
            const std::size_t n = 30000 * k + i;
            const double x = 2500123.456789 + 0.9876543210987 * static_cast<double>(n);
            pts += (i ? ",(" : "(") + testing::step_real(x) + "," + testing::step_real(-1.0 / (1.0 + n)) + ",\n" +
                   std::to_string(n % 977) + "." + ")";
            // Point numbers run from 1 to 70002 and repeat. They are not checked against the point
            // list here, since the byte reader alone is under test.
            const std::size_t a = n % 70000 + 1;
            // Every 1000th entry is dropped, for the counts and the first entry named.
            idx += std::string(i ? ",(" : "(") + (n % 1000 == 999 ? "0" : std::to_string(a)) + "," +
                   std::to_string(a + 1) + ", " + std::to_string(a + 2) + ")";
        }
        all_points += (k ? "," : "") + pts;
        all_entries += (k ? "," : "") + idx;
        points.push_back("#5=IFCCARTESIANPOINTLIST3D((" + pts + "),$);");
        entries.push_back("#9=IFCTRIANGULATEDFACESET(#5,$,.F.,(" + idx + "),$);");
    }
    const std::string point_record = "#5=IFCCARTESIANPOINTLIST3D((" + all_points + "),$);";
    const std::string face_record = "#9=IFCTRIANGULATEDFACESET(#5,$,.F.,(" + all_entries + "),$);";
    // Both records have to exceed 4 MiB (4 << 20 = 4194304 bytes). If the generated text shrank,
    // the test could pass without reading anything in pieces.
    ASSERT_GT(point_record.size(), std::size_t{4} << 20);
    ASSERT_GT(face_record.size(), std::size_t{4} << 20);

    std::vector<float> expected_points;
    CoordIndex expected_index;
    // The first dropped entry is n = 999, which is triangle 1000 when counted from 1. It is set by
    // hand because a short record numbers its triangles from its own start, so this text cannot be
    // built by adding up the parts.
    expected_index.first_dropped = "triangle 1000 (index 0)";
    for (std::size_t k = 0; k < points.size(); ++k) {
        const auto part = read_point_list_fast(points[k]);
        expected_points.insert(expected_points.end(), part.begin(), part.end());
        const auto index = read_coord_index_fast(entries[k]);
        ASSERT_TRUE(index);
        // The indices are appended without an offset, because they name points and do not depend
        // on where the entry stands in the list. The counts per fault are simply summed: 30 from
        // each block, 240 in all.
        expected_index.indices.insert(expected_index.indices.end(), index->indices.begin(), index->indices.end());
        for (std::size_t f = 0; f < kIndexFaultCount; ++f) expected_index.dropped[f] += index->dropped[f];
    }
    const auto got_points = read_point_list_fast(point_record);
    ASSERT_EQ(got_points.size(), 3u * 240000u);
    EXPECT_TRUE(got_points == expected_points);  // bit for bit: no NaN among them
    const auto got_index = read_coord_index_fast(face_record);
    ASSERT_TRUE(got_index);
    EXPECT_EQ(got_index->dropped_total(), 240u);
    EXPECT_TRUE(*got_index == expected_index);

    // Far points moved by an origin before rounding: as the decoded list gives them.
    StepFixture f(point_record);
    // The shift brings x from about 2500123.46 down to 123.46, where f32 keeps far more of the
    // fraction. A piece that rounded before subtracting would differ from the decoded values.
    const Vec3 origin{2500000.0, 0.0, 0.0};
    const auto decoded = read_point_list_decoded(f.entity(5), origin);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(read_point_list_fast(point_record, origin) == *decoded);

    // A fault far into the list refuses the whole byte path, as one pass does.
    std::string broken = face_record;
    // The search runs on the second half of the text, so its result has half the length added back
    // to give a position in the whole record. Replacing ",(" with ",,(" there puts an empty slot
    // between two entries.
    broken.replace(broken.size() / 2 + broken.substr(broken.size() / 2).find(",("), 2, ",,(");
    EXPECT_FALSE(read_coord_index_fast(broken));
}

TEST(TriangulatedFaceSet, BytePathAndDecodedPath) {
    StepFixture f(
        "#5=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);\n"
        "#6=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)),$);\n"
        "#9=IFCTRIANGULATEDFACESET(#5,$,.T.,((1,2,3)),$);\n"
        "#10=IFCTRIANGULATEDFACESET(#6,$,.F.,((1,2,3)),$);\n"
        "#11=IFCTRIANGULATEDFACESET(#5,$,$,((1,2,3,4),(5,6,7)),$);\n"
        "#12=IFCTRIANGULATEDFACESET(#5,$,$,$,$);\n"
        "#13=IFCTRIANGULATEDFACESET(#5,$,$);\n"
        "#14=IFCTRIANGULATEDFACESET(#99,$,$,((1,2,3)),$);\n"
        "#15=IFCTRIANGULATEDFACESET($,$,$,((1,2,3)),$);\n"
        "#16=IFCTRIANGULATEDFACESET(#6,$,.F.,((IFCPOSITIVEINTEGER(1),2,3),(0,1,2),(1,2,4)),$);\n"
        "#7=IFCCARTESIANPOINTLIST3D(( ),$);\n#17=IFCTRIANGULATEDFACESET(#7,$,.F.,((1,2,3)),$);");
    auto& d = f.decoder();
    // This plain list takes the byte path. Parsing returns points and indices as read, with the
    // dropped triples still marked; building a mesh from them is the separate process step used
    // further down.
    auto p9 = parse_triangulated_face_set(f.entity(9), d);
    ASSERT_TRUE(p9);
    EXPECT_EQ(p9->indices, (U32s{0, 1, 2}));
    EXPECT_EQ(p9->positions.size(), 9u);
    EXPECT_FALSE(p9->winding_flipped);  // one triangle over its own three points: volume 0

    auto p10 = parse_triangulated_face_set(f.entity(10), d);
    ASSERT_TRUE(p10);
    // Inward about the centroid of the four points, but Closed false: never reoriented.
    EXPECT_EQ(p10->indices, (U32s{0, 1, 2}));
    // The four points have their centroid at z = 0.25, above this triangle, whose normal is +Z and
    // so points towards it. With Closed unset or true this would count as inward.
    EXPECT_FALSE(p10->winding_flipped);

    // Four indices in an entry and an index past the three points: nothing left.
    EXPECT_EQ(message_of(parse_triangulated_face_set(f.entity(11), d)),
              "IfcTriangulatedFaceSet #11: every triangle has an invalid index (2 of 2 triangles dropped: 1 that is "
              "not a list of three indices, 1 with an index beyond the last point; first: triangle 1)");

    // A null attribute and an absent one are told apart: #12 has $ in the index position, while
    // #13 ends before it. An unresolved reference, as in #14, passes on the decoder's own message.
    EXPECT_EQ(message_of(parse_triangulated_face_set(f.entity(12), d)), "Expected face index list");
    EXPECT_EQ(message_of(parse_triangulated_face_set(f.entity(13), d)), "TriangulatedFaceSet missing CoordIndex");
    EXPECT_EQ(message_of(parse_triangulated_face_set(f.entity(14), d)),
              "Parse error at position 0: Entity #99 not found");
    EXPECT_EQ(message_of(parse_triangulated_face_set(f.entity(15), d)), "Expected entity reference for Coordinates");

    EXPECT_TRUE(d.take_notes().empty()) << "failures are not notes";

    // Typed values refuse the byte path; decoded: the typed integer is its value, the entry with
    // a 0 is dropped and noted, 4 -> 3.
    auto p16 = parse_triangulated_face_set(f.entity(16), d);
    ASSERT_TRUE(p16);
    // Parsing keeps the dropped triangle as three marked slots so that the numbering holds. The
    // mesh builder then skips it, which is why the processed mesh below has 2 triangles and not 3.
    EXPECT_EQ(p16->indices, (U32s{0, 1, 2, kDroppedIndex, kDroppedIndex, kDroppedIndex, 0, 1, 3}));
    EXPECT_EQ(
        d.take_notes(),
        (std::vector<core::ReadNote>{{kDroppedTrianglesReason,
                                      "IfcTriangulatedFaceSet #16: 1 of 3 triangles dropped: 1 with an index below 1 "
                                      "(indices count from 1); first: triangle 2 (index 0)"}}));
    // Whatever notes this call leaves are emptied before #17 is processed, so the list compared
    // there belongs to #17 alone.
    auto m16 = process_triangulated_face_set(f.entity(16), d);
    ASSERT_TRUE(m16);
    EXPECT_EQ(m16->triangle_count(), 2u);
    EXPECT_TRUE(m16->has_normals());

    // No points at all: an empty mesh, as before, and a note.
    d.take_notes();
    auto m17 = process_triangulated_face_set(f.entity(17), d);
    ASSERT_TRUE(m17);
    // With no points every index is out of range, yet this is not the "every triangle has an
    // invalid index" failure of #11: the empty point list is handled first and gives a successful,
    // empty result.
    EXPECT_TRUE(m17->empty());
    EXPECT_EQ(
        d.take_notes(),
        (std::vector<core::ReadNote>{{kNoPointsReason, "IfcTriangulatedFaceSet #17: its point list holds no points"}}));
}

TEST(TriangulatedFaceSet, DecodedPointListReader) {
    // Integer, typed and short items.
    StepFixture f(
        "#5=IFCCARTESIANPOINTLIST3D(((1,2.5,IFCLENGTHMEASURE(3.)),(),(4.,5.)));\n#6=IFCCARTESIANPOINTLIST3D($);");
    auto pts = read_point_list_decoded(f.entity(5));
    ASSERT_TRUE(pts);
    // An item that is short or empty is filled with zeros and not removed, so () becomes 0,0,0 and
    // (4.,5.) becomes 4,5,0. Removing it would shift the number of every later point and make the
    // faces refer to the wrong ones.
    EXPECT_EQ(*pts, (std::vector<float>{1, 2.5f, 3, 0, 0, 0, 4, 5, 0}));
    EXPECT_EQ(message_of(read_point_list_decoded(f.entity(6))), "Expected coordinate list");
}

TEST(TriangulatedFaceSet, InwardClosedCubeIsTurnedOutward) {
    std::string coords;
    for (std::size_t i = 0; i < kCube.size(); i += 3)
        coords += std::string(i ? "," : "") + "(" + std::to_string(kCube[i]) + "," + std::to_string(kCube[i + 1]) +
                  "," + std::to_string(kCube[i + 2]) + ")";
    std::string idx;
    const U32s in = flipped(kCubeOutward);
    // The constants count from 0 and STEP index lists count from 1, hence the added 1. Parsing
    // takes it off again, so the results can be compared directly with the constants.
    for (std::size_t i = 0; i < in.size(); i += 3)
        idx += std::string(i ? "," : "") + "(" + std::to_string(in[i] + 1) + "," + std::to_string(in[i + 1] + 1) + "," +
               std::to_string(in[i + 2] + 1) + ")";
    StepFixture f("#5=IFCCARTESIANPOINTLIST3D((" + coords + "));\n#9=IFCTRIANGULATEDFACESET(#5,$,$,(" + idx +
                  "),$);\n#10=IFCTRIANGULATEDFACESET(#5,$,.F.,(" + idx + "),$);");
    auto p = parse_triangulated_face_set(f.entity(9), f.decoder());
    ASSERT_TRUE(p);
    // Closed is $ in #9, and an unset flag still allows reorientation. Only the explicit .F. of
    // #10 prevents it, although both sets share the same points and triangles.
    EXPECT_TRUE(p->winding_flipped);
    EXPECT_EQ(p->indices, kCubeOutward);
    auto open = parse_triangulated_face_set(f.entity(10), f.decoder());
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->winding_flipped);
    EXPECT_EQ(open->indices, in);
}

TEST(PolygonalFaceSet, LoopNumbersAndPnIndex) {
    using AV = core::AttributeValue;
    const std::vector<AV> loop = {AV::integer(1), AV::integer(0), AV::real(2.9), AV::integer(3), AV::string("x")};
    // The 0 and the string are passed over and 2.9 is truncated to 2, leaving 1, 2, 3.
    EXPECT_EQ(collect_loop_indices(loop, std::nullopt), (U32s{1, 2, 3}));
    EXPECT_EQ(collect_loop_indices(loop, U32s{10, 20, 30}), (U32s{10, 20, 30}));
    // With a PnIndex, the loop's numbers are positions in it, counting from 1. Here 1 gives 10, 2
    // gives the entry 0, which is no valid point number, and 3 lies past the end, so only 10
    // remains. An empty PnIndex is not the same as having none: no position can be found in it, so
    // the loop ends up empty.
    EXPECT_EQ(collect_loop_indices(loop, U32s{10, 0}), (U32s{10}));
    EXPECT_EQ(collect_loop_indices(loop, U32s{}), (U32s{}));
    EXPECT_EQ(collect_pn_index(std::vector<AV>{AV::integer(5), AV::integer(-1), AV::real(2.5), AV::null()}),
              (U32s{5, 2}));
}

// Triangles of a polygonal face set as 0-based point numbers, read back from the flat mesh.
U32s point_numbers(const Mesh& m, const std::vector<float>& pts) {
    // Coordinates are compared exactly, which works because these meshes carry the listed points
    // unmoved. The points must be distinct, since the first match wins. A vertex that matches no
    // point adds nothing, which makes the result too short and so fails the comparison.
    U32s out;
    for (std::size_t v = 0; v < m.vertex_count(); ++v)
        for (std::uint32_t p = 0; 3 * p + 2 < pts.size(); ++p)
            if (m.positions[3 * v] == pts[3 * p] && m.positions[3 * v + 1] == pts[3 * p + 1] &&
                m.positions[3 * v + 2] == pts[3 * p + 2]) {
                out.push_back(p);
                break;
            }
    return out;
}

TEST(PolygonalFaceSet, FacesSplitOrientedAndSkipped) {
    StepFixture f(
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.),(1.,0.2,0.),(2.,0.,0.),(0.5,0.5,0.)));"
        "\n"
        "#10=IFCINDEXEDPOLYGONALFACE((1,2,3,4));\n"
        "#11=IFCINDEXEDPOLYGONALFACE((1,5,6,3));\n"                   // dart: first triangle disagrees with the face
        "#12=IFCINDEXEDPOLYGONALFACE((1,0,2,3));\n"                   // 0 dropped: a triangle
        "#13=IFCINDEXEDPOLYGONALFACE((1,2,8));\n"                     // past the last point: skipped
        "#14=IFCINDEXEDPOLYGONALFACEWITHVOIDS((1,2,3,4),((5,7)));\n"  // 2-number hole dropped
        "#15=IFCINDEXEDPOLYGONALFACE((1,2,3,4),((5,6,7)));\n"         // plain face: no holes
        "#20=IFCPOLYGONALFACESET(#1,$,(#10),$);\n"
        "#21=IFCPOLYGONALFACESET(#1,$,(#11),$);\n"
        "#22=IFCPOLYGONALFACESET(#1,$,(#12,#13),$);\n"
        "#23=IFCPOLYGONALFACESET(#1,$,(#14,#15),$);\n"
        "#24=IFCPOLYGONALFACESET(#1,$,(#10),(3,2,1,4));\n"
        "#25=IFCPOLYGONALFACESET(#1,$,(#13),$);");
    const std::vector<float> pts = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0.2f, 0, 2, 0, 0, 0.5f, 0.5f, 0};
    struct Case {
        std::uint32_t id;
        U32s triangles;
    };
    // In #21 the corners 0,4,5 give a cross product of 1*0 - 0.2*2 = -0.4 while the face as a
    // whole faces +Z, so that triangle is stored as 0,5,4. In #24 the PnIndex (3,2,1,4) turns the
    // loop 1,2,3,4 into points 2,1,0,3 counting from 0, and the split from the first corner gives
    // (2,1,0) and (2,0,3).
    const Case cases[] = {
        {20, {0, 1, 2, 0, 2, 3}}, {21, {0, 5, 4, 0, 5, 2}}, {22, {0, 1, 2}}, {23, {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3}},
        {24, {2, 1, 0, 2, 0, 3}},
    };
    // All five sets use one decoder, so the note list checked afterwards covers them together. It
    // holds a single note, for #22: the two-number hole in #14 and the second list of the plain
    // face #15 are left out without one.
    for (const Case& c : cases) {
        auto m = process_polygonal_face_set(f.entity(c.id), f.decoder());
        ASSERT_TRUE(m) << c.id << " " << m.error();
        EXPECT_EQ(point_numbers(*m, pts), c.triangles) << "#" << c.id;
    }
    // The sets keep what the rules give them; what they left out is noted, and a set with no
    // face left fails.
    EXPECT_EQ(f.decoder().take_notes(),
              (std::vector<core::ReadNote>{
                  {kDroppedTrianglesReason,
                   "IfcPolygonalFaceSet #22: 1 of 2 faces skipped: 1 with an index beyond the last point; 1 indices "
                   "passed over or truncated (not a positive integer, or not in PnIndex)"}}));
    EXPECT_EQ(message_of(process_polygonal_face_set(f.entity(25), f.decoder())),
              "IfcPolygonalFaceSet #25: every face has invalid indices (1 of 1 faces skipped: 1 with an index beyond "
              "the last point)");
}

TEST(PolygonalFaceSet, GeneralFacesWithHolesAndTheFanFallback) {
    StepFixture f(
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(4.,0.,0.),(4.,4.,0.),(0.,4.,0.),(1.,1.,0.),(1.,3.,0.),(3.,3.,0.),(3.,"
        "1.,0.),(2.,-1.,0.)));\n"
        "#10=IFCINDEXEDPOLYGONALFACEWITHVOIDS((1,2,3,4),((5,6,7,8)));\n"
        "#11=IFCINDEXEDPOLYGONALFACE((1,9,2,3,4));\n"
        "#20=IFCPOLYGONALFACESET(#1,$,(#10,#11),$);\n"
        "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(2.,1.,0.),(1.,2.,0.),(0.,1.,1E39)));\n"
        "#12=IFCINDEXEDPOLYGONALFACE((1,2,3,4,5));\n"
        "#21=IFCPOLYGONALFACESET(#2,$,(#12),$);");
    auto m = process_polygonal_face_set(f.entity(20), f.decoder());
    ASSERT_TRUE(m) << m.error();
    // The square ring with a square hole: 8 triangles; the pentagon: 3.
    EXPECT_EQ(m->triangle_count(), 11u);
    // The area is signed, so a triangle wound against +Z would subtract from the sum. Matching the
    // total therefore checks both coverage and direction: 12 for the ring, and 18 for the
    // pentagon, which is the 4 by 4 square plus a triangle of base 4 and height 1.
    double area = 0;
    for (std::size_t t = 0; t < m->triangle_count(); ++t) {
        // Flat meshes store each triangle's corners one after another, nine floats at a time, so
        // triangle t can be read without going through the indices.
        const float* p = &m->positions[9 * t];
        area += 0.5 * ((p[3] - p[0]) * (p[7] - p[1]) - (p[6] - p[0]) * (p[4] - p[1]));
    }
    EXPECT_NEAR(area, (16.0 - 4.0) + 16.0 + 2.0, 1e-9);  // every triangle agrees with +Z

    // A non-finite coordinate fails the triangulation: fan over the outer loop.
    auto fan = process_polygonal_face_set(f.entity(21), f.decoder());
    ASSERT_TRUE(fan);
    // 1E39 exceeds the f32 maximum of about 3.4E38, so that z value is not finite. The face is
    // kept all the same: a fan over five corners gives 5 - 2 = 3 triangles.
    EXPECT_EQ(fan->triangle_count(), 3u);
}

TEST(PolygonalFaceSet, ClosedInwardBoxIsReversedOpenIsNot) {
    const std::string pts =
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.),(0.,0.,1.),(1.,0.,1.),(1.,1.,1.),(0.,"
        "1.,1.)));\n";
    // Faces listed inward (clockwise seen from outside).
    const std::string faces =
        "#10=IFCINDEXEDPOLYGONALFACE((1,2,3,4));\n#11=IFCINDEXEDPOLYGONALFACE((5,8,7,6));\n"
        "#12=IFCINDEXEDPOLYGONALFACE((1,5,6,2));\n#13=IFCINDEXEDPOLYGONALFACE((4,3,7,8));\n"
        "#14=IFCINDEXEDPOLYGONALFACE((1,4,8,5));\n#15=IFCINDEXEDPOLYGONALFACE((2,6,7,3));\n";
    // Both sets list the same six faces and differ only in the Closed flag, so any difference
    // between the meshes comes from that flag.
    StepFixture f(pts + faces + "#20=IFCPOLYGONALFACESET(#1,.T.,(#10,#11,#12,#13,#14,#15),$);\n" +
                  "#21=IFCPOLYGONALFACESET(#1,.F.,(#10,#11,#12,#13,#14,#15),$);");
    // Sums the signed volumes of the tetrahedra between the origin and each triangle. For a closed
    // surface the total is positive when the triangles face outward and negative when they face
    // inward, so the unit cube gives +1 or -1.
    const auto signed_volume = [](const Mesh& m) {
        double v = 0;
        for (std::size_t t = 0; t < m.triangle_count(); ++t) {
            const float* p = &m.positions[9 * t];
            const Vec3 a{p[0], p[1], p[2]}, b{p[3], p[4], p[5]}, c{p[6], p[7], p[8]};
            v += dot(a, cross(b, c)) / 6.0;
        }
        return v;
    };
    auto closed = process_polygonal_face_set(f.entity(20), f.decoder());
    auto open = process_polygonal_face_set(f.entity(21), f.decoder());
    ASSERT_TRUE(closed && open);
    EXPECT_NEAR(signed_volume(*closed), 1.0, 1e-9);
    EXPECT_NEAR(signed_volume(*open), -1.0, 1e-9);
}

TEST(PolygonalFaceSet, FacesReadFromBytesOrDecodedAlike) {
    // Plain faces are read from their bytes, others decoded: each spelling of the same numbers
    // must give the same mesh and the same note as the plain one, with and without a PnIndex.
    const std::string points = "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.),(2.,2.,1.)));\n";
    // All spellings contain a zero between 2 and 3, including the one written as -0, so each has
    // to produce the same count of passed-over indices in its note. Leading zeros and a plus sign
    // must not change a value, even at ten digits.
    const char* spellings[] = {
        "((1,2,0,3,4))",    "( ( 1 , 2 ,0, 3 , 4 ) ) ", "((+1,2,0,3,4))",
        "((01,2,0,3,004))", "((0000000001,2,0,3,4))",   "((1,2,-0,3,4))",
    };
    // A new fixture is built for each call, so neither cached entities nor notes from one spelling
    // can reach the next. The second face names number 9 where there are five points, which gives
    // the note a skipped face as well.
    const auto mesh_of = [&](const std::string& face, const char* pn) {
        StepFixture f(points + "#10=IFCINDEXEDPOLYGONALFACE" + face + ";\n#11=IFCINDEXEDPOLYGONALFACE((4,5,9));\n" +
                      "#20=IFCPOLYGONALFACESET(#1,$,(#10,#11)," + pn + ");");
        auto m = process_polygonal_face_set(f.entity(20), f.decoder());
        return std::make_pair(m ? m->positions : std::vector<float>{}, f.decoder().take_notes());
    };
    for (const char* pn : {"$", "(2,3,4,1,5)"}) {
        const auto want = mesh_of(spellings[0], pn);
        // A failed run is returned as an empty position list. Without this check, a failure of the
        // plain spelling would compare equal to the same failure in the others and the test would
        // pass.
        ASSERT_FALSE(want.first.empty()) << pn;
        ASSERT_EQ(want.second.size(), 1u) << pn;  // the 0 and the face past the last point
        for (const char* face : spellings) EXPECT_EQ(mesh_of(face, pn), want) << face << " " << pn;
    }
}

TEST(PolygonalFaceSet, Errors) {
    StepFixture f(
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
        "#2=IFCCARTESIANPOINTLIST3D( ( (0.,0.,0.)));\n"
        "#10=IFCINDEXEDPOLYGONALFACE($);\n#11=IFCINDEXEDPOLYGONALFACE();\n"
        "#20=IFCPOLYGONALFACESET();\n#21=IFCPOLYGONALFACESET($,$,(#10));\n"
        "#22=IFCPOLYGONALFACESET(#1,$);\n#23=IFCPOLYGONALFACESET(#1,$,$);\n"
        "#24=IFCPOLYGONALFACESET(#1,$,($));\n#25=IFCPOLYGONALFACESET(#1,$,(#10));\n"
        "#26=IFCPOLYGONALFACESET(#1,$,(#11));\n#27=IFCPOLYGONALFACESET(#1,$,(#77));\n"
        "#28=IFCPOLYGONALFACESET(#2,$);\n#29=IFCPOLYGONALFACESET(#66,$,(#10));");
    struct Case {
        std::uint32_t id;
        const char* message;
    };
    // The cases also fix the order of the checks. Coordinates are resolved first, so #29 reports
    // #66 and not the null index list of its face #10. The spaced brackets of #2 make its point
    // list read as empty, and #28 then returns before Faces is looked at, while #22, equally short
    // but with real points, fails for the lack of it.
    const Case cases[] = {
        {20, "PolygonalFaceSet missing Coordinates"},
        {21, "Expected entity reference for Coordinates"},
        {22, "PolygonalFaceSet missing Faces"},
        {23, "Expected faces list"},
        {24, "Expected entity reference for face"},
        {25, "Expected coord index list"},
        {26, "IndexedPolygonalFace missing CoordIndex"},
        {27, "Parse error at position 0: Entity #77 not found"},
        {28, "ok"},  // no numbers: an empty mesh, even without Faces
        {29, "Parse error at position 0: Entity #66 not found"},
    };
    // A successful result is reported as "ok", which lets #28 share the table with the failures.
    for (const Case& c : cases)
        EXPECT_EQ(message_of(process_polygonal_face_set(f.entity(c.id), f.decoder())), c.message) << c.id;
}

}  // namespace
}  // namespace brisel::geometry
