/*
 * Turns decoded point, direction and placement entities into coordinates, a Transform or a set of
 * axes. The matrix readers differ in how they obtain the location; after that they share
 * finish_placement, which reads the axis from attribute 1 and the reference direction from
 * attribute 2 and hands all three to placement_matrix. Errors travel up through them as
 * GeometryResult, while point_from_ref and read_placement_axes go through decode_quietly, which
 * drops the error. Decoded points pass through point_coordinates in both cases, so odd values are
 * noted the same way; a hit in the raw point reader bypasses it.
 */
#include "geometry/readers/placement_readers.h"

#include <cmath>
#include <string>

namespace brisel::geometry {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using core::kCoordinateNotANumberReason;

// An index past the end and an item that does not convert both give 0.0, so callers may ask a
// short list for three items: {5.0, 2.0} at index 2 gives 0.0.
double number_or_zero(const AttributeValue::List& items, std::size_t i) {
    if (i >= items.size()) return 0.0;
    return core::attribute_as_f64(items[i]).value_or(0.0);
}

Vec3 first_three(const AttributeValue::List& items) {
    return {number_or_zero(items, 0), number_or_zero(items, 1), number_or_zero(items, 2)};
}

// What stands where a coordinate should be, for a note.
const char* what_is(const AttributeValue& v) {
    // Called for items that attribute_as_f64 rejected, so the numeric kinds have no case of their
    // own.
    switch (v.kind()) {
        case AttributeValue::Kind::Null: return "$";
        case AttributeValue::Kind::Derived: return "*";
        case AttributeValue::Kind::String: return "a string";
        case AttributeValue::Kind::Enum: return "an enumeration";
        case AttributeValue::Kind::EntityRef: return "a reference";
        case AttributeValue::Kind::List: return "a list";
        default: return "not a number";
    }
}

// Coordinates of a point's list (items 0..2, 0.0 where missing or no number, as prescribed); a
// coordinate read as 0 that was written as something else is noted with the point. Two
// coordinates are a plane point, not a fault.
Vec3 point_coordinates(const DecodedEntity& entity, const AttributeValue::List& items, EntityDecoder& decoder) {
    const auto note = [&](const std::string& what) {
        decoder.note(kCoordinateNotANumberReason,
                     std::string(entity.ifc_type.name()) + " #" + std::to_string(entity.id) + ": " + what);
    };
    // The loop and the single-coordinate check below both stay silent for an empty list, so
    // without this branch it would become the origin with no note.
    if (items.empty()) {
        note("no coordinates (read as the origin)");
        return {0.0, 0.0, 0.0};
    }
    // The bound of 3 matches first_three, so a fourth item causes no note. Positions are counted
    // from 1: a `$` in items[1] is reported as "coordinate 2 is $ (read as 0)".
    for (std::size_t i = 0; i < items.size() && i < 3; ++i)
        if (!core::attribute_as_f64(items[i]))
            note("coordinate " + std::to_string(i + 1) + " is " + what_is(items[i]) + " (read as 0)");
    if (items.size() == 1) note("one coordinate only (the others read as 0)");
    return first_three(items);
}

std::string got(const char* prefix, IfcType t) {
    std::string s(prefix);
    s += t.name();
    return s;
}

// Coordinates of a decoded point entity, checked strictly.
GeometryResult<Vec3> strict_point(const DecodedEntity& point, EntityDecoder& decoder) {
    if (point.ifc_type != IfcType::IfcCartesianPoint)
        return geometry_fail(got("Expected IfcCartesianPoint, got ", point.ifc_type));
    // The result of get(0) is dereferenced without a test below, so the attribute count has to be
    // checked first.
    if (point.attribute_count() == 0) return geometry_fail("IfcCartesianPoint missing coordinates");
    const AttributeValue::List* coords = point.get(0)->as_list();
    if (!coords) return geometry_fail("Expected coordinate list");
    return point_coordinates(point, *coords, decoder);
}

GeometryResult<Vec3> strict_point_by_ref(std::uint32_t id, EntityDecoder& decoder) {
    auto point = decoder.decode_by_id(id);
    if (!point) return tl::unexpected<GeometryError>(GeometryError(std::move(point.error())));
    return strict_point(*point, decoder);
}

// Axis or RefDirection: a reference is decoded and read strictly; anything else is the default.
GeometryResult<Vec3> optional_direction(std::span<const AttributeValue> attrs, std::size_t i, const Vec3& fallback,
                                        EntityDecoder& decoder) {
    // A short attribute list is accepted here: a placement holding just a location has size 1, so
    // indices 1 and 2 both take their fallback.
    if (i >= attrs.size()) return fallback;
    const auto ref = attrs[i].as_entity_ref();
    if (!ref) return fallback;
    auto dir = decoder.decode_by_id(*ref);
    if (!dir) return tl::unexpected<GeometryError>(GeometryError(std::move(dir.error())));
    // Once a reference is present the fallback is out of play: one that decodes to something other
    // than an IfcDirection is an error.
    return read_direction(*dir);
}

// Shared last step of the matrix readers. The caller has already dealt with attribute 0; a missing
// axis becomes +Z and a missing reference direction +X. Both directions go on as stored, with no
// check for unit length or orthogonality, so placement_matrix receives them raw.
GeometryResult<Transform> finish_placement(const Vec3& location, std::span<const AttributeValue> attrs,
                                           EntityDecoder& decoder) {
    auto axis = optional_direction(attrs, 1, {0.0, 0.0, 1.0}, decoder);
    if (!axis) return tl::unexpected<GeometryError>(std::move(axis.error()));
    auto ref = optional_direction(attrs, 2, {1.0, 0.0, 0.0}, decoder);
    if (!ref) return tl::unexpected<GeometryError>(std::move(ref.error()));
    return placement_matrix(location, *axis, *ref);
}

// Location for the forms where absent, `$` and `*` mean the origin.
GeometryResult<Transform> placement_with_optional_location(std::span<const AttributeValue> attrs,
                                                           EntityDecoder& decoder) {
    Vec3 location{0.0, 0.0, 0.0};
    // What passes these tests must be a reference, so a number or a list in attribute 0 fails
    // instead of quietly putting the geometry at the origin.
    if (!attrs.empty() && !attrs[0].is_null() && !attrs[0].is_derived()) {
        const auto ref = attrs[0].as_entity_ref();
        if (!ref) return geometry_fail("Failed to resolve cartesian point");
        auto p = strict_point_by_ref(*ref, decoder);
        if (!p) return tl::unexpected<GeometryError>(std::move(p.error()));
        location = *p;
    }
    return finish_placement(location, attrs, decoder);
}

// Folds a non-reference and a decode failure into the same nullopt, so callers can fall back
// without looking at an error. The type of the decoded entity is not checked.
std::optional<DecodedEntity> decode_quietly(const AttributeValue& value, EntityDecoder& decoder) {
    const auto ref = value.as_entity_ref();
    if (!ref) return std::nullopt;
    auto e = decoder.decode_by_id(*ref);
    if (!e) return std::nullopt;
    return std::move(*e);
}

}  // namespace

