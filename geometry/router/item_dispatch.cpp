#include "geometry/router/item_dispatch.h"

#include <cmath>
#include <string>

#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/brep/surface_model.h"
#include "geometry/processors/tessellated/face_set_readers.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/router.h"
#include "geometry/router/transforms/mesh_world.h"

namespace brisel::geometry {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// Item meshes larger than this are not interned (see process_item).
constexpr std::size_t kInternedVertexLimit = std::size_t{1} << 18;

std::span<const AttributeValue> attrs(const DecodedEntity& e) { return {e.attributes->data(), e.attributes->size()}; }

double max_abs(const Vec3& p) { return std::fmax(std::fmax(std::fabs(p[0]), std::fabs(p[1])), std::fabs(p[2])); }

// The item meshed with `origin` (file length units) taken off its points before the f32 rounding,
// or none when its type (or the processor the router holds for it) cannot read them that way.
std::optional<GeometryResult<Mesh>> process_shifted(GeometryRouter& router, const DecodedEntity& item,
                                                    EntityDecoder& decoder, const Vec3& origin) {
    const IfcType t = item.ifc_type;
    if (t == IfcType::IfcFacetedBrep) return process_faceted_brep_shifted(item, decoder, router.registry(), origin);
    const GeometryProcessor* p = router.processor_for(t);
    if (dynamic_cast<const TriangulatedFaceSetProcessor*>(p))
        return process_triangulated_face_set(item, decoder, &origin);
    if (dynamic_cast<const PolygonalFaceSetProcessor*>(p)) return process_polygonal_face_set(item, decoder, &origin);
    if (const auto* s = dynamic_cast<const ShellBasedSurfaceModelProcessor*>(p))
        return s->process_with_origin(item, decoder, router.detail(), origin);
    if (const auto* f = dynamic_cast<const FaceBasedSurfaceModelProcessor*>(p))
        return f->process_with_origin(item, decoder, router.detail(), origin);
    return std::nullopt;
}

// A far raw-coordinate item read with the origin offset taken off in double precision; none when
// no offset is due, the item is not stored far out, or its type cannot be read that way.
std::optional<GeometryResult<Mesh>> process_far_item(GeometryRouter& router, const DecodedEntity& item,
                                                     EntityDecoder& decoder) {
    if (!offset_is_due(router.origin_offset())) return std::nullopt;
    const auto p = raw_item_sample(item, decoder);
    if (!p || !(max_abs(*p) * router.unit_scale() > kLargeCoordinateThreshold)) return std::nullopt;
    const Vec3 o{router.origin_offset()[0] / router.unit_scale(), router.origin_offset()[1] / router.unit_scale(),
                 router.origin_offset()[2] / router.unit_scale()};
    auto shifted = process_shifted(router, item, decoder, o);
    file_item_losses(router);
    if (shifted && !*shifted) record_item_failure(router, shifted->error().to_string());
    return shifted;
}

void scale_positions(std::vector<float>& positions, double unit_scale) {
    if (!scale_is_due(unit_scale)) return;
    const float s = static_cast<float>(unit_scale);
    for (float& v : positions) v *= s;
}

}  // namespace

std::optional<Vec3> first_shell_vertex(std::span<const AttributeValue> a, EntityDecoder& dec) {
    auto first_ref = [](const AttributeValue* v) -> std::optional<std::uint32_t> {
        const auto* list = v ? v->as_list() : nullptr;
        if (!list || list->empty()) return std::nullopt;
        return (*list)[0].as_entity_ref();
    };
    const auto face_id = first_ref(a.empty() ? nullptr : &a[0]);
    if (!face_id) return std::nullopt;
    auto face = dec.decode_by_id(*face_id);
    if (!face) return std::nullopt;
    const auto bound_id = first_ref(face->get(0));
    if (!bound_id) return std::nullopt;
    auto bound = dec.decode_by_id(*bound_id);
    if (!bound) return std::nullopt;
    const auto loop_id = bound->ref_at(0);
    if (!loop_id) return std::nullopt;
    if (auto pts = dec.raw_point_list_cached(*loop_id); pts && !pts->empty()) return (*pts)[0];
    auto loop = dec.decode_by_id(*loop_id);
    if (!loop || loop->ifc_type != IfcType::IfcPolyLoop) return std::nullopt;
    const auto p = first_ref(loop->get(0));
    if (!p) return std::nullopt;
    if (auto raw = dec.raw_point3(*p)) return *raw;
    return std::nullopt;
}

