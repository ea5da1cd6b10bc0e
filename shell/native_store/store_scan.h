#pragma once
// What both native-store commands list: the products of a file and the type products meshed on
// their own, each with its property sets; the relations come from processing/relations.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/types/ifc_type.h"
#include "processing/relations/model_relations.h"
#include "shell/native_store/property_reader.h"

namespace brisel::shell {

// One entity that the store lists: a product, or a type product meshed on its own.
struct ListedEntity {
    std::uint32_t express_id = 0;
    core::IfcType type;
    std::optional<std::string> global_id, name, description, object_type;
    bool has_geometry = false;
    CollectedSets sets;
};

// Calls `visit` for every product in file order, then for every type product whose maps are
// shown on their own; clears the decoder's caches whenever its entity cache grows past the limit.
void for_each_listed_entity(std::string_view content, core::EntityDecoder& decoder,
                            const processing::ModelRelations& relations,
                            const std::function<void(const ListedEntity&)>& visit);

}  // namespace brisel::shell
