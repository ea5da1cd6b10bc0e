#include "geometry/voids/rect_fast.h"

#include <algorithm>
#include <cmath>

namespace brisel::geometry::voids {
namespace {

constexpr double kGrid = 65536.0;
constexpr double kMinExtent = 1.0 / 65536.0;

double snap(double x) { return std::round(x * kGrid) / kGrid; }

struct Box {
    Vec3 lo, hi;
};

// Every triangle lies flat on one of the six faces of the host's bounds, and every face is used.
bool host_is_box(const Mesh& host, const Box& b) {
    std::array<bool, 6> marked{};
    const std::size_t nv = host.positions.size();
    for (std::size_t t = 0; t + 2 < host.indices.size(); t += 3) {
        Vec3 c[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t i = static_cast<std::size_t>(host.indices[t + k]) * 3;
            if (i + 2 >= nv) return false;  // never read past the positions
            c[k] = {host.positions[i], host.positions[i + 1], host.positions[i + 2]};
        }
        const Vec3 n = cross(sub(c[1], c[0]), sub(c[2], c[0]));
        const double n2 = dot(n, n);
        if (n2 == 0.0) continue;
        const double ln = std::sqrt(n2);
        int axis = -1;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(n[k]) / ln > 0.999) axis = k;
        if (axis < 0) return false;
        bool at_min = true, at_max = true;
        for (const Vec3& p : c) {
            at_min = at_min && p[axis] <= b.lo[axis] + 0.0001;
            at_max = at_max && p[axis] >= b.hi[axis] - 0.0001;
        }
        if (at_min) marked[static_cast<std::size_t>(2 * axis)] = true;
        else if (at_max) marked[static_cast<std::size_t>(2 * axis + 1)] = true;
        else return false;
    }
    return std::all_of(marked.begin(), marked.end(), [](bool m) { return m; });
}

// The sorted, de-duplicated grid lines of one axis; none when two lie closer than tol.
std::optional<std::vector<double>> grid_lines(std::vector<double> values, double tol) {
    for (double v : values)
        if (!std::isfinite(v)) return std::nullopt;
    std::sort(values.begin(), values.end());
    std::vector<double> kept{values.front()};
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double diff = values[i] - kept.back();
        if (diff == 0.0) continue;
        if (std::fabs(diff) < tol) return std::nullopt;
        kept.push_back(values[i]);
    }
    if (kept.size() < 2) return std::nullopt;
    return kept;
}

}  // namespace

