#pragma once
// A run of DIFFERENCE levels whose cutters are all polygonal bounded half-spaces, cut in one
// kernel difference by the union of their prisms, when that single cut agrees with what the
// single cuts allow. Otherwise the run declines and the levels are cut one by one.
#include <optional>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/csg/csg.h"
#include "geometry/mesh.h"

namespace brisel::geometry {

struct FlatCut {
    Mesh mesh;
    std::vector<csg::CsgFailure> failures;  // of the accepted final cut
};

// `cutters` in the order they apply to `host` (the one next to the host first). None: declined
// (a cutter that cannot be read or built, a kernel failure, an empty or implausible cut, a
// result outside the box the single cuts allow).
std::optional<FlatCut> flatten_half_space_chain(const Mesh& host, const std::vector<core::DecodedEntity>& cutters,
                                                core::EntityDecoder& decoder);

// The union of two or more prisms: one n-ary kernel union, else pairwise. None when empty.
std::optional<Mesh> union_cutters(csg::CsgContext& context, const std::vector<Mesh>& prisms);

}  // namespace brisel::geometry
