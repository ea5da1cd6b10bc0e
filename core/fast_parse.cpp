/*
 * Finds points, reference lists and face bounds by scanning record bytes with plain offsets. The
 * EntityDecoder methods fetch a record with record_of and hand it to these scanners; failure shows
 * as an empty optional or false, without a message. Point lists also pass through point_cache_, so
 * a point shared by several lists need not be read again, and through the member buffer
 * point_refs_, so calls on one decoder must not overlap.
 */
#include "core/fast_parse.h"

#include <cmath>
#include <string>

#include "core/raw_record.h"
#include "core/util/decimal_parse.h"

namespace brisel::core {
namespace fast_parse {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// May return r.size(), so callers check the offset before they index. A run of separators counts
// as one: 1,,2 gives two numbers.
std::size_t skip_separators(std::string_view r, std::size_t p) {
    while (p < r.size() && is_separator(r[p])) ++p;
    return p;
}

// Skips line feeds, carriage returns and spaces (not commas).
std::size_t skip_blanks(std::string_view r, std::size_t p) {
    while (p < r.size() && (r[p] == '\n' || r[p] == '\r' || r[p] == ' ')) ++p;
    return p;
}

// Parses a number at p; returns the offset after it, or 0 when there is none.
std::size_t number_at(std::string_view r, std::size_t p, double& out) {
    const std::size_t used = parse_decimal_prefix(r.data() + p, r.data() + r.size(), out);
    return used == 0 ? 0 : p + used;
}

// Wrapping 32-bit accumulation of the digits at p; returns the offset after them.
std::size_t read_wrapping_id(std::string_view r, std::size_t p, std::uint32_t& id) {
    // Unsigned arithmetic wraps, so 4294967297 gives id 1. With no digit at p the id would be 0,
    // so callers test for a digit first.
    std::uint32_t v = 0;
    while (p < r.size() && is_digit(r[p])) {
        v = v * 10u + static_cast<std::uint32_t>(r[p] - '0');
        ++p;
    }
    id = v;
    return p;
}

}  // namespace

std::optional<std::size_t> first_nested_list(std::string_view r) {
    const std::size_t first = r.find('(');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = r.find('(', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // In #5=IFCCARTESIANPOINT((1.,2.,3.)); the two parentheses are at 20 and 21 and the result is
    // 22. When the second is the last byte, the result equals r.size().
    return second + 1;
}

std::optional<RawPoint> read_point3(std::string_view r, bool* z_unreadable) {
    if (r.empty()) return std::nullopt;
    const auto open = first_nested_list(r);
    if (!open || *open >= r.size()) return std::nullopt;  // the second '(' is the last byte
    RawPoint pt{0.0, 0.0, 0.0};
    std::size_t p = skip_separators(r, *open);
    if (p >= r.size() || r[p] == ')') return std::nullopt;
    p = number_at(r, p, pt[0]);
    if (p == 0 || p >= r.size()) return std::nullopt;
    p = skip_separators(r, p);
    if (p >= r.size() || r[p] == ')') return std::nullopt;
    p = number_at(r, p, pt[1]);
    if (p == 0) return std::nullopt;
    if (p < r.size()) {
        p = skip_separators(r, p);
        if (p < r.size() && r[p] != ')') {
            double z = 0.0;
            // pt[2] is still 0 from its initialisation, so an unreadable z leaves the point
            // usable. The flag is only set here, not cleared, so the caller starts it at false.
            if (number_at(r, p, z) != 0) pt[2] = z;
            else if (z_unreadable) *z_unreadable = true;
        }
    }
    // Infinity or NaN (a huge or an "inf" text) is no coordinate: the decoder then reports the
    // record instead.
    if (!std::isfinite(pt[0]) || !std::isfinite(pt[1]) || !std::isfinite(pt[2])) return std::nullopt;
    return pt;
}

void read_refs(std::string_view r, std::size_t p, std::vector<std::uint32_t>& out) {
    while (p < r.size()) {
        const char c = r[p];
        if (c == ')') return;
        if (c == '#' && p + 1 < r.size() && is_digit(r[p + 1])) {
            std::uint32_t id = 0;
            // The new p is at the byte after the digits, which must be looked at itself: in #1) it
            // is the ')' that ends the list.
            p = read_wrapping_id(r, p + 1, id);
            out.push_back(id);
            continue;
        }
        ++p;
    }
}

std::optional<RawFaceBound> read_face_bound(std::string_view r) {
    if (r.empty()) return std::nullopt;
    const std::size_t eq = r.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    // Only the type name lies between '=' and '(': OUTER there marks an outer bound.
    const std::size_t paren = r.find('(', eq + 1);
    const std::size_t limit = paren == std::string_view::npos ? r.size() : paren;
    const std::size_t outer_at = r.substr(0, limit).find("OUTER", eq + 1);
    RawFaceBound fb;
    fb.outer = outer_at != std::string_view::npos;
    const std::size_t stop = fb.outer ? outer_at : limit;
    const std::size_t open = r.find('(', stop);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t p = skip_blanks(r, open + 1);
    if (p + 1 >= r.size() || r[p] != '#' || !is_digit(r[p + 1])) return std::nullopt;
    p = read_wrapping_id(r, p + 1, fb.loop_id);
    const std::size_t comma = r.find(',', p);
    if (comma != std::string_view::npos && comma + 1 < r.size()) {
        const std::size_t q = skip_blanks(r, comma + 1);
        // Only .F. gives false: (#6,.F.) is false, while (#6,.T.) and (#6,$) are true. Without a
        // byte after a comma, the default of RawFaceBound stays.
        fb.orientation = !(q + 3 <= r.size() && r.compare(q, 3, ".F.") == 0);
    }
    return fb;
}

}  // namespace fast_parse

namespace {

// A point read from its bytes whose third coordinate was written but is no number (z read as 0).
std::optional<RawPoint> read_point_noting(EntityDecoder& dec, std::uint32_t id, std::string_view record) {
    bool z_unreadable = false;
    auto pt = fast_parse::read_point3(record, &z_unreadable);
    // A record can set the flag and still be refused for a coordinate that is not finite, so the
    // note waits for a point that is really returned.
    if (pt && z_unreadable) {
        ReadNote n = fast_parse::coordinate_note(id, record);
        dec.note(std::move(n.reason), std::move(n.detail));
    }
    return pt;
}

}  // namespace

ReadNote fast_parse::coordinate_note(std::uint32_t id, std::string_view record) {
    const std::size_t eq = record.find('=');
    const std::size_t open = record.find('(');
    // npos is the largest size_t, so eq < open also fails when there is no '='; only a missing '('
    // needs its own test.
    const IfcType type = eq < open && open != std::string_view::npos
                             ? IfcType::from_str(raw_record::trim(record.substr(eq + 1, open - eq - 1)))
                             : IfcType();
    return {kCoordinateNotANumberReason,
            std::string(type.name()) + " #" + std::to_string(id) + ": coordinate 3 is not a number (read as 0)"};
}

std::optional<RawPoint> EntityDecoder::raw_point3(std::uint32_t id) {
    return read_point_noting(*this, id, record_of(id));
}

std::optional<std::vector<std::uint32_t>> EntityDecoder::raw_ref_list(std::uint32_t id) {
    std::vector<std::uint32_t> ids;
    ids.reserve(32);
    if (!raw_ref_list_into(id, ids)) return std::nullopt;
    return ids;
}

// out is empty whenever the result is false, and a list without references is false too. Passing
// the same vector again reuses its capacity.
bool EntityDecoder::raw_ref_list_into(std::uint32_t id, std::vector<std::uint32_t>& out) {
    out.clear();
    const std::string_view r = record_of(id);
    const auto open = fast_parse::first_nested_list(r);
    if (!open) return false;
    fast_parse::read_refs(r, *open, out);
    return !out.empty();
}

std::optional<RawFaceBound> EntityDecoder::raw_face_bound(std::uint32_t id) {
    return fast_parse::read_face_bound(record_of(id));
}

std::optional<std::vector<RawPoint>> EntityDecoder::raw_point_list_cached(std::uint32_t id) {
    const std::string_view r = record_of(id);
    const auto open = fast_parse::first_nested_list(r);
    if (!open) return std::nullopt;
    std::vector<std::uint32_t>& refs = point_refs_;
    refs.clear();
    fast_parse::read_refs(r, *open, refs);
    std::vector<RawPoint> points;
    points.reserve(refs.size());
    for (const std::uint32_t ref : refs) {
        if (!point_cache_.empty()) {
            if (auto it = point_cache_.find(ref); it != point_cache_.end()) {
                ++point_cache_hits_;
                points.push_back(it->second);
                continue;
            }
        }
        // A reference whose point cannot be read is neither cached nor counted as a miss, so the
        // next list that names it tries again.
        if (auto pt = read_point_noting(*this, ref, record_of(ref))) {
            ++point_cache_misses_;
            point_cache_.insert_or_assign(ref, *pt);
            points.push_back(*pt);
        }
    }
    // A skipped point must not quietly change the outline: with 4 references and 1 unreadable, 3
    // points pass the first test and the second refuses them. Repeated references count each time.
    if (points.size() < 3 || points.size() != refs.size()) return std::nullopt;
    return points;
}

}  // namespace brisel::core