GeometryResult<Vec3> read_direction(const DecodedEntity& entity) {
    if (entity.ifc_type != IfcType::IfcDirection)
        return geometry_fail(got("Expected IfcDirection, got ", entity.ifc_type));
    if (entity.attribute_count() == 0) return geometry_fail("IfcDirection missing ratios");
    const AttributeValue::List* ratios = entity.get(0)->as_list();
    if (!ratios) return geometry_fail("Expected ratio list");
    // Short and zero-length ratio lists are accepted: (1, 0) comes back as (1, 0, 0), and (0, 0,
    // 0) is no error.
    return first_three(*ratios);
}

GeometryResult<Vec3> read_cartesian_point_by_id(std::uint32_t id, EntityDecoder& decoder) {
    // A raw hit returns here without point_coordinates, so it files no notes. A miss goes on to
    // the full decode, which brings the type check and the error messages.
    if (auto raw = decoder.raw_point3(id)) return Vec3{(*raw)[0], (*raw)[1], (*raw)[2]};
    return strict_point_by_ref(id, decoder);
}

GeometryResult<Transform> read_axis2_placement_3d(const DecodedEntity& placement, EntityDecoder& decoder) {
    const std::span<const AttributeValue> attrs(*placement.attributes);
    if (attrs.empty()) return geometry_fail("Missing cartesian point");
    const auto ref = attrs[0].as_entity_ref();
    if (!ref) return geometry_fail("Failed to resolve cartesian point");
    auto location = strict_point_by_ref(*ref, decoder);
    if (!location) return tl::unexpected<GeometryError>(std::move(location.error()));
    return finish_placement(*location, attrs, decoder);
}

GeometryResult<Transform> read_axis2_placement_3d_or_origin(const DecodedEntity& placement, EntityDecoder& decoder) {
    return placement_with_optional_location(*placement.attributes, decoder);
}

// Passing an entity's attributes here is not the same as passing the entity to the overload above:
// for an empty list this gives a placement at the origin, the other fails with "Missing cartesian
// point".
GeometryResult<Transform> read_axis2_placement_3d(std::span<const AttributeValue> attributes, EntityDecoder& decoder) {
    return placement_with_optional_location(attributes, decoder);
}

