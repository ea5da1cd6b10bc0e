/*
 * Turns a B-spline curve entity into a 3D polyline. read_bspline_curve gathers degree, control
 * points and expanded knots and checks the sizes that later indexing depends on.
 * bspline_points_from walks the knot domain in even steps, beginning with a point its caller
 * supplies and stopping before the end. sample_bspline_curve runs it with a placeholder start,
 * then reads the curve again under the looser check to put in the computed start and append the
 * end.
 */
#include "geometry/curves/bspline_curve.h"

#include <algorithm>
#include <cmath>

#include "core/util/float_cast.h"
#include "geometry/curves/bspline_basis.h"
#include "geometry/readers/placement_readers.h"

namespace brisel::geometry {
namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;

double distance_sq(const Vec3& a, const Vec3& b) {
    const Vec3 d = sub(a, b);
    return dot(d, d);
}

std::uint64_t read_degree(const DecodedEntity& curve) {
    const auto d = curve.as_float(0);
    return d ? core::saturating_cast<std::uint64_t>(*d) : 3;
}

// A point that does not resolve is left out, so the size checks in read_bspline_curve count the
// points found, not those listed.
std::vector<Vec3> collect_control_points(const AttributeValue::List& list, EntityDecoder& decoder) {
    std::vector<Vec3> out;
    out.reserve(list.size());
    for (const auto& item : list)
        if (auto p = point_from_ref(item, decoder)) out.push_back(*p);
    return out;
}

struct KnotLists {
    std::vector<std::int64_t> multiplicities;
    std::vector<double> knots;
};

std::optional<KnotLists> knot_pair_at(const DecodedEntity& curve, std::size_t at) {
    const AttributeValue* m = curve.get(at);
    const AttributeValue::List* mlist = m ? m->as_list() : nullptr;
    if (!mlist) return std::nullopt;
    KnotLists out;
    for (const auto& v : *mlist) {
        if (auto i = v.as_integer()) out.multiplicities.push_back(*i);
        else if (auto r = v.as_real()) out.multiplicities.push_back(core::saturating_cast<std::int64_t>(*r));
    }
    const AttributeValue* k = curve.get(at + 1);
    if (const AttributeValue::List* klist = k ? k->as_list() : nullptr)
        for (const auto& v : *klist)
            if (auto d = core::attribute_as_f64(v)) out.knots.push_back(*d);
    // Entries that are not numbers were dropped above, so unequal lengths mean that knots and
    // multiplicities no longer pair up.
    if (out.multiplicities.empty() || out.multiplicities.size() != out.knots.size()) return std::nullopt;
    return out;
}

// Multiplicities and knots at the sixth and seventh attributes, else one place further on.
std::optional<KnotLists> read_knot_lists(const DecodedEntity& curve) {
    if (auto k = knot_pair_at(curve, 5)) return k;
    return knot_pair_at(curve, 6);
}

}  // namespace

std::optional<BsplineCurve> read_bspline_curve(const DecodedEntity& curve, EntityDecoder& decoder, bool sampled) {
    BsplineCurve c;
    c.p = read_degree(curve);
    if (c.p > kMaxBsplineDegree) return std::nullopt;
    const AttributeValue* cp = curve.get(1);
    const AttributeValue::List* list = cp ? cp->as_list() : nullptr;
    if (!list) return std::nullopt;
    auto lists = read_knot_lists(curve);
    if (!lists) return std::nullopt;
    c.control = collect_control_points(*list, decoder);
    if (sampled ? c.p >= c.control.size() : c.control.empty()) return std::nullopt;
    c.knots = expand_knots(lists->knots, lists->multiplicities);
    // Also catches the empty list that expand_knots gives for too many knots, and keeps the
    // indices p and L - p - 1 used by the samplers within bounds.
    if (c.p >= c.knots.size()) return std::nullopt;
    return c;
}

std::vector<Vec3> bspline_points_from(const DecodedEntity& curve, const Vec3& start, bool sense,
                                      const BsplineRange& range, EntityDecoder& decoder, DetailLevel detail) {
    const auto c = read_bspline_curve(curve, decoder, true);
    if (!c) return {start};
    const std::size_t L = c->knots.size();
    const std::size_t p = static_cast<std::size_t>(c->p);
    // A cubic with 4 control points and the knots 0 and 1, four times each, has L = 8, so the
    // domain runs from knots[3] = 0 to knots[4] = 1.
    double begin = c->knots[p];
    double end = c->knots[L - p - 1];
    if (range) {
        const double lo = std::min(range->first, range->second);
        const double hi = std::max(range->first, range->second);
        // A range that misses the domain, or meets it in no more than a point, is ignored and the
        // whole domain is sampled.
        if (std::min(hi, end) - std::max(lo, begin) > 1e-12) {
            begin = std::max(lo, begin);
            end = std::min(hi, end);
        }
    }
    const std::uint64_t m = c->control.size();
    const std::uint64_t g = scaled_count_with_min(2 * m, 4, 16, detail);
    std::vector<Vec3> out;
    out.reserve(static_cast<std::size_t>(g));
    out.push_back(start);
    for (std::uint64_t i = 1; i < g; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(g) * (end - begin);
        double u = sense ? begin + t : end - t;
        // Basis spans exclude their right end, so on a clamped curve u = end would give the
        // origin. The lower bound is applied last, so a domain shorter than 1e-6 yields begin and
        // not a value before it.
        u = std::fmax(std::fmin(u, end - 1e-6), begin);
        const Vec3 pt = bspline_curve_point(u, c->p, c->control, c->knots);
        if (distance_sq(pt, out.back()) < 1e-12) continue;
        out.push_back(pt);
    }
    return out;
}

std::vector<Vec3> sample_bspline_curve(const DecodedEntity& curve, EntityDecoder& decoder, DetailLevel detail) {
    std::vector<Vec3> samples = bspline_points_from(curve, {0.0, 0.0, 0.0}, true, std::nullopt, decoder, detail);
    // A curve with too few control points for its degree can pass here after failing above; it
    // then gets its end points without samples between them.
    const auto c = read_bspline_curve(curve, decoder, false);
    if (!c) return samples;
    const std::size_t L = c->knots.size();
    const std::size_t p = static_cast<std::size_t>(c->p);
    samples.front() = bspline_curve_point(c->knots[p], c->p, c->control, c->knots);
    const std::size_t e = L - p - 1;
    if (e > p) {
        const Vec3 last = bspline_curve_end_point(e, c->p, c->control, c->knots);
        // The end is dropped only when it lies within 1e-9 of the last sample, far closer than the
        // 1e-6 merging distance.
        if (samples.empty() || distance_sq(samples.back(), last) >= 1e-18) samples.push_back(last);
    }
    return samples;
}

}  // namespace brisel::geometry
