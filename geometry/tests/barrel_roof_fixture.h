#pragma once
// A wall under a barrel roof, as exporters write it: the wall's extrusion clipped by a chain of
// polygonal bounded half-spaces, one per facet of the roof. Shared by the boolean tests and the
// bench that writes a model of such walls.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace brisel::geometry::testing {

enum class FacetStyle {
    // Each half-space's plane is its facet's plane (normal up, material above it), its polygon
    // the facet's strip in plan, swept up along the world's Z axis.
    StripInPlan,
    // Each half-space's Position lies in its facet's plane (normal down, AgreementFlag T), its
    // polygon the facet widened along the slope, swept along the facet's normal.
    PolygonInPlane,
};

struct BarrelRoofWall {
    std::string records;     // "#id=...;" lines
    std::uint32_t top = 0;   // the outermost boolean result
    std::uint32_t host = 0;  // the wall's extrusion
    double volume = 0.0;     // of the wall below the roof
};

inline std::string barrel_real(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".";
    return s;
}

// The wall box [0, 8] x [0, 1] x [0, height] (in the coordinates of its placement) under the roof
// through the points x_k = 8k / facets, z_k = 4 + (16 - (x_k - 4)^2) / 8, a vault rising from 4 at
// the walls to 6 at the crown, above which the wall must reach (for 8 facets the corners lie on binary fractions). Ids
// from `base` on.
// `valley`: the vault turned over, from 6 at the walls down to 4 in the middle; there a facet's
// plane beyond its strip runs through the wall below the other facets.
inline BarrelRoofWall barrel_roof_wall(std::uint32_t base, int facets, FacetStyle style, double height = 8.0,
                                       bool valley = false) {
    BarrelRoofWall w;
    std::string& r = w.records;
    const auto id = [&](std::uint32_t k) { return "#" + std::to_string(base + k); };
    const auto point3 = [&](double x, double y, double z) {
        return "IFCCARTESIANPOINT((" + barrel_real(x) + "," + barrel_real(y) + "," + barrel_real(z) + "))";
    };
    const auto point2 = [&](double x, double y) {
        return "IFCCARTESIANPOINT((" + barrel_real(x) + "," + barrel_real(y) + "))";
    };
    r += id(0) + "=IFCCARTESIANPOINT((0.,0.,0.));" + id(1) + "=IFCDIRECTION((0.,0.,1.));" + id(2) +
         "=IFCAXIS2PLACEMENT3D(" + id(0) + ",$,$);\n";
    r += id(3) + "=IFCCARTESIANPOINT((4.,0.5));" + id(4) + "=IFCAXIS2PLACEMENT2D(" + id(3) + ",$);" + id(5) +
         "=IFCRECTANGLEPROFILEDEF(.AREA.,$," + id(4) + ",8.,1.);" + id(6) + "=IFCEXTRUDEDAREASOLID(" + id(5) + "," +
         id(2) + "," + id(1) + "," + barrel_real(height) + ");\n";
    w.host = base + 6;
    const auto arch = [valley](double x) {
        const double rise = (16.0 - (x - 4.0) * (x - 4.0)) / 8.0;
        return valley ? 6.0 - rise : 4.0 + rise;
    };
    std::string previous = id(6);
    for (int k = 0; k < facets; ++k) {
        const double x0 = 8.0 * k / facets, x1 = 8.0 * (k + 1) / facets;
        const double z0 = arch(x0), z1 = arch(x1);
        const double s = (z1 - z0) / (x1 - x0);
        w.volume += 0.5 * (z0 + z1) * (x1 - x0);
        const std::uint32_t f = 10 + 20 * static_cast<std::uint32_t>(k);
        const auto n = [&](std::uint32_t j) { return id(f + j); };
        r += n(0) + "=" + point3(x0, 0.0, z0) + ";";
        if (style == FacetStyle::StripInPlan) {
            r += n(1) + "=IFCDIRECTION((" + barrel_real(-s) + ",0.,1.));" + n(2) + "=IFCAXIS2PLACEMENT3D(" + n(0) +
                 "," + n(1) + ",$);" + n(3) + "=IFCPLANE(" + n(2) + ");\n";
            r += n(4) + "=" + point2(x0, -1.0) + ";" + n(5) + "=" + point2(x1, -1.0) + ";" + n(6) + "=" +
                 point2(x1, 2.0) + ";" + n(7) + "=" + point2(x0, 2.0) + ";\n";
            r += n(8) + "=IFCPOLYLINE((" + n(4) + "," + n(5) + "," + n(6) + "," + n(7) + "," + n(4) + "));" + n(9) +
                 "=IFCPOLYGONALBOUNDEDHALFSPACE(" + n(3) + ",.F.," + id(2) + "," + n(8) + ");\n";
        } else {
            // Z down the facet's normal, X up its slope: Y = Z x X runs along -y.
            const double len = std::hypot(x1 - x0, z1 - z0), margin = 4.0;
            r += n(1) + "=IFCDIRECTION((" + barrel_real(s) + ",0.,-1.));" + n(11) + "=IFCDIRECTION((1.,0.," +
                 barrel_real(s) + "));" + n(2) + "=IFCAXIS2PLACEMENT3D(" + n(0) + "," + n(1) + "," + n(11) + ");" +
                 n(3) + "=IFCPLANE(" + n(2) + ");\n";
            r += n(4) + "=" + point2(-margin, -2.0) + ";" + n(5) + "=" + point2(len + margin, -2.0) + ";" + n(6) + "=" +
                 point2(len + margin, 1.0) + ";" + n(7) + "=" + point2(-margin, 1.0) + ";\n";
            r += n(8) + "=IFCPOLYLINE((" + n(4) + "," + n(5) + "," + n(6) + "," + n(7) + "," + n(4) + "));" + n(9) +
                 "=IFCPOLYGONALBOUNDEDHALFSPACE(" + n(3) + ",.T.," + n(2) + "," + n(8) + ");\n";
        }
        r += n(12) + "=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.," + previous + "," + n(9) + ");\n";
        previous = n(12);
        w.top = base + f + 12;
    }
    return w;
}

}  // namespace brisel::geometry::testing
