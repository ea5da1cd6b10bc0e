/*
 * Turns a profile about an axis into a flat-shaded solid mesh. process_revolved_area_solid reads
 * the profile, axis and angle, and revolve_profile then revolves the outline and its nested
 * members in the profile's own coordinates, with vertices shared between triangles. Only
 * afterwards is the result moved by the item's placement and split by build_flat_shaded_mesh, so
 * face normals come from the placed positions. A turn close to a full one is closed into a loop
 * without caps; a shorter one is capped at both ends.
 */
#include "geometry/processors/swept/revolved.h"

#include <cmath>
#include <string>

#include "geometry/extrusion/extrusion.h"
#include "geometry/extrusion/solid_transform.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/readers/entity_read.h"
#include "geometry/readers/placement_readers.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {

using namespace read;

namespace {

constexpr double kFullTurnThreshold = 6.2517693806436885;  // 0.995 of a turn
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

int sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

GeometryResult<Mesh> revolve_outline(const Profile2D& profile, const Vec3& c, const Vec3& a, double theta,
                                     DetailLevel detail) {
    const RevolutionSteps steps = revolution_steps(theta, detail);
    const auto S = static_cast<std::uint32_t>(steps.segments);
    // A closed turn has no extra ring: its last segment joins ring S - 1 back to ring 0. An open
    // turn of 6 segments needs 7 rings.
    const std::uint32_t R = steps.closed ? S : S + 1;
    // A near-full turn is rounded to exactly one positive turn, even for a negative theta. The
    // facing test further down therefore takes its sign from total.
    const double total = steps.closed ? kTwoPi : theta;
    // A repeated closing point would only add a strip of zero-area walls.
    auto open_ring = [](const Ring2& r) {
        Ring2 out = r;
        if (out.size() > 1 && out.front() == out.back()) out.pop_back();
        return out;
    };
    // Index 0 stays the outer ring even when it is short, because the motion, hole and cap steps
    // rely on it.
    std::vector<Ring2> kept{open_ring(profile.outer)};
    for (const Ring2& h : profile.holes) {
        Ring2 ring = open_ring(h);
        if (ring.size() >= 3) kept.push_back(std::move(ring));  // a hole without area bounds nothing
    }
    // Pointers into kept are taken only once it has stopped growing; a later push_back could
    // reallocate it and leave them dangling.
    std::vector<const Ring2*> rings;
    for (const Ring2& r : kept) rings.push_back(&r);
    std::vector<std::uint32_t> offsets;
    std::uint32_t n = 0;
    for (const Ring2* r : rings) {
        offsets.push_back(n);
        n += static_cast<std::uint32_t>(r->size());
    }
    std::vector<float> positions;
    positions.reserve(static_cast<std::size_t>(R) * n * 3);
    for (std::uint32_t r = 0; r < R; ++r) {
        const double phi = static_cast<double>(r) * total / static_cast<double>(S);
        const double cs = std::cos(phi), sn = std::sin(phi);
        for (const Ring2* ring : rings) {
            for (const Point2& p : *ring) {
                // Each point is split into a part along the axis, which stays, and a part q across
                // it, which turns; this needs a to have unit length. With c at the origin, a = (0,
                // 1, 0) and phi a quarter turn, (2, 3) gives d = 3, q = (2, 0, 0) and cross(a, q)
                // = (0, 0, -2), so it lands on (0, 3, -2).
                const Vec3 v{p.x - c[0], p.y - c[1], 0.0 - c[2]};
                const double d = dot(a, v);
                const Vec3 q = sub(v, scale(a, d));
                const Vec3 out = add(add(add(c, scale(a, d)), scale(q, cs)), scale(cross(a, q), sn));
                positions.push_back(static_cast<float>(out[0]));
                positions.push_back(static_cast<float>(out[1]));
                positions.push_back(static_cast<float>(out[2]));
            }
        }
    }
    // Which way the profile moves as it turns, seen from the profile plane's +z: the caps'
    // counter-clockwise triangles face +z, so the start cap faces backward exactly when the
    // motion is towards +z. The walls face outward when the ring winding and the motion agree.
    double motion = 0.0;
    // The point (2, 3) traced above contributes -2: a positive turn about +Y carries it towards
    // -z. A sum of zero makes sweep 0, and walls and caps then keep their unflipped order.
    for (const Point2& p : kept[0]) motion += cross(a, Vec3{p.x - c[0], p.y - c[1], -c[2]})[2];
    const int sweep = sign(motion) * sign(total);
    std::vector<std::uint32_t> indices;
    for (std::uint32_t s = 0; s < S; ++s) {
        const std::uint32_t r0 = s, r1 = (s + 1) % R;
        for (std::size_t ri = 0; ri < rings.size(); ++ri) {
            const auto m = static_cast<std::uint32_t>(rings[ri]->size());
            // A hole's winding is negated so that its walls face the opening. With sweep -1, a
            // counter-clockwise outer ring gives -1 and is not flipped, while a counter-clockwise
            // hole gives +1 and is.
            int winding = sign(shoelace(*rings[ri]));
            if (ri > 0) winding = -winding;
            const bool flip = winding * sweep > 0;
            const std::uint32_t base0 = r0 * n + offsets[ri], base1 = r1 * n + offsets[ri];
            for (std::uint32_t j = 0; j < m; ++j) {
                const std::uint32_t j2 = j + 1 == m ? 0 : j + 1;
                if (!flip) {
                    indices.insert(indices.end(),
                                   {base0 + j, base1 + j, base1 + j2, base0 + j, base1 + j2, base0 + j2});
                } else {
                    indices.insert(indices.end(),
                                   {base0 + j, base1 + j2, base1 + j, base0 + j, base0 + j2, base1 + j2});
                }
            }
        }
    }
    if (!steps.closed && kept[0].size() >= 3) {
        std::vector<double> flat;
        std::vector<std::size_t> starts;
        for (std::size_t ri = 0; ri < rings.size(); ++ri) {
            // Hole starts count points, not numbers: after a 4-point outer ring flat holds 8
            // values and the first hole starts at 4.
            if (ri > 0) starts.push_back(flat.size() / 2);
            for (const Point2& p : *rings[ri]) {
                flat.push_back(p.x);
                flat.push_back(p.y);
            }
        }
        auto caps = triangulate_flat(flat, starts, 2);
        if (!caps) return geometry_fail("Revolved profile cap triangulation failed: " + caps.error());
        const std::size_t whole = caps->size() - caps->size() % 3;
        // Cap indices follow the ring order used for the vertices, so they address the first copy
        // as they are and the last copy after adding S * n. A sweep towards -z leaves the start
        // cap facing +z and reverses the end cap.
        const bool flip_caps = sweep < 0;
        const std::uint32_t end = S * n;
        for (std::size_t t = 0; t < whole; t += 3) {
            const auto i0 = static_cast<std::uint32_t>((*caps)[t]), i1 = static_cast<std::uint32_t>((*caps)[t + 1]),
                       i2 = static_cast<std::uint32_t>((*caps)[t + 2]);
            if (!flip_caps) indices.insert(indices.end(), {i0, i2, i1});
            else indices.insert(indices.end(), {i0, i1, i2});
        }
        for (std::size_t t = 0; t < whole; t += 3) {
            const auto i0 = static_cast<std::uint32_t>((*caps)[t]), i1 = static_cast<std::uint32_t>((*caps)[t + 1]),
                       i2 = static_cast<std::uint32_t>((*caps)[t + 2]);
            if (!flip_caps) indices.insert(indices.end(), {end + i0, end + i1, end + i2});
            else indices.insert(indices.end(), {end + i0, end + i2, end + i1});
        }
    }
    Mesh mesh;
    mesh.positions = std::move(positions);
    mesh.indices = std::move(indices);
    return mesh;
}

}  // namespace

