#include "geometry/processors/tessellated/face_set_readers.h"

#include <cmath>
#include <limits>
#include <system_error>

#include <fast_float/fast_float.h>

#include "core/util/float_cast.h"

namespace brisel::geometry {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Longest decimal number at [p, end) rounded once to f32; bytes used, 0 for none.
std::size_t parse_f32(const char* p, const char* end, float& out) {
    // Only sign, digits, fraction and exponent count as a number here: no "-inf" or "-nan".
    const char* q = p;
    if (q < end && *q == '-') ++q;
    if (q >= end || !(is_digit(*q) || *q == '.')) return 0;
    float v = 0.0f;
    const auto r = fast_float::from_chars(p, end, v);
    if (r.ptr == p) return 0;
    if (r.ec == std::errc::result_out_of_range) {
        bool tiny = false;
        for (const char* c = p; c < r.ptr; ++c)
            if (*c == 'e' || *c == 'E') {
                tiny = c + 1 < r.ptr && c[1] == '-';
                break;
            }
        const bool neg = *p == '-';
        if (std::fabs(v) >= 1.0f || v == 0.0f)
            v = tiny ? (neg ? -0.0f : 0.0f)
                     : (neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity());
    } else if (r.ec != std::errc()) {
        return 0;
    }
    out = v;
    return static_cast<std::size_t>(r.ptr - p);
}

// As parse_f32, kept in double precision so a far point can be moved before it is rounded.
std::size_t parse_f64(const char* p, const char* end, double& out) {
    const char* q = p;
    if (q < end && *q == '-') ++q;
    if (q >= end || !(is_digit(*q) || *q == '.')) return 0;
    double v = 0.0;
    const auto r = fast_float::from_chars(p, end, v);
    if (r.ptr == p) return 0;
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return 0;
    out = v;
    return static_cast<std::size_t>(r.ptr - p);
}

// Offset of the ')' balancing the '(' at `open`, skipping quoted text; npos when unbalanced.
std::size_t balancing_paren(std::string_view r, std::size_t open) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t p = open; p < r.size(); ++p) {
        const char c = r[p];
        if (c == '\'') {
            in_string = !in_string;
        } else if (in_string) {
            continue;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return p;
        }
    }
    return std::string_view::npos;
}

std::uint32_t low32_of_real(double v) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(core::saturating_cast<std::int64_t>(v)));
}

}  // namespace

namespace {

// Calls parse(p, end) for every number of the record's coordinate list; parse returns the bytes
// it used (0: not a number) and stores the value.
template <class Parse>
std::vector<float> scan_point_list(std::string_view r, Parse parse) {
    std::vector<float> out;
    if (r.size() < 2) return out;
    const std::size_t s = r.find("((");
    if (s == std::string_view::npos) return out;
    // The coordinate list is the record's first nested list; the window ends where it closes.
    const std::size_t attrs = r.find('(');
    const std::size_t list = r.find('(', attrs + 1);
    if (list == std::string_view::npos) return out;
    const std::size_t e = balancing_paren(r, list);
    if (e == std::string_view::npos || e <= s) return out;
    const char* p = r.data() + s;
    const char* end = r.data() + e + 1;
    out.reserve(static_cast<std::size_t>(end - p) / 8);
    bool in_string = false;
    while (p < end) {
        const char c = *p;
        if (c == '\'') {
            in_string = !in_string;
            ++p;
            continue;
        }
        if (!in_string && (is_digit(c) || c == '-' || c == '.')) {
            const std::size_t m = parse(p, end, out);
            if (m != 0) {
                p += m;
                continue;
            }
        }
        ++p;
    }
    return out;
}

}  // namespace

std::vector<float> read_point_list_fast(std::string_view r) {
    return scan_point_list(r, [](const char* p, const char* end, std::vector<float>& out) {
        float v = 0.0f;
        const std::size_t m = parse_f32(p, end, v);
        if (m != 0) out.push_back(v);
        return m;
    });
}

std::vector<float> read_point_list_fast(std::string_view r, const Vec3& origin) {
    return scan_point_list(r, [&origin](const char* p, const char* end, std::vector<float>& out) {
        double v = 0.0;
        const std::size_t m = parse_f64(p, end, v);
        if (m != 0) out.push_back(static_cast<float>(v - origin[out.size() % 3]));
        return m;
    });
}

