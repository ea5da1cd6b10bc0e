// Meshes hostile alignments and sectioned solids: curve segments, layouts, spirals, distances and
// cross-section profiles from the input.

#include "geometry/fuzz/item_harness.h"

using brisel::core::IfcType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brisel::geometry::fuzz::run_items(data, size, {IfcType::IfcAlignment, IfcType::IfcSectionedSolidHorizontal});
    return 0;
}
