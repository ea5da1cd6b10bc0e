#pragma once
// The mixing steps behind the engine's 64-bit hashes, and the hashes of the small integer keys
// its hash tables use (grid cells, packed edges, id tuples). The table hashes only place keys in
// buckets: no table keyed by them is iterated where the order could reach an output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brisel::geometry {

inline constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ULL;

// SplitMix64 finaliser.
constexpr std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// The undirected edge between two vertex ids as one key: the smaller id in the high half.
constexpr std::uint64_t undirected_edge_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

// For 64-bit keys whose entropy sits in the high half, such as packed edges.
struct U64KeyHash {
    std::size_t operator()(std::uint64_t k) const noexcept {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
};

// A cell of an integer grid: positions quantised per axis.
using GridKey = std::array<std::int64_t, 3>;

struct GridKeyHash {
    std::size_t operator()(const GridKey& k) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(k[0]) * kGoldenGamma;
        h = (h ^ (h >> 31) ^ static_cast<std::uint64_t>(k[1])) * 0xbf58476d1ce4e5b9ULL;
        h = (h ^ (h >> 27) ^ static_cast<std::uint64_t>(k[2])) * 0x94d049bb133111ebULL;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// Any fixed-size tuple of integers (vertex ids, packed coordinates).
struct IntTupleHash {
    template <class T, std::size_t N>
    std::size_t operator()(const std::array<T, N>& k) const noexcept {
        static_assert(std::is_integral_v<T>);
        std::uint64_t h = kGoldenGamma;
        for (T v : k) h = (h ^ static_cast<std::uint64_t>(v)) * 0x100000001b3ULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

}  // namespace brisel::geometry
