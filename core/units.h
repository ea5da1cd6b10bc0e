#pragma once
// The project's unit scales: metres per model length unit and radians per model plane-angle
// unit, read from IfcProject -> IfcUnitAssignment. Quick readers answer only what they can settle
// cheaply; resolvers handle every case (conversion-based units included).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decoder/entity_decoder.h"
#include "core/errors/core_error.h"

namespace brisel::core {

// Factor of an SI prefix enumeration name ("MILLI" -> 0.001); 1.0 for anything else.
double si_prefix_factor(std::string_view prefix);
// Metres per unit of a named length unit ("foot", "'INCH'", ...; upper-cased first), or none.
std::optional<double> named_length_unit_factor(std::string_view name);

// Id of the first record typed exactly "IFCPROJECT" (as written), scanning from the DATA section.
std::optional<std::uint32_t> find_project_id(std::string_view content);

// What makes the project's units unreadable, when its UnitsInContext is set but names no record,
// a record that does not parse, or one that is not a unit assignment (the project itself, a
// point, ...), or the assignment holds no unit list: the model is then read in metres and
// radians, and this says so. None for a sound declaration, an unset one, or no such project.
std::optional<std::string> describe_unit_assignment_fault(EntityDecoder& decoder, std::uint32_t project_id);

// None when the length unit is conversion-based or units fail to decode.
std::optional<double> quick_length_unit_scale(EntityDecoder& decoder, std::uint32_t project_id);
std::optional<double> quick_plane_angle_to_radians(EntityDecoder& decoder, std::uint32_t project_id);
// Errors only when the project or its unit assignment cannot be decoded.
CoreResult<double> resolve_length_unit_scale(EntityDecoder& decoder, std::uint32_t project_id);
CoreResult<double> resolve_plane_angle_to_radians(EntityDecoder& decoder, std::uint32_t project_id);

// How the model's plane-angle factor was settled: once per model, and every angle of the model is
// read with it.
struct PlaneAngleDecision {
    enum class Basis : std::uint8_t {
        Assigned,       // the project names the unit
        JudgedDegrees,  // it names none, and the file's own angles are degrees
        JudgedRadians,  // it names none, and nothing in the file says degrees
        Default,        // no project, or units that cannot be read: radians
    };
    double to_radians = 1.0;
    Basis basis = Basis::Default;
    std::string reason;  // why, in a sentence for a report

    // "assigned", "degrees", "radians" or "default".
    std::string_view basis_name() const;
};

// Evidence, in a model whose project names no plane-angle unit, that its angles are degrees: a
// trimmed circle or ellipse whose IFCPARAMETERVALUE trim lies beyond a full turn in radians (the
// parameter of a conic is its angle), else a composite curve of trimmed conics, lines and
// polylines whose segments meet when those trims are read as degrees and not as radians. Only
// records written as IFCTRIMMEDCURVE and IFCCOMPOSITECURVE are looked at, the first in file order
// decides. None: no evidence, angles stay radians.
std::optional<std::string> degree_evidence(EntityDecoder& decoder);

// The unit the project assigns (as the resolver reads it); when it assigns none (no plane-angle
// unit among readable units, or no units at all) the unit is judged from the file by
// degree_evidence. No project, or units that cannot be read: radians.
PlaneAngleDecision decide_plane_angle_unit(EntityDecoder& decoder, std::optional<std::uint32_t> project_id);

}  // namespace brisel::core
