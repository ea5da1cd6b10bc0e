// Lean decoding of face sets: a terrain's CoordIndex of millions of triples would otherwise
// become millions of tokens and attribute values, once per reader of the item, although the
// geometry reads those numbers from the record bytes.
#include <string>

#include "core/decoder/entity_decoder.h"
#include "core/parser/tokenizer.h"

namespace brisel::core {
namespace {

constexpr bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lists nested deeper than this are not judged (the tokenizer's own limit is far above).
constexpr int kMaxListDepth = 16;

bool is_lean_type(IfcType t) {
    return t == IfcType::IfcTriangulatedFaceSet || t == IfcType::IfcTriangulatedIrregularNetwork ||
           t == IfcType::IfcPolygonalFaceSet;
}

// One number at p as the tokenizer reads it: [+-]?d+ (fitting 64 bits), or [+-]?d+.d* with an
// optional exponent of at most two digits (so never beyond the range of a double). Offset after
// it, or 0.
std::size_t number_end(const char* b, std::size_t n, std::size_t p) {
    if (p < n && (b[p] == '-' || b[p] == '+')) ++p;
    const std::size_t d0 = p;
    while (p < n && is_digit(b[p])) ++p;
    const std::size_t digits = p - d0;
    if (digits == 0) return 0;
    if (p < n && b[p] == '.') {
        if (digits > 250) return 0;
        ++p;
        while (p < n && is_digit(b[p])) ++p;
        if (p < n && (b[p] == 'E' || b[p] == 'e')) {
            std::size_t q = p + 1;
            if (q < n && (b[q] == '+' || b[q] == '-')) ++q;
            const std::size_t e0 = q;
            while (q < n && is_digit(b[q])) ++q;
            if (q == e0 || q - e0 > 2) return 0;
            p = q;
        }
        return p;
    }
    return digits <= 18 ? p : 0;
}

// Where each top-level attribute holding a long number list starts and ends.
struct Omission {
    std::size_t begin, end;
    std::size_t attribute;
};

// The long number lists among the top-level attributes of a record (at most 32 attributes are
// looked at); empty when the record's layout is not plain enough to judge.
std::vector<Omission> long_number_lists(std::string_view r) {
    std::vector<Omission> out;
    const char* b = r.data();
    const std::size_t n = r.size();
    // The head "#id=NAME(" with blanks between its parts; a comment there is not judged.
    std::size_t open = 0;
    while (open < n && is_ws(b[open])) ++open;
    if (open >= n || b[open] != '#') return out;
    ++open;
    while (open < n && (is_digit(b[open]) || is_ws(b[open]) || b[open] == '=' || b[open] == '_' ||
                        (b[open] >= 'A' && b[open] <= 'Z') || (b[open] >= 'a' && b[open] <= 'z')))
        ++open;
    if (open >= n || b[open] != '(') return out;
    int depth = 1;
    std::size_t attribute = 0;
    bool at_start = true;  // just after the attribute list's '(' or a ',' at depth 1
    for (std::size_t p = open + 1; p < n; ++p) {
        const char c = b[p];
        if (is_ws(c)) continue;
        if (c == '\'' || c == '"') {
            // A string: to its closing quote, a doubled quote belonging to the text.
            std::size_t q = p + 1;
            for (;;) {
                q = r.find(c, q);
                if (q == std::string_view::npos) return {};
                if (q + 1 < n && b[q + 1] == c) {
                    q += 2;
                    continue;
                }
                break;
            }
            p = q;
            at_start = false;
            continue;
        }
        if (c == '/' && p + 1 < n && b[p + 1] == '*') {
            const std::size_t close = r.find("*/", p + 2);
            if (close == std::string_view::npos) return {};
            p = close + 1;
            continue;
        }
        if (depth == 1 && at_start && c == '(' && attribute < 32) {
            const std::size_t e = number_list_end(r, p);
            if (e != 0) {
                if (e - p >= kLeanListBytes) out.push_back({p, e, attribute});
                p = e - 1;
                at_start = false;
                continue;
            }
        }
        at_start = false;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return out;
        } else if (c == ',' && depth == 1) {
            ++attribute;
            at_start = true;
        }
    }
    return {};
}

}  // namespace

std::size_t number_list_end(std::string_view text, std::size_t open) {
    const char* b = text.data();
    const std::size_t n = text.size();
    if (open >= n || b[open] != '(') return 0;
    int depth = 0;
    std::size_t p = open;
    bool value_due = true;  // at p: a list or a number (p < n); else what follows a value
    for (;;) {
        if (value_due) {
            if (b[p] == '(') {
                if (++depth > kMaxListDepth) return 0;
                ++p;
                while (p < n && is_ws(b[p])) ++p;
                if (p >= n) return 0;
                if (b[p] == ')') {  // an empty list is a value too
                    ++p;
                    if (--depth == 0) return p;
                    value_due = false;
                }
                continue;
            }
            p = number_end(b, n, p);
            if (p == 0) return 0;
            value_due = false;
            continue;
        }
        while (p < n && is_ws(b[p])) ++p;
        if (p >= n) return 0;
        if (b[p] == ',') {
            ++p;
            while (p < n && is_ws(b[p])) ++p;
            if (p >= n) return 0;
            value_due = true;
        } else if (b[p] == ')') {
            ++p;
            if (--depth == 0) return p;
        } else {
            return 0;
        }
    }
}

CoreResult<DecodedEntity> EntityDecoder::decode_lean_by_id(std::uint32_t id) {
    if (const DecodedEntity* cached = entity_cache_.find(id)) return *cached;
    const std::string_view record = record_of(id);
    if (record.size() < kLeanListBytes) return decode_by_id(id);
    const auto type = parse_record_type(record);
    if (!type || !is_lean_type(*type)) return decode_by_id(id);
    const std::vector<Omission> lists = long_number_lists(record);
    if (lists.empty()) return decode_by_id(id);
    std::string lean;
    std::size_t from = 0;
    std::uint32_t omitted = 0;
    for (const Omission& o : lists) {
        lean.append(record.substr(from, o.begin - from));
        lean += "()";
        from = o.end;
        omitted |= 1u << o.attribute;
    }
    lean.append(record.substr(from));
    auto parsed = parse_entity(lean);
    // A record that does not parse is decoded whole, for its own message.
    if (!parsed) return decode_by_id(id);
    DecodedEntity e = build_entity(*parsed);
    // Only attributes that are empty lists now count as left out (a layout the scan above read
    // otherwise than the tokenizer would is decoded whole).
    for (std::uint32_t bits = omitted; bits != 0; bits &= bits - 1) {
        const std::size_t i = static_cast<std::size_t>(__builtin_ctz(bits));
        const auto* v = e.get(i);
        const auto* list = v ? v->as_list() : nullptr;
        if (!list || !list->empty()) return decode_by_id(id);
    }
    e.omitted = omitted;
    return e;
}

CoreResult<DecodedEntity> EntityDecoder::decode_full(const DecodedEntity& entity) {
    if (entity.omitted == 0) return entity;
    const auto span = span_of(entity.id);
    if (!span) return core_fail(ParseFailure::EntityNotFound, "Entity #" + std::to_string(entity.id) + " not found");
    return decode_at_uncached(span->start, span->end);
}

}  // namespace brisel::core
