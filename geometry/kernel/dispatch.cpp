#include "geometry/kernel/dispatch.h"

#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace brisel::geometry::kernel {
namespace {

// mpz value of a signed wide integer (the rare exact-division path of exact_key).
template <int N>
void to_mpz(mpz_t out, const WideInt<N>& v) {
    std::array<std::uint64_t, N> mag = v.limb;
    if (v.is_negative()) wide_detail::negate_limbs<N>(mag);
    mpz_import(out, N, -1, sizeof(std::uint64_t), 0, 0, mag.data());
    if (v.is_negative()) mpz_neg(out, out);
}

template <int N>
WideInt<N> from_mpz(const mpz_t v) {  // v must fit
    std::array<std::uint64_t, N> mag{};
    mpz_export(mag.data(), nullptr, -1, sizeof(std::uint64_t), 0, 0, v);
    WideInt<N> r;
    r.limb = mag;
    if (mpz_sgn(v) < 0) wide_detail::negate_limbs<N>(r.limb);
    return r;
}

// The same value in a wider type.
template <int M, int N>
WideInt<M> sign_extend(const WideInt<N>& v) {
    static_assert(M > N);
    WideInt<M> r;
    const std::uint64_t ext = v.is_negative() ? ~std::uint64_t{0} : 0;
    for (int i = 0; i < M; ++i) r.limb[i] = i < N ? v.limb[i] : ext;
    return r;
}

// The value as a 128-bit integer when it fits.
std::optional<__int128> to_i128(const I512& v) {
    const std::uint64_t ext = (v.limb[1] >> 63) ? ~std::uint64_t{0} : 0;
    for (int i = 2; i < 8; ++i)
        if (v.limb[i] != ext) return std::nullopt;
    return static_cast<__int128>((static_cast<unsigned __int128>(v.limb[1]) << 64) | v.limb[0]);
}

// The value in 256 bits when it lies in [-2^127, 2^127): products of two such values fit, and
// the checked difference of two products says when it does not.
std::optional<I256> narrow_to_256(const I512& v) {
    const std::uint64_t ext = (v.limb[1] >> 63) ? ~std::uint64_t{0} : 0;
    for (int i = 2; i < 8; ++i)
        if (v.limb[i] != ext) return std::nullopt;
    I256 r;
    r.limb = {v.limb[0], v.limb[1], ext, ext};
    return r;
}

// The comparison of cmp_exact_keys on the keys' values as given by `to` (none when one does not
// convert), or none when a step leaves the range.
template <class To>
MaybeSign cmp_key_values(const ExactKey& a, const ExactKey& b, To to) {
    const auto aw = to(a.w), bw = to(b.w);
    if (!aw || !bw) return std::nullopt;
    const I512* ac[3] = {&a.x, &a.y, &a.z};
    const I512* bc[3] = {&b.x, &b.y, &b.z};
    for (int i = 0; i < 3; ++i) {
        const auto x = to(*ac[i]), y = to(*bc[i]);
        if (!x || !y) return std::nullopt;
        auto p = checked_mul(*x, *bw);
        auto q = checked_mul(*y, *aw);
        if (!p || !q) return std::nullopt;
        auto d = checked_sub(*p, *q);
        if (!d) return std::nullopt;
        Sign s = sign_of_int(d->sign());
        if (a.w.is_zero() || b.w.is_zero()) s = kEqual;
        else if (a.w.is_negative() != b.w.is_negative()) s = opposite(s);
        if (s != kEqual) return s;
    }
    return kEqual;
}

I512 from_i128(__int128 v) {
    I512 r = I512::from_i64(v < 0 ? -1 : 0);
    const auto u = static_cast<unsigned __int128>(v);
    r.limb[0] = static_cast<std::uint64_t>(u);
    r.limb[1] = static_cast<std::uint64_t>(u >> 64);
    return r;
}

// St's form of the point. Where the narrow stage's exact integers fit, a wider stage on the
// same grid computes the same integers, so those are widened instead.
template <class St>
std::optional<typename St::Point> widened_form(const KernelPoint& p, const std::optional<Stage1::Point>& narrow) {
    constexpr int n = St::Int::kLimbs;
    if (!narrow) return St::fixed_lambda_of(p);
    return typename St::Point{sign_extend<n>(narrow->x), sign_extend<n>(narrow->y), sign_extend<n>(narrow->z),
                              sign_extend<n>(narrow->w)};
}

}  // namespace

