/*
 * Turns the meshes collected from a model into a glTF document and a plan of the BIN chunk, before
 * any binary is written. layout_glb walks the summaries in order, adds accessors and a mesh for
 * each new geometry, points repeats to the first one's mesh, and advances three running lengths.
 * Nodes, buffer views and extensions follow once the totals are known; the JSON comes last, as the
 * projected size depends on it. Offsets and encodings left in the summaries tell the writer where
 * each mesh goes.
 */
#include "export/gltf/glb_layout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "export/gltf/gltf_document.h"
#include "export/gltf/mesh_collect.h"
#include "processing/processor/pipeline.h"

namespace brisel::exporter {
namespace {

using Key = std::array<std::uint64_t, 2>;

struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        // The multiplication keeps equal words from cancelling: with a plain XOR each key {a, a}
        // would hash to 0.
        return static_cast<std::size_t>(k[0] ^ (k[1] * 0x9e3779b97f4a7c15ULL));
    }
};

// The mesh written for the first summary of a repeated geometry, reused by the later ones.
struct FirstInstance {
    std::uint32_t mesh = 0;
    // Centre and half extent with which the stored vertices were quantised; later instances need
    // these, not their own.
    std::array<double, 3> c{};
    std::array<double, 3> h{};
};

// Placement of one summary. Plans and summaries share an index, so both must keep the same order
// and length.
struct NodePlan {
    std::optional<std::array<double, 3>> translation, scale;
    std::uint32_t mesh = 0;
};

// Running byte lengths of the three runs of the BIN chunk (positions, normals, indices).
struct BinRuns {
    std::uint64_t positions = 0, normals = 0, indices = 0;
};

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
std::uint64_t pad4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

bool any_above(const std::array<double, 3>& v, double eps) {
    return std::fabs(v[0]) > eps || std::fabs(v[1]) > eps || std::fabs(v[2]) > eps;
}

// The root node's translation: the middle of the model's bounds, zero for an empty export and
// on any axis where the bounds are not finite.
std::array<double, 3> model_centre(bool empty, const std::array<double, 3>& model_min,
                                   const std::array<double, 3>& model_max) {
    std::array<double, 3> centre{};
    if (!empty)
        for (int a = 0; a < 3; ++a) centre[a] = (model_min[a] + model_max[a]) * 0.5;
    for (double& v : centre)
        if (!std::isfinite(v)) v = 0.0;
    return centre;
}

// One material per colour in hundredths, numbered in order of first use.
class MaterialTable {
public:
    MaterialTable(const GlbExportOptions& options, bool unlit) : options_(options), unlit_(unlit) {}

    std::uint32_t index_of(const std::array<float, 4>& color) {
        // Colours equal in hundredths share one entry, and the material keeps the unrounded colour
        // of the first one seen.
        const std::array<std::int32_t, 4> key = {color_hundredths(color[0]), color_hundredths(color[1]),
                                                 color_hundredths(color[2]), color_hundredths(color[3])};
        // The table's size is the index the new material gets when pushed below; a known key keeps
        // its old number.
        auto [it, fresh] = index_.try_emplace(key, static_cast<std::uint32_t>(materials_.size()));
        if (fresh) {
            GltfMaterial m;
            m.base_color = color;
            if (options_.emissive) m.emissive = std::array<float, 3>{color[0], color[1], color[2]};
            m.unlit = unlit_;
            // glTF treats a material as opaque by default and then ignores alpha, so a value below
            // 1 has to ask for blending.
            if (color[3] < 1.0f) m.alpha_mode = "BLEND";
            materials_.push_back(m);
        }
        return it->second;
    }
    // Not const, so that layout_glb can move the list into the document at the end.
    std::vector<GltfMaterial>& materials() { return materials_; }

private:
    // Held by reference: the options must outlive the table.
    const GlbExportOptions& options_;
    bool unlit_;
    std::map<std::array<std::int32_t, 4>, std::uint32_t> index_;
    std::vector<GltfMaterial> materials_;
};

