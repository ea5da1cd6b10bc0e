// Predicate calls per second for each layer of the exact cascade (interval filter, each of the
// seven fixed-point stages, rationals, and the entry points) on random and degenerate inputs.
// Prints JSON: nanoseconds per call and the share of calls each layer decides.
//   bench_kernel_predicates [cases]
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/interval.h"
#include "geometry/kernel/predicates.h"
#include "geometry/kernel/rational.h"

using namespace brisel::geometry::kernel;

namespace {

// All six vectors have the same length, and entry i of each belongs to the same case. In the
// degenerate sets the points of a case are built from one shared base point and two offsets, so
// mixing entries of different cases would lose the exact zeros.
struct Inputs {
    std::vector<KernelPoint> implicit_a, implicit_b, implicit_c;
    std::vector<Vec3> b, c, d;
};

// Computes a + m * b, so a negative m steps backwards along b.
Vec3 add(const Vec3& a, const Vec3& b, double m = 1) { return {a[0] + m * b[0], a[1] + m * b[1], a[2] + m * b[2]}; }

// unit: grid step; spread: magnitude in units; degenerate: implicit points land on the explicit
// points' plane and lines (exact zeros, which the filter can never decide).
Inputs make_inputs(std::size_t n, double unit, double spread, bool degenerate, std::uint64_t seed) {
    // The fixed seed makes a rerun of the same program time the same points.
    std::mt19937_64 rng(seed);
    // The top 53 bits of a draw become a fraction in [0, 1), which is stretched to [-spread,
    // spread), floored to a whole number and scaled by unit. With unit 2^-16 and spread 2^22, a
    // fraction of 0.75 gives 2^21 units, which is 32.
    auto coord = [&] { return std::floor(std::ldexp(double(rng() >> 11), -53) * 2 * spread - spread) * unit; };
    auto point = [&] { return Vec3{coord(), coord(), coord()}; };
    // Offsets are whole multiples of 64 units, from -3 to 3 on the first two axes and from -2 to 4
    // on the third. All three can be zero, so some degenerate cases may also contain coinciding
    // points.
    auto small = [&] {
        return Vec3{double(int(rng() % 7) - 3) * unit * 64, double(int(rng() % 7) - 3) * unit * 64,
                    double(int(rng() % 7) - 2) * unit * 64};
    };
    Inputs in;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 g = point(), u = small(), v = small();
        // Whole multiples of u and v keep every point on the unit grid. Even at the largest spread
        // used, 2^40 units, the sums fit in the 53 bits of a double, so no rounding pushes a point
        // off the plane.
        auto on_plane = [&](int i1, int j1) { return add(add(g, u, i1), v, j1); };
        auto implicit = [&](int k) {
            if (!degenerate) {
                // Even k gives a line cut by a plane (two points, then three), odd k three planes
                // of three points each. With k running 1, 2, 3 below, implicit_a and implicit_c
                // are ThreePlanes and implicit_b is LinePlane, in both modes.
                if (k % 2 == 0) return KernelPoint::LinePlane(point(), point(), point(), point(), point());
                return KernelPoint::ThreePlanes(point(), point(), point(), point(), point(), point(), point(), point(),
                                                point());
            }
            const Vec3 target = on_plane(k, 0);  // collinear with g along u
            const Vec3 r = small();
            // The line runs from target - r to target + 2r and so passes through target, which is
            // also a corner of the plane's triple: the two meet exactly there.
            if (k % 2 == 0)
                return KernelPoint::LinePlane(add(target, r, -1), add(target, r, 2), target, add(target, small()),
                                              add(target, small()));
            // Each of the three triples contains target, at a different position, so the planes
            // share that point.
            return KernelPoint::ThreePlanes(target, add(target, small()), add(target, small()), add(target, small()),
                                            target, add(target, small()), add(target, small()), add(target, small()),
                                            target);
        };
        // In degenerate mode the three implicit points stand for g + u, g + 2u and g + 3u, which
        // lie on one line.
        in.implicit_a.push_back(implicit(1));
        in.implicit_b.push_back(implicit(2));
        in.implicit_c.push_back(implicit(3));
        // b is g and c is g - u, so both are on the same line as the implicit points; only d, at g
        // + u + v, leaves it, and it stays in the plane.
        in.b.push_back(degenerate ? on_plane(0, 0) : point());
        in.c.push_back(degenerate ? on_plane(-1, 0) : point());
        in.d.push_back(degenerate ? on_plane(1, 1) : point());
    }
    return in;
}

