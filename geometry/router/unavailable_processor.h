#pragma once
// Placeholder for a processor whose family is not built yet: it claims its types so the table has
// its final shape, and fails every item with "<type> processing not available", which the router
// counts like any other reason an item could not be meshed.

#include <vector>

#include "geometry/router/processor.h"

namespace brisel::geometry {

class UnavailableProcessor : public GeometryProcessor {
public:
    explicit UnavailableProcessor(std::vector<core::IfcType> types) : types_(std::move(types)) {}
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry& registry, DetailLevel detail) override;
    std::vector<core::IfcType> supported_types() const override { return types_; }

private:
    std::vector<core::IfcType> types_;
};

}  // namespace brisel::geometry
