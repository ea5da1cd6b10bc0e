/*
 * Forwards both B-spline surface types to one free function, which tells the rational one apart by
 * the entity's own type. The processor holds no state and does not use the registry it is given.
 */
#pragma once
// B-spline surfaces used directly as representation items: the whole surface as one mesh.
#include "geometry/processors/processor.h"

namespace brisel::geometry {

GeometryResult<Mesh> process_bspline_surface_item(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                  DetailLevel detail);

class BsplineSurfaceProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) const override {
        return process_bspline_surface_item(item, decoder, detail);
    }
    // A rational type added here also needs a branch in process_bspline_surface_item, or its
    // weights stay unread.
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcBSplineSurfaceWithKnots, core::IfcType::IfcRationalBSplineSurfaceWithKnots};
    }
};

}  // namespace brisel::geometry
