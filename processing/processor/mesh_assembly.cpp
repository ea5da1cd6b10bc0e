/*
 * Builds an element's output meshes in two phases. `build_element_meshes` makes the geometry by
 * one of three roads: the representation maps of a type product, the element's parts, or the whole
 * element when the parts gave nothing. Each road passes its meshes through `assemble_mesh_data`,
 * which welds them and turns them into the site's frame, and notes in colour steps which output
 * still needs a colour. `attach_colours` runs afterwards and replays those steps in order against
 * the style tables. The steps hold indexes, so meshes and occurrences must not be reordered
 * between the two phases.
 */
#include "processing/processor/mesh_assembly.h"

#include <atomic>
#include <cmath>

#include "geometry/csg/csg.h"
#include "geometry/env_switches.h"
#include "geometry/instancing/collate.h"
#include "geometry/mesh_orient.h"
#include "geometry/mesh_weld.h"
#include "processing/processor/element_failures.h"

namespace brisel::processing {

namespace {

using geometry::Mesh;

std::atomic<std::uint64_t> g_peak_element_work{0};

void fold_element_work_peak() {
    const std::uint64_t w = geometry::csg::csg_budget().element_work;
    std::uint64_t cur = g_peak_element_work.load(std::memory_order_relaxed);
    while (w > cur && !g_peak_element_work.compare_exchange_weak(cur, w, std::memory_order_relaxed)) {
    }
}

// Compares sizes and nothing else, so normals of the right count are kept as they are. After a
// change of winding the caller must recompute them itself.
void normals_if_needed(Mesh& m) {
    if (m.normals.size() != m.positions.size()) geometry::recompute_vertex_normals(m);
}

bool has_material_layer_usage(const geometry::GeometryRouter& router, std::uint32_t id) {
    return router.material_layer_usage(id) != nullptr;
}

// Items (attribute 3) of the representation referenced by attribute 1 of a map.
std::vector<std::uint32_t> map_items(const core::DecodedEntity& map, core::EntityDecoder& decoder) {
    if (map.attribute_count() < 2) return {};
    const auto rep_id = map.ref_at(1);
    if (!rep_id) return {};
    auto rep = decoder.decode_by_id(*rep_id);
    if (!rep) return {};
    return rep->attr_ref_ids(3).value_or(std::vector<std::uint32_t>{});
}

constexpr std::uint32_t kColorDepthLimit = 32;

// Depth-first search for a colour: the item's own style, else the first coloured item of the
// representation it maps. `in_progress` holds the items on the current path, not all visited ones,
// so an item reached again by another branch is looked into again.
std::optional<Color> item_color_at(std::uint32_t item_id, const ItemStyleMap& styles, core::EntityDecoder& decoder,
                                   std::uint32_t depth, std::unordered_set<std::uint32_t>& in_progress) {
    // Tested before the depth limit, so a styled item at the limit still gives its colour.
    if (auto it = styles.find(item_id); it != styles.end()) return it->second.color;
    // The depth is tested first, so nothing is inserted on that exit. When the insert fails, the
    // id belongs to an outer call, which will erase it; erasing it here would break the cycle
    // guard.
    if (depth >= kColorDepthLimit || !in_progress.insert(item_id).second) return std::nullopt;
    std::optional<Color> found;
    // Only a mapped item is looked into. Its type is read from the record's head first, so a face
    // set of millions of indices is not decoded only to be passed over.
    if (decoder.type_of(item_id) == core::IfcType::IfcMappedItem) {
        auto item = decoder.decode_by_id(item_id);
        if (item && item->ifc_type == core::IfcType::IfcMappedItem) {
            if (const auto source = item->ref_at(0)) {
                if (auto map = decoder.decode_by_id(*source)) {
                    for (const std::uint32_t sub : map_items(*map, decoder)) {
                        found = item_color_at(sub, styles, decoder, depth + 1, in_progress);
                        if (found) break;
                    }
                }
            }
        }
    }
    // Reached on each path after the insert, which is why the nested lookups above fall through
    // instead of returning.
    in_progress.erase(item_id);
    return found;
}

// Goes from the element's attribute 6 to the shape's representations (attribute 2) and their items
// (attribute 3), and takes the first item that has a table. Mapped items are not followed. An
// unreadable representation is skipped, but an unreadable shape ends the search.
std::optional<std::uint32_t> first_table_item(const core::DecodedEntity& entity,
                                              const IdKeyedMap<FaceColorTable>& tables, core::EntityDecoder& decoder) {
    const auto shape_id = entity.ref_at(6);
    if (!shape_id) return std::nullopt;
    auto shape = decoder.decode_by_id(*shape_id);
    if (!shape) return std::nullopt;
    for (const std::uint32_t rep_id : shape->attr_ref_ids(2).value_or(std::vector<std::uint32_t>{})) {
        auto rep = decoder.decode_by_id(rep_id);
        if (!rep) continue;
        for (const std::uint32_t item : rep->attr_ref_ids(3).value_or(std::vector<std::uint32_t>{}))
            if (tables.count(item)) return item;
    }
    return std::nullopt;
}

// Pushes one step for each part, even for a part that gives nothing, because `attach_colours`
// counts unstyled parts to alternate glass and frame colours. Dropping the empty steps would shift
// the colours of the parts behind them.
std::pair<std::vector<MeshData>, std::vector<InstanceOccurrence>> assemble_part_meshes(
    const ElementDescriptor& element, std::vector<geometry::ElementPart> parts, const StyleContext& styles,
    MeshRole role, std::uint64_t& backstop, std::vector<ColourStep>& steps) {
    std::vector<MeshData> meshes;
    std::vector<InstanceOccurrence> occurrences;
    steps.reserve(steps.size() + parts.size());
    for (auto& part : parts) {
        const std::uint32_t item = part.item_id;
        ColourStep step;
        step.kind = ColourStep::Kind::Part;
        step.id = item;
        Mesh& mesh = part.mesh;
        if (!mesh.positions.empty()) {
            // Turned triangles leave the old normals pointing the wrong way, so they are
            // recomputed even when their count fits. An unchanged mesh keeps the normals it came
            // with.
            const bool changed = geometry::orient_mesh_outward(mesh);
            if (changed) geometry::recompute_vertex_normals(mesh);
            else normals_if_needed(mesh);
            bool split = false;
            // A part with a colour table becomes one mesh per colour group. Those meshes already
            // have their colour, so the step's mesh range stays empty and `attach_colours` does
            // not paint over them. When the split gives no groups, the part goes on as one mesh.
            if (auto t = styles.face_color_tables->find(item); t != styles.face_color_tables->end()) {
                auto groups = split_by_color_index(mesh, t->second);
                if (groups && !groups->empty()) {
                    for (auto& g : *groups) {
                        normals_if_needed(g.mesh);
                        meshes.push_back(assemble_mesh_data(element, std::move(g.mesh), g.color, std::nullopt, item,
                                                            role, styles, std::nullopt, backstop));
                    }
                    split = true;
                }
            }
            if (!split) {
                // The index is taken before the push, so the range from `mesh` up to but excluding
                // `mesh_end` covers exactly the mesh added next.
                step.mesh = static_cast<std::uint32_t>(meshes.size());
                step.mesh_end = step.mesh + 1;
                meshes.push_back(assemble_mesh_data(element, std::move(mesh), Color{}, std::nullopt, item, role, styles,
                                                    std::nullopt, backstop));
            }
        } else if (mesh.instance && mesh.instance->instanceable) {
            // A part without positions but with an instance is a placement of shared geometry. It
            // is kept as an occurrence under its source key, and `attach_colours` gives it its
            // colour, ids and layer later.
            InstanceOccurrence occ;
            occ.transform = geometry::instancing::instance_transform(*mesh.instance);
            occ.instance_key = mesh.instance->source;
            occ.ifc_type = std::string(element.type.name());
            occ.express_id = element.express_id;
            step.occurrence = static_cast<std::uint32_t>(occurrences.size());
            occurrences.push_back(std::move(occ));
        }
        steps.push_back(step);
    }
    return {std::move(meshes), std::move(occurrences)};
}

// Compares the 3x3 block and ignores the translation, which `rotate_into_site` does not use
// either. The comparison is written as a negated "within tolerance", so a NaN entry counts as not
// identity.
bool is_identity_block(const std::array<double, 16>& m) {
    constexpr double kTol = 1e-9;
    const int idx[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    const double want[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(m[static_cast<std::size_t>(idx[i])] - want[i]) <= kTol)) return false;
    return true;
}

// Rotates by the transpose of the site's 3x3 block, so site-local meshes lose the site rotation.
void rotate_into_site(std::vector<float>& v, const std::array<double, 16>& m) {
    if (v.size() < 3) return;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
        // All three coordinates are read before the first is overwritten, as each result needs
        // them all. For a site turned 90 degrees about z, with m[1] = 1 and m[4] = -1, the vector
        // (0, 1, 0) becomes (1, 0, 0).
        const double x = v[i], y = v[i + 1], z = v[i + 2];
        v[i] = static_cast<float>(m[0] * x + m[1] * y + m[2] * z);
        v[i + 1] = static_cast<float>(m[4] * x + m[5] * y + m[6] * z);
        v[i + 2] = static_cast<float>(m[8] * x + m[9] * y + m[10] * z);
    }
}

}  // namespace

