/*
 * Combines many triangle soups in one arrangement, either subtracting cutters from a host or
 * keeping the outer surface of all soups together. The difference joins the cutters into one list
 * with group sizes, arranges it against the host, removes repeated cutter faces, classifies the
 * pieces and turns point ids back into coordinates. The many-soup path classifies its pieces here,
 * by probing just off each one against every other soup. In both, a face shared in place and
 * orientation is left to the lowest-numbered soup, so input order decides which copy survives.
 */
#include "geometry/csg/nary_boolean.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "geometry/csg/arrangement.h"
#include "geometry/csg/classify.h"
#include "geometry/csg/grids.h"
#include "geometry/csg/mesh_query.h"
#include "geometry/csg/triangle_tree.h"
#include "geometry/kernel/rational.h"
#include "geometry/kernel/robust.h"

namespace brisel::geometry::csg {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
double max_abs(const Vec3& p) { return std::fmax(std::fabs(p[0]), std::fmax(std::fabs(p[1]), std::fabs(p[2]))); }

// Four times the face tolerance, where the absolute tolerance takes over once the ray is too short
// for the relative one to matter.
double pad_for(double ray_length) {
    return 4.0 * std::fmax(ray_length * kFaceRelativeTolerance, kFaceAbsoluteTolerance);
}

std::vector<std::span<const KernelTriangle>> spans_of(std::span<const TriangleSoup> soups) {
    return {soups.begin(), soups.end()};
}

ClassifyTargets cutter_targets(std::span<const TriangleSoup> cutters) {
    ClassifyTargets targets;
    targets.soups = spans_of(cutters);
    double r_max = 0.0;
    for (const TriangleSoup& c : cutters) {
        targets.ray_lengths.push_back(soup_ray_length(c));
        r_max = std::fmax(r_max, targets.ray_lengths.back());
    }
    // The padding follows the longest ray of all cutters, so it is known only after the loop and a
    // small cutter gets the same padding as the largest. The targets hold views, so the cutters
    // must outlive them.
    targets.boxes = padded_soup_boxes(targets.soups, pad_for(r_max));
    return targets;
}

// Whether the centroid p of a piece with normal n lies on a face of the soup that faces the same
// way: exactly on its plane, or within the shared-face tolerance.
bool on_same_face(const MeshQuery& s, const Vec3& p, const Vec3& n) {
    if (s.tree().empty() || !s.box_contains(p)) return false;
    const double tol = std::fmax(std::fmax(std::fmax(1.0, max_abs(p)), s.max_abs()) * kFaceRelativeTolerance,
                                 kFaceAbsoluteTolerance);
    std::vector<std::uint32_t> candidates = tree_point_query(s.tree(), p, 2.0 * tol);
    // The first triangle that holds the point decides the answer, so soup order is restored to
    // keep it independent of the tree's layout.
    std::sort(candidates.begin(), candidates.end());
    for (std::uint32_t i : candidates) {
        const KernelTriangle& w = s.soup()[i];
        const Vec3 nw = cross(sub(w[1], w[0]), sub(w[2], w[0]));
        const double l = dot(nw, nw);
        if (!(l != 0.0 && std::isfinite(l))) continue;
        const double d = dot(nw, sub(p, w[0]));
        // nw is not normalised, so d * d / l is the squared distance to the plane: nw = (0, 0, 4)
        // and a point 0.5 above give d = 2, l = 16 and 4 / 16 = 0.25. Comparing squares needs no
        // root.
        const bool on_plane = orient3d(w[0], w[1], w[2], p) == 0 || !(d * d / l > tol * tol);
        if (on_plane && triangle_contains_point(w, p)) return dot(nw, n) > 0.0;
    }
    return false;
}

// Where two cutters have a face in the same place and orientation, both copies would be judged
// alike and kept twice; only the piece of the lowest cutter stays.
void drop_repeated_cutter_faces(Arrangement& arrangement, const std::vector<std::uint32_t>& group_b,
                                std::span<const TriangleSoup> cutters) {
    if (cutters.size() < 2 || group_b.size() != arrangement.triangles_b.size()) return;
    std::vector<MeshQuery> indexed;
    indexed.reserve(cutters.size());
    for (const TriangleSoup& c : cutters) indexed.emplace_back(c);
    // Compacts in place: kept never passes k, so no unread entry is overwritten. coplanar_b runs
    // parallel to triangles_b and must move with it, while group_b keeps its old length and no
    // longer matches afterwards.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < arrangement.triangles_b.size(); ++k) {
        const IdTriangle t = arrangement.triangles_b[k];
        bool repeated = false;
        // Only lower cutters are asked, so cutter 0 keeps all its pieces and a face shared by
        // cutters 0 and 2 loses just the copy from 2. Copies facing opposite ways are both kept.
        if (group_b[k] > 0) {
            const Vec3 va = point_coords(arrangement, t[0]), vb = point_coords(arrangement, t[1]),
                       vc = point_coords(arrangement, t[2]);
            const Vec3 n = cross(sub(vb, va), sub(vc, va));
            const Vec3 centre = {((va[0] + vb[0]) + vc[0]) / 3.0, ((va[1] + vb[1]) + vc[1]) / 3.0,
                                 ((va[2] + vb[2]) + vc[2]) / 3.0};
            if (dot(n, n) != 0.0)
                for (std::uint32_t j = 0; j < group_b[k] && !repeated; ++j)
                    repeated = on_same_face(indexed[j], centre, n);
        }
        if (repeated) continue;
        arrangement.triangles_b[kept] = t;
        arrangement.coplanar_b[kept] = arrangement.coplanar_b[k];
        ++kept;
    }
    arrangement.triangles_b.resize(kept);
    arrangement.coplanar_b.resize(kept);
}

