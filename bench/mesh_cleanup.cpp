// Measures the per-element mesh clean-up (weld, outward orientation, transform, geometry hash)
// on a synthetic closed box tessellated into private-vertex triangles, against a plain copy of
// the same arrays, and prints JSON. Usage: bench_mesh_cleanup [cells-per-side] [repeats]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/float_cast.h"
#include "geometry/geom_hash.h"
#include "geometry/mesh.h"
#include "geometry/mesh_orient.h"
#include "geometry/mesh_weld.h"

using namespace brisel::geometry;

namespace {

// A cube surface of n x n cells per face, two triangles per cell, three private vertices each.
Mesh tessellated_box(int n) {
    Mesh m;
    // Opposite faces swap u and v, which gives all six the same winding sense: du x dv points into
    // the box. The input is therefore consistent but inside out, and the orientation step gets a
    // mesh that needs turning.
    auto corner = [&](int face, double u, double v) -> Vec3 {
        switch (face) {
            case 0: return {u, v, 0};
            case 1: return {v, u, 1};
            case 2: return {0, u, v};
            case 3: return {1, v, u};
            case 4: return {v, 0, u};
            default: return {u, 1, v};
        }
    };
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // A cell's upper bound and its neighbour's lower bound come from the same
                // division, so shared corners are bitwise equal and can be welded. n = 100 gives 6
                // * 100 * 100 * 2 = 120000 triangles and 360000 vertices.
                const double u0 = double(i) / n, u1 = double(i + 1) / n, v0 = double(j) / n, v1 = double(j + 1) / n;
                const Vec3 q[4] = {corner(f, u0, v0), corner(f, u1, v0), corner(f, u1, v1), corner(f, u0, v1)};
                for (int t : {0, 1, 2, 0, 2, 3}) {
                    push_vertex(m, q[t], {0, 0, 1});
                    // One index is pushed per vertex, so the index count so far is the number of
                    // the vertex just added.
                    m.indices.push_back(static_cast<std::uint32_t>(m.indices.size()));
                }
            }
    return m;
}

// `setup` runs untimed before each timed run (e.g. copying the input that `f` changes).
template <class S, class F>
double best_ns(int repeats, S&& setup, F&& f) {
    // Keeps the fastest run, as interference from the system only adds time. repeats must be at
    // least 1 for the result to be a time.
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        setup();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return best;
}

// For functions that leave their input unchanged and need no setup.
template <class F>
double best_ns(int repeats, F&& f) {
    return best_ns(
        repeats, [] {}, f);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const Mesh box = tessellated_box(n);
    std::vector<float> sink(box.positions.size());
    // Each measured function feeds a value into this volatile, so the compiler can't drop the work
    // as unused.
    volatile std::uint64_t keep = 0;

    // The baseline copies the positions only, not normals or indices; ratio_to_copy is relative to
    // that.
    const double copy_ns = best_ns(repeats, [&] {
        std::memcpy(sink.data(), box.positions.data(), box.positions.size() * sizeof(float));
        keep = keep + brisel::core::saturating_cast<std::uint64_t>(sink[sink.size() / 2]);
    });
    const double weld_ns = best_ns(repeats, [&] {
        auto w = weld_mesh_mm(box.positions, box.normals, std::nullopt, box.indices);
        keep = keep + (w ? w->positions.size() : 0);
    });
    Mesh m;
    // Orientation and transform work in place. Without a fresh copy, later repeats would get an
    // already oriented mesh, and the translations would add up.
    const auto reset = [&] { m = box; };
    const double orient_ns = best_ns(repeats, reset, [&] { keep = keep + orient_mesh_outward(m); });
    const double transform_ns = best_ns(repeats, reset, [&] {
        transform_mesh(m, Transform::translation(1, 2, 3));
        keep = keep + brisel::core::saturating_cast<std::uint64_t>(m.positions[0]);
    });
    // The hasher is created inside the timed function, so every repeat starts from an empty state.
    const double hash_ns = best_ns(repeats, [&] {
        GeometryHasher h(0.001, {0, 0, 0});
        geometry_hash(h, box.positions, box.indices, box.origin);
        keep = keep + h.finish().value_or(0);
    });

    nlohmann::json out;
    out["vertices"] = box.vertex_count();
    out["triangles"] = box.triangle_count();
    out["copy_ns"] = copy_ns;
    for (auto [name, ns] : {std::pair{"weld", weld_ns}, std::pair{"orient", orient_ns},
                            std::pair{"transform", transform_ns}, std::pair{"geometry_hash", hash_ns}}) {
        out[name]["ns"] = ns;
        out[name]["ns_per_vertex"] = ns / static_cast<double>(box.vertex_count());
        out[name]["ratio_to_copy"] = ns / copy_ns;
    }
    std::printf("%s\n", out.dump(2).c_str());
    return keep == 42 ? 1 : 0;
}
