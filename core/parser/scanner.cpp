#include "core/parser/scanner.h"
#include "core/parser/scanner_variants.h"

#include <algorithm>
#include <cstring>

#include "core/util/byte_search.h"
#include "core/util/fatal.h"
#include "core/util/utf8.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brisel::core {

std::optional<std::uint32_t> record_id_before(std::string_view content, std::size_t type_at) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = std::min(type_at, content.size());
    while (i > 0 && is_step_whitespace(static_cast<unsigned char>(content[i - 1]))) --i;
    if (i == 0 || content[i - 1] != '=' || i - 1 == 0) return std::nullopt;
    --i;  // at '='
    while (i > 0 && is_step_whitespace(static_cast<unsigned char>(content[i - 1]))) --i;
    const std::size_t digits_end = i;
    while (i > 0 && digit(content[i - 1])) --i;
    if (i == digits_end || i == 0 || content[i - 1] != '#' || digits_end - i > 10) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t k = i; k < digits_end; ++k) id = id * 10u + static_cast<std::uint64_t>(content[k] - '0');
    if (id > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

std::uint64_t find_data_section(std::string_view content) {
    const std::uint64_t len = content.size();
    if (len < 5) return 0;
    const std::uint64_t window = len < kDataSectionWindow ? len : kDataSectionWindow;
    constexpr std::string_view kData = "DATA;";
    // From quote to quote: "DATA;" holds no apostrophe, so a match outside strings lies wholly
    // between two of them; only its start must lie in the window.
    std::uint64_t i = 0;
    while (i < window) {
        const std::uint64_t quote = content.substr(i, window - i).find('\'');
        const std::uint64_t q = quote == std::string_view::npos ? window : i + quote;
        const std::uint64_t end = q < window ? q : std::min(len, window + kData.size() - 1);
        const std::uint64_t m = content.substr(i, end - i).find(kData);
        if (m != std::string_view::npos) return i + m + kData.size();
        if (q >= window) return 0;
        // Inside the string: '' is an escaped apostrophe.
        i = q + 1;
        for (;;) {
            const std::uint64_t close = content.substr(i, window - i).find('\'');
            if (close == std::string_view::npos) return 0;
            i += close;
            if (i + 1 < window && content[i + 1] == '\'') {
                i += 2;
                continue;
            }
            ++i;
            break;
        }
    }
    return 0;
}

std::string ScanStop::message() const {
    switch (kind) {
        case Kind::UnterminatedComment: return "unterminated comment at byte " + std::to_string(at);
        case Kind::UnterminatedString:
            return "unterminated string at byte " + std::to_string(at) + " in record #" + std::to_string(record_id) +
                   " at byte " + std::to_string(record_start);
        case Kind::UnterminatedRecord:
            return "record #" + std::to_string(record_id) + " at byte " + std::to_string(record_start) +
                   " has no closing ';'";
    }
    return {};
}

// The scanner's rules, byte by byte: it runs once, after a scan, over what the scan did not take.
std::optional<ScanStop> diagnose_scan_stop(std::string_view content, std::uint64_t position) {
    const std::uint64_t len = content.size();
    const char* c = content.data();
    std::uint64_t p = position < len ? position : len;
    while (p < len) {
        std::uint64_t k = p;
        while (k < len && c[k] != '#' && c[k] != '/') ++k;
        if (k == len) return std::nullopt;
        if (c[k] == '/') {
            if (k + 1 < len && c[k + 1] == '*') {
                const ScanStop open{ScanStop::Kind::UnterminatedComment, k, 0, 0};
                if (k + 3 >= len) return open;
                std::uint64_t j = k + 2;
                for (;;) {
                    const void* hit = std::memchr(c + j, '*', len - j);
                    if (!hit) return open;
                    j = static_cast<std::uint64_t>(static_cast<const char*>(hit) - c);
                    if (j + 1 < len && c[j + 1] == '/') break;
                    if (j + 2 >= len) return open;
                    ++j;
                }
                p = j + 2;
            } else {
                p = k + 1;
            }
            continue;
        }
        std::uint64_t a = k + 1;
        if (a >= len || c[a] < '0' || c[a] > '9') {
            p = k + 1;
            continue;
        }
        std::uint64_t id = 0;
        while (a < len && c[a] >= '0' && c[a] <= '9') {
            id = id * 10 + static_cast<std::uint64_t>(c[a] - '0');
            if (id > 0xFFFFFFFFull) id = 0xFFFFFFFFull + 1;
            ++a;
        }
        if (a == len) return std::nullopt;
        std::uint64_t eq = a;
        while (eq < len && is_step_whitespace(static_cast<unsigned char>(c[eq]))) ++eq;
        if (eq == len || c[eq] != '=') {
            p = a;
            continue;
        }
        bool inside = false;
        std::uint64_t quote = 0, q = k;
        for (; q < len; ++q) {
            if (c[q] == '\'') {
                if (!inside) {
                    inside = true;
                    quote = q;
                } else if (q + 1 < len && c[q + 1] == '\'') {
                    ++q;  // an escaped apostrophe stays inside
                } else {
                    inside = false;
                }
            } else if (c[q] == ';' && !inside) {
                break;
            }
        }
        if (q == len) {
            ScanStop stop{inside ? ScanStop::Kind::UnterminatedString : ScanStop::Kind::UnterminatedRecord,
                          inside ? quote : k, k, id};
            return stop;
        }
        p = q + 1;  // a record the scan would have taken (not reached after a real stop)
    }
    return std::nullopt;
}

std::string headless_record_message(std::string_view content, std::uint64_t at, std::uint64_t count) {
    std::string id;
    for (std::uint64_t p = at + 1; p < content.size() && content[p] >= '0' && content[p] <= '9' && id.size() < 20; ++p)
        id += content[p];
    std::string out = "record #" + id + " at byte " + std::to_string(at) + " has no '=' after its id and is not read";
    if (count > 1) out += " (" + std::to_string(count - 1) + " more like it)";
    return out;
}

EntityScanner::EntityScanner(std::string_view content) : content_(content), position_(find_data_section(content)) {}

EntityScanner::EntityScanner(std::string_view content, std::uint64_t start) : content_(content), position_(start) {
    if (start > content.size()) fatal("entity scanner started beyond the end of its content");
}

namespace {
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Each record's end depends on the one before, so a load that misses the cache holds up the
// whole chain of records; a hint this far ahead of the record at hand has those lines in by the
// time the scan gets there. A hint never faults, even past the end of the content.
constexpr std::uintptr_t kScanPrefetchAhead = 1024;
inline void prefetch_ahead(const char* k) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(k) + kScanPrefetchAhead));
}

