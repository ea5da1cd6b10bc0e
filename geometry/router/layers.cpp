/*
 * Splits an element's mesh along its material layer boundaries, or declines and leaves the element
 * to be meshed as one solid. The entry point looks up the element's layer usage, then
 * slice_by_layers tests the shape, merges thin layers, builds the base mesh with any openings cut
 * out, places the interface planes and clips the mesh plane by plane. Thicknesses become metres in
 * merge_thin_layers, and the plane and slicing steps rely on that. A decline is a successful
 * result without parts and a failed mesh is an error, but the caller gets none for both, and the
 * router's skip reasons tell them apart.
 */
#include "geometry/router/layers.h"

#include <cmath>

#include "core/util/tracing.h"
#include "geometry/csg/csg.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"

namespace brisel::geometry {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

using Result = GeometryResult<std::optional<std::vector<ElementPart>>>;

// Files the outcome code and returns a success holding no parts, so a declined element is not
// taken for a failed one.
Result record(GeometryRouter& router, std::uint32_t id, std::string_view code) {
    router.diagnostics().skip_reasons.emplace_back(id, code);
    return std::optional<std::vector<ElementPart>>{};
}

}  // namespace

// Returns thicknesses in metres, with layers under 2 mm absorbed by a neighbour so that the total
// is kept. The absorbing layer keeps its own material. With a unit scale of 0.001, {100, 1, 50}
// becomes {0.1, 0.001, 0.05} and then {0.101, 0.05}.
Layers merge_thin_layers(const Layers& in, double unit_scale) {
    Layers layers = in;
    for (auto& l : layers) l.first *= unit_scale;
    // Each pass removes the thinnest layer and searches again, since the neighbour that grew may
    // now be thick enough to stay. A layer of exactly 0.002 is kept, and a lone layer stays
    // however thin it is.
    while (layers.size() >= 2) {
        std::optional<std::size_t> thin;
        double thinnest = 0.002;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            if (layers[i].first < 0.002 && layers[i].first < thinnest) {
                thin = i;
                thinnest = layers[i].first;
            }
        }
        if (!thin) break;
        const std::size_t i = *thin;
        std::size_t into;
        // An end layer has one neighbour to join; an inner one joins the thicker side, and the
        // earlier layer on a tie.
        if (i == 0) into = 1;
        else if (i == layers.size() - 1) into = i - 1;
        else into = layers[i - 1].first >= layers[i + 1].first ? i - 1 : i + 1;
        layers[into].first += layers[i].first;
        layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return layers;
}

namespace {

// Boolean operands nested deeper than this (or in a cycle) are not sliceable.
constexpr int kOperandDepthLimit = 32;

bool unshifted_solid_at(const DecodedEntity& item, EntityDecoder& dec, int depth);

}  // namespace

bool is_unshifted_solid(const DecodedEntity& item, EntityDecoder& dec) { return unshifted_solid_at(item, dec, 0); }

namespace {

// Decides whether the solid's geometry sits directly in the element's own frame, which the
// interface planes assume because they are built from the element placement alone.
bool unshifted_solid_at(const DecodedEntity& item, EntityDecoder& dec, int depth) {
    const IfcType t = item.ifc_type;
    // A boolean result is judged by its first operand, attribute 1 after the operator. The depth
    // limit also ends a chain of operands that refers back to itself.
    if (t == IfcType::IfcBooleanResult || t == IfcType::IfcBooleanClippingResult) {
        const auto ref = item.attribute_count() >= 2 ? item.ref_at(1) : std::nullopt;
        if (!ref || depth >= kOperandDepthLimit) return false;
        auto first = dec.decode_by_id(*ref);
        return first && unshifted_solid_at(*first, dec, depth + 1);
    }
    if (t == IfcType::IfcExtrudedAreaSolid || t == IfcType::IfcRevolvedAreaSolid ||
        t == IfcType::IfcSurfaceCurveSweptAreaSolid || t == IfcType::IfcFixedReferenceSweptAreaSolid) {
        // A swept solid without a position is unshifted; one with a position must match the
        // identity.
        if (item.attribute_count() < 2 || item.get(1)->is_null() || item.get(1)->is_derived()) return true;
        const auto ref = item.get(1)->as_entity_ref();
        if (!ref) return false;
        auto m = parse_axis2_placement_3d(*ref, dec);
        if (!m) return false;
        const Transform id = Transform::identity();
        for (std::size_t k = 0; k < 16; ++k) {
            // Written as a negated comparison so that a NaN entry also counts as a shift.
            if (!(std::fabs(m->m[k] - id.m[k]) <= 1e-9)) return false;
        }
        return true;
    }
    // These types have no position attribute of their own, so the type is enough to accept them.
    return t == IfcType::IfcAdvancedBrep || t == IfcType::IfcAdvancedBrepWithVoids || t == IfcType::IfcFacetedBrep ||
           t == IfcType::IfcFacetedBrepWithVoids || t == IfcType::IfcPolygonalFaceSet ||
           t == IfcType::IfcTriangulatedFaceSet || t == IfcType::IfcFaceBasedSurfaceModel ||
           t == IfcType::IfcShellBasedSurfaceModel || t == IfcType::IfcTriangulatedIrregularNetwork;
}

}  // namespace

