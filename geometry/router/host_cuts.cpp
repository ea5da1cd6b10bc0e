/*
 * Hosts are grouped by a hash of their content, and a finished cut is handed to another host only
 * after its full inputs compare equal. The order is plan_host or add_planned for every host, then
 * seal, then group_of, find and keep during the element pass. The mutex guards the kept cuts and
 * the tallies; the plan maps are looked up without it, so they must not change while hosts are
 * being cut. Once a cut is chosen, file_host_cut copies what it recorded into the router of the
 * host that uses it.
 */
#include "geometry/router/host_cuts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "geometry/router/placement.h"
#include "geometry/router/router.h"

namespace brisel::geometry {

using core::DecodedEntity;
using core::EntityDecoder;

namespace {

// Hashing the bits keeps the key as strict as the comparisons below: 0.0 and -0.0 give different
// input.
void hash_double(HashLanes& h, double v) { hash_step(h, std::bit_cast<std::uint64_t>(v)); }

void hash_text(HashLanes& h, std::string_view s) { h = hash_bytes(h, s); }

// The content of an element's representation (attribute 6), independent of ids.
std::optional<HashLanes> representation_content(const DecodedEntity& e, EntityDecoder& dec, ContentHashMemo& memo) {
    const auto rep = e.attribute_count() >= 7 ? e.ref_at(6) : std::nullopt;
    if (!rep) return std::nullopt;
    return hash_entity_content(dec, *rep, memo, 0);
}

// Compares raw bytes after the sizes. The empty test matters because data() of an empty vector may
// be null, which memcmp must not be given even for zero bytes.
template <class T>
bool same_values(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Stricter than ==: 0.0 differs from -0.0, while a NaN equals another NaN with the same bits.
// Equal inputs thus mean identical bits for the cut, with no tolerance.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
// Declared ahead of same_optional because its call to same finds overloads in this unnamed
// namespace only if they are visible where the template is defined.
bool same(const std::array<float, 6>& a, const std::array<float, 6>& b);
bool same(const MappedInstance& a, const MappedInstance& b);

template <std::size_t N>
bool same(const std::array<double, N>& a, const std::array<double, N>& b) {
    for (std::size_t i = 0; i < N; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

template <class T>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

bool same(const std::array<float, 6>& a, const std::array<float, 6>& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const MappedInstance& a, const MappedInstance& b) {
    return same(a.placement, b.placement) && a.source == b.source && same_optional(a.mapping, b.mapping) &&
           a.instanceable == b.instanceable;
}

// Origin, transform, bounds and instance count as well as the vertices, so two meshes with equal
// triangles but different frames do not share a cut.
bool same(const Mesh& a, const Mesh& b) {
    return same_values(a.positions, b.positions) && same_values(a.normals, b.normals) &&
           same_values(a.indices, b.indices) && same(a.origin, b.origin) && same_optional(a.transform, b.transform) &&
           same_optional(a.local_bounds, b.local_bounds) && a.origin_shift_applied == b.origin_shift_applied &&
           same_optional(a.instance, b.instance);
}

bool same(const CutBox& a, const CutBox& b) {
    return same(a.min, b.min) && same(a.max, b.max) && same_optional(a.direction, b.direction);
}

bool same(const VoidCutter& a, const VoidCutter& b) {
    if (a.kind != b.kind || !same(a.box, b.box) || !same(a.mesh, b.mesh)) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (!same(a.axes[i], b.axes[i])) return false;
    return true;
}

bool same(const OrientedBox& a, const OrientedBox& b) {
    for (std::size_t i = 0; i < 3; ++i)
        if (!same(a.axes[i], b.axes[i])) return false;
    return same(a.centre, b.centre) && same(a.half_extents, b.half_extents);
}

// Order counts: the same cutters listed in another order are different inputs.
template <class T>
bool same_lists(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

bool same(const RectHostParams& a, const RectHostParams& b) {
    return same(a.host, b.host) && same_lists(a.openings, b.openings);
}

// Folds one record into another that may already hold data. Failure counts add up and openings are
// appended, triangle counts and bounds are replaced when given, and the type and first failure
// label keep their earlier value.
void merge_host_record(HostDiagnostic& into, const HostDiagnostic& d) {
    if (d.host_triangles) into.host_triangles = d.host_triangles;
    if (d.result_triangles) into.result_triangles = d.result_triangles;
    if (into.ifc_type.empty()) into.ifc_type = d.ifc_type;
    into.openings.insert(into.openings.end(), d.openings.begin(), d.openings.end());
    if (!into.first_failure_label) into.first_failure_label = d.first_failure_label;
    into.csg_failure_count += d.csg_failure_count;
    // The cutter count is taken only from a record that carries triangle counts. One without them
    // may still hold the default 0, which would wipe out an earlier count of, say, 3.
    if (d.host_triangles || d.result_triangles) into.cutter_count = d.cutter_count;
    if (d.bounds) into.bounds = d.bounds;
}

}  // namespace

void HostCutCache::plan_host(EntityDecoder& dec, std::uint32_t host_id, const std::vector<std::uint32_t>& openings,
                             double unit_scale) {
    if (const auto key = key_of(dec, host_id, openings, unit_scale, memo_)) add_planned(host_id, *key);
}

// Every call raises the group's count, so a host must be entered once; entered twice, it would
// pass for a pair in seal.
void HostCutCache::add_planned(std::uint32_t host_id, const HashLanes& key) {
    host_keys_[host_id] = key;
    ++members_[key];
}

// Static and dependent only on its arguments, so it touches no cache state; threads can run it
// side by side with their own decoder and memo. The key takes the host's type and body, the number
// of openings, then each opening's type, body and placement in list order. Any piece that cannot
// be read gives none, which leaves the host out of sharing.
std::optional<HashLanes> HostCutCache::key_of(EntityDecoder& dec, std::uint32_t host_id,
                                              const std::vector<std::uint32_t>& openings, double unit_scale,
                                              ContentHashMemo& memo) {
    // Without openings there is no cut to share.
    if (openings.empty()) return std::nullopt;
    auto host = dec.decode_by_id(host_id);
    if (!host) return std::nullopt;
    const auto stops = own_frame_stops(*host, dec);
    const auto body = representation_content(*host, dec, memo);
    if (stops.empty() || !body) return std::nullopt;
    HashLanes key;
    hash_text(key, host->ifc_type.name());
    hash_step(key, body->a);
    hash_step(key, body->b);
    hash_step(key, openings.size());
    for (std::uint32_t id : openings) {
        auto opening = dec.decode_by_id(id);
        if (!opening) return std::nullopt;
        const auto content = representation_content(*opening, dec, memo);
        // Along the chains below the placement the opening and the host share, so every copy
        // reads the same numbers.
        const auto below = placement_in_frame(*opening, stops, dec, unit_scale);
        if (!content || !below) return std::nullopt;
        hash_text(key, opening->ifc_type.name());
        hash_step(key, content->a);
        hash_step(key, content->b);
        // The placement goes in as exact bits, so an opening moved by even the last digit puts its
        // host in another group.
        for (double v : below->m) hash_double(key, v);
    }
    return key;
}

// Hosts go first because their check reads members_. With the loops swapped, operator[] would put
// the erased groups back with count 0 and they would be counted as groups. For hosts 1 and 2 with
// key K and host 3 with key L, host 3 is dropped, then L, leaving one group of two.
void HostCutCache::seal() {
    for (auto it = host_keys_.begin(); it != host_keys_.end();) {
        if (members_[it->second] < 2) it = host_keys_.erase(it);
        else ++it;
    }
    for (auto it = members_.begin(); it != members_.end();) {
        if (it->second < 2) it = members_.erase(it);
        else ++it;
    }
    // The memo serves only the keying, so its memory is released here.
    memo_ = {};
}

// Only the plan is replaced. Kept cuts are stored by key value, not by host, so they are still
// found wherever the new plan gives the same key.
void HostCutCache::take_plan(HostCutCache&& whole) {
    host_keys_ = std::move(whole.host_keys_);
    members_ = std::move(whole.members_);
    memo_ = {};
}

std::optional<HashLanes> HostCutCache::group_of(std::uint32_t host_id) const {
    const auto it = host_keys_.find(host_id);
    if (it == host_keys_.end()) return std::nullopt;
    return it->second;
}

// The key only narrows the search; the bitwise comparison decides. A hash collision, or twins
// whose meshes differ in one bit, therefore gives null instead of a wrong cut. The shared pointer
// keeps the cut alive after the lock is released.
std::shared_ptr<const HostCut> HostCutCache::find(const HashLanes& group, const Mesh& host,
                                                  const VoidSet& voids) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = cuts_.find(group);
    if (it == cuts_.end()) return nullptr;
    for (const auto& c : it->second)
        if (same_cut_inputs(c->host, c->voids, host, voids)) return c;
    return nullptr;
}

// Two threads can both miss in find and make the same cut. The second to arrive gets the first
// one's pointer and its own is not stored, so callers should go on with the returned cut. Only
// stored cuts raise kept_.
std::shared_ptr<const HostCut> HostCutCache::keep(const HashLanes& group, std::shared_ptr<const HostCut> cut) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& list = cuts_[group];
    for (const auto& c : list)
        if (same_cut_inputs(c->host, c->voids, cut->host, cut->voids)) return c;
    list.push_back(cut);
    ++kept_;
    return cut;
}

void HostCutCache::count_own_cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++own_;
}

void HostCutCache::count_shared_part() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++shared_;
}

void HostCutCache::count_check(bool opened, double volume_difference) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++checked_;
    // An opened result is a mismatch whatever its volume; otherwise the difference must exceed
    // 1e-9.
    if (opened || volume_difference > 1e-9) ++mismatched_;
    if (opened) ++opened_;
    worst_ = std::max(worst_, volume_difference);
}