std::optional<Mesh> rect_fast_subtract(const Mesh& host, const std::vector<RectCut>& cuts, RectFastSummary& summary) {
    if (cuts.empty()) {
        ++summary.defer_no_openings;
        return std::nullopt;
    }
    if (cuts.size() > kMaxRectCuts) {
        ++summary.defer_too_many_openings;
        return std::nullopt;
    }
    if (host.indices.size() < 36) {
        ++summary.defer_host_not_box;
        return std::nullopt;
    }
    const auto fb = positions_bounds(host.positions);
    const Box hb{{fb[0], fb[1], fb[2]}, {fb[3], fb[4], fb[5]}};
    for (int k = 0; k < 3; ++k) {
        if (!(hb.hi[k] - hb.lo[k] > kMinExtent)) {
            ++summary.defer_host_not_box;
            return std::nullopt;
        }
    }
    if (!host_is_box(host, hb)) {
        ++summary.defer_host_not_box;
        return std::nullopt;
    }
    double largest = 0.0;
    for (int k = 0; k < 3; ++k) largest = std::fmax(largest, std::fmax(std::fabs(hb.lo[k]), std::fabs(hb.hi[k])));
    const double tol = std::fmax(4.76837158203125e-07 * largest, kMinExtent);

    std::vector<Box> kept;
    for (const RectCut& cut : cuts) {
        Box c;
        bool swallows = true, thin = false;
        for (int k = 0; k < 3; ++k) {
            c.lo[k] = snap(std::fmax(cut.min[k], hb.lo[k]));
            c.hi[k] = snap(std::fmin(cut.max[k], hb.hi[k]));
            swallows = swallows && c.lo[k] <= snap(hb.lo[k]) + tol && c.hi[k] >= snap(hb.hi[k]) - tol;
            thin = thin || !(c.hi[k] - c.lo[k] > tol);
        }
        if (swallows) {
            ++summary.defer_off_face;
            return std::nullopt;
        }
        if (!thin) kept.push_back(c);
    }
    if (kept.empty()) {
        ++summary.defer_off_face;
        return std::nullopt;
    }

    std::array<std::vector<double>, 3> g;
    for (int k = 0; k < 3; ++k) {
        std::vector<double> values{snap(hb.lo[k]), snap(hb.hi[k])};
        for (const Box& c : kept) {
            values.push_back(c.lo[k]);
            values.push_back(c.hi[k]);
        }
        auto lines = grid_lines(std::move(values), tol);
        if (!lines) {
            ++summary.defer_near_edge;
            return std::nullopt;
        }
        g[static_cast<std::size_t>(k)] = std::move(*lines);
    }

    // Which cells are removed, classified once: every cut boundary is a grid line, so a cut
    // covers exactly the cells between the lines of its two sides (the cells whose centre lies
    // strictly inside it).
    const std::size_t nx = g[0].size() - 1, ny = g[1].size() - 1, nz = g[2].size() - 1;
    std::vector<std::uint8_t> removed(nx * ny * nz, 0);
    auto cell = [&](std::size_t x, std::size_t y, std::size_t z) { return (x * ny + y) * nz + z; };
    for (const Box& c : kept) {
        std::array<std::size_t, 3> from{}, to{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& lines = g[k];
            from[k] = static_cast<std::size_t>(std::lower_bound(lines.begin(), lines.end(), c.lo[k]) - lines.begin());
            to[k] = static_cast<std::size_t>(std::lower_bound(lines.begin(), lines.end(), c.hi[k]) - lines.begin());
        }
        for (std::size_t x = from[0]; x < to[0]; ++x)
            for (std::size_t y = from[1]; y < to[1]; ++y)
                for (std::size_t z = from[2]; z < to[2]; ++z) removed[cell(x, y, z)] = 1;
    }

    Mesh out;
    const std::array<std::size_t, 3> n{nx, ny, nz};
    auto quad = [&](int axis, bool plus, const std::array<std::size_t, 3>& idx) {
        const int u = axis == 0 ? 1 : 0;
        const int v = axis == 2 ? 1 : 2;
        const auto ua = static_cast<std::size_t>(u), va = static_cast<std::size_t>(v), aa = static_cast<std::size_t>(axis);
        const double face = plus ? g[aa][idx[aa] + 1] : g[aa][idx[aa]];
        const double u0 = g[ua][idx[ua]], u1 = g[ua][idx[ua] + 1];
        const double v0 = g[va][idx[va]], v1 = g[va][idx[va] + 1];
        auto point = [&](double pu, double pv) {
            Vec3 p{};
            p[aa] = face;
            p[ua] = pu;
            p[va] = pv;
            return p;
        };
        const Vec3 c0 = point(u0, v0), c1 = point(u1, v0), c2 = point(u1, v1), c3 = point(u0, v1);
        Vec3 normal{0, 0, 0};
        normal[aa] = plus ? 1.0 : -1.0;
        const double w = dot(cross(sub(c1, c0), sub(c2, c0)), normal);
        const bool flip = !(w >= 0.0);
        const auto base = static_cast<std::uint32_t>(out.vertex_count());
        for (const Vec3* p : flip ? std::array<const Vec3*, 4>{&c0, &c3, &c2, &c1} : std::array<const Vec3*, 4>{&c0, &c1, &c2, &c3})
            push_vertex(out, *p, normal);
        out.indices.insert(out.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    };
    for (std::size_t x = 0; x < nx; ++x) {
        for (std::size_t y = 0; y < ny; ++y) {
            for (std::size_t z = 0; z < nz; ++z) {
                if (removed[cell(x, y, z)]) continue;
                const std::array<std::size_t, 3> idx{x, y, z};
                for (int axis = 0; axis < 3; ++axis) {
                    const auto a = static_cast<std::size_t>(axis);
                    for (bool plus : {false, true}) {
                        bool open;
                        if (!plus) {
                            open = idx[a] == 0;
                        } else {
                            open = idx[a] + 1 == n[a];
                        }
                        if (!open) {
                            std::array<std::size_t, 3> nb = idx;
                            nb[a] = plus ? nb[a] + 1 : nb[a] - 1;
                            open = removed[cell(nb[0], nb[1], nb[2])] != 0;
                        }
                        if (open) quad(axis, plus, idx);
                    }
                }
            }
        }
    }
    ++summary.fired;
    summary.openings_cut += kept.size();
    return out;
}

}  // namespace brisel::geometry::voids
