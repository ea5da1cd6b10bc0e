/*
 * Turns property definition ids into plain sets of names with text or numeric values.
 * collect_property_sets decodes each id and branches on its type: property sets send their single
 * values through nominal_value_text, element quantities send theirs through quantity_kind and
 * quantity_value. nominal_value_text gets its text from nominal_text, which unwraps typed values
 * and formats reals with format_real_text. The helpers report an unusable member as nullopt or
 * nullptr and the collecting loops skip it, so the other members of the set are still read.
 */
#include "shell/native_store/property_reader.h"

#include <cmath>
#include <cstdio>

#include "core/types/ifc_type.h"

namespace brisel::shell {

using core::AttributeValue;
using core::IfcType;

namespace {

// Nested typed values are bounded: a file cannot make this recurse without end.
constexpr int kMaxTypedDepth = 32;

// A list counts as a typed value when a type name comes first and the value second, so
// ["IFCLABEL", "Wall"] gives "Wall". Depth starts at 0, so 32 nested lists still resolve and a
// 33rd gives nothing.
std::optional<std::string> nominal_text(const AttributeValue& v, int depth) {
    if (const auto* s = v.as_string()) return *s;
    if (auto i = v.as_integer()) return std::to_string(*i);
    if (auto r = v.as_real()) return format_real_text(*r);
    if (const auto* e = v.as_enum()) {
        if (*e == "T") return std::string("true");
        if (*e == "F") return std::string("false");
        if (*e == "U") return std::string("unknown");
        return *e;
    }
    if (const auto* l = v.as_list()) {
        if (depth >= kMaxTypedDepth || l->size() < 2 || !(*l)[0].is_string()) return std::nullopt;
        return nominal_text((*l)[1], depth + 1);
    }
    return std::nullopt;
}

// A missing or non-string set name becomes "" and the set is kept, whereas a member without a name
// is dropped through non_empty_name.
std::string set_name(const core::DecodedEntity& e) {
    const auto* v = e.get(2);
    if (v && v->is_string()) return *v->as_string();
    return {};
}

// nullptr doubles as the filter for members that are not one of these simple quantities.
const char* quantity_kind(IfcType t) {
    if (t == IfcType::IfcQuantityArea) return "Area";
    if (t == IfcType::IfcQuantityCount) return "Count";
    if (t == IfcType::IfcQuantityLength) return "Length";
    if (t == IfcType::IfcQuantityTime) return "Time";
    if (t == IfcType::IfcQuantityVolume) return "Volume";
    if (t == IfcType::IfcQuantityWeight) return "Weight";
    return nullptr;
}

// Unwraps one level only: ["IFCAREAMEASURE", 12] gives 12.0, while a typed value inside a typed
// value gives nothing.
std::optional<double> quantity_value(const AttributeValue& v) {
    if (auto i = v.as_integer()) return static_cast<double>(*i);
    if (auto r = v.as_real()) return *r;
    if (const auto* l = v.as_list()) {
        if (l->size() < 2 || !(*l)[0].is_string()) return std::nullopt;
        if (auto i = (*l)[1].as_integer()) return static_cast<double>(*i);
        if (auto r = (*l)[1].as_real()) return *r;
    }
    return std::nullopt;
}

std::optional<std::string> non_empty_name(const core::DecodedEntity& e) {
    const auto* v = e.get(0);
    if (!v || !v->is_string() || v->as_string()->empty()) return std::nullopt;
    return *v->as_string();
}

}  // namespace

std::string format_real_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // The bound keeps the cast inside the 64-bit range, so it has to be tested before casting. 3.0
    // gives "3", and -0.0 gives "0" because the integer carries no sign.
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<std::int64_t>(x));
    // printf's %f rounds correctly; the sign of a negative value that rounds to zero is kept.
    const int n = std::snprintf(nullptr, 0, "%.6f", std::fabs(x));
    // One byte more than measured, for the terminator that snprintf writes; the resize below drops
    // it again.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    // The buffer holds the n bytes just measured; GCC 12 cannot see that and warns of truncation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    std::snprintf(text.data(), text.size(), "%.6f", std::fabs(x));
#pragma GCC diagnostic pop
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '0') text.pop_back();
    // 2.5 prints as "2.500000" and is already "2.5" here. 1e15 arrives as "1000000000000000." and
    // loses its point; the zero stripping stopped at that point, so the zeros of the whole part
    // survive.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return x < 0 ? "-" + text : text;
}

std::optional<std::pair<std::string, std::string>> nominal_value_text(const AttributeValue& value) {
    auto text = nominal_text(value, 0);
    if (!text) return std::nullopt;
    std::string type;
    switch (value.kind()) {
        case AttributeValue::Kind::String: type = "IFCTEXT"; break;
        case AttributeValue::Kind::Integer: type = "IFCINTEGER"; break;
        case AttributeValue::Kind::Real: type = "IFCREAL"; break;
        case AttributeValue::Kind::Enum: type = "IFCBOOLEAN"; break;
        // Only a list with a leading string can still have produced text here, so both
        // dereferences hold. For nested typed values the outermost type name is reported, with the
        // innermost value.
        default: type = *(*value.as_list())[0].as_string(); break;
    }
    return std::make_pair(std::move(*text), std::move(type));
}

CollectedSets collect_property_sets(core::EntityDecoder& decoder, const std::vector<std::uint32_t>& definition_ids) {
    CollectedSets out;
    for (std::uint32_t id : definition_ids) {
        auto def = decoder.decode_by_id(id);
        if (!def) continue;
        if (def->ifc_type == IfcType::IfcPropertySet) {
            // The count check guards the dereference of get(4), the member list; quantities keep
            // theirs at index 5 and so need six attributes.
            if (def->attribute_count() < 5) continue;
            auto members = decoder.decode_ref_list(*def->get(4));
            if (!members) continue;
            CollectedPropertySet set{set_name(*def), {}};
            for (const auto& m : *members) {
                if (m.ifc_type != IfcType::IfcPropertySingleValue) continue;
                auto name = non_empty_name(m);
                if (!name || m.attribute_count() < 3) continue;
                auto value = nominal_value_text(*m.get(2));
                if (!value) continue;
                set.properties.push_back({std::move(*name), std::move(value->first), std::move(value->second)});
            }
            // A set without one usable member is left out, so callers can take a non-empty vector
            // to mean there is something to show.
            if (!set.properties.empty()) out.property_sets.push_back(std::move(set));
        } else if (def->ifc_type == IfcType::IfcElementQuantity) {
            if (def->attribute_count() < 6) continue;
            auto members = decoder.decode_ref_list(*def->get(5));
            if (!members) continue;
            CollectedQuantitySet set{set_name(*def), {}};
            for (const auto& m : *members) {
                const char* kind = quantity_kind(m.ifc_type);
                if (!kind) continue;
                auto name = non_empty_name(m);
                if (!name || m.attribute_count() < 4) continue;
                auto value = quantity_value(*m.get(3));
                if (!value) continue;
                set.quantities.push_back({std::move(*name), kind, *value});
            }
            if (!set.quantities.empty()) out.quantity_sets.push_back(std::move(set));
        }
    }
    return out;
}

}  // namespace brisel::shell
