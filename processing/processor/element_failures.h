#pragma once
// Why elements of a run yielded no mesh, counted per reason so that a model that lost elements
// (to a placement cycle, a record that does not parse, a coordinate that is not finite) says so.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "geometry/errors.h"
#include "processing/processor/types.h"

namespace brisel::processing {

// The reason an element failed, for counting: the error text with entity ids replaced by "#<id>",
// and one fixed text for each kind of decode failure, whose messages quote the record bytes.
std::string element_failure_reason(const geometry::GeometryError& error);
std::string element_failure_reason(const core::CoreError& error);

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

}  // namespace brisel::processing