RevolutionSteps revolution_steps(double theta, DetailLevel detail) {
    if (std::fabs(theta) >= kFullTurnThreshold) return {scaled_segment_count(24, 96, detail), true};
    // Twelve segments per half turn before detail is applied: a quarter turn gives ceil(0.5 * 12)
    // = 6. Rounding up gives even a tiny angle one segment, and the comparison below turns NaN
    // into 0 before the integer cast.
    const double n0 = std::ceil(std::fabs(theta) / kPi * 12.0);
    const auto base = static_cast<std::uint64_t>(n0 > 0.0 ? n0 : 0.0);
    return {scaled_segment_count(base, 4096, detail), false};
}

GeometryResult<Mesh> revolve_profile(const Profile2D& profile, const Vec3& centre, const Vec3& axis, double theta,
                                     DetailLevel detail) {
    auto mesh = revolve_outline(profile, centre, axis, theta, detail);
    if (!mesh) return mesh;
    for (const Profile2D& member : profile.members) {
        if (member.outer.empty()) continue;
        auto part = revolve_profile(member, centre, axis, theta, detail);
        if (!part) return part;
        // Read before the append, since the part's indices count from its own first vertex: with
        // 100 vertices already present, index 3 becomes 103.
        const auto base = static_cast<std::uint32_t>(mesh->vertex_count());
        mesh->positions.insert(mesh->positions.end(), part->positions.begin(), part->positions.end());
        for (std::uint32_t i : part->indices) mesh->indices.push_back(base + i);
    }
    return mesh;
}

