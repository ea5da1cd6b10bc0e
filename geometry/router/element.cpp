/*
 * Two roads share one selection of representations and items: process_element merges the items
 * into a single mesh, while the parts functions keep a list. Both first set the diagnostics'
 * element_id, because losses noted further down are filed under it. Items are built and stripped
 * of thin triangles in the element's own frame, and placement comes last. An element with a null
 * representation succeeds with an empty result and skips placement, whereas a reference that
 * cannot be read is an error. The first failing item ends the whole element, so no partial result
 * is returned.
 */
#include "geometry/router/element.h"

#include <array>
#include <string>
#include <string_view>

#include "core/util/unicode_space.h"
#include "geometry/env_switches.h"
#include "geometry/router/content_hash.h"
#include "geometry/router/layers.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/router/transforms/mesh_world.h"

namespace brisel::geometry {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// Trimming only decides whether the text is blank; the string is returned untrimmed, so " Body "
// comes back with its spaces and then matches no accepted label.
std::optional<std::string> non_blank_string(const DecodedEntity& e, std::size_t i) {
    const auto* v = e.get(i);
    const std::string* s = v ? v->as_string() : nullptr;
    if (!s || core::trim_unicode_white_space(*s).empty()) return std::nullopt;
    return *s;
}

// A shape representation without a label is used, since nothing rules it out. A mapped one gives
// way when an accepted direct one exists: with labels "SweptSolid" and "MappedRepresentation" only
// the first is meshed, which avoids building the body twice.
bool is_used(const DecodedEntity& rep, bool has_non_mapped) {
    if (rep.ifc_type != IfcType::IfcShapeRepresentation) return false;
    const auto label = representation_label(rep);
    if (!label) return true;
    return is_accepted_representation(*label) && !(*label == "MappedRepresentation" && has_non_mapped);
}

// The element's representation list, read alike for one mesh and for parts (none for a Null or
// Derived Representation).
GeometryResult<std::optional<std::vector<DecodedEntity>>> representations_of(const DecodedEntity& element,
                                                                             EntityDecoder& dec) {
    using Out = std::optional<std::vector<DecodedEntity>>;
    // The representation is attribute 6, so seven attributes are needed before get(6) may be
    // dereferenced below.
    if (element.attribute_count() < 7)
        return geometry_fail("Element " + RecordRef{element.id} + " has no representation attribute");
    const auto* rep = element.get(6);
    // An empty optional means success with nothing to draw; callers must test it apart from the
    // error state.
    if (rep->is_null() || rep->is_derived()) return Out{};
    if (!rep->is_entity_ref()) return geometry_fail("Failed to resolve representation");
    auto shape = dec.decode_by_id(*rep->as_entity_ref());
    if (!shape) return tl::unexpected(GeometryError(shape.error()));
    if (!is_product_shape(shape->ifc_type))
        return geometry_fail("Expected IfcProductDefinitionShape, got " + std::string(shape->ifc_type.name()));
    if (shape->attribute_count() < 3) return geometry_fail("IfcProductDefinitionShape missing Representations");
    auto list = dec.decode_ref_list(*shape->get(2));
    if (!list) return tl::unexpected(GeometryError(list.error()));
    return Out(std::move(*list));
}

GeometryResult<std::vector<DecodedEntity>> items_of(const DecodedEntity& rep, EntityDecoder& dec) {
    if (rep.attribute_count() <= 3) return geometry_fail("IfcShapeRepresentation missing Items");
    // Face sets come lean: their long index lists are read from the bytes by their processors.
    auto items = dec.decode_lean_ref_list(*rep.get(3));
    if (!items) return tl::unexpected(GeometryError(items.error()));
    return std::move(*items);
}

}  // namespace

bool is_product_shape(IfcType type) {
    return type == IfcType::IfcProductDefinitionShape || type == IfcType::IfcProductRepresentation;
}