MaybeSign exact_orient2d_iie(const KernelPoint& a, const KernelPoint& b, const Vec3& c, std::uint8_t axis) {
    return AllStages::first_decided([&]<class St>() { return St::fixed_orient2d_iie(a, b, c, axis); });
}
MaybeSign exact_orient2d_iii(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis) {
    return AllStages::first_decided([&]<class St>() { return St::fixed_orient2d_iii(a, b, c, axis); });
}
MaybeSign exact_orient2d_iee(const KernelPoint& a, const Vec3& b, const Vec3& c, std::uint8_t axis) {
    return AllStages::first_decided([&]<class St>() { return St::fixed_orient2d_iee(a, b, c, axis); });
}
MaybeSign exact_orient3d_ieee(const KernelPoint& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    return AllStages::first_decided([&]<class St>() { return St::fixed_orient3d_ieee(a, b, c, d); });
}
MaybeSign exact_cmp_xyz(const KernelPoint& a, const KernelPoint& b) {
    return AllStages::first_decided([&]<class St>() { return St::fixed_cmp_xyz(a, b); });
}
MaybeSign exact_cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir) {
    return AllStages::first_decided([&]<class St>() { return St::fixed_cmp_along(a, b, dir); });
}

double i512_to_f64(const I512& v) { return wide_to_f64(v); }
double i1024_to_f64(const I1024& v) { return wide_to_f64(v); }

std::optional<Vec3> approx_coords(const KernelPoint& p) { return approx_coords(p, Stage1::fixed_lambda_of(p)); }

std::optional<Vec3> approx_coords(const KernelPoint& p, const std::optional<Stage1::Point>& narrow) {
    std::optional<Stage3::Point> h = widened_form<Stage3>(p, narrow);
    double scale = Stage3::kScale;
    if (!h) {
        h = Stage6::fixed_lambda_of(p);
        scale = Stage6::kScale;
    }
    if (!h) return std::nullopt;
    const double wf = i1024_to_f64(h->w) * scale;
    if (wf == 0.0 || !std::isfinite(wf)) return std::nullopt;
    const Vec3 r = {i1024_to_f64(h->x) / wf, i1024_to_f64(h->y) / wf, i1024_to_f64(h->z) / wf};
    for (double c : r)
        if (!std::isfinite(c)) return std::nullopt;
    return r;
}

std::optional<ExactKey> exact_key(const KernelPoint& p) { return exact_key(p, Stage1::fixed_lambda_of(p)); }

std::optional<ExactKey> exact_key(const KernelPoint& p, const std::optional<Stage1::Point>& narrow) {
    std::optional<Stage2::Point> h = widened_form<Stage2>(p, narrow);
    if (!h) {
        h = Stage5::fixed_lambda_of(p);
        if (!h) return std::nullopt;
        // 2^36 = 2^16 * 2^20: bring the point onto the key's 2^16 scale.
        auto w = checked_mul(h->w, I512::from_i64(1048576));
        if (!w) return std::nullopt;
        h->w = *w;
    }
    ExactKey k{h->x, h->y, h->z, h->w};
    if (k.w.is_negative()) {
        auto x = checked_neg(k.x), y = checked_neg(k.y), z = checked_neg(k.z), w = checked_neg(k.w);
        if (!x || !y || !z || !w) return std::nullopt;
        k = {*x, *y, *z, *w};
    }
    if (k.w.is_zero()) return std::nullopt;
    if (k.w.is_one()) return k;
    // w divides all three coordinates or not, decided by truncating division as below.
    const auto w128 = to_i128(k.w), x128 = to_i128(k.x), y128 = to_i128(k.y), z128 = to_i128(k.z);
    if (w128 && x128 && y128 && z128) {
        if (*x128 % *w128 == 0 && *y128 % *w128 == 0 && *z128 % *w128 == 0)
            k = {from_i128(*x128 / *w128), from_i128(*y128 / *w128), from_i128(*z128 / *w128), I512::from_i64(1)};
        return k;
    }
    mpz_t w, c[3], q[3], r;
    mpz_inits(w, c[0], c[1], c[2], q[0], q[1], q[2], r, nullptr);
    to_mpz(w, k.w);
    to_mpz(c[0], k.x);
    to_mpz(c[1], k.y);
    to_mpz(c[2], k.z);
    bool divides = true;
    for (int i = 0; i < 3 && divides; ++i) {
        mpz_tdiv_qr(q[i], r, c[i], w);
        divides = mpz_sgn(r) == 0;
    }
    if (divides) k = {from_mpz<8>(q[0]), from_mpz<8>(q[1]), from_mpz<8>(q[2]), I512::from_i64(1)};
    mpz_clears(w, c[0], c[1], c[2], q[0], q[1], q[2], r, nullptr);
    return k;
}

