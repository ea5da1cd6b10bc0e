// Meshes hostile advanced B-reps and B-spline surfaces: faces whose surfaces, edge curves, trims,
// knots, weights, degrees and control grids come from the input.

#include "geometry/fuzz/item_harness.h"

using brisel::core::IfcType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brisel::geometry::fuzz::run_items(
        data, size,
        {IfcType::IfcAdvancedBrep, IfcType::IfcAdvancedBrepWithVoids, IfcType::IfcBSplineSurfaceWithKnots,
         IfcType::IfcRationalBSplineSurfaceWithKnots, IfcType::IfcShellBasedSurfaceModel});
    return 0;
}
