#include "processing/processor/check_sink.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace brisel::processing {

void CheckingSink::mix(const void* data, std::size_t len) {
    // FNV-1a over the bytes in order; eight are loaded at once and taken lowest first, which on
    // this little-endian layout is the same order.
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = digest_;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            h ^= w & 0xff;
            h *= kPrime;
            w >>= 8;
        }
    }
    for (; i < len; ++i) {
        h ^= p[i];
        h *= kPrime;
    }
    digest_ = h;
}

namespace {

// Whether no value is infinite or NaN (all exponent bits set), read without a branch per value.
bool all_finite(const std::vector<float>& values) {
    std::uint32_t bad = 0;
    for (float v : values)
        bad |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(v) & 0x7f800000u) == 0x7f800000u);
    return bad == 0;
}

// Whether every index names one of the vertices and they make whole triangles.
bool indices_in_range(const std::vector<std::uint32_t>& indices, std::size_t vertices) {
    if (indices.size() % 3 != 0) return false;
    if (indices.empty()) return true;
    std::uint32_t most = 0;
    for (std::uint32_t i : indices) most = std::max(most, i);
    return most < vertices;
}

}  // namespace

void CheckingSink::accept_batch(std::span<const MeshData> batch, std::uint64_t processed, std::uint64_t total) {
    ++batches_;
    if (processed < last_processed_) ++progress_regressions_;
    last_processed_ = processed;
    const std::uint64_t head[3] = {batch.size(), processed, total};
    mix(head, sizeof head);
    for (const MeshData& m : batch) {
        ++meshes_;
        // Meshes of one type mostly come in runs: the count of the last type is kept at hand.
        if (last_type_ == by_type_.end() || last_type_->first != m.ifc_type)
            last_type_ = by_type_.try_emplace(m.ifc_type, 0).first;
        ++last_type_->second;
        if (m.positions.empty()) ++empty_meshes_;
        const bool finite = std::isfinite(m.origin[0]) && std::isfinite(m.origin[1]) && std::isfinite(m.origin[2]) &&
                            all_finite(m.positions) && all_finite(m.normals);
        if (!finite) ++non_finite_;
        if (!indices_in_range(m.indices, m.positions.size() / 3)) ++bad_index_;
        if (m.normals.size() != m.positions.size()) ++normal_mismatch_;
        mix(&m.express_id, sizeof m.express_id);
        mix(m.ifc_type.data(), m.ifc_type.size());
        mix(m.positions.data(), m.positions.size() * sizeof(float));
        mix(m.normals.data(), m.normals.size() * sizeof(float));
        mix(m.indices.data(), m.indices.size() * sizeof(std::uint32_t));
        mix(&m.color, sizeof m.color);
        mix(m.origin.data(), sizeof m.origin);
    }
}

}  // namespace brisel::processing
