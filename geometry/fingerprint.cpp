/*
 * Hashes mesh positions and indices for two purposes. mesh_fingerprint reads every value and
 * yields a 128-bit identity, while mesh_intern_key reads only a sample and serves as the lookup
 * key of intern_mesh. Since a sampled key can match for different meshes, intern_mesh compares the
 * contents before it shares one.
 */
#include "geometry/fingerprint.h"

#include <bit>

namespace brisel::geometry {

namespace {

constexpr std::uint64_t kWordMul = 0xf1357aea2e62a9c5ULL;

// Unsigned arithmetic wraps, and multiplying after each addition makes the result depend on the
// order of the values.
constexpr std::uint64_t absorb(std::uint64_t h, std::uint64_t v) { return (h + v) * kWordMul; }

// Hashes the bit pattern, so 0.0 and -0.0 give different words although same_contents treats them
// as equal.
std::uint64_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

template <class T, class Conv>
std::uint64_t absorb_sampled(std::uint64_t a, const std::vector<T>& values, Conv conv) {
    const std::size_t n = values.size();
    if (n <= 128) {
        for (const T& v : values) a = absorb(a, conv(v));
        return a;
    }
    // For n = 1000 the step is 7 and the samples end at index 889; the last three values are added
    // so that the tail has some influence.
    const std::size_t step = n / 128;
    for (std::size_t i = 0; i < 128; ++i) a = absorb(a, conv(values[i * step]));
    for (std::size_t back = 1; back <= 3; ++back) a = absorb(a, conv(values[n - back]));
    return a;
}

bool same_contents(const Mesh& a, const Mesh& b) {
    if (a.positions.size() != b.positions.size() || a.indices.size() != b.indices.size()) return false;
    for (std::size_t i = 0; i < a.positions.size(); ++i)
        if (!(a.positions[i] == b.positions[i])) return false;  // 0.0 == -0.0; NaN never matches
    return a.indices == b.indices;
}

}  // namespace

std::optional<InstanceSource> mesh_fingerprint(const Mesh& mesh) {
    if (mesh.instance || mesh.positions.empty()) return std::nullopt;
    const std::uint64_t np = mesh.positions.size(), ni = mesh.indices.size();
    std::uint64_t a = np * kWordMul;
    a = (a + ni) * kWordMul;
    // A second lane over the same data from a different start, supplying the low 64 bits. The
    // first lane gives the high half, whose top bit is forced on.
    std::uint64_t b = absorb(absorb(absorb(0, 0x9e3779b97f4a7c15ULL), np), ni);
    for (float p : mesh.positions) {
        a = absorb(a, bits(p));
        b = absorb(b, bits(p));
    }
    for (std::uint32_t i : mesh.indices) {
        a = absorb(a, i);
        b = absorb(b, i);
    }
    const InstanceSource hi = std::rotl(a, 26) | (std::uint64_t{1} << 63);
    return (hi << 64) | std::rotl(b, 26);
}

std::uint64_t mesh_intern_key(const Mesh& mesh) {
    const std::uint64_t np = mesh.positions.size(), ni = mesh.indices.size();
    std::uint64_t a = (np * kWordMul + ni) * kWordMul;
    a = absorb_sampled(a, mesh.positions, bits);
    a = absorb_sampled(a, mesh.indices, [](std::uint32_t v) { return std::uint64_t{v}; });
    return std::rotl(a, 26);
}

std::shared_ptr<const Mesh> intern_mesh(MeshInternCache& cache, Mesh&& mesh) {
    // The key has to be taken before the mesh is moved from.
    const std::uint64_t key = mesh_intern_key(mesh);
    auto it = cache.table_.find(key);
    if (it == cache.table_.end()) {
        auto shared = std::make_shared<const Mesh>(std::move(mesh));
        cache.table_.emplace(key, shared);
        return shared;
    }
    // On a match the caller gets the mesh stored first; on a mismatch that entry stays and the new
    // mesh gets its own pointer.
    if (same_contents(*it->second, mesh)) return it->second;
    return std::make_shared<const Mesh>(std::move(mesh));
}

}  // namespace brisel::geometry
