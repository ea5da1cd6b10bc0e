/*
 * Turns a product's placement record into a transform by walking up its parents and multiplying
 * parent by child at each step. resolve_chain is the hub: it picks the resolver for the record's
 * type, and the resolver calls back into it for the parent, if there is one. Two things outlive a
 * call: the decoder's cache of world placements and a thread-local pointer to the innermost
 * PlacementRootScope, which ends chains early and keeps that cache out. Results stay in model
 * units until scale_translation is applied, once, to the finished transform. A parent that cannot
 * be decoded is an error, while gaps in grid and linear positions fall back to a simpler position.
 */
#include "geometry/router/placement.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/curves/curve_sampling_3d.h"
#include "geometry/processors/alignment/alignment_model.h"
#include "geometry/processors/alignment/curve_segment_axis.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/readers/profile_processor.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/router.h"

namespace brisel::geometry {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// The placements on the chain being resolved (to catch cycles) and whether any parent was cut at
// the depth limit (such results depend on where the chain was entered and are not cached).
struct ChainState {
    std::vector<std::uint32_t> on_chain;
    // Not reset during a resolution, so the levels between the cut and the element, finished after
    // it, stay out of the cache as well.
    bool truncated = false;
};

// Takes the null pointer too, so the result of get(i) can be passed unchecked and dereferenced
// once this is false.
bool is_absent(const AttributeValue* v) { return v == nullptr || v->is_null() || v->is_derived(); }

// Innermost live scope of this thread, or null when chains run up to the world.
thread_local PlacementRootScope* t_root_scope = nullptr;

Transform from_cache(const core::PlacementMatrix& m) {
    Transform t;
    t.m = m;
    return t;
}

GeometryResult<Transform> resolve_chain(const DecodedEntity& p, EntityDecoder& dec, std::uint32_t depth,
                                        ChainState& st);

// Parent of a grid or linear placement: attribute 0 when it is a reference.
GeometryResult<Transform> ref_parent(const DecodedEntity& p, EntityDecoder& dec, std::uint32_t depth, ChainState& st) {
    const auto ref = p.ref_at(0);
    // Without a parent reference the placement is relative to the world. A parent that is named
    // but cannot be decoded fails the whole chain instead.
    if (!ref) return Transform::identity();
    auto parent = dec.decode_by_id(*ref);
    if (!parent) return tl::unexpected(GeometryError(parent.error()));
    return resolve_chain(*parent, dec, depth + 1, st);
}

std::optional<std::vector<Vec3>> sample_curve(const DecodedEntity& curve, EntityDecoder& dec) {
    ProfileProcessor fresh;  // a new registry at detail level 2
    auto pts = get_curve_points_3d(fresh, curve, dec, 0);
    if (!pts || pts->size() < 2) return std::nullopt;
    return std::move(*pts);
}

GeometryResult<Transform> resolve_grid(const DecodedEntity& g, EntityDecoder& dec, std::uint32_t depth,
                                       ChainState& st) {
    // A failing parent is fatal, a failing grid is not: with no readable intersection `local`
    // stays the identity and the element sits at the parent's origin.
    auto parent = ref_parent(g, dec, depth, st);
    if (!parent) return parent;
    Transform local = Transform::identity();
    if (const auto loc_id = g.ref_at(1)) {
        auto loc = dec.decode_by_id(*loc_id);
        if (loc && loc->ifc_type == IfcType::IfcVirtualGridIntersection) {
            if (const auto q = grid_intersection_point(*loc, dec)) {
                if (const auto d = grid_ref_direction(g, {(*q)[0], (*q)[1]}, dec)) {
                    // Not zero, since grid_ref_direction gives none for anything shorter than
                    // 1e-9.
                    const double len = std::hypot((*d)[0], (*d)[1]);
                    local = direction_to_transform((*d)[0] / len, (*d)[1] / len);
                }
                // Written after the rotation, because that assignment replaces the whole
                // transform.
                local(0, 3) = (*q)[0];
                local(1, 3) = (*q)[1];
                local(2, 3) = (*q)[2];
            }
        }
    }
    return multiply_transforms(*parent, local);
}

// Attribute `i` of an IfcAxis2PlacementLinear as a unit direction; none when absent, unreadable
// or of no length.
std::optional<Vec3> placement_direction(const DecodedEntity& placement, std::size_t i, EntityDecoder& dec) {
    const auto ref = placement.ref_at(i);
    if (!ref) return std::nullopt;
    auto e = dec.decode_by_id(*ref);
    if (!e || e->ifc_type != IfcType::IfcDirection) return std::nullopt;
    auto d = read_direction(*e);
    // The finite test is needed beside the length test: a NaN or infinite length would pass the
    // comparison with 1e-9 and spoil the division.
    if (!d || !std::isfinite(length(*d)) || length(*d) <= 1e-9) return std::nullopt;
    return scale(*d, 1.0 / length(*d));
}

// The point and unit tangent at distance `s` along a placement's basis curve. An alignment axis
// (a gradient, segmented reference or segment-wise composite curve) is evaluated through its
// model: the distance is a station along the plan and the point carries the profile's height.
// Other curves are sampled and walked as a polyline.
std::optional<PolylineSample> curve_sample_at(const DecodedEntity& curve, double s, EntityDecoder& dec) {
    if (is_curve_segment_axis(curve, dec)) {
        auto model = read_curve_segment_axis(curve, dec);
        // An axis that cannot be read leaves the placement to its CartesianPosition.
        if (!model || !*model || (**model).horizontal.empty() || !std::isfinite(s)) return std::nullopt;
        const StationFrame f = evaluate_station(**model, s);
        for (double v : {f.position[0], f.position[1], f.position[2], f.tangent[0], f.tangent[1], f.tangent[2]}) {
            if (!std::isfinite(v)) return std::nullopt;
        }
        return PolylineSample{
            {f.position[0], f.position[1], f.position[2]}, {f.tangent[0], f.tangent[1]}, f.tangent[2]};
    }
    const auto pts = sample_curve(curve, dec);
    if (!pts) return std::nullopt;
    return sample_polyline_at_distance(*pts, s);
}

// Builds the local frame from a distance along a curve: first the point and tangent there, then
// axes from the tangent, then the offsets, then the placement's own axes. A missing link gives
// none, which sends resolve_linear on to the CartesianPosition.
std::optional<Transform> linear_frame(const DecodedEntity& p, EntityDecoder& dec) {
    const auto rel_id = p.ref_at(1);
    if (!rel_id) return std::nullopt;
    auto rel = dec.decode_by_id(*rel_id);
    if (!rel || rel->ifc_type != IfcType::IfcAxis2PlacementLinear) return std::nullopt;
    if (is_absent(rel->get(0))) return std::nullopt;
    auto expr = dec.decode_optional_by_id(*rel->get(0));
    if (!expr || !*expr || (**expr).ifc_type != IfcType::IfcPointByDistanceExpression) return std::nullopt;
    const DecodedEntity& e = **expr;
    const auto s = e.as_float(0);
    if (!s) return std::nullopt;
    const double lateral = e.as_float(1).value_or(0.0);
    const double vertical = e.as_float(2).value_or(0.0);
    const double longitudinal = e.as_float(3).value_or(0.0);
    if (e.attribute_count() < 5 || is_absent(e.get(4))) return std::nullopt;
    auto curve = dec.decode_optional_by_id(*e.get(4));
    if (!curve || !*curve) return std::nullopt;
    const auto sample = curve_sample_at(**curve, *s, dec);
    if (!sample) return std::nullopt;
    const Vec3 t{sample->tangent_xy[0], sample->tangent_xy[1], sample->tangent_z};
    Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // x follows the tangent, y is level and to its left seen from above, z completes the
    // right-handed set. On a grade with tangent (0.8, 0, 0.6), y is (0, 1, 0) and z is (-0.6, 0,
    // 0.8). A vertical tangent has no level left side, so the default axes stay.
    if (std::hypot(t[0], t[1]) > 1e-9) {
        x = scale(t, 1.0 / length(t));
        y = {-x[1], x[0], 0.0};
        y = scale(y, 1.0 / length(y));
        z = cross(x, y);
        z = scale(z, 1.0 / length(z));
    }
    // With the default axes, the point (100, 0, 10) and offsets of 2 longitudinal, 3 lateral and 1
    // vertical give (102, 3, 11). This must come before the axes are turned below.
    const Vec3 origin = add(add(add(sample->point, scale(x, longitudinal)), scale(y, lateral)), scale(z, vertical));
    // The offsets belong to the distance expression and follow the curve's frame; the placement's
    // own Axis and RefDirection, when given, turn its axes (a vertical Axis keeps an element
    // upright on a grade, as the file's CartesianPosition has it).
    const auto axis = placement_direction(*rel, 1, dec);
    const auto ref = placement_direction(*rel, 2, dec);
    if (axis || ref) {
        const Vec3 zz = axis ? *axis : z;
        Vec3 xx = ref ? *ref : x;
        // Takes out the part of x that lies along z, so the axes end up square. Axis (0, 0, 1) on
        // the tangent (0.8, 0, 0.6) leaves (0.8, 0, 0), hence x (1, 0, 0) and y (0, 1, 0). If
        // nothing is left, the two were parallel and the curve's axes are kept, the given Axis
        // included.
        xx = sub(xx, scale(zz, dot(xx, zz)));
        if (length(xx) > 1e-9) {
            z = zz;
            x = scale(xx, 1.0 / length(xx));
            y = cross(z, x);
        }
    }
    Transform local = Transform::identity();
    for (int r = 0; r < 3; ++r) {
        // The axes are the columns of the rotation and the origin is the fourth column.
        local(r, 0) = x[static_cast<std::size_t>(r)];
        local(r, 1) = y[static_cast<std::size_t>(r)];
        local(r, 2) = z[static_cast<std::size_t>(r)];
        local(r, 3) = origin[static_cast<std::size_t>(r)];
    }
    return local;
}

GeometryResult<Transform> resolve_linear(const DecodedEntity& p, EntityDecoder& dec, std::uint32_t depth,
                                         ChainState& st) {
    auto parent = ref_parent(p, dec, depth, st);
    if (!parent) return parent;
    Transform local = Transform::identity();
    if (auto frame = linear_frame(p, dec)) {
        local = *frame;
    } else if (const auto cart = p.ref_at(2)) {
        auto e = dec.decode_by_id(*cart);
        if (e && e->ifc_type == IfcType::IfcAxis2Placement3D) {
            auto t = read_axis2_placement_3d(*e, dec);
            // An unreadable position leaves the identity here, so the element stays at its parent;
            // resolve_local passes the same failure on as an error.
            if (t) local = *t;
        }
    }
    return multiply_transforms(*parent, local);
}

GeometryResult<Transform> resolve_local(const DecodedEntity& p, EntityDecoder& dec, std::uint32_t depth,
                                        ChainState& st) {
    Transform parent = Transform::identity();
    if (!is_absent(p.get(0))) {
        auto e = dec.decode_optional_by_id(*p.get(0));
        if (!e) return tl::unexpected(GeometryError(e.error()));
        // An empty result counts as having no parent, unlike a decoding error, which ends the
        // chain.
        if (*e) {
            auto t = resolve_chain(**e, dec, depth + 1, st);
            if (!t) return t;
            parent = *t;
        }
    }
    Transform relative = Transform::identity();
    if (!is_absent(p.get(1))) {
        auto e = dec.decode_optional_by_id(*p.get(1));
        if (!e) return tl::unexpected(GeometryError(e.error()));
        // A relative placement of another type, such as a 2D one, contributes the identity.
        if (*e && (**e).ifc_type == IfcType::IfcAxis2Placement3D) {
            auto t = read_axis2_placement_3d(**e, dec);
            if (!t) return t;
            relative = *t;
        }
    }
    // The child's position is expressed in the parent's axes, so the parent goes on the left. A
    // parent at (10, 0, 0) turned 90 degrees about z with a child at (5, 0, 0) gives (10, 5, 0).
    return multiply_transforms(parent, relative);
}

GeometryResult<Transform> resolve_chain(const DecodedEntity& p, EntityDecoder& dec, std::uint32_t depth,
                                        ChainState& st) {
    // The starting placement has depth 0, so it and 32 parents are resolved and the one at depth
    // 33 is cut. The test precedes the stop and cache lookups, so it cuts there even when a result
    // is at hand.
    if (depth > kPlacementDepthLimit) {
        st.truncated = true;
        return Transform::identity();
    }
    // Inside a scope the chain is not the world one: the cache of world placements stays out.
    PlacementRootScope* const scope = t_root_scope;
    if (scope) {
        // Looked up before the type and cycle checks: a stop may be of any type, and nothing above
        // it is decoded. Marking it reached lets the caller tell a result in the stops' frame from
        // one that ran past them.
        if (const auto* stop = scope->stop_at(p.id)) {
            scope->mark_reached();
            return stop->transform;
        }
    } else if (const auto cached = dec.cached_placement(p.id)) {
        return from_cache(*cached);
    }
    const bool local = p.ifc_type == IfcType::IfcLocalPlacement;
    const bool grid = p.ifc_type == IfcType::IfcGridPlacement;
    const bool linear = p.ifc_type == IfcType::IfcLinearPlacement;
    if (!local && !grid && !linear) return Transform::identity();
    // Placement A under B under A fails when A comes up again with both on the list. The depth
    // limit alone would end the recursion too, but with a meaningless position. A loop of more
    // than 33 placements is cut by that limit before it closes.
    if (std::find(st.on_chain.begin(), st.on_chain.end(), p.id) != st.on_chain.end())
        return geometry_fail("Placement cycle detected at " + RecordRef{p.id});
    st.on_chain.push_back(p.id);
    auto t = local  ? resolve_local(p, dec, depth, st)
             : grid ? resolve_grid(p, dec, depth, st)
                    : resolve_linear(p, dec, depth, st);
    st.on_chain.pop_back();
    // Runs at each level on the way back, so a parent shared by many elements is resolved once and
    // found by the next chain. Failed, cut and scoped results are kept out: the last are relative
    // to a stop, not to the world.
    if (t && !st.truncated && !scope) dec.cache_placement(p.id, t->m);
    return t;
}

}  // namespace

