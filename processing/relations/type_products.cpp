/*
 * Decides which representation maps belong to types that nothing uses. The text readers supply the
 * ids of a type's maps, of mapped sources and of relating types; the last two become sorted sets,
 * against which each type product's maps are then filtered.
 */
#include "processing/relations/type_products.h"

#include <algorithm>

#include "core/raw_record.h"

namespace brisel::processing {

namespace {

using core::raw_record::parse_ref_list;
using core::raw_record::parse_ref_token;
using core::raw_record::split_attributes;

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<core::IfcType> type_product_of_name(std::string_view name) {
    // Only names that can be a type product are looked up.
    if (!ends_with(name, "TYPE") && !(name.size() >= 5 && ends_with(name, "STYLE"))) return std::nullopt;
    const core::IfcType type = core::IfcType::from_str(name);
    // The ending alone isn't enough: IFCRELDEFINESBYTYPE also ends in TYPE but is a relation, so
    // it is turned away here.
    if (!type.is_subtype_of(core::IfcType::IfcTypeProduct)) return std::nullopt;
    return type;
}

std::vector<std::uint32_t> type_product_maps(std::string_view record) {
    const auto tokens = split_attributes(record);
    // Attribute 6 is the seventh token, so a shorter record has no maps to give.
    if (tokens.size() <= 6) return {};
    return parse_ref_list(tokens[6]);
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

SortedIds::SortedIds(std::vector<std::uint32_t> ids) : ids_(std::move(ids)) {
    std::sort(ids_.begin(), ids_.end());
    // std::unique drops only neighbouring duplicates, so the sort has to come first; {7, 3, 7}
    // becomes {3, 7}. The binary search in contains relies on the same order.
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

bool SortedIds::contains(std::uint32_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

std::vector<std::uint32_t> UnusedTypeMaps::of(std::uint32_t type_id, const std::vector<std::uint32_t>& maps) const {
    std::vector<std::uint32_t> out;
    // A type that is related to elements gives nothing, even if no mapped item shows its maps.
    // Otherwise maps {10, 11, 12} with 11 among the mapped sources give {10, 12}.
    if (relating_types_.contains(type_id)) return out;
    for (std::uint32_t map : maps)
        if (!mapped_sources_.contains(map)) out.push_back(map);
    return out;
}

}  // namespace brisel::processing
