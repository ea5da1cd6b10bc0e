// probe georef FILE: the model's georeferencing record as the viewer receives it.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "core/util/mapped_file.h"
#include "processing/georeferencing.h"
#include "tools/probe/probe.h"

namespace {

// A file without georeferencing is not a failure: the record prints as null and the exit code is
// 0. Only wrong arguments (2) or a file that cannot be opened (1) end it early.
int run_georef(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: probe georef FILE\n");
        return 2;
    }
    auto file = brisel::core::MappedFile::open(args[0]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", args[0].c_str(), file.error().to_string().c_str());
        return 1;
    }
    nlohmann::json out;
    out["file"] = args[0];
    auto geo = brisel::processing::extract_georeferencing(file->bytes());
    // The null is spelled as a json value because both branches of the conditional need a common
    // type.
    out["georeferencing"] = geo ? brisel::processing::serialize_georeference(*geo) : nlohmann::json(nullptr);
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}

}  // namespace

PROBE_COMMAND("georef", "FILE  georeferencing record (map conversion, property sets or site location)", run_georef);
