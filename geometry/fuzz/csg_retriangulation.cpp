// Retriangulates one cut triangle with constraints built from arbitrary bytes: exact contacts
// with other triangles (crossing or coplanar), loose points and segments on and off the plane,
// line-plane points (also without position), with a small work budget now and then. Every
// result must tile the triangle exactly with properly oriented triangles, and every constraint
// must be present or counted as missing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "geometry/csg/budget.h"
#include "geometry/csg/retriangulate.h"
#include "geometry/tests/csg_contact_fixture.h"

using namespace brisel::geometry;
using csg::KernelTriangle;
using kernel::KernelPoint;
using kernel::Vec3;

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

struct Grid {
    double step;
    double coord(Reader& r) { return step * (static_cast<int>(r.byte() % 24) - 6); }
    Vec3 point(Reader& r) {
        const double x = coord(r), y = coord(r), z = coord(r);
        return {x, y, z};
    }
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "retriangulation: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const std::uint8_t mode = r.byte();
    static const double steps[4] = {1.0, 0.25, 1.0 / 65536, 3.0};
    Grid g{steps[mode & 3]};
    const bool flat = mode & 4;  // corners in z = 0: shared planes everywhere
    KernelTriangle t;
    for (Vec3& c : t) {
        c = g.point(r);
        if (flat) c[2] = 0;
    }
    csg::RetriangulationInput input{t, {}, {}};
    for (int item = 0; item < 16 && r.more(); ++item) {
        const std::uint8_t op = r.byte() % 6;
        if (op == 0 || op == 1) {
            KernelTriangle u;
            for (Vec3& c : u) {
                c = g.point(r);
                if (flat && op == 1) c[2] = 0;
            }
            csg::testing::Contacts c = csg::testing::contacts_on(t, u);
            input.segments.insert(input.segments.end(), c.segments.begin(), c.segments.end());
            input.points.insert(input.points.end(), c.points.begin(), c.points.end());
        } else if (op == 2) {
            input.points.push_back(KernelPoint::Explicit(g.point(r)));
        } else if (op == 3) {
            const Vec3 p = g.point(r), q = g.point(r);
            input.segments.push_back({KernelPoint::Explicit(p), KernelPoint::Explicit(q)});
        } else {
            // Line-plane points on the triangle's plane.
            const Vec3 p = g.point(r), q = g.point(r);
            const KernelPoint a = KernelPoint::LinePlane(p, q, t[0], t[1], t[2]);
            if (op == 4) {
                input.points.push_back(a);
            } else {
                const Vec3 p2 = g.point(r), q2 = g.point(r);
                input.segments.push_back({a, KernelPoint::LinePlane(p2, q2, t[0], t[1], t[2])});
            }
        }
    }

    csg::csg_budget() = csg::CsgBudget{};
    if (mode & 8) csg::csg_budget().op_limit = 1 + (mode >> 4) * 8;
    csg::PointInterner interner;
    const auto state = csg::retriangulate_triangle(input, interner);
    if (!state) {
        if (csg::dominant_axis(t)) fail("no state for a usable triangle");
        return 0;
    }
    if (std::string e = csg::testing::check_tiling(t, interner, *state); !e.empty()) fail(e);
    if (!csg::csg_budget_exhausted()) {
        if (std::string e = csg::testing::check_retriangulation(input, interner, *state); !e.empty()) fail(e);
    }
    csg::csg_budget() = csg::CsgBudget{};
    return 0;
}