// Whether the '#' at k stands where a record begins: only whitespace between it and a ';' (the
// previous record's end, or "DATA;") or the end of a comment.
bool at_record_head(const char* base, const char* k) {
    const char* q = k;
    while (q > base && is_step_whitespace(static_cast<unsigned char>(q[-1]))) --q;
    if (q == base) return false;
    return q[-1] == ';' || (q[-1] == '/' && q - 1 > base && q[-2] == '*');
}

// Bytes that end a type name: whitespace and '('.
constexpr struct NameStop {
    bool table[256] = {};
    constexpr NameStop() {
        for (int c = 0; c < 256; ++c) table[c] = c == '(' || is_step_whitespace(static_cast<unsigned char>(c));
    }
    constexpr bool operator[](unsigned char c) const { return table[c]; }
} kNameStop;

// First byte in [p, end) that is '(', at most 0x20 or 0x80 and above; end when none.
inline const char* name_candidate_end(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i paren = _mm_set1_epi8('('), space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(x, space), space);  // x <= 0x20
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, paren), low)) | _mm_movemask_epi8(x);
        if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
#endif
    return p;  // the caller's byte loop finishes the name
}

// Reads the run of decimal digits at p (8 readable bytes) when it is shorter than 8: sets n to its
// length and returns its value; sets n to 0 (and returns 0) for a run of 8 or more, which the
// caller reads byte by byte.
inline std::uint64_t parse_short_digits(const char* p, unsigned& n) {
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    (void)p;
    n = 0;
    return 0;
#endif
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr std::uint64_t k30 = 0x3030303030303030ull, kF0 = 0xF0F0F0F0F0F0F0F0ull;
    constexpr std::uint64_t k06 = 0x0606060606060606ull, k7F = 0x7F7F7F7F7F7F7F7Full;
    // A byte is a digit when its high nibble is 3 before and after adding 6. A carry out of a
    // byte of 0xFA or more only disturbs bytes after a non-digit, which do not count.
    const std::uint64_t bad = ((x & kF0) ^ k30) | (((x + k06) & kF0) ^ k30);
    const std::uint64_t nonzero = (((bad & k7F) + k7F) | bad) & ~k7F;  // high bit per non-digit byte
    if (nonzero == 0) {
        n = 0;
        return 0;
    }
    n = static_cast<unsigned>(__builtin_ctzll(nonzero)) / 8;  // little-endian: first byte lowest
    if (n == 0) return 0;
    // Digits moved to the high bytes (leading zeros below), then combined pairwise.
    std::uint64_t v = (x - k30) << (8 * (8 - n));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    return v;
}

