// Recognises a rectangular extrusion straight from its IFC entities, without meshing it, and
// returns its exact box in the frame of the router's placed meshes.
#include <cmath>
#include <unordered_set>

#include "core/types/ifc_type.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/voids/readers/openings.h"

namespace brisel::geometry {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// Counts the entities visited, the extrusion included.
constexpr std::size_t kMaxFollowed = 32;

// A rectangle in the plane of its profile: full side lengths, centre, and the unit direction u of
// the xdim side. The ydim side runs along u turned by 90 degrees, (-u[1], u[0]). The defaults
// describe a profile without a placement.
struct Profile {
    double xdim = 0, ydim = 0;
    Vec2 centre{0, 0};
    Vec2 u{1, 0};
};

// Item k of a list attribute as a number.
std::optional<double> list_number(const AttributeValue::List& items, std::size_t k) {
    if (k >= items.size()) return std::nullopt;
    return core::attribute_as_f64(items[k]);
}

// Attribute 0 holds the coordinates of a point and the ratios of a direction, so one helper serves
// both. Null when it is missing or not a list.
const AttributeValue::List* first_list(const DecodedEntity& e) {
    const AttributeValue* v = e.get(0);
    return v ? v->as_list() : nullptr;
}

// The two side lengths are required, while the placement is optional down to its single numbers.
// Signs are not checked here: probe_rect_opening rejects sides that are not positive.
std::optional<Profile> rectangle_profile(const DecodedEntity& p, EntityDecoder& dec) {
    Profile out;
    const auto x = p.as_float(3), y = p.as_float(4);
    if (!x || !y) return std::nullopt;
    out.xdim = *x;
    out.ydim = *y;
    if (p.attribute_count() < 3 || !p.get(2)->is_entity_ref()) return out;
    auto placement = dec.decode_by_id(*p.get(2)->as_entity_ref());
    if (!placement) return out;  // an unreadable placement keeps the defaults
    if (const AttributeValue* loc = placement->get(0)) {
        auto point = dec.decode_optional_by_id(*loc);
        if (point && *point) {
            if (const auto* coords = first_list(**point)) {
                // A missing coordinate counts as 0, so a point with one number still sets the
                // centre.
                out.centre = {list_number(*coords, 0).value_or(0.0), list_number(*coords, 1).value_or(0.0)};
            }
        }
    }
    if (const AttributeValue* ref = placement->get(1)) {
        auto dir = dec.decode_optional_by_id(*ref);
        if (dir && *dir) {
            if (const auto* ratios = first_list(**dir)) {
                const double dx = list_number(*ratios, 0).value_or(1.0);
                const double dy = list_number(*ratios, 1).value_or(0.0);
                const double l = std::sqrt(dx * dx + dy * dy);
                // Ratios (3, 4) give u = (0.6, 0.8). A direction too short to divide by leaves u
                // on the x axis.
                if (l > 1e-12) out.u = {dx / l, dy / l};
            }
        }
    }
    return out;
}

// Reads a rectangle from the corners of a polyline. The points (0,0), (4,0), (4,2), (0,2), (0,0)
// lose the repeated last one and give xdim 4, ydim 2, centre (2, 1) and u = (1, 0).
std::optional<Profile> polyline_rectangle(const DecodedEntity& p, EntityDecoder& dec) {
    if (p.attribute_count() < 3 || !p.get(2)->is_entity_ref()) return std::nullopt;
    auto curve = dec.decode_by_id(*p.get(2)->as_entity_ref());
    if (!curve || curve->ifc_type != IfcType::IfcPolyline || curve->attribute_count() < 1) return std::nullopt;
    auto points = dec.decode_ref_list(*curve->get(0));
    if (!points) return std::nullopt;
    std::vector<Vec2> pts;
    for (const DecodedEntity& e : *points) {
        const auto* coords = first_list(e);
        if (!coords || coords->empty()) return std::nullopt;
        const auto x = list_number(*coords, 0), y = list_number(*coords, 1);
        // One corner without two readable numbers rejects the whole profile, since dropping it
        // would change the shape.
        if (!x || !y) return std::nullopt;
        pts.push_back({*x, *y});
    }
    if (pts.size() < 2) return std::nullopt;
    // A closing point that repeats the first is removed; a list without one is accepted too, as
    // long as four corners remain.
    if (std::fabs(pts.back()[0] - pts.front()[0]) < 1e-9 && std::fabs(pts.back()[1] - pts.front()[1]) < 1e-9)
        pts.pop_back();
    if (pts.size() != 4) return std::nullopt;
    auto diff = [](const Vec2& a, const Vec2& b) { return Vec2{a[0] - b[0], a[1] - b[1]}; };
    auto len = [](const Vec2& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); };
    const Vec2 e0 = diff(pts[1], pts[0]), e1 = diff(pts[2], pts[1]), e2 = diff(pts[3], pts[2]);
    const double l0 = len(e0), l1 = len(e1), l2 = len(e2);
    // Both lengths are divisors in the next test, so they are checked first.
    if (!(l0 > 1e-9) || !(l1 > 1e-9)) return std::nullopt;
    // The quotient is the cosine of the angle between the first two sides, so the corner may be
    // off a right angle by about 0.57 degrees. Written negated, the test also rejects NaN.
    if (!(std::fabs(e0[0] * e1[0] + e0[1] * e1[1]) / (l0 * l1) <= 0.01)) return std::nullopt;
    // The tolerance is one percent of the first side plus 1e-6: for l0 = 2 the lengths may differ
    // by 0.020001.
    if (!(std::fabs(l2 - l0) <= 0.01 * l0 + 1e-6)) return std::nullopt;
    Profile out;
    out.xdim = l0;
    out.ydim = l1;
    out.centre = {(pts[0][0] + pts[1][0] + pts[2][0] + pts[3][0]) * 0.25,
                  (pts[0][1] + pts[1][1] + pts[2][1] + pts[3][1]) * 0.25};
    out.u = {e0[0] / l0, e0[1] / l0};
    return out;
}

