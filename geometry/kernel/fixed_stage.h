#pragma once
// One fixed-point predicate stage: a pair (integer width, grid scale). Coordinates are scaled by
// 2^16 or 2^36 and used only when the product is a whole number of magnitude below 9e18 (nothing
// is rounded); the predicate is then evaluated exactly in overflow-checked integers. A stage
// either answers the exact Sign or declines (no value).

#include <optional>

#include "geometry/kernel/kernel_point.h"
#include "geometry/kernel/wide_int.h"

namespace brisel::geometry::kernel {

template <int N>
using IVec3 = std::array<WideInt<N>, 3>;

// The homogeneous form of a point on a stage's grid: (x, y, z) / (w * scale). Not normalised:
// w may be negative, and is zero for an implicit point without a single position.
template <int N>
struct HomogeneousPoint {
    WideInt<N> x, y, z, w;
    const WideInt<N>& coord(int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

template <int N>
struct IntegerPlane {
    IVec3<N> n;
    WideInt<N> o;  // n . X = o
};

// Shared by both stages of one width.
template <int N>
std::optional<IVec3<N>> checked_sub3(const IVec3<N>& a, const IVec3<N>& b);
template <int N>
std::optional<WideInt<N>> checked_det3(const IVec3<N>& a, const IVec3<N>& b, const IVec3<N>& c);

template <int N, int ScaleBits>
struct FixedStage {
    using Int = WideInt<N>;
    using Vec = IVec3<N>;
    using Point = HomogeneousPoint<N>;
    static constexpr double kScale = static_cast<double>(std::uint64_t{1} << ScaleBits);

    // The grid integer of one coordinate, or none when it is off the grid or out of range.
    static std::optional<Int> scale_coord(double x);
    static std::optional<Vec> fixed_explicit(const Vec3& p);
    static std::optional<IntegerPlane<N>> fixed_plane(const Vec3& a, const Vec3& b, const Vec3& c);
    static std::optional<Point> fixed_lambda_of(const KernelPoint& p);

    static MaybeSign fixed_orient2d_iie(const KernelPoint& p1, const KernelPoint& p2, const Vec3& c, std::uint8_t axis);
    static MaybeSign fixed_orient2d_iii(const KernelPoint& p1, const KernelPoint& p2, const KernelPoint& p3,
                                        std::uint8_t axis);
    static MaybeSign fixed_orient2d_iee(const KernelPoint& p1, const Vec3& b, const Vec3& c, std::uint8_t axis);
    static MaybeSign fixed_orient3d_ieee(const KernelPoint& p1, const Vec3& b, const Vec3& c, const Vec3& d);
    static MaybeSign fixed_cmp_xyz(const KernelPoint& p1, const KernelPoint& p2);
    static MaybeSign fixed_cmp_along(const KernelPoint& p1, const KernelPoint& p2, const Vec3& dir);

    // The same predicates from the implicit points' forms on this stage, for callers that keep
    // them (fixed_lambda_of of each point, computed once).
    static MaybeSign orient2d_iie_h(const Point& h1, const Point& h2, const Vec3& c, std::uint8_t axis);
    static MaybeSign orient2d_iii_h(const Point& h1, const Point& h2, const Point& h3, std::uint8_t axis);
    static MaybeSign orient2d_iee_h(const Point& h1, const Vec3& b, const Vec3& c, std::uint8_t axis);
    // p1 implicit, p2 explicit; p1 explicit, p2 implicit; both implicit.
    static MaybeSign cmp_xyz_ie_h(const Point& h1, const KernelPoint& p2);
    static MaybeSign cmp_xyz_ei_h(const KernelPoint& p1, const Point& h2);
    static MaybeSign cmp_xyz_ii_h(const Point& h1, const Point& h2);
    static MaybeSign cmp_along_h(const Point& h1, const Point& h2, const Vec3& dir);
};

// The seven stages, in dispatch order.
using Stage1 = FixedStage<4, 16>;
using Stage2 = FixedStage<8, 16>;
using Stage3 = FixedStage<16, 16>;
using Stage4 = FixedStage<4, 36>;
using Stage5 = FixedStage<8, 36>;
using Stage6 = FixedStage<16, 36>;
using Stage7 = FixedStage<32, 36>;

extern template struct FixedStage<4, 16>;
extern template struct FixedStage<8, 16>;
extern template struct FixedStage<16, 16>;
extern template struct FixedStage<4, 36>;
extern template struct FixedStage<8, 36>;
extern template struct FixedStage<16, 36>;
extern template struct FixedStage<32, 36>;

}  // namespace brisel::geometry::kernel
