/*
 * Hands the single-value search to memchr and runs the two-value search over 16-byte SSE2 blocks
 * where the target has them. The latter tries one block, then 64 bytes a round, then 16, and ends
 * with a plain byte loop. A block is loaded only while enough bytes remain, so no load reads past
 * end, and p needs no alignment.
 */
#pragma once
// Vectorised byte searches over [p, end): the first byte equal to one value or to either of two.
// Return end when there is none.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brisel::core {

inline const char* find_byte(const char* p, const char* end, char a) {
    // Also keeps a negative end - p from turning into a huge unsigned length.
    if (p >= end) return end;
    const void* r = std::memchr(p, a, static_cast<std::size_t>(end - p));
    return r ? static_cast<const char*>(r) : end;
}

inline const char* find_either(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    // Hits are often close (the next record starts right after a line break): try one block
    // before the unrolled loop.
    if (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
        // Bit i of m stands for byte i, so the lowest set bit is the first hit: matches at bytes 5
        // and 9 give 0x220 and p + 5.
        if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
    while (end - p >= 64) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        const __m128i m0 = _mm_or_si128(_mm_cmpeq_epi8(x0, va), _mm_cmpeq_epi8(x0, vb));
        const __m128i m1 = _mm_or_si128(_mm_cmpeq_epi8(x1, va), _mm_cmpeq_epi8(x1, vb));
        const __m128i m2 = _mm_or_si128(_mm_cmpeq_epi8(x2, va), _mm_cmpeq_epi8(x2, vb));
        const __m128i m3 = _mm_or_si128(_mm_cmpeq_epi8(x3, va), _mm_cmpeq_epi8(x3, vb));
        const __m128i any = _mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3));
        if (_mm_movemask_epi8(any) != 0) {
            // Shifting each 16-bit mask by its block's offset keeps the bits in byte order: a hit
            // at byte 3 of x2 becomes bit 35, hence p + 35.
            const std::uint64_t mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m0))) |
                                       static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m1))) << 16 |
                                       static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m2))) << 32 |
                                       static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m3))) << 48;
            return p + __builtin_ctzll(mask);
        }
        p += 64;
    }
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
        if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
#endif
    // With SSE2 at most 15 bytes are left here; without it this loop does the whole search.
    for (; p < end; ++p)
        if (*p == a || *p == b) return p;
    return end;
}

}  // namespace brisel::core