MaybeSign cmp_exact_keys(const ExactKey& a, const ExactKey& b) {
    if (a.w.is_one() && b.w.is_one() && a.x.fits_i64() && a.y.fits_i64() && a.z.fits_i64() && b.x.fits_i64() &&
        b.y.fits_i64() && b.z.fits_i64()) {
        const std::int64_t av[3] = {a.x.low_i64(), a.y.low_i64(), a.z.low_i64()};
        const std::int64_t bv[3] = {b.x.low_i64(), b.y.low_i64(), b.z.low_i64()};
        for (int i = 0; i < 3; ++i)
            if (av[i] != bv[i]) return av[i] < bv[i] ? kLess : kGreater;
        return kEqual;
    }
    // The same exact products in narrower integers when they fit.
    if (const MaybeSign s = cmp_key_values(a, b, narrow_to_256)) return s;
    return cmp_key_values(a, b, [](const I512& v) { return std::optional<I512>(v); });
}

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

bool mul128(i128 a, i128 b, i128& out) {
    const bool neg = (a < 0) != (b < 0);
    const u128 ua = a < 0 ? u128(0) - u128(a) : u128(a);
    const u128 ub = b < 0 ? u128(0) - u128(b) : u128(b);
    if (ua == 0 || ub == 0) {
        out = 0;
        return true;
    }
    const u128 limit = neg ? (u128(1) << 127) : (u128(1) << 127) - 1;
    if (ua > limit / ub) return false;
    const u128 p = ua * ub;
    out = neg ? i128(u128(0) - p) : i128(p);
    return true;
}

bool sub128(i128 a, i128 b, i128& out) {
    const u128 r = u128(a) - u128(b);
    out = i128(r);
    // Overflow when the operands' signs differ and the result's sign differs from a's.
    return !(((a < 0) != (b < 0)) && ((out < 0) != (a < 0)));
}

const I512& key_coord(const ExactKey& k, int i) { return i == 0 ? k.x : (i == 1 ? k.y : k.z); }

}  // namespace

MaybeSign orient2d_exact_keys(const ExactKey& a, const ExactKey& b, const ExactKey& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const I512 &au = key_coord(a, u), &av = key_coord(a, v), &bu = key_coord(b, u), &bv = key_coord(b, v);
    const I512 &cu = key_coord(c, u), &cv = key_coord(c, v);
    if (a.w.is_one() && b.w.is_one() && c.w.is_one() && au.fits_i64() && av.fits_i64() && bu.fits_i64() &&
        bv.fits_i64() && cu.fits_i64() && cv.fits_i64()) {
        const i128 d1 = i128(bu.low_i64()) - au.low_i64(), d2 = i128(cv.low_i64()) - av.low_i64();
        const i128 d3 = i128(bv.low_i64()) - av.low_i64(), d4 = i128(cu.low_i64()) - au.low_i64();
        i128 p1, p2, det;
        if (mul128(d1, d2, p1) && mul128(d3, d4, p2) && sub128(p1, p2, det))
            return det < 0 ? Sign::Negative : (det > 0 ? Sign::Positive : Sign::Zero);
    }
    auto term = [](const I512& w1, const I512& x2, const I512& w2, const I512& x1) -> std::optional<I512> {
        auto p = checked_mul(w1, x2);
        auto q = checked_mul(w2, x1);
        if (!p || !q) return std::nullopt;
        return checked_sub(*p, *q);
    };
    auto D1 = term(a.w, bu, b.w, au);
    auto D2 = term(a.w, bv, b.w, av);
    auto D3 = term(a.w, cu, c.w, au);
    auto D4 = term(a.w, cv, c.w, av);
    if (!D1 || !D2 || !D3 || !D4) return std::nullopt;
    auto det = term(*D1, *D4, *D2, *D3);
    if (!det) return std::nullopt;
    if (b.w.is_zero() || c.w.is_zero()) return Sign::Zero;
    const Sign s = sign_of_int(det->sign());
    return (b.w.is_negative() != c.w.is_negative()) ? opposite(s) : s;
}

