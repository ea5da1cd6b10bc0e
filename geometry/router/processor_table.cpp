/*
 * Builds the map from item type to processor and holds the one copy the process shares. A fresh
 * table is filled one processor at a time, and a processor that is a CsgFailureSource is given
 * that table before it is entered. The shared copy comes from the same builder on first use and is
 * handed out as const, so a caller who wants different entries has to build a table and change
 * that one.
 */
#include "geometry/router/processor_table.h"

#include "geometry/extrusion/loft.h"
#include "geometry/processors/advanced_face/advanced_brep.h"
#include "geometry/processors/advanced_face/bspline_surface_item.h"
#include "geometry/processors/alignment/alignment_processor.h"
#include "geometry/processors/alignment/sectioned_solid.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/processors/brep/csg_primitives.h"
#include "geometry/processors/brep/csg_solid.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/brep/surface_model.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/processors/swept/directrix.h"
#include "geometry/processors/swept/disk.h"
#include "geometry/processors/swept/revolved.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"

namespace brisel::geometry {

void enter_processor(const std::shared_ptr<ProcessorTable>& table, std::unique_ptr<GeometryProcessor> processor) {
    // The cast gives null for a processor that is not a CsgFailureSource, and such a processor
    // skips the binding. This has to come before the move below, which leaves `processor` empty.
    if (auto* booleans = dynamic_cast<CsgFailureSource*>(processor.get())) booleans->bind_processor_table(table);
    std::shared_ptr<const GeometryProcessor> shared(std::move(processor));
    // One instance serves all the types it lists. A type that is already present is overwritten,
    // so the processor entered last is the one found.
    for (core::IfcType t : shared->supported_types()) (*table)[t] = shared;
}

std::shared_ptr<ProcessorTable> make_processor_table() {
    auto table = std::make_shared<ProcessorTable>();
    auto add = [&](std::unique_ptr<GeometryProcessor> p) { enter_processor(table, std::move(p)); };
    // Registration order is fixed: it is the order of the processor table.
    add(std::make_unique<ExtrudedAreaSolidProcessor>());
    add(std::make_unique<ExtrudedAreaSolidTaperedProcessor>());
    add(std::make_unique<TriangulatedFaceSetProcessor>());
    add(std::make_unique<PolygonalFaceSetProcessor>());
    add(std::make_unique<FacetedBrepProcessor>());
    add(std::make_unique<BooleanResultProcessor>());
    add(std::make_unique<SweptDiskSolidProcessor>());
    add(std::make_unique<RevolvedAreaSolidProcessor>());
    add(std::make_unique<DirectrixSweptAreaSolidProcessor>());
    add(std::make_unique<SectionedSolidHorizontalProcessor>());
    add(std::make_unique<AdvancedBrepProcessor>());
    add(std::make_unique<BsplineSurfaceProcessor>());
    add(std::make_unique<ShellBasedSurfaceModelProcessor>(process_advanced_face));
    add(std::make_unique<FaceBasedSurfaceModelProcessor>(process_advanced_face));
    add(std::make_unique<BlockProcessor>());
    add(std::make_unique<SphereProcessor>());
    add(std::make_unique<CsgSolidProcessor>());
    add(std::make_unique<AlignmentProcessor>());
    return table;
}

const std::shared_ptr<const ProcessorTable>& shared_processor_table() {
    // Initialisation of a local static is thread-safe: threads that race on the first call wait
    // for one build and then see the same table.
    static const std::shared_ptr<const ProcessorTable> table = make_processor_table();
    return table;
}

const core::ProcessorRegistry& shared_processor_registry() {
    // Lives until the process ends, so routers can keep its plain address.
    static const core::ProcessorRegistry registry;
    return registry;
}

}  // namespace brisel::geometry
