#pragma once
// The interface of a representation-item processor. The router owns one instance of each and
// registers it under every type it lists; the mesh comes back in the item's own coordinates and
// model length units (the router applies the unit scale and the element placement afterwards).
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "core/registry/processor_registry.h"
#include "core/types/ifc_type.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"

namespace brisel::geometry {

class GeometryProcessor {
public:
    virtual ~GeometryProcessor() = default;
    // Processors holding a ProfileProcessor store `detail` into it first, so the call's level is
    // the one used; that write is why this is not const.
    virtual GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                         const core::ProcessorRegistry& registry, DetailLevel detail) = 0;
    virtual std::vector<core::IfcType> supported_types() const = 0;
};

// The router's processors by type.
using ProcessorTable = std::unordered_map<core::IfcType, std::shared_ptr<GeometryProcessor>>;

}  // namespace brisel::geometry