// The position, normal and index accessors of a mesh about to be written at `bin`. Quantised
// positions are stored relative to the centre `c` in units of the half extent `h`; float ones are
// moved by `O`, the part of the node's offset baked into the vertices.
void push_accessors(GltfDocument& doc, const GlbMeshSummary& s, bool quant, const std::array<double, 3>& c,
                    const std::array<double, 3>& h, const std::array<double, 3>& O, const BinRuns& bin) {
    // Offsets count from the start of each run, as each run has its own buffer view. These casts
    // lose bits only when a run passes 4 GiB, and export_glb refuses such a layout by its 64-bit
    // sizes.
    const auto P = static_cast<std::uint32_t>(bin.positions);
    const auto N = static_cast<std::uint32_t>(bin.normals);
    const auto I = static_cast<std::uint32_t>(bin.indices);
    if (quant) {
        const bool u16 = uses_u16_indices(s.vertex_count);
        std::array<float, 3> qmin, qmax;
        for (int k = 0; k < 3; ++k) {
            // glTF wants the bounds of a normalized accessor in stored units. Bounds of 2 and 6
            // give c = 4 and h = 2, so the minimum becomes -32767 and the maximum 32767.
            qmin[k] = static_cast<float>(quantize_snorm16((double(s.bounds_min[k]) - c[k]) / h[k]));
            qmax[k] = static_cast<float>(quantize_snorm16((double(s.bounds_max[k]) - c[k]) / h[k]));
        }
        // The first value is the buffer view: 0 positions, 1 normals, 2 indices, in the order
        // add_buffer creates them.
        doc.accessors.push_back({0, P, kComponentShort, s.vertex_count, "VEC3", true, qmin, qmax});
        doc.accessors.push_back({1, N, kComponentShort, s.vertex_count, "VEC3", true, {}, {}});
        doc.accessors.push_back(
            {2, I, u16 ? kComponentUnsignedShort : kComponentUnsignedInt, s.index_count, "SCALAR", {}, {}, {}});
        return;
    }
    std::array<float, 3> fmin, fmax;
    for (int k = 0; k < 3; ++k) {
        // The bounds must move with the vertices. For a shared mesh O is zero, so its bounds stay
        // local.
        fmin[k] = static_cast<float>(double(s.bounds_min[k]) + O[k]);
        fmax[k] = static_cast<float>(double(s.bounds_max[k]) + O[k]);
    }
    doc.accessors.push_back({0, P, kComponentFloat, s.vertex_count, "VEC3", {}, fmin, fmax});
    doc.accessors.push_back({1, N, kComponentFloat, s.vertex_count, "VEC3", {}, {}, {}});
    doc.accessors.push_back({2, I, kComponentUnsignedInt, s.index_count, "SCALAR", {}, {}, {}});
}

// Tells the writer (pass 2) where and how the summary's mesh goes, and moves the runs past it.
// Quantised index runs stay 4-byte aligned, as u16 indices may leave them short by two bytes.
void place_in_bin(GlbMeshSummary& s, BinRuns& bin, bool quant, const std::array<double, 3>& c,
                  const std::array<double, 3>& h, const std::array<double, 3>& O) {
    const bool u16 = uses_u16_indices(s.vertex_count);
    // Taken before the runs advance, so they equal the accessor offsets as long as push_accessors
    // got the same `bin` just before.
    s.position_offset = bin.positions;
    s.normal_offset = bin.normals;
    s.index_offset = bin.indices;
    s.origin_offset = O;
    if (quant) {
        s.quant_center = c;
        s.quant_half_extent = h;
    }
    s.encoding = quant ? (u16 ? kEncodingQuantU16 : kEncodingQuantU32) : kEncodingFloat;
    if (quant) {
        // Three 16-bit components fill 6 bytes; 2 more pad the vertex to 8, as glTF aligns vertex
        // attributes to 4 bytes.
        bin.positions += 8ull * s.vertex_count;
        bin.normals += 8ull * s.vertex_count;
        // One triangle in u16 takes 6 bytes and moves the run by 8, so u32 indices of the next
        // mesh start aligned.
        bin.indices = pad4(bin.indices + std::uint64_t{s.index_count} * (u16 ? 2 : 4));
    } else {
        bin.positions += 12ull * s.vertex_count;
        bin.normals += 12ull * s.vertex_count;
        bin.indices += 4ull * s.index_count;
    }
}

