/*
 * Filters meshes, turns the accepted ones from Z-up to Y-up and reduces each to a summary of
 * bounds, counts, colour and content key. The sink drives the path: filter the raw mesh, convert
 * it, check the result, measure it, hash it and store the summary. The converted arrays live for
 * one loop turn, so the sink retains summaries and not geometry. Summaries and model bounds build
 * up across batches until a reset.
 */
#include "export/gltf/mesh_collect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/float_cast.h"
#include "core/util/siphash.h"

namespace brisel::exporter {

// Hiding wins over isolating, because the hidden list is tested first. An empty isolation list
// means no isolation, not that nothing passes.
bool should_export_mesh(const processing::MeshData& m, const GlbExportOptions& o) {
    if (m.mesh_role == processing::MeshRole::UsedTypeMap) return false;
    if (std::find(o.hidden_ids.begin(), o.hidden_ids.end(), m.express_id) != o.hidden_ids.end()) return false;
    if (!o.isolated_ids.empty() &&
        std::find(o.isolated_ids.begin(), o.isolated_ids.end(), m.express_id) == o.isolated_ids.end())
        return false;
    if (std::find(o.excluded_types.begin(), o.excluded_types.end(), m.ifc_type) != o.excluded_types.end()) return false;
    if (m.indices.empty()) return false;
    // Nine floats are three vertices, the least that can form a triangle.
    if (m.positions.size() < 9 || m.positions.size() % 3 != 0) return false;
    return m.normals.size() == m.positions.size();
}

namespace {
// Maps (1, 2, 3) to (1, 3, -2). Floats left over after the last full triple are dropped, so ten
// floats in give nine out. The two buffers must not overlap, since y is read after its slot would
// have been overwritten.
void convert_triples(std::span<const float> in, std::vector<float>& out) {
    const std::size_t n = in.size() / 3;
    out.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        out[3 * i] = in[3 * i];
        out[3 * i + 1] = in[3 * i + 2];
        out[3 * i + 2] = -in[3 * i + 1];
    }
}
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
}  // namespace

YUpMesh to_y_up(std::span<const float> positions, std::span<const float> normals,
                std::span<const std::uint32_t> indices, const std::array<double, 3>& origin) {
    YUpMesh m;
    convert_triples(positions, m.positions);
    convert_triples(normals, m.normals);
    // The axis change has determinant +1: exchanging two indices here would turn every
    // triangle inside out, so the indices are copied as they are.
    m.indices.assign(indices.begin(), indices.end());
    // A NaN origin would poison the model bounds and every node translation.
    const double x = finite_or_zero(origin[0]), y = finite_or_zero(origin[1]), z = finite_or_zero(origin[2]);
    // The origin takes the same axis change as the vertices, so origin plus position still gives
    // the same point. It stays apart in double precision and is not added to the float positions.
    m.origin = {x, z, -y};
    return m;
}

bool acceptable_y_up(const YUpMesh& m) {
    return !m.indices.empty() && m.positions.size() >= 9 && m.positions.size() % 3 == 0 &&
           m.normals.size() == m.positions.size();
}

std::int32_t color_hundredths(float component) {
    // For example 0.5 gives 50, and both 0.801 and 0.804 give 80.
    return core::saturating_cast<std::int32_t>(std::round(component * 100.0f));
}

processing::Color sanitize_color(const processing::Color& c) {
    // NaN has to be caught before the clamp, whose comparisons are false for NaN and would let it
    // through.
    auto fix = [](float v, float fallback) { return std::isnan(v) ? fallback : std::clamp(v, 0.0f, 1.0f); };
    return {fix(c.r, 0.0f), fix(c.g, 0.0f), fix(c.b, 0.0f), fix(c.a, 1.0f)};
}