// Names parts of doors and windows by opacity; other types get no name. A door part 42 with alpha
// 1.0 is "Door_Frame_42", and with alpha 0.3 it is "Door_Glass". Glass parts carry no item id, so
// those of one element share a name.
std::optional<std::string> opening_part_name(core::IfcType type, const Color& color, std::uint32_t item_id) {
    const char* base = type == core::IfcType::IfcDoor ? "Door" : type == core::IfcType::IfcWindow ? "Window" : nullptr;
    if (!base) return std::nullopt;
    if (color.a <= 0.65f) return std::string(base) + "_Glass";
    return std::string(base) + "_Frame_" + std::to_string(item_id);
}

std::optional<Color> item_color(std::uint32_t item_id, const ItemStyleMap& styles, core::EntityDecoder& decoder) {
    std::unordered_set<std::uint32_t> in_progress;
    return item_color_at(item_id, styles, decoder, 0, in_progress);
}

// The first item with a colour decides for the whole map. With no coloured item the result is
// empty and the caller falls back to the element's colour.
std::optional<Color> representation_map_color(std::uint32_t map_id, const ItemStyleMap& styles,
                                              core::EntityDecoder& decoder) {
    auto map = decoder.decode_by_id(map_id);
    if (!map) return std::nullopt;
    for (const std::uint32_t item : map_items(*map, decoder)) {
        if (auto it = styles.find(item); it != styles.end()) return it->second.color;
        if (auto c = item_color(item, styles, decoder)) return c;
    }
    return std::nullopt;
}

