/*
 * Turns IFC type names into compact type values and back, and answers inheritance questions from
 * constant tables. from_str upper-cases a name and looks it up; without a match it stores the
 * CRC-32 of the upper-cased bytes in an unknown type, so spellings that differ only in case give
 * the same value. Camel-case and upper-case names share one set of offsets and lengths, so both
 * texts must stay aligned.
 */
#include "core/types/ifc_type.h"

#include <zlib.h>

#include <ostream>
#include <string>

#include "core/types/ifc_type_tables.h"
#include "core/util/unicode_upper.h"

namespace brisel::core {

namespace tt = type_tables;

std::uint32_t crc32_of(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes uInt lengths; feed long inputs in pieces.
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const uInt n = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        // Feeding the running value back in gives the same checksum as one call over the whole
        // input.
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

IfcType IfcType::from_str(std::string_view name) {
    // Fast path: ASCII names of a plausible length are upper-cased on the stack.
    if (name.size() >= 6 && name.size() <= 46 && is_ascii(name)) {
        char buf[46];
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        const int k = tt::match_upper_name(buf, name.size());
        if (k >= 0) return IfcType(static_cast<IfcKind>(k));
        return unknown(crc32_of(std::string_view(buf, name.size())));
    }
    const std::string upper = unicode_upper(name);
    const int k = tt::match_upper_name(upper.data(), upper.size());
    if (k >= 0) return IfcType(static_cast<IfcKind>(k));
    return unknown(crc32_of(upper));
}

std::string_view IfcType::name() const {
    const auto i = index();
    return {tt::kCamelNames + tt::kNameStarts[i], tt::kNameLengths[i]};
}

std::string_view IfcType::upper_name() const {
    const auto i = index();
    return {tt::kUpperNames + tt::kNameStarts[i], tt::kNameLengths[i]};
}

std::optional<IfcType> IfcType::parent() const {
    if (is_unknown()) return std::nullopt;
    const int p = tt::kParents[index()];
    // A negative entry marks a type without a parent.
    if (p < 0) return std::nullopt;
    return IfcType(static_cast<IfcKind>(p));
}

bool IfcType::is_subtype_of(IfcType ancestor) const {
    // Testing equality first makes an unknown type a subtype of itself, although it has no parent
    // entry to follow.
    if (*this == ancestor) return true;
    if (is_unknown() || ancestor.is_unknown()) return false;
    // Chains are at most 8 long; the bound guards against a broken table.
    int p = tt::kParents[index()];
    for (int steps = 0; p >= 0 && steps < static_cast<int>(tt::kKnownCount); ++steps) {
        if (static_cast<std::uint32_t>(p) == ancestor.index()) return true;
        p = tt::kParents[p];
    }
    return false;
}

std::ostream& operator<<(std::ostream& os, IfcType t) { return os << t.name(); }

}  // namespace brisel::core
