/*
 * Turns mapped items into placed meshes along three roads: one merged mesh per item, a recursive
 * expansion into separate parts, and the meshing of a representation map by itself, with no
 * target. They share the transform readers, which return matrices with translations in metres; an
 * empty optional means there is nothing to move by, while an error means the data could not be
 * read. The origin acts on the geometry before the target does. The merged road caches a map's
 * mesh with the origin already in it, so items with different targets can start from the same
 * mesh. In the other two roads an item that fails is recorded as dropped and its siblings are
 * still meshed.
 */
#include "geometry/router/mapped.h"

#include <cmath>
#include <string>

#include "geometry/env_switches.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/processors/item_losses.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/router/content_hash.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/router/transforms/mesh_world.h"

namespace brisel::geometry {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

// Covers a missing attribute as well as one written as null or derived, so callers may dereference
// the pointer once this returns false.
bool is_absent(const AttributeValue* v) { return v == nullptr || v->is_null() || v->is_derived(); }

// A missing attribute and one that does not convert to a number both give the fallback; neither is
// an error.
double number_or(const DecodedEntity& e, std::size_t i, double fallback) {
    const AttributeValue* v = e.get(i);
    if (!v) return fallback;
    return core::attribute_as_f64(*v).value_or(fallback);
}

// Only a missing reference gives the fallback. A reference that is there but cannot be decoded or
// read as a direction is passed on as an error, so a broken axis is not silently replaced.
GeometryResult<Vec3> axis_or(const DecodedEntity& e, std::size_t i, const Vec3& fallback, EntityDecoder& dec) {
    const auto ref = e.ref_at(i);
    if (!ref) return fallback;
    auto d = dec.decode_by_id(*ref);
    if (!d) return tl::unexpected(GeometryError(d.error()));
    return read_direction(*d);
}

// Gives a vector of length 1, or the fallback when the input is too short to name a direction: (0,
// 0, 1e-10) is below the 1e-9 limit.
Vec3 normalised_or(const Vec3& v, const Vec3& fallback) {
    const double l = length(v);
    if (std::isinf(l)) {
        // Ratios whose squares overflow still name a direction: scaled down by the largest, they
        // have a length (divided by infinity they would give a zero axis and a frame of NaN).
        const double m = std::fmax(std::fmax(std::fabs(v[0]), std::fabs(v[1])), std::fabs(v[2]));
        // One more pass is enough, because the largest component is then about 1: (1e200, 0, 0)
        // becomes (1, 0, 0), whose length no longer overflows.
        if (std::isfinite(m)) return normalised_or(scale(v, 1.0 / m), fallback);
    }
    return l <= 1e-9 ? fallback : scale(v, 1.0 / l);
}

// The map's representation: attribute 1 of the map.
GeometryResult<DecodedEntity> mapped_representation(const DecodedEntity& map, EntityDecoder& dec) {
    if (map.attribute_count() < 2) return geometry_fail("RepresentationMap missing MappedRepresentation");
    const auto ref = map.ref_at(1);
    if (!ref) return geometry_fail("Failed to resolve MappedRepresentation");
    auto rep = dec.decode_by_id(*ref);
    if (!rep) return tl::unexpected(GeometryError(rep.error()));
    return *rep;
}

// Follows attribute 0 of the item to its map. The map's id matters as much as its content: it keys
// the mesh cache and the usage lookup, and it becomes the source in instance records.
GeometryResult<DecodedEntity> mapping_source(const DecodedEntity& item, EntityDecoder& dec) {
    if (item.attribute_count() == 0) return geometry_fail("MappedItem missing MappingSource");
    const auto ref = item.ref_at(0);
    if (!ref) return geometry_fail("Failed to resolve MappingSource");
    auto map = dec.decode_by_id(*ref);
    if (!map) return tl::unexpected(GeometryError(map.error()));
    return *map;
}

// T x O, T, O or nothing: what the map's geometry is moved by on every road.
std::optional<Transform> combined(const std::optional<Transform>& target, const std::optional<Transform>& origin) {
    // Translations sit in the fourth column, so the right-hand factor acts first: a point is moved
    // by the origin and then by the target. Swapping the factors would misplace geometry whenever
    // one of them rotates or scales.
    if (target && origin) return multiply_transforms(*target, *origin);
    if (target) return target;
    return origin;
}

// The record holds the target alone, since the source mesh already contains the origin. Without a
// target, the mapping stays unset.
MappedInstance map_instance(std::uint32_t map_id, const std::optional<Transform>& target) {
    MappedInstance inst;
    inst.source = map_id;
    if (target) inst.mapping = target->to_row_major();
    inst.instanceable = true;
    return inst;
}

}  // namespace

