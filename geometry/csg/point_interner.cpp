#include "geometry/csg/point_interner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/util/fatal.h"
#include "geometry/kernel/predicates.h"

namespace brisel::geometry::csg {
namespace {

using kernel::kEqual;
using kernel::kGreater;
using kernel::kLess;

// Signed distance of the approximate point to the plane, summed in a fixed order.
double plane_distance(const Vec3& q, const Vec3& o, const Vec3& n) {
    return std::fabs(((q[0] - o[0]) * n[0] + (q[1] - o[1]) * n[1]) + (q[2] - o[2]) * n[2]);
}

// A NaN distance fails.
bool near_plane(const std::optional<Vec3>& q, const Vec3& o, const Vec3& n, double tolerance) {
    if (!q) return true;
    return tolerance >= plane_distance(*q, o, n);
}

// Two explicit points: the interval filter, the keys and the cascade all decide as the plain
// coordinate order does, and none of them counts an escalation.
Sign cmp_explicit(const KernelPoint& q, const KernelPoint& p) {
    for (int k = 0; k < 3; ++k) {
        if (q.v[k] < p.v[k]) return kLess;
        if (q.v[k] > p.v[k]) return kGreater;
    }
    return kEqual;
}

// The same kind and the same payload bits: the same definition, so the same exact point.
bool same_definition(const KernelPoint& q, const KernelPoint& p) {
    return q.kind == p.kind &&
           std::memcmp(q.v.data(), p.v.data(), sizeof(double) * static_cast<std::size_t>(p.payload_size())) == 0;
}

std::uint64_t definition_hash(const KernelPoint& p) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(p.kind);
    const int n = p.payload_size();
    for (int i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &p.v[static_cast<std::size_t>(i)], sizeof bits);
        h = (h ^ bits) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return h;
}

}  // namespace

Sign PointInterner::compare_candidate(PointId s, const KernelPoint& p, const std::optional<ExactKey>& kp,
                                      const IntervalPoint& ip) const {
    if (points_[s].is_explicit() && p.is_explicit()) return cmp_explicit(points_[s], p);
    if (auto r = kernel::interval_cmp_ipoints(intervals_[s], ip)) return *r;
    if (keys_[s] && kp)
        if (auto r = kernel::cmp_exact_keys(*keys_[s], *kp)) return *r;
    // Interval filter on the points, one counted escalation, fixed-point stages, rationals; ties
    // involving a point without position are settled so that Equal means the same point.
    return kernel::cmp_xyz(points_[s], p);
}

PointId PointInterner::intern(const KernelPoint& p) {
    const std::uint64_t hash = definition_hash(p);
    const auto known = by_definition_.find(hash);
    std::optional<PointId> same;
    if (known != by_definition_.end() && same_definition(points_[known->second], p)) same = known->second;
    // Nothing before the counted ladder charges the budget: with only narrow keys stored and a
    // narrow candidate the search below could not count anything, and it would end at `same`.
    if (same && narrow_[*same] && wide_points_ == 0) return *same;
    // The interval form is made only when a comparison needs it or the point is stored: most
    // points met again are found through their keys alone.
    std::optional<IntervalPoint> ip_made;
    const auto ip = [&]() -> const IntervalPoint& {
        if (!ip_made) ip_made.emplace(same ? intervals_[*same] : kernel::interval_form(p));
        return *ip_made;
    };
    std::optional<std::optional<kernel::Stage1::Point>> narrow;
    const auto narrow_form = [&]() -> const std::optional<kernel::Stage1::Point>& {
        if (!narrow) narrow.emplace(kernel::Stage1::fixed_lambda_of(p));
        return *narrow;
    };
    const std::optional<ExactKey> key = same ? keys_[*same] : kernel::exact_key(p, narrow_form());
    const kernel::SmallKey kp_small = same ? small_[*same] : kernel::small_key(key);
    const bool kp_narrow = same ? narrow_[*same] != 0 : kernel::is_narrow_key(key);
    // compare_candidate. Narrow keys always decide, and nothing before the counted ladder charges
    // the budget, so where both are narrow they answer first.
    const bool small_candidate = kp_narrow && kp_small;
    const auto compare = [&](PointId s) {
        // Two small keys (both narrow): their order, which for two explicit points is also the
        // coordinates' order. On one weight the numerators order alone.
        if (small_candidate) {
            const kernel::SmallKey& k = small_[s];
            if (k && k.w == kp_small.w) {
                if (k.x != kp_small.x) return k.x < kp_small.x ? kLess : kGreater;
                if (k.y != kp_small.y) return k.y < kp_small.y ? kLess : kGreater;
                if (k.z != kp_small.z) return k.z < kp_small.z ? kLess : kGreater;
                return kEqual;
            }
            if (k) return kernel::cmp_small_keys(k, kp_small);
        }
        const KernelPoint& q = points_[s];
        if (q.is_explicit() && p.is_explicit()) return cmp_explicit(q, p);
        if (kp_narrow && narrow_[s])
            return small_[s] && kp_small ? kernel::cmp_small_keys(small_[s], kp_small)
                                         : kernel::cmp_narrow_keys(*keys_[s], *key);
        // A point met again by the same definition: the interval test cannot settle equality,
        // and the candidate's key would be the stored one, so compare that with itself.
        if (keys_[s] && same_definition(q, p)) {
            if (narrow_[s]) return kernel::kEqual;
            if (auto r = self_comparison(s)) return *r;
        }
        if (auto r = kernel::interval_cmp_ipoints(intervals_[s], ip())) return *r;
        if (keys_[s] && key)
            if (auto r = kernel::cmp_exact_keys(*keys_[s], *key)) return *r;
        return kernel::cmp_xyz(q, p);
    };
    std::size_t pos = 0;
    const std::size_t n = sorted_.size();
    if (n > 0) {
        std::size_t base = 0, size = n;
        // compare's first case, which settles most steps, is made here without the call.
        const auto step = [&](PointId s) {
            const kernel::SmallKey& k = small_[s];
            if (!small_candidate || k.w != kp_small.w) return compare(s);
            if (k.x != kp_small.x) return k.x < kp_small.x ? kLess : kGreater;
            if (k.y != kp_small.y) return k.y < kp_small.y ? kLess : kGreater;
            if (k.z != kp_small.z) return k.z < kp_small.z ? kLess : kGreater;
            return kEqual;
        };
        while (size > 1) {
            const std::size_t half = size / 2;
            const std::size_t mid = base + half;
            if (step(sorted_[mid]) != kGreater) base = mid;
            size -= half;
        }
        const Sign r = step(sorted_[base]);
        if (r == kEqual) return sorted_[base];
        pos = r == kLess ? base + 1 : base;
    }
    if (points_.size() >= std::numeric_limits<PointId>::max()) core::fatal("kernel: point interner is full");
    const PointId id = static_cast<PointId>(points_.size());
    points_.push_back(p);
    keys_.push_back(key);
    small_.push_back(kp_small);
    narrow_.push_back(kp_narrow);
    intervals_.push_back(ip());
    approx_.push_back(kernel::approx_coords(p, narrow_form()));
    sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(pos), id);
    if (!kp_narrow) ++wide_points_;
    by_definition_.emplace(hash, id);
    return id;
}

