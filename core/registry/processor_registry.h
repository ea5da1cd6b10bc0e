#pragma once
// How the profile code resolves a profile definition: parametric (a few dimensions), arbitrary
// (an outline of curves, maybe with voids) or composite (made of other profiles).

#include <optional>
#include <unordered_map>

#include "core/types/ifc_type.h"

namespace brisel::core {

enum class ProfileCategory : std::uint8_t { Parametric = 0, Arbitrary = 1, Composite = 2 };

// A fixed table of the profile types the profile code resolves directly. Derived and mirrored
// profiles have no row: the profile code unwraps them before asking. Immutable once built.
class ProcessorRegistry {
public:
    ProcessorRegistry();
    // The row's category, or none when the type has no row (any Unknown has none).
    std::optional<ProfileCategory> profile_category(IfcType type) const;

private:
    std::unordered_map<IfcType, ProfileCategory> map_;
};

inline std::optional<ProfileCategory> profile_category(const ProcessorRegistry& r, IfcType type) {
    return r.profile_category(type);
}

}  // namespace brisel::core
