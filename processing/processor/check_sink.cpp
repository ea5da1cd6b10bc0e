#include "processing/processor/check_sink.h"

#include <cmath>

namespace brisel::processing {

void CheckingSink::mix(const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = digest_;
    for (std::size_t i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    digest_ = h;
}

void CheckingSink::accept_batch(std::span<const MeshData> batch, std::uint64_t processed, std::uint64_t total) {
    ++batches_;
    if (processed < last_processed_) ++progress_regressions_;
    last_processed_ = processed;
    const std::uint64_t head[3] = {batch.size(), processed, total};
    mix(head, sizeof head);
    for (const MeshData& m : batch) {
        ++meshes_;
        ++by_type_[m.ifc_type];
        if (m.positions.empty()) ++empty_meshes_;
        bool finite = std::isfinite(m.origin[0]) && std::isfinite(m.origin[1]) && std::isfinite(m.origin[2]);
        for (float v : m.positions) finite = finite && std::isfinite(v);
        for (float v : m.normals) finite = finite && std::isfinite(v);
        if (!finite) ++non_finite_;
        const std::size_t vertices = m.positions.size() / 3;
        bool in_range = m.indices.size() % 3 == 0;
        for (std::uint32_t i : m.indices) in_range = in_range && i < vertices;
        if (!in_range) ++bad_index_;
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
