#pragma once
// The compact entity store and per-element properties of very large files.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "shell/native_store/property_reader.h"
#include "shell/platform/invoke.h"

namespace brisel::shell {

platform::CommandReply get_native_store(const std::string& path);
platform::CommandReply get_native_properties(const std::string& path, std::uint32_t express_id);

struct StoreEntity {
    std::string type_name;
    std::vector<CollectedPropertySet> property_sets;
    std::vector<CollectedQuantitySet> quantity_sets;
    std::optional<std::string> global_id, name, description, object_type;
    std::uint32_t express_id = 0;
    std::uint8_t geometry_flag = 0;
};

void write_store_entity(std::vector<std::uint8_t>& blob, std::uint32_t& count, const StoreEntity& entity);

// Express id -> the finished JSON reply of an entity with at least one set.
using PropertyIndex = std::unordered_map<std::uint32_t, std::string>;

// Files whose indexes are kept at once; the oldest goes first.
inline constexpr std::size_t kMaxPropertyIndexes = 8;

tl::expected<std::shared_ptr<const PropertyIndex>, std::string> property_index_for(const std::string& path);

std::uint8_t property_value_kind(std::string_view type_name);
std::uint8_t quantity_kind_code(std::string_view kind);
std::string properties_reply_text(const CollectedSets& sets);

}  // namespace brisel::shell
