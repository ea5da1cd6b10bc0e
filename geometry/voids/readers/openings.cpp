/*
 * Turns the IFC representation of an element into boxes or meshes along two separate paths. The
 * probe functions resolve the placement, take the items from find_body_items and hand them to
 * probe_rect_opening, which needs no mesh; they answer with nothing as soon as one step fails. The
 * item functions start from item_front instead, mesh each item through process_item_cached and
 * either place the mesh or bound it by a world box. That second path is forgiving: an unresolved
 * placement becomes the identity and an item that fails is left out.
 */
#include "geometry/voids/readers/openings.h"

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "geometry/readers/placement_readers.h"
#include "geometry/router/content_hash.h"
#include "geometry/router/element.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "geometry/router/transforms/mesh_world.h"

namespace brisel::geometry {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// Element (row, col) goes to index row + 3 * col, the layout transform_direction reads.
std::array<double, 9> rotation_of(const Transform& t) {
    return {t(0, 0), t(1, 0), t(2, 0), t(0, 1), t(1, 1), t(2, 1), t(0, 2), t(1, 2), t(2, 2)};
}

// Uses the 3x3 part alone, so the translation does not move a direction. The length changes if t
// scales.
Vec3 rotate(const Transform& t, const Vec3& v) {
    return {t(0, 0) * v[0] + t(0, 1) * v[1] + t(0, 2) * v[2], t(1, 0) * v[0] + t(1, 1) * v[1] + t(1, 2) * v[2],
            t(2, 0) * v[0] + t(2, 1) * v[1] + t(2, 2) * v[2]};
}

// The comparison is negated so that a NaN length gives none as well as one that is too short to
// divide by.
std::optional<Vec3> unit(const Vec3& v) {
    const double l = length(v);
    if (!(l > 1e-12)) return std::nullopt;
    return scale(v, 1.0 / l);
}

// The items of several representations end up in one flat list; which representation an item came
// from is not kept.
struct Front {
    Transform placement = Transform::identity();
    std::vector<DecodedEntity> items;
};

// The common front of the two item readers: placement and the items of every used representation.
GeometryResult<Front> item_front(GeometryRouter& router, const DecodedEntity& element, EntityDecoder& dec) {
    // A missing attribute is an error, but a null one below is an element without geometry: it
    // succeeds with no items, and both callers then return an empty list.
    if (element.attribute_count() < 7) return geometry_fail("Element has no representation attribute");
    const auto* rep = element.get(6);
    Front f;
    if (rep->is_null() || rep->is_derived()) return f;
    if (!rep->is_entity_ref()) return geometry_fail("Failed to resolve representation");
    auto shape = dec.decode_by_id(*rep->as_entity_ref());
    if (!shape) return tl::unexpected(GeometryError(shape.error()));
    if (shape->attribute_count() < 3) return geometry_fail("ProductDefinitionShape missing Representations");
    auto reps = dec.decode_ref_list(*shape->get(2));
    if (!reps) return tl::unexpected(GeometryError(reps.error()));
    auto t = resolve_object_placement(element, dec);
    f.placement = t ? *t : Transform::identity();
    // Only the translation is scaled here, since this placement is applied to mesh positions. The
    // probes pass theirs unscaled, because probe_rect_opening scales its finished box.
    scale_translation(f.placement, router.unit_scale());
    for (const DecodedEntity& r : *reps) {
        if (r.ifc_type != IfcType::IfcShapeRepresentation) continue;
        const auto label = representation_label(r);
        // A representation without a label is kept; only a label that is_accepted_representation
        // refuses drops it.
        if (label && !is_accepted_representation(*label)) continue;
        if (r.attribute_count() < 4) continue;
        auto items = dec.decode_ref_list(*r.get(3));
        if (!items) continue;
        for (auto& i : *items) f.items.push_back(std::move(i));
    }
    return f;
}

// Walks from an item down to its extrusion and returns the extrusion's direction as a unit vector
// in world axes. Mapping operators met on the way are gathered in `mapping`; the direction is then
// turned by the solid's own position, the mapping and the placement, in that order.
std::optional<Vec3> extrusion_direction(GeometryRouter& router, const DecodedEntity& start, const Transform& placement,
                                        EntityDecoder& dec) {
    std::unordered_set<std::uint32_t> visited;
    std::optional<Transform> mapping;
    DecodedEntity cur = start;
    // The visited set stops a reference cycle and the bound stops a long chain. The extrusion uses
    // a step itself, so at most 31 booleans and mapped items may come before it.
    for (int step = 0; step < 32; ++step) {
        if (!visited.insert(cur.id).second) return std::nullopt;
        const IfcType t = cur.ifc_type;
        if (t == IfcType::IfcBooleanResult || t == IfcType::IfcBooleanClippingResult) {
            const auto ref = cur.ref_at(1);
            if (!ref) return std::nullopt;
            auto next = dec.decode_by_id(*ref);
            if (!next) return std::nullopt;
            cur = *next;
            continue;
        }
        if (t == IfcType::IfcMappedItem) {
            const auto src = cur.ref_at(0);
            if (!src) return std::nullopt;
            auto map = dec.decode_by_id(*src);
            if (!map || map->ifc_type != IfcType::IfcRepresentationMap) return std::nullopt;
            const auto rep_ref = map->ref_at(1);
            if (!rep_ref) return std::nullopt;
            auto rep = dec.decode_by_id(*rep_ref);
            if (!rep) return std::nullopt;
            if (const auto tgt = cur.ref_at(1)) {
                if (auto op = dec.decode_by_id(*tgt)) {
                    // An outer operator is multiplied on the left, so with nested maps the inner
                    // one acts on the direction first. An operator that cannot be read is passed
                    // over and the walk goes on.
                    if (auto m = read_transformation_operator(*op, dec))
                        mapping = mapping ? multiply_transforms(*mapping, *m) : *m;
                }
            }
            if (rep->attribute_count() < 4) return std::nullopt;
            auto items = dec.decode_ref_list(*rep->get(3));
            if (!items || items->empty()) return std::nullopt;
            cur = (*items)[0];
            continue;
        }
        if (t == IfcType::IfcExtrudedAreaSolid) {
            const auto dref = cur.ref_at(2);
            if (!dref) return std::nullopt;
            auto de = dec.decode_by_id(*dref);
            if (!de) return std::nullopt;
            auto dir = read_direction(*de);
            if (!dir) return std::nullopt;
            // An absent or unreadable position, or one that is not a 3D axis placement, counts as
            // no rotation; probe_rect_opening declines an unreadable one.
            std::optional<Transform> position;
            if (const auto pref = cur.ref_at(1)) {
                auto pe = dec.decode_by_id(*pref);
                if (pe && pe->ifc_type == IfcType::IfcAxis2Placement3D) {
                    if (auto p = read_axis2_placement_3d(*pe, dec)) position = *p;
                }
            }
            std::optional<Transform> tt;
            if (mapping && position) tt = multiply_transforms(*mapping, *position);
            else if (mapping) tt = mapping;
            else tt = position;
            if (tt) {
                const auto d = unit(rotate(*tt, *dir));
                if (!d) return std::nullopt;
                auto r = transform_direction(rotation_of(placement), *d);
                if (!r) return std::nullopt;
                return *r;
            }
            return unit(rotate(placement, *dir));
        }
        return std::nullopt;
    }
    (void)router;
    return std::nullopt;
}

}  // namespace

