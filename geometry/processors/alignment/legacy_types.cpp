/*
 * Looks up the earlier schema's alignment types by name once and shares them as one constant
 * table.
 */
#include "geometry/processors/alignment/legacy_types.h"

namespace brisel::geometry {

const AlignmentTypes& alignment_types() {
    using core::IfcType;
    // The static is initialised on the first call, safely across threads. Values are matched to
    // members by position, so this list must keep the order of the AlignmentTypes fields.
    static const AlignmentTypes t{IfcType::from_str("IFCALIGNMENTCURVE"),
                                  IfcType::from_str("IFCALIGNMENT2DHORIZONTAL"),
                                  IfcType::from_str("IFCALIGNMENT2DHORIZONTALSEGMENT"),
                                  IfcType::from_str("IFCLINESEGMENT2D"),
                                  IfcType::from_str("IFCCIRCULARARCSEGMENT2D"),
                                  IfcType::from_str("IFCTRANSITIONCURVESEGMENT2D"),
                                  IfcType::from_str("IFCALIGNMENT2DVERTICAL"),
                                  IfcType::from_str("IFCALIGNMENT2DVERSEGLINE"),
                                  IfcType::from_str("IFCALIGNMENT2DVERSEGCIRCULARARC"),
                                  IfcType::from_str("IFCALIGNMENT2DVERSEGPARABOLICARC")};
    return t;
}

}  // namespace brisel::geometry
