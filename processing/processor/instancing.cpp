/*
 * Groups the occurrences by instance key and looks for a kept, non-empty, instanceable mesh with
 * the same key. With such a source, a group becomes records holding each occurrence's transform
 * relative to it. Without one, or when one relative transform of the group fails or is not finite,
 * the group is baked into full meshes from the item mesh cache. Baked meshes wait in a list of
 * their own and join `kept_meshes` at the end. Records and baked meshes are both sorted by
 * element, so the order of the input groups does not show.
 */
#include "processing/processor/instancing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "geometry/instancing/collate.h"
#include "processing/processor/element_failures.h"
#include "processing/processor/trace_names.h"

namespace brisel::processing {

std::vector<InstanceRecord> apply_instancing(std::vector<InstanceOccurrence> occurrences,
                                             std::vector<MeshData>& kept_meshes,
                                             const geometry::SharedMapMeshCache* item_mesh_cache,
                                             const std::array<double, 3>& origin_offset, ElementFailureLog* failures) {
    std::vector<InstanceRecord> records;
    if (occurrences.empty()) return records;
    // std::map keeps the groups sorted by key, ascending as unsigned 128-bit numbers.
    std::map<geometry::InstanceSource, std::vector<InstanceOccurrence>> groups;
    for (auto& o : occurrences) groups[o.instance_key].push_back(std::move(o));

    std::unordered_map<geometry::InstanceSource, std::size_t, geometry::InstanceSourceHash> sources;
    // The first kept mesh with a key stays its source, since `try_emplace` ignores later ones.
    // Positions in the vector are stored, so `kept_meshes` must not be reordered or shrunk before
    // the loop below is done.
    for (std::size_t i = 0; i < kept_meshes.size(); ++i) {
        const MeshData& m = kept_meshes[i];
        if (!m.positions.empty() && m.instance && m.instance->instanceable) sources.try_emplace(m.instance->source, i);
    }
    const geometry::Vec3 offset{origin_offset[0], origin_offset[1], origin_offset[2]};
    std::vector<MeshData> baked;
    for (auto& [key, group] : groups) {
        if (auto it = sources.find(key); it != sources.end()) {
            const MeshData& source = kept_meshes[it->second];
            const auto s = geometry::instancing::instance_transform(*source.instance);
            // Records collect here first and reach `records` when the whole group succeeded. With
            // five occurrences and a failure at the third, the two already made are discarded and
            // all five are baked, so none comes out twice.
            std::vector<InstanceRecord> made;
            bool all = true;
            for (const auto& o : group) {
                auto r = geometry::instancing::relative_instance_transform(o.transform, s, offset);
                if (!r || !std::all_of(r->begin(), r->end(), [](float v) { return std::isfinite(v); })) {
                    all = false;
                    break;
                }
                made.push_back(
                    {*r, o.color, key, o.global_id, o.name, o.layer, o.ifc_type, o.express_id, source.express_id});
            }
            if (all) {
                records.insert(records.end(), made.begin(), made.end());
                continue;
            }
        }
        // The cache is searched by the low 32 bits of the key: a key of 2^32 + 7 looks up item 7.
        const auto source_id = static_cast<std::uint32_t>(key);
        std::optional<std::shared_ptr<const geometry::Mesh>> mesh;
        if (item_mesh_cache) mesh = item_mesh_cache->find(source_id);
        if (!mesh || !*mesh) {
            tracing::event(kInstancingTarget, tracing::Level::Warn,
                           "instancing: orphan mapped source missing from registry; occurrences dropped",
                           {{"source_id", std::uint64_t{source_id}}, {"occurrences", std::uint64_t{group.size()}}});
            continue;
        }
        for (const auto& o : group) {
            auto b = geometry::instancing::bake_instance_positions(**mesh, o.transform, offset);
            if (b.positions.empty() || b.indices.empty()) continue;
            MeshData md;
            md.positions = std::move(b.positions);
            md.normals = std::move(b.normals);
            // Finite input can still overflow when placed in the world, so the baked floats are
            // tested and a bad mesh costs one occurrence, not its group.
            if (!mesh_data_is_finite(md)) {
                if (failures)
                    failures->record(o.express_id, kNonFiniteMeshReason,
                                     "#" + std::to_string(o.express_id) + ": " + kNonFiniteMeshReason);
                continue;
            }
            md.express_id = o.express_id;
            md.color = o.color;
            md.ifc_type = o.ifc_type;
            md.global_id = o.global_id;
            md.name = o.name;
            md.layer = o.layer;
            md.indices = std::move(b.indices);
            baked.push_back(std::move(md));
        }
    }
    std::stable_sort(records.begin(), records.end(), [](const InstanceRecord& a, const InstanceRecord& b) {
        if (a.express_id != b.express_id) return a.express_id < b.express_id;
        return a.instance_key < b.instance_key;
    });
    std::stable_sort(baked.begin(), baked.end(),
                     [](const MeshData& a, const MeshData& b) { return a.express_id < b.express_id; });
    // Appending waits until here because growth of the vector could invalidate `source`, a
    // reference into it.
    for (auto& m : baked) kept_meshes.push_back(std::move(m));
    return records;
}

}  // namespace brisel::processing
