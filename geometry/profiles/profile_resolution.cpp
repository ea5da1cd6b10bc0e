/*
 * Dispatches a profile entity on its type and builds its rings, going back through process_profile
 * with depth + 1 for the parent of a derived profile and the members of a composite. Arbitrary
 * curves are sampled and then simplified ring by ring, while parametric shapes are delegated. A
 * derived profile is resolved in full first and its points are then changed in place, so mirroring
 * and operators work on finished outlines. An error from a nested step ends the whole resolution
 * instead of giving a partial profile.
 */
#include "geometry/profiles/profile_resolution.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry/curves/curve_sampling_2d.h"
#include "geometry/curves/visit_budget.h"
#include "geometry/profiles/parametric_profile.h"
#include "geometry/profiles/simplify.h"

namespace brisel::geometry {
namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using core::ProfileCategory;
using namespace read;

// Recurses into members as well as holes, because the parent of a derived profile may be a
// composite; stopping at the outer ring and holes would leave its other outlines untransformed.
void for_each_ring(Profile2D& p, auto&& fn) {
    fn(p.outer);
    for (Ring2& h : p.holes) fn(h);
    for (Profile2D& m : p.members) for_each_ring(m, fn);
}

GeometryResult<Profile2D> resolve_derived(const ProfileProcessor& processor, const DecodedEntity& e, EntityDecoder& dec,
                                          std::uint32_t depth) {
    if (count(e) < 3) return geometry_fail("Derived profile missing ParentProfile");
    auto parent = optional_ref(dec, attr(e, 2));
    if (!parent) return tl::unexpected(parent.error());
    if (!*parent) return geometry_fail("Derived profile ParentProfile not found");
    auto profile = process_profile(processor, **parent, dec, depth + 1);
    if (!profile) return profile;
    // A mirrored profile returns here, so attribute 3 is not read for it and the reflection is its
    // whole transformation.
    if (type_of(e) == IfcType::IfcMirroredProfileDef) {
        mirror_profile(*profile);
        return profile;
    }
    const AttributeValue* op_attr = attr(e, 3);
    // A null or derived operator leaves the parent's outline as it is, and so does a value that is
    // not a reference, since optional_ref then gives none.
    if (count(e) >= 4 && !is_null_or_derived(op_attr)) {
        auto op = optional_ref(dec, op_attr);
        if (!op) return tl::unexpected(op.error());
        if (*op) {
            if (auto r = apply_profile_operator(*profile, **op, dec); !r) return tl::unexpected(r.error());
        }
    }
    return profile;
}

GeometryResult<Ring2> sample_ring(const ProfileProcessor& processor, const DecodedEntity& curve, EntityDecoder& dec) {
    auto points = get_curve_points(processor, curve, dec, 0);
    if (!points) return points;
    return simplify_profile(*points);
}

GeometryResult<Profile2D> resolve_arbitrary(const ProfileProcessor& processor, const DecodedEntity& e,
                                            EntityDecoder& dec) {
    if (count(e) < 3) return geometry_fail("Arbitrary profile missing OuterCurve");
    auto outer_curve = optional_ref(dec, attr(e, 2));
    if (!outer_curve) return tl::unexpected(outer_curve.error());
    if (!*outer_curve) return geometry_fail("Failed to resolve OuterCurve");
    auto outer = sample_ring(processor, **outer_curve, dec);
    if (!outer) return tl::unexpected(outer.error());
    Profile2D profile{std::move(*outer), {}, {}};
    // Attribute 3 is read for this one type only. Once read it must be a list: ref_list fails on a
    // null value rather than treating it as no holes.
    if (type_of(e) == IfcType::IfcArbitraryProfileDefWithVoids && count(e) >= 4) {
        auto inner = ref_list(dec, attr(e, 3));
        if (!inner) return tl::unexpected(inner.error());
        for (const DecodedEntity& curve : *inner) {
            auto ring = sample_ring(processor, curve, dec);
            if (!ring) return tl::unexpected(ring.error());
            add_hole(profile, std::move(*ring));
        }
    }
    return profile;
}

// The members of a composite lie side by side: each further member stays an outline of its own
// (with its holes) instead of being cut out of the first.
GeometryResult<Profile2D> resolve_composite(const ProfileProcessor& processor, const DecodedEntity& e,
                                            EntityDecoder& dec, std::uint32_t depth) {
    if (count(e) < 3) return geometry_fail("Composite profile missing Profiles");
    auto members = ref_list(dec, attr(e, 2));
    if (!members) return tl::unexpected(members.error());
    if (members->empty()) return geometry_fail("Composite profile has no sub-profiles");
    auto result = process_profile(processor, members->front(), dec, depth + 1);
    if (!result) return result;
    // The first member becomes the result itself and the rest are appended. For (A, (B, C), D) the
    // inner composite arrives as B with members [C], so the result is A with members [B, C, D].
    for (std::size_t i = 1; i < members->size(); ++i) {
        auto member = process_profile(processor, (*members)[i], dec, depth + 1);
        if (!member) return member;
        // Nested composites flatten into one list of outlines.
        std::vector<Profile2D> nested = std::move(member->members);
        // The nested outlines were taken out above and are appended after their owner, which keeps
        // file order and the list one level deep.
        member->members.clear();
        result->members.push_back(std::move(*member));
        for (Profile2D& n : nested) result->members.push_back(std::move(n));
    }
    return result;
}

// Gives none for a missing item as well as for one that is not a number, so callers can choose a
// default per component.
std::optional<double> coordinate(const AttributeValue* list, std::size_t i) { return number(item(list, i)); }

}  // namespace