// Builds a matrix whose first three columns are the scaled axes and whose fourth is the local
// origin. The translation is still in model units on return; mapping_target_transform scales it
// afterwards.
GeometryResult<Transform> read_transformation_operator(const DecodedEntity& e, EntityDecoder& dec) {
    Vec3 origin{0, 0, 0};
    if (const auto ref = e.ref_at(2)) {
        auto p = dec.decode_by_id(*ref);
        if (!p) return tl::unexpected(GeometryError(p.error()));
        const auto* coords = p->ifc_type == IfcType::IfcCartesianPoint && p->get(0) ? p->get(0)->as_list() : nullptr;
        if (coords && !coords->empty()) {
            // Reads three coordinates at most and leaves missing ones at zero, so a 2D point (3,
            // 4) gives the origin (3, 4, 0).
            for (std::size_t i = 0; i < 3 && i < coords->size(); ++i)
                origin[i] = core::attribute_as_f64((*coords)[i]).value_or(0.0);
        }
    }
    // The first scale defaults to 1 and the other two default to the first, so an operator with
    // scale 2 and no further scales enlarges evenly by 2. Only the two non-uniform types read
    // separate values, and these lie at different attribute positions in the 2D and 3D forms.
    const double s = number_or(e, 3, 1.0);
    double s2 = s, s3 = s;
    if (e.ifc_type == IfcType::IfcCartesianTransformationOperator3DnonUniform) {
        s2 = number_or(e, 5, s);
        s3 = number_or(e, 6, s);
    } else if (e.ifc_type == IfcType::IfcCartesianTransformationOperator2DnonUniform) {
        s2 = number_or(e, 4, s);
    }
    auto x = axis_or(e, 0, {1, 0, 0}, dec);
    if (!x) return tl::unexpected(x.error());
    Vec3 z{0, 0, 1};
    if (e.attribute_count() >= 5) {
        auto zz = axis_or(e, 4, {0, 0, 1}, dec);
        if (!zz) return tl::unexpected(zz.error());
        z = *zz;
    }
    const Vec3 xn = normalised_or(*x, {1, 0, 0});
    const Vec3 zn = normalised_or(z, {0, 0, 1});
    // Removes from x its part along z, because the given axes need not be perpendicular. With x =
    // (0.6, 0, 0.8) and z = (0, 0, 1) the dot product is 0.8, which leaves (0.6, 0, 0), and
    // scaling to length 1 gives (1, 0, 0).
    Vec3 xp = sub(xn, scale(zn, dot(xn, zn)));
    if (length(xp) > 1e-6) {
        xp = scale(xp, 1.0 / length(xp));
    } else {
        // Here x is almost parallel to z and leaves nothing usable, so a helper axis well away
        // from z supplies a perpendicular one. For z = (0, 0, 1) the helper is (1, 0, 0) and x
        // becomes (0, -1, 0). The 0.9 limit keeps the cross product clearly longer than zero, so
        // the division below is sound.
        const Vec3 h = std::fabs(zn[2]) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
        xp = cross(h, zn);
        xp = scale(xp, 1.0 / length(xp));
    }
    // The order z cross x makes the frame right-handed before the scales are applied.
    Vec3 y = cross(zn, xp);
    y = scale(y, 1.0 / length(y));
    Transform t = Transform::identity();
    for (int r = 0; r < 3; ++r) {
        const auto k = static_cast<std::size_t>(r);
        t(r, 0) = s * xp[k];
        t(r, 1) = s2 * y[k];
        t(r, 2) = s3 * zn[k];
        t(r, 3) = origin[k];
    }
    return t;
}

// An absent target, or a reference that resolves to nothing, gives an empty optional and not an
// identity matrix, so callers can skip the move and leave the record's mapping unset.
GeometryResult<std::optional<Transform>> mapping_target_transform(const GeometryRouter& router,
                                                                  const AttributeValue* target, EntityDecoder& dec) {
    if (is_absent(target)) return std::optional<Transform>{};
    auto op = dec.decode_optional_by_id(*target);
    if (!op) return tl::unexpected(GeometryError(op.error()));
    if (!*op) return std::optional<Transform>{};
    auto t = read_transformation_operator(**op, dec);
    if (!t) return tl::unexpected(t.error());
    // Only the translation is a length; the axis columns are ratios and stay as they are. With a
    // unit scale of 0.001, a shift of 2500 becomes 2.5 metres.
    scale_translation(*t, router.unit_scale());
    return std::optional<Transform>(*t);
}