// Follows the element's representation (attribute 6) to its shape representations. The first one
// with an accepted label decides alone: if it holds anything but one sliceable item, later ones
// are not tried.
bool is_single_sliceable_item(const DecodedEntity& element, EntityDecoder& dec) {
    if (element.attribute_count() <= 6) return false;
    const auto ref = element.ref_at(6);
    if (!ref) return false;
    auto shape = dec.decode_by_id(*ref);
    if (!shape || !is_product_shape(shape->ifc_type) || shape->attribute_count() < 3) return false;
    auto reps = dec.decode_ref_list(*shape->get(2));
    if (!reps) return false;
    for (const DecodedEntity& rep : *reps) {
        if (rep.ifc_type != IfcType::IfcShapeRepresentation) continue;
        const auto label = representation_label(rep);
        if (!label || !is_accepted_representation(*label)) continue;
        if (rep.attribute_count() < 4) return false;
        const auto* items = rep.get(3)->as_list();
        if (!items || items->size() != 1 || !(*items)[0].is_entity_ref()) return false;
        auto item = dec.decode_by_id(*(*items)[0].as_entity_ref());
        return item && is_unshifted_solid(*item, dec);
    }
    return false;
}

// Gives one plane per interface, so n layers yield n - 1 planes, each with its normal pointing
// towards the following layers. Thicknesses must already be in metres, while offset is still in
// file units.
std::optional<std::vector<LayerPlane>> layer_interface_planes(const GeometryRouter& router,
                                                              const DecodedEntity& element, EntityDecoder& dec,
                                                              const Layers& layers, std::uint8_t axis, double sense,
                                                              double offset, const Vec3& c) {
    auto t = resolve_object_placement(element, dec);
    if (!t) return std::nullopt;
    scale_translation(*t, router.unit_scale());
    if (axis > 2) return std::nullopt;
    Vec3 e{0, 0, 0};
    e[axis] = 1.0;
    // The placement's column for the layer axis is that axis in world space; a near-zero column
    // gives no direction to cut along.
    const Vec3 d{(*t)(0, axis), (*t)(1, axis), (*t)(2, axis)};
    if (length(d) <= 1e-12) return std::nullopt;
    Vec3 normal = scale(d, sense / length(d));
    normal = scale(normal, 1.0 / length(normal));
    std::vector<LayerPlane> planes;
    double sum = 0.0;
    for (std::size_t i = 1; i < layers.size(); ++i) {
        sum += layers[i - 1].first;
        // With layers of 0.1 and 0.05, sense 1, offset -75 and unit scale 0.001, the interface
        // lies at 0.1 - 0.075 = 0.025 along the axis.
        const double depth = sense * sum + router.unit_scale() * offset;
        const Vec3 world = transform_point(*t, scale(e, depth));
        // Taking off the origin offset and the base mesh's origin brings the point into the frame
        // of the mesh's stored positions.
        planes.push_back({sub(sub(world, router.origin_offset()), c), normal});
    }
    return planes;
}

// Peels layers off in order: each plane splits what is left into the current layer and the
// remainder. Layers that get no geometry are skipped, so there can be fewer parts than layers.
std::vector<ElementPart> slice_mesh_by_planes(const Mesh& base, const Layers& layers,
                                              const std::vector<LayerPlane>& planes) {
    Mesh rest = base;
    csg::CsgContext context;
    context.epsilon = 1e-6;
    std::vector<ElementPart> parts;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        Mesh slice;
        if (i < planes.size() && i + 1 != layers.size()) {
            const Vec3 n = planes[i].normal;
            const Vec3 back = scale(n, -1.0 / length(n));
            // Both clips must read the same remainder, so the slice is taken before rest is
            // overwritten.
            slice = csg::clip_mesh_by_plane(context, rest, planes[i].point, back);
            rest = csg::clip_mesh_by_plane(context, rest, planes[i].point, n);
        } else {
            // The last layer takes all that remains, so rounding in the thickness sum cannot lose
            // material at the far face.
            slice = std::move(rest);
            rest = Mesh{};
        }
        if (slice.positions.empty()) continue;
        // The planes were relative to the base origin, so each part needs that origin to land in
        // the right place.
        slice.origin = base.origin;
        parts.push_back(ElementPart{std::move(slice), layers[i].second});
    }
    return parts;
}