// One node per summary, in order, then the root that holds them all and carries the centre.
void add_nodes(GltfDocument& doc, const std::vector<NodePlan>& plans, const std::vector<GlbMeshSummary>& summaries,
               const GlbExportOptions& options, const std::array<double, 3>& centre) {
    std::vector<std::uint32_t> children;
    for (std::size_t k = 0; k < plans.size(); ++k) {
        GltfNode node;
        node.mesh = plans[k].mesh;
        node.translation = plans[k].translation;
        node.scale = plans[k].scale;
        if (options.include_extras) {
            const auto& s = summaries[k];
            GltfExtras e;
            e["expressId"] = std::uint64_t{s.express_id};
            e["ifcType"] = s.ifc_type;
            if (s.global_id) e["GlobalId"] = *s.global_id;
            if (options.model_id) e["modelId"] = *options.model_id;
            node.extras = std::move(e);
        }
        doc.nodes.push_back(std::move(node));
        // Node k has index k only because doc.nodes is empty on entry.
        children.push_back(static_cast<std::uint32_t>(k));
    }
    GltfScene scene;
    if (!doc.nodes.empty()) {
        GltfNode root;
        root.children = children;
        // The nodes were placed relative to the centre; the root adds it back.
        if (any_above(centre, 1e-9)) root.translation = centre;
        // Read before the push: after three mesh nodes the root is node 3.
        scene.nodes.push_back(static_cast<std::uint32_t>(doc.nodes.size()));
        doc.nodes.push_back(std::move(root));
    }
    doc.scenes.push_back(std::move(scene));
}

// The one buffer and its three views; an export with nothing in it has no views.
void add_buffer(GltfDocument& doc, const BinRuns& bin, bool quant, const GlbLayout& out) {
    doc.buffers.push_back({static_cast<std::uint32_t>(out.bin_length), {}});
    if (out.bin_length == 0 && out.mesh_count == 0) return;
    // Must equal the bytes per vertex that place_in_bin adds to the position and normal runs.
    const std::uint32_t stride = quant ? 8 : 12;
    const auto P = static_cast<std::uint32_t>(bin.positions);
    const auto N = static_cast<std::uint32_t>(bin.normals);
    const auto I = static_cast<std::uint32_t>(bin.indices);
    doc.buffer_views.push_back({0, 0, P, stride, kTargetArrayBuffer});
    doc.buffer_views.push_back({0, P, N, stride, kTargetArrayBuffer});
    // The views lie end to end: with P = 120 and N = 120 the indices start at byte 240. Vertex
    // runs grow by 8 or 12 bytes, so no padding is needed between them. glTF allows a stride on
    // vertex data only, hence none here.
    doc.buffer_views.push_back({0, P + N, I, {}, kTargetElementArrayBuffer});
}

void add_extensions(GltfDocument& doc, bool unlit, bool any_material, bool quant) {
    std::vector<std::string> used;
    if (unlit && any_material) used.push_back("KHR_materials_unlit");
    if (quant) used.push_back("KHR_mesh_quantization");
    if (!used.empty()) doc.extensions_used = used;
    // Quantised positions are unreadable to a loader without this extension, so it is required as
    // well. Unlit is merely listed as used, since a loader can fall back to ordinary shading.
    if (quant) doc.extensions_required = std::vector<std::string>{"KHR_mesh_quantization"};
}

}  // namespace

double quantize_snorm16(double v) {
    // std::clamp would hand NaN through, because its comparisons are all false.
    if (std::isnan(v)) return 0.0;
    // std::round takes halves away from zero: 0.5 gives 16383.5 and becomes 16384.
    const double r = std::round(std::clamp(v, -1.0, 1.0) * 32767.0);
    return std::clamp(r, -32768.0, 32767.0);
}