std::uint64_t mesh_content_hash(std::span<const float> positions, std::span<const float> normals,
                                std::span<const std::uint32_t> indices, const processing::Color& color,
                                std::uint64_t seed) {
    core::SipHasher13 h;
    h.write_u64_le(seed);
    // The counts go in ahead of the position and index data so that values cannot move from one
    // array to the next and still hash alike. The normals have no count of their own; the sink
    // calls this after checking that they match the positions in number.
    h.write_u64_le(positions.size());
    for (float v : positions) h.write_f32_le(v);
    for (float v : normals) h.write_f32_le(v);
    h.write_u64_le(indices.size());
    for (auto i : indices) h.write_u32_le(i);
    // Colours enter as hundredths, so differences that round away do not split otherwise equal
    // geometry.
    for (float c : {color.r, color.g, color.b, color.a})
        h.write_u32_le(static_cast<std::uint32_t>(color_hundredths(c)));
    return h.finish();
}

void CollectingSink::reset() {
    summaries.clear();
    // Inverted infinities let the first finite coordinate replace both limits. If no mesh is
    // accepted, the minimum stays above the maximum.
    const double inf = std::numeric_limits<double>::infinity();
    model_min = {inf, inf, inf};
    model_max = {-inf, -inf, -inf};
    started_ = true;
}

void CollectingSink::accept_batch(std::span<const processing::MeshData> batch, std::uint64_t, std::uint64_t) {
    // The first batch resets lazily, and later ones add to the same totals. To use the sink for
    // another run, call reset() first.
    if (!started_) reset();
    for (const auto& mesh : batch) {
        if (!should_export_mesh(mesh, options_)) continue;
        YUpMesh y = to_y_up(mesh.positions, mesh.normals, mesh.indices, mesh.origin);
        if (!acceptable_y_up(y)) continue;
        GlbMeshSummary s;
        const float inf = std::numeric_limits<float>::infinity();
        s.bounds_min = {inf, inf, inf};
        s.bounds_max = {-inf, -inf, -inf};
        for (std::size_t i = 0; i + 2 < y.positions.size(); i += 3)
            for (int a = 0; a < 3; ++a) {
                // fmin and fmax ignore a NaN operand, so one bad coordinate does not spoil the
                // bounds. An axis with nothing but NaN keeps its infinities.
                s.bounds_min[a] = std::fmin(s.bounds_min[a], y.positions[i + a]);
                s.bounds_max[a] = std::fmax(s.bounds_max[a], y.positions[i + a]);
            }
        for (int a = 0; a < 3; ++a) {
            // Widening before the addition keeps small local offsets from being lost against a
            // large origin.
            model_min[a] = std::fmin(model_min[a], double(s.bounds_min[a]) + y.origin[a]);
            model_max[a] = std::fmax(model_max[a], double(s.bounds_max[a]) + y.origin[a]);
        }
        const processing::Color c = mesh.color;
        // Two seeds over the same data give a 128-bit key, which makes a chance match far less
        // likely than one hash would. The raw colour is hashed, so a red of 1.5 counts as 150 here
        // while the summary stores 1.0.
        s.geometry_key = {mesh_content_hash(y.positions, y.normals, y.indices, c, kKeySeedFirst),
                          mesh_content_hash(y.positions, y.normals, y.indices, c, kKeySeedSecond)};
        const processing::Color clean = sanitize_color(c);
        s.color = {clean.r, clean.g, clean.b, clean.a};
        s.ifc_type = mesh.ifc_type;
        s.global_id = mesh.global_id;
        s.encoding = kEncodingShared;
        s.origin = y.origin;
        s.express_id = mesh.express_id;
        s.vertex_count = static_cast<std::uint32_t>(y.positions.size() / 3);
        s.index_count = static_cast<std::uint32_t>(y.indices.size());
        summaries.push_back(std::move(s));
    }
}

// The options share ownership of the index, so it lives at least as long as they do.
processing::ProcessingOptions export_processing_options(std::shared_ptr<const core::EntityIndex> index) {
    processing::ProcessingOptions o;
    o.batch_min = 50;
    o.batch_max = 50;
    o.entity_index = std::move(index);
    o.detail = geometry::DetailLevel::Medium;
    o.sort_by_priority = false;
    o.extract_properties = true;
    o.collect_layers = true;
    o.collect_metadata = false;
    o.instancing = false;
    o.plan_mapped_instances = false;
    return o;
}

}  // namespace brisel::exporter
