#pragma once
// IfcType: the entity type of a record. One of the 876 known IFC4X3 entity types (kinds 0..875 in
// the order of the generated table), or Unknown carrying the CRC-32 of the upper-cased name, so
// two different unrecognised names do not compare equal.
//
//   IfcType t = IfcType::from_str("IFCWALL");   // t == IfcType::IfcWall
//   switch (t.kind()) { case IfcKind::IfcWall: ... }
//   t.is_subtype_of(IfcType::IfcProduct);        // true
//   t.name();                                    // "IfcWall"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace brisel::core {

enum class IfcKind : std::uint16_t {
#define BRISEL_IFC_TYPE(name) name,
#include "core/types/ifc_type_list.inc"
#undef BRISEL_IFC_TYPE
    Unknown  // = 876
};

inline constexpr std::uint32_t kKnownIfcTypeCount = 876;
static_assert(static_cast<std::uint32_t>(IfcKind::Unknown) == kKnownIfcTypeCount);

class IfcType {
public:
    // Unknown with checksum 0 (what the empty name gives).
    constexpr IfcType() = default;
    constexpr IfcType(IfcKind kind) : kind_(kind) {}  // NOLINT: implicit on purpose

    // Known type by kind number (0..875); anything larger is Unknown with checksum 0.
    static constexpr IfcType from_index(std::uint32_t index) {
        return index < kKnownIfcTypeCount ? IfcType(static_cast<IfcKind>(index)) : IfcType();
    }
    static constexpr IfcType unknown(std::uint32_t checksum) {
        IfcType t;
        t.checksum_ = checksum;
        return t;
    }

    // Recognises a type name in any letter case (Unicode upper-casing); never fails: an
    // unrecognised name gives Unknown with the CRC-32 of its upper-cased UTF-8 bytes. Does not map
    // older names; see from_name.
    static IfcType from_str(std::string_view name);
    // Like from_str, but older names (door/window styles, standard-case entities, ...) map to
    // their current types first. Defined with the legacy table.
    static IfcType from_name(std::string_view name);

    constexpr IfcKind kind() const { return kind_; }
    constexpr std::uint32_t index() const { return static_cast<std::uint32_t>(kind_); }
    // CRC-32 of the upper-cased name for Unknown; 0 for every known type.
    constexpr std::uint32_t checksum() const { return checksum_; }
    constexpr bool is_unknown() const { return kind_ == IfcKind::Unknown; }
    constexpr bool is_known() const { return kind_ != IfcKind::Unknown; }

    // CamelCase name ("IfcWall"); "Unknown" for every Unknown. Static text.
    std::string_view name() const;
    // Upper-case name ("IFCWALL"); "UNKNOWN" for every Unknown. Static text.
    std::string_view upper_name() const;
    // Direct supertype; none for root types and for Unknown.
    std::optional<IfcType> parent() const;
    // True when this equals ancestor or ancestor lies on this type's parent chain.
    bool is_subtype_of(IfcType ancestor) const;

    friend constexpr bool operator==(IfcType a, IfcType b) {
        return a.kind_ == b.kind_ && (a.kind_ != IfcKind::Unknown || a.checksum_ == b.checksum_);
    }

    // One constant per known type: IfcType::IfcWall, IfcType::IfcProduct, ...
#define BRISEL_IFC_TYPE(name) static const IfcType name;
#include "core/types/ifc_type_list.inc"
#undef BRISEL_IFC_TYPE

private:
    IfcKind kind_ = IfcKind::Unknown;
    std::uint32_t checksum_ = 0;
};

#define BRISEL_IFC_TYPE(name) inline constexpr IfcType IfcType::name{IfcKind::name};
#include "core/types/ifc_type_list.inc"
#undef BRISEL_IFC_TYPE

inline bool is_subtype_of(IfcType type, IfcType ancestor) { return type.is_subtype_of(ancestor); }

// Text form: the CamelCase name only ("Unknown" for any Unknown, never its checksum).
std::ostream& operator<<(std::ostream& os, IfcType t);

// CRC-32 (ISO-HDLC, as zlib and PNG) of bytes.
std::uint32_t crc32_of(std::string_view bytes);

}  // namespace brisel::core

template <>
struct std::hash<brisel::core::IfcType> {
    std::size_t operator()(brisel::core::IfcType t) const noexcept {
        std::uint64_t key = t.index();
        if (t.is_unknown()) key |= static_cast<std::uint64_t>(t.checksum()) << 32;
        return std::hash<std::uint64_t>{}(key);
    }
};
