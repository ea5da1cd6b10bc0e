// Polygon triangulation cost, next to a plain copy of the same coordinates in the same run:
//
//   bench_triangulation [REPEAT]
//
// Prints JSON: for circles of several sizes (with and without a concentric hole) the best time
// of the ear-clipping path and of the constrained Delaunay path, and their ratio to a copy of
// the coordinate array. Best of REPEAT runs (default 5).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_timing.h"
#include "geometry/cdt/cdt.h"
#include "geometry/triangulation/triangulation.h"

using namespace brisel::geometry;

using brisel::bench::best_seconds;

namespace {

Ring2 circle(int n, double r) {
    Ring2 out;
    for (int i = 0; i < n; ++i) out.push_back({r * std::cos(2 * M_PI * i / n), r * std::sin(2 * M_PI * i / n)});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (int n : {64, 512, 4096}) {
        for (bool holed : {false, true}) {
            Profile2D p{circle(n, 10.0), {}, {}};
            if (holed) p.holes.push_back(circle(n / 2, 5.0));
            std::vector<double> flat;
            for (const Point2& q : p.outer) flat.insert(flat.end(), {q.x, q.y});
            for (const Point2& q : p.holes.empty() ? Ring2{} : p.holes[0]) flat.insert(flat.end(), {q.x, q.y});
            std::size_t sink = 0;
            const double copy = best_seconds(repeat, [&] {
                std::vector<double> c = flat;
                sink += c.size();
            });
            const double ear = best_seconds(repeat, [&] { sink += triangulate_profile(p)->indices.size(); });
            const double cdt = n <= 512 ? best_seconds(repeat,
                                                       [&] {
                                                           auto t = cdt_triangulate(p.outer, p.holes);
                                                           sink += t ? t->indices.size() : 0;
                                                       })
                                        : 0.0;
            out.push_back({{"points", flat.size() / 2},
                           {"hole", holed},
                           {"copy_s", copy},
                           {"ear_clip_s", ear},
                           {"ear_clip_over_copy", ear / std::max(copy, 1e-12)},
                           {"cdt_s", cdt},
                           {"sink", sink}});
        }
    }
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
