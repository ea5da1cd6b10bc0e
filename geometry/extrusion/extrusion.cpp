/*
 * Turns a flat profile into a prism mesh standing between z = 0 and z = depth. extrude_profile
 * checks the depth, has extrude_outline mesh the profile's own outer ring and holes, then calls
 * itself for the members and merges their meshes, and applies the transform last. Within one
 * outline the caps come from a triangulation while the walls come straight from the rings, and
 * both append to the same Mesh. Each appending helper must therefore read the vertex count before
 * it pushes, because its indices count from there.
 */
#include "geometry/extrusion/extrusion.h"

#include <algorithm>
#include <cmath>

#include "geometry/extrusion/solid_transform.h"

namespace brisel::geometry {

namespace {

constexpr double kThinMinSize = 0.001;
constexpr double kThinAspect = 10000.0;

}  // namespace

// Compares the sides of the axis-aligned bounding box, so a long sliver lying diagonally does not
// count as thin. A box of 50 by 0.002 gives 25000 and is thin; one of 50 by 0.0005 fails the
// minimum size and goes through the normal cap path.
bool is_thin_profile(const Ring2& outer) {
    if (outer.size() < 3) return false;
    double min_x = outer[0].x, max_x = min_x, min_y = outer[0].y, max_y = min_y;
    for (const Point2& p : outer) {
        min_x = std::fmin(min_x, p.x);
        max_x = std::fmax(max_x, p.x);
        min_y = std::fmin(min_y, p.y);
        max_y = std::fmax(max_y, p.y);
    }
    const double w = max_x - min_x, h = max_y - min_y;
    // The negated test also turns away NaN extents and keeps zero out of the divisions below.
    if (!(w >= kThinMinSize && h >= kThinMinSize)) return false;
    return std::max(w / h, h / w) > kThinAspect;
}

namespace {

GeometryResult<Mesh> extrude_outline(const Profile2D& profile, double depth) {
    const bool thin = is_thin_profile(profile.outer);
    Triangulation2D caps;
    if (!thin) {
        auto t = triangulate_profile(profile);
        if (!t) return tl::unexpected(t.error());
        caps = std::move(*t);
    }
    const std::size_t outer_n = profile.outer.size();
    Mesh mesh = thin ? Mesh::with_capacity(2 * outer_n, 6 * outer_n)
                     : Mesh::with_capacity(2 * (outer_n + caps.points.size()), 2 * caps.indices.size() + 6 * outer_n);
    if (!thin) {
        push_cap(caps, 0.0, {0.0, 0.0, -1.0}, mesh);
        push_cap(caps, depth, {0.0, 0.0, 1.0}, mesh);
    }
    // Walls are pushed for thin profiles too; only the triangulation and the two caps are left
    // out.
    push_side_walls(profile.outer, depth, false, mesh);
    for (const Ring2& hole : profile.holes) push_side_walls(hole, depth, true, mesh);
    return mesh;
}

}  // namespace

// Flattens the tree depth first, each entry with an empty member list. A profile A with members B
// and D, where B has a member C, comes out as A, B, C, D.
std::vector<Profile2D> profile_outlines(const Profile2D& profile) {
    std::vector<Profile2D> out;
    out.push_back({profile.outer, profile.holes, {}});
    for (const Profile2D& m : profile.members) {
        for (Profile2D& nested : profile_outlines(m)) out.push_back(std::move(nested));
    }
    return out;
}

GeometryResult<Mesh> extrude_profile(const Profile2D& profile, double depth,
                                     const std::optional<Transform>& transform) {
    // Written as a negation so that a NaN depth is refused as well.
    if (!(depth > 0.0)) return tl::unexpected(GeometryError::parameter("Depth must be positive"));
    auto mesh = extrude_outline(profile, depth);
    if (!mesh) return mesh;
    // Further outlines of a composite profile lie beside the first; a degenerate one adds nothing.
    for (const Profile2D& member : profile.members) {
        if (member.outer.size() < 3) continue;
        // The recursion gets no transform: the merged mesh is transformed once at the end, and
        // passing it here would move the members twice. An error in one member fails the whole
        // profile.
        auto part = extrude_profile(member, depth);
        if (!part) return part;
        merge_mesh(*mesh, *part);
    }
    if (transform) transform_solid(*mesh, *transform);
    return mesh;
}

void push_cap(const Triangulation2D& triangulation, double z, const Vec3& normal, Mesh& mesh) {
    const std::uint64_t base = mesh.vertex_count();
    for (const Point2& p : triangulation.points) push_vertex(mesh, {p.x, p.y, z}, normal);
    const auto& idx = triangulation.indices;
    // The bound i + 2 < size leaves out an incomplete triple at the end of the index list.
    for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
        const auto a = static_cast<std::uint32_t>(base + idx[i]);
        const auto b = static_cast<std::uint32_t>(base + idx[i + 1]);
        const auto c = static_cast<std::uint32_t>(base + idx[i + 2]);
        // The exact comparison works because the bottom cap is pushed with a literal 0.0 and depth
        // is above zero. Swapping b and c makes the winding agree with the downward normal; the
        // top cap keeps the triangulation's own order.
        if (z == 0.0) {
            mesh.indices.insert(mesh.indices.end(), {a, c, b});
        } else {
            mesh.indices.insert(mesh.indices.end(), {a, b, c});
        }
    }
}

