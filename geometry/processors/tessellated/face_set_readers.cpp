#include "geometry/processors/tessellated/face_set_readers.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fast_float/fast_float.h>
#include <limits>
#include <system_error>

#include "core/parser/tokenizer.h"
#include "core/parser/scanner.h"

namespace brisel::geometry {
namespace {

// Long lists are read on the pool in pieces of about this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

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

// Scans [p, end) as the coordinate reader does, quotes toggling a string: parse(p, end, out)
// reads a number where one may start and returns the bytes it used (0: not a number).
template <class Parse>
void scan_numbers(const char* p, const char* end, Parse& parse, std::vector<float>& out) {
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
}

// Starts of the pieces a long list's bytes [p, end) are read in on the pool: each piece but the
// first starts just after a ')', where no number can be under way. Piece sizes depend on the
// bytes alone, so the result never depends on the number of threads.
std::vector<const char*> piece_starts(const char* p, const char* end) {
    std::vector<const char*> starts{p};
    const std::size_t n = static_cast<std::size_t>(end - p);
    for (std::size_t at = kPieceBytes; at + kPieceBytes / 2 < n; at += kPieceBytes) {
        const char* from = std::max(p + at, starts.back() + 1);
        if (from >= end) break;
        const void* close = std::memchr(from, ')', static_cast<std::size_t>(end - from));
        if (!close) break;
        const char* next = static_cast<const char*>(close) + 1;
        if (next >= end) break;
        starts.push_back(next);
    }
    return starts;
}

// Appends the pieces' values in order to `out`.
void join_pieces(std::vector<std::vector<float>>& pieces, std::vector<float>& out) {
    std::size_t total = 0;
    for (const auto& v : pieces) total += v.size();
    out.clear();
    out.reserve(total);
    for (auto& v : pieces) {
        out.insert(out.end(), v.begin(), v.end());
        std::vector<float>().swap(v);
    }
}

// Calls parse(p, end) for every number of the record's coordinate list; parse returns the bytes
// it used (0: not a number) and stores the value. With `axis_bound` the parse depends on the
// value's position within its point (out.size() % 3): a long list is then read in pieces only
// when every piece but the last holds whole points, as written lists do; otherwise it is read
// again in one pass.
template <class Parse>
std::vector<float> scan_point_list(std::string_view r, Parse parse, bool axis_bound) {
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
    const std::size_t n = static_cast<std::size_t>(end - p);
    // Quoted text inside the window keeps the one pass (a piece would not know it is inside).
    if (n >= 2 * kPieceBytes && !std::memchr(p, '\'', n)) {
        const std::vector<const char*> starts = piece_starts(p, end);
        std::vector<std::vector<float>> pieces(starts.size());
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, starts.size(), [&](std::size_t k) {
                const char* to = k + 1 < starts.size() ? starts[k + 1] : end;
                pieces[k].reserve(static_cast<std::size_t>(to - starts[k]) / 8);
                scan_numbers(starts[k], to, parse, pieces[k]);
            });
        });
        bool whole_points = true;
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) whole_points = whole_points && pieces[k].size() % 3 == 0;
        if (!axis_bound || whole_points) {
            join_pieces(pieces, out);
            return out;
        }
    }
    out.reserve(n / 8);
    scan_numbers(p, end, parse, out);
    return out;
}

}  // namespace

std::vector<float> read_point_list_fast(std::string_view r) {
    return scan_point_list(
        r,
        [](const char* p, const char* end, std::vector<float>& out) {
            float v = 0.0f;
            const std::size_t m = parse_f32(p, end, v);
            if (m != 0) out.push_back(v);
            return m;
        },
        false);
}