std::optional<Vec3> first_brep_vertex(std::span<const AttributeValue> a, EntityDecoder& dec) {
    if (a.empty() || !a[0].is_entity_ref()) return std::nullopt;
    auto shell = dec.decode_by_id(*a[0].as_entity_ref());
    if (!shell) return std::nullopt;
    return first_shell_vertex(attrs(*shell), dec);
}

std::optional<Vec3> first_face_set_vertex(std::span<const AttributeValue> a, EntityDecoder& dec) {
    if (a.empty() || !a[0].is_entity_ref()) return std::nullopt;
    // One point read from the list's bytes: decoding the list would cost hundreds of bytes per
    // point, and keep them in the entity cache, for a sample.
    const auto span = dec.span_of(*a[0].as_entity_ref());
    if (!span || span->end > dec.content().size()) return std::nullopt;
    return read_first_listed_point(dec.content().substr(span->start, span->end - span->start));
}

std::optional<Vec3> raw_item_sample(const DecodedEntity& item, EntityDecoder& dec) {
    const IfcType t = item.ifc_type;
    if (t == IfcType::IfcFacetedBrep) return first_brep_vertex(attrs(item), dec);
    if (t == IfcType::IfcPolygonalFaceSet || t == IfcType::IfcTriangulatedFaceSet ||
        t == IfcType::IfcTriangulatedIrregularNetwork)
        return first_face_set_vertex(attrs(item), dec);
    if (t == IfcType::IfcFaceBasedSurfaceModel || t == IfcType::IfcShellBasedSurfaceModel) {
        const auto* list = item.get(0) ? item.get(0)->as_list() : nullptr;
        if (!list || list->empty() || !(*list)[0].is_entity_ref()) return std::nullopt;
        auto shell = dec.decode_by_id(*(*list)[0].as_entity_ref());
        if (!shell) return std::nullopt;
        return first_shell_vertex(attrs(*shell), dec);
    }
    return std::nullopt;
}

std::optional<GeometryResult<Mesh>> run_processor(GeometryRouter& router, const DecodedEntity& item,
                                                  EntityDecoder& decoder) {
    const GeometryProcessor* p = router.processor_for(item.ifc_type);
    if (!p) return std::nullopt;
    GeometryResult<Mesh> m;
    if (const auto* booleans = dynamic_cast<const CsgFailureSource*>(p)) {
        std::vector<csg::CsgFailure> failures;
        m = booleans->process_recording(item, decoder, router.detail(), failures);
        if (!failures.empty()) {
            RouterDiagnostics& d = router.diagnostics();
            auto& dst = d.thread_diagnostics[d.element_id];
            dst.insert(dst.end(), std::make_move_iterator(failures.begin()), std::make_move_iterator(failures.end()));
        }
    } else {
        m = p->process(item, decoder, router.registry(), router.detail());
    }
    file_item_losses(router);
    if (m && !has_finite_positions(*m)) m = geometry_fail(non_finite_message(item));
    if (!m) record_item_failure(router, m.error().to_string());
    return m;
}

void record_dropped_item(GeometryRouter& router, const DecodedEntity& item, const GeometryError& error) {
    std::string detail = std::string(item.ifc_type.name()) + " #" + std::to_string(item.id) +
                         " left out: " + error.to_string();
    record_element_loss(router, error.reason(), std::move(detail));
}

RecordMessage non_finite_message(const DecodedEntity& item) {
    return std::string(item.ifc_type.name()) + " " + RecordRef{item.id} +
           ": a vertex coordinate is not a finite number";
}

void finish_direct_mesh(const GeometryRouter& router, Mesh& mesh) {
    drop_invalid_triangles(mesh);
    scale_positions(mesh.positions, router.unit_scale());
    // Coordinates near the f32 limit can overflow in the unit change; such a mesh is left out.
    if (!has_finite_positions(mesh)) mesh = Mesh{};
}