HostCutCounts HostCutCache::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    HostCutCounts c;
    c.groups = members_.size();
    c.hosts = host_keys_.size();
    // Every part with a shareable cut is counted as shared; the first of each distinct input made it.
    c.cut = own_ + kept_;
    // With 4 own cuts, 2 kept and 7 shared parts, 6 cuts were made and 5 parts reused one. The
    // numbers are unsigned, so each kept cut must also have been counted through count_shared_part
    // or the subtraction wraps.
    c.reused = shared_ - kept_;
    c.checked = checked_;
    c.mismatched = mismatched_;
    c.opened = opened_;
    c.worst_volume_difference = worst_;
    return c;
}

bool same_cut_inputs(const Mesh& a, const VoidSet& va, const Mesh& b, const VoidSet& vb) {
    if (!same(a, b) || !same_lists(va.cutters, vb.cutters) || !same_lists(va.merged, vb.merged)) return false;
    // Presence is compared first, so the last line may dereference both once one is known to be
    // set.
    if (va.rect_host.has_value() != vb.rect_host.has_value()) return false;
    return !va.rect_host || same(*va.rect_host, *vb.rect_host);
}

// Plain counters, triangle counts and bounds do not prevent sharing, since file_host_cut can add
// them or file them under another host.
bool host_cut_is_shareable(const RouterDiagnostics& d) {
    if (!d.skip_reasons.empty() || !d.thread_diagnostics.empty() || !d.flagged_elements.empty() ||
        !d.item_failures.empty() || !d.element_losses.empty())
        return false;
    for (const auto& [id, h] : d.host_diagnostics)
        if (h.csg_failure_count != 0 || h.first_failure_label || !h.openings.empty()) return false;
    return true;
}

