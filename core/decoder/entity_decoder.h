#pragma once
// STAND-IN until the parsing core's decoder lands (see attribute_value.h).

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decoder/attribute_value.h"
#include "core/errors/core_error.h"

namespace brisel::core {

class EntityDecoder {
public:
    explicit EntityDecoder(std::string_view content);

    CoreResult<DecodedEntity> decode_by_id(std::uint32_t id);
    CoreResult<std::optional<DecodedEntity>> decode_optional_by_id(const AttributeValue& v);
    CoreResult<std::vector<DecodedEntity>> decode_ref_list(const AttributeValue& v);

    double length_unit_scale() { return length_unit_scale_.value_or(1.0); }
    double plane_angle_to_radians() { return plane_angle_.value_or(1.0); }
    void set_length_unit_scale(double s) { length_unit_scale_ = s; }
    void set_plane_angle_to_radians(double f) { plane_angle_ = f; }

private:
    std::string_view content_;
    std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> index_;
    std::unordered_map<std::uint32_t, DecodedEntity> cache_;
    std::optional<double> length_unit_scale_;
    std::optional<double> plane_angle_;
};

}  // namespace brisel::core
