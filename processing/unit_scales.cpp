/*
 * Searches the raw text for the project record, then reads its units through the caller's decoder,
 * indexing the whole file anew only when the quick length reader gives nothing.
 */
#include "processing/unit_scales.h"

#include <cstring>

#include "core/parser/scanner.h"
#include "core/units.h"
#include "processing/parallel_scan.h"

namespace brisel::processing {

std::optional<std::uint32_t> find_project_id(std::string_view bytes) {
    constexpr std::string_view kNeedle = "IFCPROJECT(";
    std::size_t from = 0;
    while (true) {
        const std::size_t h = bytes.find(kNeedle, from);
        if (h == std::string_view::npos) return std::nullopt;
        // A hit with no record id before it is passed over and the search resumes one byte later.
        if (auto id = core::record_id_before(bytes, h)) return id;
        from = h + 1;
    }
}

UnitScales resolve_unit_scales(std::string_view bytes, std::optional<std::uint32_t> project_id,
                               core::EntityDecoder& decoder) {
    UnitScales out;
    out.project_id = project_id ? project_id : find_project_id(bytes);
    // Decided before the early return, so a file without a project still gets an angle factor
    // while its length scale stays 1.0.
    out.plane_angle = core::decide_plane_angle_unit(decoder, out.project_id);
    out.plane_angle_to_radians = out.plane_angle.to_radians;
    if (!out.project_id) return out;
    const std::uint32_t id = *out.project_id;
    out.fault = core::describe_unit_assignment_fault(decoder, id);
    std::optional<double> length = core::quick_length_unit_scale(decoder, id);
    if (!length) {
        core::EntityDecoder fresh(bytes, scan_entity_index(bytes));
        length = core::resolve_length_unit_scale(fresh, id).value_or(1.0);
    }
    out.length_unit_scale = *length;
    return out;
}

}  // namespace brisel::processing
