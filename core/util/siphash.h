#pragma once
// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds), 64-bit result.
// Used with an all-zero key for content hashes and cache keys that must be stable across runs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brisel::core {

class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
    void write(const void* data, std::size_t len);
    void write_u8(std::uint8_t v) { write(&v, 1); }
    void write_u32_le(std::uint32_t v);
    void write_u64_le(std::uint64_t v);
    void write_f32_le(float v);
    void write_f64_le(double v);
    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

std::uint64_t siphash13(const void* data, std::size_t len, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
inline std::uint64_t siphash13(std::string_view s) { return siphash13(s.data(), s.size()); }

}  // namespace brisel::core
