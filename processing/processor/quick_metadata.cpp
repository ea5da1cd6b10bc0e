/*
 * Picks single attributes out of a record's raw text and turns the collected spatial entries into
 * one nested tree. The text readers are stateless: the name and elevation readers take the token
 * list that split_attributes gives, and an unusable token leads to a fallback or none instead of
 * an error. The tree side is a recursion whose calls share one ancestor path and one node counter.
 * An error in a subtree is passed straight up, so a caller gets a whole tree or none.
 */
#include "processing/processor/quick_metadata.h"

#include <cmath>
#include <unordered_set>

#include "core/raw_record.h"
#include "core/step_encoding.h"
#include "core/util/decimal_parse.h"
#include "core/util/unicode_space.h"

namespace brisel::processing::quick_metadata {
namespace {

using core::raw_record::trim;

// The whole token as a plain decimal number (no inf or nan spellings).
std::optional<double> parse_number(std::string_view token) {
    token = trim(token);
    if (token.empty()) return std::nullopt;
    bool digit = false;
    // Letters other than e and E end the parse here, which keeps out words such as inf. A token
    // like "1-2" gets through this test, so the number must also use up the whole token below.
    for (char c : token) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return std::nullopt;
    }
    if (!digit) return std::nullopt;
    double v = 0;
    if (core::parse_decimal_prefix(token.data(), token.data() + token.size(), v) != token.size()) return std::nullopt;
    return v;
}

constexpr std::size_t kMaxTreeDepth = 4096;
// Entries shared by several parents are built under each; shared entries nested in many levels
// would multiply without end, so the whole tree is capped.
constexpr std::size_t kMaxTreeNodes = std::size_t{1} << 18;

core::CoreResult<SpatialNode> build_node(std::uint32_t id,
                                         const std::unordered_map<std::uint32_t, SpatialEntry>& entries,
                                         const std::unordered_map<std::uint32_t, EntityMetadata>& elements,
                                         std::unordered_set<std::uint32_t>& path, std::size_t& built) {
    // Counts visits, not distinct ids: an entry listed under two parents uses two of the 262144
    // nodes.
    if (++built > kMaxTreeNodes)
        return core::core_fail("Quick spatial tree exceeds " + std::to_string(kMaxTreeNodes) + " nodes");
    auto it = entries.find(id);
    if (it == entries.end()) return core::core_fail("Quick spatial node #" + std::to_string(id) + " not found");
    // Each level adds one id to the path, so a path longer than the entries would be a loop; the
    // cap keeps a long chain of distinct entries from exhausting the stack.
    if (path.size() >= kMaxTreeDepth)
        return core::core_fail("Quick spatial tree deeper than " + std::to_string(kMaxTreeDepth));
    const SpatialEntry& entry = it->second;
    SpatialNode node;
    // The id stays in the path only while its children are built. With 1 -> 2 -> 1 the inner 1 is
    // skipped, yet an entry shared by two siblings still appears under both.
    path.insert(id);
    for (std::uint32_t child : entry.child_ids) {
        if (path.contains(child)) continue;
        auto sub = build_node(child, entries, elements, path, built);
        // The path keeps its ids on this exit, which is harmless because the whole build is given
        // up with it.
        if (!sub) return sub;
        node.children.push_back(std::move(*sub));
    }
    path.erase(id);
    for (std::uint32_t element : entry.element_ids) {
        if (auto e = elements.find(element); e != elements.end()) {
            node.elements.push_back(e->second);
        } else {
            // An element without metadata gets a placeholder, so the list stays as long as
            // element_ids and agrees with element_count.
            EntityMetadata m;
            m.ifc_type = "IfcProduct";
            m.name = "IfcProduct #" + std::to_string(element);
            m.kind = "element";
            m.id = element;
            node.elements.push_back(std::move(m));
        }
    }
    // Counts the elements listed directly on this entry; those of child nodes are not added.
    node.element_count = entry.element_ids.size();
    node.elevation = entry.elevation;
    node.ifc_type = entry.ifc_type;
    node.name = entry.name;
    node.kind = "spatial";
    node.id = entry.id;
    node.has_children = !entry.child_ids.empty() || !entry.element_ids.empty();
    return node;
}

}  // namespace

std::vector<std::string_view> split_attributes(std::string_view record) {
    return core::raw_record::split_attributes(record);
}

std::optional<std::uint32_t> parse_ref_token(std::string_view token) {
    return core::raw_record::parse_ref_token(token, core::raw_record::RefSign::PlusAllowed);
}

std::vector<std::uint32_t> parse_ref_list(std::string_view token) {
    return core::raw_record::parse_ref_list(token, core::raw_record::RefSign::PlusAllowed);
}

std::string quick_string_attr(const std::vector<std::string_view>& tokens, std::string_view fallback) {
    if (tokens.size() < 3) return std::string(fallback);
    const std::string_view t = trim(tokens[2]);
    // The length test comes first because a lone quote is both front and back and would leave no
    // inner text. An unset "$" also ends here.
    if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return std::string(fallback);
    const std::string_view inner = t.substr(1, t.size() - 2);
    std::string unquoted;
    unquoted.reserve(inner.size());
    // Doubled quotes become one before the escapes are decoded: 'Level ''A''' gives Level 'A'.
    for (std::size_t i = 0; i < inner.size(); ++i) {
        unquoted.push_back(inner[i]);
        if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    std::string name = core::decode_step_string(unquoted).to_string();
    // Trimming serves the blank test alone; a name that passes keeps its outer spaces.
    if (core::trim_unicode_white_space(name).empty()) return std::string(fallback);
    return name;
}

// Tokens 9 and 8 are taken at any size; the limit of 10000 applies to the last search only. With
// "$" at 9 and ".ELEMENT." at 8 both fail to parse, and the search then starts again from token 0.
std::optional<double> quick_storey_elevation(const std::vector<std::string_view>& tokens) {
    if (tokens.size() >= 10)
        if (auto v = parse_number(tokens[9])) return v;
    if (tokens.size() >= 9)
        if (auto v = parse_number(tokens[8])) return v;
    for (std::string_view t : tokens)
        if (auto v = parse_number(t); v && std::fabs(*v) < 10000.0) return v;
    return std::nullopt;
}

core::CoreResult<SpatialNode> build_spatial_tree(std::uint32_t root_id,
                                                 const std::unordered_map<std::uint32_t, SpatialEntry>& entries,
                                                 const std::unordered_map<std::uint32_t, EntityMetadata>& elements) {
    std::unordered_set<std::uint32_t> path;
    std::size_t built = 0;
    return build_node(root_id, entries, elements, path, built);
}

}  // namespace brisel::processing::quick_metadata
