/*
 * Measures the extent from the record text in two or three passes over the same content. The first
 * pass gathers the ids that placements refer to, so the second can recognise those points wherever
 * they stand in the file relative to their placements. The last pass runs only when the second
 * took nothing. Each point goes through finite_point, which relies on parse_point_coords, and a
 * record that fails to parse is skipped without ending the scan.
 */
#include "core/model_bounds.h"

#include <cmath>
#include <unordered_set>

#include "core/parser/scanner.h"
#include "core/util/decimal_parse.h"
#include "core/util/unicode_space.h"
#include "core/util/utf8.h"

namespace brisel::core {
namespace {

// A whole field as a number; nothing may be left over.
std::optional<double> parse_whole_number(std::string_view field) {
    // An empty field must be refused here: a consumed length of 0 would equal its size and pass as
    // 0.0.
    if (field.empty() || field.find('(') != std::string_view::npos) return std::nullopt;
    double v = 0.0;
    if (parse_decimal_prefix(field.data(), field.data() + field.size(), v) != field.size()) return std::nullopt;
    return v;
}

std::string_view record_text(std::string_view content, const ScannedEntity& e) {
    return content.substr(e.start, e.end - e.start);
}

// The Location id of an axis placement: the digits after the first '#' after the first '('.
std::optional<std::uint32_t> placement_location(std::string_view rec) {
    if (!is_valid_utf8(rec)) return std::nullopt;
    const std::size_t open = rec.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t hash = rec.find('#', open + 1);
    if (hash == std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    std::size_t p = hash + 1;
    for (; p < rec.size() && rec[p] >= '0' && rec[p] <= '9'; ++p) {
        v = v * 10 + static_cast<std::uint64_t>(rec[p] - '0');
        // Checked at every digit, so v is at most 4294967295 before the next multiplication and
        // cannot overflow 64 bits; 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    if (p == hash + 1) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

void take(ModelBounds& b, const std::array<double, 3>& p) {
    for (int i = 0; i < 3; ++i) {
        b.min[i] = std::fmin(b.min[i], p[i]);
        b.max[i] = std::fmax(b.max[i], p[i]);
    }
    ++b.count;
}

// Finite (x, y, z) of a point record, absent z as 0.
std::optional<std::array<double, 3>> finite_point(std::string_view rec) {
    const auto c = parse_point_coords(rec);
    if (!c) return std::nullopt;
    const std::array<double, 3> p{c->x, c->y, c->z.value_or(0.0)};
    // One infinite coordinate would stretch the whole extent, so the point is dropped entirely.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return std::nullopt;
    return p;
}

}  // namespace

std::optional<PointCoords> parse_point_coords(std::string_view rec) {
    if (!is_valid_utf8(rec)) return std::nullopt;
    const std::size_t open = rec.find("((");
    const std::size_t close = rec.rfind("))");
    // Once close is past open it is at least open + 2, since the two patterns share no character,
    // so the length below cannot wrap around.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
    const std::string_view inner = rec.substr(open + 2, close - (open + 2));
    std::string_view fields[3];
    std::size_t n = 0, from = 0;
    for (;;) {
        const std::size_t comma = inner.find(',', from);
        const std::string_view f = inner.substr(from, comma == std::string_view::npos ? inner.npos : comma - from);
        // Fields after the third are counted but ignored: "((1.,2.,3.,4.))" gives 1, 2, 3.
        if (n < 3) fields[n] = f;
        ++n;
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (n < 2) return std::nullopt;
    const auto x = parse_whole_number(trim_unicode_white_space(fields[0]));
    const auto y = parse_whole_number(trim_unicode_white_space(fields[1]));
    if (!x || !y) return std::nullopt;
    PointCoords pc{*x, *y, std::nullopt};
    // An unreadable z only leaves z empty, while an unreadable x or y fails the record.
    if (n >= 3) pc.z = parse_whole_number(trim_unicode_white_space(fields[2]));
    return pc;
}

ModelBounds scan_model_bounds(std::string_view content) {
    std::unordered_set<std::uint32_t> locations;
    {
        EntityScanner scanner(content);
        while (auto e = scanner.next_entity()) {
            if (e->type_name != "IFCAXIS2PLACEMENT3D") continue;
            if (auto id = placement_location(record_text(content, *e))) locations.insert(*id);
        }
    }
    ModelBounds bounds;
    {
        EntityScanner scanner(content);
        while (auto e = scanner.next_entity()) {
            if (e->type_name != "IFCCARTESIANPOINT") continue;
            const auto p = finite_point(record_text(content, *e));
            if (!p) continue;
            // Strictly greater, so exactly 1000.0 is not far. One far axis takes in the whole
            // point: (0, 0, 1000.5) also counts its zeros.
            const bool far = std::fabs((*p)[0]) > 1000.0 || std::fabs((*p)[1]) > 1000.0 || std::fabs((*p)[2]) > 1000.0;
            if (far || locations.count(e->id)) take(bounds, *p);
        }
    }
    // With no readable point at all, count stays 0 here too.
    if (bounds.count == 0) {
        EntityScanner scanner(content);
        while (auto e = scanner.next_entity()) {
            if (e->type_name != "IFCCARTESIANPOINT") continue;
            if (const auto p = finite_point(record_text(content, *e))) take(bounds, *p);
        }
    }
    return bounds;
}

}  // namespace brisel::core
