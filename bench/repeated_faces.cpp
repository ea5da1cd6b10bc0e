// Faceted B-reps whose closed shell lists its faces again and again, or names itself among its
// faces: the cost of meshing one must grow with the length of the list, not with its square.
//
//   bench_repeated_faces [N ...] [--repeat R]
//
// For each N (default 1000 10000 100000) writes, in memory, a model whose shell lists the six
// faces of a cube N times in turn, and one whose shell lists the six faces and then itself N
// times; meshes the B-rep (best of R runs, default 3) and prints JSON: seconds, nanoseconds per
// listed face and that figure divided by log2 N, triangles kept, and peak RSS.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/item_losses.h"

using namespace brisel;

namespace {

constexpr std::uint32_t kShell = 50, kBrep = 51;

std::string shell_model(std::size_t n, bool self) {
    std::string s = "DATA;\n";
    const char* pts[] = {"0.,0.,0.", "1.,0.,0.", "1.,1.,0.", "0.,1.,0.",
                         "0.,0.,1.", "1.,0.,1.", "1.,1.,1.", "0.,1.,1."};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (int i = 0; i < 8; ++i) s += "#" + std::to_string(10 + i) + "=IFCCARTESIANPOINT((" + pts[i] + "));\n";
    for (int f = 0; f < 6; ++f) {
        s += "#" + std::to_string(20 + f) + "=IFCPOLYLOOP((";
        for (int k = 0; k < 4; ++k) s += (k ? ",#" : "#") + std::to_string(10 + faces[f][k]);
        s += "));\n#" + std::to_string(30 + f) + "=IFCFACEOUTERBOUND(#" + std::to_string(20 + f) + ",.T.);\n";
        s += "#" + std::to_string(40 + f) + "=IFCFACE((#" + std::to_string(30 + f) + "));\n";
    }
    s += "#" + std::to_string(kShell) + "=IFCCLOSEDSHELL((";
    const std::size_t entries = self ? n + 6 : n;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t id = self && i >= 6 ? kShell : 40 + static_cast<std::uint32_t>(i % 6);
        s += (i ? ",#" : "#") + std::to_string(id);
    }
    s += "));\n#" + std::to_string(kBrep) + "=IFCFACETEDBREP(#" + std::to_string(kShell) + ");\nENDSEC;\n";
    return s;
}

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const bool self : {false, true}) {
        for (const std::size_t n : sizes) {
            const std::string text = shell_model(n, self);
            std::size_t triangles = 0;
            const double s = bench::best_seconds(repeat, [&] {
                core::EntityDecoder dec(text);
                dec.build_index();
                auto item = dec.decode_by_id(kBrep);
                auto m = item ? geometry::process_faceted_brep(*item, dec) : geometry::GeometryResult<geometry::Mesh>();
                triangles = m ? m->triangle_count() : 0;
                (void)geometry::take_item_losses();
            });
            const double ns_per_face = s * 1e9 / static_cast<double>(n);
            out.push_back({{"shell", self ? "names itself N times" : "six faces listed N times in turn"},
                           {"n", n},
                           {"seconds", s},
                           {"ns_per_listed_face", ns_per_face},
                           {"ns_per_face_over_log2_n", ns_per_face / std::log2(static_cast<double>(n))},
                           {"triangles", triangles},
                           {"peak_rss_kb", peak_rss_kb()}});
        }
    }
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