// The map's MappingOrigin, composed the way the router places mapped geometry: an absent origin
// or one that is no 3D axis placement adds nothing; one that cannot be read fails the item there,
// and so declines the probe.
std::optional<Transform> mapping_origin(const DecodedEntity& map, EntityDecoder& dec, bool& failed) {
    const AttributeValue* v = map.get(0);
    if (!v || v->is_null() || v->is_derived()) return std::nullopt;
    auto o = dec.decode_optional_by_id(*v);
    if (!o) {
        failed = true;
        return std::nullopt;
    }
    if (!*o || (**o).ifc_type != IfcType::IfcAxis2Placement3D) return std::nullopt;
    auto t = read_axis2_placement_3d(**o, dec);
    if (!t) {
        failed = true;
        return std::nullopt;
    }
    // Multiplying by the identity would change nothing, so it is reported as no origin.
    if (*t == Transform::identity()) return std::nullopt;
    return *t;
}

}  // namespace

// Follows the item down to its extrusion while gathering the mapping transforms in `acc`, then
// reads profile, depth, position and direction, and builds the box from them. Everything stays in
// the file's length unit until the last lines, so `placement` must come in unscaled.
std::optional<OrientedBox> probe_rect_opening(GeometryRouter& router, const DecodedEntity& item,
                                              const Transform& placement, EntityDecoder& dec) {
    Transform acc = Transform::identity();
    std::unordered_set<std::uint32_t> visited;
    DecodedEntity cur = item;
    for (;;) {
        // A failed insert means the entity was met before, which would loop for ever; the size
        // limit ends long chains that do not repeat.
        if (!visited.insert(cur.id).second || visited.size() > kMaxFollowed) return std::nullopt;
        const IfcType t = cur.ifc_type;
        if (t == IfcType::IfcBooleanResult || t == IfcType::IfcBooleanClippingResult) {
            if (cur.attribute_count() < 2 || !cur.get(1)->is_entity_ref()) return std::nullopt;
            // The first operand is followed and the second is not read, so the box is that of the
            // solid before the operation.
            auto next = dec.decode_by_id(*cur.get(1)->as_entity_ref());
            if (!next) return std::nullopt;
            cur = *next;
            continue;
        }
        if (t == IfcType::IfcMappedItem) {
            if (cur.attribute_count() < 1 || !cur.get(0)->is_entity_ref()) return std::nullopt;
            auto map = dec.decode_by_id(*cur.get(0)->as_entity_ref());
            if (!map || map->attribute_count() < 2 || !map->get(1)->is_entity_ref()) return std::nullopt;
            auto rep = dec.decode_by_id(*map->get(1)->as_entity_ref());
            if (!rep) return std::nullopt;
            if (cur.attribute_count() >= 2 && cur.get(1)->is_entity_ref()) {
                if (auto op = dec.decode_by_id(*cur.get(1)->as_entity_ref())) {
                    // An unreadable operator leaves `acc` as it was, whereas an unreadable origin
                    // below declines the item.
                    if (auto m = read_transformation_operator(*op, dec)) acc = multiply_transforms(acc, *m);
                }
            }
            bool failed = false;
            const auto origin = mapping_origin(*map, dec, failed);
            if (failed) return std::nullopt;
            // Multiplied after the operator, so a point passes through the origin first, then the
            // operator, then the maps further out. Swapping the two products would place the box
            // elsewhere whenever they do not commute.
            if (origin) acc = multiply_transforms(acc, *origin);
            if (rep->attribute_count() < 4) return std::nullopt;
            auto items = dec.decode_ref_list(*rep->get(3));
            if (!items || items->empty()) return std::nullopt;
            cur = (*items)[0];
            continue;
        }
        if (t == IfcType::IfcExtrudedAreaSolid) break;
        return std::nullopt;
    }

    if (cur.attribute_count() < 1 || !cur.get(0)->is_entity_ref()) return std::nullopt;
    auto area = dec.decode_by_id(*cur.get(0)->as_entity_ref());
    if (!area) return std::nullopt;
    std::optional<Profile> prof;
    if (area->ifc_type == IfcType::IfcRectangleProfileDef) prof = rectangle_profile(*area, dec);
    else if (area->ifc_type == IfcType::IfcArbitraryClosedProfileDef) prof = polyline_rectangle(*area, dec);
    // Also reached with nothing set when the profile is of another type.
    if (!prof) return std::nullopt;

    const auto depth = cur.as_float(3);
    if (!depth) return std::nullopt;
    // Negated comparisons, so that NaN declines along with zero and negative sizes.
    if (!(prof->xdim > 0) || !(prof->ydim > 0) || !(*depth > 0)) return std::nullopt;

    Transform position = Transform::identity();
    // No position means the identity, but one that is given and cannot be read declines: guessing
    // the identity could put the box in the wrong place.
    if (cur.attribute_count() >= 2 && !cur.get(1)->is_null() && !cur.get(1)->is_derived()) {
        auto pe = dec.decode_optional_by_id(*cur.get(1));
        if (!pe || !*pe) return std::nullopt;
        auto p = parse_axis2_placement_3d((**pe).id, dec);
        if (!p) return std::nullopt;
        position = *p;
    }
    if (cur.attribute_count() < 3) return std::nullopt;
    auto de = dec.decode_optional_by_id(*cur.get(2));
    if (!de || !*de) return std::nullopt;
    auto d = read_direction(**de);
    if (!d) return std::nullopt;
    const double dl = length(*d);
    if (!(dl > 1e-12)) return std::nullopt;
    // Made a unit vector so that the depth can be measured along it, whatever the length of the
    // stored ratios.
    const Vec3 dn = scale(*d, 1.0 / dl);

    // Read from the right: the solid's own position acts first, then the maps, then the element's
    // placement.
    const Transform m = multiply_transforms(multiply_transforms(placement, acc), position);
    auto rot = [&m](const Vec3& v) {
        return Vec3{m(0, 0) * v[0] + m(0, 1) * v[1] + m(0, 2) * v[2], m(1, 0) * v[0] + m(1, 1) * v[1] + m(1, 2) * v[2],
                    m(2, 0) * v[0] + m(2, 1) * v[1] + m(2, 2) * v[2]};
    };
    // The xdim side, the ydim side and the extrusion, in the same order as the half extents below;
    // the two orders must stay in step.
    std::array<Vec3, 3> axes{rot({prof->u[0], prof->u[1], 0}), rot({-prof->u[1], prof->u[0], 0}), rot(dn)};
    for (Vec3& a : axes) {
        const double l = length(a);
        // An axis that m collapses to almost nothing has no direction left, so the item is
        // declined.
        if (!(l > 1e-9)) return std::nullopt;
        a = scale(a, 1.0 / l);
    }
    const double h = *depth / 2;
    // The profile lies at the start of the extrusion, so the centre is half the depth further
    // along dn: profile centre (2, 1), depth 3 and dn = (0, 0, 1) give (2, 1, 1.5).
    const Vec3 local{prof->centre[0] + dn[0] * h, prof->centre[1] + dn[1] * h, dn[2] * h};
    const Vec3 w = transform_point(m, local);
    const double s = router.unit_scale();
    OrientedBox box;
    box.axes = axes;
    // Scaled first, because the origin offset is in scaled units: with s = 0.001, a coordinate of
    // 5000 and an offset of 4 end at 1. The half extents are lengths, so they are scaled but not
    // shifted: an xdim of 900 gives 0.45.
    box.centre = sub(scale(w, s), router.origin_offset());
    box.half_extents = {prof->xdim / 2 * s, prof->ydim / 2 * s, h * s};
    return box;
}

GeometryResult<Vec3> transform_direction(const std::array<double, 9>& r, const Vec3& d) {
    // Indices 0, 3 and 6 form the first row. A quarter turn about z is {0, 1, 0, -1, 0, 0, 0, 0,
    // 1} and takes (1, 0, 0) to (0, 1, 0).
    const Vec3 v{r[0] * d[0] + r[3] * d[1] + r[6] * d[2], r[1] * d[0] + r[4] * d[1] + r[7] * d[2],
                 r[2] * d[0] + r[5] * d[1] + r[8] * d[2]};
    const double l = length(v);
    if (l <= 1e-12) return geometry_fail("Zero-length direction vector");
    return scale(v, 1.0 / l);
}

}  // namespace brisel::geometry