GeometryResult<std::optional<Transform>> mapping_origin_transform(const GeometryRouter& router,
                                                                  const DecodedEntity& map, EntityDecoder& dec) {
    if (is_absent(map.get(0))) return std::optional<Transform>{};
    auto o = dec.decode_optional_by_id(*map.get(0));
    if (!o) return tl::unexpected(GeometryError(o.error()));
    if (!*o || (**o).ifc_type != IfcType::IfcAxis2Placement3D) return std::optional<Transform>{};
    auto t = read_axis2_placement_3d(**o, dec);
    if (!t) return tl::unexpected(t.error());
    scale_translation(*t, router.unit_scale());
    // The identity adds nothing; keeping it absent keeps records of ordinary maps unchanged.
    if (*t == Transform::identity()) return std::optional<Transform>{};
    return std::optional<Transform>(*t);
}

// The cache key is the map's id, not the item's, so all occurrences of a map can use one stored
// mesh and differ only in the target applied to their copy.
GeometryResult<Mesh> process_mapped_representation(GeometryRouter& router, const DecodedEntity& item,
                                                   EntityDecoder& dec) {
    auto map = mapping_source(item, dec);
    if (!map) return tl::unexpected(map.error());
    std::optional<Transform> target;
    if (item.attribute_count() >= 2 && item.get(1)->is_entity_ref()) {
        auto t = mapping_target_transform(router, item.get(1), dec);
        if (!t) return tl::unexpected(t.error());
        target = *t;
    }

    std::shared_ptr<const Mesh> cached = router.find_map_mesh(map->id);
    if (!cached) {
        // Counts from a map mesh another thread kept first are a duplicate's.
        boolean_stats::PendingCounts counts;
        auto rep = mapped_representation(*map, dec);
        if (!rep) return tl::unexpected(rep.error());
        if (rep->attribute_count() < 4) return geometry_fail("Representation missing Items");
        auto items = dec.decode_ref_list(*rep->get(3));
        if (!items) return tl::unexpected(GeometryError(items.error()));
        auto origin = mapping_origin_transform(router, *map, dec);
        if (!origin) return tl::unexpected(origin.error());
        Mesh source = merge_map_items(router, *items, dec);
        // The origin has to go in before the mesh is offered to the cache, because a later hit
        // applies nothing but the target.
        if (*origin && !source.positions.empty()) move_map_mesh(source, **origin, router.origin_offset());
        auto shared = std::make_shared<const Mesh>(std::move(source));
        if (!router.keep_map_mesh(map->id, shared)) counts.drop();
        cached = std::move(shared);
    }
    // The stored mesh is shared and const, so the target moves a copy. The record set below
    // replaces whatever record the copy brought along.
    Mesh out = *cached;
    if (target) transform_mapped_mesh(out, *target, router.origin_offset());
    out.instance = map_instance(map->id, target);
    return out;
}

// Each textured face set becomes a part of its own, with its own coordinates and image, and all
// other items are merged into one untextured part that comes last. An error in the map, its item
// list or its origin fails the whole call.
GeometryResult<std::vector<SourcePart>> process_representation_map(GeometryRouter& router, const DecodedEntity& map,
                                                                   EntityDecoder& dec,
                                                                   const TextureMaps& texture_maps) {
    auto rep = mapped_representation(map, dec);
    if (!rep) return tl::unexpected(rep.error());
    if (rep->attribute_count() < 4) return geometry_fail("Representation missing Items");
    auto items = dec.decode_ref_list(*rep->get(3));
    if (!items) return tl::unexpected(GeometryError(items.error()));
    std::vector<SourcePart> textured;
    Mesh u;
    for (const DecodedEntity& item : *items) {
        if (item.ifc_type == IfcType::IfcTriangulatedFaceSet) {
            if (auto entry = texture_maps.find(item.id); entry != texture_maps.end()) {
                auto t = process_textured_face_set(item, dec, entry->second);
                if (t) {
                    // These positions must be in metres before the origin is applied further down,
                    // since that transform's translation is already in metres.
                    if (scale_is_due(router.unit_scale())) {
                        const float f = static_cast<float>(router.unit_scale());
                        for (float& v : t->flat_mesh.positions) v *= f;
                    }
                    textured.push_back(SourcePart{std::move(t->flat_mesh), std::move(t->uvs), entry->second.image()});
                    continue;
                }
                // An unreadable textured face set is meshed the ordinary way below.
            }
        }
        if (item.ifc_type == IfcType::IfcMappedItem) {
            auto m = process_mapped_representation(router, item, dec);
            if (m) merge_mesh(u, *m);
            else record_dropped_item(router, item, m.error());
            continue;
        }
        // The result has two layers: an empty optional means the item gave no result and is passed
        // over, while an error inside it is recorded as a dropped item.
        auto m = run_processor(router, item, dec);
        if (m && !*m) record_dropped_item(router, item, m->error());
        if (!m || !*m) continue;
        finish_direct_mesh(router, **m);
        merge_mesh(u, **m);
    }
    auto origin = mapping_origin_transform(router, map, dec);
    if (!origin) return tl::unexpected(origin.error());
    std::vector<SourcePart> out;
    for (SourcePart& part : textured) {
        if (*origin) transform_mesh(part.mesh, **origin);
        drop_thin_triangles(part.mesh, kThinTriangleHeight);
        out.push_back(std::move(part));
    }
    if (!u.positions.empty()) {
        if (*origin) transform_mesh(u, **origin);
        drop_thin_triangles(u, kThinTriangleHeight);
        // The merged mesh may combine several items, so a record left over from a nested map must
        // not mark it as an occurrence of that map.
        u.instance.reset();
        out.push_back(SourcePart{std::move(u), {}, std::nullopt});
    }
    return out;
}

