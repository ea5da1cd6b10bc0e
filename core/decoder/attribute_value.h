#pragma once
// STAND-IN until the parsing core's decoder lands: the smallest form of AttributeValue and
// DecodedEntity that the geometry readers need. Replaced wholesale by the real one on merge.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/types/ifc_type.h"

namespace brisel::core {

class AttributeValue {
public:
    enum class Kind : std::uint8_t { EntityRef, String, Integer, Real, Enum, List, Null, Derived };

    static AttributeValue entity_ref(std::uint32_t id) { AttributeValue v(Kind::EntityRef); v.ref_ = id; return v; }
    static AttributeValue string(std::string s) { AttributeValue v(Kind::String); v.text_ = std::move(s); return v; }
    static AttributeValue integer(std::int64_t i) { AttributeValue v(Kind::Integer); v.int_ = i; return v; }
    static AttributeValue real(double d) { AttributeValue v(Kind::Real); v.real_ = d; return v; }
    static AttributeValue enumeration(std::string s) { AttributeValue v(Kind::Enum); v.text_ = std::move(s); return v; }
    static AttributeValue list(std::vector<AttributeValue> items) { AttributeValue v(Kind::List); v.list_ = std::move(items); return v; }
    static AttributeValue null() { return AttributeValue(Kind::Null); }
    static AttributeValue derived() { return AttributeValue(Kind::Derived); }

    Kind kind() const { return kind_; }
    std::uint32_t ref() const { return ref_; }
    const std::string& text() const { return text_; }
    std::int64_t int_value() const { return int_; }
    double real_value() const { return real_; }
    const std::vector<AttributeValue>& items() const { return list_; }

private:
    explicit AttributeValue(Kind k) : kind_(k) {}
    Kind kind_;
    std::uint32_t ref_ = 0;
    std::int64_t int_ = 0;
    double real_ = 0.0;
    std::string text_;
    std::vector<AttributeValue> list_;
};

struct DecodedEntity {
    std::uint32_t id = 0;
    IfcType ifc_type;
    std::shared_ptr<const std::vector<AttributeValue>> attributes;

    std::size_t attribute_count() const { return attributes ? attributes->size() : 0; }
    const AttributeValue* get(std::size_t i) const {
        return attributes && i < attributes->size() ? &(*attributes)[i] : nullptr;
    }
};

std::optional<double> attribute_as_f64(const AttributeValue& v);
std::optional<double> as_float(const DecodedEntity& e, std::size_t i);

}  // namespace brisel::core
