#pragma once
// CSG primitives: IfcBlock (a box from the origin to (X, Y, Z)) and IfcSphere (latitude-longitude
// rings whose resolution follows the detail level), each placed by its optional Position.
#include "geometry/processors/processor.h"

namespace brisel::geometry {

GeometryResult<Mesh> process_block(const core::DecodedEntity& item, core::EntityDecoder& decoder);
GeometryResult<Mesh> process_sphere(const core::DecodedEntity& item, core::EntityDecoder& decoder, DetailLevel detail);

class BlockProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel) const override {
        return process_block(item, decoder);
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcBlock}; }
};

class SphereProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) const override {
        return process_sphere(item, decoder, detail);
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcSphere}; }
};

}  // namespace brisel::geometry
