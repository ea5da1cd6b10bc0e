/*
 * Turns a curve entity into 2D points by choosing a sampler from its type, and holds the depth,
 * budget and index-reading helpers that the 3D path also uses. Each call to the dispatcher first
 * checks the depth and pays for one visit, then hands over to a sampler. Composite curves recurse
 * through composite_segment_points one level deeper, so nested or cyclic references end at a limit
 * with an error. Errors from nested curves pass straight up and discard the points gathered so
 * far.
 */
#include "geometry/curves/curve_sampling_2d.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "geometry/curves/arc_sampling.h"
#include "geometry/curves/curve_primitives.h"
#include "geometry/curves/curve_sampling.h"
#include "geometry/curves/visit_budget.h"

namespace brisel::geometry {
namespace {

using namespace read;

// Appends p unless it equals the last point exactly (NaN never equals).
void push_unless_repeat(Ring2& out, const Point2& p) {
    if (!out.empty() && out.back().x == p.x && out.back().y == p.y) return;
    out.push_back(p);
}

bool contains_arc(std::string_view type_name) {
    std::string upper(type_name);
    // Upper-casing makes the search ignore case; the cast to unsigned char is needed because
    // toupper is undefined for negative char values. IFCARCINDEX matches, IFCLINEINDEX does not.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("ARC") != std::string::npos;
}

GeometryResult<Ring2> sample_full_conic(const ProfileProcessor& processor, const DecodedEntity& curve,
                                        EntityDecoder& dec) {
    // A missing radius falls back to 1.0 here, while the 3D circle sampler fails on it. A circle
    // keeps both radii equal, so one formula serves both shapes.
    double r1 = number_at(curve, 1).value_or(1.0);
    double r2 = r1;
    if (type_of(curve) == IfcType::IfcEllipse) r2 = number_at(curve, 2).value_or(1.0);
    auto pos = read_conic_position_2d(curve, dec);
    if (!pos) return tl::unexpected(pos.error());
    return full_turn_points(circle_segments(processor.detail), false,
                            [&](double t) { return pos->map(r1 * std::cos(t), r2 * std::sin(t)); });
}

GeometryResult<Ring2> sample_composite(const ProfileProcessor& processor, const DecodedEntity& curve,
                                       EntityDecoder& dec, std::uint32_t depth) {
    if (count(curve) == 0) return geometry_fail("CompositeCurve missing Segments");
    auto segments = ref_list(dec, attr(curve, 0));
    if (!segments) return tl::unexpected(segments.error());
    Ring2 out;
    for (const DecodedEntity& segment : *segments) {
        // Other entry types, IfcCurveSegment included, add no points in 2D; the 3D sampler reads
        // that type separately.
        if (type_of(segment) != IfcType::IfcCompositeCurveSegment) continue;
        auto points = composite_segment_points<Point2>(processor, segment, dec, depth + 1);
        if (!points) return points;
        // Where one segment ends and the next begins, the shared point is kept once only if the
        // two match exactly.
        for (const Point2& p : *points) push_unless_repeat(out, p);
    }
    return out;
}

GeometryResult<Ring2> sample_polyline(const DecodedEntity& curve, EntityDecoder& dec) {
    if (count(curve) == 0) return geometry_fail("Polyline missing Points");
    auto points = ref_list(dec, attr(curve, 0));
    if (!points) return tl::unexpected(points.error());
    Ring2 out;
    out.reserve(points->size());
    for (const DecodedEntity& p : *points) {
        // Entries of another type are skipped, but a point without a coordinate list fails the
        // whole polyline. A missing or non-numeric coordinate reads as 0, and repeated points are
        // kept.
        if (type_of(p) != IfcType::IfcCartesianPoint) continue;
        if (count(p) == 0) return geometry_fail("CartesianPoint missing coordinates");
        const AttributeValue* coords = attr(p, 0);
        if (!is_list(coords)) return geometry_fail("Expected coordinate list");
        out.push_back({number(item(coords, 0)).value_or(0.0), number(item(coords, 1)).value_or(0.0)});
    }
    return out;
}

}  // namespace

// IFC2X3's 2D composite curve has no row of its own in the type tables; it is a composite curve
// restricted to the plane and is sampled like one.
IfcType legacy_2d_composite_curve() {
    static const IfcType type = IfcType::from_str("IFC2DCOMPOSITECURVE");
    return type;
}

GeometryError curve_budget_error(std::uint32_t id) {
    return GeometryError::general("Curve references exceed " + std::to_string(kMaxReferenceVisits) + " visits at " +
                                  RecordRef{id});
}

GeometryResult<void> enter_curve(VisitScope& scope, const DecodedEntity& curve, std::uint32_t depth) {
    // Depth is tested first, so a curve refused at depth 51 spends no visit; depth 50 still
    // passes.
    if (depth > kMaxCurveDepth) {
        return tl::unexpected(GeometryError::general("Curve nesting depth " + std::to_string(depth) +
                                                     " exceeds limit " + std::to_string(kMaxCurveDepth)));
    }
    if (!scope.spend()) return tl::unexpected(curve_budget_error(id_of(curve)));
    return {};
}

std::optional<Point2> read_coordinates_strict(const AttributeValue& value) {
    // Stricter than the 3D reader, which fills gaps with 0: here a short list or a non-number in
    // the first two places yields nothing.
    if (!is_list(&value) || items(&value).size() < 2) return std::nullopt;
    const auto x = number(item(&value, 0)), y = number(item(&value, 1));
    if (!x || !y) return std::nullopt;
    return Point2{*x, *y};
}

std::vector<Point2> read_coord_list_2d(std::span<const AttributeValue> list) {
    std::vector<Point2> out;
    out.reserve(list.size());
    for (const AttributeValue& v : list)
        if (auto p = read_coordinates_strict(v)) out.push_back(*p);
    return out;
}

std::vector<std::uint64_t> collect_segment_indices(std::span<const AttributeValue> list) {
    std::vector<std::uint64_t> out;
    out.reserve(list.size());
    for (const AttributeValue& v : list) {
        // NaN, infinity and huge values must be ruled out before the cast, since converting a
        // double that does not fit is undefined, and the lower bound of 1 keeps the subtraction
        // from wrapping. So 3.0 becomes 2, while 0 and 2.5 are skipped.
        const auto n = number(&v);
        // Indices beyond 2^63 cannot address any table the file could hold.
        if (!n || !std::isfinite(*n) || *n < 1.0 || *n != std::trunc(*n) || *n > 9.2e18) continue;
        out.push_back(static_cast<std::uint64_t>(*n) - 1);
    }
    return out;
}

std::vector<IndexedSegment> read_indexed_segments(const AttributeValue* segments) {
    std::vector<IndexedSegment> out;
    for (const AttributeValue& seg : items(segments)) {
        if (!is_list(&seg)) continue;
        const auto sub = items(&seg);
        IndexedSegment s;
        // A plain list such as (1,2,3) has a number as its second item, so it stays a line run
        // over the list itself.
        std::span<const AttributeValue> index_list = sub;
        // Typed values (IFCLINEINDEX((1,2)), IFCARCINDEX((2,3,4))) carry the index list as item 1.
        if (sub.size() >= 2 && is_list(&sub[1])) {
            s.arc = is_string(&sub[0]) && contains_arc(text(&sub[0]));
            index_list = items(&sub[1]);
        }
        s.indices = collect_segment_indices(index_list);
        out.push_back(std::move(s));
    }
    return out;
}

GeometryResult<Ring2> get_curve_points(const ProfileProcessor& processor, const DecodedEntity& curve,
                                       EntityDecoder& dec, std::uint32_t depth) {
    VisitScope scope;
    if (auto entered = enter_curve(scope, curve, depth); !entered) return tl::unexpected(entered.error());
    const IfcType type = type_of(curve);
    if (type == IfcType::IfcCircle || type == IfcType::IfcEllipse) return sample_full_conic(processor, curve, dec);
    if (type == IfcType::IfcCompositeCurve || type == legacy_2d_composite_curve())
        return sample_composite(processor, curve, dec, depth);
    if (type == IfcType::IfcIndexedPolyCurve) return sample_indexed_poly_curve<Point2>(processor, curve, dec);
    if (type == IfcType::IfcLine) {
        auto line = read_line_geometry(curve, dec);
        if (!line) return tl::unexpected(line.error());
        // A line has no ends, so its stretch from parameter 0 to 1 stands for it: point (1,2) with
        // vector (3,0) gives (1,2) and (4,2).
        return Ring2{{line->pnt[0], line->pnt[1]}, {line->pnt[0] + line->v[0], line->pnt[1] + line->v[1]}};
    }
    if (type == IfcType::IfcPolyline) return sample_polyline(curve, dec);
    if (type == IfcType::IfcTrimmedCurve) return trimmed_curve_points(processor, curve, dec, depth);
    return geometry_fail("Unsupported curve type: " + std::string(type.name()));
}

}  // namespace brisel::geometry