GeometryResult<Transform> parse_axis2_placement_3d(std::uint32_t id, EntityDecoder& decoder) {
    auto placement = decoder.decode_by_id(id);
    if (!placement) return tl::unexpected<GeometryError>(GeometryError(std::move(placement.error())));
    // The span owns nothing; it views the attributes reached through `placement`, which stays in
    // scope until finish_placement has returned.
    const std::span<const AttributeValue> attrs(*placement->attributes);
    Vec3 location{0.0, 0.0, 0.0};
    // A number or a list in attribute 0 leaves the origin in place here, whereas
    // placement_with_optional_location fails on it.
    if (!attrs.empty())
        if (const auto ref = attrs[0].as_entity_ref()) {
            auto p = read_cartesian_point_by_id(*ref, decoder);
            if (!p) return tl::unexpected<GeometryError>(std::move(p.error()));
            location = *p;
        }
    return finish_placement(location, attrs, decoder);
}

std::optional<Vec3> read_direction_ratios(std::span<const AttributeValue> attributes) {
    if (attributes.empty()) return std::nullopt;
    const AttributeValue::List* ratios = attributes[0].as_list();
    if (!ratios) return std::nullopt;
    // An empty list still yields a value, (0, 0, 0), so a caller that needs a usable direction has
    // to test the length, as read_placement_axes does.
    return first_three(*ratios);
}

std::optional<Vec3> point_from_ref(const AttributeValue& value, EntityDecoder& decoder) {
    const auto point = decode_quietly(value, decoder);
    if (!point || point->attribute_count() == 0) return std::nullopt;
    const AttributeValue::List* coords = point->get(0)->as_list();
    // An empty list stops here, before point_coordinates could turn it into the origin with a
    // note.
    if (!coords || coords->empty()) return std::nullopt;
    return point_coordinates(*point, *coords, decoder);
}

// The axis is normalised first, then the reference direction loses its component along the axis
// and is normalised in turn. The order matters, because subtracting axis * dot(r, axis) removes
// exactly that component only when the axis has unit length.
PlacementAxes read_placement_axes(const DecodedEntity& placement, EntityDecoder& decoder) {
    const std::span<const AttributeValue> attrs(*placement.attributes);
    PlacementAxes out;
    // Each step that fails leaves the location at zero. Unlike in point_from_ref, an empty
    // coordinate list is passed on and gives the origin with a note.
    if (!attrs.empty())
        if (const auto point = decode_quietly(attrs[0], decoder))
            if (point->attribute_count() > 0)
                if (const AttributeValue::List* coords = point->get(0)->as_list())
                    out.location = point_coordinates(*point, *coords, decoder);

    Vec3 axis{0.0, 0.0, 1.0};
    if (attrs.size() >= 2)
        if (const auto dir = decode_quietly(attrs[1], decoder))
            if (const auto v = read_direction_ratios(*dir->attributes)) {
                const double len = length(*v);
                // A vector this short has no dependable direction and dividing by its length could
                // overflow, so +Z stays. Ratios (0, 0, 5) have length 5 and become (0, 0, 1).
                if (len > 1e-12) axis = {(*v)[0] / len, (*v)[1] / len, (*v)[2] / len};
            }

    std::optional<Vec3> given;
    if (attrs.size() >= 3)
        if (const auto dir = decode_quietly(attrs[2], decoder)) given = read_direction_ratios(*dir->attributes);
    // With no direction given, +X serves unless the axis lies within about 26 degrees of it, where
    // +Y takes over. That keeps the part left after the projection at least about 0.43 long.
    Vec3 r = given ? *given : (std::fabs(axis[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0});

    // For axis (0, 0, 1) and r (1, 0, 1) the dot product is 1, which leaves (1, 0, 0).
    r = sub(r, scale(axis, dot(r, axis)));
    double lr = length(r);
    // The comparison is negated so that a NaN length enters the branch too.
    if (!(lr > 1e-12)) {
        // Reference parallel to the axis: fall back to the world axis least aligned with it.
        Vec3 h = std::fabs(axis[0]) <= std::fabs(axis[1]) ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
        // The first pick compared x with y alone; this brings in z. For axis (0.6, 0.8, 0) the
        // pick is +X with 0.6, which exceeds 0, so h becomes +Z and r ends as (0, 0, 1).
        if (std::fabs(dot(axis, h)) > std::fabs(axis[2])) h = {0.0, 0.0, 1.0};
        r = sub(h, scale(axis, dot(h, axis)));
        lr = length(r);
        // Against a finite unit axis, h leaves a remainder at least about 0.8 long, so this is for
        // lengths that are NaN. Setting lr to 1 along with r keeps the division below defined.
        if (!(lr > 1e-12)) {
            r = {1.0, 0.0, 0.0};
            lr = 1.0;
        }
    }
    out.axis = axis;
    out.ref_direction = {r[0] / lr, r[1] / lr, r[2] / lr};
    return out;
}

}  // namespace brisel::geometry
