#pragma once
// Read before any meshing: the IfcProject's id by a plain text search, and the model's unit scales.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decoder/entity_decoder.h"
#include "core/units.h"

namespace brisel::processing {

struct UnitScales {
    std::optional<std::uint32_t> project_id;
    double length_unit_scale = 1.0;       // metres per model length unit
    double plane_angle_to_radians = 1.0;  // radians per model plane-angle unit
    // How that factor was settled: assigned by the project, or judged from the file when it
    // assigns none.
    core::PlaneAngleDecision plane_angle;
    // Set when the project names units that cannot be read (see describe_unit_assignment_fault).
    std::optional<std::string> fault;
};

// Id of the first "IFCPROJECT(" occurrence written as "#<digits> = IFCPROJECT(".
std::optional<std::uint32_t> find_project_id(std::string_view bytes);

// Never fails: what cannot be read falls back to 1.0. The quick length reader runs on the caller's
// decoder; a factor it declines is read by the full reader on a fresh index of the file. The
// plane angle is decided once for the model on the caller's decoder (decide_plane_angle_unit).
UnitScales resolve_unit_scales(std::string_view bytes, std::optional<std::uint32_t> project_id,
                               core::EntityDecoder& decoder);

}  // namespace brisel::processing