GeometryResult<Transform> resolve_placement_chain(const DecodedEntity& placement, EntityDecoder& decoder,
                                                  std::uint32_t depth, bool* truncated) {
    ChainState st;
    auto t = resolve_chain(placement, decoder, depth, st);
    // Written on failure as well, so the caller's flag does not depend on its earlier value.
    if (truncated) *truncated = st.truncated;
    return t;
}

GeometryResult<Transform> element_placement(GeometryRouter& router, const DecodedEntity& element,
                                            const DecodedEntity& placement, EntityDecoder& decoder) {
    bool truncated = false;
    auto t = resolve_placement_chain(placement, decoder, 0, &truncated);
    if (!t) return t;
    // A cut chain is reported but not refused, so the element still appears, placed as if its 32nd
    // parent lay at the world origin.
    if (truncated)
        record_element_loss(router,
                            "placement chain deeper than " + std::to_string(kPlacementDepthLimit) +
                                " parents: the placements beyond were left out",
                            "element #" + std::to_string(element.id) + ": the chain of placement #" +
                                std::to_string(placement.id) + " was cut after " +
                                std::to_string(kPlacementDepthLimit) + " parents");
    // Scaled only now, because the cache holds unscaled transforms that later chains multiply
    // with.
    scale_translation(*t, router.unit_scale());
    return t;
}

