// Meshes hostile swept solids along directrices: curves, trims, parameters and reference
// directions from the input.

#include "geometry/fuzz/item_harness.h"

using brisel::core::IfcType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brisel::geometry::fuzz::run_items(
        data, size,
        {IfcType::IfcFixedReferenceSweptAreaSolid, IfcType::IfcSurfaceCurveSweptAreaSolid, IfcType::IfcSweptDiskSolid,
         IfcType::IfcSweptDiskSolidPolygonal, IfcType::IfcDirectrixCurveSweptAreaSolid,
         IfcType::IfcDirectrixDerivedReferenceSweptAreaSolid});
    return 0;
}
