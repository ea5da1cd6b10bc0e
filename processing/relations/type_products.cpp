#include "processing/relations/type_products.h"

#include <algorithm>

#include "processing/processor/raw_text.h"

namespace brisel::processing {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool holds(const std::vector<std::uint32_t>& sorted, std::uint32_t id) {
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

}  // namespace

std::optional<core::IfcType> type_product_of_name(std::string_view name) {
    // Only names that can be a type product are looked up.
    if (!ends_with(name, "TYPE") && !(name.size() >= 5 && ends_with(name, "STYLE"))) return std::nullopt;
    const core::IfcType type = core::IfcType::from_str(name);
    if (!type.is_subtype_of(core::IfcType::IfcTypeProduct)) return std::nullopt;
    return type;
}

std::vector<std::uint32_t> type_product_maps(std::string_view record) {
    const auto tokens = split_attributes(record);
    if (tokens.size() <= 6) return {};
    return trim_parens(tokens[6]);
}

std::optional<std::uint32_t> mapped_item_source(std::string_view record) {
    const auto tokens = split_attributes(record);
    if (tokens.empty()) return std::nullopt;
    return parse_ref_token(tokens[0]);
}

std::optional<std::uint32_t> relating_type(std::string_view record) {
    const auto tokens = split_attributes(record);
    if (tokens.size() <= 5) return std::nullopt;
    return parse_ref_token(tokens[5]);
}

UnusedTypeMaps::UnusedTypeMaps(std::vector<std::uint32_t> mapped_sources, std::vector<std::uint32_t> relating_types)
    : mapped_sources_(sorted_unique(std::move(mapped_sources))),
      relating_types_(sorted_unique(std::move(relating_types))) {}

std::vector<std::uint32_t> UnusedTypeMaps::of(std::uint32_t type_id, const std::vector<std::uint32_t>& maps) const {
    std::vector<std::uint32_t> out;
    if (holds(relating_types_, type_id)) return out;
    for (std::uint32_t map : maps)
        if (!holds(mapped_sources_, map)) out.push_back(map);
    return out;
}

}  // namespace brisel::processing