// Times one pass over n cases, with no best of several. f returns whether its layer gave an
// answer; for 20000 calls taking 2 ms with 15000 answers the result is 100 ns per call and a share
// of 0.75. n must be above zero, as it divides both figures.
template <class F>
nlohmann::json measure(std::size_t n, const F& f) {
    std::size_t decided = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) decided += f(i) ? 1 : 0;
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(n);
    return {{"ns_per_call", ns}, {"calls_per_second", 1e9 / ns}, {"decided_share", double(decided) / double(n)}};
}

// Turns the loop's run-time stage number into a compile-time type. The stage appears in no
// argument of the lambda, so it cannot be deduced and has to be named through operator(). Numbers
// 0 to 6 select Stage1 to Stage7, and the cost of the switch is part of every stage's time.
template <class F>
MaybeSign on_stage(int s, const F& f) {
    switch (s) {
        case 0: return f.template operator()<Stage1>();
        case 1: return f.template operator()<Stage2>();
        case 2: return f.template operator()<Stage3>();
        case 3: return f.template operator()<Stage4>();
        case 4: return f.template operator()<Stage5>();
        case 5: return f.template operator()<Stage6>();
        default: return f.template operator()<Stage7>();
    }
}

// Each block takes one predicate through the layers. A layer is given all the cases, not just
// those that the layer before left open, so the shares stand on their own and do not add up to 1.
nlohmann::json bench_set(const Inputs& in) {
    const std::size_t n = in.b.size();
    nlohmann::json out;
    // orient2d with an implicit first point
    {
        nlohmann::json j;
        // ilambda_of runs inside the timed call, so the figure includes preparing the implicit
        // point for the filter.
        j["interval"] = measure(n, [&](std::size_t i) {
            return interval_orient2d_iee(ilambda_of(in.implicit_a[i]), in.b[i], in.c[i], 2).has_value();
        });
        for (int s = 0; s < 7; ++s)
            j["stage" + std::to_string(s + 1)] = measure(n, [&](std::size_t i) {
                return on_stage(
                           s, [&]<class St>() { return St::fixed_orient2d_iee(in.implicit_a[i], in.b[i], in.c[i], 2); })
                    .has_value();
            });
        // Rationals are timed on at most 2000 cases to keep the run short. measure divides by that
        // smaller count, so the time per call still compares with the other rows.
        j["rational"] = measure(std::min<std::size_t>(n, 2000), [&](std::size_t i) {
            rational_orient2d_iee(in.implicit_a[i], in.b[i], in.c[i], 2);
            return true;
        });
        // This lambda, like the other rational and entry ones, returns true whatever the sign, so
        // its decided_share is 1 by construction and says nothing about the inputs.
        j["entry"] = measure(n, [&](std::size_t i) {
            orient2d(in.implicit_a[i], KernelPoint::Explicit(in.b[i]), KernelPoint::Explicit(in.c[i]), 2);
            return true;
        });
        out["orient2d_iee"] = j;
    }
    {
        nlohmann::json j;
        // In the degenerate sets these three points are collinear, so the true answer is zero and
        // a low share here is expected.
        j["interval"] = measure(n, [&](std::size_t i) {
            return interval_orient2d_iii(in.implicit_a[i], in.implicit_b[i], in.implicit_c[i], 2).has_value();
        });
        for (int s = 0; s < 7; ++s)
            j["stage" + std::to_string(s + 1)] = measure(n, [&](std::size_t i) {
                return on_stage(s,
                                [&]<class St>() {
                                    return St::fixed_orient2d_iii(in.implicit_a[i], in.implicit_b[i], in.implicit_c[i],
                                                                  2);
                                })
                    .has_value();
            });
        j["rational"] = measure(std::min<std::size_t>(n, 2000), [&](std::size_t i) {
            rational_orient2d_iii(in.implicit_a[i], in.implicit_b[i], in.implicit_c[i], 2);
            return true;
        });
        j["entry"] = measure(n, [&](std::size_t i) {
            orient2d_any(in.implicit_a[i], in.implicit_b[i], in.implicit_c[i], 2);
            return true;
        });
        out["orient2d_iii"] = j;
    }
    {
        nlohmann::json j;
        // In the degenerate sets the first three points are already collinear, at g + u, g and g -
        // u, so the determinant is zero wherever d lies.
        j["interval"] = measure(n, [&](std::size_t i) {
            return interval_orient3d_ieee(ilambda_of(in.implicit_a[i]), in.b[i], in.c[i], in.d[i]).has_value();
        });
        for (int s = 0; s < 7; ++s)
            j["stage" + std::to_string(s + 1)] = measure(n, [&](std::size_t i) {
                return on_stage(s,
                                [&]<class St>() {
                                    return St::fixed_orient3d_ieee(in.implicit_a[i], in.b[i], in.c[i], in.d[i]);
                                })
                    .has_value();
            });
        j["rational"] = measure(std::min<std::size_t>(n, 2000), [&](std::size_t i) {
            rational_orient3d_ieee(in.implicit_a[i], in.b[i], in.c[i], in.d[i]);
            return true;
        });
        j["entry"] = measure(n, [&](std::size_t i) {
            orient3d(in.implicit_a[i], KernelPoint::Explicit(in.b[i]), KernelPoint::Explicit(in.c[i]),
                     KernelPoint::Explicit(in.d[i]));
            return true;
        });
        // The fourth point is d of the next case, wrapping from the last case to index 0. It comes
        // from another base point, so this row is not forced to zero even in the degenerate sets.
        j["entry_all_explicit"] = measure(n, [&](std::size_t i) {
            orient3d(KernelPoint::Explicit(in.d[i]), KernelPoint::Explicit(in.b[i]), KernelPoint::Explicit(in.c[i]),
                     KernelPoint::Explicit(in.d[(i + 1) % n]));
            return true;
        });
        out["orient3d_ieee"] = j;
    }
    {
        nlohmann::json j;
        j["interval"] = measure(n, [&](std::size_t i) {
            return interval_cmp_xyz(in.implicit_a[i], KernelPoint::Explicit(in.b[i])).has_value();
        });
        for (int s = 0; s < 7; ++s)
            j["stage" + std::to_string(s + 1)] = measure(n, [&](std::size_t i) {
                return on_stage(s, [&]<class St>() { return St::fixed_cmp_xyz(in.implicit_a[i], in.implicit_b[i]); })
                    .has_value();
            });
        // The degenerate sets place these two points u apart, so they coincide only when u is the
        // zero offset.
        j["rational"] = measure(std::min<std::size_t>(n, 2000), [&](std::size_t i) {
            rational_cmp_xyz(in.implicit_a[i], in.implicit_b[i]);
            return true;
        });
        j["entry"] = measure(n, [&](std::size_t i) {
            cmp_xyz(in.implicit_a[i], in.implicit_b[i]);
            return true;
        });
        // For this row and the next, decided_share is the share of implicit points that yield a
        // key or approximate coordinates, not a share of decided signs.
        j["exact_key"] = measure(n, [&](std::size_t i) { return exact_key(in.implicit_a[i]).has_value(); });
        j["approx_coords"] = measure(n, [&](std::size_t i) { return approx_coords(in.implicit_a[i]).has_value(); });
        out["cmp_xyz"] = j;
    }
    {
        nlohmann::json j;
        // Degenerate pairs differ by u, so they tie along dir when u is perpendicular to it: u =
        // (1, 1, 3) times 64 units gives 1 + 2 - 3 = 0.
        const Vec3 dir = {1, 2, -1};
        j["interval"] = measure(
            n, [&](std::size_t i) { return interval_cmp_along(in.implicit_a[i], in.implicit_b[i], dir).has_value(); });
        for (int s = 0; s < 7; ++s)
            j["stage" + std::to_string(s + 1)] = measure(n, [&](std::size_t i) {
                return on_stage(
                           s, [&]<class St>() { return St::fixed_cmp_along(in.implicit_a[i], in.implicit_b[i], dir); })
                    .has_value();
            });
        j["entry"] = measure(n, [&](std::size_t i) {
            cmp_along(in.implicit_a[i], in.implicit_b[i], dir);
            return true;
        });
        out["cmp_along"] = j;
    }
    // Exact keys of the implicit points (where they have one): the wide key operations against
    // the narrow and small ones and the approximate filter. "narrow_share" is how many triples
    // the narrow paths take.
    {
        // The six vectors are filled together or not at all, so index i is the same triple in
        // each.
        std::vector<ExactKey> ka, kb, kc;
        std::vector<Vec3> aa, ab, ac;
        for (std::size_t i = 0; i < n; ++i) {
            const auto a = exact_key(in.implicit_a[i]), b = exact_key(in.implicit_b[i]),
                       c = exact_key(in.implicit_c[i]);
            const auto pa = approx_coords(in.implicit_a[i]), pb = approx_coords(in.implicit_b[i]),
                       pc = approx_coords(in.implicit_c[i]);
            // One failing point drops the whole triple. This test must stay ahead of the
            // dereferences below, which need all six values to be present. It also gives the
            // exact, narrow, small and approximate rows the same triples to work on.
            if (!is_narrow_key(a) || !is_narrow_key(b) || !is_narrow_key(c) || !pa || !pb || !pc) continue;
            ka.push_back(*a), kb.push_back(*b), kc.push_back(*c);
            aa.push_back(*pa), ab.push_back(*pb), ac.push_back(*pc);
        }
        const std::size_t m = ka.size();
        nlohmann::json j;
        j["narrow_share"] = double(m) / double(n);
        // measure divides by m, so with no triple left the rows are omitted, and a reader of the
        // JSON has to expect "keys" with narrow_share alone.
        if (m > 0) {
            j["orient2d_exact_keys"] = measure(
                m, [&](std::size_t i) { return orient2d_exact_keys(ka[i], kb[i], kc[i], 2).has_value(); });
            // The narrow version returns a plain sign with no undecided state, so its share counts
            // nonzero signs. On collinear triples it is low although every call was answered; do
            // not read it like the has_value rows.
            j["orient2d_narrow_keys"] = measure(
                m, [&](std::size_t i) { return orient2d_narrow_keys(ka[i], kb[i], kc[i], 2) != Sign::Zero; });
            // Converting the three keys with small_key is part of the timed call, whereas the
            // approximate row below uses coordinates prepared beforehand.
            j["orient2d_small_keys"] = measure(m, [&](std::size_t i) {
                return orient2d_small_keys(small_key(ka[i]), small_key(kb[i]), small_key(kc[i]), 2).has_value();
            });
            j["orient2d_approx"] = measure(
                m, [&](std::size_t i) { return orient2d_approx(aa[i], ab[i], ac[i], 2).has_value(); });
            j["cmp_exact_keys"] = measure(m, [&](std::size_t i) { return cmp_exact_keys(ka[i], kb[i]).has_value(); });
            // Here the share counts pairs that compare as different, again because the result is
            // never undecided.
            j["cmp_narrow_keys"] = measure(m, [&](std::size_t i) { return cmp_narrow_keys(ka[i], kb[i]) != kEqual; });
        }
        out["keys"] = j;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    nlohmann::json report;
    report["cases"] = n;
    // Coordinates are whole multiples of 2^-16 between -64 and 64.
    report["random_coarse_grid"] = bench_set(make_inputs(n, std::ldexp(1.0, -16), std::ldexp(1.0, 22), false, 1));
    report["degenerate_coarse_grid"] = bench_set(make_inputs(n, std::ldexp(1.0, -16), std::ldexp(1.0, 22), true, 2));
    // A step of 2^-36 with 2^40 units still spans only -16 to 16, but each coordinate needs up to
    // 18 more bits than on the coarse grid, so the exact layers work with longer numbers.
    report["degenerate_fine_grid"] = bench_set(make_inputs(n, std::ldexp(1.0, -36), std::ldexp(1.0, 40), true, 3));
    // Whole-number coordinates up to 2^26 in size: the step is 1, so the offsets are multiples of
    // 64.
    report["degenerate_large_coordinates"] = bench_set(make_inputs(n, 1.0, std::ldexp(1.0, 26), true, 4));
    std::printf("%s\n", report.dump(2).c_str());
    return 0;
}
