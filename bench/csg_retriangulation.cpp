// Cut triangles retriangulated per second, with constraints from the exact contacts of random
// box and prism pairs: "random" (fine grid, few coincidences) and "degenerate" (coarse grid:
// coplanar faces, shared edges and corners). Next to them, the same count of plain f64
// orientation tests in the same run, so the figures read as ratios. Prints JSON.
//   bench_csg_retriangulation [pairs]
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/bench_timing.h"
#include "geometry/csg/budget.h"
#include "geometry/csg/retriangulate.h"
#include "geometry/tests/csg_contact_fixture.h"

using namespace brisel::geometry;
using csg::RetriangulationInput;

namespace {

struct Workload {
    std::vector<std::vector<RetriangulationInput>> per_pair;  // one interner per pair, as in a boolean
    std::size_t triangles = 0, segments = 0, points = 0;
};

Workload make_workload(int pairs, bool degenerate, std::uint64_t seed) {
    Workload w;
    for (int k = 0; k < pairs; ++k) {
        csg::testing::OperandGenerator gen(seed + k, 1.0, degenerate ? 1 : 256);
        csg::testing::Soup a = gen.box();
        csg::testing::Soup b = degenerate && k % 2 ? gen.box() : gen.prism();
        std::vector<RetriangulationInput> cut = csg::testing::cut_triangles(a, b);
        for (auto& in : csg::testing::cut_triangles(b, a)) cut.push_back(std::move(in));
        for (const auto& in : cut) {
            ++w.triangles;
            w.segments += in.segments.size();
            w.points += in.points.size();
        }
        w.per_pair.push_back(std::move(cut));
    }
    return w;
}

nlohmann::json run(const Workload& w) {
    std::size_t out_triangles = 0, missing = 0;
    csg::csg_budget() = csg::CsgBudget{};
    const double seconds = brisel::bench::best_seconds(3, [&] {
        out_triangles = missing = 0;
        for (const auto& pair : w.per_pair) {
            csg::PointInterner interner;
            for (const auto& in : pair)
                if (auto s = csg::retriangulate_triangle(in, interner)) {
                    out_triangles += s->triangles.size();
                    missing += s->missing_constraints;
                }
        }
    });
    const std::uint64_t escalations = csg::csg_budget().op_work / 3;

    // The same count of plain orientation tests on f64 points.
    std::mt19937_64 rng(5);
    std::vector<double> c(w.triangles * 6 + 6);
    for (double& v : c) v = std::ldexp(double(rng() >> 11), -53);
    long long sum = 0;
    const double plain = brisel::bench::best_seconds(3, [&] {
        sum = 0;
        for (std::size_t i = 0; i < w.triangles; ++i) {
            const double* p = &c[6 * i];
            const double d = (p[0] - p[4]) * (p[3] - p[5]) - (p[1] - p[5]) * (p[2] - p[4]);
            sum += d > 0 ? 1 : (d < 0 ? -1 : 0);
        }
    });
    return {{"cut_triangles", w.triangles},
            {"constraint_segments", w.segments},
            {"constraint_points", w.points},
            {"output_triangles", out_triangles},
            {"missing_pieces", missing},
            {"escalations", escalations},
            {"seconds", seconds},
            {"cut_triangles_per_second", double(w.triangles) / seconds},
            {"plain_orient2d_seconds", plain},
            {"plain_orient2d_per_second", double(w.triangles) / plain},
            {"ratio_to_plain_orient2d", seconds / plain},
            {"plain_checksum", sum}};
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 2000;
    nlohmann::json out;
    out["pairs"] = pairs;
    out["random"] = run(make_workload(pairs, false, 11));
    out["degenerate"] = run(make_workload(pairs, true, 11));
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
