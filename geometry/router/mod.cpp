/*
 * Sets up a router and its table from entity type to geometry processor. The constructor fills the
 * table through register_processor, and processor_for looks entries up in it. The factory
 * functions start from such a router and then set the unit scale and detail level. The rest
 * creates the caches that routers can share and answers small questions about the budget and the
 * offset.
 */
#include "geometry/router/mod.h"

#include <cmath>

#include "geometry/csg/budget.h"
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

using core::IfcType;

GeometryRouter::GeometryRouter() {
    // Registration order is fixed: it is the order of the processor table.
    register_processor(std::make_unique<ExtrudedAreaSolidProcessor>());
    register_processor(std::make_unique<ExtrudedAreaSolidTaperedProcessor>());
    register_processor(std::make_unique<TriangulatedFaceSetProcessor>());
    register_processor(std::make_unique<PolygonalFaceSetProcessor>());
    register_processor(std::make_unique<FacetedBrepProcessor>());
    register_processor(std::make_unique<BooleanResultProcessor>());
    register_processor(std::make_unique<SweptDiskSolidProcessor>());
    register_processor(std::make_unique<RevolvedAreaSolidProcessor>());
    register_processor(std::make_unique<DirectrixSweptAreaSolidProcessor>());
    register_processor(std::make_unique<SectionedSolidHorizontalProcessor>());
    register_processor(std::make_unique<AdvancedBrepProcessor>());
    register_processor(std::make_unique<BsplineSurfaceProcessor>());
    // Both surface model processors receive the advanced face function as an argument, so they can
    // call it without naming it themselves.
    register_processor(std::make_unique<ShellBasedSurfaceModelProcessor>(process_advanced_face));
    register_processor(std::make_unique<FaceBasedSurfaceModelProcessor>(process_advanced_face));
    register_processor(std::make_unique<BlockProcessor>());
    register_processor(std::make_unique<SphereProcessor>());
    register_processor(std::make_unique<CsgSolidProcessor>());
    register_processor(std::make_unique<AlignmentProcessor>());
}

GeometryRouter GeometryRouter::with_unit_scale(double scale) {
    GeometryRouter r;
    r.unit_scale = scale;
    return r;
}

GeometryRouter GeometryRouter::with_scale_and_detail(double scale, DetailLevel level) {
    GeometryRouter r;
    r.unit_scale = scale;
    // Set directly and not through set_detail, since a new router has no cached meshes to discard.
    r.detail_ = level;
    return r;
}

// Each call makes a new, empty table; routers share meshes only when they are given the same
// pointer.
std::shared_ptr<SharedMapMeshCache> GeometryRouter::new_shared_map_mesh_cache() {
    return std::make_shared<SharedMapMeshCache>();
}

std::shared_ptr<SharedDedupCache> GeometryRouter::new_shared_dedup_cache() {
    return std::make_shared<SharedDedupCache>();
}

void GeometryRouter::set_detail(DetailLevel level) {
    if (level == detail_) return;
    detail_ = level;
    // Only the router's own cache is emptied; a shared map-mesh cache keeps its entries.
    map_mesh_cache.clear();
}

// One processor object serves all its supported types, which is why ownership becomes shared.
void GeometryRouter::register_processor(std::unique_ptr<GeometryProcessor> processor) {
    std::shared_ptr<GeometryProcessor> shared(std::move(processor));
    // Processors that mesh operands get the table itself, so they also see processors registered
    // after them.
    if (auto* booleans = dynamic_cast<CsgFailureSource*>(shared.get())) booleans->bind_processor_table(processors_);
    for (IfcType t : shared->supported_types()) (*processors_)[t] = shared;
}

// The pointer is not owning and is null for a type without an entry. Replacing that entry can end
// the processor's life.
GeometryProcessor* GeometryRouter::processor_for(IfcType type) const {
    auto it = processors_->find(type);
    return it == processors_->end() ? nullptr : it->second.get();
}

bool csg_budget_exhausted() { return csg::csg_budget_exhausted(); }

// Written as a negated equality so that NaN counts as due, while -0.0 equals 0.0 and does not.
bool offset_is_due(const Vec3& o) { return !(o[0] == 0.0) || !(o[1] == 0.0) || !(o[2] == 0.0); }

}  // namespace brisel::geometry
