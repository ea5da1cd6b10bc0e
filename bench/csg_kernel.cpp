// Throughput of the front of the exact boolean kernel: triangle pairs intersected per second on
// random crossing pairs and on degenerate ones (coplanar, shared edge, slivers), each next to
// the same count of plain f64 orientation tests in the same run; plus the broad phase and the
// host-plane snap. Prints JSON.
//   bench_csg_kernel [pairs]
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/bench_timing.h"
#include "geometry/csg/mesh_bridge.h"
#include "geometry/csg/tri_tri.h"
#include "geometry/csg/triangle_tree.h"

using namespace brisel::geometry;
using namespace brisel::geometry::csg;
using brisel::bench::best_seconds;

namespace {

struct Pairs {
    std::vector<KernelTriangle> a, b;
};

double grid16(double v) { return std::ldexp(std::round(std::ldexp(v, 16)), -16); }

// kind: 0 random crossing, 1 coplanar, 2 shared edge, 3 sliver against a crossing triangle.
Pairs make_pairs(std::size_t n, int kind, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    const auto point = [&](double s) { return Vec3{grid16(u(rng) * s), grid16(u(rng) * s), grid16(u(rng) * s)}; };
    Pairs p;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 c = point(100);
        const auto near = [&](double s) {
            const Vec3 d = point(s);
            return Vec3{c[0] + d[0], c[1] + d[1], c[2] + d[2]};
        };
        KernelTriangle a = {near(2), near(2), near(2)}, b = {near(2), near(2), near(2)};
        if (kind == 1) {
            // Corners of b as small integer combinations of a's: exactly in a's plane.
            for (Vec3& v : b) {
                const double s = double(rng() % 5) - 2, t = double(rng() % 5) - 2;
                for (int k = 0; k < 3; ++k)
                    v[k] = a[0][k] + s * (a[1][k] - a[0][k]) * 0.5 + t * (a[2][k] - a[0][k]) * 0.5;
            }
        } else if (kind == 2) {
            b[0] = a[1];
            b[1] = a[0];
        } else if (kind == 3) {
            for (int k = 0; k < 3; ++k)
                a[2][k] = grid16((a[0][k] + a[1][k]) * 0.5) + std::ldexp(double(rng() % 3) - 1, -16);
        }
        p.a.push_back(a);
        p.b.push_back(b);
    }
    return p;
}

// Plain f64 orientation of b's first corner against a's plane: no filter, no exact fallback.
int plain_orient(const KernelTriangle& a, const Vec3& d) {
    const double ax = a[0][0] - d[0], ay = a[0][1] - d[1], az = a[0][2] - d[2];
    const double bx = a[1][0] - d[0], by = a[1][1] - d[1], bz = a[1][2] - d[2];
    const double cx = a[2][0] - d[0], cy = a[2][1] - d[1], cz = a[2][2] - d[2];
    const double det = ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
    return (det > 0) - (det < 0);
}

nlohmann::json bench_pairs(const Pairs& p, int repeat) {
    const std::size_t n = p.a.size();
    std::size_t kinds[4] = {0, 0, 0, 0};
    const double t_pairs = best_seconds(repeat, [&] {
        for (auto& k : kinds) k = 0;
        for (std::size_t i = 0; i < n; ++i) ++kinds[static_cast<int>(tritri_intersect(p.a[i], p.b[i]).kind)];
    });
    volatile long sink = 0;
    const double t_plain = best_seconds(repeat, [&] {
        long s = 0;
        for (std::size_t i = 0; i < n; ++i) s += plain_orient(p.a[i], p.b[i][0]);
        sink = sink + s;
    });
    return {{"pairs", n},
            {"pairs_per_second", double(n) / t_pairs},
            {"ns_per_pair", t_pairs * 1e9 / double(n)},
            {"plain_orient_per_second", double(n) / t_plain},
            {"ns_per_plain_orient", t_plain * 1e9 / double(n)},
            {"pair_over_plain_orient", t_pairs / t_plain},
            {"segment", kinds[0]},
            {"point", kinds[1]},
            {"coplanar", kinds[2]},
            {"disjoint", kinds[3]}};
}

// A tessellated sphere-like soup: n rings of n quads around a centre.
TriangleSoup ball(int n, double r, Vec3 c) {
    TriangleSoup soup;
    const auto at = [&](int i, int j) {
        const double th = M_PI * i / n, ph = 2 * M_PI * j / n;
        return Vec3{grid16(c[0] + r * std::sin(th) * std::cos(ph)), grid16(c[1] + r * std::sin(th) * std::sin(ph)),
                    grid16(c[2] + r * std::cos(th))};
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            soup.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            soup.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return soup;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    const int repeat = 3;
    nlohmann::json report;
    report["tritri"]["random"] = bench_pairs(make_pairs(n, 0, 1), repeat);
    report["tritri"]["coplanar"] = bench_pairs(make_pairs(n, 1, 2), repeat);
    report["tritri"]["shared_edge"] = bench_pairs(make_pairs(n, 2, 3), repeat);
    report["tritri"]["sliver"] = bench_pairs(make_pairs(n, 3, 4), repeat);

    // Broad phase and snap over two overlapping tessellated balls (about 20000 triangles each).
    const TriangleSoup host = ball(100, 10, {0, 0, 0}), cutter = ball(100, 10, {3, 1, 0.5});
    std::size_t pair_count = 0;
    const double t_tree = best_seconds(repeat, [&] { pair_count = overlapping_pairs(host, cutter).size(); });
    SnapReport snap;
    const double t_snap = best_seconds(repeat, [&] {
        TriangleSoup c = cutter;
        snap = snap_to_host_planes(c, host);
    });
    report["broad_phase"] = {{"triangles", host.size() + cutter.size()},
                             {"pairs", pair_count},
                             {"ms", t_tree * 1e3},
                             {"pairs_per_second", double(pair_count) / t_tree}};
    report["snap"] = {{"cutter_triangles", cutter.size()},
                      {"host_triangles", host.size()},
                      {"plane_tests", snap.plane_tests},
                      {"corners_moved", snap.corners_moved},
                      {"ms", t_snap * 1e3},
                      {"plain_scan_plane_tests", 3.0 * double(cutter.size()) * double(host.size())}};
    std::printf("%s\n", report.dump(2).c_str());
    return 0;
}