GeometryResult<Transform> resolve_object_placement(const DecodedEntity& element, EntityDecoder& decoder) {
    const auto ref = element.attribute_count() >= 6 ? element.ref_at(5) : std::nullopt;
    if (!ref) return Transform::identity();
    auto p = decoder.decode_by_id(*ref);
    if (!p) return tl::unexpected(GeometryError(p.error()));
    return resolve_placement_chain(*p, decoder, 0);
}

// The previous scope is saved before this one takes its place. Scopes must therefore end in the
// reverse order of their creation and on the thread that made them.
PlacementRootScope::PlacementRootScope(std::vector<Stop> stops) : stops_(std::move(stops)), outer_(t_root_scope) {
    t_root_scope = this;
}

PlacementRootScope::~PlacementRootScope() { t_root_scope = outer_; }

// Only this scope's stops are searched, so an inner scope hides the outer one's. The pointer is
// into stops_ and is valid while the scope lives.
const PlacementRootScope::Stop* PlacementRootScope::stop_at(std::uint32_t placement) const {
    for (const Stop& s : stops_)
        if (s.placement == placement) return &s;
    return nullptr;
}

// Climbs from the element's placement, adding one stop for each parent. If the element sits at (5,
// 0, 0) under its parent, the parent's stop is a move by (-5, 0, 0), and a neighbour at (7, 0, 0)
// under that parent then resolves to (2, 0, 0) in the element's frame.
std::vector<PlacementRootScope::Stop> own_frame_stops(const DecodedEntity& element, EntityDecoder& decoder) {
    std::vector<PlacementRootScope::Stop> stops;
    const auto ref = element.attribute_count() >= 6 ? element.ref_at(5) : std::nullopt;
    if (!ref) return stops;
    auto own = decoder.decode_by_id(*ref);
    if (!own) return stops;
    stops.push_back({own->id, Transform::identity()});
    DecodedEntity cur = *own;
    // Only local placements are climbed further; a grid or linear one ends the list after its own
    // stop. The size test allows the element's placement and 32 parents, matching the depth limit.
    while (stops.size() <= kPlacementDepthLimit && cur.ifc_type == IfcType::IfcLocalPlacement) {
        const auto parent_ref = cur.ref_at(0);
        if (!parent_ref) break;
        auto parent = decoder.decode_by_id(*parent_ref);
        if (!parent) break;
        bool seen = false;
        for (const auto& s : stops) seen = seen || s.placement == parent->id;
        // A parent already listed means the chain loops, and climbing on would repeat it.
        if (seen) break;
        // The element's chain up to just below the parent, inverted.
        std::optional<Transform> below;
        {
            // Making the parent the identity leaves just the part of the chain beneath it. This
            // scope also hides an outer one for the time being, and the braces end it before the
            // next parent is taken up.
            PlacementRootScope scope({{parent->id, Transform::identity()}});
            bool truncated = false;
            auto t = resolve_placement_chain(*own, decoder, 0, &truncated);
            // Without the reached test, a chain that never passed the parent would be taken as
            // relative to it.
            if (t && !truncated && scope.reached()) below = *t;
        }
        const auto inverse = below ? invert_transform(*below) : std::nullopt;
        if (!inverse) break;
        stops.push_back({parent->id, *inverse});
        cur = *parent;
    }
    return stops;
}

