#pragma once
// The interface of a representation-item processor. One instance of each is entered in the
// process-wide processor table under every type it lists and shared by all routers and threads,
// so a processor keeps no state between calls: `process` is const. The mesh comes back in the
// item's own coordinates and model length units (the router applies the unit scale and the
// element placement afterwards).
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
    virtual GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                         const core::ProcessorRegistry& registry, DetailLevel detail) const = 0;
    virtual std::vector<core::IfcType> supported_types() const = 0;
};

// The processors by type.
using ProcessorTable = std::unordered_map<core::IfcType, std::shared_ptr<const GeometryProcessor>>;

}  // namespace brisel::geometry
