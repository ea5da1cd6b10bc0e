/*
 * Fails each item with a message that starts with the item's own type name; the decoder, registry
 * and detail level are ignored.
 */
#include "geometry/router/unavailable_processor.h"

#include <string>

namespace brisel::geometry {

GeometryResult<Mesh> UnavailableProcessor::process(const core::DecodedEntity& item, core::EntityDecoder&,
                                                   const core::ProcessorRegistry&, DetailLevel) {
    return geometry_fail(std::string(item.ifc_type.name()) + " processing not available");
}

}  // namespace brisel::geometry
