#pragma once
// Type products whose representation maps are shown on their own: the maps of a type that no
// element is defined by and that no mapped item shows. The scan prepass meshes them and the
// native store lists them; both read the records and apply the rule through this.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types/ifc_type.h"

namespace brisel::processing {

// The type of a type product's record name ("IFCWALLTYPE", "IFCDOORSTYLE"); none for any other.
std::optional<core::IfcType> type_product_of_name(std::string_view type_name);

// Straight from record text: the representation maps a type product lists (attribute 6), the map
// a mapped item shows (attribute 0), the type an IFCRELDEFINESBYTYPE relates (attribute 5).
std::vector<std::uint32_t> type_product_maps(std::string_view record);
std::optional<std::uint32_t> mapped_item_source(std::string_view record);
std::optional<std::uint32_t> relating_type(std::string_view record);

// Ids in ascending order, for membership tests.
class SortedIds {
public:
    SortedIds() = default;
    explicit SortedIds(std::vector<std::uint32_t> ids);
    bool contains(std::uint32_t id) const;

private:
    std::vector<std::uint32_t> ids_;
};

class UnusedTypeMaps {
public:
    UnusedTypeMaps() = default;
    // The maps some mapped item shows, the types some element is defined by.
    UnusedTypeMaps(SortedIds mapped_sources, SortedIds relating_types)
        : mapped_sources_(std::move(mapped_sources)), relating_types_(std::move(relating_types)) {}

    // The maps of type product `type_id` that are shown on their own, in its order.
    std::vector<std::uint32_t> of(std::uint32_t type_id, const std::vector<std::uint32_t>& maps) const;

private:
    SortedIds mapped_sources_, relating_types_;
};

}  // namespace brisel::processing
