#pragma once
// Two's-complement signed integers of a fixed number of 64-bit limbs (least significant first)
// whose addition, subtraction and multiplication report an overflow instead of wrapping. The
// exact predicate stages rely on "no value" meaning exactly "the true result leaves the range".

#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>

namespace brisel::geometry::kernel {

template <int N>
struct WideInt {
    static_assert(N >= 2);
    static constexpr int kLimbs = N;
    static constexpr int kBits = 64 * N;

    std::array<std::uint64_t, N> limb{};  // value zero

    static constexpr WideInt from_i64(std::int64_t v) {
        WideInt r;
        r.limb[0] = static_cast<std::uint64_t>(v);
        const std::uint64_t ext = v < 0 ? ~std::uint64_t{0} : 0;
        for (int i = 1; i < N; ++i) r.limb[i] = ext;
        return r;
    }
    static constexpr WideInt min_value() {
        WideInt r;
        r.limb[N - 1] = std::uint64_t{1} << 63;
        return r;
    }
    static constexpr WideInt max_value() {
        WideInt r;
        for (int i = 0; i < N; ++i) r.limb[i] = ~std::uint64_t{0};
        r.limb[N - 1] >>= 1;
        return r;
    }

    constexpr bool is_negative() const { return (limb[N - 1] >> 63) != 0; }
    constexpr bool is_zero() const {
        for (int i = 0; i < N; ++i)
            if (limb[i] != 0) return false;
        return true;
    }
    // -1, 0 or +1.
    constexpr int sign() const { return is_negative() ? -1 : (is_zero() ? 0 : 1); }
    constexpr bool is_one() const {
        if (limb[0] != 1) return false;
        for (int i = 1; i < N; ++i)
            if (limb[i] != 0) return false;
        return true;
    }
    // True when the value lies in the signed 64-bit range.
    constexpr bool fits_i64() const {
        const std::uint64_t ext = (limb[0] >> 63) ? ~std::uint64_t{0} : 0;
        for (int i = 1; i < N; ++i)
            if (limb[i] != ext) return false;
        return true;
    }
    constexpr std::int64_t low_i64() const { return static_cast<std::int64_t>(limb[0]); }

    friend constexpr bool operator==(const WideInt&, const WideInt&) = default;
    friend constexpr std::strong_ordering operator<=>(const WideInt& a, const WideInt& b) {
        const bool na = a.is_negative(), nb = b.is_negative();
        if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
        for (int i = N - 1; i >= 0; --i)
            if (a.limb[i] != b.limb[i])
                return a.limb[i] < b.limb[i] ? std::strong_ordering::less : std::strong_ordering::greater;
        return std::strong_ordering::equal;
    }
};

using I256 = WideInt<4>;
using I512 = WideInt<8>;
using I1024 = WideInt<16>;
using I2048 = WideInt<32>;

namespace wide_detail {

template <int N>
constexpr std::uint64_t add_limbs(std::array<std::uint64_t, N>& r, const std::array<std::uint64_t, N>& a,
                                  const std::array<std::uint64_t, N>& b) {
    std::uint64_t carry = 0;
    for (int i = 0; i < N; ++i) {
        const std::uint64_t s = a[i] + b[i];
        const std::uint64_t c1 = s < a[i];
        const std::uint64_t t = s + carry;
        const std::uint64_t c2 = t < s;
        r[i] = t;
        carry = c1 | c2;
    }
    return carry;
}

template <int N>
constexpr std::uint64_t sub_limbs(std::array<std::uint64_t, N>& r, const std::array<std::uint64_t, N>& a,
                                  const std::array<std::uint64_t, N>& b) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < N; ++i) {
        const std::uint64_t d = a[i] - b[i];
        const std::uint64_t b1 = a[i] < b[i];
        const std::uint64_t t = d - borrow;
        const std::uint64_t b2 = d < borrow;
        r[i] = t;
        borrow = b1 | b2;
    }
    return borrow;
}

// Two's-complement negation of the limb pattern (wraps for the most negative value, which then
// reads as its unsigned magnitude 2^(64N-1)).
template <int N>
constexpr void negate_limbs(std::array<std::uint64_t, N>& a) {
    std::uint64_t carry = 1;
    for (int i = 0; i < N; ++i) {
        const std::uint64_t t = ~a[i] + carry;
        carry = (carry && t == 0) ? 1 : 0;
        a[i] = t;
    }
}

template <int N>
constexpr int used_limbs(const std::array<std::uint64_t, N>& a) {
    int n = N;
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

inline void mul_add_64(std::uint64_t a, std::uint64_t b, std::uint64_t& lo_acc, std::uint64_t& carry) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b + lo_acc + carry;
    lo_acc = static_cast<std::uint64_t>(p);
    carry = static_cast<std::uint64_t>(p >> 64);
}

}  // namespace wide_detail

template <int N>
constexpr std::optional<WideInt<N>> checked_add(const WideInt<N>& a, const WideInt<N>& b) {
    WideInt<N> r;
    wide_detail::add_limbs<N>(r.limb, a.limb, b.limb);
    // Overflow exactly when both operands share a sign that the sum does not.
    if (a.is_negative() == b.is_negative() && r.is_negative() != a.is_negative()) return std::nullopt;
    return r;
}

template <int N>
constexpr std::optional<WideInt<N>> checked_sub(const WideInt<N>& a, const WideInt<N>& b) {
    WideInt<N> r;
    wide_detail::sub_limbs<N>(r.limb, a.limb, b.limb);
    if (a.is_negative() != b.is_negative() && r.is_negative() != a.is_negative()) return std::nullopt;
    return r;
}

