// Runs the polygon triangulators on rings built from arbitrary bytes: any double values (NaN,
// infinities, subnormals, huge magnitudes), repeated and collinear points, holes anywhere.
// Every returned index must name an input point (or, for the Delaunay path, a returned point).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/cdt/cdt.h"
#include "geometry/triangulation/triangulation.h"

using namespace brisel::geometry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // First byte: number of hole starts; second: small-integer mode (coordinates from bytes
    // rather than raw doubles, which makes exact collinearity and repeats common).
    const std::size_t holes = data[0] % 4;
    const bool small = data[1] & 1;
    data += 2;
    size -= 2;
    std::vector<double> coords;
    if (small) {
        for (std::size_t i = 0; i < size && coords.size() < 128; ++i)
            coords.push_back(static_cast<double>(data[i] % 16));
    } else {
        for (std::size_t i = 0; i + sizeof(double) <= size && coords.size() < 128; i += sizeof(double)) {
            double v;
            std::memcpy(&v, data + i, sizeof v);
            coords.push_back(v);
        }
    }
    if (coords.size() % 2) coords.pop_back();
    const std::size_t n = coords.size() / 2;
    std::vector<std::size_t> starts;
    for (std::size_t h = 1; h <= holes && n > 0; ++h) starts.push_back(h * n / (holes + 1));

    if (auto r = triangulate_flat(coords, starts, 2)) {
        for (std::uint64_t i : *r)
            if (i >= n) std::abort();
    }
    Ring2 outer;
    std::vector<Ring2> rings(starts.size());
    for (std::size_t v = 0; v < n; ++v) {
        std::size_t ring = 0;
        while (ring < starts.size() && v >= starts[ring]) ++ring;
        const Point2 p{coords[2 * v], coords[2 * v + 1]};
        if (ring == 0) outer.push_back(p);
        else rings[ring - 1].push_back(p);
    }
    if (auto t = cdt_triangulate(outer, rings)) {
        for (std::uint64_t i : t->indices)
            if (i >= t->points.size()) std::abort();
    }
    if (outer.size() >= 3) {
        if (auto r = triangulate_polygon(outer)) {
            for (std::uint64_t i : *r)
                if (i >= outer.size()) std::abort();
        }
    }
    return 0;
}
