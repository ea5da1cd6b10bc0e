#pragma once
// How the profile code resolves a profile definition: parametric (a few dimensions), arbitrary
// (an outline of curves, maybe with voids) or composite (made of other profiles).

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/types/ifc_type.h"

namespace brisel::core {

enum class ProfileCategory : std::uint8_t { Parametric = 0, Arbitrary = 1, Composite = 2 };

// A fixed table of the profile types the profile code resolves directly. Derived and mirrored
// profiles have no row: the profile code unwraps them before asking. Immutable once built; a
// plain array, so the processors can make one per call without allocating.
class ProcessorRegistry {
public:
    ProcessorRegistry();
    // The row's category, or none when the type has no row (any Unknown has none).
    std::optional<ProfileCategory> profile_category(IfcType type) const;

private:
    static constexpr std::size_t kRows = 15;
    std::array<std::pair<IfcType, ProfileCategory>, kRows> rows_{};
};

inline std::optional<ProfileCategory> profile_category(const ProcessorRegistry& r, IfcType type) {
    return r.profile_category(type);
}

}  // namespace brisel::core
