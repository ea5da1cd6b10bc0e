/*
 * Compares the several ways of reading a 3D axis placement, which differ mainly in what they
 * forgive. The fixture loads one STEP file and decodes entities from it by id; the same ids then
 * go through the strict entity reader, the variant that falls back to the origin, the
 * attribute-list form, the by-id form and the lenient axes reader. Rows that name the same id in
 * different tests therefore show where these readers part ways. The last test writes its own
 * records, to check the notes a decoder collects when a coordinate is not a number.
 */
#include "geometry/readers/placement_readers.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace brisel::geometry;
using brisel::core::AttributeValue;
using brisel::core::DecodedEntity;
using brisel::core::EntityDecoder;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string here, not an error.
std::string load_fixture() {
    std::ifstream in(std::string(BRISEL_TEST_DATA_DIR) + "/placements.ifc", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PlacementReaders : public ::testing::Test {
protected:
    // Must stay declared before dec: members are initialised in declaration order, and dec is
    // built from this text.
    std::string content = load_fixture();
    EntityDecoder dec{content};

    // Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and does not compile in a
    // function that returns one.
    DecodedEntity entity(std::uint32_t id) {
        auto e = dec.decode_by_id(id);
        EXPECT_TRUE(e) << "#" << id;
        return *e;
    }
    std::string message_of(const GeometryError& e) { return e.to_string(); }
};

Vec3 translation(const Transform& t) { return {t(0, 3), t(1, 3), t(2, 3)}; }
Vec3 column(const Transform& t, int c) { return {t(0, c), t(1, c), t(2, c)}; }

}  // namespace

// Ratios come back as written, not normalised: (0.5, 0, 1) stays that way. An entity with no
// attributes and one whose attribute is not a list give different messages.
TEST_F(PlacementReaders, ReadDirection) {
    EXPECT_EQ(read_direction(entity(10)).value(), (Vec3{1, 0, 0}));
    EXPECT_EQ(read_direction(entity(11)).value(), (Vec3{0.5, 0, 1}));
    EXPECT_EQ(read_direction(entity(12)).value(), (Vec3{0, 0, 0}));  // strings read as 0
    EXPECT_EQ(read_direction(entity(1)).error().message(), "Expected IfcDirection, got IfcCartesianPoint");
    EXPECT_EQ(read_direction(entity(15)).error().message(), "Expected ratio list");
    const DecodedEntity bare(7, brisel::core::IfcType::IfcDirection, {});
    EXPECT_EQ(read_direction(bare).error().message(), "IfcDirection missing ratios");
}

TEST_F(PlacementReaders, StrictEntityForm) {
    struct Case {
        std::uint32_t id;
        const char* strict_error;  // read_axis2_placement_3d on the entity; null = success
        const char* origin_error;  // read_axis2_placement_3d_or_origin
    };
    // The two readers disagree on rows 23, 30 and 33 alone, where the fallback to the origin
    // applies. A Location of another kind (24), a reference to the wrong type (27, 26), a
    // malformed list (32, 35) and a dangling reference (28) stay errors in both.
    const Case cases[] = {
        {20, nullptr, nullptr},
        {22, nullptr, nullptr},
        {23, "Failed to resolve cartesian point", nullptr},
        {24, "Failed to resolve cartesian point", "Failed to resolve cartesian point"},
        {30, "Missing cartesian point", nullptr},
        {33, "Failed to resolve cartesian point", nullptr},
        {27, "Expected IfcCartesianPoint, got IfcDirection", "Expected IfcCartesianPoint, got IfcDirection"},
        {32, "Expected coordinate list", "Expected coordinate list"},
        {26, "Expected IfcDirection, got IfcCartesianPoint", "Expected IfcDirection, got IfcCartesianPoint"},
        {35, "Expected ratio list", "Expected ratio list"},
        {28, "Parse error at position 0: Entity #999 not found", "Parse error at position 0: Entity #999 not found"},
    };
    for (const Case& c : cases) {
        const DecodedEntity p = entity(c.id);
        const auto strict = read_axis2_placement_3d(p, dec);
        const auto lenient = read_axis2_placement_3d_or_origin(p, dec);
        // An unexpected success is compared as the text ok, so the row fails with a readable
        // mismatch and error() is not called on a successful result. In the else branch the
        // streamed error is evaluated only if the expectation fails.
        if (c.strict_error)
            EXPECT_EQ(strict ? std::string("ok") : strict.error().to_string(), c.strict_error) << "#" << c.id;
        else EXPECT_TRUE(strict) << "#" << c.id << ": " << strict.error().to_string();
        if (c.origin_error)
            EXPECT_EQ(lenient ? std::string("ok") : lenient.error().to_string(), c.origin_error) << "#" << c.id;
        else EXPECT_TRUE(lenient) << "#" << c.id << ": " << lenient.error().to_string();
    }
    // Decoder failures come through as the core error itself.
    const auto missing = read_axis2_placement_3d(entity(28), dec);
    // The table compares text alone; this checks that the error still carries the decoder's error
    // object.
    ASSERT_NE(missing.error().core_error(), nullptr);

    const Transform t20 = read_axis2_placement_3d(entity(20), dec).value();
    EXPECT_EQ(t20, Transform::translation(1, 2, 3));
    EXPECT_EQ(read_axis2_placement_3d(entity(22), dec).value(), Transform::identity());  // empty list: origin
    EXPECT_EQ(read_axis2_placement_3d_or_origin(entity(23), dec).value(), Transform::identity());
    // A bare origin with default axes is exactly the identity.
    EXPECT_EQ(read_axis2_placement_3d(entity(21), dec).value(), Transform::identity());
    EXPECT_EQ(read_axis2_placement_3d(entity(31), dec).value(), Transform::identity());

    // Axis along x with RefDirection y.
    const Transform t25 = read_axis2_placement_3d(entity(25), dec).value();
    // The axis becomes column 2 (z) and RefDirection column 0 (x), so swapping the two arguments
    // would show here.
    EXPECT_EQ(column(t25, 2), (Vec3{1, 0, 0}));
    EXPECT_EQ(column(t25, 0), (Vec3{0, 1, 0}));
    EXPECT_EQ(translation(t25), (Vec3{1, 2, 3}));
    // A two-coordinate point has z = 0; a `$` axis falls back to +z.
    EXPECT_EQ(read_axis2_placement_3d(entity(34), dec).value(), Transform::translation(5, 6, 0));
}

TEST_F(PlacementReaders, AttributeAndIdForms) {
    // The attribute-list form treats absent, `$` and `*` as the origin and rejects other values.
    const DecodedEntity p23 = entity(23), p24 = entity(24), p30 = entity(30), p33 = entity(33);
    EXPECT_EQ(read_axis2_placement_3d(std::span(*p23.attributes), dec).value(), Transform::identity());
    EXPECT_TRUE(read_axis2_placement_3d(std::span(*p30.attributes), dec));
    EXPECT_EQ(read_axis2_placement_3d(std::span(*p24.attributes), dec).error().message(),
              "Failed to resolve cartesian point");
    // Falling back to the origin does not discard the rest of the placement: the axis of #33 is
    // still read and gives z along x.
    EXPECT_EQ(column(read_axis2_placement_3d(std::span(*p33.attributes), dec).value(), 2), (Vec3{1, 0, 0}));

    // By id: a non-reference Location is the origin; points take the raw path.
    EXPECT_EQ(parse_axis2_placement_3d(24, dec).value(), Transform::identity());
    // The strict entity form calls this same placement an error for its missing point.
    EXPECT_EQ(parse_axis2_placement_3d(30, dec).value(), Transform::identity());
    EXPECT_EQ(parse_axis2_placement_3d(21, dec).value(), Transform::identity());
    EXPECT_EQ(parse_axis2_placement_3d(20, dec).value(), Transform::translation(1, 2, 3));
    // The raw point path checks no type: a Location naming a direction reads its ratios.
    EXPECT_EQ(parse_axis2_placement_3d(27, dec).value(), Transform::translation(1, 0, 0));
    // The leniency covers the Location attribute, not the placement itself: an id that does not
    // exist is still an error.
    EXPECT_EQ(parse_axis2_placement_3d(999, dec).error().to_string(),
              "Parse error at position 0: Entity #999 not found");
    EXPECT_EQ(parse_axis2_placement_3d(29, dec).value(), Transform::identity());  // string ratios: default axis

    EXPECT_EQ(read_cartesian_point_by_id(1, dec).value(), (Vec3{1, 2, 3}));
    EXPECT_EQ(read_cartesian_point_by_id(4, dec).value(), (Vec3{5, 6, 0}));
    EXPECT_FALSE(read_cartesian_point_by_id(999, dec));
}

TEST_F(PlacementReaders, LenientAxes) {
    struct Case {
        std::uint32_t id;
        // A ref of (0, 0, 0) marks a row whose reference direction is not pinned exactly; it is
        // then checked only for unit length and a right angle to the axis.
        Vec3 location, axis, ref;
    };
    const double h = 1.0 / std::sqrt(2.0);
    // This reader returns no error, so faults end in defaults or dropped values. A missing or
    // parallel reference is replaced: axis x gets y, axis z gets x, and the diagonal axis (h, h,
    // 0) gets z. Row 26, which the strict reader refuses, passes here: the point (1, 2, 3) is
    // taken as ratios and divided by its length, the square root of 14.
    const Case cases[] = {
        {40, {1, 2, 3}, {1, 0, 0}, {0, 1, 0}},  // axis x, no RefDirection
        {41, {1, 2, 3}, {0, 0, 1}, {1, 0, 0}},  // RefDirection parallel to the axis
        {42, {1, 2, 3}, {h, h, 0}, {0, 0, 1}},  // diagonal axis, parallel reference
        {26,
         {0, 0, 0},
         {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)},
         {0, 0, 0}},  // point read as ratios
        {43,
         {0, 0, 0},
         {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)},
         {0, 0, 0}},  // dangling refs dropped
        {30, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        const PlacementAxes a = read_placement_axes(entity(c.id), dec);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(a.location[k], c.location[k], 1e-15) << "#" << c.id;
            EXPECT_NEAR(a.axis[k], c.axis[k], 1e-15) << "#" << c.id;
        }
        EXPECT_NEAR(length(a.ref_direction), 1.0, 1e-12) << "#" << c.id;
        EXPECT_NEAR(dot(a.ref_direction, a.axis), 0.0, 1e-12) << "#" << c.id;
        if (c.ref != Vec3{0, 0, 0}) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.ref_direction[k], c.ref[k], 1e-15) << "#" << c.id;
        }
    }
}

