/*
 * Fills a fixed table of profile types and their categories on construction, then answers lookups
 * by walking it row by row.
 */
#include "core/registry/processor_registry.h"

namespace brisel::core {

ProcessorRegistry::ProcessorRegistry() {
    using P = ProfileCategory;
    // `n` runs through the rows in order: 12 parametric, 2 arbitrary and 1 composite make the 15
    // of kRows. A new type needs kRows raised with it, or the write goes past the array.
    std::size_t n = 0;
    for (IfcType t :
         {IfcType::IfcRectangleProfileDef, IfcType::IfcRoundedRectangleProfileDef, IfcType::IfcCircleProfileDef,
          IfcType::IfcCircleHollowProfileDef, IfcType::IfcRectangleHollowProfileDef, IfcType::IfcIShapeProfileDef,
          IfcType::IfcAsymmetricIShapeProfileDef, IfcType::IfcLShapeProfileDef, IfcType::IfcUShapeProfileDef,
          IfcType::IfcTShapeProfileDef, IfcType::IfcCShapeProfileDef, IfcType::IfcZShapeProfileDef})
        rows_[n++] = {t, P::Parametric};
    rows_[n++] = {IfcType::IfcArbitraryClosedProfileDef, P::Arbitrary};
    rows_[n++] = {IfcType::IfcArbitraryProfileDefWithVoids, P::Arbitrary};
    rows_[n++] = {IfcType::IfcCompositeProfileDef, P::Composite};
}

std::optional<ProfileCategory> ProcessorRegistry::profile_category(IfcType type) const {
    // Every row is a known type, so an Unknown never matches.
    if (type.is_unknown()) return std::nullopt;
    for (const auto& [t, category] : rows_)
        if (t == type) return category;
    return std::nullopt;
}

}  // namespace brisel::core
