#pragma once
// Small geometric operations the openings code is built from: frame changes of meshes, box and
// frame recognition of opening bodies, overlap clusters, closedness tests and axis matching.
// Pure functions; meshes are read as stored (the origin is not added).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/mesh.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry::voids {

using Frame = std::array<Vec3, 3>;

struct Bounds {
    Vec3 min{};
    Vec3 max{};
};

// q_k = a_k . (p - c); normals n'_k = a_k . n; origin kept.
Mesh to_local_frame(const Mesh& mesh, const Frame& frame, const Vec3& centre);
// p' = c + q0 a0 + q1 a1 + q2 a2; the inverse of to_local_frame.
Mesh from_local_frame(const Mesh& mesh, const Frame& frame, const Vec3& centre);
// Per-coordinate bounds in the frame; none without vertices or with a non-finite bound.
std::optional<Bounds> local_frame_bounds(const Mesh& mesh, const Frame& frame, const Vec3& centre);
// m = (X.x, Y.x, Z.x, X.y, Y.y, Z.y, X.z, Y.z, Z.z), offset = box centre minus the mesh origin:
// coordinates along the box axes about its centre; normals zero; origin zero.
Mesh mesh_to_box_frame(const Mesh& mesh, const std::array<double, 9>& m, const Vec3& offset);
// b = (X, Y, Z): back to the model frame, with the box centre as origin.
Mesh mesh_from_box_frame(const Mesh& mesh, const std::array<double, 9>& b, const Vec3& centre);

// Entry j = (i, sign): coordinate j is carried by vector i (a signed permutation within tol).
using AxisPermutation = std::array<std::pair<int, double>, 3>;
std::optional<AxisPermutation> axis_permutation(const std::array<Vec3, 3>& w, double tol);

// Groups of boxes that overlap or lie within kBoxContact on every axis, transitively.
std::size_t count_overlap_clusters(const std::vector<CutBox>& boxes);

// A possibly rotated rectangular box: three orthogonal normal classes, two planes each.
bool is_box_mesh(const Mesh& mesh);

struct NormalClass {
    Vec3 normal{};
    double weight = 0.0;
};
// The normals of the classes other than `chosen` that lie within 75.5 degrees of a right angle
// to `axis` (|normal . axis| < 0.25), in class order.
std::vector<Vec3> collect_points_near_plane(const std::vector<NormalClass>& classes, std::size_t chosen,
                                            const Vec3& axis);
// The own axes of an opening body: cut axis first, then two in-plane axes.
std::optional<Frame> opening_local_frame(const Mesh& mesh, const std::optional<Vec3>& hint);

double signed_volume(const Mesh& mesh);
// Every edge (vertices keyed on a 1e-4 grid) used by exactly two triangles.
bool is_closed_mesh(const Mesh& mesh);
// Every directed edge (exact f32 positions) matched by as many running the other way.
bool is_closed_oriented_mesh(const Mesh& mesh);

// f32 bounds of complete position triples, NaN ignored, widened to f64 (see positions_bounds).
Bounds mesh_bounds(const Mesh& mesh);

}  // namespace brisel::geometry::voids