TEST_F(PlacementReaders, PointFromRefAndRatios) {
    const DecodedEntity loop = entity(50);
    std::vector<Vec3> points;
    // Entries that do not resolve to a point are skipped, so the size check below counts the
    // usable ones.
    for (const AttributeValue& v : *loop.get(0)->as_list())
        if (auto p = point_from_ref(v, dec)) points.push_back(*p);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (Vec3{1, 2, 3}));
    EXPECT_EQ(points[1], (Vec3{5, 6, 0}));
    // Here an empty list means no point at all, whereas read_cartesian_point_by_id reads it as the
    // origin.
    EXPECT_FALSE(point_from_ref(AttributeValue::entity_ref(3), dec));  // empty coordinate list
    EXPECT_FALSE(point_from_ref(AttributeValue::real(1.0), dec));

    // Takes the attribute list itself, so no entity type is checked; a first attribute that is not
    // a list, or no attribute at all, gives an empty result.
    EXPECT_EQ(read_direction_ratios(*entity(10).attributes), (Vec3{1, 0, 0}));
    EXPECT_FALSE(read_direction_ratios(*entity(15).attributes));
    EXPECT_FALSE(read_direction_ratios({}));
}

// A coordinate that is no number keeps its prescribed 0 and is noted with the point; the raw
// byte path notes an unreadable third coordinate the same way. A plane point is not a fault.
TEST(PointCoordinateNotes, EachKindOfNonNumberIsNoted) {
    struct Case {
        const char* coordinates;
        Vec3 expected;
        std::vector<std::string> notes;
    };
    // The wording shows which path read the point. When the first two coordinates are numbers, a
    // bad third one is only called not a number, since the raw path does not tell its kind. When
    // an earlier one is bad, the decoded values are used and each note names the kind, as with the
    // enumeration in the second row. Coordinates are counted from 1.
    const Case cases[] = {
        {"($,9.7,0.)", {0, 9.7, 0}, {"IfcCartesianPoint #7: coordinate 1 is $ (read as 0)"}},
        {"(1.,'2',.X.)",
         {1, 0, 0},
         {"IfcCartesianPoint #7: coordinate 2 is a string (read as 0)",
          "IfcCartesianPoint #7: coordinate 3 is an enumeration (read as 0)"}},
        {"(#3,2.,3.)", {0, 2, 3}, {"IfcCartesianPoint #7: coordinate 1 is a reference (read as 0)"}},
        {"()", {0, 0, 0}, {"IfcCartesianPoint #7: no coordinates (read as the origin)"}},
        {"(1.,2.,$)", {1, 2, 0}, {"IfcCartesianPoint #7: coordinate 3 is not a number (read as 0)"}},
        {"(1.,2.)", {1, 2, 0}, {}},
    };
    for (const Case& c : cases) {
        // Entity #3 exists, so the row with a reference shows that even a resolvable one does not
        // count as a number. The named string must outlive the decoder, which is given a view of
        // it.
        const std::string text = std::string("DATA;\n#3=IFCDIRECTION((1.,0.,0.));\n#7=IFCCARTESIANPOINT(") +
                                 c.coordinates + ");\n#8=IFCAXIS2PLACEMENT3D(#7,$,$);\n";
        EntityDecoder d{std::string_view(text)};
        const auto by_id = read_cartesian_point_by_id(7, d);
        ASSERT_TRUE(by_id) << c.coordinates;
        EXPECT_EQ(*by_id, c.expected) << c.coordinates;
        std::vector<std::string> notes;
        // Notes are taken before the placement is read below, so the list holds those of the by-id
        // read alone.
        for (const auto& n : d.take_notes()) {
            EXPECT_EQ(n.reason, brisel::core::kCoordinateNotANumberReason);
            notes.push_back(n.detail);
        }
        // Comparing whole lists also catches extra notes, for instance on the two-coordinate
        // point, which must give none.
        EXPECT_EQ(notes, c.notes) << c.coordinates;
        // The placement reader, decoding the point, moves the placement by the same values.
        const auto placement = read_axis2_placement_3d(*d.decode_by_id(8), d);
        ASSERT_TRUE(placement) << c.coordinates;
        EXPECT_EQ(translation(*placement), c.expected) << c.coordinates;
    }
}
