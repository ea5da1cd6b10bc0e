#pragma once
// The fixed-point layer of the cascade: the seven stages tried in their fixed order (cheapest
// first), plus exact keys and approximate coordinates built on single stages.

#include <cmath>
#include <optional>

#include "geometry/kernel/fixed_stage.h"

namespace brisel::geometry::kernel {

// Calls f.operator()<Stage>() for each stage in order until one decides.
template <class... Stages>
struct StageList {
    template <class F>
    static MaybeSign first_decided(F&& f) {
        MaybeSign r;
        (void)((r = f.template operator()<Stages>(), r.has_value()) || ...);
        return r;
    }
};
using AllStages = StageList<Stage1, Stage2, Stage3, Stage4, Stage5, Stage6, Stage7>;

MaybeSign exact_orient2d_iie(const KernelPoint& a, const KernelPoint& b, const Vec3& c, std::uint8_t axis);
MaybeSign exact_orient2d_iii(const KernelPoint& a, const KernelPoint& b, const KernelPoint& c, std::uint8_t axis);
MaybeSign exact_orient2d_iee(const KernelPoint& a, const Vec3& b, const Vec3& c, std::uint8_t axis);
MaybeSign exact_orient3d_ieee(const KernelPoint& a, const Vec3& b, const Vec3& c, const Vec3& d);
MaybeSign exact_cmp_xyz(const KernelPoint& a, const KernelPoint& b);
MaybeSign exact_cmp_along(const KernelPoint& a, const KernelPoint& b, const Vec3& dir);

// Canonical exact form of a point: (x, y, z) / (w * 65536), w > 0, and w = 1 whenever w divides
// x, y and z. Compare keys only through cmp_exact_keys.
struct ExactKey {
    I512 x, y, z, w;
};

std::optional<Vec3> approx_coords(const KernelPoint& p);
std::optional<ExactKey> exact_key(const KernelPoint& p);
// The same, given Stage1::fixed_lambda_of(p) (the narrow stage's integers, where they fit, are
// those of the wider stages both build on).
std::optional<Vec3> approx_coords(const KernelPoint& p, const std::optional<Stage1::Point>& narrow);
std::optional<ExactKey> exact_key(const KernelPoint& p, const std::optional<Stage1::Point>& narrow);
MaybeSign cmp_exact_keys(const ExactKey& a, const ExactKey& b);
MaybeSign orient2d_exact_keys(const ExactKey& a, const ExactKey& b, const ExactKey& c, std::uint8_t axis);

// A key whose four fields lie below 2^62 in magnitude, w > 0: its exact comparisons and
// orientations need no more than 128-bit integers. Most interned points of snapped meshes have
// one (w = 1 on the 2^-16 grid, w = 2^20 on the 2^-36 grid).
struct SmallKey {
    std::int64_t x = 0, y = 0, z = 0, w = 0;  // w = 0: none
    explicit operator bool() const { return w != 0; }
    std::int64_t coord(int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

SmallKey small_key(const ExactKey& k);
SmallKey small_key(const std::optional<ExactKey>& k);
// cmp_exact_keys of the keys the small ones came from; always decided.
Sign cmp_small_keys(const SmallKey& a, const SmallKey& b);
// orient2d_exact_keys of the keys the small ones came from; undecided only when one is absent.
MaybeSign orient2d_small_keys(const SmallKey& a, const SmallKey& b, const SmallKey& c, std::uint8_t axis);

// The bit length of the largest field of a key, by magnitude. Keys of at most kNarrowKeyBits
// with w > 0 (every key from exact_key) are always decided by cmp_exact_keys and
// orient2d_exact_keys; the two below give the same answers in 256- and 512-bit products that
// never overflow.
inline constexpr int kNarrowKeyBits = 126;
int key_bits(const ExactKey& k);
// Whether a key is one the two below take: w > 0 and at most kNarrowKeyBits.
bool is_narrow_key(const std::optional<ExactKey>& k);
Sign cmp_narrow_keys(const ExactKey& a, const ExactKey& b);
Sign orient2d_narrow_keys(const ExactKey& a, const ExactKey& b, const ExactKey& c, std::uint8_t axis);

// The sign of orient2d from approximations of the three points (approx_coords: each coordinate
// within four units in the last place of the exact one), when the error bound lets it be read;
// undecided otherwise, and whenever a coordinate is not finite or the sizes leave the range
// where the bound holds.
// Inline: the triangulations ask it for most of their orientations.
inline MaybeSign orient2d_approx(const Vec3& a, const Vec3& b, const Vec3& c, std::uint8_t axis) {
    const int u = proj_u(axis), v = proj_v(axis);
    const double au = a[u], av = a[v], bu = b[u], bv = b[v], cu = c[u], cv = c[v];
    const auto larger = [](double x, double y) { return x > y ? x : y; };
    const double s = larger(larger(larger(std::fabs(au), std::fabs(av)), larger(std::fabs(bu), std::fabs(bv))),
                            larger(std::fabs(cu), std::fabs(cv)));
    // Between these sizes subnormal rounding and overflow play no part. A NaN coordinate makes
    // det NaN, which no test below passes.
    if (!(s >= 0x1p-400 && s <= 0x1p400)) return std::nullopt;
    const double det = (bu - au) * (cv - av) - (bv - av) * (cu - au);
    // Inputs off by 4 ulps, then four roundings: the error stays below 100 u s^2; 256 u s^2 is
    // taken.
    const double bound = s * s * 0x1p-45;
    if (det > bound) return Sign::Positive;
    if (det < -bound) return Sign::Negative;
    return std::nullopt;
}

double i512_to_f64(const I512& v);
double i1024_to_f64(const I1024& v);

}  // namespace brisel::geometry::kernel
