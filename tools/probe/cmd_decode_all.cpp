// probe decode-all FILE: decodes every record the scanner finds and reports how many decoded,
// how many failed (with the first few failures), what is wrong with the file itself (not IFC, a
// comment or record never closed, a record head without '=', a file cut off, repeated #ids), the
// unit scales the decoder reads, how the plane-angle unit was settled and why the units cannot be
// read, if so. Exits 1 when a record
// fails or the file has such faults, and, as every whole-file command, when nothing could be read.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "core/decoder/entity_decoder.h"
#include "core/parser/input_check.h"
#include "core/parser/scanner.h"
#include "core/units.h"
#include "core/util/mapped_file.h"
#include "tools/probe/probe.h"

namespace {

constexpr std::size_t kListedFailures = 10;

int run_decode_all(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: probe decode-all FILE\n");
        return 2;
    }
    auto file = brisel::core::MappedFile::open(args[0]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", args[0].c_str(), file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    const auto t0 = std::chrono::steady_clock::now();
    brisel::core::EntityDecoder decoder(content);
    std::uint64_t records = 0, decoded = 0, attributes = 0;
    nlohmann::json failures = nlohmann::json::array();
    brisel::core::EntityScanner scanner(content);
    while (auto e = scanner.next_entity()) {
        ++records;
        // Uncached: a whole-file pass should not keep every entity alive.
        auto r = decoder.decode_at_uncached(e->start, e->end);
        if (r) {
            ++decoded;
            attributes += r->attribute_count();
        } else if (failures.size() < kListedFailures) {
            failures.push_back({{"id", e->id}, {"start", e->start}, {"error", r.error().to_string()}});
        }
    }
    // Record heads without '=' are records that do not parse.
    const std::uint64_t headless = scanner.headless_records();
    records += headless;
    if (headless != 0 && failures.size() < kListedFailures) {
        const std::uint64_t at = scanner.first_headless().value_or(0);
        std::uint32_t id = 0;
        for (std::uint64_t p = at + 1; p < content.size() && content[p] >= '0' && content[p] <= '9'; ++p)
            id = id * 10u + static_cast<std::uint32_t>(content[p] - '0');
        failures.push_back(
            {{"id", id}, {"start", at}, {"error", brisel::core::headless_record_message(content, at, headless)}});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<std::string> scan_errors;
    if (auto not_ifc = brisel::core::describe_non_ifc_input(content)) scan_errors.push_back(std::move(*not_ifc));
    if (auto stop = scanner.stop_reason()) scan_errors.push_back(stop->message());
    else if (auto early = brisel::core::describe_early_end(content, scanner.position())) scan_errors.push_back(*early);

    nlohmann::json out;
    out["file"] = args[0];
    out["records"] = records;
    out["decoded"] = decoded;
    out["errors"] = records - decoded;
    out["attributes"] = attributes;
    out["first_errors"] = std::move(failures);
    out["scan_errors"] = scan_errors;
    out["duplicate_ids"] = decoder.index()->duplicate_ids();
    out["length_unit_scale"] = decoder.length_unit_scale();
    const auto project = brisel::core::find_project_id(content);
    // The factor every angle of the model is read with, and how it was settled: assigned by the
    // project, or judged from the file ("degrees", "radians") when the project assigns none.
    const brisel::core::PlaneAngleDecision angle = brisel::core::decide_plane_angle_unit(decoder, project);
    decoder.set_plane_angle_to_radians(angle.to_radians);
    out["plane_angle_to_radians"] = decoder.plane_angle_to_radians();
    out["plane_angle_unit"] = std::string(angle.basis_name());
    out["plane_angle_reason"] = angle.reason;
    const auto unit_fault = project ? brisel::core::describe_unit_assignment_fault(decoder, *project) : std::nullopt;
    const std::vector<std::string> unit_errors = unit_fault ? std::vector<std::string>{*unit_fault}
                                                            : std::vector<std::string>{};
    out["unit_errors"] = unit_errors;
    out["seconds"] = seconds;
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    for (const auto& e : scan_errors) std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.c_str());
    for (const auto& e : unit_errors) std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.c_str());
    if (brisel::probe::nothing_read(content, records)) return 1;
    return records == decoded && scan_errors.empty() ? 0 : 1;
}

}  // namespace

PROBE_COMMAND("decode-all", "FILE  decode every record; count, errors, unit scales", run_decode_all);
