// probe origin FILE [--limit N]: shows how the model origin shift comes about: for the first
// elements of the run's list (in run order) the placement translation, the first stored vertex
// of the geometry placed by it, and the value each element adds to the sample; then the shift.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/util/mapped_file.h"
#include "geometry/router/router.h"
#include "geometry/router/origin_shift.h"
#include "geometry/router/placement.h"
#include "processing/unit_scales.h"
#include "processing/processor/scan_prepass.h"
#include "tools/probe/probe.h"

namespace brisel::probe {
namespace {

using nlohmann::ordered_json;

// A missing point becomes JSON null, so a row keeps its key and shows that the step gave nothing;
// a present one becomes an array of x, y, z.
ordered_json point_json(const std::optional<geometry::Vec3>& p) {
    if (!p) return nullptr;
    return {(*p)[0], (*p)[1], (*p)[2]};
}

int run_origin(const std::vector<std::string>& args) {
    std::string path;
    std::size_t limit = geometry::kOriginSampleLimit;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The value after --limit is consumed here, so it is not taken for the path. Text that is
        // not a number reads as 0, which prints no rows.
        if (args[i] == "--limit" && i + 1 < args.size()) limit = std::strtoull(args[++i].c_str(), nullptr, 10);
        else if (path.empty()) path = args[i];
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: probe origin FILE [--limit N]\n");
        return 2;
    }
    auto file = core::MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), file.error().to_string().c_str());
        return 1;
    }
    const std::string_view bytes = file->bytes();
    processing::ProcessingOptions options;
    core::EntityDecoder dec(bytes);
    processing::ScanOutput scan = processing::scan_prepass(bytes, options, dec, false);
    const processing::UnitScales units = processing::resolve_unit_scales(bytes, scan.project_id, dec);
    // Both units are set on the shared decoder before the loop below resolves placements and
    // geometry through it.
    dec.set_plane_angle_to_radians(units.plane_angle_to_radians);
    dec.set_length_unit_scale(units.length_unit_scale);
    auto router = geometry::GeometryRouter::with_unit_scale(units.length_unit_scale);

    std::vector<geometry::ElementRecord> records;
    // Built in the order of scan.entities, so one index addresses both lists; the row's type below
    // relies on that. The fields go in as id, start, end.
    for (const auto& e : scan.entities) records.push_back({e.express_id, e.span_start, e.span_end});

    ordered_json rows = ordered_json::array();
    // The limit cuts only the printed rows. The sample count and the model origin below are
    // computed from the full record list.
    for (std::size_t i = 0; i < records.size() && i < limit; ++i) {
        ordered_json row;
        row["id"] = records[i].id;
        row["type"] = std::string(scan.entities[i].ifc_type.name());
        // If the record does not decode, the row still gets its id, type and sample but lacks the
        // placement, vertex and sampleable keys.
        auto e = dec.decode_at(records[i].start, records[i].end);
        if (e) {
            if (auto t = geometry::resolve_object_placement(*e, dec)) {
                // Scales the translation in place before it is printed: with a unit scale of
                // 0.001, a file value of 5000 shows as 5. The translation sits in column 3 of the
                // matrix.
                geometry::scale_translation(*t, router.unit_scale());
                row["placement"] = {(*t)(0, 3), (*t)(1, 3), (*t)(2, 3)};
            }
            row["geometry_vertex"] = point_json(geometry::representation_sample_point(*e, dec));
            row["sampleable"] = geometry::has_sampleable_representation(*e, dec);
        }
        // Works from the record rather than the decoded entity, so it stands outside the check
        // above. Null means that this element adds nothing to the sample.
        row["sample"] = point_json(geometry::sample_element_translation(records[i], router, dec));
        rows.push_back(std::move(row));
    }
    ordered_json out;
    out["unit_scale"] = router.unit_scale();
    out["elements"] = records.size();
    out["rows"] = rows;
    out["samples"] = geometry::sample_placement_translations(records, router, dec).size();
    // Takes the same records, router and decoder as the rows, so the shift can be compared with
    // the samples listed above it.
    out["model_origin"] = point_json(geometry::compute_model_origin(router, records, dec, bytes));
    std::printf("%s\n", out.dump(1).c_str());
    return 0;
}

}  // namespace

PROBE_COMMAND("origin", "FILE [--limit N]  how the model origin shift is sampled", run_origin);

}  // namespace brisel::probe
