#pragma once
// Cheap hashes over a finished mesh's positions and indices: a 128-bit geometry fingerprint that
// groups identical meshes for instancing, and a sampled key that lets one router share identical
// meshes.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "geometry/mesh.h"

namespace brisel::geometry {

// Highest bit set, so it never collides with a representation-map id as an instancing source.
// None when the mesh has no positions or already carries an instance record.
std::optional<InstanceSource> mesh_fingerprint(const Mesh& mesh);

// Sampled hash: at most 131 position values and 131 index values are read.
std::uint64_t mesh_intern_key(const Mesh& mesh);

// One router's table of shared meshes by intern key; only grows, used by one thread.
class MeshInternCache {
public:
    std::size_t size() const { return table_.size(); }

private:
    friend std::shared_ptr<const Mesh> intern_mesh(MeshInternCache& cache, Mesh&& mesh);
    std::unordered_map<std::uint64_t, std::shared_ptr<const Mesh>> table_;
};

// Returns the stored mesh when one with equal positions and indices is already interned; a key
// collision with different contents returns the mesh unshared and not stored.
std::shared_ptr<const Mesh> intern_mesh(MeshInternCache& cache, Mesh&& mesh);

}  // namespace brisel::geometry