std::optional<Transform> placement_in_frame(const DecodedEntity& element,
                                            const std::vector<PlacementRootScope::Stop>& stops, EntityDecoder& decoder,
                                            double unit_scale) {
    const auto ref = element.attribute_count() >= 6 ? element.ref_at(5) : std::nullopt;
    if (!ref) return std::nullopt;
    auto p = decoder.decode_by_id(*ref);
    if (!p) return std::nullopt;
    PlacementRootScope scope(stops);
    bool truncated = false;
    auto t = resolve_placement_chain(*p, decoder, 0, &truncated);
    // A chain that met no stop is relative to the world, so its transform would be in the wrong
    // frame.
    if (!t || truncated || !scope.reached()) return std::nullopt;
    scale_translation(*t, unit_scale);
    return *t;
}

// Touches the translation alone; rotation has no unit. At a scale of 0.001 a translation of 2500
// becomes 2.5, and a second call would shrink it again, so each transform is scaled once.
void scale_translation(Transform& t, double unit_scale) {
    if (!scale_is_due(unit_scale)) return;
    t(0, 3) *= unit_scale;
    t(1, 3) *= unit_scale;
    t(2, 3) *= unit_scale;
}

GeometryResult<Transform> element_world_transform(const GeometryRouter& router, const DecodedEntity& element,
                                                  EntityDecoder& decoder) {
    auto t = resolve_object_placement(element, decoder);
    if (t) scale_translation(*t, router.unit_scale());
    return t;
}

