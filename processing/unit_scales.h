#pragma once
// Read before any meshing: the IfcProject's id by a plain text search, and the model's unit scales.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decoder/entity_decoder.h"

namespace brisel::processing {

struct UnitScales {
    std::optional<std::uint32_t> project_id;
    double length_unit_scale = 1.0;       // metres per model length unit
    double plane_angle_to_radians = 1.0;  // radians per model plane-angle unit
    // Set when the project names units that cannot be read (see describe_unit_assignment_fault).
    std::optional<std::string> fault;
};

// Id of the first "IFCPROJECT(" occurrence written as "#<digits> = IFCPROJECT(".
std::optional<std::uint32_t> find_project_id(std::string_view bytes);

// Never fails: what cannot be read falls back to 1.0. The quick readers run on the caller's
// decoder; a factor they decline is read by the full reader on a fresh index of the file.
UnitScales resolve_unit_scales(std::string_view bytes, std::optional<std::uint32_t> project_id,
                               core::EntityDecoder& decoder);

}  // namespace brisel::processing