// Returns the items of the first representation that has an accepted type and a non-empty list,
// never a mix of several as item_front does. A result is therefore never an empty vector.
std::optional<std::vector<DecodedEntity>> find_body_items(const DecodedEntity& element, EntityDecoder& dec) {
    if (element.attribute_count() <= 6) return std::nullopt;
    const auto ref = element.ref_at(6);
    if (!ref) return std::nullopt;
    auto shape = dec.decode_by_id(*ref);
    if (!shape || !is_product_shape(shape->ifc_type) || shape->attribute_count() < 3) return std::nullopt;
    auto reps = dec.decode_ref_list(*shape->get(2));
    if (!reps) return std::nullopt;
    static constexpr std::array<std::string_view, 6> kBody = {"Body",     "SweptSolid",         "SolidModel",
                                                              "Clipping", "AdvancedSweptSolid", "MappedRepresentation"};
    for (const DecodedEntity& r : *reps) {
        if (r.ifc_type != IfcType::IfcShapeRepresentation) continue;
        const std::string* type = r.get(2) ? r.get(2)->as_string() : nullptr;
        if (!type) continue;
        bool body = false;
        // The match is exact and case-sensitive.
        for (std::string_view b : kBody) body = body || *type == b;
        if (!body) continue;
        // A type was read from attribute 2, so there are at least three attributes; with exactly
        // three there is no item list to dereference, and the whole search ends here. An empty or
        // unreadable list only moves on to the next representation.
        if (r.attribute_count() == 3) return std::nullopt;
        auto items = dec.decode_ref_list(*r.get(3));
        if (items && !items->empty()) return std::move(*items);
    }
    return std::nullopt;
}

// One box can stand for the host only if its body is a single item, so a body of two items gives
// none.
std::optional<OrientedBox> probe_host_box(GeometryRouter& router, const DecodedEntity& host, EntityDecoder& dec) {
    auto placement = resolve_object_placement(host, dec);
    if (!placement) return std::nullopt;
    auto items = find_body_items(host, dec);
    if (!items || items->size() != 1) return std::nullopt;
    return probe_rect_opening(router, (*items)[0], *placement, dec);
}