// Gives each triangle three vertices of its own, so neighbours share no normal and edges stay
// sharp. A triangle with an out-of-range index is skipped without advancing next, which keeps
// later indices matched to the pushed vertices.
Mesh build_flat_shaded_mesh(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices) {
    const std::size_t vertices = positions.size() / 3;
    Mesh out = Mesh::with_capacity(indices.size(), indices.size());
    std::uint32_t next = 0;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= vertices || b >= vertices || c >= vertices) continue;
        auto at = [&](std::uint32_t i) { return Vec3{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}; };
        const Vec3 p0 = at(a), p1 = at(b), p2 = at(c);
        const Vec3 nrm = cross(sub(p1, p0), sub(p2, p0));
        const double len = length(nrm);
        // A triangle without area has no direction to normalise; it is kept with +z as its normal.
        const Vec3 unit = len > 1e-12 ? scale(nrm, 1.0 / len) : Vec3{0.0, 0.0, 1.0};
        for (const Vec3& p : {p0, p1, p2}) push_vertex(out, p, unit);
        out.indices.insert(out.indices.end(), {next, next + 1, next + 2});
        next += 3;
    }
    return out;
}

namespace {

// Items 0..2 of attribute 0 of a point or direction entity (any type), missing items taking
// the given defaults; none when there is no such list.
std::optional<Vec3> coordinates_of(const core::DecodedEntity& e, const Vec3& defaults) {
    if (count(e) == 0 || !is_list(attr(e, 0))) return std::nullopt;
    const AttributeValue* list = attr(e, 0);
    return Vec3{number(item(list, 0)).value_or(defaults[0]), number(item(list, 1)).value_or(defaults[1]),
                number(item(list, 2)).value_or(defaults[2])};
}

}  // namespace

GeometryResult<Mesh> process_revolved_area_solid(ProfileProcessor& profiles, const core::DecodedEntity& item,
                                                 core::EntityDecoder& dec, DetailLevel detail) {
    auto swept = required_ref(item, 0, dec, "RevolvedAreaSolid", "SweptArea");
    if (!swept) return tl::unexpected(swept.error());
    Transform placement = Transform::identity();
    if (count(item) >= 2 && is_ref(attr(item, 1))) {
        auto position = dec.decode_by_id(*item.ref_at(1));
        if (!position) return tl::unexpected(GeometryError(position.error()));
        auto m = parse_axis2_placement_3d(position->id, dec);
        if (!m) return tl::unexpected(m.error());
        placement = *m;
    }
    auto axis = required_ref(item, 2, dec, "RevolvedAreaSolid", "Axis");
    if (!axis) return tl::unexpected(axis.error());
    const auto angle = item.as_float(3);
    if (!angle) return geometry_fail("RevolvedAreaSolid missing Angle");
    const double theta = *angle * plane_angle_to_radians(dec);
    profiles.detail = detail;
    auto profile = process_profile(profiles, *swept, dec, 0);
    if (!profile) return tl::unexpected(profile.error());
    if (profile->outer.empty()) return Mesh{};
    if (count(*axis) == 0) return geometry_fail("Axis1Placement missing Location");
    auto location = optional_ref(dec, attr(*axis, 0));
    if (!location) return tl::unexpected(location.error());
    if (!*location) return geometry_fail("Failed to resolve axis location");
    const auto c = coordinates_of(**location, {0.0, 0.0, 0.0});
    if (!c) return geometry_fail("Axis location missing coordinates");
    Vec3 a{0.0, 1.0, 0.0};
    if (count(*axis) >= 2 && !is_null_or_derived(attr(*axis, 1))) {
        auto direction = optional_ref(dec, attr(*axis, 1));
        if (!direction) return tl::unexpected(direction.error());
        if (!*direction) return geometry_fail("Failed to resolve axis direction");
        const auto d = coordinates_of(**direction, {0.0, 1.0, 0.0});
        if (!d) return geometry_fail("Axis direction missing coordinates");
        const double len = length(*d);
        // A near-zero direction cannot be normalised and leaves the default, so the axis passed on
        // has unit length either way.
        if (len >= 1e-12) a = scale(*d, 1.0 / len);
    }
    auto ring_mesh = revolve_profile(*profile, *c, a, theta, detail);
    if (!ring_mesh) return ring_mesh;
    transform_solid(*ring_mesh, placement);
    Mesh flat = build_flat_shaded_mesh(ring_mesh->positions, ring_mesh->indices);
    // Only these three arrays are replaced; other fields of the mesh remain as transform_solid
    // left them.
    ring_mesh->positions = std::move(flat.positions);
    ring_mesh->normals = std::move(flat.normals);
    ring_mesh->indices = std::move(flat.indices);
    return ring_mesh;
}

}  // namespace brisel::geometry
