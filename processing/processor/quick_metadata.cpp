#include "processing/processor/quick_metadata.h"

#include <cmath>
#include <unordered_set>

#include "core/parser/scanner.h"
#include "core/step_encoding.h"
#include "core/util/decimal_parse.h"
#include "core/util/unicode_space.h"

namespace brisel::processing::quick_metadata {
namespace {

std::string_view trim_step(std::string_view s) {
    while (!s.empty() && core::is_step_whitespace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && core::is_step_whitespace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The whole token as a plain decimal number (no inf or nan spellings).
std::optional<double> parse_number(std::string_view token) {
    token = trim_step(token);
    if (token.empty()) return std::nullopt;
    bool digit = false;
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
    path.insert(id);
    for (std::uint32_t child : entry.child_ids) {
        if (path.contains(child)) continue;
        auto sub = build_node(child, entries, elements, path, built);
        if (!sub) return sub;
        node.children.push_back(std::move(*sub));
    }
    path.erase(id);
    for (std::uint32_t element : entry.element_ids) {
        if (auto e = elements.find(element); e != elements.end()) {
            node.elements.push_back(e->second);
        } else {
            EntityMetadata m;
            m.ifc_type = "IfcProduct";
            m.name = "IfcProduct #" + std::to_string(element);
            m.kind = "element";
            m.id = element;
            node.elements.push_back(std::move(m));
        }
    }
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
    std::vector<std::string_view> tokens;
    const std::size_t open = record.find('(');
    const std::size_t close = record.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return tokens;
    const std::string_view body = record.substr(open + 1, close - open - 1);
    bool in_string = false;
    int depth = 0;
    std::size_t token_start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\'') {
            if (in_string && i + 1 < body.size() && body[i + 1] == '\'') {
                ++i;
                continue;
            }
            in_string = !in_string;
        } else if (!in_string) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
            else if (c == ',' && depth == 0) {
                tokens.push_back(trim_step(body.substr(token_start, i - token_start)));
                token_start = i + 1;
            }
        }
    }
    tokens.push_back(trim_step(body.substr(token_start)));
    return tokens;
}

std::optional<std::uint32_t> parse_ref_token(std::string_view token) {
    token = trim_step(token);
    if (token.empty() || token.front() != '#') return std::nullopt;
    token.remove_prefix(1);
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::vector<std::uint32_t> parse_ref_list(std::string_view token) {
    token = trim_step(token);
    if (token.size() >= 2 && token.front() == '(' && token.back() == ')') token = token.substr(1, token.size() - 2);
    std::vector<std::uint32_t> ids;
    if (trim_step(token).empty()) return ids;
    while (true) {
        const std::size_t comma = token.find(',');
        if (auto id = parse_ref_token(token.substr(0, comma))) ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        token.remove_prefix(comma + 1);
    }
    return ids;
}

std::string quick_string_attr(const std::vector<std::string_view>& tokens, std::string_view fallback) {
    if (tokens.size() < 3) return std::string(fallback);
    const std::string_view t = trim_step(tokens[2]);
    if (t.size() < 2 || t.front() != '\'' || t.back() != '\'') return std::string(fallback);
    const std::string_view inner = t.substr(1, t.size() - 2);
    std::string unquoted;
    unquoted.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        unquoted.push_back(inner[i]);
        if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    std::string name = core::decode_step_string(unquoted).to_string();
    if (core::trim_unicode_white_space(name).empty()) return std::string(fallback);
    return name;
}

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
