#include "processing/processor/host_cut_plan.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <unordered_set>

#include "processing/processor/trace_names.h"

namespace brisel::processing {

namespace {

using tracing::Level;
using tracing::Span;
using Host = std::pair<const std::uint32_t, std::vector<std::uint32_t>>;

core::EntityDecoder new_decoder(const HostCutPlanInput& in) {
    core::EntityDecoder d(in.bytes, in.index);
    d.set_plane_angle_to_radians(in.plane_angle_to_radians);
    d.set_length_unit_scale(in.length_unit_scale);
    return d;
}

// Hosts keyed in blocks of a fixed size on the pool, each block with a decoder and a memo of its
// own. A memo only saves work where every hash is a function of the content alone; false where
// some block met a reference cycle or a chain deeper than any model's.
bool key_in_blocks(const HostCutPlanInput& in, std::span<const Host* const> hosts,
                   std::vector<std::optional<geometry::HashLanes>>& keys) {
    constexpr std::size_t kHostsPerBlock = 32;
    const std::size_t blocks = (hosts.size() + kHostsPerBlock - 1) / kHostsPerBlock;
    keys.assign(hosts.size(), std::nullopt);
    std::vector<char> irregular(blocks, 0);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
            core::EntityDecoder decoder = new_decoder(in);
            geometry::ContentHashMemo memo;
            const std::uint64_t before = geometry::irregular_content_hashes();
            const std::size_t last = std::min(hosts.size(), (b + 1) * kHostsPerBlock);
            for (std::size_t i = b * kHostsPerBlock; i < last; ++i)
                keys[i] = geometry::HostCutCache::key_of(decoder, hosts[i]->first, hosts[i]->second,
                                                         in.length_unit_scale, memo);
            irregular[b] = geometry::irregular_content_hashes() != before;
        });
    });
    return std::find(irregular.begin(), irregular.end(), 1) == irregular.end();
}

}  // namespace

std::shared_ptr<geometry::HostCutCache> plan_host_cuts(const HostCutPlanInput& in, const HostKeys* known) {
    Span span(kTarget, Level::Debug, "plan_host_cuts");
    auto cache = std::make_shared<geometry::HostCutCache>();
    std::vector<const Host*> hosts;
    hosts.reserve(in.openings_to_cut->size());
    for (const Host& h : *in.openings_to_cut) hosts.push_back(&h);
    std::vector<std::optional<geometry::HashLanes>> keys(hosts.size());
    std::vector<const Host*> todo;
    std::vector<std::size_t> at;
    todo.reserve(hosts.size());
    at.reserve(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (known)
            if (auto k = known->find(hosts[i]->first); k != known->end()) {
                keys[i] = k->second;
                continue;
            }
        todo.push_back(hosts[i]);
        at.push_back(i);
    }
    std::vector<std::optional<geometry::HashLanes>> read;
    if (key_in_blocks(in, todo, read)) {
        for (std::size_t j = 0; j < todo.size(); ++j) keys[at[j]] = read[j];
        for (std::size_t i = 0; i < hosts.size(); ++i)
            if (keys[i]) cache->add_planned(hosts[i]->first, *keys[i]);
    } else {
        // Keyed again on one memo in order, as they always were.
        core::EntityDecoder decoder = new_decoder(in);
        for (const Host* h : hosts) cache->plan_host(decoder, h->first, h->second, in.length_unit_scale);
    }
    cache->seal();
    return cache;
}

std::optional<FirstHostPlan> plan_first_hosts(const HostCutPlanInput& in, std::span<const std::uint32_t> first) {
    Span span(kTarget, Level::Debug, "plan_first_hosts");
    FirstHostPlan out;
    out.plan = std::make_shared<geometry::HostCutCache>();
    const OpeningMap& all = *in.openings_to_cut;
    std::vector<const Host*> mine;
    std::unordered_set<std::uint32_t, core::EntityIdHash> taken;
    for (std::uint32_t id : first)
        if (auto h = all.find(id); h != all.end() && !h->second.empty() && taken.insert(id).second) mine.push_back(&*h);
    std::vector<std::optional<geometry::HashLanes>> mine_keys;
    if (!key_in_blocks(in, mine, mine_keys)) return std::nullopt;
    // A host still looking for a twin; every key holds the number of openings, so only hosts with
    // as many openings can be one.
    std::vector<char> alone(mine.size(), 0);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        out.keys.emplace(mine[i]->first, mine_keys[i]);
        if (!mine_keys[i]) continue;
        alone[i] = 1;
        for (std::size_t j = 0; j < mine.size(); ++j)
            if (j != i && mine_keys[j] == mine_keys[i]) alone[i] = 0;
    }
    const auto wanted = [&](const Host& h) {
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (alone[i] && mine[i]->second.size() == h.second.size()) return true;
        return false;
    };
    // The others in id order, so that the result never depends on the map's order; read in rounds
    // until every host of ours has its twin.
    std::vector<const Host*> others;
    for (const Host& h : all)
        if (!h.second.empty() && !taken.contains(h.first) && wanted(h)) others.push_back(&h);
    std::sort(others.begin(), others.end(), [](const Host* a, const Host* b) { return a->first < b->first; });
    const std::size_t threads = static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
    const std::size_t round = std::max<std::size_t>(64, 32 * threads);
    std::size_t next = 0, read_count = 0;
    std::vector<const Host*> batch;
    std::vector<std::optional<geometry::HashLanes>> keys;
    while (next < others.size() && std::find(alone.begin(), alone.end(), 1) != alone.end()) {
        batch.clear();
        for (; next < others.size() && batch.size() < round; ++next)
            if (wanted(*others[next])) batch.push_back(others[next]);
        if (!key_in_blocks(in, batch, keys)) return std::nullopt;
        read_count += batch.size();
        for (std::size_t j = 0; j < batch.size(); ++j) {
            out.keys.emplace(batch[j]->first, keys[j]);
            if (!keys[j]) continue;
            for (std::size_t i = 0; i < mine.size(); ++i)
                if (alone[i] && mine_keys[i] == keys[j]) alone[i] = 0;
        }
    }
    // Every key read counts toward the groups; only those of our hosts are final, the others may
    // have twins not read.
    for (const auto& [id, key] : out.keys)
        if (key) out.plan->add_planned(id, *key);
    out.plan->seal();
    span.record({{"hosts", std::uint64_t{mine.size()}}, {"others_read", std::uint64_t{read_count}}});
    return out;
}

}  // namespace brisel::processing