std::optional<GridLine> grid_axis_line(const DecodedEntity& axis, EntityDecoder& dec) {
    if (axis.attribute_count() < 2) return std::nullopt;
    const auto ref = axis.ref_at(1);
    if (!ref) return std::nullopt;
    auto curve = dec.decode_by_id(*ref);
    if (!curve) return std::nullopt;
    const auto pts = sample_curve(*curve, dec);
    if (!pts) return std::nullopt;
    const Vec3& a = pts->front();
    const Vec3& b = pts->back();
    // The axis is reduced to the straight line between its end points in plan. The direction keeps
    // the full length and is not a unit vector, which the code below allows for.
    GridLine line{{a[0], a[1]}, {b[0] - a[0], b[1] - a[1]}};
    if (std::hypot(line.direction[0], line.direction[1]) < 1e-9) return std::nullopt;
    return line;
}

// Meets two grid axes, each first moved sideways by its offset. Traced below: axis 1 from (0, 0)
// along (10, 0), axis 2 from (4, -5) along (0, 10), offsets (1, 2, 3).
std::optional<Vec3> grid_intersection_point(const DecodedEntity& v, EntityDecoder& dec) {
    if (v.attribute_count() == 0) return std::nullopt;
    auto axes = dec.decode_ref_list(*v.get(0));
    if (!axes || axes->size() < 2) return std::nullopt;
    auto l1 = grid_axis_line((*axes)[0], dec);
    auto l2 = grid_axis_line((*axes)[1], dec);
    if (!l1 || !l2) return std::nullopt;
    double o[3] = {0, 0, 0};
    if (const auto* list = v.get(1) ? v.get(1)->as_list() : nullptr) {
        // Missing or non-numeric offsets count as zero. The third is the height of the result.
        for (std::size_t i = 0; i < 3 && i < list->size(); ++i) o[i] = core::attribute_as_f64((*list)[i]).value_or(0.0);
    }
    const Vec2 d1 = l1->direction, d2 = l2->direction;
    // The cross product of the directions, 10 * 10 - 0 = 100 in the example. Near zero the axes
    // are parallel and do not meet, and the division below would fail.
    const double c = d1[0] * d2[1] - d1[1] * d2[0];
    if (std::fabs(c) < 1e-9) return std::nullopt;
    Vec2 p1 = l1->start, p2 = l2->start;
    const double n1 = std::hypot(d1[0], d1[1]), n2 = std::hypot(d2[0], d2[1]);
    // A positive offset moves a line to the left of its direction: (0, 0) becomes (0, 1) and (4,
    // -5) becomes (2, -5).
    if (n1 >= 1e-9) p1 = {p1[0] + o[0] * -d1[1] / n1, p1[1] + o[0] * d1[0] / n1};
    if (n2 >= 1e-9) p2 = {p2[0] + o[1] * -d2[1] / n2, p2[1] + o[1] * d2[0] / n2};
    // Position along axis 1 as a fraction of its length: (2 * 10 - (-6) * 0) / 100 = 0.2, which
    // gives (2, 1, 3). It is not clamped, so axes may meet beyond their drawn ends.
    const double t = ((p2[0] - p1[0]) * d2[1] - (p2[1] - p1[1]) * d2[0]) / c;
    return Vec3{p1[0] + t * d1[0], p1[1] + t * d1[1], o[2]};
}

