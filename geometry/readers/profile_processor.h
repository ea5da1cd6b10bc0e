#pragma once
// The state every area-solid processor owns for resolving profiles and sampling curves.

#include "core/registry/processor_registry.h"
#include "geometry/errors.h"

namespace brisel::geometry {

struct ProfileProcessor {
    core::ProcessorRegistry registry;
    // Written by the owning processor before each use; read by profile resolution and sampling.
    DetailLevel detail = kDefaultDetailLevel;
};

}  // namespace brisel::geometry
