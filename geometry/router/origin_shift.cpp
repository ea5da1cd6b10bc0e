/*
 * Finds the point by which a model far from its origin is to be shifted, in metres.
 * compute_model_origin drives it: elements are decoded one after another, each is reduced to one
 * world position from its placement and, when that lies near, from a stored vertex of its shape,
 * and the per-axis median decides. The file's bytes are scanned for bounds only when no element
 * gave a position. A failure on the way yields no sample instead of an error, so an unreadable
 * element merely drops out.
 */
#include "geometry/router/origin_shift.h"

#include <algorithm>
#include <cmath>

#include "core/model_bounds.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/router/element.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "geometry/router/item_dispatch.h"

namespace brisel::geometry {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// Both are compared axis by axis after unit scaling. The first decides whether a placement alone
// will do as a sample, the second whether the final point is far enough out to shift at all.
constexpr double kFarSample = 1000.0;
constexpr double kFarShift = 10000.0;

bool any_far(const Vec3& p, double threshold) {
    return std::fabs(p[0]) > threshold || std::fabs(p[1]) > threshold || std::fabs(p[2]) > threshold;
}

std::optional<std::vector<DecodedEntity>> representations(const DecodedEntity& element, EntityDecoder& dec,
                                                          std::size_t min_attrs) {
    const auto ref = element.ref_at(6);
    if (!ref) return std::nullopt;
    auto shape = dec.decode_by_id(*ref);
    // The attribute count is tested before get(2) is dereferenced below, so min_attrs must be at
    // least 3.
    if (!shape || !is_product_shape(shape->ifc_type) || shape->attribute_count() < min_attrs) return std::nullopt;
    auto reps = dec.decode_ref_list(*shape->get(2));
    if (!reps) return std::nullopt;
    return std::move(*reps);
}

std::optional<Vec3> items_sample_point(const core::AttributeValue* items, EntityDecoder& dec,
                                       std::vector<std::uint32_t>& seen_maps);

// A mapped item's sample in model units: the first stored vertex of its map's geometry (or the
// map's own origin when none is stored) moved by MappingOrigin and MappingTarget, as the item's
// geometry is. Each map is looked into once, which bounds nested and cyclic maps.
std::optional<Vec3> mapped_sample_point(const DecodedEntity& item, EntityDecoder& dec,
                                        std::vector<std::uint32_t>& seen_maps) {
    if (seen_maps.size() >= kMappedItemDepthLimit) return std::nullopt;
    const auto map_id = item.ref_at(0);
    if (!map_id || std::find(seen_maps.begin(), seen_maps.end(), *map_id) != seen_maps.end()) return std::nullopt;
    // Noted before the map is followed, so a map that contains itself meets its own id on the way
    // down and stops. Ids are not taken off again: the limit above counts all maps entered for one
    // element, nested or side by side.
    seen_maps.push_back(*map_id);
    auto map = dec.decode_by_id(*map_id);
    if (!map || map->ifc_type != IfcType::IfcRepresentationMap) return std::nullopt;
    Transform g = Transform::identity();
    if (const auto target = item.ref_at(1)) {
        auto op = dec.decode_by_id(*target);
        if (!op) return std::nullopt;
        auto t = read_transformation_operator(*op, dec);
        if (!t) return std::nullopt;
        g = *t;
    }
    if (const auto origin_id = map->ref_at(0)) {
        auto origin = dec.decode_by_id(*origin_id);
        if (origin && origin->ifc_type == IfcType::IfcAxis2Placement3D) {
            auto o = read_axis2_placement_3d(*origin, dec);
            if (!o) return std::nullopt;
            // The origin acts on the point first, the target second. With an origin moved by 10
            // along x and a target that doubles, a vertex at 0 lands at 20; the other order would
            // give 10.
            g = multiply_transforms(g, *o);
        }
    }
    Vec3 p{0, 0, 0};
    if (const auto rep_id = map->ref_at(1)) {
        auto rep = dec.decode_by_id(*rep_id);
        if (rep && rep->attribute_count() > 3) {
            if (auto q = items_sample_point(rep->get(3), dec, seen_maps)) p = *q;
        }
    }
    const Vec3 w = transform_point(g, p);
    if (!std::isfinite(w[0]) || !std::isfinite(w[1]) || !std::isfinite(w[2])) return std::nullopt;
    return w;
}

// The first stored vertex among a representation's Items, through mapped items too.
std::optional<Vec3> items_sample_point(const core::AttributeValue* items, EntityDecoder& dec,
                                       std::vector<std::uint32_t>& seen_maps) {
    const auto* list = items ? items->as_list() : nullptr;
    if (!list) return std::nullopt;
    for (const auto& v : *list) {
        const auto id = v.as_entity_ref();
        if (!id) continue;
        if (auto p = dec.raw_point3(*id)) return Vec3{(*p)[0], (*p)[1], (*p)[2]};
        auto item = dec.decode_lean_by_id(*id);
        if (!item) continue;
        if (item->ifc_type == IfcType::IfcMappedItem) {
            if (auto p = mapped_sample_point(*item, dec, seen_maps)) return p;
            continue;
        }
        if (auto p = raw_item_sample(*item, dec)) return p;
    }
    return std::nullopt;
}

}  // namespace

