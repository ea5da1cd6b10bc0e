#pragma once
// Resolves any supported profile definition entity into a Profile2D.

#include <cstdint>
#include <optional>

#include "geometry/errors.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/readers/entity_read.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry {

// Derived, mirrored and composite profiles nest; deeper ones fail.
inline constexpr std::uint32_t kMaxProfileDepth = 16;

// Outside callers pass depth 0.
GeometryResult<Profile2D> process_profile(const ProfileProcessor& processor, const core::DecodedEntity& profile,
                                          core::EntityDecoder& dec, std::uint32_t depth = 0);

// Mirrors about the profile's y axis, keeping each ring's sense of rotation.
void mirror_profile(Profile2D& profile);

// Applies a 2D cartesian transformation operator (uniform or non-uniform) to every ring.
GeometryResult<void> apply_profile_operator(Profile2D& profile, const core::DecodedEntity& op,
                                            core::EntityDecoder& dec);

struct Direction2 {
    double x = 1.0;
    double y = 0.0;
};
// An operator axis: absent when not given; the default when given with (near) zero length.
GeometryResult<std::optional<Direction2>> read_operator_axis(const core::AttributeValue* value,
                                                             core::EntityDecoder& dec, Direction2 fallback);

}  // namespace brisel::geometry
