/*
 * Writes a STEP file from a source text, optionally limited to some entities, with attribute
 * edits, a schema change and added property sets. One scan records where each entity lies; the
 * wanted ids are then expanded to whatever they refer to, and the records are written in source
 * order. A record with neither an edit nor a conversion is copied as it is. New property records
 * come last, with ids above the highest in the source. Offsets and record views point into the
 * source, which must stay unchanged during the call.
 */
#include "export/step/step_writer.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/parser/scanner.h"
#include "core/util/utf8_lossy.h"
#include "export/step/schema_convert.h"

namespace brisel::exporter {
namespace {

// A byte range in the source, with end lying one past the last byte.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The first value that no 32-bit id can hold; reference parsing also uses it as its ceiling.
constexpr std::uint64_t kPastIds = std::uint64_t{1} << 32;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Takes the first quoted text after FILE_SCHEMA, so FILE_SCHEMA(('IFC2X3')) gives IFC2X3. The
// search covers the first 4096 bytes, and a missing or empty name falls back to IFC4.
std::string source_schema_text(std::string_view source) {
    const std::string head = core::utf8_lossy(source.substr(0, std::min<std::size_t>(source.size(), 4096)));
    const auto key = head.find("FILE_SCHEMA");
    if (key == std::string::npos) return "IFC4";
    const auto a = head.find('\'', key);
    if (a == std::string::npos) return "IFC4";
    const auto b = head.find('\'', a + 1);
    if (b == std::string::npos || b == a + 1) return "IFC4";
    return head.substr(a + 1, b - a - 1);
}

// Pushes every "#digits" outside quoted strings onto `out`; a number past 32 bits names no record
// (the scanner never indexes one), so it is passed over rather than wrapped onto another id.
void collect_references(std::string_view rec, std::vector<std::uint32_t>& out) {
    bool in_string = false;
    for (std::size_t i = 0; i < rec.size(); ++i) {
        const char c = rec[i];
        if (in_string) {
            // A doubled quote needs no special case: the first one closes the string and the
            // second reopens it at once, with nothing read in between.
            if (c == '\'') in_string = false;
            continue;
        }
        if (c == '\'') {
            in_string = true;
        } else if (c == '#' && i + 1 < rec.size() && rec[i + 1] >= '0' && rec[i + 1] <= '9') {
            std::uint64_t v = 0;
            std::size_t j = i + 1;
            for (; j < rec.size() && rec[j] >= '0' && rec[j] <= '9'; ++j)
                v = std::min<std::uint64_t>(v * 10u + static_cast<std::uint64_t>(rec[j] - '0'), kPastIds);
            if (v < kPastIds) out.push_back(static_cast<std::uint32_t>(v));
            i = j - 1;
        }
    }
}

// Replaces attributes by zero-based index. An index past the end is ignored, and for repeated
// indices the last update wins. Values are inserted as they stand, so they must already be STEP
// text, with quotes where needed.
std::string apply_updates(std::string_view record,
                          const std::vector<std::pair<std::uint64_t, std::string_view>>& updates) {
    std::string_view line = record;
    while (!line.empty() && is_ws(line.back())) line.remove_suffix(1);
    if (!line.empty() && line.back() == ';') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::string(record);
    const std::string_view rest = line.substr(eq + 1);
    const auto open = rest.find('(');
    const auto close = rest.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::string(record);
    auto attrs = split_step_attributes(rest.substr(open + 1, close - open - 1));
    for (const auto& [index, value] : updates)
        if (index < attrs.size()) attrs[index] = std::string(value);
    std::string out(line.substr(0, eq + 1));
    out += rest.substr(0, open);
    out.push_back('(');
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (i) out.push_back(',');
        out += attrs[i];
    }
    out += ");";
    return out;
}

void append_hex(std::string& out, std::uint32_t v, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Writes the highest digit first, padded with zeros: 0xE9 in four digits is 00E9.
    for (int d = digits - 1; d >= 0; --d) out.push_back(kHex[(v >> (4 * d)) & 0xF]);
}

// Decodes one well-formed UTF-8 character of length len at s[i].
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
    // The cast through unsigned char prevents sign extension of bytes from 0x80 up. The masks then
    // strip the length bits: C3 A9 gives 3 shifted left by 6, plus 0x29, which is 0xE9.
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

std::string encode_step_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Runs of non-ASCII characters share one \X2\ (BMP) or \X4\ group.
    int open_group = 0;  // 0 none, 2 or 4
    auto close_group = [&] {
        if (open_group) out += "\\X0\\";
        open_group = 0;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Plain ASCII has to stand outside a hex group, so an open one is ended first: "aéb"
            // becomes a\X2\00E9\X0\b.
            close_group();
            if (c == '\t' || c == '\n' || c == '\r') out.push_back(' ');
            else if (c == '\'') out += "''";
            else if (c == '\\') out += "\\\\";
            else out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = core::utf8_char_len(text, i, &bad);
        // A length of zero marks malformed input, which is written as the replacement character
        // U+FFFD.
        const std::uint32_t cp = len ? code_point(text, i, len) : 0xFFFD;
        const int kind = cp > 0xFFFF ? 4 : 2;
        // Groups of four and eight digits cannot mix, so changing between them closes one and
        // opens the other.
        if (open_group != kind) {
            close_group();
            out += kind == 4 ? "\\X4\\" : "\\X2\\";
            open_group = kind;
        }
        append_hex(out, cp, kind == 4 ? 8 : 4);
        // Malformed input advances by at least one byte, or the loop would never end.
        i += len ? len : std::max<std::size_t>(bad, 1);
    }
    close_group();
    return out;
}

