#pragma once
// Hosts that repeat: the same representation and the same openings, placed alike below the host's
// own placement (the floors of a tower, a wall type used again). Before the element pass the run
// groups its hosts by that content; a host with a twin is cut in its own frame, where every twin
// hands the cut the same bits, so the first cut made serves the others and each places it by its
// own placement. A host without a twin keeps the cut in the model frame.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/diagnostic_counters.h"
#include "geometry/hash_lanes.h"
#include "geometry/mesh.h"
#include "geometry/router/content_hash.h"
#include "geometry/router/diagnostics.h"
#include "geometry/voids/cutters.h"
#include "geometry/voids/prism_cut.h"
#include "geometry/voids/void_stats.h"

namespace brisel::geometry {

class GeometryRouter;

// One host part's cut in the host's frame, with what the cut filed in the router's diagnostics.
struct HostCut {
    Mesh host;  // the cut's inputs, compared value by value before the cut is reused
    VoidSet voids;
    Mesh cut;
    RouterDiagnostics filed;
    // The per-process tallies of the cut roads, added again for each host that reuses the cut.
    voids::OpenHostCounts open_hosts;
    voids::PrismCutCounts prism;
};

class HostCutCache {
public:
    // Groups one host by its content key; hosts that cannot be keyed (no placement, an opening
    // placed outside the host) stay out. Called for every host before `seal`.
    void plan_host(core::EntityDecoder& decoder, std::uint32_t host_id, const std::vector<std::uint32_t>& openings,
                   double unit_scale);
    // plan_host in two steps, for callers that key hosts on several threads: the key (none for a
    // host that cannot be keyed), read with the given memo, then the host entered with it.
    static std::optional<HashLanes> key_of(core::EntityDecoder& decoder, std::uint32_t host_id,
                                           const std::vector<std::uint32_t>& openings, double unit_scale,
                                           ContentHashMemo& memo);
    void add_planned(std::uint32_t host_id, const HashLanes& key);
    // Keeps only the groups of two or more.
    void seal();
    // Puts a sealed plan of the whole model in force in place of this one, made for a few hosts
    // (whose groups the whole plan gives alike), and keeps the cuts made meanwhile. Nothing may
    // read the cache while it runs.
    void take_plan(HostCutCache&& whole);

    // The host's group key; none for a host without a twin.
    std::optional<HashLanes> group_of(std::uint32_t host_id) const;
    // A cut made for the same inputs in the group, if any.
    std::shared_ptr<const HostCut> find(const HashLanes& group, const Mesh& host, const VoidSet& voids) const;
    // Keeps the cut unless an equal one is kept already; returns the one kept.
    std::shared_ptr<const HostCut> keep(const HashLanes& group, std::shared_ptr<const HostCut> cut);
    // A part cut on its own (its cut was not shared), and a part given a kept cut.
    void count_own_cut();
    void count_shared_part();
    void count_check(bool opened, double volume_difference);

    // Cuts of grouped hosts are also made in the model frame and compared (the large-model check).
    void set_check(bool on) { check_ = on; }
    bool check() const { return check_; }

    HostCutCounts counts() const;

private:
    struct HashOf {
        std::size_t operator()(const HashLanes& h) const { return static_cast<std::size_t>(h.a ^ (h.b * 31)); }
    };
    std::unordered_map<std::uint32_t, HashLanes> host_keys_;
    std::unordered_map<HashLanes, std::uint64_t, HashOf> members_;
    ContentHashMemo memo_;
    bool check_ = false;

    mutable std::mutex mutex_;
    std::unordered_map<HashLanes, std::vector<std::shared_ptr<const HostCut>>, HashOf> cuts_;
    std::uint64_t kept_ = 0;
    std::uint64_t own_ = 0;
    std::uint64_t shared_ = 0;
    std::uint64_t checked_ = 0;
    std::uint64_t mismatched_ = 0;
    std::uint64_t opened_ = 0;
    double worst_ = 0.0;
};

// Bit for bit equal inputs of a cut.
bool same_cut_inputs(const Mesh& a, const VoidSet& va, const Mesh& b, const VoidSet& vb);

// What a cut filed in a router's diagnostics, filed in `router` for host `host_id`; a record's
// bounds become `bounds`. A reused cut also adds the per-process road tallies again.
void file_host_cut(GeometryRouter& router, const HostCut& cut, std::uint32_t host_id,
                   const std::array<float, 6>& bounds, bool reused);
// Whether a cut may serve another host: it filed nothing that names its own host, items or
// openings (failed cuts, losses, flagged elements).
bool host_cut_is_shareable(const RouterDiagnostics& filed);

}  // namespace brisel::geometry