std::vector<KernelTriangle> difference_of(std::span<const KernelTriangle> host, std::span<const TriangleSoup> cutters,
                                          bool checked, bool& refused) {
    refused = false;
    if (cutters.empty()) return {host.begin(), host.end()};
    TriangleSoup flat;
    std::size_t total = 0;
    for (const TriangleSoup& c : cutters) total += c.size();
    flat.reserve(total);
    for (const TriangleSoup& c : cutters) flat.insert(flat.end(), c.begin(), c.end());
    // The sizes tell which cutter each flat triangle came from: sizes 12 and 8 give triangles 0 to
    // 11 to cutter 0 and 12 to 19 to cutter 1.
    std::vector<std::size_t> groups;
    groups.reserve(cutters.size());
    for (const TriangleSoup& c : cutters) groups.push_back(c.size());
    // Cutters that overlap each other are cut against each other too: a cutter face that runs
    // on into another cutter is otherwise kept or dropped whole.
    GroupedArrangement grouped = build_arrangement_grouped(host, flat, groups);
    Arrangement& arrangement = grouped.arrangement;
    // The flag is what separates a refusal from a difference that really is empty, since both
    // return no triangles.
    if (checked && arrangement.missing_constraints != 0) {
        refused = true;
        return {};
    }
    // This has to come before classification, which would otherwise judge and keep both copies.
    drop_repeated_cutter_faces(arrangement, grouped.group_b, cutters);
    std::vector<IdTriangle> triples = classify_faces(arrangement, host, cutter_targets(cutters), CsgOpKind::Difference);
    return resolve_output_triangles(arrangement, std::move(triples));
}

}  // namespace

// Uses the stored approximation when there is one; otherwise computes the point in rationals and
// rounds only at the end. Nothing is stored, so a repeated call repeats the work.
Vec3 point_coords_uncached(const PointInterner& interner, PointId id) {
    if (const std::optional<Vec3>& a = interner.approx(id)) return *a;
    const KernelPoint& p = interner.point(id);
    const kernel::RationalVec r = p.is_explicit() ? kernel::rational_coords(kernel::explicit_coord(p))
                                                  : kernel::rational_point(p);
    return {kernel::rational_to_f64(r[0]), kernel::rational_to_f64(r[1]), kernel::rational_to_f64(r[2])};
}