// Pairs the ids not yet in `seen` with one common role. With `pass_on` set the role is computed as
// `owner_flagged` + 1, so 0 gives the role of value 1 and 1 that of value 2, and the numbering of
// `MeshRole` must keep to this. Without it, a flagged owner yields nothing and an unflagged one
// yields `UnusedTypeMap`. `seen` is not updated, so repeats within `ids` stay.
std::vector<std::pair<std::uint32_t, MeshRole>> unseen_related_ids(const std::vector<std::uint32_t>& ids,
                                                                   const std::unordered_set<std::uint32_t>& seen,
                                                                   std::uint8_t owner_flagged, std::uint8_t pass_on) {
    std::vector<std::pair<std::uint32_t, MeshRole>> out;
    MeshRole role = MeshRole::UnusedTypeMap;
    if (pass_on) role = static_cast<MeshRole>(owner_flagged + 1);
    else if (owner_flagged) return out;
    for (const std::uint32_t id : ids)
        if (!seen.count(id)) out.emplace_back(id, role);
    return out;
}

// The common last stage for each mesh. Degenerate triangles go first, then vertices are welded,
// then the site rotation is applied, and the arrays are moved out last. `backstop` is a running
// total over the element's meshes, so it is added to and not set.
MeshData assemble_mesh_data(const ElementDescriptor& element, Mesh mesh, Color color, core::SharedText part_name,
                            std::optional<std::uint32_t> item_id, MeshRole role, const StyleContext& styles,
                            std::optional<std::vector<float>> uvs, std::uint64_t& backstop) {
    static const bool backstop_off = geometry::env::disable_degenerate_backstop();
    if (!backstop_off) {
        const std::size_t before = mesh.indices.size();
        geometry::drop_degenerate_triangles(mesh);
        // Counts indices, three to a triangle: a fall from 36 to 30 adds 2 to the total.
        const std::size_t fall = before - mesh.indices.size();
        if (fall >= 3) backstop += fall / 3;
    }
    std::optional<std::span<const float>> uv_span;
    if (uvs) uv_span = std::span<const float>(*uvs);
    // When the weld gives no result, the mesh goes on with the arrays it had. `uv_span` looks into
    // `uvs`, so `uvs` may be replaced only once the weld has returned.
    if (auto welded = geometry::weld_mesh_mm(mesh.positions, mesh.normals, uv_span, mesh.indices,
                                             mesh.vertex_sources)) {
        mesh.positions = std::move(welded->positions);
        mesh.normals = std::move(welded->normals);
        mesh.indices = std::move(welded->indices);
        // Welding can change the number and order of vertices, so the texture coordinates must be
        // taken from the same result as the positions.
        if (uvs) uvs = std::move(welded->uvs);
    }
    mesh.vertex_sources = {};
    MeshData out;
    const auto& site = *styles.site_transform;
    if (site) {
        const auto& m = *site;
        if (!is_identity_block(m)) {
            rotate_into_site(mesh.positions, m);
            rotate_into_site(mesh.normals, m);
        }
        // The origin gets the same rotation as the positions. A rotation is linear, so turning
        // both parts turns their sum; turning one alone would move the mesh.
        if (!(mesh.origin[0] == 0.0 && mesh.origin[1] == 0.0 && mesh.origin[2] == 0.0)) {
            const auto o = mesh.origin;
            mesh.origin = {m[0] * o[0] + m[1] * o[1] + m[2] * o[2], m[4] * o[0] + m[5] * o[1] + m[6] * o[2],
                           m[8] * o[0] + m[9] * o[1] + m[10] * o[2]};
        }
    } else {
        // Instance data describes the mesh before any site rotation, so it is passed on when there
        // is no site transform. With one it is left out, and the mesh cannot serve as a source for
        // `apply_instancing`.
        out.instance = std::move(mesh.instance);
        out.transform = mesh.transform;
        out.local_bounds = mesh.local_bounds;
    }
    out.ifc_type = std::string(element.type.name());
    out.express_id = element.express_id;
    out.color = color;
    out.origin = mesh.origin;
    out.positions = std::move(mesh.positions);
    out.normals = std::move(mesh.normals);
    out.indices = std::move(mesh.indices);
    out.global_id = element.metadata.global_id;
    out.name = element.metadata.name;
    out.layer = element.metadata.layer;
    out.properties = element.metadata.properties;
    out.part_name = std::move(part_name);
    out.item_id = item_id;
    out.mesh_role = role;
    out.uvs = std::move(uvs);
    return out;
}