// Attribute 2 (the representation type) wins over attribute 1 (the identifier), which is read only
// when the type is blank. Type "Curve2D" with identifier "Body" therefore gives "Curve2D", which
// is not accepted, while a blank type with "Body" gives "Body".
std::optional<std::string> representation_label(const DecodedEntity& rep) {
    if (rep.attribute_count() >= 3) {
        if (auto s = non_blank_string(rep, 2)) return s;
    }
    if (rep.attribute_count() >= 2) {
        if (auto s = non_blank_string(rep, 1)) return s;
    }
    return std::nullopt;
}

// The match is exact and case-sensitive, so "body" is refused.
bool is_accepted_representation(std::string_view label) {
    static constexpr std::array<std::string_view, 12> kAccepted = {
        "CSG",        "Body",         "Brep",         "Clipping",     "Surface3D",          "SweptSolid",
        "SolidModel", "Tessellation", "SurfaceModel", "AdvancedBrep", "AdvancedSweptSolid", "MappedRepresentation"};
    for (std::string_view a : kAccepted) {
        if (a == label) return true;
    }
    return false;
}

// Unlabelled representations do not count here although is_used lets them through, so an
// unlabelled one and a mapped one are both meshed when no accepted direct label is present.
bool has_non_mapped_representation(const std::vector<DecodedEntity>& reps) {
    for (const DecodedEntity& r : reps) {
        if (r.ifc_type != IfcType::IfcShapeRepresentation) continue;
        const auto label = representation_label(r);
        if (label && is_accepted_representation(*label) && *label != "MappedRepresentation") return true;
    }
    return false;
}

// A missing processor, a failed one and an empty mesh all give none, which sends process_element
// on to the ordinary representations. Once there are positions the outcome is final: a non-finite
// coordinate or a failed placement is returned as an error, not as a reason to fall back.
std::optional<GeometryResult<Mesh>> process_alignment_element(GeometryRouter& router, const DecodedEntity& element,
                                                              EntityDecoder& dec) {
    const GeometryProcessor* p = router.processor_for(IfcType::IfcAlignment);
    if (!p) return std::nullopt;
    auto m = p->process(element, dec, router.registry(), router.detail());
    if (!m || m->positions.empty()) return std::nullopt;
    if (!has_finite_positions(*m)) return geometry_fail(non_finite_message(element));
    finish_direct_mesh(router, *m);
    if (auto placed = place_element_mesh(router, element, dec, *m); !placed) return tl::unexpected(placed.error());
    return std::move(*m);
}

// Empty item meshes are skipped before they are counted or merged, so they affect neither the
// frame nor the instance of the result.
GeometryResult<Mesh> process_element(GeometryRouter& router, const DecodedEntity& element, EntityDecoder& dec) {
    router.diagnostics().element_id = element.id;
    if (element.ifc_type == IfcType::IfcAlignment) {
        if (auto r = process_alignment_element(router, element, dec)) return std::move(*r);
    }
    auto reps = representations_of(element, dec);
    if (!reps) return tl::unexpected(reps.error());
    if (!*reps) return Mesh{};
    const bool h = has_non_mapped_representation(**reps);
    Mesh e;
    std::size_t count = 0;
    std::optional<MappedInstance> kept;
    for (const DecodedEntity& rep : **reps) {
        if (!is_used(rep, h)) continue;
        auto items = items_of(rep, dec);
        if (!items) return tl::unexpected(items.error());
        for (const DecodedEntity& item : *items) {
            auto m = process_item_cached(router, item, dec);
            if (!m) return tl::unexpected(m.error());
            if (m->positions.empty()) continue;
            // The instance survives only if exactly one item gave geometry, because a merged mesh
            // no longer matches a single mapped source. The first non-empty item sets it with
            // count 0; a second sees count 1 and clears it, as does any later one.
            kept = count == 0 ? m->instance : std::nullopt;
            ++count;
            // One mesh holds one frame: a shifted and an unshifted item meet in the shifted one.
            if (e.origin_shift_applied != m->origin_shift_applied && !e.positions.empty()) {
                ensure_shifted(e, router.origin_offset());
                ensure_shifted(*m, router.origin_offset());
            }
            merge_mesh(e, *m);
        }
    }
    // Set after the merging, so the rule above decides the instance whatever merge_mesh did with
    // it.
    e.instance = kept;
    drop_thin_triangles_default(e);
    if (auto placed = place_element_mesh(router, element, dec, e); !placed) return tl::unexpected(placed.error());
    return e;
}

