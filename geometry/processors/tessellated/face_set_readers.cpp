#include "geometry/processors/tessellated/face_set_readers.h"

#include <cmath>
#include <limits>
#include <system_error>

#include <fast_float/fast_float.h>

#include "core/parser/tokenizer.h"
#include "core/parser/scanner.h"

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

namespace {

// Offset of the first byte at or after p that is neither STEP whitespace nor inside a comment.
std::size_t skip_blanks_and_comments(std::string_view r, std::size_t p) {
    while (p < r.size()) {
        if (core::is_step_whitespace(static_cast<unsigned char>(r[p]))) {
            ++p;
        } else if (r.substr(p, 2) == "/*") {
            const std::size_t close = r.find("*/", p + 2);
            if (close == std::string_view::npos) return r.size();
            p = close + 2;
        } else {
            break;
        }
    }
    return p;
}

// Offset of the ')' closing the '(' at `open`, passing over quoted text and comments.
std::size_t closing_paren(std::string_view r, std::size_t open) {
    int depth = 0;
    for (std::size_t p = open; p < r.size(); ++p) {
        const char c = r[p];
        if (c == '\'') {
            const std::size_t q = r.find('\'', p + 1);
            if (q == std::string_view::npos) return std::string_view::npos;
            p = q;  // a doubled apostrophe closes and reopens: the next one is found in turn
        } else if (c == '/' && p + 1 < r.size() && r[p + 1] == '*') {
            const std::size_t close = r.find("*/", p + 2);
            if (close == std::string_view::npos) return std::string_view::npos;
            p = close + 1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return p;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<Vec3> read_first_listed_point(std::string_view r) {
    const std::size_t eq = r.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::size_t attrs = r.find('(', eq);
    if (attrs == std::string_view::npos) return std::nullopt;
    const std::size_t list = skip_blanks_and_comments(r, attrs + 1);
    if (list >= r.size() || r[list] != '(') return std::nullopt;
    const std::size_t first = skip_blanks_and_comments(r, list + 1);
    if (first >= r.size() || r[first] != '(') return std::nullopt;
    const std::size_t close = closing_paren(r, first);
    if (close == std::string_view::npos) return std::nullopt;
    // The point alone, as the one attribute of a record the tokenizer reads like any other.
    std::string one = "#0=X(";
    one.append(r.substr(first, close - first + 1));
    one += ");";
    auto parsed = core::parse_entity(one);
    if (!parsed || parsed->attributes.size() != 1) return std::nullopt;
    const core::AttributeValue point = core::AttributeValue::from_token(parsed->attributes[0]);
    const auto* items = point.as_list();
    if (!items || items->size() < 3) return std::nullopt;
    const auto x = core::attribute_as_f64((*items)[0]);
    const auto y = core::attribute_as_f64((*items)[1]);
    const auto z = core::attribute_as_f64((*items)[2]);
    if (!x || !y || !z) return std::nullopt;
    return Vec3{*x, *y, *z};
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
        } else if (c == '"' || c == '#' || c == '$' || c == '\'' || c == '*' || c == '/' || (c >= 'A' && c <= 'Z') ||
                   (c >= 'a' && c <= 'z')) {
            return false;
        }
    }
    return depth == 0;
}

namespace {

// One CoordIndex item, read as an index: its 0-based value, or the fault that drops its entry.
struct IndexRead {
    std::uint32_t value = 0;
    std::optional<IndexFault> fault;
    std::optional<std::int64_t> written;  // the integer as written, for the report
};

IndexRead index_from_integer(std::int64_t v) {
    if (v < 1) return {0, IndexFault::BelowOne, v};
    if (v > 0xFFFFFFFFll) return {0, IndexFault::TooLarge, v};
    return {static_cast<std::uint32_t>(v - 1), std::nullopt, v};
}

// Collects entries one at a time and keeps the counts and the first dropped one.
class EntryCollector {
public:
    void keep(const std::array<std::uint32_t, 3>& t) { out_.indices.insert(out_.indices.end(), t.begin(), t.end()); }
    void drop(IndexFault fault, std::optional<std::int64_t> written) {
        const std::uint64_t entry = out_.indices.size() / 3 + 1;
        out_.indices.insert(out_.indices.end(), {kDroppedIndex, kDroppedIndex, kDroppedIndex});
        ++out_.dropped[static_cast<std::size_t>(fault)];
        if (!out_.first_dropped) {
            std::string d = "triangle " + std::to_string(entry);
            if (written) d += " (index " + std::to_string(*written) + ")";
            out_.first_dropped = std::move(d);
        }
    }
    // One entry of `n` items whose reads are `items` (only the first three are looked at).
    void entry(const IndexRead* items, std::size_t n) {
        if (n != 3) return drop(IndexFault::NotThree, std::nullopt);
        for (std::size_t k = 0; k < 3; ++k)
            if (items[k].fault) return drop(*items[k].fault, items[k].written);
        keep({items[0].value, items[1].value, items[2].value});
    }
    void reserve(std::size_t values) { out_.indices.reserve(values); }
    CoordIndex take() { return std::move(out_); }

private:
    CoordIndex out_;
};

// The entries of a plain number list "((1,2,3),(4,5,6))"; none when it is not shaped as a list of
// lists of numbers (the decoded reader then decides).
std::optional<CoordIndex> read_plain_entries(std::string_view t) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    std::size_t p = 1;  // past the outer '('
    const auto skip = [&] {
        while (p < t.size() && blank(t[p])) ++p;
    };
    EntryCollector entries;
    entries.reserve(t.size() / 4);
    skip();
    if (p < t.size() && t[p] == ')') return entries.take();
    for (;;) {
        skip();
        if (p >= t.size() || t[p] != '(') return std::nullopt;
        ++p;
        IndexRead items[3];
        std::size_t n = 0;
        skip();
        if (p < t.size() && t[p] == ')') {
            ++p;
        } else {
            for (;;) {
                skip();
                bool neg = false;
                if (p < t.size() && (t[p] == '-' || t[p] == '+')) neg = t[p++] == '-';
                const std::size_t d0 = p;
                std::uint64_t v = 0;
                bool huge = false;  // beyond 18 digits: no longer kept exactly
                while (p < t.size() && is_digit(t[p])) {
                    if (v >= 100000000000000000ull) huge = true;
                    else v = v * 10 + static_cast<std::uint64_t>(t[p] - '0');
                    ++p;
                }
                if (p == d0) return std::nullopt;  // a sign or dot without digits
                IndexRead r;
                if (p < t.size() && t[p] == '.') {
                    ++p;
                    while (p < t.size() && is_digit(t[p])) ++p;
                    r.fault = IndexFault::NotInteger;
                } else if (huge) {
                    r.fault = neg ? IndexFault::BelowOne : IndexFault::TooLarge;
                } else {
                    r = index_from_integer(neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
                }
                if (n < 3) items[n] = r;
                ++n;
                skip();
                if (p < t.size() && t[p] == ',') {
                    ++p;
                    continue;
                }
                if (p < t.size() && t[p] == ')') {
                    ++p;
                    break;
                }
                return std::nullopt;
            }
        }
        entries.entry(items, n);
        skip();
        if (p < t.size() && t[p] == ',') {
            ++p;
            continue;
        }
        if (p + 1 == t.size() && t[p] == ')') return entries.take();
        return std::nullopt;
    }
}

}  // namespace

std::optional<CoordIndex> read_coord_index_fast(std::string_view r) {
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
    return read_plain_entries(text);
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

CoordIndex flatten_coord_index(std::span<const core::AttributeValue> items) {
    EntryCollector entries;
    entries.reserve(3 * items.size());
    const auto read = [](const core::AttributeValue& v) -> IndexRead {
        if (auto i = v.as_integer()) return index_from_integer(*i);
        if (const auto* typed = v.as_list(); typed && typed->size() >= 2 && (*typed)[0].is_string())
            if (auto i = (*typed)[1].as_integer()) return index_from_integer(*i);
        return {0, IndexFault::NotInteger, std::nullopt};
    };
    for (const auto& item : items) {
        const auto* tri = item.as_list();
        if (!tri) {
            entries.drop(IndexFault::NotThree, std::nullopt);
            continue;
        }
        IndexRead reads[3];
        for (std::size_t k = 0; k < 3 && k < tri->size(); ++k) reads[k] = read((*tri)[k]);
        entries.entry(reads, tri->size());
    }
    return entries.take();
}

std::uint64_t CoordIndex::dropped_total() const {
    std::uint64_t n = 0;
    for (const auto d : dropped) n += d;
    return n;
}

void drop_triangles_beyond(CoordIndex& index, std::size_t point_count) {
    auto& ix = index.indices;
    for (std::size_t i = 0; i + 2 < ix.size(); i += 3) {
        if (ix[i] == kDroppedIndex) continue;
        std::size_t k = 0;
        while (k < 3 && ix[i + k] < point_count) ++k;
        if (k == 3) continue;
        const std::int64_t written = static_cast<std::int64_t>(ix[i + k]) + 1;
        ix[i] = ix[i + 1] = ix[i + 2] = kDroppedIndex;
        ++index.dropped[static_cast<std::size_t>(IndexFault::BeyondPoints)];
        // An entry dropped while reading stays the one named.
        if (!index.first_dropped)
            index.first_dropped = "triangle " + std::to_string(i / 3 + 1) + " (index " + std::to_string(written) + ")";
    }
}

std::string describe_dropped_triangles(const CoordIndex& index) {
    const std::uint64_t total = index.dropped_total();
    if (total == 0) return {};
    static constexpr const char* kWhy[kIndexFaultCount] = {
        "that is not a list of three indices", "with an index that is not an integer",
        "with an index below 1 (indices count from 1)", "with an index above 4294967295",
        "with an index beyond the last point"};
    std::string out = std::to_string(total) + " of " + std::to_string(index.indices.size() / 3) + " triangles dropped:";
    bool first = true;
    for (std::size_t f = 0; f < kIndexFaultCount; ++f) {
        if (index.dropped[f] == 0) continue;
        out += first ? " " : ", ";
        out += std::to_string(index.dropped[f]) + " " + kWhy[f];
        first = false;
    }
    if (index.first_dropped) out += "; first: " + *index.first_dropped;
    return out;
}

}  // namespace brisel::geometry
