#pragma once
// A 2D point of a sampled curve or profile ring, x and y in the file's length unit.

#include <ostream>
#include <vector>

namespace brisel::geometry {

struct Point2 {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point2&) const = default;
};

// Readable test failure output.
inline std::ostream& operator<<(std::ostream& os, const Point2& p) { return os << '(' << p.x << ", " << p.y << ')'; }

using Ring2 = std::vector<Point2>;

}  // namespace brisel::geometry
