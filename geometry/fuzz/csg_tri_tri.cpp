// Intersects triangle pairs built from arbitrary bytes and checks what every contact must
// satisfy: its ends lie exactly on both planes and inside (or on) both triangles, a segment runs
// forward along the pair's direction, and swapping the triangles gives the same contact reversed.
//
// Byte 0 picks how coordinates are read (small integers in quarter steps, which give many exact
// coincidences; f32 values snapped to the 2^-16 grid like mesh corners; f64 values on the 2^-36
// grid like corners moved onto host planes). Byte 1 shares corners of the first triangle with the
// second or lays the second's corners into the first's plane.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry/csg/tri_tri.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/segment_clip.h"

using namespace brisel::geometry;
using namespace brisel::geometry::csg;
using kernel::KernelPoint;
using kernel::Sign;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

double read_coord(int mode, const std::uint8_t* p) {
    if (mode == 0) return static_cast<std::int8_t>(p[0]) * 0.25;
    if (mode == 1) {
        float f;
        std::memcpy(&f, p, 4);
        if (!std::isfinite(f)) return 0.0;
        return std::ldexp(std::round(std::ldexp(static_cast<double>(f), 16)), -16);
    }
    double d;
    std::memcpy(&d, p, 8);
    if (!std::isfinite(d)) return 0.0;
    d = std::fmod(d, 1099511627776.0);  // below 2^40
    return std::ldexp(std::round(std::ldexp(d, 36)), -36);
}

Sign side(const KernelPoint& p, const KernelTriangle& t) {
    const KernelPoint a = KernelPoint::Explicit(t[0]), b = KernelPoint::Explicit(t[1]), c = KernelPoint::Explicit(t[2]);
    return p.is_explicit() ? kernel::orient3d(a, b, c, p) : kernel::orient3d(p, a, b, c);
}

// p lies in t's plane; inside or on t in t's own projection.
bool inside(const KernelPoint& p, const KernelTriangle& t) {
    const auto proj = kernel::dominant_axis(t);
    if (!proj) return false;
    for (int i = 0; i < 3; ++i) {
        const Sign s = kernel::orient2d_any(KernelPoint::Explicit(t[i]), KernelPoint::Explicit(t[(i + 1) % 3]), p,
                                            proj->axis);
        if (s == kernel::opposite(proj->orientation)) return false;
    }
    return true;
}

void check_end(const KernelPoint& p, const KernelTriangle& a, const KernelTriangle& b) {
    check(side(p, a) == Sign::Zero && side(p, b) == Sign::Zero);
    check(inside(p, a) && inside(p, b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 3;
    const std::size_t width = mode == 0 ? 1 : (mode == 1 ? 4 : 8);
    if (size < 2 + 18 * width) return 0;
    KernelTriangle a, b;
    for (int i = 0; i < 18; ++i) {
        const double c = read_coord(mode, data + 2 + i * width);
        (i < 9 ? a : b)[(i % 9) / 3][i % 3] = c;
    }
    const std::uint8_t share = data[1];
    for (int i = 0; i < 3; ++i) {
        const int how = (share >> (2 * i)) & 3;
        if (how == 1) b[i] = a[(share >> 6) % 3 == i ? (i + 1) % 3 : i];
        if (how == 2)  // into a's plane, up to rounding
            for (int k = 0; k < 3; ++k)
                b[i][k] = a[0][k] + (b[i][0] - std::floor(b[i][0])) * (a[1][k] - a[0][k]) + 0.5 * (a[2][k] - a[0][k]);
    }

    const TriTriResult ab = tritri_intersect(a, b);
    const TriTriResult ba = tritri_intersect(b, a);
    check(ab.kind == ba.kind);
    using Kind = TriTriResult::Kind;
    if (ab.kind == Kind::Segment) {
        const Vec3 d = tritri_direction(a, b);
        check(kernel::cmp_along(ab.start, ab.end, d) == kernel::kLess);
        check_end(ab.start, a, b);
        check_end(ab.end, a, b);
        check(kernel::cmp_xyz(ab.start, ba.end) == kernel::kEqual);
        check(kernel::cmp_xyz(ab.end, ba.start) == kernel::kEqual);
    } else if (ab.kind == Kind::Point) {
        check_end(ab.start, a, b);
        check(kernel::cmp_xyz(ab.start, ba.start) == kernel::kEqual);
    }
    // Each cut alone: its ends lie on the other plane and on the cut triangle.
    for (int swap = 0; swap < 2; ++swap) {
        const KernelTriangle& t = swap ? b : a;
        const KernelTriangle& o = swap ? a : b;
        const TriTriResult cut = triangle_plane_cut(t, o);
        if (cut.kind != Kind::Segment && cut.kind != Kind::Point) continue;
        if (kernel::dominant_axis(o)) check(side(cut.start, o) == Sign::Zero);
        if (!kernel::dominant_axis(t)) continue;  // a degenerate t has no inside to test
        check(inside(cut.start, t));
        if (cut.kind == Kind::Segment) check(inside(cut.end, t));
    }
    return 0;
}