namespace {

// The meshes of a type product's representation maps; a map that fails gives way to the next.
void add_representation_map_meshes(const ElementDescriptor& element, const StyleContext& styles,
                                   core::EntityDecoder& decoder, geometry::GeometryRouter& router,
                                   std::uint64_t& backstop, ElementMeshes& out) {
    for (const auto& [map_id, role] : *element.representation_maps) {
        auto map = decoder.decode_by_id(map_id);
        if (!map) {
            // The error is noted and the next map tried. If another map gives a mesh,
            // `build_element_meshes` clears the error at the end.
            out.error = geometry::GeometryError(map.error());
            continue;
        }
        auto parts = geometry::process_representation_map(router, *map, decoder, *styles.texture_maps);
        if (!parts) out.error = parts.error();
        if (!parts || parts->empty()) continue;
        ColourStep step;
        step.kind = ColourStep::Kind::Map;
        step.id = map_id;
        step.mesh = static_cast<std::uint32_t>(out.meshes.size());
        for (auto& part : *parts) {
            if (part.mesh.positions.empty()) continue;
            normals_if_needed(part.mesh);
            std::optional<std::vector<float>> uvs;
            // Texture coordinates are kept for parts with an image; without one they are dropped,
            // and the weld need not respect them.
            if (part.image) uvs = std::move(part.tex_coords);
            MeshData md = assemble_mesh_data(element, std::move(part.mesh), Color{}, std::nullopt, std::nullopt, role,
                                             styles, std::move(uvs), backstop);
            if (part.image) md.texture = std::move(part.image);
            out.meshes.push_back(std::move(md));
        }
        // One step spans all meshes of the map, so they share one colour. Empty parts were skipped
        // above, and a map of nothing but empty parts adds no step.
        step.mesh_end = static_cast<std::uint32_t>(out.meshes.size());
        if (step.mesh_end > step.mesh) out.colours.push_back(step);
    }
}

// The element by its parts (item by item, layers sliced, openings cut); false when they give
// neither a mesh nor an occurrence.
bool add_part_meshes(const ElementDescriptor& element, const StyleContext& styles, core::EntityDecoder& decoder,
                     geometry::GeometryRouter& router, bool has_openings, std::uint64_t& backstop, ElementMeshes& out) {
    const core::DecodedEntity& entity = *element.entity;
    // The role is set once for the element: with a layer usage in the router, each of its parts is
    // marked as a layer part.
    const MeshRole role = has_material_layer_usage(router, element.express_id) ? MeshRole::LayerPart
                                                                               : MeshRole::Element;
    auto parts = has_openings
                     ? router_bridge::process_element_with_voids(router, entity, decoder, *styles.openings_to_cut)
                     : geometry::process_element_parts(router, entity, decoder);
    if (!parts) out.error = parts.error();
    if (!parts || parts->empty()) return false;
    // Steps are gathered locally and moved to `out` on success. On failure the whole-element road
    // adds its own step, and leftovers here would point at meshes that do not exist.
    std::vector<ColourStep> steps;
    auto [meshes, occurrences] = assemble_part_meshes(element, std::move(*parts), styles, role, backstop, steps);
    if (meshes.empty() && occurrences.empty()) return false;
    out.colours = std::move(steps);
    out.meshes = std::move(meshes);
    out.occurrences = std::move(occurrences);
    return true;
}

// The element meshed whole, its openings cut, when its parts gave nothing.
//
// The whole road is tried again where it failed, and once more uncut where the cut left nothing
// of an element the router did not flag. The second try reads the same records with the same
// router, so it gives what the first gave except where the router's state moved in between
// (the element's boolean budget, which the first try spent, and the shared item caches that
// other jobs fill meanwhile); the uncut try keeps an element whose openings swallowed it
// visible. The tries stay as they are, since what such elements yield is part of the output.
geometry::GeometryResult<Mesh> whole_element_mesh(const ElementDescriptor& element, core::EntityDecoder& decoder,
                                                  geometry::GeometryRouter& router,
                                                  const std::vector<std::uint32_t>* openings) {
    const core::DecodedEntity& entity = *element.entity;
    (void)geometry::flush_thread_diagnostics(router);  // failures of the part attempt are not reported
    geometry::GeometryResult<Mesh> m = geometry::process_element(router, entity, decoder);
    // With openings, a failed first try is repeated before the cut, and a cut that leaves nothing
    // leads to the uncut try below. Without openings that last call is the one repeat, so
    // `process_element` runs at most three times.
    if (openings) {
        if (!m) m = geometry::process_element(router, entity, decoder);
        if (m) {
            Mesh cut = router_bridge::process_element_voids(router, std::move(*m), entity, *openings, decoder);
            router_bridge::weld_default(cut);
            // The cut mesh no longer has the shape of its shared source, so it must not be taken
            // for an instance of it.
            cut.instance.reset();
            m = std::move(cut);
        }
    }
    if (!m || (m->positions.empty() && !geometry::is_element_flagged(router, element.express_id)))
        m = geometry::process_element(router, entity, decoder);
    return m;
}

// The whole mesh as one mesh, or split by its face set's colour table when it has one.
void add_whole_meshes(const ElementDescriptor& element, Mesh m, const StyleContext& styles,
                      core::EntityDecoder& decoder, std::uint64_t& backstop, ElementMeshes& out) {
    // A whole mesh can consist of several shells, some facing inward; normals are recomputed if
    // any triangle was turned.
    if (!m.positions.empty() && geometry::orient_mesh_outward(m)) geometry::recompute_vertex_normals(m);
    if (!styles.face_color_tables->empty()) {
        if (auto item = first_table_item(*element.entity, *styles.face_color_tables, decoder)) {
            const FaceColorTable& table = styles.face_color_tables->at(*item);
            // The split meshes get no colour step, so the table's colours survive
            // `attach_colours`. An empty split falls through to the single mesh below, which is
            // why `m` is moved no earlier.
            if (auto groups = split_by_color_index(m, table)) {
                for (auto& g : *groups) {
                    normals_if_needed(g.mesh);
                    out.meshes.push_back(assemble_mesh_data(element, std::move(g.mesh), g.color, std::nullopt,
                                                            table.mapped_to, MeshRole::Element, styles, std::nullopt,
                                                            backstop));
                }
                if (!groups->empty()) return;
            }
        }
    }
    normals_if_needed(m);
    // Covers the one mesh pushed below, so the index must be read before that push.
    ColourStep step;
    step.mesh = static_cast<std::uint32_t>(out.meshes.size());
    step.mesh_end = step.mesh + 1;
    out.colours.push_back(step);
    out.meshes.push_back(assemble_mesh_data(element, std::move(m), Color{}, std::nullopt, std::nullopt,
                                            MeshRole::Element, styles, std::nullopt, backstop));
}

}  // namespace