template <int N>
constexpr std::optional<WideInt<N>> checked_neg(const WideInt<N>& a) {
    if (a == WideInt<N>::min_value()) return std::nullopt;
    WideInt<N> r = a;
    wide_detail::negate_limbs<N>(r.limb);
    return r;
}

namespace wide_detail {

// The unsigned magnitude of a signed value in its significant limbs only; returns their count
// (0 for zero). Small values in wide types stay cheap.
template <int N>
inline int magnitude(const WideInt<N>& a, std::uint64_t* m) {
    int n = N;
    if (!a.is_negative()) {
        while (n > 0 && a.limb[n - 1] == 0) --n;
        for (int i = 0; i < n; ++i) m[i] = a.limb[i];
        return n;
    }
    // Drop top limbs that only repeat the sign, then negate what is left.
    while (n > 1 && a.limb[n - 1] == ~std::uint64_t{0} && (a.limb[n - 2] >> 63) != 0) --n;
    std::uint64_t carry = 1;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t t = ~a.limb[i] + carry;
        carry = (carry && t == 0) ? 1 : 0;
        m[i] = t;
    }
    while (n > 0 && m[n - 1] == 0) --n;
    return n;
}

}  // namespace wide_detail

template <int N>
inline std::optional<WideInt<N>> checked_mul(const WideInt<N>& a, const WideInt<N>& b) {
    // Multiply the unsigned magnitudes, then fit the signed result into the range.
    std::uint64_t ma[N], mb[N];
    const int la = wide_detail::magnitude<N>(a, ma), lb = wide_detail::magnitude<N>(b, mb);
    if (la == 0 || lb == 0) return WideInt<N>{};
    // A product of la and lb non-zero-topped limbs needs at least la + lb - 1 limbs.
    if (la + lb - 1 > N) return std::nullopt;
    const int lp = la + lb;  // at most N + 1
    std::uint64_t p[N + 1];
    for (int i = 0; i < lp; ++i) p[i] = 0;
    for (int i = 0; i < la; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < lb; ++j) wide_detail::mul_add_64(ma[i], mb[j], p[i + j], carry);
        p[i + lb] = carry;
    }
    int plen = lp;
    while (plen > 0 && p[plen - 1] == 0) --plen;
    if (plen > N) return std::nullopt;
    const bool neg = a.is_negative() != b.is_negative();
    if (plen == N && (p[N - 1] >> 63) != 0) {
        // Magnitude at least 2^(64N-1): only -2^(64N-1) itself fits.
        if (!neg || p[N - 1] != (std::uint64_t{1} << 63)) return std::nullopt;
        for (int i = 0; i < N - 1; ++i)
            if (p[i] != 0) return std::nullopt;
        return WideInt<N>::min_value();
    }
    WideInt<N> r;
    if (!neg) {
        for (int i = 0; i < plen; ++i) r.limb[i] = p[i];
        return r;
    }
    std::uint64_t carry = 1;
    for (int i = 0; i < plen; ++i) {
        const std::uint64_t t = ~p[i] + carry;
        carry = (carry && t == 0) ? 1 : 0;
        r.limb[i] = t;
    }
    for (int i = plen; i < N; ++i) r.limb[i] = ~std::uint64_t{0};  // the magnitude is non-zero
    return r;
}

// The f64 nearest to an unsigned integer of N limbs, ties to even; zero gives +0.0. Values beyond
// the f64 range give +infinity.
template <int N>
inline double wide_uint_to_f64(const std::array<std::uint64_t, N>& mag) {
    const int used = wide_detail::used_limbs<N>(mag);
    if (used == 0) return 0.0;
    const int top_limb = used - 1;
    const int msb = 64 * top_limb + 63 - std::countl_zero(mag[top_limb]);  // index of the highest set bit
    if (msb < 53) return static_cast<double>(mag[0]);                      // exact
    // The 64 bits from msb down, left-aligned, and whether anything below them is set.
    std::uint64_t top;
    bool sticky_below = false;
    int exp;  // weight of bit 0 of `top`
    if (msb < 64) {
        top = mag[0] << (63 - msb);
        exp = msb - 63;
    } else {
        const int sh = msb - 63;
        const int l = sh / 64, b = sh % 64;
        top = b == 0 ? mag[l] : ((mag[l] >> b) | (mag[l + 1] << (64 - b)));
        for (int i = 0; i < l && !sticky_below; ++i) sticky_below = mag[i] != 0;
        if (!sticky_below && b != 0) sticky_below = (mag[l] & ((std::uint64_t{1} << b) - 1)) != 0;
        exp = sh;
    }
    std::uint64_t sig = top >> 11;  // 53 bits
    const bool round_bit = ((top >> 10) & 1) != 0;
    const bool sticky = sticky_below || (top & 0x3FF) != 0;
    exp += 11;
    if (round_bit && (sticky || (sig & 1))) {
        ++sig;
        if (sig == (std::uint64_t{1} << 53)) {
            sig >>= 1;
            ++exp;
        }
    }
    return std::ldexp(static_cast<double>(sig), exp);
}

// Nearest f64 of a signed value: magnitude converted, sign applied afterwards.
template <int N>
inline double wide_to_f64(const WideInt<N>& v) {
    std::array<std::uint64_t, N> mag = v.limb;
    const bool neg = v.is_negative();
    if (neg) wide_detail::negate_limbs<N>(mag);
    const double d = wide_uint_to_f64<N>(mag);
    return neg ? -d : d;
}

}  // namespace brisel::geometry::kernel
