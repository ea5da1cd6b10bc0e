// Peak memory of a run over a point list that the run only samples: the origin sampler reads one
// point of the list, and nothing meshes it (its representation is an annotation).
//
//   bench_point_list_sample write OUT.ifc POINTS   writes the model (a list of POINTS points)
//   bench_point_list_sample run FILE.ifc           runs the pipeline over it, prints JSON
//
// Time or measure the "run" step from outside (e.g. /usr/bin/time -v); it prints the file's size
// and its own peak resident size so the two can be compared. The list's points lie far out (at
// 5e5 m), so the sample is taken and used.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/mapped_file.h"
#include "processing/processor/pipeline.h"

namespace {

constexpr const char* kHead = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION((''),'2;1');
FILE_NAME('point-list-sample.ifc','',(''),(''),'','','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);
#2=IFCUNITASSIGNMENT((#1));
#3=IFCCARTESIANPOINT((0.,0.,0.));
#4=IFCAXIS2PLACEMENT3D(#3,$,$);
#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);
#6=IFCPROJECT('0Bench0PointList0000001',$,'Bench',$,$,$,$,(#5),#2);
#7=IFCLOCALPLACEMENT($,#4);
#10=IFCCARTESIANPOINTLIST3D(((500000.,500000.,0.),(500001.,500000.,0.),(500000.,500001.,0.)),$);
#11=IFCTRIANGULATEDFACESET(#10,$,.F.,((1,2,3)),$);
#12=IFCSHAPEREPRESENTATION(#5,'Body','Tessellation',(#11));
#13=IFCPRODUCTDEFINITIONSHAPE($,$,(#12));
#14=IFCBUILDINGELEMENTPROXY('0Bench0PointList0000002',$,'meshed',$,$,#7,#13,$,$);
)";

int write_model(const char* path, unsigned long long points) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::fputs(kHead, f);
    std::fputs("#20=IFCCARTESIANPOINTLIST3D((", f);
    for (unsigned long long i = 0; i < points; ++i)
        std::fprintf(f, "%s(%llu.5,%llu.25,%llu.)", i == 0 ? "" : ",", 500000 + i % 1000, 500000 + i / 1000 % 1000,
                     i % 7);
    std::fputs("),$);\n", f);
    std::fputs(
        "#21=IFCTRIANGULATEDFACESET(#20,$,.F.,((1,2,3)),$);\n"
        "#22=IFCSHAPEREPRESENTATION(#5,'Annotation','Annotation',(#21));\n"
        "#23=IFCPRODUCTDEFINITIONSHAPE($,$,(#22));\n"
        "#24=IFCBUILDINGELEMENTPROXY('0Bench0PointList0000003',$,'sampled',$,$,#7,#23,$,$);\n"
        "ENDSEC;\nEND-ISO-10303-21;\n",
        f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int run_model(const char* path) {
    auto file = brisel::core::MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path, file.error().to_string().c_str());
        return 1;
    }
    const std::string_view bytes = file->bytes();
    brisel::processing::ProcessingOptions options;
    options.input_pages = file->pages();
    brisel::processing::NullSink sink;
    const auto result = brisel::processing::process_geometry(bytes.data(), bytes.size(), options, sink);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    nlohmann::json out;
    out["file_bytes"] = bytes.size();
    out["peak_rss_bytes"] = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    out["mesh_count"] = result.mesh_count;
    out["origin_shift"] = result.origin_shift;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return write_model(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "run" && argc == 3) return run_model(argv[2]);
    std::fprintf(stderr, "usage: bench_point_list_sample write OUT.ifc POINTS | run FILE.ifc\n");
    return 2;
}