namespace {

// `represented` is false for an element without representations (nothing to place).
GeometryResult<std::vector<ElementPart>> unplaced_parts(GeometryRouter& router, const DecodedEntity& element,
                                                        EntityDecoder& dec, bool allow_instancing, bool& represented) {
    auto reps = representations_of(element, dec);
    if (!reps) return tl::unexpected(reps.error());
    std::vector<ElementPart> parts;
    // Written before the early return, so the caller can tell an element without representations
    // from one whose items gave no parts. On an error above it keeps the caller's value.
    represented = reps->has_value();
    if (!*reps) return parts;
    const bool h = has_non_mapped_representation(**reps);
    for (const DecodedEntity& rep : **reps) {
        if (!is_used(rep, h)) continue;
        auto items = items_of(rep, dec);
        if (!items) return tl::unexpected(items.error());
        for (const DecodedEntity& item : *items) {
            // Each top-level item starts at depth 0 with its own set, so nothing tracked for one
            // item carries over to its siblings.
            InProgressSet in_progress;
            auto r = process_mapped_item(router, item, dec, parts, 0, in_progress, allow_instancing);
            if (!r) return tl::unexpected(r.error());
        }
    }
    // Each part is cleaned by itself, as parts are never joined on this road.
    for (ElementPart& p : parts) drop_thin_triangles(p.mesh, kThinTriangleHeight);
    return parts;
}

}  // namespace

// Layer slicing is tried first, and its result is returned without passing through
// process_items_in_frame. Otherwise the parts are built unplaced and then moved in place.
GeometryResult<std::vector<ElementPart>> process_element_parts(GeometryRouter& router, const DecodedEntity& element,
                                                               EntityDecoder& dec, bool allow_instancing) {
    router.diagnostics().element_id = element.id;
    if (auto sliced = slice_material_layers(router, element, dec)) return std::move(*sliced);
    bool represented = false;
    auto parts = unplaced_parts(router, element, dec, allow_instancing, represented);
    // Without representations the placement is not even decoded, so a broken placement cannot fail
    // an element that has nothing to draw.
    if (!parts || !represented) return parts;
    if (auto placed = process_items_in_frame(router, *parts, element, dec); !placed)
        return tl::unexpected(placed.error());
    return parts;
}

// Instancing is off, and the flag for missing representations is ignored because no placement step
// follows that would need it.
GeometryResult<std::vector<ElementPart>> process_element_parts_in_own_frame(GeometryRouter& router,
                                                                            const DecodedEntity& element,
                                                                            EntityDecoder& dec) {
    router.diagnostics().element_id = element.id;
    bool represented = false;
    return unplaced_parts(router, element, dec, false, represented);
}

// The placement is resolved once and applied to every part, so the parts keep their positions
// relative to each other. Parts are changed in place; both errors are returned before the first
// part is touched.
GeometryResult<void> process_items_in_frame(GeometryRouter& router, std::vector<ElementPart>& parts,
                                            const DecodedEntity& element, EntityDecoder& dec) {
    // The placement is attribute 5. Without a reference there the vertices already stand in model
    // coordinates, and only the router's origin shift is brought in.
    const auto ref = element.attribute_count() >= 6 ? element.ref_at(5) : std::nullopt;
    if (!ref) {
        for (ElementPart& p : parts) ensure_shifted(p.mesh, router.origin_offset());
        return {};
    }
    auto placement = dec.decode_by_id(*ref);
    if (!placement) return tl::unexpected(GeometryError(placement.error()));
    auto t = element_placement(router, element, *placement, dec);
    if (!t) return tl::unexpected(t.error());
    const bool local_frame = env::local_frame();
    for (ElementPart& p : parts) {
        // The instance gets the same transform that the vertices receive on the next line, so the
        // two descriptions of the part agree.
        if (p.mesh.instance) p.mesh.instance->placement = t->to_row_major();
        apply_placement(router, p.mesh, *t, local_frame);
    }
    return {};
}

}  // namespace brisel::geometry