// Starts a fresh boolean budget, takes one of the three roads, then collects failures, losses and
// the finite check for whatever came out. The budget must be set before any geometry is made,
// since the part attempt and the whole-element attempts draw on the same one. The meshes leave
// without final colours; `attach_colours` must follow.
ElementMeshes build_element_meshes(const ElementDescriptor& element, const StyleContext& styles,
                                   core::EntityDecoder& decoder, geometry::GeometryRouter& router) {
    fold_element_work_peak();
    // Read from the environment once per process, on the first call; later changes to the
    // variables have no effect.
    static const geometry::csg::BudgetLimits limits = geometry::csg::budget_limits_from(
        geometry::env::csg_budget(), geometry::env::csg_element_budget());
    geometry::csg::begin_element_budget(limits);
    (void)geometry::take_item_losses();  // notes of work outside any element are no loss of this one
    ElementMeshes out;
    std::uint64_t backstop = 0;
    // Attribute 6 is the element's representation. A null or derived value means nothing to mesh,
    // except for an alignment, which goes on without one.
    const core::AttributeValue* rep = element.entity->get(6);
    const bool has_geometry = element.type == core::IfcType::IfcAlignment ||
                              (rep != nullptr && !rep->is_null() && !rep->is_derived());

    // A type product stays on this road: when its maps give nothing, neither its parts nor the
    // whole element is tried.
    if (has_geometry && element.representation_maps) {
        add_representation_map_meshes(element, styles, decoder, router, backstop, out);
    } else if (has_geometry) {
        const auto openings = styles.openings_to_cut->find(element.express_id);
        // An entry with an empty list counts as no openings, which spares the element the cutting
        // road.
        const bool has_openings = openings != styles.openings_to_cut->end() && !openings->second.empty();
        if (!add_part_meshes(element, styles, decoder, router, has_openings, backstop, out)) {
            auto m = whole_element_mesh(element, decoder, router, has_openings ? &openings->second : nullptr);
            if (!m) out.error = m.error();
            if (m) add_whole_meshes(element, std::move(*m), styles, decoder, backstop, out);
        }
    }
    // Flushed after the last road so that failures of the retries are included. Lists are appended
    // by product id, because one flush can name more than one product.
    for (auto& [product, list] : geometry::flush_thread_diagnostics(router)) {
        auto& dst = out.csg_failures[product];
        dst.insert(dst.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    out.backstop_count = backstop;
    geometry::file_item_losses(router);
    out.losses = geometry::take_element_losses(router);
    // A huge coordinate, a placement or a transform can overflow on any road; whatever did, the
    // element fails here, once, before anything leaves the pipeline.
    bool finite = true;
    for (const MeshData& m : out.meshes) finite = finite && mesh_data_is_finite(m);
    for (const InstanceOccurrence& o : out.occurrences) finite = finite && occurrence_is_finite(o);
    if (!finite) {
        // The three lists are cleared together, since a colour step left behind would make
        // `attach_colours` index into an empty vector. One bad vertex therefore costs the element
        // all its output, including the meshes that were finite.
        out.meshes.clear();
        out.occurrences.clear();
        out.colours.clear();
        out.non_finite = true;
    }
    // An error from a road that was given up is dropped once another road produced output. It
    // stays when the element ends with nothing.
    if (!out.meshes.empty() || !out.occurrences.empty()) out.error.reset();
    return out;
}

// Replays the steps in the order they were noted, since the alternation of material colours
// depends on it. For a part, its own style comes first, then a colour found through mapped items,
// then the element's material colours, and last the element's colour.
void attach_colours(const ElementDescriptor& element, const StyleContext& styles, core::EntityDecoder& decoder,
                    UncolouredElement& out) {
    const ItemStyleMap& item_styles = *styles.item_styles;
    const std::vector<Color>* material = nullptr;
    if (auto it = styles.element_material_colors->find(element.express_id); it != styles.element_material_colors->end())
        material = &it->second;
    // Counts the parts that took a material colour so far; styled parts do not advance it.
    std::uint64_t n = 0;
    for (const ColourStep& step : out.colours) {
        if (step.kind == ColourStep::Kind::Element) {
            for (std::uint32_t i = step.mesh; i < step.mesh_end; ++i) out.meshes[i].color = element.color;
            continue;
        }
        if (step.kind == ColourStep::Kind::Map) {
            // One lookup serves all meshes of the map, however many parts it gave.
            const Color c = representation_map_color(step.id, item_styles, decoder).value_or(element.color);
            for (std::uint32_t i = step.mesh; i < step.mesh_end; ++i) out.meshes[i].color = c;
            continue;
        }
        // A part already coloured by its table has an empty range and no occurrence, so it counts
        // as unused here. It can still advance the alternation when the element has material
        // colours.
        const bool used = step.mesh_end > step.mesh || step.occurrence;
        // A part that gives nothing only counts toward the alternation, and only when unstyled.
        if (!used && !material) continue;
        const std::uint32_t item = step.id;
        std::optional<Color> color;
        core::SharedText style_name;
        // A direct style brings its name along. A colour found through a mapped item leaves the
        // name empty, and the door and window naming below then applies.
        if (auto it = item_styles.find(item); it != item_styles.end()) {
            color = it->second.color;
            style_name = it->second.name;
        } else {
            color = item_color(item, item_styles, decoder);
        }
        if (!color) {
            if (material) {
                // Unstyled parts of a glazed element alternate glass and frame colours.
                const bool want_translucent = n % 2 == 0;
                const Color* pick = nullptr;
                // Takes the first colour on the wanted side of alpha 0.95. With an opaque frame
                // colour (1.0) followed by glass (0.3), the first unstyled part gets the glass,
                // the second the frame and the third the glass again.
                for (const Color& c : *material)
                    if ((c.a < 0.95f) == want_translucent) {
                        pick = &c;
                        break;
                    }
                // When no colour is on the wanted side, the first of the list is used, so a list
                // of opaque colours alone gives each such part its first one. An empty list leaves
                // the element's colour.
                if (!pick && !material->empty()) pick = &material->front();
                color = pick ? *pick : element.color;
                ++n;
            } else {
                color = element.color;
            }
        }
        if (step.mesh_end > step.mesh) {
            // A part's step spans at most one mesh, so its start index is enough.
            MeshData& m = out.meshes[step.mesh];
            m.color = *color;
            // Comes after the colour is settled, because the fallback name depends on its alpha. A
            // style name, when there is one, takes precedence over the door and window names.
            m.part_name = style_name ? style_name : core::SharedText(opening_part_name(element.type, *color, item));
        }
        if (step.occurrence) out.occurrences[*step.occurrence].color = *color;
    }
    // Written for all meshes, including those split by a colour table, which no step refers to. It
    // replaces the values `assemble_mesh_data` copied, so metadata filled in between the two
    // phases still reaches the output.
    for (MeshData& m : out.meshes) {
        m.global_id = element.metadata.global_id;
        m.name = element.metadata.name;
        m.layer = element.metadata.layer;
        m.properties = element.metadata.properties;
    }
    for (InstanceOccurrence& o : out.occurrences) {
        o.global_id = element.metadata.global_id;
        o.name = element.metadata.name;
        o.layer = element.metadata.layer;
    }
}

}  // namespace brisel::processing
