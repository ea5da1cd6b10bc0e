/*
 * Builds the mesh of a profile swept along a sampled curve. The item's profile and directrix are
 * resolved first, repeated path points are dropped and the path is moved by the item's placement;
 * frames are then computed on the moved path. sweep_profile_along hands path and frames to
 * sweep_outline once per outline and merges the results. Required references that cannot be
 * resolved fail the item, while a profile or path too short to sweep gives an empty mesh.
 */
#include "geometry/processors/swept/directrix.h"

#include "geometry/extrusion/extrusion.h"
#include "geometry/extrusion/solid_transform.h"
#include "geometry/processors/swept/sweep_frames.h"
#include "geometry/profiles/entity_read.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {

using namespace read;

namespace {

// Vertices are stored copy by copy and, within a copy, outer ring first, then the holes, so point
// k of ring r in copy i is vertex i * r_total + offsets[r] + k. With a 4-point outer ring and a
// 3-point hole, r_total is 7 and point 2 of the hole in copy 3 is vertex 21 + 4 + 2 = 27. Walls
// and caps both rely on this layout.
Mesh sweep_outline(const Profile2D& profile, const std::vector<Point3>& path, const std::vector<Vec3>& normals,
                   const std::vector<Vec3>& binormals) {
    const std::size_t n = path.size();
    if (normals.size() != n || binormals.size() != n || n < 2) return {};
    std::vector<const Ring2*> rings{&profile.outer};
    for (const Ring2& h : profile.holes) rings.push_back(&h);
    std::vector<std::size_t> offsets;
    std::size_t r_total = 0;
    for (const Ring2* r : rings) {
        offsets.push_back(r_total);
        r_total += r->size();
    }
    if (r_total < 3) return {};
    Mesh mesh = Mesh::with_capacity(n * r_total, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (const Ring2* r : rings) {
            for (const Point2& p : *r) {
                const Vec3 q = add(path[i], add(scale(normals[i], p.x), scale(binormals[i], p.y)));
                mesh.positions.insert(mesh.positions.end(),
                                      {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
            }
        }
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto A = static_cast<std::uint32_t>(i * r_total), B = static_cast<std::uint32_t>((i + 1) * r_total);
        for (std::size_t r = 0; r < rings.size(); ++r) {
            const Ring2& ring = *rings[r];
            const auto m = static_cast<std::uint32_t>(ring.size());
            if (m < 2) continue;
            // The wall order depends on the ring's winding, so outer walls face away from the
            // material whichever way the outline was drawn. A hole takes the opposite sign, which
            // turns its walls towards the opening.
            double sigma = shoelace(ring) < 0.0 ? -1.0 : 1.0;
            if (r > 0) sigma = -sigma;
            const auto a = A + static_cast<std::uint32_t>(offsets[r]);
            const auto b = B + static_cast<std::uint32_t>(offsets[r]);
            for (std::uint32_t k = 0; k < m; ++k) {
                const std::uint32_t k2 = (k + 1) % m;
                if (sigma > 0.0) {
                    mesh.indices.insert(mesh.indices.end(), {a + k, b + k2, b + k, a + k, a + k2, b + k2});
                } else {
                    mesh.indices.insert(mesh.indices.end(), {a + k, b + k, b + k2, a + k, b + k2, a + k2});
                }
            }
        }
    }
    // The cap indices are used directly as vertices of the first copy, so triangulate_profile must
    // number points in the ring order above. The start cap is reversed to face back along the
    // path; the end cap keeps the order and is shifted to the last copy, by 28 for 5 path points
    // of 7 vertices. If triangulation fails, the sweep stays open at both ends.
    if (auto caps = triangulate_profile(profile)) {
        const auto e = static_cast<std::uint32_t>((n - 1) * r_total);
        const auto& idx = caps->indices;
        for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
            const auto a = static_cast<std::uint32_t>(idx[t]), b = static_cast<std::uint32_t>(idx[t + 1]),
                       c = static_cast<std::uint32_t>(idx[t + 2]);
            mesh.indices.insert(mesh.indices.end(), {a, c, b, e + a, e + b, e + c});
        }
    }
    recompute_vertex_normals(mesh);
    return mesh;
}

}  // namespace

Mesh sweep_profile_along(const Profile2D& profile, const std::vector<Point3>& path, const std::vector<Vec3>& normals,
                         const std::vector<Vec3>& binormals) {
    Mesh mesh = sweep_outline(profile, path, normals, binormals);
    // Further composite outlines are swept alongside.
    const auto outlines = profile_outlines(profile);
    for (std::size_t i = 1; i < outlines.size(); ++i) {
        merge_mesh(mesh, sweep_outline(outlines[i], path, normals, binormals));
    }
    return mesh;
}

GeometryResult<Mesh> DirectrixSweptAreaSolidProcessor::process(const core::DecodedEntity& item,
                                                               core::EntityDecoder& decoder,
                                                               const core::ProcessorRegistry& registry, DetailLevel detail) const {
    // The processor object is shared between threads, so the ProfileProcessor, whose detail is
    // written during the work, belongs to this call alone.
    ProfileProcessor profiles{registry, detail};
    return process_directrix_swept_area_solid(profiles, item, decoder, detail);
}

GeometryResult<Mesh> process_directrix_swept_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                        core::EntityDecoder& dec, DetailLevel detail) {
    if (count(item) == 0) return geometry_fail("SurfaceCurveSweptAreaSolid missing SweptArea");
    if (!is_ref(attr(item, 0))) return geometry_fail("Failed to resolve SweptArea");
    auto swept = dec.decode_by_id(*item.ref_at(0));
    if (!swept) return tl::unexpected(GeometryError(swept.error()));
    profiles.detail = detail;
    auto profile = process_profile(profiles, *swept, dec, 0);
    if (!profile) return tl::unexpected(profile.error());
    if (profile->outer.size() < 3) return Mesh{};
    if (count(item) < 3) return geometry_fail("SurfaceCurveSweptAreaSolid missing Directrix");
    auto directrix = optional_ref(dec, attr(item, 2));
    if (!directrix) return tl::unexpected(directrix.error());
    if (!*directrix) return geometry_fail("Failed to resolve Directrix");
    const auto start = item.as_float(3);
    const auto end = item.as_float(4);
    profiles.detail = detail;
    auto sampled = sample_directrix(profiles, **directrix, dec, start, end);
    if (!sampled) return tl::unexpected(sampled.error());
    std::vector<Point3> path = drop_repeated_points(*sampled);
    if (path.size() < 2) return Mesh{};
    Transform placement = Transform::identity();
    if (count(item) >= 2 && !is_null_or_derived(attr(item, 1))) {
        auto position = optional_ref(dec, attr(item, 1));
        if (!position) return tl::unexpected(position.error());
        if (*position) {
            auto m = parse_axis2_placement_3d((*position)->id, dec);
            if (!m) return tl::unexpected(m.error());
            placement = *m;
        }
    }
    // Moving the path before the frames are computed puts the normals in placed space too, so the
    // finished mesh must not be transformed again.
    for (Point3& p : path) p = transform_point(placement, p);
    const SweepFrames frames = compute_sweep_frames(path);
    return sweep_profile_along(*profile, path, frames.normals, frames.binormals);
}

}  // namespace brisel::geometry
