#pragma once
// Which pieces of an arrangement form the result of a difference, union or intersection, and in
// which orientation. Each piece is judged by its centroid: on a face of the other operand (the
// two faces' orientations decide), near a coplanar contact (probes just in front of and behind
// it decide), or else inside or outside by the parity of ray crossings.

#include <array>
#include <span>
#include <vector>

#include "geometry/csg/arrangement.h"
#include "geometry/csg/failure.h"
#include "geometry/csg/soup.h"

namespace brisel::geometry::csg {

using SoupBox = std::array<double, 6>;  // min x, y, z, max x, y, z

// What the pieces of the first operand are judged against: one or more target soups, each with
// its padded box and ray length. The three lists correspond by index.
struct ClassifyTargets {
    std::vector<SoupBox> boxes;
    std::vector<double> ray_lengths;
    std::vector<std::span<const KernelTriangle>> soups;
};

// Not normalised; every component positive.
inline constexpr Vec3 kRayDirection = {0.3015113, 0.5573281, 0.7738901};

// 2 max(1, largest |coordinate|) + 1; 3 for an empty soup.
double soup_ray_length(std::span<const KernelTriangle> soup);
// Per soup its corner box widened by pad on every side; an empty soup's box contains nothing.
std::vector<SoupBox> padded_soup_boxes(std::span<const std::span<const KernelTriangle>> soups, double pad);
// The targets for one soup, padded as the two-operand classification pads them.
ClassifyTargets single_target(std::span<const KernelTriangle> soup);

// The end of a ray from p along kRayDirection that has left `box`: at least `min_length` long, and
// longer when p lies so deep in the box that the minimum would end inside it.
Vec3 ray_end_leaving_box(const Vec3& p, const SoupBox& box, double min_length);

// The segment s-e passes through the triangle's interior: it ends on neither side of its plane
// and its line misses every edge and corner. Exact.
bool segment_crosses_triangle(const Vec3& s, const Vec3& e, const KernelTriangle& w);
// c (taken in the triangle's plane) lies in the triangle, edges and corners included; a
// degenerate triangle contains nothing. Exact in the triangle's main projection.
bool triangle_contains_point(const KernelTriangle& w, const Vec3& c);

struct IndexedTarget;
// The targets with a box tree each, for many point queries.
class TargetIndex {
public:
    explicit TargetIndex(const ClassifyTargets& targets);
    ~TargetIndex();
    TargetIndex(TargetIndex&&) noexcept;
    TargetIndex& operator=(TargetIndex&&) noexcept;
    bool inside(const Vec3& p) const;
    bool on_face(const Vec3& p) const;

private:
    std::vector<IndexedTarget> targets_;
};

// Inside at least one target soup, by crossing parity of a ray that leaves the soup's box.
bool point_in_solid(const ClassifyTargets& targets, const Vec3& p);
// On a face of a target soup, exactly or within the shared-face tolerance.
bool point_on_face(const ClassifyTargets& targets, const Vec3& p);
// Inside, or on a face of, at least one target soup.
bool point_in_or_on_solid(const ClassifyTargets& targets, const Vec3& p);

// The f64 position of an interned point, converted once and cached in the arrangement.
Vec3 point_coords(const Arrangement& arrangement, PointId id);

// Rotated so the smallest id comes first, cyclic order kept (ties to the earlier position).
IdTriangle rotated_triple(const IdTriangle& t);

// The kept pieces: A's pieces judged against the targets, then B's judged against A (reversed
// for a difference). With several targets a piece of B whose outside lies in another target is
// not kept, so overlapping or abutting cutters leave no inner faces. A difference whose kept
// pieces leave edges open that the split at seam corners does not close takes in or leaves out
// the pieces beside them that lie within the face tolerance of the other operand, where that
// closes more than it opens, and fills what is still open where each loop is a sliver within the
// snap tolerance (then already split).
std::vector<IdTriangle> classify_faces(const Arrangement& arrangement, std::span<const KernelTriangle> a,
                                       const ClassifyTargets& targets, CsgOpKind op);
std::vector<IdTriangle> classify_and_select(const Arrangement& arrangement, std::span<const KernelTriangle> a,
                                            std::span<const KernelTriangle> b, CsgOpKind op);
std::vector<KernelTriangle> resolve_output_triangles(const Arrangement& arrangement, std::vector<IdTriangle> triples);

}  // namespace brisel::geometry::csg
