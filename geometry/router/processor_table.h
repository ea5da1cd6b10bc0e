#pragma once
// The fixed processor table: every representation-item processor under the types it reads. The
// processors keep no per-item state, so one table is built per process and shared by every
// router on every thread.

#include <memory>

#include "core/registry/processor_registry.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

// A fresh table with the processors in their fixed registration order; its boolean processors
// mesh unknown operand types with this table.
std::shared_ptr<ProcessorTable> make_processor_table();
// Enters the processor under each of its supported types (replacing an earlier entry); a boolean
// processor is bound to `table` first.
void enter_processor(const std::shared_ptr<ProcessorTable>& table, std::unique_ptr<GeometryProcessor> processor);
// The process-wide table, built on first use and never changed.
const std::shared_ptr<const ProcessorTable>& shared_processor_table();
// The process-wide profile registry handed to the processors.
const core::ProcessorRegistry& shared_processor_registry();

}  // namespace brisel::geometry