kernel::MaybeSign PointInterner::self_comparison(PointId s) {
    // 0 not yet asked, 1 undecided, 2 + sign otherwise; the answer depends on the key alone.
    if (self_cmp_.size() < points_.size()) self_cmp_.resize(points_.size(), 0);
    if (self_cmp_[s] == 0) {
        const kernel::MaybeSign r = kernel::cmp_exact_keys(*keys_[s], *keys_[s]);
        self_cmp_[s] = r ? static_cast<std::int8_t>(3 + static_cast<int>(*r)) : 1;
    }
    if (self_cmp_[s] == 1) return std::nullopt;
    return static_cast<Sign>(self_cmp_[s] - 3);
}

void sort_points_exact(std::vector<KernelPoint>& points) {
    std::stable_sort(points.begin(), points.end(),
                     [](const KernelPoint& a, const KernelPoint& b) { return kernel::cmp_xyz(a, b) == kLess; });
}

void dedup_points_exact(std::vector<KernelPoint>& points) {
    if (points.size() < 2) return;
    std::size_t kept = 1;
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (kernel::cmp_xyz(points[kept - 1], points[i]) == kEqual) continue;
        if (kept != i) points[kept] = points[i];
        ++kept;
    }
    points.resize(kept);
}

std::vector<KernelPoint> dedup_equal_points(std::vector<KernelPoint> points) {
    dedup_points_exact(points);
    return points;
}

std::vector<IdEdge> collect_interned_points(const std::vector<kernel::Segment>& segments, PointInterner& interner) {
    std::vector<IdEdge> out;
    for (const kernel::Segment& s : segments) {
        const PointId a = interner.intern(s[0]);
        const PointId b = interner.intern(s[1]);
        if (a == b) continue;
        if (interner.compare(a, b) == kGreater) out.push_back({b, a});
        else out.push_back({a, b});
    }
    return out;
}

std::vector<PointId> collect_points_on_edge(const std::vector<PointId>& ascending_ids, PointId a, PointId b,
                                            std::uint8_t axis, const PointInterner& interner) {
    std::vector<PointId> out;
    for (PointId v : ascending_ids) {
        if (v == a || v == b) continue;
        if (interner.orient2d(a, b, v, axis) != Sign::Zero) continue;
        const Sign o = interner.compare(a, v);
        if (o == kEqual) continue;
        if (interner.compare(v, b) == o) out.push_back(v);
    }
    return out;
}

void retain_points_on_plane(std::vector<PointId>& ids, const PointInterner& interner, const Vec3& o, const Vec3& n,
                            double tolerance) {
    std::erase_if(ids, [&](PointId id) { return !near_plane(interner.approx(id), o, n, tolerance); });
}

bool segment_on_plane(const PointInterner& interner, const Vec3& o, const Vec3& n, double tolerance, IdEdge segment) {
    if (!near_plane(interner.approx(segment[0]), o, n, tolerance)) return false;
    return near_plane(interner.approx(segment[1]), o, n, tolerance);
}

bool segment_distinct_in_projection(const PointInterner& interner, std::uint8_t axis, IdEdge segment) {
    const auto a = interner.approx(segment[0]);
    const auto b = interner.approx(segment[1]);
    if (!a || !b) return true;
    const int u = kernel::proj_u(axis), v = kernel::proj_v(axis);
    return !((*a)[u] == (*b)[u] && (*a)[v] == (*b)[v]);
}

}  // namespace brisel::geometry::csg
