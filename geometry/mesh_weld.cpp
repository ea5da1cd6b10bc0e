#include "geometry/mesh_weld.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>

#include "core/util/float_cast.h"
#include "geometry/flat_table.h"
#include "geometry/key_hash.h"
#include "geometry/vertex_sources.h"

namespace brisel::geometry {

namespace {

using VertexKey = std::array<std::uint32_t, 8>;
using PositionKey = std::array<std::uint32_t, 3>;
using AttributeKey = std::array<std::uint32_t, 5>;  // the quantised normal and texture coordinate

// Per-thread working tables, reused between calls so the allocations amortise.
struct WeldScratch {
    FlatTable<VertexKey, std::uint32_t, IntTupleHash> keys;
    std::vector<std::uint32_t> vertex_map;
    std::vector<std::uint32_t> kept;
    // With vertex sources: vertices grouped by position first, then by attributes within a group.
    FlatTable<PositionKey, std::uint32_t, IntTupleHash> position_keys;
    std::vector<std::uint32_t> first_of_source;
    std::vector<std::uint32_t> position_of;  // per vertex: its position group
    std::vector<std::uint32_t> last_kept;    // per position group: its latest kept vertex, or none
    std::vector<std::uint32_t> kept_in_group;
    std::vector<std::uint32_t> prev_kept;  // per kept vertex: the one kept before it in its group
    std::vector<AttributeKey> kept_attributes;
};

// Holds the thread's scratch or nothing; a call takes it out so a nested call builds its own.
thread_local std::unique_ptr<WeldScratch> weld_slot;
// The tables of a larger mesh are not kept, so that a thread does not hold a model's largest
// mesh's worth after the model is closed.
constexpr std::size_t kKeptScratchVertices = std::size_t{1} << 18;

// saturating_cast<int32_t>(std::round(v * 1000)) in float, without the libm call where the
// product lies below 2^30: the truncation and the remainder are exact there, and halves round
// away from zero as round does.
std::uint32_t quantise_milli(float v) {
    const float x = v * 1000.0f;
    if (!(std::fabs(x) < 1073741824.0f))
        return static_cast<std::uint32_t>(core::saturating_cast<std::int32_t>(std::round(x)));
    std::int32_t i = static_cast<std::int32_t>(x);
    const float rest = x - static_cast<float>(i);
    if (rest >= 0.5f) ++i;
    else if (rest <= -0.5f) --i;
    return static_cast<std::uint32_t>(i);
}

// A position group whose kept vertices are searched one by one up to this many; past it the
// group's vertices go through the whole-key table, so a fan of thousands of normals at one
// point costs no more than without sources.
constexpr std::uint32_t kListedPerGroup = 16;

AttributeKey attributes_of(std::span<const float> normals, const std::optional<std::span<const float>>& uvs,
                           std::size_t j) {
    return {quantise_milli(normals[j * 3]), quantise_milli(normals[j * 3 + 1]), quantise_milli(normals[j * 3 + 2]),
            uvs ? quantise_milli((*uvs)[j * 2]) : 0, uvs ? quantise_milli((*uvs)[j * 2 + 1]) : 0};
}

bool same_attributes(const AttributeKey& a, const AttributeKey& b) {
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4])) == 0;
}

VertexKey whole_key(std::span<const float> positions, const AttributeKey& at, std::size_t j) {
    return {std::bit_cast<std::uint32_t>(positions[j * 3]),
            std::bit_cast<std::uint32_t>(positions[j * 3 + 1]),
            std::bit_cast<std::uint32_t>(positions[j * 3 + 2]),
            at[0],
            at[1],
            at[2],
            at[3],
            at[4]};
}

void weld_by_keys(WeldScratch& s, std::span<const float> positions, std::span<const float> normals,
                  const std::optional<std::span<const float>>& uvs) {
    const std::size_t vc = positions.size() / 3;
    for (std::size_t j = 0; j < vc; ++j) {
        VertexKey key;
        for (std::size_t a = 0; a < 3; ++a) {
            key[a] = std::bit_cast<std::uint32_t>(positions[j * 3 + a]);
            key[3 + a] = quantise_milli(normals[j * 3 + a]);
        }
        key[6] = uvs ? quantise_milli((*uvs)[j * 2]) : 0;
        key[7] = uvs ? quantise_milli((*uvs)[j * 2 + 1]) : 0;
        auto [id, fresh] = s.keys.try_emplace(key, static_cast<std::uint32_t>(s.kept.size()));
        if (fresh) s.kept.push_back(static_cast<std::uint32_t>(j));
        s.vertex_map[j] = *id;
    }
}

