#pragma once
// Reads the property sets (single values as text with their IFC type name) and element quantities
// (numbers with their kind) named by a list of property definition ids.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/decoder/attribute_value.h"
#include "core/decoder/entity_decoder.h"

namespace brisel::shell {

struct CollectedProperty {
    std::string name;
    std::string value;
    std::string type_name;
};

struct CollectedPropertySet {
    std::string name;
    std::vector<CollectedProperty> properties;
};

struct CollectedQuantity {
    std::string name;
    std::string kind;  // "Area", "Count", "Length", "Time", "Volume", "Weight"
    double value = 0;
};

struct CollectedQuantitySet {
    std::string name;
    std::vector<CollectedQuantity> quantities;
};

struct CollectedSets {
    std::vector<CollectedPropertySet> property_sets;
    std::vector<CollectedQuantitySet> quantity_sets;
};

// Never fails; whatever cannot be read is skipped. Decodes through the decoder's entity cache.
CollectedSets collect_property_sets(core::EntityDecoder& decoder, const std::vector<std::uint32_t>& definition_ids);

// (value text, type name) of a nominal value; none for references, null, derived and bare lists.
std::optional<std::pair<std::string, std::string>> nominal_value_text(const core::AttributeValue& value);

// Integral values below 1e15 as integers, else six decimals with trailing zeros removed.
std::string format_real_text(double x);

}  // namespace brisel::shell
