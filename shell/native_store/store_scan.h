#pragma once
// The scans both native-store commands share: relations that attach property definitions and
// types, mapped sources, the type products meshed on their own, and the products of a file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/types/ifc_type.h"
#include "processing/relations/type_products.h"
#include "shell/native_store/property_reader.h"

namespace brisel::shell {

struct TypeProductCandidate {
    std::uint32_t express_id = 0;
    core::IfcType type;
    std::vector<std::uint32_t> representation_maps;
    std::vector<std::uint32_t> has_property_sets;
    std::optional<std::string> global_id, name, description;
};

struct DefinitionScan {
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> definitions_by_object;
    std::vector<TypeProductCandidate> candidates;
    // Which candidates are listed: by the rule the geometry run meshes them by.
    processing::UnusedTypeMaps unused_maps;
};

// One entity that the store lists: a product, or a type product meshed on its own.
struct ListedEntity {
    std::uint32_t express_id = 0;
    core::IfcType type;
    std::optional<std::string> global_id, name, description, object_type;
    bool has_geometry = false;
    CollectedSets sets;
};

// The ids of the entity references of a list value; empty for anything else.
std::vector<std::uint32_t> value_ref_ids(const core::AttributeValue* value);

DefinitionScan scan_definitions(std::string_view content, core::EntityDecoder& decoder);

// Calls `visit` for every product in file order, then for every type entity; clears the
// decoder's caches whenever its entity cache grows past the limit.
void for_each_listed_entity(std::string_view content, core::EntityDecoder& decoder, const DefinitionScan& scan,
                            const std::function<void(const ListedEntity&)>& visit);

}  // namespace brisel::shell
