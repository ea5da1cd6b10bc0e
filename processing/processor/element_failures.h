#pragma once
// Why elements of a run yielded no mesh, counted per reason so that a model that lost elements
// (to a placement cycle, a record that does not parse, a coordinate that is not finite) says so.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "geometry/errors.h"
#include "geometry/processors/item_losses.h"
#include "processing/processor/types.h"

namespace brisel::processing {

// The reason an element failed or lost a part, for counting: the error's reason (its text with the
// records it names written "#<id>", or one fixed text for each cause of a decode failure), cut
// short when long.
std::string element_failure_reason(const geometry::GeometryError& error);
std::string element_failure_reason(const core::CoreError& error);
std::string element_loss_reason(const geometry::ElementLoss& loss);

// Reason of an element whose output held a NaN or infinite position or normal.
inline constexpr const char* kNonFiniteMeshReason =
    "a vertex position or normal is not a finite number in single precision";

// Whether every position, normal, origin and matrix of an output mesh is finite, and every
// placed position (origin + position) fits single precision, as the shards and exports store it.
bool mesh_data_is_finite(const MeshData& mesh);
bool occurrence_is_finite(const InstanceOccurrence& occurrence);

// Failures gathered from the element jobs of a run (any thread).
class ElementFailureLog {
public:
    void record(std::uint32_t element_id, const std::string& reason, const std::string& error);
    // Most frequent first, then by reason; each with its lowest element id and that one's error,
    // so the summary does not depend on the order the workers finished in.
    std::vector<ElementFailureCount> summary() const;
    std::uint64_t total() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, ElementFailureCount> by_reason_;
    std::uint64_t total_ = 0;
};

// Notes of the elements of a run (any thread), counted by kind and reason as failures are.
class ElementNoteLog {
public:
    void record(ElementNoteKind kind, std::uint32_t element_id, const std::string& reason, const std::string& text);
    // Lost before Input; within a kind as ElementFailureLog::summary.
    std::vector<ElementNoteCount> summary() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<ElementNoteKind, std::string>, ElementFailureCount> by_reason_;
};

}  // namespace brisel::processing
