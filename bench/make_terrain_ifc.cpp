// Writes a terrain model: one element whose body is one open face set over a grid of N x N
// points with heights, as survey and infrastructure models store terrains and strata.
//
//   bench_make_terrain_ifc OUT.ifc TRIANGLES [--polygonal] [--far] [--closed-unset]
//
// The grid holds the fewest N x N points giving at least TRIANGLES triangles (2 per cell).
//   (default)       one IfcTriangulatedFaceSet over an IfcCartesianPointList3D
//   --polygonal     one IfcPolygonalFaceSet of one IfcIndexedPolygonalFace (a quad) per cell
//   --far           the points lie in survey coordinates (2.5e6, 1.2e6), so the model origin
//                   shift applies
//   --closed-unset  Closed is $ instead of .F. (the set is then turned outward as a whole)
//
// Coordinates are written with 13 significant digits, as exporters of survey data do. The output
// is the same for the same arguments. Other kinds of body (a shell of many IfcFace records) are
// added as one more writer of `Kind`.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Kind { Triangulated, Polygonal };

struct Options {
    const char* out = nullptr;
    unsigned long long triangles = 0;
    Kind kind = Kind::Triangulated;
    bool far = false;
    bool closed_unset = false;
};

// Buffered writer; numbers go through to_chars (locale-free, shortest round trip aside).
class Out {
public:
    explicit Out(std::FILE* f) : f_(f) { buf_.reserve(kFlush + 256); }
    ~Out() { flush(); }
    void str(const char* s) {
        buf_.append(s);
        maybe_flush();
    }
    void ch(char c) { buf_.push_back(c); }
    void u64(unsigned long long v) {
        char t[24];
        const auto r = std::to_chars(t, t + sizeof t, v);
        buf_.append(t, r.ptr);
        maybe_flush();
    }
    // 13 significant digits, with a decimal point always (an IFC real).
    void real(double v) {
        char t[40];
        auto r = std::to_chars(t, t + sizeof t, v, std::chars_format::general, 13);
        bool dot = false;
        for (char* c = t; c < r.ptr; ++c)
            if (*c == '.' || *c == 'e') dot = true;
        if (!dot) *r.ptr++ = '.';
        buf_.append(t, r.ptr);
        maybe_flush();
    }
    bool flush() {
        const bool ok = std::fwrite(buf_.data(), 1, buf_.size(), f_) == buf_.size();
        buf_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kFlush = 1 << 20;
    void maybe_flush() {
        if (buf_.size() >= kFlush) flush();
    }
    std::FILE* f_;
    std::string buf_;
};

constexpr const char* kHead = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');
FILE_NAME('terrain.ifc','2026-01-01T00:00:00',(''),(''),'bench','bench','');
FILE_SCHEMA(('IFC4X3_ADD2'));
ENDSEC;
DATA;
#1=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);
#2=IFCUNITASSIGNMENT((#1));
#3=IFCCARTESIANPOINT((0.,0.,0.));
#4=IFCAXIS2PLACEMENT3D(#3,$,$);
#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);
#6=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#5,$,.MODEL_VIEW.,$);
#7=IFCPROJECT('0Bench0Terrain000000001',$,'Terrain',$,$,$,$,(#5),#2);
#8=IFCLOCALPLACEMENT($,#4);
#9=IFCSITE('0Bench0Terrain000000002',$,'Site',$,$,#8,$,$,.ELEMENT.,$,$,$,$,$);
#10=IFCRELAGGREGATES('0Bench0Terrain000000003',$,$,$,#7,(#9));
#11=IFCLOCALPLACEMENT(#8,#4);
)";

// Height of the ground at (x, y) metres from the grid's corner: rolling hills and a valley.
double height(double x, double y) {
    return 42.5 + 6.0 * std::sin(x * 0.0123) * std::cos(y * 0.0171) + 2.5 * std::sin((x + 2.0 * y) * 0.0457) +
           0.35 * std::cos(x * 0.311 + y * 0.193);
}

void write_points(Out& o, std::size_t n, bool far) {
    const double x0 = far ? 2500123.456789 : 12.3456789;
    const double y0 = far ? 1200456.789012 : 23.4567891;
    const double step = 0.9876543210987;
    o.str("#20=IFCCARTESIANPOINTLIST3D((");
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) * step, y = static_cast<double>(j) * step;
            if (i != 0 || j != 0) o.ch(',');
            o.ch('(');
            o.real(x0 + x);
            o.ch(',');
            o.real(y0 + y);
            o.ch(',');
            o.real(height(x, y));
            o.ch(')');
        }
        o.ch('\n');  // exporters break long lines; the reader must take the list across them
    }
    o.str("),$);\n");
}