std::optional<Vec2> grid_ref_direction(const DecodedEntity& g, const Vec2& q, EntityDecoder& dec) {
    if (g.attribute_count() < 3) return std::nullopt;
    const auto ref = g.ref_at(2);
    if (!ref) return std::nullopt;
    auto e = dec.decode_by_id(*ref);
    if (!e) return std::nullopt;
    Vec2 v{};
    if (e->ifc_type == IfcType::IfcDirection) {
        auto d = read_direction(*e);
        if (!d) return std::nullopt;
        v = {(*d)[0], (*d)[1]};
    } else if (e->ifc_type == IfcType::IfcVirtualGridIntersection) {
        const auto r = grid_intersection_point(*e, dec);
        if (!r) return std::nullopt;
        // The direction runs from the placement's own intersection to this one: from (2, 1) to (2,
        // 6) it is (0, 5). The caller brings it to unit length.
        v = {(*r)[0] - q[0], (*r)[1] - q[1]};
    } else {
        return std::nullopt;
    }
    // Two intersections at the same spot, or a vertical direction, define no heading in plan; the
    // caller then leaves the axes unturned.
    if (std::hypot(v[0], v[1]) < 1e-9) return std::nullopt;
    return v;
}

namespace {

PolylineSample make_sample(const Vec3& point, const Vec3& dir) {
    const double l = length(dir);
    // A direction without length, as between two equal points, becomes the x axis, so the tangent
    // is not divided by zero.
    const Vec3 t = l > 1e-12 ? scale(dir, 1.0 / l) : Vec3{1, 0, 0};
    return {point, {t[0], t[1]}, t[2]};
}

}  // namespace

// Walks the segments, with `a` as the length already passed. For points (0, 0, 0), (10, 0, 0),
// (10, 5, 0) and s = 12, the first segment leaves a = 10, then f = 2 / 5 = 0.4 gives (10, 2, 0)
// with tangent (0, 1, 0). A distance outside the line is held at the nearer end, not extended.
std::optional<PolylineSample> sample_polyline_at_distance(std::span<const Vec3> pts, double s) {
    if (pts.size() < 2) return std::nullopt;
    if (s <= 0.0) return make_sample(pts[0], sub(pts[1], pts[0]));
    double a = 0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Vec3 d = sub(pts[i + 1], pts[i]);
        const double l = length(d);
        // Repeated points add no length and would divide by zero below.
        if (l < 1e-12) continue;
        // Strictly less, so a distance exactly at a corner stays on the earlier segment: s = 10
        // above gives (10, 0, 0) with the tangent still along x.
        if (a + l < s) {
            a += l;
            continue;
        }
        const double f = std::clamp((s - a) / l, 0.0, 1.0);
        return make_sample(add(pts[i], scale(d, f)), scale(d, 1.0 / l));
    }
    return make_sample(pts.back(), sub(pts[pts.size() - 1], pts[pts.size() - 2]));
}

}  // namespace brisel::geometry