// The shape is tested before any meshing, so most declined elements cost only a few decodes. The
// result may hold fewer than two parts, which the caller must check.
Result slice_by_layers(GeometryRouter& router, const DecodedEntity& element, EntityDecoder& dec,
                       const MaterialLayerUsage& usage, const LayerOpenings& openings) {
    namespace o = layer_outcome;
    if (usage.layers.size() < 2) return record(router, element.id, o::kFewerThan2Layers);
    if (!is_single_sliceable_item(element, dec)) return record(router, element.id, o::kNotSingleUnshiftedItem);
    const Layers layers = merge_thin_layers(usage.layers, router.unit_scale());
    if (layers.size() < 2) return record(router, element.id, o::kThinLayersCollapsed);

    const std::vector<std::uint32_t>* hosted = nullptr;
    if (openings.table && openings.cut) {
        auto it = openings.table->find(element.id);
        if (it != openings.table->end() && !it->second.empty()) hosted = &it->second;
    }
    Mesh base;
    // The own-frame cut is tried first; none means it does not apply, and the host is then meshed
    // and cut by the ordinary road below.
    std::optional<GeometryResult<Mesh>> own = hosted && openings.cut_in_own_frame
                                                  ? openings.cut_in_own_frame(router, element, *hosted, dec)
                                                  : std::nullopt;
    if (own) {
        if (!*own) return tl::unexpected(own->error());
        base = std::move(**own);
        drop_thin_triangles(base, kThinTriangleHeight);
        base.instance.reset();
    } else if (hosted) {
        auto m = process_element(router, element, dec);
        if (!m) return tl::unexpected(m.error());
        base = openings.cut(router, std::move(*m), element, *hosted, dec);
        drop_thin_triangles(base, kThinTriangleHeight);
        base.instance.reset();
    } else {
        auto m = process_element(router, element, dec);
        if (!m) return tl::unexpected(m.error());
        base = std::move(*m);
    }
    if (base.positions.empty()) return record(router, element.id, o::kEmptyBaseMesh);
    // Needs the finished base mesh, because the planes are expressed relative to its origin.
    const auto planes = layer_interface_planes(router, element, dec, layers, usage.axis, usage.sense, usage.offset,
                                               base.origin);
    if (!planes) return record(router, element.id, o::kPlacementUnresolved);
    std::vector<ElementPart> slices = slice_mesh_by_planes(base, layers, *planes);
    router.diagnostics().skip_reasons.emplace_back(element.id,
                                                   slices.size() > 1 ? o::kSliced : o::kCutProducedFewerThan2);
    return std::optional<std::vector<ElementPart>>(std::move(slices));
}

std::optional<std::vector<ElementPart>> slice_material_layers(GeometryRouter& router, const DecodedEntity& element,
                                                              EntityDecoder& dec, const LayerOpenings& openings) {
    const MaterialLayerUsage* usage = router.material_layer_usage(element.id);
    if (!usage) return std::nullopt;
    auto r = slice_by_layers(router, element, dec, *usage, openings);
    // slice_by_layers returns errors without filing a code, so the base mesh error is recorded
    // here. The error itself is not passed on.
    if (!r) {
        router.diagnostics().skip_reasons.emplace_back(element.id, layer_outcome::kBaseMeshError);
        core::tracing::event(kLayersTarget, core::tracing::Level::Debug, "material layers: slicing errored",
                             {{"element", std::uint64_t{element.id}}});
        return std::nullopt;
    }
    if (!*r) return std::nullopt;
    std::vector<ElementPart>& slices = **r;
    if (slices.size() >= 2) {
        core::tracing::event(kLayersTarget, core::tracing::Level::Debug,
                             "material layers: sliced into layer sub-meshes",
                             {{"element", std::uint64_t{element.id}}, {"parts", std::uint64_t{slices.size()}}});
        for (ElementPart& p : slices) drop_thin_triangles(p.mesh, kThinTriangleHeight);
        return std::move(slices);
    }
    core::tracing::event(kLayersTarget, core::tracing::Level::Debug,
                         "material layers: fewer than 2 sub-meshes, the single solid kept",
                         {{"element", std::uint64_t{element.id}}, {"parts", std::uint64_t{slices.size()}}});
    return std::nullopt;
}

}  // namespace brisel::geometry
