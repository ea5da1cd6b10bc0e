#include "core/registry/processor_registry.h"

namespace brisel::core {

ProcessorRegistry::ProcessorRegistry() {
    using P = ProfileCategory;
    map_.reserve(15);
    for (IfcType t : {IfcType::IfcRectangleProfileDef, IfcType::IfcRoundedRectangleProfileDef,
                      IfcType::IfcCircleProfileDef, IfcType::IfcCircleHollowProfileDef,
                      IfcType::IfcRectangleHollowProfileDef, IfcType::IfcIShapeProfileDef,
                      IfcType::IfcAsymmetricIShapeProfileDef, IfcType::IfcLShapeProfileDef,
                      IfcType::IfcUShapeProfileDef, IfcType::IfcTShapeProfileDef, IfcType::IfcCShapeProfileDef,
                      IfcType::IfcZShapeProfileDef})
        map_.emplace(t, P::Parametric);
    map_.emplace(IfcType::IfcArbitraryClosedProfileDef, P::Arbitrary);
    map_.emplace(IfcType::IfcArbitraryProfileDefWithVoids, P::Arbitrary);
    map_.emplace(IfcType::IfcCompositeProfileDef, P::Composite);
}

std::optional<ProfileCategory> ProcessorRegistry::profile_category(IfcType type) const {
    if (map_.empty()) return std::nullopt;
    if (auto it = map_.find(type); it != map_.end()) return it->second;
    return std::nullopt;
}

}  // namespace brisel::core