// Reports an item only if it is the sole one in the representation, is not itself a mapped item
// and is not excluded from instancing. An unreadable list gives the same negative answer as a list
// of two.
SinglePlainItem single_plain_item(const GeometryRouter& router, const DecodedEntity& rep, EntityDecoder& dec) {
    if (rep.attribute_count() < 4) return {};
    auto items = dec.decode_ref_list(*rep.get(3));
    if (!items || items->size() != 1 || (*items)[0].ifc_type == IfcType::IfcMappedItem) return {};
    const std::uint32_t id = (*items)[0].id;
    if (router.is_non_instanced_item(id)) return {};
    return {true, id};
}

// Keeps empty meshes out of the part list. Instance references are empty on purpose and are
// therefore pushed without this function.
void push_part_if_nonempty(std::vector<ElementPart>& parts, Mesh&& mesh, std::uint32_t item_id) {
    if (mesh.positions.empty()) return;
    parts.push_back(ElementPart{std::move(mesh), item_id});
}

namespace {

// An item of a mapped representation. The same face set gives the same mesh in every occurrence
// of its map, so one meshed without a read note or a noted loss is kept for the next occurrence:
// a map of many face sets placed many times is meshed once, not once per placement.
GeometryResult<Mesh> process_map_part(GeometryRouter& router, const DecodedEntity& item, EntityDecoder& dec) {
    const bool kept = router.shares_part_meshes() && !env::dedup_extra() &&
                      (item.ifc_type == IfcType::IfcPolygonalFaceSet ||
                       item.ifc_type == IfcType::IfcTriangulatedFaceSet);
    if (!kept) return process_item_cached(router, item, dec);
    // Hands out a copy, because the caller goes on to move the part by its own placement.
    if (const std::shared_ptr<const Mesh> hit = router.find_part_mesh(item.id)) return Mesh(*hit);
    const std::size_t notes = dec.note_count();
    const std::uint64_t losses = item_losses_noted();
    auto m = process_item_cached(router, item, dec);
    // Unchanged counters show that meshing raised nothing. If the note count goes from 5 to 6, the
    // mesh is returned but not kept, so the next occurrence is meshed afresh rather than served
    // from the store.
    if (m && dec.note_count() == notes && item_losses_noted() == losses)
        router.keep_part_mesh(item.id, std::make_shared<const Mesh>(*m));
    return m;
}

}  // namespace

