#pragma once
// The few ways the profile and curve readers look at decoded attributes, in one place: absent
// attributes are null pointers, decoder failures become GeometryErrors unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decoder/attribute_value.h"
#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "core/types/ifc_type.h"
#include "geometry/errors.h"

namespace brisel::geometry::read {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

inline std::size_t count(const DecodedEntity& e) { return e.attribute_count(); }
inline const AttributeValue* attr(const DecodedEntity& e, std::size_t i) { return e.get(i); }

inline bool is_ref(const AttributeValue* v) { return v && v->kind() == AttributeValue::Kind::EntityRef; }
inline bool is_list(const AttributeValue* v) { return v && v->kind() == AttributeValue::Kind::List; }
inline bool is_null(const AttributeValue* v) { return v && v->kind() == AttributeValue::Kind::Null; }
inline bool is_derived(const AttributeValue* v) { return v && v->kind() == AttributeValue::Kind::Derived; }
inline bool is_null_or_derived(const AttributeValue* v) { return is_null(v) || is_derived(v); }
inline bool is_string(const AttributeValue* v) { return v && v->kind() == AttributeValue::Kind::String; }
inline bool is_enum(const AttributeValue* v) { return v && v->kind() == AttributeValue::Kind::Enum; }
inline bool is_int_or_real(const AttributeValue* v) {
    return v && (v->kind() == AttributeValue::Kind::Integer || v->kind() == AttributeValue::Kind::Real);
}

// The items of a list value; empty for anything else.
inline std::span<const AttributeValue> items(const AttributeValue* v) {
    if (!is_list(v)) return {};
    return std::span<const AttributeValue>(*v->as_list());
}
inline const AttributeValue* item(const AttributeValue* v, std::size_t i) {
    auto it = items(v);
    return i < it.size() ? &it[i] : nullptr;
}
// The text of a String or Enum value.
inline std::string_view text(const AttributeValue* v) {
    if (is_string(v)) return *v->as_string();
    if (is_enum(v)) return *v->as_enum();
    return {};
}

// An integer, a real or a typed measure; none for everything else and for an absent value.
inline std::optional<double> number(const AttributeValue* v) { return v ? core::attribute_as_f64(*v) : std::nullopt; }
inline std::optional<double> number_at(const DecodedEntity& e, std::size_t i) { return e.as_float(i); }

inline IfcType type_of(const DecodedEntity& e) { return e.ifc_type; }
inline std::uint32_t id_of(const DecodedEntity& e) { return e.id; }

// A reference decoded; any value that is not a reference (or an absent one) gives none.
inline GeometryResult<std::optional<DecodedEntity>> optional_ref(EntityDecoder& dec, const AttributeValue* v) {
    if (!v) return std::optional<DecodedEntity>{};
    auto r = dec.decode_optional_by_id(*v);
    if (!r) return tl::unexpected(GeometryError(r.error()));
    return std::move(*r);
}
// Like optional_ref, with decoder failures counted as no entity.
inline std::optional<DecodedEntity> optional_ref_lenient(EntityDecoder& dec, const AttributeValue* v) {
    if (!v) return std::nullopt;
    auto r = dec.decode_optional_by_id(*v);
    if (!r) return std::nullopt;
    return std::move(*r);
}
// The references of a list, in order; a value that is not a list fails with "Expected list".
inline GeometryResult<std::vector<DecodedEntity>> ref_list(EntityDecoder& dec, const AttributeValue* v) {
    static const AttributeValue kNull = AttributeValue::null();
    auto r = dec.decode_ref_list(v ? *v : kNull);
    if (!r) return tl::unexpected(GeometryError(r.error()));
    return std::move(*r);
}

inline double length_unit_scale(EntityDecoder& dec) { return dec.length_unit_scale(); }
inline double plane_angle_to_radians(EntityDecoder& dec) { return dec.plane_angle_to_radians(); }

}  // namespace brisel::geometry::read
