#pragma once
// The repeated-host plan: which hosts have a twin (see geometry/router/host_cuts.h). The whole
// model's plan, and a first plan for a few hosts that a chunk can start with while the whole one
// is made.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/router/host_cuts.h"
#include "processing/relations/relations.h"

namespace brisel::processing {

struct HostCutPlanInput {
    std::string_view bytes;
    std::shared_ptr<const core::EntityIndex> index;
    double length_unit_scale = 1.0;
    double plane_angle_to_radians = 1.0;
    const OpeningMap* openings_to_cut = nullptr;
};

// Keys of hosts read so far, none for a host that cannot be keyed; only kept where every key
// read is a function of the content alone.
using HostKeys = IdKeyedMap<std::optional<geometry::HashLanes>>;

// Every host grouped by its content key; the keys in `known` are not read again.
std::shared_ptr<geometry::HostCutCache> plan_host_cuts(const HostCutPlanInput& in, const HostKeys* known = nullptr);

struct FirstHostPlan {
    // Tells for each of the given hosts what the whole plan tells: the same group, or none.
    std::shared_ptr<geometry::HostCutCache> plan;
    HostKeys keys;  // every key read on the way, for the whole plan
};

// The plan for `first` only: their keys, and those of the other hosts until each has a twin or
// every host that could be one was read. None where a key read depends on what was read before
// it (a reference cycle, a chain deeper than any model's): the whole plan must be waited for.
std::optional<FirstHostPlan> plan_first_hosts(const HostCutPlanInput& in, std::span<const std::uint32_t> first);

}  // namespace brisel::processing