GlbLayout layout_glb(std::vector<GlbMeshSummary> summaries, const std::array<double, 3>& model_min,
                     const std::array<double, 3>& model_max, const GlbExportOptions& options) {
    GlbLayout out;
    const std::array<double, 3> centre = model_centre(summaries.empty(), model_min, model_max);
    const bool quant = options.quantize;
    const bool unlit = !options.lit && !options.emissive;

    // Geometry seen more than once is written once and placed by its nodes.
    std::unordered_map<Key, std::uint32_t, KeyHash> repeats;
    // Counted in full beforehand, because the first occurrence must already know whether others
    // follow: a shared mesh cannot have one node's offset baked in.
    for (const auto& s : summaries) ++repeats[s.geometry_key];
    std::unordered_map<Key, FirstInstance, KeyHash> first;

    GltfDocument doc;
    MaterialTable materials(options, unlit);
    BinRuns bin;
    std::vector<NodePlan> plans;
    plans.reserve(summaries.size());

    for (auto& s : summaries) {
        std::array<double, 3> X, c, h;
        for (int a = 0; a < 3; ++a) {
            // Position relative to the root: an origin of 105 with a centre of 100 gives 5.
            X[a] = s.origin[a] - centre[a];
            c[a] = (double(s.bounds_min[a]) + double(s.bounds_max[a])) * 0.5;
            h[a] = (double(s.bounds_max[a]) - double(s.bounds_min[a])) * 0.5;
            // A flat axis has no extent, and dividing by it would give NaN. With 1 its vertices
            // quantise to 0 and the node's scale stays neutral. The negated test catches a NaN
            // extent too.
            if (!(h[a] > 0.0)) h[a] = 1.0;
        }
        const bool repeated = repeats[s.geometry_key] >= 2;
        NodePlan plan;
        // A geometry used once skips the lookup and takes the branch that writes a mesh.
        auto known = repeated ? first.find(s.geometry_key) : first.end();
        if (known != first.end()) {
            plan.mesh = known->second.mesh;
            // The node must undo the quantisation with the values the shared vertices were stored
            // with.
            c = known->second.c;
            h = known->second.h;
        } else {
            // A float mesh used once carries its node's offset in its vertices.
            std::array<double, 3> O{};
            if (!quant && !repeated) O = X;
            // The number of the first of the three accessors pushed next, so it has to be read
            // before the push.
            const auto a = static_cast<std::uint32_t>(doc.accessors.size());
            push_accessors(doc, s, quant, c, h, O, bin);
            const std::uint32_t material = materials.index_of(s.color);
            const auto mesh_index = static_cast<std::uint32_t>(doc.meshes.size());
            doc.meshes.push_back({{GltfPrimitive{a, a + 1, a + 2, material}}});
            place_in_bin(s, bin, quant, c, h, O);
            // These totals cover stored geometry: a mesh placed ten times adds its triangles once.
            ++out.mesh_count;
            out.vertex_count += s.vertex_count;
            out.triangle_count += s.index_count / 3;
            if (repeated) first[s.geometry_key] = FirstInstance{mesh_index, c, h};
            plan.mesh = mesh_index;
        }
        if (quant) {
            // A reader computes v * scale + translation. With X = 10, c = 4 and h = 2, a stored
            // 1.0 gives 2 + 14 = 16, which is the original 6 moved by 10.
            plan.translation = std::array<double, 3>{X[0] + c[0], X[1] + c[1], X[2] + c[2]};
            plan.scale = h;
        } else if (repeated && any_above(X, 1e-9)) {
            plan.translation = X;
        }
        plans.push_back(plan);
    }

    add_nodes(doc, plans, summaries, options, centre);
    out.positions_bytes = bin.positions;
    out.normals_bytes = bin.normals;
    out.bin_length = bin.positions + bin.normals + bin.indices;
    add_buffer(doc, bin, quant, out);
    if (options.include_extras)
        doc.asset.extras = GltfExtras{
            {"meshCount", out.mesh_count}, {"vertexCount", out.vertex_count}, {"triangleCount", out.triangle_count}};
    // Has to run before the materials are moved into the document, as does the count below.
    add_extensions(doc, unlit, !materials.materials().empty(), quant);
    out.material_count = materials.materials().size();
    if (!materials.materials().empty()) doc.materials = std::move(materials.materials());

    out.json = serialize_gltf(doc);
    // 28 is the 12-byte GLB header plus two 8-byte chunk headers. JSON of 101 bytes and BIN of 240
    // give 28 + 104 + 240 = 372.
    out.projected_size = 28 + pad4(out.json.size()) + pad4(out.bin_length);
    out.summaries = std::move(summaries);
    return out;
}

GlbLayout build_gltf_document(std::string_view bytes, const GlbExportOptions& options,
                              std::shared_ptr<const core::EntityIndex> index) {
    // Gathers the summaries and the model's bounds while the pipeline runs, so the layout can read
    // them only after process_geometry has returned.
    CollectingSink sink(options);
    sink.reset();
    (void)processing::process_geometry(bytes.data(), bytes.size(), export_processing_options(std::move(index)), sink);
    return layout_glb(std::move(sink.summaries), sink.model_min, sink.model_max, options);
}

}  // namespace brisel::exporter
