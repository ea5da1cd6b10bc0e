#pragma once
// The entities of the earlier (IFC4x1) alignment schema that the type tables lack: each is an
// Unknown type carrying the CRC-32 of its upper-case name, resolved once per process.

#include "core/types/ifc_type.h"

namespace brisel::geometry {

struct AlignmentTypes {
    core::IfcType curve;               // IFCALIGNMENTCURVE
    core::IfcType horizontal;          // IFCALIGNMENT2DHORIZONTAL
    core::IfcType horizontal_segment;  // IFCALIGNMENT2DHORIZONTALSEGMENT
    core::IfcType line;                // IFCLINESEGMENT2D
    core::IfcType arc;                 // IFCCIRCULARARCSEGMENT2D
    core::IfcType transition;          // IFCTRANSITIONCURVESEGMENT2D
    core::IfcType vertical;            // IFCALIGNMENT2DVERTICAL
    core::IfcType ver_line;            // IFCALIGNMENT2DVERSEGLINE
    core::IfcType ver_arc;             // IFCALIGNMENT2DVERSEGCIRCULARARC
    core::IfcType ver_parabola;        // IFCALIGNMENT2DVERSEGPARABOLICARC
};

const AlignmentTypes& alignment_types();

}  // namespace brisel::geometry
