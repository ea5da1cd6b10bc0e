/*
 * Builds world matrices from mapped-instance records, relates one occurrence to another and bakes
 * a source mesh into the output frame. Matrices hold 16 entries row by row, with the translation
 * at 3, 7 and 11. Given the same source matrix and origin, the relative transform applied to the
 * baked positions lands on the occurrence less the origin, so both functions must receive matching
 * arguments.
 */
#include "geometry/instancing/collate.h"

#include <cmath>

namespace brisel::geometry::instancing {

namespace {

RowMajorMatrix reduce_translation(RowMajorMatrix m, const Vec3& o) {
    m[3] -= o[0];
    m[7] -= o[1];
    m[11] -= o[2];
    return m;
}

}  // namespace

RowMajorMatrix instance_transform(const MappedInstance& record) {
    const Transform p = Transform::from_row_major(record.placement);
    if (!record.mapping) return multiply_transforms(p, Transform::identity()).to_row_major();
    return multiply_transforms(p, Transform::from_row_major(*record.mapping)).to_row_major();
}

std::optional<RelativeTransform> relative_instance_transform(const RowMajorMatrix& occurrence,
                                                             const RowMajorMatrix& source, const Vec3& origin) {
    // The origin comes off both matrices before inverting, because the result acts on points
    // already reduced by it. Take a source moved by 100 along x, an occurrence turned 180 degrees
    // about z and moved by 100, and origin 100: the relative translation is 0, where unreduced
    // matrices would give 200.
    const Transform a = Transform::from_row_major(reduce_translation(occurrence, origin));
    const auto b_inv = invert_transform(Transform::from_row_major(reduce_translation(source, origin)));
    if (!b_inv) return std::nullopt;
    const RowMajorMatrix r = multiply_transforms(a, *b_inv).to_row_major();
    RelativeTransform out;
    // Rounding waits until the double product is complete.
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<float>(r[i]);
    return out;
}

BakedGeometry bake_instance_positions(const Mesh& mesh, const RowMajorMatrix& t, const Vec3& o) {
    auto e = [&](int r, int c) { return t[static_cast<std::size_t>(4 * r + c)]; };
    BakedGeometry out;
    // A source that already had the offset taken off in its own frame holds p - o: t(p) - o is
    // then t(stored) + L o - o, so the translation gains L o.
    double shift_back[3] = {0.0, 0.0, 0.0};
    if (mesh.origin_shift_applied) {
        // With linear part 2, translation 5 and origin 10, the point 12 is stored as 2. The result
        // must be 24 + 5 - 10 = 19, and 2 * 2 + (5 + 20 - 10) gives it.
        for (int r = 0; r < 3; ++r) shift_back[r] = e(r, 0) * o[0] + e(r, 1) * o[1] + e(r, 2) * o[2];
    }
    out.positions.reserve(mesh.positions.size());
    for (std::size_t i = 0; i + 3 <= mesh.positions.size(); i += 3) {
        const double x = mesh.positions[i], y = mesh.positions[i + 1], z = mesh.positions[i + 2];
        const double w = e(3, 0) * x + e(3, 1) * y + e(3, 2) * z + e(3, 3);
        for (int r = 0; r < 3; ++r) {
            const double tr = mesh.origin_shift_applied ? e(r, 3) + shift_back[r] : e(r, 3);
            // The two offsets are subtracted first, so large values cancel before the small local
            // terms join.
            const double v = (e(r, 0) * x + e(r, 1) * y + e(r, 2) * z + (tr - o[static_cast<std::size_t>(r)])) / w;
            out.positions.push_back(static_cast<float>(v));
        }
    }

    // Normal matrix: cofactors of the 3x3 part over its determinant (the inverse transpose), or
    // the 3x3 part itself when it is singular.
    double l[3][3], n[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) l[r][c] = e(r, c);
    const double c00 = l[1][1] * l[2][2] - l[1][2] * l[2][1];
    const double c01 = l[1][2] * l[2][0] - l[1][0] * l[2][2];
    const double c02 = l[1][0] * l[2][1] - l[1][1] * l[2][0];
    const double d = l[0][0] * c00 + l[0][1] * c01 + l[0][2] * c02;
    if (d == 0.0) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) n[r][c] = l[r][c];
    } else {
        // For a scale of 2 along x alone, the cofactors 1, 2, 2 over d = 2 give 0.5, 1, 1, which
        // keeps normals perpendicular to slanted faces.
        const double cof[3][3] = {
            {c00, c01, c02},
            {l[0][2] * l[2][1] - l[0][1] * l[2][2], l[0][0] * l[2][2] - l[0][2] * l[2][0],
             l[0][1] * l[2][0] - l[0][0] * l[2][1]},
            {l[0][1] * l[1][2] - l[0][2] * l[1][1], l[0][2] * l[1][0] - l[0][0] * l[1][2],
             l[0][0] * l[1][1] - l[0][1] * l[1][0]},
        };
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) n[r][c] = cof[r][c] / d;
    }
    out.normals.reserve(mesh.normals.size());
    for (std::size_t i = 0; i + 3 <= mesh.normals.size(); i += 3) {
        const double v[3] = {mesh.normals[i], mesh.normals[i + 1], mesh.normals[i + 2]};
        double m[3];
        for (int r = 0; r < 3; ++r) m[r] = n[r][0] * v[0] + n[r][1] * v[1] + n[r][2] * v[2];
        const double sq = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
        // A zero normal stays zero instead of becoming NaN.
        if (sq != 0.0) {
            const double len = std::sqrt(sq);
            for (double& c : m) c /= len;
        }
        for (double c : m) out.normals.push_back(static_cast<float>(c));
    }
    // Vertices were written in their stored order, so the indices still match.
    out.indices = mesh.indices;
    return out;
}

}  // namespace brisel::geometry::instancing