StepExportResult write_ifc_step(std::string_view source, const StepExportOptions& options) {
    StepExportResult result;

    std::unordered_map<std::uint32_t, Span> spans;
    std::vector<std::uint32_t> order;
    std::uint32_t max_id = 0;
    {
        core::EntityScanner scanner(source);
        while (auto e = scanner.next_entity()) {
            max_id = std::max(max_id, e->id);
            // If an id occurs twice, the later record replaces the earlier one but keeps its place
            // in the order. The total below therefore counts distinct ids.
            auto [it, inserted] = spans.insert_or_assign(e->id, Span{e->start, e->end});
            if (inserted) order.push_back(e->id);
        }
    }
    result.total = order.size();
    auto record_of = [&](const Span& s) { return source.substr(s.start, s.end - s.start); };

    const std::string source_schema = source_schema_text(source);
    const std::string target_schema = options.schema ? *options.schema : source_schema;
    // Records are converted only if the reduced versions differ. The header still gets the target
    // name as requested, so asking for IFC4X3_ADD2 from an IFC4X3 source changes the header and
    // copies the records.
    const bool convert = normalize_schema_name(source_schema) != normalize_schema_name(target_schema);

    std::unordered_set<std::uint32_t> output;
    const bool everything = !options.included.has_value();
    if (!everything) {
        // Follows references from the wanted ids until nothing new turns up. The explicit stack
        // keeps long chains from using up the call stack.
        std::vector<std::uint32_t> stack(options.included->begin(), options.included->end());
        while (!stack.empty()) {
            const std::uint32_t id = stack.back();
            stack.pop_back();
            // The insertion also marks the id as visited, so circular references come to an end.
            if (!output.insert(id).second) continue;
            if (auto it = spans.find(id); it != spans.end()) {
                const std::size_t before = stack.size();
                collect_references(record_of(it->second), stack);
                // Drops newly pushed ids that are already in the output, among them the record's
                // own id from its "#12=" prefix. This keeps the stack small; the visited test
                // above would skip them anyway.
                stack.erase(std::remove_if(stack.begin() + static_cast<std::ptrdiff_t>(before), stack.end(),
                                           [&](std::uint32_t r) { return output.count(r) != 0; }),
                            stack.end());
            }
        }
    }
    // With a selection, an id can be in the output set without having a record, because requested
    // and referenced ids are added before they are looked up.
    auto in_output = [&](std::uint32_t id) { return everything ? spans.count(id) != 0 : output.count(id) != 0; };

    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::string_view>>> updates;
    // Updates keep their given order within an entity, which decides between repeated indices.
    for (const auto& u : options.attribute_updates) updates[u.entity_id].emplace_back(u.index, u.value);

    std::string& out = result.bytes;
    out.reserve(source.size() + 512);
    out += "ISO-10303-21;\nHEADER;\n";
    out += "FILE_DESCRIPTION(('" + encode_step_string(options.description) + "'),'2;1');\n";
    out += "FILE_NAME('','',('" + encode_step_string(options.author) + "'),('" +
           encode_step_string(options.organization) + "'),'" + encode_step_string(options.application) +
           "','ferrune-export','');\n";
    out += "FILE_SCHEMA(('" + encode_step_string(target_schema) + "'));\n";
    out += "ENDSEC;\nDATA;\n";

    for (const std::uint32_t id : order) {
        if (!in_output(id)) continue;
        const std::string_view raw = record_of(spans.at(id));
        auto u = updates.find(id);
        if (u == updates.end() && !convert) {
            out += raw;  // untouched: copied byte for byte
        } else {
            // Edits come before the conversion, so their indices refer to the source layout and
            // not to one already cut or replaced.
            std::string text = u != updates.end() ? apply_updates(raw, u->second) : std::string(raw);
            if (convert) text = convert_entity_schema(text, source_schema, target_schema, id);
            out += text;
        }
        out.push_back('\n');
        ++result.written;
    }

    if (!options.property_mutations.empty()) {
        struct Group {
            std::uint32_t entity;
            std::string_view pset;
            std::vector<const PropertyMutation*> props;
        };
        std::vector<Group> groups;
        // Holds positions in groups and not pointers, since growing that vector moves its
        // elements. Mutations for the same entity and set name thus share one property set, even
        // when they are not adjacent.
        std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_entity;
        for (const auto& m : options.property_mutations) {
            // A relation to an entity that has no record in the output would dangle.
            if (!in_output(m.entity_id) || spans.count(m.entity_id) == 0) continue;
            auto& candidates = by_entity[m.entity_id];
            auto g = std::find_if(candidates.begin(), candidates.end(),
                                  [&](std::size_t k) { return groups[k].pset == m.pset_name; });
            if (g == candidates.end()) {
                candidates.push_back(groups.size());
                groups.push_back(Group{m.entity_id, m.pset_name, {&m}});
            } else {
                groups[*g].props.push_back(&m);
            }
        }
        // The highest id covers the whole source, including records left out of the output. The
        // sum is 64 bits wide, so a highest id of 4294967295 does not wrap to zero.
        std::uint64_t next = std::uint64_t{max_id} + 1;
        constexpr std::uint64_t kLastId = std::numeric_limits<std::uint32_t>::max();
        for (const auto& g : groups) {
            // Ids must never wrap onto existing records: a group that does not fit is left out.
            if (next + g.props.size() + 1 > kLastId) break;
            std::string members;
            for (const auto* p : g.props) {
                // The name is encoded here, but the value is inserted as it stands and must
                // already be a typed STEP value such as IFCLABEL('x').
                out += "#" + std::to_string(next) + "=IFCPROPERTYSINGLEVALUE('" + encode_step_string(p->name) + "',$," +
                       p->value + ",$);\n";
                if (!members.empty()) members.push_back(',');
                members += "#" + std::to_string(next);
                ++next;
                ++result.written;
            }
            // The set and its relation take the two ids after the properties. With 100 as the
            // highest source id and two properties, these are 101 and 102, the set is 103 and the
            // relation 104.
            const std::uint64_t set_id = next++;
            out += "#" + std::to_string(set_id) + "=IFCPROPERTYSET('" +
                   new_global_id(static_cast<std::uint32_t>(set_id)) + "',$,'" + encode_step_string(g.pset) + "',$,(" +
                   members + "));\n";
            const std::uint64_t rel_id = next++;
            out += "#" + std::to_string(rel_id) + "=IFCRELDEFINESBYPROPERTIES('" +
                   new_global_id(static_cast<std::uint32_t>(rel_id)) + "',$,$,$,(#" + std::to_string(g.entity) + "),#" +
                   std::to_string(set_id) + ");\n";
            // Added records count as written but not in the total, so written can exceed total.
            result.written += 2;
        }
    }

    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return result;
}

}  // namespace brisel::exporter