namespace {

constexpr std::int64_t kSmallLimit = std::int64_t{1} << 62;

bool small_field(const I512& v, std::int64_t& out) {
    if (!v.fits_i64()) return false;
    out = v.low_i64();
    return out > -kSmallLimit && out < kSmallLimit;
}

}  // namespace

namespace {

// Sign of p1 q1 - p2 q2 for values below 2^126, from exact 256-bit magnitudes.
MaybeSign sign_of_products(i128 p1, i128 q1, i128 p2, i128 q2);

}  // namespace

SmallKey small_key(const ExactKey& k) {
    SmallKey s;
    if (!small_field(k.x, s.x) || !small_field(k.y, s.y) || !small_field(k.z, s.z) || !small_field(k.w, s.w) ||
        s.w <= 0)
        return {};
    return s;
}

SmallKey small_key(const std::optional<ExactKey>& k) { return k ? small_key(*k) : SmallKey{}; }

Sign cmp_small_keys(const SmallKey& a, const SmallKey& b) {
    // Both weights are positive, so the cross products order the coordinates; below 2^62 each
    // product stays below 2^124.
    for (int i = 0; i < 3; ++i) {
        const i128 p = a.w == b.w ? i128(a.coord(i)) : i128(a.coord(i)) * b.w;
        const i128 q = a.w == b.w ? i128(b.coord(i)) : i128(b.coord(i)) * a.w;
        if (p != q) return p < q ? kLess : kGreater;
    }
    return kEqual;
}

MaybeSign orient2d_small_keys(const SmallKey& a, const SmallKey& b, const SmallKey& c, std::uint8_t axis) {
    if (!a || !b || !c) return std::nullopt;
    const int u = proj_u(axis), v = proj_v(axis);
    const std::int64_t w = std::max(a.w, std::max(b.w, c.w));
    std::int64_t pu[3], pv[3];
    const SmallKey* k[3] = {&a, &b, &c};
    bool common = true;
    for (int i = 0; i < 3 && common; ++i) {
        // On the common weight: every numerator times w / its own w, exactly.
        if (w % k[i]->w != 0) {
            common = false;
            break;
        }
        const std::int64_t f = w / k[i]->w;
        const std::int64_t cu = k[i]->coord(u), cv = k[i]->coord(v);
        if (f != 1) {
            const std::int64_t bound = (kSmallLimit - 1) / f;
            // Past the bound the product would overflow: take the general terms below instead.
            if (cu > bound || cu < -bound || cv > bound || cv < -bound) {
                common = false;
                break;
            }
        }
        pu[i] = cu * f;
        pv[i] = cv * f;
    }
    if (common) {
        // Differences below 2^63, products below 2^126, their difference below 2^127.
        const i128 det = (i128(pu[1]) - pu[0]) * (i128(pv[2]) - pv[0]) - (i128(pv[1]) - pv[0]) * (i128(pu[2]) - pu[0]);
        return det < 0 ? Sign::Negative : (det > 0 ? Sign::Positive : Sign::Zero);
    }
    // The terms of orient2d_exact_keys: products below 2^124, differences below 2^125; then the
    // sign of d1 d4 - d2 d3 from 256-bit magnitudes.
    const auto term = [](std::int64_t w1, std::int64_t x2, std::int64_t w2, std::int64_t x1) {
        return i128(w1) * x2 - i128(w2) * x1;
    };
    const i128 d1 = term(a.w, b.coord(u), b.w, a.coord(u)), d2 = term(a.w, b.coord(v), b.w, a.coord(v));
    const i128 d3 = term(a.w, c.coord(u), c.w, a.coord(u)), d4 = term(a.w, c.coord(v), c.w, a.coord(v));
    // Terms below 2^62: products below 2^124, their difference in 128 bits.
    const auto low = [](i128 d) { return d > -i128(kSmallLimit) && d < i128(kSmallLimit); };
    if (low(d1) && low(d2) && low(d3) && low(d4)) {
        const i128 det = d1 * d4 - d2 * d3;
        return det < 0 ? Sign::Negative : (det > 0 ? Sign::Positive : Sign::Zero);
    }
    return sign_of_products(d1, d4, d2, d3);
}

