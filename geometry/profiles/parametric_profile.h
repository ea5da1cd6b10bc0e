#pragma once
// Profile2D of the twelve parametric profile types, read from their entities.

#include "geometry/errors.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/readers/entity_read.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry {

GeometryResult<Profile2D> process_parametric_profile(const ProfileProcessor& processor,
                                                     const core::DecodedEntity& profile, core::EntityDecoder& dec);

// The plain rectangle of an IfcRectangleProfileDef (or of a rounded one without rounding).
GeometryResult<Profile2D> rectangle_profile(const core::DecodedEntity& profile);

// Applies an IfcAxis2Placement2D to every ring of the profile.
GeometryResult<void> apply_profile_position(Profile2D& profile, const core::DecodedEntity& placement,
                                            core::EntityDecoder& dec);

}  // namespace brisel::geometry
