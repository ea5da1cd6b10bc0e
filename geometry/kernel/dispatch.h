#pragma once
// The fixed-point layer of the cascade: the seven stages tried in their fixed order (cheapest
// first), plus exact keys and approximate coordinates built on single stages.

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
MaybeSign cmp_exact_keys(const ExactKey& a, const ExactKey& b);
MaybeSign orient2d_exact_keys(const ExactKey& a, const ExactKey& b, const ExactKey& c, std::uint8_t axis);

double i512_to_f64(const I512& v);
double i1024_to_f64(const I1024& v);

}  // namespace brisel::geometry::kernel
