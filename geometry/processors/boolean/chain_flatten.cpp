/*
 * Tries to replace a run of half-space cuts with one difference, and returns nothing at the first
 * doubt. Each cutter is read and built into a prism against the host's positions, each prism is
 * cut from the host alone to learn a bounding box, and then the union of the prisms is cut once.
 * The joint result is kept only if it fits that box.
 */
#include "geometry/processors/boolean/chain_flatten.h"

#include <cmath>
#include <limits>

#include "geometry/csg/csg.h"
#include "geometry/processors/boolean/half_space.h"
#include "geometry/processors/boolean/polygonal_prism.h"

namespace brisel::geometry {

namespace {

// NoBoundsOverlap does not count: a cutter that misses the host has nothing to remove, which is no
// reason to decline.
bool any_cut_failure(const csg::CsgContext& c) {
    bool failed = false;
    c.failures.read([&](const std::vector<csg::CsgFailure>& records) {
        for (const csg::CsgFailure& f : records)
            if (f.reason.kind != csg::BooleanDiagnosticReason::Kind::NoBoundsOverlap) failed = true;
    });
    return failed;
}

}  // namespace

std::optional<Mesh> union_cutters(csg::CsgContext& context, const std::vector<Mesh>& prisms) {
    // This first attempt is given no context, so any records added to it here come from the
    // pairwise road.
    Mesh all = csg::consolidate_mesh(csg::arrangement_union_many(prisms));
    if (!all.positions.empty()) return all;
    Mesh pairwise = csg::csg_union_many(context, prisms);
    if (pairwise.positions.empty()) return std::nullopt;
    return pairwise;
}

std::optional<FlatCut> flatten_half_space_chain(const Mesh& host, const std::vector<core::DecodedEntity>& cutters,
                                                core::EntityDecoder& decoder) {
    if (cutters.size() < 2 || host.positions.empty()) return std::nullopt;
    std::vector<Mesh> prisms;
    prisms.reserve(cutters.size());
    for (const core::DecodedEntity& cutter : cutters) {
        auto hs = read_half_space_solid(cutter, decoder);
        if (!hs) return std::nullopt;
        auto prism = build_polygonal_bounded_half_space(cutter, decoder, host.positions, hs->point, hs->normal,
                                                        hs->agreement);
        if (!prism || prism->positions.empty()) return std::nullopt;
        prisms.push_back(std::move(*prism));
    }

    // The single cuts: each must succeed; together they bound where the joint cut may reach.
    float lo[3], hi[3];
    // Starts unbounded and shrinks to the intersection of the single results' boxes, since the
    // joint cut lies within each of them: 0..8 and 2..10 along x leave 2..8.
    for (int k = 0; k < 3; ++k) {
        lo[k] = -std::numeric_limits<float>::infinity();
        hi[k] = std::numeric_limits<float>::infinity();
    }
    {
        csg::CsgContext trial;
        for (const Mesh& prism : prisms) {
            Mesh r = csg::csg_difference(trial, host, prism);
            if (any_cut_failure(trial) || r.positions.empty() || csg::difference_result_implausible(host, r))
                return std::nullopt;
            const auto b = positions_bounds(r.positions);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmax(lo[k], b[k]);
                hi[k] = std::fmin(hi[k], b[k + 3]);
            }
        }
    }

    // A fresh context keeps the trial cuts' records out of the failures handed back.
    csg::CsgContext final_ctx;
    auto joint = union_cutters(final_ctx, prisms);
    if (!joint || any_cut_failure(final_ctx)) return std::nullopt;
    Mesh r = csg::csg_difference(final_ctx, host, *joint);
    if (any_cut_failure(final_ctx) || r.positions.empty() || csg::difference_result_implausible(host, r))
        return std::nullopt;
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float diagonal = std::hypot(std::hypot(dx, dy), dz);
    // Leeway for rounding: a diagonal of 5 allows 0.005, while one of 0.05 would give 0.00005 and
    // gets the floor of 0.0001.
    const float slack = std::fmax(0.001f * diagonal, 1e-4f);
    const auto b = positions_bounds(r.positions);
    for (int k = 0; k < 3; ++k)
        if (b[k] < lo[k] - slack || b[k + 3] > hi[k] + slack) return std::nullopt;
    return FlatCut{std::move(r), final_ctx.failures.take_all()};
}

}  // namespace brisel::geometry
