#pragma once
// Quick extent of a model's points straight from the raw records (no index, no decoder): the
// locations of 3D placements and any point more than 1000 units from the origin on some axis;
// when there is no such point, all points. Used to decide the model origin shift.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace brisel::core {

struct ModelBounds {
    std::array<double, 3> min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::max()};
    std::array<double, 3> max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max()};
    std::uint64_t count = 0;  // min and max mean something only when count > 0
};

ModelBounds scan_model_bounds(std::string_view content);

struct PointCoords {
    double x = 0.0;
    double y = 0.0;
    std::optional<double> z;
};

// x, y and optional z of a point record: the comma-separated fields between the first "((" and
// the last "))", each trimmed and parsed whole.
std::optional<PointCoords> parse_point_coords(std::string_view record);

}  // namespace brisel::core
