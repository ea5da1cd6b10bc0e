#pragma once
// A sink that checks and fingerprints what a run hands over: every batch's shape and every
// mesh's arrays go into one running digest, so two runs can be compared batch by batch; meshes
// with non-finite values or indices out of range are counted.

#include <cstdint>
#include <map>
#include <string>

#include "processing/processor/types.h"

namespace brisel::processing {

class CheckingSink final : public MeshSink {
public:
    CheckingSink() = default;
    CheckingSink(const CheckingSink&) = delete;  // it keeps an iterator into its own map
    CheckingSink& operator=(const CheckingSink&) = delete;
    void accept_batch(std::span<const MeshData> batch, std::uint64_t processed, std::uint64_t total) override;

    std::uint64_t digest() const { return digest_; }
    std::uint64_t batches() const { return batches_; }
    std::uint64_t meshes() const { return meshes_; }
    std::uint64_t empty_meshes() const { return empty_meshes_; }
    std::uint64_t non_finite_meshes() const { return non_finite_; }
    std::uint64_t bad_index_meshes() const { return bad_index_; }
    std::uint64_t normal_count_mismatches() const { return normal_mismatch_; }
    const std::map<std::string, std::uint64_t>& meshes_by_type() const { return by_type_; }
    // Order violations: a batch whose first express id is not after the last one seen is fine
    // (elements may yield several meshes); a processed count that goes down is not.
    std::uint64_t progress_regressions() const { return progress_regressions_; }

private:
    void mix(const void* data, std::size_t len);
    std::uint64_t digest_ = 0xcbf29ce484222325ull;
    std::uint64_t batches_ = 0, meshes_ = 0, empty_meshes_ = 0, non_finite_ = 0, bad_index_ = 0, normal_mismatch_ = 0,
                  progress_regressions_ = 0, last_processed_ = 0;
    std::map<std::string, std::uint64_t> by_type_;
    std::map<std::string, std::uint64_t>::iterator last_type_ = by_type_.end();
};

}  // namespace brisel::processing
