#pragma once
// Helpers for the router tests: a processor that returns a fixed mesh (so roads can be checked
// without a real geometry family), and small mesh accessors.

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/mesh.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry::testing {

class FixedMeshProcessor : public GeometryProcessor {
public:
    FixedMeshProcessor(std::vector<core::IfcType> types, Mesh mesh)
        : types_(std::move(types)), mesh_(std::move(mesh)) {}
    GeometryResult<Mesh> process(const core::DecodedEntity&, core::EntityDecoder&, const core::ProcessorRegistry&,
                                 DetailLevel) const override {
        ++calls;
        return mesh_;
    }
    std::vector<core::IfcType> supported_types() const override { return types_; }
    mutable int calls = 0;

private:
    std::vector<core::IfcType> types_;
    Mesh mesh_;
};

// One triangle with the given corners.
inline Mesh triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
    Mesh m;
    push_vertex(m, a, {0, 0, 1});
    push_vertex(m, b, {0, 0, 1});
    push_vertex(m, c, {0, 0, 1});
    m.indices = {0, 1, 2};
    return m;
}

inline Vec3 vertex(const Mesh& m, std::size_t v) {
    return {m.positions[3 * v] + m.origin[0], m.positions[3 * v + 1] + m.origin[1],
            m.positions[3 * v + 2] + m.origin[2]};
}

struct Box {
    Vec3 min{}, max{};
};
inline Box bounds_of(const Mesh& m) {
    const double inf = std::numeric_limits<double>::infinity();
    Box b{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (std::size_t v = 0; v < m.vertex_count(); ++v) {
        const Vec3 p = vertex(m, v);
        for (std::size_t a = 0; a < 3; ++a) {
            b.min[a] = std::fmin(b.min[a], p[a]);
            b.max[a] = std::fmax(b.max[a], p[a]);
        }
    }
    return b;
}

// A 4 x 0.2 x 3 m rectangular extrusion (#12, local box x 0..4, y 0..0.2, z 0..3) in a Body
// representation (#13), and a placement (#8) at (10, 20, 3) turned 90 degrees about z.
inline constexpr const char* kWallRecords =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#4=IFCCARTESIANPOINT((10.,20.,3.));\n"
    "#5=IFCDIRECTION((0.,0.,1.));\n#6=IFCDIRECTION((0.,1.,0.));\n#7=IFCAXIS2PLACEMENT3D(#4,#5,#6);\n"
    "#8=IFCLOCALPLACEMENT($,#7);\n#9=IFCCARTESIANPOINT((2.,0.1));\n#10=IFCAXIS2PLACEMENT2D(#9,$);\n"
    "#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,#10,4.,0.2);\n#12=IFCEXTRUDEDAREASOLID(#11,#2,#5,3.);\n"
    "#13=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#12));\n#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n"
    "#15=IFCWALL('g',$,$,$,$,#8,#14,$,$);\n";

inline void expect_box(const Mesh& m, const Vec3& lo, const Vec3& hi, double tol = 1e-5) {
    const Box b = bounds_of(m);
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(b.min[a], lo[a], tol) << "min axis " << a;
        EXPECT_NEAR(b.max[a], hi[a], tol) << "max axis " << a;
    }
}

}  // namespace brisel::geometry::testing