// Corners of cell (i, j) as 1-based point numbers, counter-clockwise seen from above.
struct Cell {
    unsigned long long a, b, c, d;
};
Cell cell(std::size_t n, std::size_t i, std::size_t j) {
    const unsigned long long a = j * n + i + 1;
    return {a, a + 1, a + 1 + n, a + n};
}

void write_triangulated(Out& o, std::size_t n, const Options& opt) {
    o.str("#21=IFCTRIANGULATEDFACESET(#20,$,");
    o.str(opt.closed_unset ? "$" : ".F.");
    o.str(",(");
    bool first = true;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const Cell c = cell(n, i, j);
            const unsigned long long tri[2][3] = {{c.a, c.b, c.c}, {c.a, c.c, c.d}};
            for (const auto& t : tri) {
                o.str(first ? "(" : ",(");
                first = false;
                o.u64(t[0]);
                o.ch(',');
                o.u64(t[1]);
                o.ch(',');
                o.u64(t[2]);
                o.ch(')');
            }
        }
        o.ch('\n');
    }
    o.str("),$);\n");
}

void write_polygonal(Out& o, std::size_t n, const Options& opt) {
    // Faces first (ids from 100), then the set naming them.
    const unsigned long long first_face = 100;
    unsigned long long id = first_face;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const Cell c = cell(n, i, j);
            o.ch('#');
            o.u64(id++);
            o.str("=IFCINDEXEDPOLYGONALFACE((");
            o.u64(c.a);
            o.ch(',');
            o.u64(c.b);
            o.ch(',');
            o.u64(c.c);
            o.ch(',');
            o.u64(c.d);
            o.str("));\n");
        }
    }
    o.str("#21=IFCPOLYGONALFACESET(#20,");
    o.str(opt.closed_unset ? "$" : ".F.");
    o.str(",(");
    for (unsigned long long f = first_face; f < id; ++f) {
        if (f != first_face) o.ch(',');
        o.ch('#');
        o.u64(f);
        if ((f - first_face) % 64 == 63) o.ch('\n');
    }
    o.str("),$);\n");
}

int write_model(const Options& opt) {
    // Fewest points per side whose cells hold the triangles asked for.
    std::size_t n = 2;
    while (2ull * (n - 1) * (n - 1) < opt.triangles) ++n;
    std::FILE* f = std::fopen(opt.out, "wb");
    if (!f) {
        std::perror(opt.out);
        return 1;
    }
    {
        Out o(f);
        o.str(kHead);
        write_points(o, n, opt.far);
        if (opt.kind == Kind::Triangulated) write_triangulated(o, n, opt);
        else write_polygonal(o, n, opt);
        o.str(
            "#22=IFCSHAPEREPRESENTATION(#6,'Body','Tessellation',(#21));\n"
            "#23=IFCPRODUCTDEFINITIONSHAPE($,$,(#22));\n"
            "#24=IFCGEOGRAPHICELEMENT('0Bench0Terrain000000004',$,'Terrain',$,$,#11,#23,$,.TERRAIN.);\n"
            "#25=IFCRELCONTAINEDINSPATIALSTRUCTURE('0Bench0Terrain000000005',$,$,$,(#24),#9);\n"
            "ENDSEC;\nEND-ISO-10303-21;\n");
        if (!o.flush()) {
            std::perror(opt.out);
            std::fclose(f);
            return 1;
        }
    }
    if (std::fclose(f) != 0) {
        std::perror(opt.out);
        return 1;
    }
    std::printf("{\"points\":%zu,\"triangles\":%llu}\n", n * n, 2ull * (n - 1) * (n - 1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--polygonal") == 0) opt.kind = Kind::Polygonal;
        else if (std::strcmp(a, "--far") == 0) opt.far = true;
        else if (std::strcmp(a, "--closed-unset") == 0) opt.closed_unset = true;
        else if (positional == 0 && ++positional) opt.out = a;
        else if (positional == 1 && ++positional) opt.triangles = std::strtoull(a, nullptr, 10);
        else positional = 99;
    }
    if (positional != 2 || opt.triangles == 0) {
        std::fprintf(stderr,
                     "usage: bench_make_terrain_ifc OUT.ifc TRIANGLES [--polygonal] [--far] [--closed-unset]\n");
        return 2;
    }
    return write_model(opt);
}
