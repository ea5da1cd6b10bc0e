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

struct KeyHash {
    std::size_t operator()(const std::array<std::uint64_t, 2>& k) const noexcept {
        return static_cast<std::size_t>(k[0] ^ (k[1] * 0x9e3779b97f4a7c15ULL));
    }
};

struct FirstInstance {
    std::uint32_t mesh = 0;
    std::array<double, 3> c{};
    std::array<double, 3> h{};
};

std::uint64_t pad4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

bool any_above(const std::array<double, 3>& v, double eps) {
    return std::fabs(v[0]) > eps || std::fabs(v[1]) > eps || std::fabs(v[2]) > eps;
}

}  // namespace

double quantize_snorm16(double v) {
    if (std::isnan(v)) return 0.0;
    const double r = std::round(std::clamp(v, -1.0, 1.0) * 32767.0);
    return std::clamp(r, -32768.0, 32767.0);
}

GlbLayout layout_glb(std::vector<GlbMeshSummary> summaries, const std::array<double, 3>& model_min,
                     const std::array<double, 3>& model_max, const GlbExportOptions& options) {
    GlbLayout out;
    std::array<double, 3> centre{};
    if (!summaries.empty())
        for (int a = 0; a < 3; ++a) centre[a] = (model_min[a] + model_max[a]) * 0.5;
    for (double& v : centre)
        if (!std::isfinite(v)) v = 0.0;

    std::unordered_map<std::array<std::uint64_t, 2>, std::uint32_t, KeyHash> repeats;
    for (const auto& s : summaries) ++repeats[s.geometry_key];
    std::unordered_map<std::array<std::uint64_t, 2>, FirstInstance, KeyHash> first;
    std::map<std::array<std::int32_t, 4>, std::uint32_t> material_index;

    GltfDocument doc;
    std::vector<GltfMaterial> materials;
    const bool quant = options.quantize;
    const bool unlit = !options.lit && !options.emissive;
    std::uint64_t P = 0, N = 0, I = 0;

    struct NodePlan {
        std::optional<std::array<double, 3>> translation, scale;
        std::uint32_t mesh = 0;
    };
    std::vector<NodePlan> plans;
    plans.reserve(summaries.size());

    for (auto& s : summaries) {
        std::array<double, 3> X, c, h;
        for (int a = 0; a < 3; ++a) {
            X[a] = s.origin[a] - centre[a];
            c[a] = (double(s.bounds_min[a]) + double(s.bounds_max[a])) * 0.5;
            h[a] = (double(s.bounds_max[a]) - double(s.bounds_min[a])) * 0.5;
            if (!(h[a] > 0.0)) h[a] = 1.0;
        }
        const bool repeated = repeats[s.geometry_key] >= 2;
        NodePlan plan;
        auto known = repeated ? first.find(s.geometry_key) : first.end();
        if (known != first.end()) {
            plan.mesh = known->second.mesh;
            c = known->second.c;
            h = known->second.h;
        } else {
            const auto a = static_cast<std::uint32_t>(doc.accessors.size());
            std::array<double, 3> O{};
            const bool u16 = uses_u16_indices(s.vertex_count);
            if (quant) {
                std::array<float, 3> qmin, qmax;
                for (int k = 0; k < 3; ++k) {
                    qmin[k] = static_cast<float>(quantize_snorm16((double(s.bounds_min[k]) - c[k]) / h[k]));
                    qmax[k] = static_cast<float>(quantize_snorm16((double(s.bounds_max[k]) - c[k]) / h[k]));
                }
                doc.accessors.push_back(
                    {0, std::uint32_t(P), kComponentShort, s.vertex_count, "VEC3", true, qmin, qmax});
                doc.accessors.push_back({1, std::uint32_t(N), kComponentShort, s.vertex_count, "VEC3", true, {}, {}});
                doc.accessors.push_back({2,
                                         std::uint32_t(I),
                                         u16 ? kComponentUnsignedShort : kComponentUnsignedInt,
                                         s.index_count,
                                         "SCALAR",
                                         {},
                                         {},
                                         {}});
            } else {
                if (!repeated) O = X;
                std::array<float, 3> fmin, fmax;
                for (int k = 0; k < 3; ++k) {
                    fmin[k] = static_cast<float>(double(s.bounds_min[k]) + O[k]);
                    fmax[k] = static_cast<float>(double(s.bounds_max[k]) + O[k]);
                }
                doc.accessors.push_back({0, std::uint32_t(P), kComponentFloat, s.vertex_count, "VEC3", {}, fmin, fmax});
                doc.accessors.push_back({1, std::uint32_t(N), kComponentFloat, s.vertex_count, "VEC3", {}, {}, {}});
                doc.accessors.push_back(
                    {2, std::uint32_t(I), kComponentUnsignedInt, s.index_count, "SCALAR", {}, {}, {}});
            }
            const std::array<std::int32_t, 4> mkey = {color_hundredths(s.color[0]), color_hundredths(s.color[1]),
                                                      color_hundredths(s.color[2]), color_hundredths(s.color[3])};
            auto [mit, fresh] = material_index.try_emplace(mkey, static_cast<std::uint32_t>(materials.size()));
            if (fresh) {
                GltfMaterial m;
                m.base_color = s.color;
                if (options.emissive) m.emissive = std::array<float, 3>{s.color[0], s.color[1], s.color[2]};
                m.unlit = unlit;
                if (s.color[3] < 1.0f) m.alpha_mode = "BLEND";
                materials.push_back(m);
            }
            const auto mesh_index = static_cast<std::uint32_t>(doc.meshes.size());
            doc.meshes.push_back({{GltfPrimitive{a, a + 1, a + 2, mit->second}}});
            s.position_offset = P;
            s.normal_offset = N;
            s.index_offset = I;
            s.origin_offset = O;
            if (quant) {
                s.quant_center = c;
                s.quant_half_extent = h;
            }
            s.encoding = quant ? (u16 ? kEncodingQuantU16 : kEncodingQuantU32) : kEncodingFloat;
            ++out.mesh_count;
            out.vertex_count += s.vertex_count;
            out.triangle_count += s.index_count / 3;
            if (quant) {
                P += 8ull * s.vertex_count;
                N += 8ull * s.vertex_count;
                I = pad4(I + std::uint64_t{s.index_count} * (u16 ? 2 : 4));
            } else {
                P += 12ull * s.vertex_count;
                N += 12ull * s.vertex_count;
                I += 4ull * s.index_count;
            }
            if (repeated) first[s.geometry_key] = FirstInstance{mesh_index, c, h};
            plan.mesh = mesh_index;
        }
        if (quant) {
            plan.translation = std::array<double, 3>{X[0] + c[0], X[1] + c[1], X[2] + c[2]};
            plan.scale = h;
        } else if (repeated && any_above(X, 1e-9)) {
            plan.translation = X;
        }
        plans.push_back(plan);
    }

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
        children.push_back(static_cast<std::uint32_t>(k));
    }
    GltfScene scene;
    if (!doc.nodes.empty()) {
        GltfNode root;
        root.children = children;
        if (any_above(centre, 1e-9)) root.translation = centre;
        scene.nodes.push_back(static_cast<std::uint32_t>(doc.nodes.size()));
        doc.nodes.push_back(std::move(root));
    }
    doc.scenes.push_back(std::move(scene));

    out.positions_bytes = P;
    out.normals_bytes = N;
    out.bin_length = P + N + I;
    doc.buffers.push_back({static_cast<std::uint32_t>(out.bin_length), {}});
    if (out.bin_length != 0 || out.mesh_count != 0) {
        const std::uint32_t stride = quant ? 8 : 12;
        doc.buffer_views.push_back({0, 0, std::uint32_t(P), stride, kTargetArrayBuffer});
        doc.buffer_views.push_back({0, std::uint32_t(P), std::uint32_t(N), stride, kTargetArrayBuffer});
        doc.buffer_views.push_back({0, std::uint32_t(P + N), std::uint32_t(I), {}, kTargetElementArrayBuffer});
    }
    if (options.include_extras)
        doc.asset.extras = GltfExtras{
            {"meshCount", out.mesh_count}, {"vertexCount", out.vertex_count}, {"triangleCount", out.triangle_count}};
    std::vector<std::string> used;
    if (unlit && !materials.empty()) used.push_back("KHR_materials_unlit");
    if (quant) used.push_back("KHR_mesh_quantization");
    if (!used.empty()) doc.extensions_used = used;
    if (quant) doc.extensions_required = std::vector<std::string>{"KHR_mesh_quantization"};
    out.material_count = materials.size();
    if (!materials.empty()) doc.materials = std::move(materials);

    out.json = serialize_gltf(doc);
    out.projected_size = 28 + pad4(out.json.size()) + pad4(out.bin_length);
    out.summaries = std::move(summaries);
    return out;
}

GlbLayout build_gltf_document(std::string_view bytes, const GlbExportOptions& options,
                              std::shared_ptr<const core::EntityIndex> index) {
    CollectingSink sink(options);
    sink.reset();
    (void)processing::process_geometry(bytes.data(), bytes.size(), export_processing_options(std::move(index)), sink);
    return layout_glb(std::move(sink.summaries), sink.model_min, sink.model_max, options);
}

}  // namespace brisel::exporter
