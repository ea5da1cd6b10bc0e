#pragma once
// Turns the run's mapped-item occurrences back into output: records relative to a kept source
// mesh where one exists, baked meshes from the shared item mesh cache otherwise.

#include <array>
#include <vector>

#include "processing/processor/router_bridge.h"
#include "processing/processor/types.h"

namespace brisel::processing {

class ElementFailureLog;

// An occurrence whose relative transform or baked mesh is not finite is dropped and, with a log,
// counted as a failure of its element.
std::vector<InstanceRecord> apply_instancing(std::vector<InstanceOccurrence> occurrences,
                                             std::vector<MeshData>& kept_meshes,
                                             const geometry::SharedMapMeshCache* item_mesh_cache,
                                             const std::array<double, 3>& origin_offset,
                                             ElementFailureLog* failures = nullptr);

}  // namespace brisel::processing