// No value means constraints were missing from the arrangement; an empty vector means that nothing
// of the host is left.
std::optional<std::vector<KernelTriangle>> flattened_difference(std::span<const KernelTriangle> host,
                                                                std::span<const TriangleSoup> cutters) {
    bool refused = false;
    std::vector<KernelTriangle> out = difference_of(host, cutters, true, refused);
    if (refused) return std::nullopt;
    return out;
}

std::vector<KernelTriangle> flattened_difference_unchecked(std::span<const KernelTriangle> host,
                                                           std::span<const TriangleSoup> cutters) {
    bool refused = false;
    return difference_of(host, cutters, false, refused);
}

std::vector<KernelTriangle> arrangement_boolean_many(std::span<const TriangleSoup> soups) {
    if (soups.empty()) return {};
    if (soups.size() == 1) return soups[0];
    const ArrangementMany arrangement = build_arrangement_many(soups);

    std::vector<MeshQuery> indexed;
    indexed.reserve(soups.size());
    for (const TriangleSoup& s : soups) indexed.emplace_back(s);

    std::unordered_map<IdTriangle, std::size_t, IdTriangleHash> kept_by;
    std::vector<std::vector<IdTriangle>> kept(soups.size());
    for (std::size_t i = 0; i < soups.size(); ++i) {
        for (const IdTriangle& t : arrangement.triangles[i]) {
            const Vec3 va = point_coords_uncached(arrangement.interner, t[0]);
            const Vec3 vb = point_coords_uncached(arrangement.interner, t[1]);
            const Vec3 vc = point_coords_uncached(arrangement.interner, t[2]);
            const Vec3 centre = {((va[0] + vb[0]) + vc[0]) / 3.0, ((va[1] + vb[1]) + vc[1]) / 3.0,
                                 ((va[2] + vb[2]) + vc[2]) / 3.0};
            const Vec3 n = cross(sub(vb, va), sub(vc, va));
            const double nn = dot(n, n);
            Vec3 probe = centre;
            if (nn != 0.0) {
                // Dividing by the length of n makes the offset independent of the piece's size:
                // with n = (0, 0, 4) the step is a quarter of the wanted distance, and step * n
                // restores it. A piece without a normal is probed at its centroid.
                const double step = indexed[i].ray_length() * kProbeOffsetRelative / std::sqrt(nn);
                for (int k = 0; k < 3; ++k) probe[k] = centre[k] + step * n[k];
            }
            // The probe lies on the side the normal points to, so a piece is dropped when that
            // side is inside another soup. Two outward-wound boxes touching face to face thus both
            // lose the shared part.
            bool drop = false;
            for (std::size_t j = 0; j < soups.size() && !drop; ++j) {
                if (j == i || soups[j].empty()) continue;
                // A face that an earlier soup has in the same place and orientation comes from
                // that soup; the id map below only catches pieces cut alike.
                drop = indexed[j].contains(probe) || (j < i && nn != 0.0 && on_same_face(indexed[j], centre, n));
            }
            if (drop) continue;
            const auto [it, added] = kept_by.try_emplace(rotated_triple(t), i);
            // Only a different soup's claim drops the piece; a triple that recurs within the same
            // soup is kept again.
            if (!added && it->second != i) continue;
            kept[i].push_back(t);
        }
    }

    std::vector<KernelTriangle> out;
    for (const std::vector<IdTriangle>& list : kept)
        for (const IdTriangle& t : list)
            out.push_back({point_coords_uncached(arrangement.interner, t[0]),
                           point_coords_uncached(arrangement.interner, t[1]),
                           point_coords_uncached(arrangement.interner, t[2])});
    return out;
}

}  // namespace brisel::geometry::csg
