#include "geometry/curves/curve_sampling_2d.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

#include "geometry/curves/arc_sampling.h"
#include "geometry/curves/curve_primitives.h"
#include "geometry/curves/visit_budget.h"

namespace brisel::geometry {
namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using namespace read;

// Appends p unless it equals the last point exactly (NaN never equals).
void push_unless_repeat(Ring2& out, const Point2& p) {
    if (!out.empty() && out.back().x == p.x && out.back().y == p.y) return;
    out.push_back(p);
}

bool same_sense(const DecodedEntity& segment) {
    const AttributeValue* v = attr(segment, 1);
    if (!is_enum(v)) return true;
    return text(v) == "TRUE" || text(v) == "T";
}

bool contains_arc(std::string_view type_name) {
    std::string upper(type_name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("ARC") != std::string::npos;
}

GeometryResult<Ring2> sample_full_conic(const ProfileProcessor& processor, const DecodedEntity& curve,
                                        EntityDecoder& dec) {
    double r1 = number_at(curve, 1).value_or(1.0);
    double r2 = r1;
    if (type_of(curve) == IfcType::IfcEllipse) r2 = number_at(curve, 2).value_or(1.0);
    auto pos = read_conic_position_2d(curve, dec);
    if (!pos) return tl::unexpected(pos.error());
    const std::uint64_t n = circle_segments(processor.detail);
    Ring2 out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(2 * i) * std::numbers::pi / static_cast<double>(n);
        out.push_back(pos->map(r1 * std::cos(t), r2 * std::sin(t)));
    }
    return out;
}

GeometryResult<Ring2> sample_composite(const ProfileProcessor& processor, const DecodedEntity& curve,
                                       EntityDecoder& dec, std::uint32_t depth) {
    if (count(curve) == 0) return geometry_fail("CompositeCurve missing Segments");
    auto segments = ref_list(dec, attr(curve, 0));
    if (!segments) return tl::unexpected(segments.error());
    Ring2 out;
    for (const DecodedEntity& segment : *segments) {
        if (type_of(segment) != IfcType::IfcCompositeCurveSegment) continue;
        if (count(segment) < 3) return geometry_fail("CompositeCurveSegment missing ParentCurve");
        auto parent = optional_ref(dec, attr(segment, 2));
        if (!parent) return tl::unexpected(parent.error());
        if (!*parent) return geometry_fail("Failed to resolve ParentCurve");
        auto points = get_curve_points(processor, **parent, dec, depth + 1);
        if (!points) return points;
        if (!same_sense(segment) && points->size() > 1) std::reverse(points->begin(), points->end());
        for (const Point2& p : *points) push_unless_repeat(out, p);
    }
    return out;
}

GeometryResult<Ring2> sample_indexed_poly_curve(const ProfileProcessor& processor, const DecodedEntity& curve,
                                                EntityDecoder& dec) {
    if (count(curve) == 0) return geometry_fail("IndexedPolyCurve missing Points");
    auto points_entity = optional_ref(dec, attr(curve, 0));
    if (!points_entity) return tl::unexpected(points_entity.error());
    if (!*points_entity) return geometry_fail("Failed to resolve Points list");
    if (count(**points_entity) == 0) return geometry_fail("CartesianPointList2D missing CoordList");
    const AttributeValue* coord_list = attr(**points_entity, 0);
    if (!is_list(coord_list)) return geometry_fail("Expected coordinate list");
    const Ring2 table = read_coord_list_2d(items(coord_list));

    const AttributeValue* segments = attr(curve, 1);
    if (count(curve) < 2 || is_null_or_derived(segments)) return table;
    if (!is_list(segments)) return geometry_fail("Expected segments list");

    Ring2 out;
    for (const IndexedSegment& seg : read_indexed_segments(segments)) {
        if (seg.arc && seg.indices.size() == 3) {
            const auto [i0, i1, i2] = std::array{seg.indices[0], seg.indices[1], seg.indices[2]};
            if (i0 >= table.size() || i1 >= table.size() || i2 >= table.size()) continue;
            const Point2 s = table[i0], m = table[i1], e = table[i2];
            const double chord = std::hypot(e.x - s.x, e.y - s.y);
            const double sagitta = std::hypot(m.x - (s.x + e.x) / 2.0, m.y - (s.y + e.y) / 2.0);
            const std::uint64_t n = indexed_arc_segments_2d(chord, sagitta, processor.detail);
            for (const Point2& p : arc_through_points(s, m, e, n)) push_unless_repeat(out, p);
            continue;
        }
        for (std::uint64_t i : seg.indices)
            if (i < table.size()) push_unless_repeat(out, table[i]);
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

GeometryError curve_depth_error(std::uint32_t depth) {
    return GeometryError::general("Curve nesting depth " + std::to_string(depth) + " exceeds limit " +
                                  std::to_string(kMaxCurveDepth));
}

GeometryError curve_budget_error(std::uint32_t id) {
    return GeometryError::general("Curve references exceed " + std::to_string(kMaxReferenceVisits) +
                                  " visits at #" + std::to_string(id));
}

std::optional<Point2> read_coordinates_strict(const AttributeValue& value) {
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
    if (depth > kMaxCurveDepth) return tl::unexpected(curve_depth_error(depth));
    VisitScope scope;
    if (!scope.spend()) return tl::unexpected(curve_budget_error(id_of(curve)));
    const IfcType type = type_of(curve);
    if (type == IfcType::IfcCircle || type == IfcType::IfcEllipse) return sample_full_conic(processor, curve, dec);
    if (type == IfcType::IfcCompositeCurve || type == legacy_2d_composite_curve())
        return sample_composite(processor, curve, dec, depth);
    if (type == IfcType::IfcIndexedPolyCurve) return sample_indexed_poly_curve(processor, curve, dec);
    if (type == IfcType::IfcLine) {
        auto line = read_line_geometry(curve, dec);
        if (!line) return tl::unexpected(line.error());
        return Ring2{{line->pnt[0], line->pnt[1]}, {line->pnt[0] + line->v[0], line->pnt[1] + line->v[1]}};
    }
    if (type == IfcType::IfcPolyline) return sample_polyline(curve, dec);
    if (type == IfcType::IfcTrimmedCurve) return trimmed_curve_points(processor, curve, dec, depth);
    return geometry_fail("Unsupported curve type: " + std::string(type.name()));
}

}  // namespace brisel::geometry