// The value of the n decimal digits at p (1 <= n <= 8; 8 readable bytes).
inline std::uint64_t short_digits_value(const char* p, unsigned n) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    std::uint64_t v = (x - 0x3030303030303030ull) << (8 * (8 - n));
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    return v;
}

// Whether a position lies inside a single-quoted string is the parity of the apostrophes before
// it: an escaped apostrophe ('') toggles twice. So a block's in-string mask is the prefix XOR of
// its apostrophe bits, and the record's end is the first ';' outside that mask.
inline std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The byte loop for the last bytes, continuing with the parity state.
inline const char* record_end_tail(const char* p, const char* end, bool inside) {
    for (; p < end; ++p) {
        if (*p == '\'') inside = !inside;
        else if (*p == ';' && !inside) return p;
    }
    return nullptr;
}

#if !defined(__SSE2__)
// Block masks byte by byte, where there is no vector unit.
inline void block_masks_bytes(const char* k, std::uint64_t& quotes, std::uint64_t& semis, std::uint64_t& stops,
                              std::uint32_t& digits) {
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(k[i]);
        if (i < 32) digits |= static_cast<std::uint32_t>(c >= '0' && c <= '9') << i;
        quotes |= static_cast<std::uint64_t>(c == '\'') << i;
        semis |= static_cast<std::uint64_t>(c == ';') << i;
        stops |= static_cast<std::uint64_t>(c == '(' || c <= 0x20 || c >= 0x80) << i;
    }
}
#endif

namespace plain {
inline const char* either(const char* p, const char* end, char a, char b) { return find_either(p, end, a, b); }

inline std::uint64_t string_mask(std::uint64_t quotes) { return prefix_xor(quotes); }

// The 64 bytes at k: apostrophes, semicolons, and the bytes that may end a type name ('(', at
// most 0x20, 0x80 and above); the decimal digits among the first 32.
inline void block_masks(const char* k, std::uint64_t& quotes, std::uint64_t& semis, std::uint64_t& stops,
                        std::uint32_t& digits) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('\''), semi = _mm_set1_epi8(';'), paren = _mm_set1_epi8('('),
                  space = _mm_set1_epi8(0x20), zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 16 * i));
        if (i < 2) {
            const __m128i d = _mm_sub_epi8(x, zero);  // a digit when at most 9, unsigned
            digits |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, nine), nine)))
                      << (16 * i);
        }
        const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(x, space), space);
        quotes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, quote))))
                  << (16 * i);
        semis |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, semi))))
                 << (16 * i);
        stops |= static_cast<std::uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, paren), low)) | _mm_movemask_epi8(x)))
                 << (16 * i);
    }
#else
    block_masks_bytes(k, quotes, semis, stops, digits);
#endif
}

// The first ';' outside strings from p on, `inside` all ones when p lies inside a string; none
// when there is none.
inline const char* record_end_from(const char* p, const char* end, std::uint64_t inside) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('\''), semi = _mm_set1_epi8(';');
    while (end - p >= 64) {
        std::uint64_t q = 0, s = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            q |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, quote))))
                 << (16 * i);
            s |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, semi))))
                 << (16 * i);
        }
        const std::uint64_t in_string = prefix_xor(q) ^ inside;
        const std::uint64_t hits = s & ~in_string;
        if (hits != 0) return p + __builtin_ctzll(hits);
        inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
        p += 64;
    }
#endif
    return record_end_tail(p, end, inside != 0);
}
inline const char* record_end(const char* p, const char* end) { return record_end_from(p, end, 0); }
#include "core/parser/scanner_next.inc"
}  // namespace plain

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRISEL_SCAN_AVX2 1
// The same loop compiled for AVX2 (with carry-less multiplication), picked at run time on processors
// that have both.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,pclmul"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,pclmul")
#endif
namespace avx2 {
inline const char* either(const char* p, const char* end, char a, char b) {
    const __m256i va = _mm256_set1_epi8(a), vb = _mm256_set1_epi8(b);
    if (end - p >= 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const unsigned m = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(x, vb))));
        if (m != 0) return p + __builtin_ctz(m);
        p += 32;
    }
    while (end - p >= 64) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i m0 = _mm256_or_si256(_mm256_cmpeq_epi8(x0, va), _mm256_cmpeq_epi8(x0, vb));
        const __m256i m1 = _mm256_or_si256(_mm256_cmpeq_epi8(x1, va), _mm256_cmpeq_epi8(x1, vb));
        const __m256i any = _mm256_or_si256(m0, m1);
        if (!_mm256_testz_si256(any, any)) {
            const std::uint64_t mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m0))) |
                                       static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m1)))
                                           << 32;
            return p + __builtin_ctzll(mask);
        }
        p += 64;
    }
    return find_either(p, end, a, b);
}
inline const char* name_candidate_end(const char* p, const char* end) {
    const __m256i paren = _mm256_set1_epi8('('), space = _mm256_set1_epi8(0x20);
    while (end - p >= 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = _mm256_cmpeq_epi8(_mm256_max_epu8(x, space), space);  // x <= 0x20
        const unsigned m = static_cast<unsigned>(
                               _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(x, paren), low))) |
                           static_cast<unsigned>(_mm256_movemask_epi8(x));
        if (m != 0) return p + __builtin_ctz(m);
        p += 32;
    }
    return brisel::core::name_candidate_end(p, end);
}

