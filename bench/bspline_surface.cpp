// B-spline surface meshing at a high degree: a degree-40 x degree-40 Bezier patch (41 x 41
// control points) evaluated on the grid of every detail level.
//
//   bench_bspline_surface [DEGREE] [REPEAT]
//
// Prints JSON: the degree, per level the best time of REPEAT runs (default 3) and the vertex
// count. The goal is well under a second at every level.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "geometry/processors/advanced_face/bspline_surface.h"

using namespace brisel::geometry;

int main(int argc, char** argv) {
    const std::uint64_t degree = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 40;
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::size_t n = degree + 1;
    ControlRows rows(n, std::vector<Vec3>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            rows[i][j] = {double(i), double(j), std::sin(double(i)) * std::cos(double(j))};
    std::vector<double> knots(n, 0.0);
    knots.insert(knots.end(), n, 1.0);

    nlohmann::json out{{"degree", degree}, {"levels", nlohmann::json::array()}};
    for (int level = 0; level <= 4; ++level) {
        const std::uint64_t nu = scaled_count_with_min(3 * n, 8, 24, static_cast<DetailLevel>(level));
        const std::uint64_t nv = scaled_count_with_min(3 * n, 4, 24, static_cast<DetailLevel>(level));
        double best = 1e300;
        std::size_t vertices = 0;
        for (int r = 0; r < repeat; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto mesh = evaluate_bspline_grid(degree, degree, rows, knots, knots, std::nullopt, nu, nv);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = std::min(best, s);
            vertices = mesh ? mesh->positions.size() / 3 : 0;
        }
        out["levels"].push_back({{"level", level}, {"seconds", best}, {"vertices", vertices}});
    }
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
