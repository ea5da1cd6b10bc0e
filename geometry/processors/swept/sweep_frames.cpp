/*
 * Turns the path of a sweep into a polyline and gives each of its points a tangent, normal and
 * binormal. Sampling picks a reader by the kind of curve, with alignment axes tried first; a
 * separate pass thins out coinciding points. Frames start from an arbitrary normal at the first
 * point, and each later one is the previous frame turned by the change of tangent, so the order of
 * the points matters.
 */
#include "geometry/processors/swept/sweep_frames.h"

#include <algorithm>
#include <cmath>

#include "geometry/curves/curve_primitives.h"
#include "geometry/curves/curve_sampling_3d.h"
#include "geometry/processors/alignment/curve_segment_axis.h"

namespace brisel::geometry {

namespace {

// The negated comparison also rejects a NaN length, which a plain len <= 0 would let through.
std::optional<Vec3> unit(const Vec3& v) {
    const double len = length(v);
    if (!(len > 0.0) || !std::isfinite(len)) return std::nullopt;
    return scale(v, 1.0 / len);
}

Vec3 normalized_or(const Vec3& v, const Vec3& fallback) { return unit(v).value_or(fallback); }

}  // namespace

SweepFrames compute_sweep_frames(const std::vector<Point3>& p) {
    SweepFrames f;
    const std::size_t n = p.size();
    if (n < 2) return f;
    std::vector<std::optional<Vec3>> raw(n);
    raw[0] = unit(sub(p[1], p[0]));
    raw[n - 1] = unit(sub(p[n - 1], p[n - 2]));
    // An inner tangent follows the chord between both neighbours: for (0,0,0), (1,0,0), (1,1,0)
    // the middle one is about (0.707, 0.707, 0). It is missing when the two neighbours coincide,
    // as where a path doubles back.
    for (std::size_t i = 1; i + 1 < n; ++i) raw[i] = unit(scale(sub(p[i + 1], p[i - 1]), 0.5));
    // Carry the last known tangent forward; leading gaps take the first known one.
    std::optional<Vec3> first;
    for (const auto& t : raw) {
        if (t) {
            first = t;
            break;
        }
    }
    // With no tangent anywhere, as when all points coincide, every frame looks along +Z.
    Vec3 carry = first.value_or(Vec3{0.0, 0.0, 1.0});
    f.tangents.reserve(n);
    for (const auto& t : raw) {
        if (t) carry = *t;
        f.tangents.push_back(carry);
    }
    const Vec3& t0 = f.tangents[0];
    // The helper axis must not be near parallel to the tangent, or the cross product would vanish;
    // Y replaces X within about 26 degrees of the X axis.
    const Vec3 ref = std::fabs(t0[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    Vec3 nrm = normalized_or(cross(t0, ref), Vec3{0.0, 1.0, 0.0});
    Vec3 bin = normalized_or(cross(t0, nrm), Vec3{-1.0, 0.0, 0.0});
    f.normals.push_back(nrm);
    f.binormals.push_back(bin);
    for (std::size_t i = 1; i < n; ++i) {
        const Vec3& a = f.tangents[i - 1];
        const Vec3& b = f.tangents[i];
        const Vec3 k = cross(a, b);
        const double klen = length(k);
        // Rounding can push the dot product of two unit vectors just past 1, so it is clamped.
        const double cs = std::clamp(dot(a, b), -1.0, 1.0);
        // Parallel or opposite tangents define no axis to turn about, so the previous normal and
        // binormal are carried on.
        if (klen > 1e-9 && cs < 0.999999999999) {
            const Vec3 kh = scale(k, 1.0 / klen);
            const double sn = std::sqrt(std::max(1.0 - cs * cs, 0.0));
            // Rodrigues' rotation of the previous normal about kh by the angle between the
            // tangents. Turning from +Z to +X with normal +Y gives kh = +Y, so the normal stays +Y
            // and the binormal becomes +Z.
            Vec3 r = add(add(scale(nrm, cs), scale(cross(kh, nrm), sn)), scale(kh, dot(kh, nrm) * (1.0 - cs)));
            nrm = normalized_or(r, nrm);
            bin = normalized_or(cross(b, nrm), bin);
        }
        f.normals.push_back(nrm);
        f.binormals.push_back(bin);
    }
    return f;
}

GeometryResult<std::vector<Point3>> sample_directrix(const ProfileProcessor& profiles, const core::DecodedEntity& curve,
                                                     core::EntityDecoder& dec, std::optional<double> start,
                                                     std::optional<double> end) {
    // Curves of IfcCurveSegment are alignment axes: their parameters are lengths along the plan.
    if (is_curve_segment_axis(curve, dec)) {
        auto model = read_curve_segment_axis(curve, dec);
        if (!model) return tl::unexpected(model.error());
        // An empty model is no error: the curve falls through to the general readers below.
        if (*model) {
            const double h = (*model)->horizontal_length();
            std::vector<Point3> out;
            for (double s : axis_sample_stations(**model, start.value_or(0.0), end.value_or(h), profiles.detail)) {
                const auto p = evaluate_station(**model, s).position;
                out.push_back({p[0], p[1], p[2]});
            }
            return out;
        }
    }
    if (!start && !end) return get_curve_points_3d(profiles, curve, dec, 0);
    if (curve.ifc_type.is_subtype_of(core::IfcType::IfcCompositeCurve)) {
        return get_composite_curve_points_3d(profiles, curve, dec, start, end);
    }
    if (curve.ifc_type == core::IfcType::IfcLine) {
        // A missing bound defaults to parameter 0 or 1, since a line has no ends of its own.
        auto pts = line_points_between(curve, dec, start.value_or(0.0), end.value_or(1.0));
        if (!pts) return tl::unexpected(pts.error());
        return std::vector<Point3>{(*pts)[0], (*pts)[1]};
    }
    if (curve.ifc_type == core::IfcType::IfcPolyline) return trimmed_polyline_points(curve, dec, start, end);
    return get_curve_points_3d(profiles, curve, dec, 0);
}

std::vector<Point3> drop_repeated_points(const std::vector<Point3>& points) {
    std::vector<Point3> out;
    out.reserve(points.size());
    for (const Point3& p : points) {
        // Distance is measured from the last kept point, so tiny steps add up: at 0, 0.6e-9 and
        // 1.2e-9 along X the second is dropped and the third kept. A closing point equal to the
        // first stays unless it also repeats the last kept one.
        if (out.empty() || length(sub(p, out.back())) > 1e-9) out.push_back(p);
    }
    return out;
}

}  // namespace brisel::geometry
