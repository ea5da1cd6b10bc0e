// One wall with many rectangular openings, through the whole pipeline: writes the file itself,
// processes it and prints, as JSON, the time of the run and of the opening cuts, the box path's
// counters, the failures recorded and whether the wall's volume is the host's less its openings.
//
//   bench_many_openings COUNT [FILE] [--threads N]
//
// The openings are 0.15625 square on a 0.3125 grid, 100 to a row (fewer rows first), in a
// 0.25 thick wall just long and high enough to hold them; every size is a multiple of 1/64, so
// the expected volume is exact. FILE (default /tmp/bench_many_openings_COUNT.ifc) is
// overwritten.
#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/mapped_file.h"
#include "geometry/voids/void_stats.h"
#include "processing/processor/pipeline.h"

using namespace brisel::processing;

namespace {

// Neighbouring openings are kPitch - kSize = 0.15625 apart, and kMargin keeps the outer ones off
// the wall's edges, so no cut touches another or breaks through the rim. The expected volume in
// main relies on that.
constexpr double kThick = 0.25, kSize = 0.15625, kPitch = 0.3125, kMargin = 0.125;
// Must match the wall's literal #12 in wall_file, which the voids relations also name; WallSink
// picks out the wall's meshes by this id.
constexpr std::uint32_t kWallId = 12;

// Formats a double with 17 significant digits, enough to read back the same value. A whole number
// gets a trailing point, 2 becoming "2.", because STEP reals need one.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".";
    return s;
}

struct Wall {
    double length, height;
    std::size_t columns, rows;
};

// Sizes the grid and the wall around it. count must be above 0, since zero columns would make the
// row division divide by zero; main rejects 0 first.
Wall layout(std::size_t count) {
    const std::size_t columns = count < 100 ? count : 100;
    const std::size_t rows = (count + columns - 1) / columns;
    // The gap after the last column and row is taken off, as only openings need room. For count =
    // 250: 100 columns, 3 rows, length 0.25 + 31.25 - 0.15625 = 31.34375 and height 0.25 + 0.9375
    // - 0.15625 = 1.03125.
    return {2 * kMargin + kPitch * static_cast<double>(columns) - (kPitch - kSize),
            2 * kMargin + kPitch * static_cast<double>(rows) - (kPitch - kSize), columns, rows};
}

// Builds the whole file in memory. The wall profile is centred at half its length and thickness,
// so the wall starts at the origin. The shared opening profile #16 is shifted by half a size, down
// in y, so that each opening's placement point is its lower left corner in the wall.
std::string wall_file(std::size_t count, const Wall& w) {
    std::ostringstream s;
    s << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('many.ifc','',(''),(''),'','','');\n"
      << "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
      << "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCDIRECTION((0.,0.,1.));\n#3=IFCDIRECTION((1.,0.,0.));\n"
      << "#4=IFCAXIS2PLACEMENT3D(#1,#2,#3);\n#5=IFCLOCALPLACEMENT($,#4);\n"
      << "#6=IFCCARTESIANPOINT((" << num(w.length / 2) << "," << num(kThick / 2)
      << "));\n#7=IFCAXIS2PLACEMENT2D(#6,$);\n"
      << "#8=IFCRECTANGLEPROFILEDEF(.AREA.,$,#7," << num(w.length) << "," << num(kThick) << ");\n"
      << "#9=IFCEXTRUDEDAREASOLID(#8,#4,#2," << num(w.height) << ");\n"
      << "#10=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#9));\n#11=IFCPRODUCTDEFINITIONSHAPE($,$,(#10));\n"
      << "#12=IFCWALL('0wall00000000000000000',$,'W',$,$,#5,#11,$,$);\n"
      << "#13=IFCDIRECTION((0.,1.,0.));\n#14=IFCCARTESIANPOINT((" << num(kSize / 2) << "," << num(-kSize / 2) << "));\n"
      << "#15=IFCAXIS2PLACEMENT2D(#14,$);\n#16=IFCRECTANGLEPROFILEDEF(.AREA.,$,#15," << num(kSize) << "," << num(kSize)
      << ");\n";
    // Starts well above the fixed ids #1 to #16, so the openings' records can't collide with them.
    std::uint64_t id = 100;
    for (std::size_t i = 0; i < count; ++i) {
        // Openings fill a row before the next one starts: i = 205 with 100 columns is column 5,
        // row 2, at x0 = 1.6875 and z0 = 0.75. Each one runs from y = -0.0625 to 0.3125, past both
        // wall faces by 0.0625, so the cut has no face coplanar with the wall's.
        const double x0 = kMargin + kPitch * static_cast<double>(i % w.columns);
        const double z0 = kMargin + kPitch * static_cast<double>(i / w.columns);
        // Local z across the wall (y), local x along it, local y = -z.
        s << "#" << id << "=IFCCARTESIANPOINT((" << num(x0) << ",-0.0625," << num(z0) << "));\n"
          << "#" << id + 1 << "=IFCAXIS2PLACEMENT3D(#" << id << ",#13,#3);\n"
          << "#" << id + 2 << "=IFCEXTRUDEDAREASOLID(#16,#" << id + 1 << ",#2," << num(kThick + 0.125) << ");\n"
          << "#" << id + 3 << "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#" << id + 2 << "));\n"
          << "#" << id + 4 << "=IFCPRODUCTDEFINITIONSHAPE($,$,(#" << id + 3 << "));\n"
          << "#" << id + 5 << "=IFCOPENINGELEMENT('o" << i << "',$,$,$,$,#5,#" << id + 4 << ",$,$);\n"
          << "#" << id + 6 << "=IFCRELVOIDSELEMENT('r" << i << "',$,$,$,#12,#" << id + 5 << ");\n";
        // Each opening takes seven ids, id to id + 6, so the step must stay at 7 or more.
        id += 10;
    }
    s << "ENDSEC;\nEND-ISO-10303-21;\n";
    return s.str();
}