// Appends the item's parts to the list and calls itself for nested items, with each level moving
// what the levels below it added. Every error return comes before this call has appended a part,
// so a failed call leaves the list as it was.
GeometryResult<void> process_mapped_item(GeometryRouter& router, const DecodedEntity& item, EntityDecoder& dec,
                                         std::vector<ElementPart>& parts, std::uint32_t depth,
                                         InProgressSet& in_progress, bool plan) {
    // Depths 0 to 31 pass and 32 fails. The check precedes the type test, so it also stops a plain
    // item at that depth.
    if (depth > kMappedItemDepthLimit - 1)
        return geometry_fail("MappedItem nesting exceeded maximum depth of " + std::to_string(kMappedItemDepthLimit) +
                             " at " + RecordRef{item.id});
    if (item.ifc_type != IfcType::IfcMappedItem) {
        // Below the top level the item belongs to a map that may be placed again, so its mesh can
        // be kept for reuse. A failure is recorded here and the call still succeeds.
        auto m = depth > 0 ? process_map_part(router, item, dec) : process_item_cached(router, item, dec);
        if (m) push_part_if_nonempty(parts, std::move(*m), item.id);
        else record_dropped_item(router, item, m.error());
        return {};
    }
    if (in_progress.count(item.id))
        return geometry_fail("Detected cyclic IfcMappedItem reference at " + RecordRef{item.id});
    in_progress.insert(item.id);

    auto map = mapping_source(item, dec);
    if (!map) return tl::unexpected(map.error());
    if (map->attribute_count() < 2) return geometry_fail("RepresentationMap missing MappedRepresentation");
    auto rep_opt = dec.decode_optional_by_id(*map->get(1));
    if (!rep_opt) return tl::unexpected(GeometryError(rep_opt.error()));
    if (!*rep_opt) return geometry_fail("Failed to resolve MappedRepresentation");
    const DecodedEntity rep = **rep_opt;

    std::optional<Transform> target;
    if (item.attribute_count() >= 2) {
        auto t = mapping_target_transform(router, item.get(1), dec);
        if (!t) return tl::unexpected(t.error());
        target = *t;
    }
    auto origin = mapping_origin_transform(router, *map, dec);
    if (!origin) return tl::unexpected(origin.error());
    const std::optional<Transform> g = combined(target, *origin);

    bool representative = false;
    // The plan applies to the outermost item only. It needs a map that occurs more than once and
    // holds a single plain item, so that one record can stand for the whole content.
    if (plan && depth == 0) {
        const MapUsage* usage = router.map_usage(map->id);
        if (usage && usage->count > 1) {
            const SinglePlainItem single = single_plain_item(router, rep, dec);
            if (single.single) {
                if (item.id != usage->chosen_occurrence) {
                    process_items(router, rep, map->id, dec, *origin);
                    // An occurrence other than the chosen one emits a part with no geometry, only
                    // the map's id and its own target. The part still names the item inside the
                    // map, as the chosen occurrence's part does.
                    Mesh reference;
                    reference.instance = map_instance(map->id, target);
                    parts.push_back(ElementPart{std::move(reference), single.item_id});
                    in_progress.erase(item.id);
                    return {};
                }
                representative = true;
            }
        }
    }

    const std::size_t first_part = parts.size();
    if (rep.attribute_count() >= 4) {
        auto items = dec.decode_ref_list(*rep.get(3));
        if (!items) return tl::unexpected(GeometryError(items.error()));
        for (const DecodedEntity& j : *items) {
            const std::size_t before = parts.size();
            auto r = process_mapped_item(router, j, dec, parts, depth + 1, in_progress, false);
            if (!r) record_dropped_item(router, j, r.error());
            if (!r || !g) continue;
            const bool identity = is_approx_identity(*g);
            // Touches only the parts this item added: with 3 parts before and 5 after, indices 3
            // and 4 move. Nested parts already carry their inner transform, so the outer one is
            // applied on top of it.
            for (std::size_t k = before; k < parts.size(); ++k) {
                Mesh& m = parts[k].mesh;
                transform_mapped_mesh(m, *g, router.origin_offset());
                if (!identity && m.instance && m.instance->instanceable) {
                    const Transform inner = m.instance->mapping ? Transform::from_row_major(*m.instance->mapping)
                                                                : Transform::identity();
                    // The record has to follow the mesh: the outer transform goes on the left of
                    // the inner mapping, or stands alone when there was none. An approximate
                    // identity leaves the record untouched.
                    m.instance->mapping = (m.instance->mapping ? multiply_transforms(*g, inner) : *g).to_row_major();
                }
            }
        }
    }
    // The loop above may have put the origin into these records. They are rewritten with the
    // target alone, so the chosen occurrence and its references describe their placement against
    // the same source frame. Parts without a record stay without one.
    if (representative) {
        for (std::size_t k = first_part; k < parts.size(); ++k) {
            if (parts[k].mesh.instance) parts[k].mesh.instance = map_instance(map->id, target);
        }
    }
    // An expanded item leaves the set, so meeting it again in another branch is not mistaken for a
    // cycle.
    in_progress.erase(item.id);
    return {};
}

}  // namespace brisel::geometry