std::vector<float> read_point_list_fast(std::string_view r, const Vec3& origin) {
    return scan_point_list(
        r,
        [&origin](const char* p, const char* end, std::vector<float>& out) {
            double v = 0.0;
            const std::size_t m = parse_f64(p, end, v);
            if (m != 0) out.push_back(static_cast<float>(v - origin[out.size() % 3]));
            return m;
        },
        true);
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
        const std::uint64_t entry = out_.indices.size() / 3;
        out_.indices.insert(out_.indices.end(), {kDroppedIndex, kDroppedIndex, kDroppedIndex});
        ++out_.dropped[static_cast<std::size_t>(fault)];
        if (!first_) first_ = FirstDrop{entry, written};
    }
    // One entry of `n` items whose reads are `items` (only the first three are looked at).
    void entry(const IndexRead* items, std::size_t n) {
        if (n != 3) return drop(IndexFault::NotThree, std::nullopt);
        for (std::size_t k = 0; k < 3; ++k)
            if (items[k].fault) return drop(*items[k].fault, items[k].written);
        keep({items[0].value, items[1].value, items[2].value});
    }
    void reserve(std::size_t values) { out_.indices.reserve(values); }
    std::size_t entries() const { return out_.indices.size() / 3; }
    // Appends what `piece` (the entries that follow this one's) collected, then releases it.
    void append(EntryCollector& piece) {
        if (!first_ && piece.first_) first_ = FirstDrop{entries() + piece.first_->entry, piece.first_->written};
        for (std::size_t f = 0; f < kIndexFaultCount; ++f) out_.dropped[f] += piece.out_.dropped[f];
        out_.indices.insert(out_.indices.end(), piece.out_.indices.begin(), piece.out_.indices.end());
        std::vector<std::uint32_t>().swap(piece.out_.indices);
    }
    CoordIndex take() {
        if (first_) {
            std::string d = "triangle " + std::to_string(first_->entry + 1);
            if (first_->written) d += " (index " + std::to_string(*first_->written) + ")";
            out_.first_dropped = std::move(d);
        }
        return std::move(out_);
    }

private:
    struct FirstDrop {
        std::uint64_t entry;  // counted from 0
        std::optional<std::int64_t> written;
    };
    CoordIndex out_;
    std::optional<FirstDrop> first_;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Entries of a plain number list "((1,2,3),(4,5,6))" from p, which is an entry's start (blanks
// before it allowed), up to `stop`: just after a ',' between two entries, or the text's end,
// where the list's closing ')' must follow the last entry. False when the text is not shaped as
// a list of lists of numbers.
bool read_entries(std::string_view t, std::size_t p, std::size_t stop, EntryCollector& entries) {
    const auto skip = [&] {
        while (p < t.size() && is_blank(t[p])) ++p;
    };
    for (;;) {
        if (p == stop) return true;
        skip();
        if (p >= t.size() || t[p] != '(') return false;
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
                if (p == d0) return false;  // a sign or dot without digits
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
                return false;
            }
        }
        entries.entry(items, n);
        skip();
        if (p < t.size() && t[p] == ',') {
            ++p;
            if (p > stop) return false;  // a piece ends exactly after its last ','
            continue;
        }
        return stop == t.size() && p + 1 == t.size() && t[p] == ')';
    }
}

// Where the pieces of a long entry list start: just after a ',' that follows an entry's ')'.
// Every piece then holds whole entries, read as one pass would read them (a text that is no
// entry list fails in some piece as it fails in one pass). Sizes depend on the bytes alone.
std::vector<std::size_t> entry_piece_starts(std::string_view t, std::size_t first) {
    std::vector<std::size_t> starts{first};
    for (std::size_t at = kPieceBytes; at + kPieceBytes / 2 < t.size(); at += kPieceBytes) {
        std::size_t q = std::max(at, starts.back() + 1);
        for (;;) {
            q = t.find(')', q);
            if (q == std::string_view::npos) return starts;
            std::size_t c = q + 1;
            while (c < t.size() && is_blank(t[c])) ++c;
            if (c < t.size() && t[c] == ',') {
                starts.push_back(c + 1);
                break;
            }
            q = c;
        }
    }
    return starts;
}

// The entries of a plain number list "((1,2,3),(4,5,6))"; none when it is not shaped as a list of
// lists of numbers (the decoded reader then decides). A long list is read in pieces on the pool.
std::optional<CoordIndex> read_plain_entries(std::string_view t) {
    std::size_t p = 1;  // past the outer '('
    while (p < t.size() && is_blank(t[p])) ++p;
    EntryCollector entries;
    if (p < t.size() && t[p] == ')') return entries.take();
    if (t.size() < 2 * kPieceBytes) {
        entries.reserve(t.size() / 4);
        if (!read_entries(t, p, t.size(), entries)) return std::nullopt;
        return entries.take();
    }
    const std::vector<std::size_t> starts = entry_piece_starts(t, p);
    std::vector<EntryCollector> pieces(starts.size());
    std::vector<std::uint8_t> ok(starts.size(), 0);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, starts.size(), [&](std::size_t k) {
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : t.size();
            pieces[k].reserve((to - starts[k]) / 4);
            ok[k] = read_entries(t, starts[k], to, pieces[k]) ? 1 : 0;
        });
    });
    for (const std::uint8_t k : ok)
        if (!k) return std::nullopt;
    std::size_t values = 0;
    for (const auto& piece : pieces) values += 3 * piece.entries();
    entries.reserve(values);
    for (auto& piece : pieces) entries.append(piece);
    return entries.take();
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