GeometryResult<Profile2D> process_profile(const ProfileProcessor& processor, const DecodedEntity& profile,
                                          EntityDecoder& dec, std::uint32_t depth) {
    if (depth > kMaxProfileDepth) {
        return geometry_fail("Profile nesting depth " + std::to_string(depth) + " exceeds limit " +
                             std::to_string(kMaxProfileDepth) + " at " + RecordRef{id_of(profile)});
    }
    // The depth limit alone does not bound the work, as composites can repeat references: two per
    // level over 16 levels already reach 65536 profiles. The visit budget stops such fan-out.
    VisitScope scope;
    if (!scope.spend()) {
        return geometry_fail("Profile references exceed " + std::to_string(kMaxReferenceVisits) + " visits at " +
                             RecordRef{id_of(profile)});
    }
    const IfcType type = type_of(profile);
    // Handled before the registry lookup, so these two types resolve without needing a category
    // there.
    if (type == IfcType::IfcDerivedProfileDef || type == IfcType::IfcMirroredProfileDef)
        return resolve_derived(processor, profile, dec, depth);
    const auto category = core::profile_category(processor.registry, type);
    if (!category) return geometry_fail("Unsupported profile type: " + std::string(type.name()));
    switch (*category) {
        case ProfileCategory::Parametric: return process_parametric_profile(processor, profile, dec);
        case ProfileCategory::Arbitrary: return resolve_arbitrary(processor, profile, dec);
        case ProfileCategory::Composite: return resolve_composite(processor, profile, dec, depth);
    }
    return geometry_fail("Unsupported profile type: " + std::string(type.name()));
}

// Negating x flips the sign of a ring's area, and reversing the point order flips it back. A ring
// that repeats its first point at the end still does so afterwards.
void mirror_profile(Profile2D& profile) {
    for_each_ring(profile, [](Ring2& ring) {
        for (Point2& p : ring) p.x = -p.x;
        std::reverse(ring.begin(), ring.end());
    });
}

