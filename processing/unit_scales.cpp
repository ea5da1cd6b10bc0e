#include "processing/unit_scales.h"

#include <cstring>

#include "core/parser/scanner.h"
#include "core/units.h"
#include "processing/parallel_scan.h"

namespace brisel::processing {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The id of the record whose type name starts at `h`, or none when the bytes before it are not
// "#<digits> =" (whitespace allowed around the equals sign).
std::optional<std::uint32_t> id_before(std::string_view bytes, std::size_t h) {
    if (h == 0) return std::nullopt;
    std::size_t i = h;
    while (i > 0 && core::is_step_whitespace(static_cast<unsigned char>(bytes[i - 1]))) --i;
    if (i == 0 || bytes[i - 1] != '=' || i - 1 == 0) return std::nullopt;
    --i;  // at '='
    while (i > 0 && core::is_step_whitespace(static_cast<unsigned char>(bytes[i - 1]))) --i;
    const std::size_t digits_end = i;
    while (i > 0 && is_digit(bytes[i - 1])) --i;
    if (i == digits_end || i == 0 || bytes[i - 1] != '#') return std::nullopt;
    std::uint32_t id = 0;
    for (std::size_t k = i; k < digits_end; ++k) id = id * 10u + static_cast<std::uint32_t>(bytes[k] - '0');
    return id;
}

}  // namespace

std::optional<std::uint32_t> find_project_id(std::string_view bytes) {
    constexpr std::string_view kNeedle = "IFCPROJECT(";
    std::size_t from = 0;
    while (true) {
        const std::size_t h = bytes.find(kNeedle, from);
        if (h == std::string_view::npos) return std::nullopt;
        if (auto id = id_before(bytes, h)) return id;
        from = h + 1;
    }
}

UnitScales resolve_unit_scales(std::string_view bytes, std::optional<std::uint32_t> project_id,
                               core::EntityDecoder& decoder) {
    UnitScales out;
    out.project_id = project_id ? project_id : find_project_id(bytes);
    if (!out.project_id) return out;
    const std::uint32_t id = *out.project_id;
    out.fault = core::describe_unit_assignment_fault(decoder, id);
    std::optional<double> length = core::quick_length_unit_scale(decoder, id);
    std::optional<double> angle = core::quick_plane_angle_to_radians(decoder, id);
    if (!length || !angle) {
        core::EntityDecoder fresh(bytes, scan_entity_index(bytes));
        if (!length) length = core::resolve_length_unit_scale(fresh, id).value_or(1.0);
        if (!angle) angle = core::resolve_plane_angle_to_radians(fresh, id).value_or(1.0);
    }
    out.length_unit_scale = *length;
    out.plane_angle_to_radians = *angle;
    return out;
}

}  // namespace brisel::processing