namespace {

// Unsigned magnitudes of 256 and 512 bits in 64-bit limbs, least significant first, and signed
// values as a sign and a magnitude: the narrow key paths never leave these widths.
using U256 = std::array<std::uint64_t, 4>;
using U512 = std::array<std::uint64_t, 8>;

struct Signed256 {
    bool neg = false;
    U256 mag{};
};

using u64 = std::uint64_t;

// The magnitude and sign of a field of at most 126 bits.
inline u128 field_mag(const I512& v, bool& neg) {
    const u128 t = (u128(v.limb[1]) << 64) | v.limb[0];
    neg = v.is_negative();
    return neg ? u128(0) - t : t;
}

inline U256 mul_128(u128 a, u128 b) {
    const u64 a0 = u64(a), a1 = u64(a >> 64), b0 = u64(b), b1 = u64(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    const u128 mid = (p00 >> 64) + u64(p01) + u64(p10);
    const u128 high = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    return {u64(p00), u64(mid), u64(high), u64(high >> 64)};
}

template <std::size_t N>
inline int cmp_mag(const std::array<u64, N>& a, const std::array<u64, N>& b) {
    for (std::size_t i = N; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

inline U256 sub_mag(const U256& a, const U256& b) {  // a >= b
    U256 r;
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = u128(a[i]) - b[i] - borrow;
        r[i] = u64(d);
        borrow = u64(d >> 64) & 1;
    }
    return r;
}

inline U256 add_mag(const U256& a, const U256& b) {  // the sum fits
    U256 r;
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(a[i]) + b[i] + carry;
        r[i] = u64(t);
        carry = u64(t >> 64);
    }
    return r;
}

// p - q for signed values.
inline Signed256 difference(const Signed256& p, const Signed256& q) {
    if (p.neg != q.neg) return {p.neg, add_mag(p.mag, q.mag)};
    const int c = cmp_mag(p.mag, q.mag);
    if (c >= 0) return {p.neg, sub_mag(p.mag, q.mag)};
    return {!p.neg, sub_mag(q.mag, p.mag)};
}

inline U512 mul_256(const U256& a, const U256& b) {
    U512 r{};
    for (int i = 0; i < 4; ++i) {
        u64 carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 t = u128(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = u64(t);
            carry = u64(t >> 64);
        }
        r[i + 4] = carry;
    }
    return r;
}

inline bool is_zero_mag(const U256& a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }

// Sign of p - q, for p = sp * mp and q = sq * mq.
template <std::size_t N>
inline Sign sign_of_difference(bool pneg, const std::array<u64, N>& mp, bool qneg, const std::array<u64, N>& mq) {
    const std::array<u64, N> zero{};
    const bool pz = cmp_mag(mp, zero) == 0, qz = cmp_mag(mq, zero) == 0;
    if (pz && qz) return Sign::Zero;
    if (pz) return qneg ? Sign::Positive : Sign::Negative;
    if (qz || pneg != qneg) return pneg ? Sign::Negative : Sign::Positive;
    const int c = cmp_mag(mp, mq);
    if (c == 0) return Sign::Zero;
    // Both of one sign: the larger magnitude wins, mirrored for negative values.
    return (c > 0) != pneg ? Sign::Positive : Sign::Negative;
}

inline u128 magnitude_of(i128 v) { return v < 0 ? u128(0) - u128(v) : u128(v); }

// The 256-bit product of two magnitudes as its high and low halves.
inline void mul_halves(u128 a, u128 b, u128& hi, u128& lo) {
    const u64 a0 = u64(a), a1 = u64(a >> 64), b0 = u64(b), b1 = u64(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    const u128 mid = (p00 >> 64) + u64(p01) + u64(p10);
    lo = (mid << 64) | u64(p00);
    hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

MaybeSign sign_of_products(i128 p1, i128 q1, i128 p2, i128 q2) {
    // Most calls here are points on a line, where the products are equal: compare magnitudes by
    // halves, and read the signs only where they differ.
    const bool n1 = (p1 < 0) != (q1 < 0), n2 = (p2 < 0) != (q2 < 0);
    u128 h1, l1, h2, l2;
    mul_halves(magnitude_of(p1), magnitude_of(q1), h1, l1);
    mul_halves(magnitude_of(p2), magnitude_of(q2), h2, l2);
    const bool z1 = (h1 | l1) == 0, z2 = (h2 | l2) == 0;
    if (n1 != n2 || z1 || z2) {
        // Of opposite signs, or one of them zero: the sign of the one that is not.
        if (!z1) return n1 ? Sign::Negative : Sign::Positive;
        if (!z2) return n2 ? Sign::Positive : Sign::Negative;
        return Sign::Zero;
    }
    if (h1 == h2 && l1 == l2) return Sign::Zero;
    const bool larger = h1 != h2 ? h1 > h2 : l1 > l2;
    // Both of one sign: the larger magnitude wins, mirrored for negative values.
    return larger != n1 ? Sign::Positive : Sign::Negative;
}

int bit_length(const I512& v) {
    std::array<std::uint64_t, 8> m = v.limb;
    if (v.is_negative()) wide_detail::negate_limbs<8>(m);
    for (int i = 7; i >= 0; --i)
        if (m[i] != 0) return 64 * i + 64 - std::countl_zero(m[i]);
    return 0;
}

const I512& key_field(const ExactKey& k, int i) { return i == 0 ? k.x : (i == 1 ? k.y : k.z); }

}  // namespace

int key_bits(const ExactKey& k) {
    return std::max(std::max(bit_length(k.x), bit_length(k.y)), std::max(bit_length(k.z), bit_length(k.w)));
}

bool is_narrow_key(const std::optional<ExactKey>& k) {
    return k && !k->w.is_negative() && !k->w.is_zero() && key_bits(*k) <= kNarrowKeyBits;
}

Sign cmp_narrow_keys(const ExactKey& a, const ExactKey& b) {
    bool n;
    const u128 aw = field_mag(a.w, n), bw = field_mag(b.w, n);
    for (int i = 0; i < 3; ++i) {
        // a.c * b.w against b.c * a.w, both weights positive; products below 2^252.
        bool na, nb;
        const u128 ac = field_mag(key_field(a, i), na), bc = field_mag(key_field(b, i), nb);
        const Sign s = sign_of_difference(na, mul_128(ac, bw), nb, mul_128(bc, aw));
        if (s != kEqual) return s;
    }
    return kEqual;
}

Sign orient2d_narrow_keys(const ExactKey& a, const ExactKey& b, const ExactKey& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    bool n;
    const u128 aw = field_mag(a.w, n), bw = field_mag(b.w, n), cw = field_mag(c.w, n);
    // The terms of orient2d_exact_keys, w1 * x2 - w2 * x1 with both weights positive: below 2^253.
    const auto term = [](u128 w1, const I512& x2, u128 w2, const I512& x1) {
        bool n2, n1;
        const u128 m2 = field_mag(x2, n2), m1 = field_mag(x1, n1);
        return difference({n2, mul_128(w1, m2)}, {n1, mul_128(w2, m1)});
    };
    const Signed256 d1 = term(aw, key_field(b, u), bw, key_field(a, u));
    const Signed256 d2 = term(aw, key_field(b, v), bw, key_field(a, v));
    const Signed256 d3 = term(aw, key_field(c, u), cw, key_field(a, u));
    const Signed256 d4 = term(aw, key_field(c, v), cw, key_field(a, v));
    // det = d1 d4 - d2 d3, products below 2^506; in 256 bits when the terms fit in 128.
    const auto fits = [](const Signed256& d) { return (d.mag[2] | d.mag[3]) == 0; };
    if (fits(d1) && fits(d2) && fits(d3) && fits(d4)) {
        const auto low = [](const Signed256& d) { return (u128(d.mag[1]) << 64) | d.mag[0]; };
        return sign_of_difference(d1.neg != d4.neg, mul_128(low(d1), low(d4)), d2.neg != d3.neg,
                                  mul_128(low(d2), low(d3)));
    }
    const bool pz = is_zero_mag(d1.mag) || is_zero_mag(d4.mag), qz = is_zero_mag(d2.mag) || is_zero_mag(d3.mag);
    const U512 zero{};
    return sign_of_difference(d1.neg != d4.neg, pz ? zero : mul_256(d1.mag, d4.mag), d2.neg != d3.neg,
                              qz ? zero : mul_256(d2.mag, d3.mag));
}

}  // namespace brisel::geometry::kernel