// All or nothing: if one of three items is not a recognised extrusion, the two boxes already found
// are discarded, so a caller never takes part of an opening for the whole.
std::optional<std::vector<OrientedBox>> probe_opening_boxes(GeometryRouter& router, const DecodedEntity& opening,
                                                            EntityDecoder& dec) {
    auto placement = resolve_object_placement(opening, dec);
    if (!placement) return std::nullopt;
    auto items = find_body_items(opening, dec);
    if (!items || items->empty()) return std::nullopt;
    std::vector<OrientedBox> boxes;
    for (const DecodedEntity& item : *items) {
        auto b = probe_rect_opening(router, item, *placement, dec);
        if (!b) return std::nullopt;
        boxes.push_back(*b);
    }
    return boxes;
}

GeometryResult<std::vector<Mesh>> opening_item_meshes(GeometryRouter& router, const DecodedEntity& element,
                                                      EntityDecoder& dec) {
    auto front = item_front(router, element, dec);
    if (!front) return tl::unexpected(front.error());
    std::vector<Mesh> out;
    for (const DecodedEntity& item : front->items) {
        auto m = process_item_cached(router, item, dec);
        // Skipped items leave no gap: if the second of three fails, index 1 of the result is the
        // third item.
        if (!m || m->positions.empty()) continue;
        apply_placement(router, *m, front->placement, false);
        out.push_back(std::move(*m));
    }
    return out;
}

// Each item's mesh is bounded in its own axes first, then the eight corners of that box are placed
// and bounded again. The result encloses the item but need not be tight: a disc of radius 1 turned
// by 45 degrees gets a box about 2.83 wide instead of 2.
GeometryResult<std::vector<CutBox>> opening_item_boxes(GeometryRouter& router, const DecodedEntity& element,
                                                       EntityDecoder& dec) {
    auto front = item_front(router, element, dec);
    if (!front) return tl::unexpected(front.error());
    std::vector<CutBox> out;
    const Transform& t = front->placement;
    for (const DecodedEntity& item : front->items) {
        auto m = process_item_cached(router, item, dec);
        if (!m || m->positions.empty()) continue;
        CutBox box;
        // No direction is not a failure: the box is still returned, with the field empty.
        box.direction = extrusion_direction(router, item, t, dec);
        constexpr float kMax = 3.4028235e38f;
        // Starts inside out, so the first vertex sets both ends. The minima are at 0 to 2 and the
        // maxima at 3 to 5.
        std::array<float, 6> b{kMax, kMax, kMax, -kMax, -kMax, -kMax};
        for (std::size_t i = 0; i + 3 <= m->positions.size(); i += 3) {
            for (std::size_t a = 0; a < 3; ++a) {
                b[a] = std::fmin(b[a], m->positions[i + a]);
                b[a + 3] = std::fmax(b[a + 3], m->positions[i + a]);
            }
        }
        const double inf = std::numeric_limits<double>::infinity();
        Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
        for (int c = 0; c < 8; ++c) {
            // Bits 0, 1 and 2 of c choose the maximum of x, y and z: c = 5 takes b[3], b[1] and
            // b[5]. All eight are needed because a rotation can make any corner the extreme one.
            const Vec3 corner{b[(c & 1) ? 3 : 0], b[(c & 2) ? 4 : 1], b[(c & 4) ? 5 : 2]};
            const Vec3 w = transform_point(t, corner);
            for (std::size_t a = 0; a < 3; ++a) {
                lo[a] = std::fmin(lo[a], w[a]);
                hi[a] = std::fmax(hi[a], w[a]);
            }
        }
        // Same frame as opening_item_meshes: a mesh that already carries the shift only needs the
        // placement's rotation of the offset undone; any other loses the offset here.
        Vec3 sub_vec{0, 0, 0};
        if (offset_is_due(router.origin_offset())) {
            // A shifted mesh holds p - o, which the placement turns into R(p - o) + T; taking off
            // o - Ro leaves Rp + T - o. With o = (100, 0, 0) and a quarter turn about z, sub_vec
            // is (100, -100, 0): p = (101, 0, 0) is stored as (1, 0, 0), turns to (0, 1, 0) and
            // ends at (-100, 101, 0), which is Rp - o.
            sub_vec = m->origin_shift_applied ? sub(router.origin_offset(), rotate(t, router.origin_offset()))
                                              : router.origin_offset();
        }
        box.min = sub(lo, sub_vec);
        box.max = sub(hi, sub_vec);
        out.push_back(box);
    }
    return out;
}

}  // namespace brisel::geometry