void file_host_cut(GeometryRouter& router, const HostCut& cut, std::uint32_t host_id,
                   const std::array<float, 6>& bounds, bool reused) {
    RouterDiagnostics& into = router.diagnostics();
    const RouterDiagnostics& d = cut.filed;
    into.opening_path_counters += d.opening_path_counters;
    into.rect_fast += d.rect_fast;
    into.skip_reasons.insert(into.skip_reasons.end(), d.skip_reasons.begin(), d.skip_reasons.end());
    for (const auto& [id, list] : d.thread_diagnostics) {
        auto& dst = into.thread_diagnostics[id];
        dst.insert(dst.end(), list.begin(), list.end());
    }
    for (const auto& [id, h] : d.host_diagnostics) {
        (void)id;  // the cut's own host
        // Records are filed under the host being served, not the id they were made with, since a
        // reused cut carries the id of the first host.
        HostDiagnostic& dst = into.host_diagnostics[host_id];
        merge_host_record(dst, h);
        // The merge has just copied the bounds of the cut's own host, so they are replaced by this
        // host's. A record without bounds leaves the existing ones alone.
        if (h.bounds) dst.bounds = bounds;
    }
    into.flagged_elements.insert(d.flagged_elements.begin(), d.flagged_elements.end());
    for (const auto& [reason, n] : d.item_failures) into.item_failures[reason] += n;
    // Goes through the recording function rather than a plain append, so repeats and the size
    // limit are handled and the loss is filed under the router's current element.
    for (const ElementLoss& loss : d.element_losses) record_element_loss(router, loss.reason, loss.detail);
    // A cut made for this host has already added to the process-wide tallies while it ran; adding
    // them here too would count it twice.
    if (!reused) return;
    voids::add_open_host_counts(cut.open_hosts);
    voids::add_prism_cut_counts(cut.prism);
}

}  // namespace brisel::geometry
