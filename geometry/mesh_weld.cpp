#include "geometry/mesh_weld.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>

#include "core/util/float_cast.h"
#include "geometry/flat_table.h"
#include "geometry/key_hash.h"

namespace brisel::geometry {

namespace {

using VertexKey = std::array<std::uint32_t, 8>;

// Per-thread working tables, reused between calls so the allocations amortise.
struct WeldScratch {
    FlatTable<VertexKey, std::uint32_t, IntTupleHash> keys;
    std::vector<std::uint32_t> vertex_map;
    std::vector<std::uint32_t> kept;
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

}  // namespace

std::optional<WeldedArrays> weld_mesh_mm(std::span<const float> positions, std::span<const float> normals,
                                         std::optional<std::span<const float>> uvs,
                                         std::span<const std::uint32_t> indices) {
    if (positions.size() != normals.size() || positions.size() <= 2) return std::nullopt;
    const std::size_t vc = positions.size() / 3;
    if (uvs && uvs->size() != vc * 2) return std::nullopt;
    for (std::uint32_t i : indices)
        if (i >= vc) return std::nullopt;

    std::unique_ptr<WeldScratch> s = std::move(weld_slot);
    if (!s) s = std::make_unique<WeldScratch>();
    s->keys.reset(vc);
    s->vertex_map.assign(vc, 0);
    s->kept.clear();

    for (std::size_t j = 0; j < vc; ++j) {
        VertexKey key;
        for (std::size_t a = 0; a < 3; ++a) {
            key[a] = std::bit_cast<std::uint32_t>(positions[j * 3 + a]);
            key[3 + a] = quantise_milli(normals[j * 3 + a]);
        }
        key[6] = uvs ? quantise_milli((*uvs)[j * 2]) : 0;
        key[7] = uvs ? quantise_milli((*uvs)[j * 2 + 1]) : 0;
        auto [id, fresh] = s->keys.try_emplace(key, static_cast<std::uint32_t>(s->kept.size()));
        if (fresh) s->kept.push_back(static_cast<std::uint32_t>(j));
        s->vertex_map[j] = *id;
    }

    std::optional<WeldedArrays> out;
    if (s->kept.size() < vc) {
        WeldedArrays w;
        const std::size_t kc = s->kept.size();
        w.positions.resize(kc * 3);
        w.normals.resize(kc * 3);
        if (uvs) w.uvs.emplace(kc * 2);
        for (std::size_t k = 0; k < kc; ++k) {
            const std::size_t j = s->kept[k];
            std::copy_n(positions.begin() + static_cast<std::ptrdiff_t>(j * 3), 3,
                        w.positions.begin() + static_cast<std::ptrdiff_t>(k * 3));
            std::copy_n(normals.begin() + static_cast<std::ptrdiff_t>(j * 3), 3,
                        w.normals.begin() + static_cast<std::ptrdiff_t>(k * 3));
            if (uvs)
                std::copy_n(uvs->begin() + static_cast<std::ptrdiff_t>(j * 2), 2,
                            w.uvs->begin() + static_cast<std::ptrdiff_t>(k * 2));
        }
        w.indices.resize(indices.size());
        for (std::size_t k = 0; k < indices.size(); ++k) w.indices[k] = s->vertex_map[indices[k]];
        out = std::move(w);
    }
    if (vc <= kKeptScratchVertices) weld_slot = std::move(s);
    return out;
}

}  // namespace brisel::geometry