// Keeps the wall's meshes as they reach the sink: six times their enclosed volume.
class WallSink final : public MeshSink {
public:
    // Adds a . (b x c) for each triangle, six times the signed volume of the tetrahedron it spans
    // with the origin. Over a closed mesh wound outward the parts outside cancel and the sum is
    // positive; a hole or a flipped triangle shows up as a wrong volume.
    void accept_batch(std::span<const MeshData> batch, std::uint64_t, std::uint64_t) override {
        for (const MeshData& m : batch) {
            if (m.express_id != kWallId) continue;
            ++meshes;
            triangles += m.indices.size() / 3;
            for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
                // Positions hold three floats per vertex; the index is widened first so that the
                // multiplication can't wrap at 32 bits.
                const float* a = &m.positions[3 * std::size_t{m.indices[t]}];
                const float* b = &m.positions[3 * std::size_t{m.indices[t + 1]}];
                const float* c = &m.positions[3 * std::size_t{m.indices[t + 2]}];
                const double ax = a[0], ay = a[1], az = a[2], bx = b[0], by = b[1], bz = b[2], cx = c[0], cy = c[1],
                             cz = c[2];
                volume6 += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
            }
        }
    }
    std::size_t meshes = 0, triangles = 0;
    double volume6 = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    std::string path;
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The first other argument that parses to a nonzero number is the count; after that, the
        // last one given is the path.
        if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (count == 0) count = static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10));
        else path = a;
    }
    if (count == 0) {
        std::fprintf(stderr, "usage: bench_many_openings COUNT [FILE] [--threads N]\n");
        return 2;
    }
    if (path.empty()) path = "/tmp/bench_many_openings_" + std::to_string(count) + ".ifc";
    const Wall w = layout(count);
    {
        // The block ends the stream's life, which flushes and closes the file before it is mapped
        // below.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << wall_file(count, w);
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    auto file = brisel::core::MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // A view into the mapping, so `file` has to outlive the run.
    const std::string_view bytes = file->bytes();

    ProcessingOptions options;
    options.batch_min = 128;
    options.batch_max = 2048;
    WallSink sink;
    std::optional<ProcessingResult> r;
    // The counter is cumulative, so the run's share is the difference of two readings. It sums
    // over threads and can exceed wall_ms.
    const std::uint64_t openings_before = brisel::geometry::voids::opening_cut_ns();
    const auto t0 = std::chrono::steady_clock::now();
    auto run = [&] { r.emplace(process_geometry(bytes.data(), bytes.size(), options, sink)); };
    // Without a positive thread count the run uses TBB's default arena.
    if (threads > 0) tbb::task_arena(threads).execute(run);
    else run();
    const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double openings_ms = static_cast<double>(brisel::geometry::voids::opening_cut_ns() - openings_before) / 1e6;

    // Only the part of an opening inside the wall counts, hence kThick and not the longer cut
    // depth. For count = 1 the wall is 0.40625 square: 0.25 * (0.1650390625 - 0.0244140625) =
    // 0.03515625.
    const double want = kThick * (w.length * w.height - static_cast<double>(count) * kSize * kSize);
    const double got = sink.volume6 / 6.0;
    nlohmann::ordered_json out;
    out["openings"] = count;
    out["wall_ms"] = wall_ms;
    out["opening_cut_ms"] = openings_ms;
    out["wall_meshes"] = sink.meshes;
    out["wall_triangles"] = sink.triangles;
    out["volume"] = got;
    out["expected_volume"] = want;
    out["volume_relative_error"] = std::fabs(got - want) / want;
    out["csg_failures"] = r->total_csg_failures;
    // box_path is left out of the JSON when the result carries no diagnostics.
    if (r->diagnostics) {
        const auto& f = r->diagnostics->rect_fast;
        out["box_path"] = {
            {"fired", f.fired}, {"openingsCut", f.openings_cut}, {"deferTooManyOpenings", f.defer_too_many_openings}};
    }
    std::printf("%s\n", out.dump(2).c_str());
    // Checked after printing, so a failed run still shows its figures. The wall must arrive as
    // exactly one mesh; the tolerance leaves room for float positions.
    const bool ok = r->total_csg_failures == 0 && sink.meshes == 1 && std::fabs(got - want) <= 1e-6 * want;
    return ok ? 0 : 1;
}