// Gives one unit vector per ring point, pointing away from the centre; for a hole the caller has
// to negate it. A point on the centre has no direction and gets +Z instead of a division by zero.
std::vector<Vec3> radial_vertex_normals(std::span<const Point2> ring, const Point2& centre) {
    std::vector<Vec3> out;
    out.reserve(ring.size());
    for (const Point2& p : ring) {
        const double rx = p.x - centre.x, ry = p.y - centre.y;
        const double len = std::sqrt(rx * rx + ry * ry);
        out.push_back(len <= 1e-10 ? Vec3{0.0, 0.0, 1.0} : Vec3{rx / len, ry / len, 0.0});
    }
    return out;
}

namespace {

// Accepts a ring when the standard deviation of its distances from c is under 15% of their mean.
// Distances split evenly between 0.9 and 1.1 give 0.1 and pass; 0.8 and 1.2 give 0.2 and fail.
// Rings under 20 points keep flat facets.
bool near_circular(std::span<const Point2> ring, const Point2& c) {
    if (ring.size() < 20) return false;
    std::vector<double> d;
    d.reserve(ring.size());
    for (const Point2& p : ring) {
        const double v = std::hypot(p.x - c.x, p.y - c.y);
        if (!std::isfinite(v) || v < 1e-9) return false;
        d.push_back(v);
    }
    double mean = 0.0;
    for (double v : d) mean += v;
    mean /= static_cast<double>(d.size());
    if (mean < 1e-9) return false;
    double var = 0.0;
    for (double v : d) var += (v - mean) * (v - mean);
    const double s = std::sqrt(var / static_cast<double>(d.size()));
    return s / mean < 0.15;
}

// Whether the two points are one vertex once stored in the mesh (positions are f32).
bool one_point_when_stored(const Point2& a, const Point2& b) {
    return static_cast<float>(a.x) == static_cast<float>(b.x) && static_cast<float>(a.y) == static_cast<float>(b.y);
}

}  // namespace

void push_side_walls(std::span<const Point2> ring, double depth, bool is_hole, Mesh& mesh) {
    const std::size_t n = ring.size();
    if (n < 2) return;
    Point2 c{0.0, 0.0};
    for (const Point2& p : ring) {
        c.x += p.x;
        c.y += p.y;
    }
    c.x /= static_cast<double>(n);
    c.y /= static_cast<double>(n);
    std::vector<Vec3> radial;
    if (near_circular(ring, c)) radial = radial_vertex_normals(ring, c);
    // For a counter-clockwise ring, (uy, -ux) points out of the area: the edge from (0,0) to (1,0)
    // of a square lying above it gives (0, -1). A clockwise ring needs the opposite sign, and a
    // hole flips it once more since its walls face into the opening.
    double sigma = shoelace(ring) < 0.0 ? -1.0 : 1.0;
    if (is_hole) sigma = -sigma;
    const std::uint64_t base = mesh.vertex_count();
    // Counts the quads written, not the edges visited. Skipped edges push no vertices, so indices
    // based on k would run past the right ones.
    std::uint64_t q = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Point2& p0 = ring[k];
        const Point2& p1 = ring[(k + 1) % n];
        const double ux = p1.x - p0.x, uy = p1.y - p0.y;
        const double len2 = ux * ux + uy * uy;
        // An edge whose ends are one point as stored needs no wall. One whose ends stay apart (an
        // arc's computed end beside a line's trim point, 1e-14 off) gets its wall, however thin:
        // the caps keep that edge, and without the wall the solid has a slit along it.
        if (len2 < 1e-20 && one_point_when_stored(p0, p1)) continue;
        const double len = std::sqrt(len2);
        // Too short an edge gives no usable direction, so its wall is kept with a +Z placeholder
        // normal.
        const Vec3 face = len <= 1e-10 ? Vec3{0.0, 0.0, 1.0} : Vec3{sigma * uy / len, sigma * -ux / len, 0.0};
        Vec3 n0 = face, n1 = face;
        // Both walls meeting at a ring point take the same radial normal, which makes the shading
        // smooth across the joint. Radial vectors point away from the centre, into the material
        // around a hole, hence the negation there.
        if (!radial.empty()) {
            n0 = radial[k];
            n1 = radial[(k + 1) % n];
            if (is_hole) {
                n0 = {-n0[0], -n0[1], n0[2]};
                n1 = {-n1[0], -n1[1], n1[2]};
            }
        }
        push_vertex(mesh, {p0.x, p0.y, 0.0}, n0);
        push_vertex(mesh, {p1.x, p1.y, 0.0}, n1);
        push_vertex(mesh, {p1.x, p1.y, depth}, n1);
        push_vertex(mesh, {p0.x, p0.y, depth}, n0);
        const auto e = static_cast<std::uint32_t>(base + 4 * q);
        // Corners run bottom p0, bottom p1, top p1, top p0. The order has to follow sigma like the
        // normal does, or triangles and normals would face opposite ways.
        if (sigma > 0.0) {
            mesh.indices.insert(mesh.indices.end(), {e, e + 1, e + 2, e, e + 2, e + 3});
        } else {
            mesh.indices.insert(mesh.indices.end(), {e, e + 2, e + 1, e, e + 3, e + 2});
        }
        ++q;
    }
}

}  // namespace brisel::geometry