// Fills vertex_map and kept as the whole-key loop does, hashing positions once a source: a
// vertex's position group comes from its source, and within the group the kept vertices'
// attributes are compared in turn. Same keys, same first appearances, so the same result.
void weld_by_sources(WeldScratch& s, std::span<const float> positions, std::span<const float> normals,
                     const std::optional<std::span<const float>>& uvs, std::span<const std::uint32_t> sources) {
    const std::size_t vc = sources.size();
    s.position_keys.reset(s.first_of_source.size());
    const std::uint32_t groups = number_source_classes(
        sources, s.first_of_source, s.position_keys, s.position_of,
        [&](std::size_t j) {
            return PositionKey{std::bit_cast<std::uint32_t>(positions[j * 3]),
                               std::bit_cast<std::uint32_t>(positions[j * 3 + 1]),
                               std::bit_cast<std::uint32_t>(positions[j * 3 + 2])};
        },
        [](std::size_t, const PositionKey&) {});
    s.last_kept.assign(groups, kNoSourceVertex);
    s.kept_in_group.assign(groups, 0);
    s.prev_kept.clear();
    s.kept_attributes.clear();
    s.kept.reserve(vc);
    s.prev_kept.reserve(vc);
    s.kept_attributes.reserve(vc);
    s.keys.reset(0);
    for (std::size_t j = 0; j < vc; ++j) {
        const std::uint32_t g = s.position_of[j];
        const AttributeKey at = attributes_of(normals, uvs, j);
        const auto next = static_cast<std::uint32_t>(s.kept.size());
        std::uint32_t id = kNoSourceVertex;
        if (s.kept_in_group[g] <= kListedPerGroup) {
            for (std::uint32_t k = s.last_kept[g]; k != kNoSourceVertex; k = s.prev_kept[k])
                if (same_attributes(s.kept_attributes[k], at)) {
                    id = k;
                    break;
                }
        } else {
            id = *s.keys.try_emplace(whole_key(positions, at, j), next).first;
            if (id == next) id = kNoSourceVertex;
        }
        if (id == kNoSourceVertex) {
            id = next;
            s.kept.push_back(static_cast<std::uint32_t>(j));
            s.kept_attributes.push_back(at);
            s.prev_kept.push_back(s.last_kept[g]);
            s.last_kept[g] = id;
            if (++s.kept_in_group[g] == kListedPerGroup + 1)  // the group moves to the table
                for (std::uint32_t k = id; k != kNoSourceVertex; k = s.prev_kept[k])
                    s.keys.try_emplace(whole_key(positions, s.kept_attributes[k], s.kept[k]), k);
        }
        s.vertex_map[j] = id;
    }
}

}  // namespace

std::optional<WeldedArrays> weld_mesh_mm(std::span<const float> positions, std::span<const float> normals,
                                         std::optional<std::span<const float>> uvs,
                                         std::span<const std::uint32_t> indices,
                                         std::span<const std::uint32_t> sources) {
    if (positions.size() != normals.size() || positions.size() <= 2) return std::nullopt;
    const std::size_t vc = positions.size() / 3;
    if (uvs && uvs->size() != vc * 2) return std::nullopt;
    for (std::uint32_t i : indices)
        if (i >= vc) return std::nullopt;

    std::unique_ptr<WeldScratch> s = std::move(weld_slot);
    if (!s) s = std::make_unique<WeldScratch>();
    s->vertex_map.assign(vc, 0);
    s->kept.clear();

    if (first_vertex_of_sources(positions, sources, s->first_of_source)) {
        weld_by_sources(*s, positions, normals, uvs, sources);
        if (vc > kKeptScratchVertices) {
            // The grouping tables of a large mesh go before the welded arrays are allocated,
            // so the two never stand side by side at the peak.
            s->first_of_source = {};
            s->position_of = {};
            s->last_kept = {};
            s->kept_in_group = {};
            s->prev_kept = {};
            s->kept_attributes = {};
            s->position_keys.reset(0);
            s->keys.reset(0);
        }
    } else {
        s->keys.reset(vc);
        weld_by_keys(*s, positions, normals, uvs);
    }

    std::optional<WeldedArrays> out;
    if (s->kept.size() < vc) {
        WeldedArrays w;
        const std::size_t kc = s->kept.size();
        w.positions.resize(kc * 3);
        w.normals.resize(kc * 3);
        if (uvs) w.uvs.emplace(kc * 2);
        float* wp = w.positions.data();
        float* wn = w.normals.data();
        for (std::size_t k = 0; k < kc; ++k) {
            const std::size_t j = s->kept[k];
            for (std::size_t a = 0; a < 3; ++a) {
                wp[k * 3 + a] = positions[j * 3 + a];
                wn[k * 3 + a] = normals[j * 3 + a];
            }
            if (uvs) {
                (*w.uvs)[k * 2] = (*uvs)[j * 2];
                (*w.uvs)[k * 2 + 1] = (*uvs)[j * 2 + 1];
            }
        }
        w.indices.resize(indices.size());
        for (std::size_t k = 0; k < indices.size(); ++k) w.indices[k] = s->vertex_map[indices[k]];
        out = std::move(w);
    }
    if (vc <= kKeptScratchVertices) weld_slot = std::move(s);
    return out;
}

}  // namespace brisel::geometry
