#pragma once
// Between engine meshes and the kernel's triangle soups: grid-snapped soups from meshes, their
// orientation, cutter corners moved exactly onto nearby host planes, and result meshes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/csg/soup.h"
#include "geometry/mesh.h"

namespace brisel::geometry::csg {

// The three stored positions (relative to the mesh's origin, no transform) snapped to the 2^-16
// grid; none when an index has no vertex or a coordinate is not finite.
std::optional<KernelTriangle> triangle_to_kernel(const Mesh& mesh, const std::array<std::uint32_t, 3>& triple);
// Every whole index triple in order; the ones that give no triangle are left out.
TriangleSoup collect_bridge_triangles(const Mesh& mesh);

// Six times the signed volume, corners taken about the centre of the soup's box; positive for
// a closed soup wound counter-clockwise seen from outside.
double soup_signed_volume(std::span<const KernelTriangle> soup);
// Reverses every triangle when the signed volume is negative.
void orient_soup(TriangleSoup& soup);

// One host triangle's plane: n = (v1 - v0) x (v2 - v0), not normalised, and nn = n . n.
struct HostPlane {
    KernelTriangle corners;
    Vec3 n;
    double nn;
};
// In host order; triangles whose nn is zero, infinite or NaN give no record.
std::vector<HostPlane> collect_csg_edges(std::span<const KernelTriangle> host);

// Distance within which a cutter corner is moved onto a host plane, for a largest absolute
// coordinate `scale` (at least 1).
double snap_tolerance(double scale);
// How near a cutter corner on the 2^-16 grid must lie to record r's plane to be moved onto it:
// the tolerance less the most the grid can have moved the corner across that plane, so a face
// that lay farther than the tolerance before the grid took it (a shallow cut) is kept.
double snap_reach(const HostPlane& r, double tol);

struct SnapLimits {
    // Plane tests one call may make. Each corner asks a box tree over the host planes, so the
    // count stays near the corner count; skinny, long host triangles can make every plane a
    // candidate everywhere, and then the remaining corners stay where they are.
    std::uint64_t max_plane_tests = std::uint64_t{1} << 24;
};

struct SnapReport {
    std::uint64_t corners_moved = 0;  // distinct corner positions moved
    std::uint64_t plane_tests = 0;
    bool capped = false;  // the test limit was reached; later corners were left in place
};

// Moves each cutter corner lying within the snap reach of a host face's plane exactly onto
// it (2^-36 grid): of the candidate planes the nearest, ties to the first host record. A plane is
// a candidate only when some cutter triangle at the corner lies within the reach of it as a
// whole (the cutter's face runs along the host's, not just past it). Only
// records that could place the corner within the reach of their face are asked, and a move is
// refused when the exact position would land farther from the corner than the tolerance plus
// the quantisation of the face parameters. Equal corners move alike. The host is not changed.
SnapReport snap_to_host_planes(TriangleSoup& cutter, const TriangleSoup& host, const SnapLimits& limits = {});

// One soup per cutter, in cutter order: bridged, snapped onto the (already oriented) host soup,
// then oriented.
std::vector<TriangleSoup> prepare_cutter_soups(const TriangleSoup& host, const std::vector<Mesh>& cutters);

// Three fresh vertices per triangle with the triangle's unit normal ((0, 0, 1) when it has
// none); nothing is merged or dropped.
Mesh build_result_mesh(std::span<const KernelTriangle> triangles);

}  // namespace brisel::geometry::csg
