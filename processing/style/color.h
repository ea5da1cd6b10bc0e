#pragma once

#include <cmath>

namespace brisel::processing {

// RGBA, each component in 0..1.
struct Color {
    float r = 0.8f, g = 0.8f, b = 0.8f, a = 1.0f;
    bool operator==(const Color&) const = default;
};

// Differs in any component; a component that is not a number counts as different.
inline bool color_differs(const Color& x, const Color& y) {
    return !(x.r == y.r) || !(x.g == y.g) || !(x.b == y.b) || !(x.a == y.a);
}

}  // namespace brisel::processing
