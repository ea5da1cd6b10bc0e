// probe placements FILE [--list]: resolves the object placement of every product in the file and
// reports the failures; --list adds each product's world translation in metres.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/types/ifc_type.h"
#include "core/util/mapped_file.h"
#include "geometry/router/router.h"
#include "geometry/router/placement.h"
#include "tools/probe/probe.h"

namespace brisel::probe {
namespace {

using nlohmann::ordered_json;

// The exit code is 1 if a product fails to decode or resolve, which lets a script use the command
// as a check. The JSON report is printed in that case too.
int run_placements(const std::vector<std::string>& args) {
    std::string path;
    bool list = false;
    // The flag may stand before or after the path. The first other argument is the path, and later
    // ones are ignored.
    for (const std::string& a : args) {
        if (a == "--list") list = true;
        else if (path.empty()) path = a;
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: probe placements FILE [--list]\n");
        return 2;
    }
    auto file = core::MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    core::EntityDecoder dec(content);
    // The router carries the file's length unit scale into each transform, which is why the listed
    // translations come out in metres.
    const geometry::GeometryRouter router = geometry::GeometryRouter::with_unit_scale(dec.length_unit_scale());

    ordered_json out;
    out["unit_scale"] = router.unit_scale();
    std::uint64_t products = 0, resolved = 0;
    ordered_json errors = ordered_json::array();
    ordered_json placements = ordered_json::array();
    core::EntityScanner scanner(content);
    while (auto s = scanner.next_entity()) {
        const core::IfcType type = core::IfcType::from_name(s->type_name);
        // The subtype test lets walls, openings, spatial elements and other kinds of IfcProduct
        // through, and passes over relations, geometry and property records.
        if (!type.is_subtype_of(core::IfcType::IfcProduct)) continue;
        ++products;
        auto e = dec.decode_at(s->start, s->end);
        // A failure is recorded and the loop goes on, so one bad record does not hide later ones.
        // Each product ends up either in resolved or in errors: 10 products with 2 errors give 8
        // resolved.
        if (!e) {
            errors.push_back({{"id", s->id}, {"type", std::string(type.name())}, {"error", e.error().to_string()}});
            continue;
        }
        auto t = geometry::element_world_transform(router, *e, dec);
        if (!t) {
            errors.push_back({{"id", s->id}, {"type", std::string(type.name())}, {"error", t.error().to_string()}});
            continue;
        }
        ++resolved;
        // Column 3 of the transform holds the translation; the rotation part is not printed.
        if (list)
            placements.push_back({{"id", s->id},
                                  {"type", std::string(type.name())},
                                  {"translation", {(*t)(0, 3), (*t)(1, 3), (*t)(2, 3)}}});
    }
    out["products"] = products;
    out["resolved"] = resolved;
    out["errors"] = errors;
    if (list) out["placements"] = placements;
    std::printf("%s\n", out.dump().c_str());
    // A file with no products has no errors either, so it exits 0 with products at 0.
    return errors.empty() ? 0 : 1;
}

}  // namespace

PROBE_COMMAND("placements", "FILE [--list]  resolve every product's placement; report failures", run_placements);

}  // namespace brisel::probe
