// probe types FILE: how many records of each type name the scanner finds, with the index size.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/parser/entity_index.h"
#include "core/parser/scanner.h"
#include "core/types/ifc_type.h"
#include "core/util/mapped_file.h"
#include "tools/probe/probe.h"

namespace {

// Walks the file's records with the scanner, counting them by type name, then builds the entity
// index from the same bytes and prints both results as JSON. The total and the index size come
// from separate calls, so the report lets the two be compared.
int run_types(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: probe types FILE\n");
        return 2;
    }
    auto file = brisel::core::MappedFile::open(args[0]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", args[0].c_str(), file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t total = 0;
    brisel::core::EntityScanner scanner(content);
    while (auto e = scanner.next_entity()) {
        // The name is copied into a string as the map key; a name's first record starts from a
        // zero count.
        ++counts[std::string(e->type_name)];
        ++total;
    }
    const auto index = brisel::core::build_entity_index(content);

    nlohmann::json types = nlohmann::json::object();
    nlohmann::json unknown = nlohmann::json::array();
    for (const auto& [name, n] : counts) {
        types[name] = n;
        // Tested once per distinct name, so an unknown type with 500 records is listed once.
        if (brisel::core::IfcType::from_name(name).is_unknown()) unknown.push_back(name);
    }
    nlohmann::json out;
    out["file"] = args[0];
    out["types"] = std::move(types);
    out["total"] = total;
    out["index_size"] = index->size();
    // Read after the loop, when the scanner has gone through the whole content.
    out["skipped_oversized_ids"] = scanner.skipped_oversized_ids();
    out["unknown_type_names"] = std::move(unknown);
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}

}  // namespace

PROBE_COMMAND("types", "FILE  per-type record counts (as written), total, index size", run_types);