bool is_plain_number_list(std::string_view t) {
    if (t.empty() || t.front() != '(' || t.back() != ')') return false;
    int depth = 0;
    for (const char c : t) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return false;
            --depth;
        } else if (c == '"' || c == '#' || c == '$' || c == '\'' || c == '*' || c == '/' ||
                   (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            return false;
        }
    }
    return depth == 0;
}

std::optional<std::vector<std::uint32_t>> read_coord_index_fast(std::string_view r) {
    if (r.empty()) return std::nullopt;
    const std::size_t eq = r.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::size_t open = r.find('(', eq);
    if (open == std::string_view::npos || open + 1 >= r.size()) return std::nullopt;
    int depth = 1;
    int k = 0;
    bool in_string = false;
    std::size_t list_start = std::string_view::npos, list_end = std::string_view::npos;
    for (std::size_t p = open + 1; p < r.size(); ++p) {
        const char c = r[p];
        if (c == '\'') {
            in_string = !in_string;
        } else if (!in_string) {
            if (c == '/' && p + 1 < r.size() && r[p + 1] == '*') {
                const std::size_t close = r.find("*/", p + 2);
                if (close == std::string_view::npos) return std::nullopt;
                p = close + 1;
            } else if (c == '$' && depth == 1 && k == 3) {
                return std::nullopt;
            } else if (c == '(') {
                if (depth == 1 && k == 3) list_start = p;
                ++depth;
            } else if (c == ')') {
                --depth;
                if (depth == 1 && k == 3 && list_start != std::string_view::npos) {
                    list_end = p;
                    break;
                }
            } else if (c == ',' && depth == 1) {
                ++k;
            }
        }
        if (p + 1 >= r.size() || depth <= 0) return std::nullopt;
    }
    if (list_end == std::string_view::npos) return std::nullopt;
    const std::string_view text = r.substr(list_start, list_end - list_start + 1);
    if (!is_plain_number_list(text)) return std::nullopt;
    std::vector<std::uint32_t> out;
    out.reserve(text.size() / 4);
    for (std::size_t p = 0; p < text.size();) {
        if (!is_digit(text[p])) {
            ++p;
            continue;
        }
        std::uint32_t v = 0;
        while (p < text.size() && is_digit(text[p])) v = v * 10u + static_cast<std::uint32_t>(text[p++] - '0');
        out.push_back(v == 0 ? 0u : v - 1u);
    }
    return out;
}

GeometryResult<std::vector<float>> read_point_list_decoded(const core::DecodedEntity& e, const Vec3& origin) {
    if (e.attribute_count() == 0) return geometry_fail("CartesianPointList3D missing CoordList");
    const auto* list = e.get(0)->as_list();
    if (!list) return geometry_fail("Expected coordinate list");
    std::vector<float> out;
    out.reserve(3 * list->size());
    const auto number = [](const core::AttributeValue* v) -> double {
        if (!v) return 0.0;
        if (auto r = v->as_real()) return *r;
        if (auto i = v->as_integer()) return static_cast<double>(*i);
        if (const auto* typed = v->as_list(); typed && typed->size() >= 2 && (*typed)[0].is_string()) {
            if (auto r = (*typed)[1].as_real()) return *r;
            if (auto i = (*typed)[1].as_integer()) return static_cast<double>(*i);
        }
        return 0.0;
    };
    for (const auto& item : *list) {
        const auto* pt = item.as_list();
        if (!pt) continue;
        for (std::size_t k = 0; k < 3; ++k)
            out.push_back(static_cast<float>(number(k < pt->size() ? &(*pt)[k] : nullptr) - origin[k]));
    }
    return out;
}

std::vector<std::uint32_t> flatten_coord_index(std::span<const core::AttributeValue> items) {
    std::vector<std::uint32_t> out;
    out.reserve(3 * items.size());
    for (const auto& item : items) {
        const auto* tri = item.as_list();
        if (!tri) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const core::AttributeValue* v = k < tri->size() ? &(*tri)[k] : nullptr;
            if (v && v->as_integer()) {
                out.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v->as_integer())) - 1u);
            } else if (v && v->as_real()) {
                out.push_back(low32_of_real(*v->as_real()) - 1u);
            } else {
                out.push_back(0u);
            }
        }
    }
    return out;
}

}  // namespace brisel::geometry