// Each axis is sorted on its own, so the result need not be one of the samples, and a few stray
// elements cannot drag it away. An even count takes the upper middle: x values 0, 0, 20000, 30000
// give index 2, so 20000. The sort needs values free of NaN, which element_placement_translation
// ensures.
ModelOrigin median_translation(std::span<const Vec3> s) {
    if (s.empty()) return {0, 0, 0};
    std::vector<double> axes[3];
    for (const Vec3& p : s) {
        for (std::size_t a = 0; a < 3; ++a) axes[a].push_back(p[a]);
    }
    ModelOrigin m{};
    for (std::size_t a = 0; a < 3; ++a) {
        std::sort(axes[a].begin(), axes[a].end());
        m[a] = axes[a][s.size() / 2];
    }
    // One far axis keeps all three values: (12, 25000, 3) is returned whole, while exactly 10000
    // on the largest axis still gives zero.
    return any_far(m, kFarShift) ? m : ModelOrigin{0, 0, 0};
}

bool has_non_surface3d_representation(const std::vector<DecodedEntity>& reps) {
    for (const DecodedEntity& r : reps) {
        if (r.ifc_type != IfcType::IfcShapeRepresentation) continue;
        const auto label = representation_label(r);
        if (label && is_accepted_representation(*label) && *label != "Surface3D") return true;
    }
    return false;
}

bool has_sampleable_representation(const DecodedEntity& element, EntityDecoder& dec) {
    auto reps = representations(element, dec, 3);
    return reps && has_non_surface3d_representation(*reps);
}

std::optional<Vec3> representation_sample_point(const DecodedEntity& element, EntityDecoder& dec) {
    auto reps = representations(element, dec, 3);
    if (!reps) return std::nullopt;
    std::vector<std::uint32_t> seen_maps;
    for (const DecodedEntity& r : *reps) {
        if (r.ifc_type != IfcType::IfcShapeRepresentation || r.attribute_count() <= 3) continue;
        if (auto p = items_sample_point(r.get(3), dec, seen_maps)) return p;
    }
    return std::nullopt;
}

std::optional<Vec3> element_placement_translation(GeometryRouter& router, const DecodedEntity& element,
                                                  EntityDecoder& dec) {
    if (element.attribute_count() < 7 || element.get(6)->is_null() || element.get(6)->is_derived()) return std::nullopt;
    auto t = resolve_object_placement(element, dec);
    if (!t) return std::nullopt;
    scale_translation(*t, router.unit_scale());
    const Vec3 tr{(*t)(0, 3), (*t)(1, 3), (*t)(2, 3)};
    for (double v : tr) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    // A far placement settles the sample without reading any geometry. A near one may still carry
    // geometry with large coordinates, hence the vertex below.
    if (std::fabs(tr[0]) >= kFarSample || std::fabs(tr[1]) >= kFarSample || std::fabs(tr[2]) >= kFarSample) return tr;
    if (const auto p = representation_sample_point(element, dec)) {
        // The vertex is scaled before the transform because the translation was scaled already. In
        // a millimetre file a vertex at x 5000000 under an unrotated placement at x 2000 becomes
        // 5000 + 2 = 5002.
        const Vec3 w = transform_point(*t, scale(*p, router.unit_scale()));
        if (std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2])) return w;
    }
    // No usable vertex was found, but the element has a shape of an accepted kind, so its
    // placement stands in for it.
    if (has_sampleable_representation(element, dec)) return tr;
    return std::nullopt;
}

std::optional<Vec3> sample_element_translation(const ElementRecord& element, GeometryRouter& router,
                                               EntityDecoder& dec) {
    auto e = dec.decode_at(element.start, element.end);
    if (!e) return std::nullopt;
    return element_placement_translation(router, *e, dec);
}

std::vector<Vec3> sample_placement_translations(std::span<const ElementRecord> elements, GeometryRouter& router,
                                                EntityDecoder& dec) {
    std::vector<Vec3> out;
    for (const ElementRecord& e : elements) {
        // The limit counts samples gained, not elements tried, so elements without a shape do not
        // use it up.
        if (out.size() >= kOriginSampleLimit) break;
        if (auto p = sample_element_translation(e, router, dec)) out.push_back(*p);
    }
    return out;
}

ModelOrigin compute_model_origin(GeometryRouter& router, std::span<const ElementRecord> elements, EntityDecoder& dec,
                                 std::string_view bytes) {
    const std::vector<Vec3> s = sample_placement_translations(elements, router, dec);
    // Samples near the origin settle the matter too: the median is then zero and the bounds are
    // not scanned.
    if (!s.empty()) return median_translation(s);
    const core::ModelBounds b = core::scan_model_bounds(bytes);
    if (b.count == 0) return {0, 0, 0};
    // Point coordinates are in model units; the threshold and the shift are in metres.
    const double u = router.unit_scale();
    const Vec3 lo{b.min[0] * u, b.min[1] * u, b.min[2] * u};
    const Vec3 hi{b.max[0] * u, b.max[1] * u, b.max[2] * u};
    if (!any_far(lo, kFarShift) && !any_far(hi, kFarShift)) return {0, 0, 0};
    // The middle of the box: x from 499000 to 501000 gives 500000.
    return {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
}

}  // namespace brisel::geometry
