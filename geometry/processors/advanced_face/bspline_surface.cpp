/*
 * Turns a B-spline surface entity into a triangle grid. tessellate_bspline_surface reads the
 * degrees, control points and knots, picks the grid density from the size of the control grid and
 * hands it all to evaluate_bspline_grid, which sums basis value times control point at each node.
 * Weights are read beforehand by the caller with read_surface_weights and make that sum a rational
 * one. Missing attributes or lists are errors, whereas knots that do not fit the degrees and the
 * control grid give an empty mesh.
 */
#include "geometry/processors/advanced_face/bspline_surface.h"

#include <algorithm>
#include <cmath>

#include "core/util/float_cast.h"

namespace brisel::geometry {
namespace {

using core::AttributeValue;

// Rational points whose weighted sum is this close to zero keep the plain sum.
constexpr double kWeightEpsilon = 1e-10;

// Integers of a list: Integer as is, Real truncated (saturating, NaN 0), anything else skipped.
std::vector<std::int64_t> read_integers(const AttributeValue::List& list) {
    std::vector<std::int64_t> out;
    for (const auto& v : list) {
        if (auto i = v.as_integer()) out.push_back(*i);
        else if (auto r = v.as_real()) out.push_back(core::saturating_cast<std::int64_t>(*r));
    }
    return out;
}

// Reals of a list: Real, Integer or typed measure; anything else skipped.
std::vector<double> read_reals(const AttributeValue::List& list) {
    std::vector<double> out;
    for (const auto& v : list)
        if (auto d = core::attribute_as_f64(v)) out.push_back(*d);
    return out;
}

// u = max(min(lo + (i / n)(hi - lo), hi - 1e-6), lo), min and max ignoring a NaN operand.
double grid_parameter(std::uint64_t i, std::uint64_t n, double lo, double hi) {
    // With lo 0 and hi 1 the last sample, i = n, lands on 0.999999 instead of 1. On a range
    // shorter than 1e-6 that step back would fall below lo, so the outer maximum lifts it to lo
    // again.
    const double s = lo + (static_cast<double>(i) / static_cast<double>(n)) * (hi - lo);
    return std::fmax(std::fmin(s, hi - 1e-6), lo);
}

// Coordinates past the third are ignored and missing or non-numeric ones stay 0, so a
// two-dimensional point gets z = 0. Only a missing coordinate list clears ok.
Vec3 read_point(const core::DecodedEntity& e, bool& ok) {
    Vec3 p{0.0, 0.0, 0.0};
    const AttributeValue* coords = e.get(0);
    const AttributeValue::List* list = coords ? coords->as_list() : nullptr;
    if (!list) {
        ok = false;
        return p;
    }
    for (std::size_t a = 0; a < 3 && a < list->size(); ++a)
        if (auto d = core::attribute_as_f64((*list)[a])) p[a] = *d;
    ok = true;
    return p;
}

// The fallback stands in only when the attribute gives no number; a degree that is too large is
// turned down later by evaluate_bspline_grid.
std::uint64_t degree_at(const core::DecodedEntity& s, std::size_t i, std::uint64_t fallback) {
    const auto d = s.as_float(i);
    return d ? core::saturating_cast<std::uint64_t>(*d) : fallback;
}

}  // namespace

// All or nothing: one row that is not a list, or that holds no number, discards the weights
// altogether, and the surface is then evaluated as a plain one.
std::optional<WeightRows> read_surface_weights(const core::DecodedEntity& surface) {
    const AttributeValue* attr = surface.get(12);
    const AttributeValue::List* list = attr ? attr->as_list() : nullptr;
    if (!list) return std::nullopt;
    WeightRows rows;
    rows.reserve(list->size());
    for (const auto& item : *list) {
        const AttributeValue::List* row = item.as_list();
        if (!row) return std::nullopt;
        auto values = read_reals(*row);
        if (values.empty()) return std::nullopt;
        rows.push_back(std::move(values));
    }
    return rows;
}

// Entries that are not references are passed over, so rows may end up with different lengths. A
// reference that does not decode, or a point without a coordinate list, ends the whole read with
// an error.
GeometryResult<ControlRows> read_control_point_grid(const core::DecodedEntity& surface, core::EntityDecoder& decoder) {
    // This count has to be checked first, because the result of get(2) is dereferenced without a
    // null test.
    if (surface.attribute_count() < 3) return geometry_fail("BSplineSurface missing ControlPointsList");
    const AttributeValue::List* list = surface.get(2)->as_list();
    if (!list) return geometry_fail("Expected control point list");
    ControlRows rows;
    rows.reserve(list->size());
    for (const auto& item : *list) {
        const AttributeValue::List* row = item.as_list();
        if (!row) return geometry_fail("Expected control point row");
        std::vector<Vec3> points;
        points.reserve(row->size());
        for (const auto& ref : *row) {
            const auto id = ref.as_entity_ref();
            if (!id) continue;
            auto e = decoder.decode_by_id(*id);
            if (!e) return tl::unexpected<GeometryError>(GeometryError(e.error()));
            bool ok = false;
            const Vec3 p = read_point(*e, ok);
            if (!ok) return geometry_fail("CartesianPoint missing coordinates");
            points.push_back(p);
        }
        rows.push_back(std::move(points));
    }
    return rows;
}

GeometryResult<SurfaceKnots> read_surface_knots(const core::DecodedEntity& surface) {
    struct Need {
        std::size_t index;
        const char* missing;
        const char* not_list;
    };
    // The order of this table fixes the slots of lists used below as well as which missing
    // attribute is reported first.
    static constexpr Need kNeeds[] = {
        {7, "BSplineSurface missing UMultiplicities", "Expected U multiplicities list"},
        {8, "BSplineSurface missing VMultiplicities", "Expected V multiplicities list"},
        {9, "BSplineSurface missing UKnots", "Expected U knots list"},
        {10, "BSplineSurface missing VKnots", "Expected V knots list"},
    };
    const AttributeValue::List* lists[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
        if (surface.attribute_count() <= kNeeds[k].index) return geometry_fail(kNeeds[k].missing);
        lists[k] = surface.get(kNeeds[k].index)->as_list();
        if (!lists[k]) return geometry_fail(kNeeds[k].not_list);
    }
    const auto um = read_integers(*lists[0]);
    const auto vm = read_integers(*lists[1]);
    const auto uk = read_reals(*lists[2]);
    const auto vk = read_reals(*lists[3]);
    return SurfaceKnots{expand_knots(uk, um), expand_knots(vk, vm)};
}

std::optional<FaceMesh> evaluate_bspline_grid(std::uint64_t p, std::uint64_t q, const ControlRows& rows,
                                              std::span<const double> u_knots, std::span<const double> v_knots,
                                              const std::optional<WeightRows>& weights, std::uint64_t nu,
                                              std::uint64_t nv) {
    if (p > kMaxBsplineDegree || q > kMaxBsplineDegree) return std::nullopt;
    const std::size_t r = rows.size();
    const std::size_t c0 = rows.empty() ? 0 : rows.front().size();
    const std::size_t mu = u_knots.size(), mv = v_knots.size();
    // After expansion, degree 3 with 4 control rows needs at least 3 + 4 + 1 = 8 knots. These
    // tests also keep the knot reads below within bounds. The V check relies on the first row's
    // length alone.
    if (mu < p + r + 1 || mv < q + c0 + 1 || p >= mu || q >= mv) return std::nullopt;
    if (nu == 0 || nv == 0) return std::nullopt;

    // The usable range leaves out the first and last p knots. For 0, 0, 0, 0, 1, 1, 1, 1 with p =
    // 3 it runs from u_knots[3] = 0 to u_knots[4] = 1.
    const double umin = u_knots[p], umax = u_knots[mu - 1 - p];
    const double vmin = v_knots[q], vmax = v_knots[mv - 1 - q];
    // Rows can differ in length, so V basis values are computed up to the longest row; the inner
    // loop indexes them by each row's own columns.
    std::size_t widest = 0;
    for (const auto& row : rows) widest = std::max(widest, row.size());

    // Basis values depend on one parameter each: compute them once per grid line.
    std::vector<std::vector<double>> bv(nv + 1);
    for (std::uint64_t j = 0; j <= nv; ++j)
        bv[j] = bspline_basis_values(0, widest, q, grid_parameter(j, nv, vmin, vmax), v_knots);

    FaceMesh mesh;
    mesh.positions.reserve((nu + 1) * (nv + 1) * 3);
    mesh.indices.reserve(nu * nv * 6);
    for (std::uint64_t i = 0; i <= nu; ++i) {
        const std::vector<double> bu = bspline_basis_values(0, r, p, grid_parameter(i, nu, umin, umax), u_knots);
        for (std::uint64_t j = 0; j <= nv; ++j) {
            Vec3 num{0.0, 0.0, 0.0};
            double den = 0.0;
            for (std::size_t k = 0; k < r; ++k) {
                const auto& row = rows[k];
                for (std::size_t l = 0; l < row.size(); ++l) {
                    const double b = bu[k] * bv[j][l];
                    // Written as a negated comparison so that a NaN product is skipped too and
                    // does not spread into the sum.
                    if (!(std::fabs(b) > kBsplineTermEpsilon)) continue;
                    if (weights) {
                        const auto& wr = *weights;
                        // A weight grid smaller than the control grid is allowed: a control point
                        // without a weight counts as 1.
                        const double w = (k < wr.size() && l < wr[k].size()) ? wr[k][l] : 1.0;
                        const double bw = b * w;
                        for (int a = 0; a < 3; ++a) num[a] += bw * row[l][a];
                        den += bw;
                    } else {
                        for (int a = 0; a < 3; ++a) num[a] += b * row[l][a];
                    }
                }
            }
            if (weights && std::fabs(den) > kWeightEpsilon)
                for (double& c : num) c /= den;
            for (double c : num) mesh.positions.push_back(static_cast<float>(c));
            if (i < nu && j < nv) {
                // Nodes are numbered row by row, nv + 1 to a row. With nv = 4, the quad at i = 1,
                // j = 2 has kk = 7 and gives the triangles 7, 8, 13 and 7, 13, 12.
                const auto kk = static_cast<std::uint32_t>(i * (nv + 1) + j);
                const auto w = static_cast<std::uint32_t>(nv);
                mesh.indices.insert(mesh.indices.end(), {kk, kk + 1, kk + w + 2, kk, kk + w + 2, kk + w + 1});
            }
        }
    }
    return mesh;
}

GeometryResult<FaceMesh> tessellate_bspline_surface(const core::DecodedEntity& surface, core::EntityDecoder& decoder,
                                                    const std::optional<WeightRows>& weights, DetailLevel detail) {
    const std::uint64_t p = degree_at(surface, 0, 3);
    const std::uint64_t q = degree_at(surface, 1, 1);
    auto rows = read_control_point_grid(surface, decoder);
    if (!rows) return tl::unexpected(rows.error());
    auto knots = read_surface_knots(surface);
    if (!knots) return tl::unexpected(knots.error());
    const std::uint64_t r = rows->size();
    const std::uint64_t c0 = rows->empty() ? 0 : rows->front().size();
    // Three quads are asked for per control row, so 4 rows ask for 12, which lies within the
    // bounds of 8 and 24 before the detail level is applied.
    const std::uint64_t nu = scaled_count_with_min(3 * r, 8, 24, detail);
    const std::uint64_t nv = scaled_count_with_min(3 * c0, 4, 24, detail);
    auto mesh = evaluate_bspline_grid(p, q, *rows, knots->u, knots->v, weights, nu, nv);
    return mesh ? std::move(*mesh) : FaceMesh{};
}

}  // namespace brisel::geometry
