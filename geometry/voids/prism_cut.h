#pragma once
// The prism road: a host that is a prism along a world axis, cut by prisms along the same axis
// that pass through it, is cut as an exact 2D difference of the cross-sections and extruded
// again, without the 3D kernel. Everything is read in the meshes' own f32 numbers; any doubt
// declines and leaves the cut to the general road.

#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/mesh.h"
#include "geometry/voids/cutters.h"

namespace brisel::geometry::voids {

// The host minus the cutters, closed and outward, or none when the road does not apply. The
// cutters are the solids the general road would subtract (boxes stretched through the host,
// opening bodies extended through it), so that both roads make the same solid.
std::optional<Mesh> try_prism_cut(const Mesh& host, const std::vector<VoidCutter>& merged);

// Hosts cut by the road, the openings they lost, and hosts it declined, summed over the process
// for tools that report a run's openings; the meshes never depend on them.
struct PrismCutCounts {
    std::uint64_t fired = 0;
    std::uint64_t openings_cut = 0;
    std::uint64_t declined = 0;
};
PrismCutCounts prism_cut_counts();
// The calling thread's share of the sums, and counts added as if the road had run again (a cut
// reused for a repeated host).
PrismCutCounts thread_prism_cut_counts();
void add_prism_cut_counts(const PrismCutCounts& counts);

// While one lives, the road declines on this thread: tests compare it with the general road.
class PrismRoadOff {
public:
    PrismRoadOff();
    ~PrismRoadOff();
    PrismRoadOff(const PrismRoadOff&) = delete;
    PrismRoadOff& operator=(const PrismRoadOff&) = delete;

private:
    bool was_ = false;
};

}  // namespace brisel::geometry::voids
