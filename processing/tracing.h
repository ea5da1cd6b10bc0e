#pragma once
// The pipeline's spans and events go through the tracing facade of the core.

#include "core/util/tracing.h"

namespace brisel::processing {
namespace tracing = core::tracing;
}  // namespace brisel::processing