GeometryResult<Mesh> process_item(GeometryRouter& router, const DecodedEntity& item, EntityDecoder& decoder) {
    const bool due = offset_is_due(router.origin_offset());
    Mesh m;
    bool shifted_road = false;
    // Far B-reps, face sets and surface models lose the offset in double precision, before their
    // points become f32: subtracted afterwards, the f32 rounding at 1e6 m would already have cost
    // decimetres.
    if (auto shifted = process_far_item(router, item, decoder)) {
        if (!*shifted) return std::move(*shifted);
        m = std::move(**shifted);
        shifted_road = true;
    }
    if (!shifted_road) {
        auto run = run_processor(router, item, decoder);
        if (!run) {
            std::string msg = "Unsupported representation type: " + std::string(item.ifc_type.name());
            record_item_failure(router, msg);
            return geometry_fail(std::move(msg));
        }
        if (!*run) return tl::unexpected(run->error());
        m = std::move(**run);
    }
    drop_invalid_triangles(m);

    if (!shifted_road && due && !m.origin_shift_applied && !m.positions.empty()) {
        if (const auto p = raw_item_sample(item, decoder);
            p && max_abs(*p) * router.unit_scale() > kLargeCoordinateThreshold) {
            for (std::size_t i = 0; i < m.positions.size(); ++i) {
                const double o = router.origin_offset()[i % 3] / router.unit_scale();
                m.positions[i] = static_cast<float>(static_cast<double>(m.positions[i]) - o);
            }
            m.origin_shift_applied = true;
        }
    }
    if (m.positions.empty()) return m;
    scale_positions(m.positions, router.unit_scale());
    if (!has_finite_positions(m)) {
        const RecordMessage msg = non_finite_message(item);
        record_item_failure(router, msg.text());
        return geometry_fail(msg);
    }
    // A mesh of this many vertices is handed on as it is: the interned copy would cost about as
    // much as building it and stay resident for the run, for an item not expected twice.
    if (m.vertex_count() > kInternedVertexLimit) return m;
    // The interned copy stays for the run; a mesh this small welds quickly enough without its
    // vertex sources, which would add a sixth to what the copy holds.
    m.vertex_sources = {};
    std::shared_ptr<const Mesh> s = router.intern(std::move(m));
    return Mesh(*s);
}

std::optional<GeometryResult<Mesh>> run_map_item(GeometryRouter& router, const DecodedEntity& item,
                                                 EntityDecoder& decoder) {
    if (auto shifted = process_far_item(router, item, decoder)) {
        if (*shifted) finish_direct_mesh(router, **shifted);
        return shifted;
    }
    auto m = run_processor(router, item, decoder);
    if (m && *m) finish_direct_mesh(router, **m);
    return m;
}

Mesh merge_map_items(GeometryRouter& router, const std::vector<DecodedEntity>& items, EntityDecoder& decoder) {
    Mesh source;
    for (const DecodedEntity& item : items) {
        if (item.ifc_type == IfcType::IfcMappedItem) continue;
        auto m = run_map_item(router, item, decoder);
        if (m && !*m) record_dropped_item(router, item, m->error());
        if (!m || !*m || (**m).positions.empty()) continue;
        // One mesh holds one frame: a shifted and an unshifted item meet in the shifted one.
        if (source.origin_shift_applied != (**m).origin_shift_applied && !source.positions.empty()) {
            ensure_shifted(source, router.origin_offset());
            ensure_shifted(**m, router.origin_offset());
        }
        merge_mesh(source, **m);
    }
    return source;
}

void process_items(GeometryRouter& router, const DecodedEntity& representation, std::uint32_t key,
                   EntityDecoder& decoder, const std::optional<Transform>& map_origin) {
    if (!router.shares_map_meshes()) return;
    if (router.has_shared_map_mesh(key)) return;
    boolean_stats::PendingCounts counts;  // dropped when another thread kept this map first
    Mesh e;
    if (representation.attribute_count() > 3) {
        auto items = decoder.decode_ref_list(*representation.get(3));
        if (items) e = merge_map_items(router, *items, decoder);
    }
    if (map_origin && !e.positions.empty()) move_map_mesh(e, *map_origin, router.origin_offset());
    if (!e.positions.empty() && !router.keep_map_mesh(key, std::make_shared<const Mesh>(std::move(e)))) counts.drop();
}

}  // namespace brisel::geometry