GeometryResult<std::optional<Direction2>> read_operator_axis(const AttributeValue* value, EntityDecoder& dec,
                                                             Direction2 fallback) {
    // An empty optional differs from the fallback: it tells apply_profile_operator to derive this
    // axis from the other one, while a returned fallback counts as a given axis.
    if (!value || is_null_or_derived(value)) return std::optional<Direction2>{};
    auto e = optional_ref(dec, value);
    if (!e) return tl::unexpected(e.error());
    if (!*e) return std::optional<Direction2>{};
    const AttributeValue* ratios = count(**e) > 0 ? attr(**e, 0) : nullptr;
    if (!is_list(ratios)) return geometry_fail("Missing operator axis ratios");
    // Components default one by one, so an axis 2 with the single ratio 3 becomes (3, 1) before
    // normalising.
    const double x = coordinate(ratios, 0).value_or(fallback.x);
    const double y = coordinate(ratios, 1).value_or(fallback.y);
    const double len = std::sqrt(x * x + y * y);
    // Written as a negated comparison so that a NaN length also takes the fallback.
    if (!(len > 1e-10)) return std::optional<Direction2>(fallback);
    return std::optional<Direction2>(Direction2{x / len, y / len});
}

// All attributes are read before the first point changes, so a failure leaves the profile as it
// was. Without an origin the translation is zero.
GeometryResult<void> apply_profile_operator(Profile2D& profile, const DecodedEntity& op, EntityDecoder& dec) {
    double ox = 0.0, oy = 0.0;
    if (count(op) >= 3) {
        auto origin = optional_ref(dec, attr(op, 2));
        if (!origin) return tl::unexpected(origin.error());
        if (*origin) {
            const AttributeValue* coords = count(**origin) > 0 ? attr(**origin, 0) : nullptr;
            if (!is_list(coords)) return geometry_fail("Missing operator origin coordinates");
            ox = coordinate(coords, 0).value_or(0.0);
            oy = coordinate(coords, 1).value_or(0.0);
        }
    }
    const double s1 = number_at(op, 3).value_or(1.0);
    // The y scale follows the x scale unless the operator is non-uniform and gives its own value.
    double s2 = s1;
    if (type_of(op) == IfcType::IfcCartesianTransformationOperator2DnonUniform) s2 = number_at(op, 4).value_or(s1);

    auto axis1 = read_operator_axis(count(op) >= 1 ? attr(op, 0) : nullptr, dec, {1.0, 0.0});
    if (!axis1) return tl::unexpected(axis1.error());
    auto axis2 = read_operator_axis(count(op) >= 2 ? attr(op, 1) : nullptr, dec, {0.0, 1.0});
    if (!axis2) return tl::unexpected(axis2.error());

    Direction2 x{1.0, 0.0}, y{0.0, 1.0};
    // Two given axes are used as they stand, without being made perpendicular, so they can skew
    // the outline. A single axis gets its partner by a quarter turn: axis 1 = (0, 1) gives y =
    // (-1, 0).
    if (*axis1 && *axis2) {
        x = **axis1;
        y = **axis2;
    } else if (*axis1) {
        x = **axis1;
        y = {-x.y, x.x};
    } else if (*axis2) {
        y = **axis2;
        x = {y.y, -y.x};
    }
    // The sign of the full determinant decides, so a negative scale can cancel a left-handed axis
    // pair. With axes (1, 0) and (0, -1) and scale 1 it is -1, and the rings are reversed to keep
    // their sense of rotation.
    const bool mirrors = (x.x * y.y - x.y * y.x) * (s1 * s2) < 0.0;
    for_each_ring(profile, [&](Ring2& ring) {
        for (Point2& p : ring) {
            const double px = p.x, py = p.y;
            // Scales along the profile's own axes, then turns, then moves. With scale 2, axis 1 =
            // (0, 1) and origin (10, 0), the point (1, 0) lands on (10, 2).
            p = {ox + s1 * px * x.x + s2 * py * y.x, oy + s1 * px * x.y + s2 * py * y.y};
        }
        if (mirrors) std::reverse(ring.begin(), ring.end());
    });
    return {};
}

}  // namespace brisel::geometry
