#pragma once
// One element's material layer set usage, as the pipeline reads it from the model's material
// associations; the router slices layered elements with it.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brisel::geometry {

struct MaterialLayerUsage {
    std::vector<std::pair<double, std::uint32_t>> layers;  // (thickness in model units, material id or 0)
    double sense = 1.0;                                    // +1 POSITIVE, -1 NEGATIVE
    double offset = 0.0;                                   // OffsetFromReferenceLine, model units
    std::uint8_t axis = 1;                                 // 0 AXIS1, 1 AXIS2, 2 AXIS3: the placement's x, y or z axis
};

// Keyed by the element's express id; an entry without a usage counts as no entry.
using MaterialLayerTable = std::unordered_map<std::uint32_t, std::optional<MaterialLayerUsage>>;

}  // namespace brisel::geometry