// The prefix XOR as one carry-less multiplication by all ones.
inline std::uint64_t string_mask(std::uint64_t quotes) {
    const __m128i bits = _mm_set_epi64x(0, static_cast<long long>(quotes));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(bits, _mm_set1_epi8(-1), 0)));
}

inline void block_masks(const char* k, std::uint64_t& quotes, std::uint64_t& semis, std::uint64_t& stops,
                        std::uint32_t& digits) {
    const __m256i quote = _mm256_set1_epi8('\''), semi = _mm256_set1_epi8(';'), paren = _mm256_set1_epi8('('),
                  space = _mm256_set1_epi8(0x20), zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
    const auto mask = [](__m256i m) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m)));
    };
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 32));
    quotes = mask(_mm256_cmpeq_epi8(x0, quote)) | mask(_mm256_cmpeq_epi8(x1, quote)) << 32;
    semis = mask(_mm256_cmpeq_epi8(x0, semi)) | mask(_mm256_cmpeq_epi8(x1, semi)) << 32;
    const __m256i s0 = _mm256_or_si256(_mm256_cmpeq_epi8(x0, paren),
                                       _mm256_cmpeq_epi8(_mm256_max_epu8(x0, space), space));
    const __m256i s1 = _mm256_or_si256(_mm256_cmpeq_epi8(x1, paren),
                                       _mm256_cmpeq_epi8(_mm256_max_epu8(x1, space), space));
    stops = (mask(s0) | mask(x0)) | (mask(s1) | mask(x1)) << 32;
    const __m256i d = _mm256_sub_epi8(x0, zero);  // a digit when at most 9, unsigned
    digits = static_cast<std::uint32_t>(mask(_mm256_cmpeq_epi8(_mm256_max_epu8(d, nine), nine)));
}

inline const char* record_end_from(const char* p, const char* end, std::uint64_t inside) {
    const __m256i quote = _mm256_set1_epi8('\''), semi = _mm256_set1_epi8(';');
    while (end - p >= 64) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t q =
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, quote)))) |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x1, quote)))) << 32;
        const std::uint64_t s =
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x0, semi)))) |
            static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x1, semi)))) << 32;
        const std::uint64_t in_string = (q != 0 ? string_mask(q) : 0) ^ inside;
        const std::uint64_t hits = s & ~in_string;
        if (hits != 0) return p + __builtin_ctzll(hits);
        inside = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
        p += 64;
    }
    return record_end_tail(p, end, inside != 0);
}
inline const char* record_end(const char* p, const char* end) { return record_end_from(p, end, 0); }
#include "core/parser/scanner_next.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    return has;
}
#endif

}  // namespace

EntityScanner::NextFn EntityScanner::pick_variant() {
#if defined(BRISEL_SCAN_AVX2)
    if (cpu_has_avx2()) return &avx2::scan_next;
#endif
    return &plain::scan_next;
}

namespace scan_variants {

std::optional<ScannedEntity> next_portable(std::string_view content, std::uint64_t& position, ScanTally& tally) {
    return plain::scan_next(content, position, tally);
}

bool has_avx2() {
#if defined(BRISEL_SCAN_AVX2)
    return cpu_has_avx2();
#else
    return false;
#endif
}

std::optional<ScannedEntity> next_avx2(std::string_view content, std::uint64_t& position, ScanTally& tally) {
#if defined(BRISEL_SCAN_AVX2)
    if (cpu_has_avx2()) return avx2::scan_next(content, position, tally);
#endif
    return plain::scan_next(content, position, tally);
}

}  // namespace scan_variants

}  // namespace brisel::core
