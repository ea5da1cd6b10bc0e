/*
 * Packs each kind of point's defining coordinates, unrounded, into the front of one inline array,
 * and reads them back for the explicit kind. The factories compute and check nothing, so a line
 * parallel to its plane is stored like any other.
 */
#include "geometry/kernel/kernel_point.h"

#include "core/util/fatal.h"

namespace brisel::geometry::kernel {

KernelPoint KernelPoint::Explicit(double x, double y, double z) {
    KernelPoint k;
    k.kind = KernelPointKind::Explicit;
    k.v[0] = x;
    k.v[1] = y;
    k.v[2] = z;
    return k;
}

KernelPoint KernelPoint::LinePlane(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c) {
    KernelPoint k;
    k.kind = KernelPointKind::LinePlane;
    // Point i fills slots 3i to 3i + 2, so a (i = 2) lands in v[6] to v[8]; slots 15 to 26 keep
    // their zeros.
    const Vec3* pts[5] = {&p, &q, &a, &b, &c};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) k.v[3 * i + j] = (*pts[i])[j];
    return k;
}

KernelPoint KernelPoint::ThreePlanes(const Vec3& a0, const Vec3& b0, const Vec3& c0, const Vec3& a1, const Vec3& b1,
                                     const Vec3& c1, const Vec3& a2, const Vec3& b2, const Vec3& c2) {
    KernelPoint k;
    k.kind = KernelPointKind::ThreePlanes;
    const Vec3* pts[9] = {&a0, &b0, &c0, &a1, &b1, &c1, &a2, &b2, &c2};
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 3; ++j) k.v[3 * i + j] = (*pts[i])[j];
    return k;
}

Vec3 explicit_coord(const KernelPoint& p) {
    if (!p.is_explicit()) core::fatal("internal error: entered unreachable code: explicit_coord on an implicit point");
    return {p.v[0], p.v[1], p.v[2]};
}

}  // namespace brisel::geometry::kernel
