/*
 * Condenses what was recorded per product into one report. summarize_diagnostics counts CSG
 * failures by reason, copies the classification and fast-cut counters, then walks the host records
 * once to count cuts that changed nothing and to gather the failing hosts, which to_worst_host
 * turns into report rows. Both inputs keyed by product are unordered maps, so the lists are sorted
 * to come out the same on each run.
 */
#include "processing/diagnostics_summary.h"

#include <algorithm>
#include <map>

namespace brisel::processing {

WorstHost to_worst_host(std::uint32_t host_id, const HostRecord& host) {
    WorstHost w;
    w.product_id = host_id;
    w.ifc_type = host.ifc_type;
    w.openings = host.opening_entries;
    w.csg_failures = host.failure_count;
    w.first_failure_label = host.first_failure_label;
    w.bbox = host.bbox;
    // The test is for presence, not value: a host cut down to 0 triangles reports 0, not its count
    // before the cut.
    w.triangle_count = host.triangles_after ? host.triangles_after : host.triangles_before;
    return w;
}

GeometryDiagnostics summarize_diagnostics(const geometry::OpeningPathCounters& classification,
                                          const CsgFailureMap& failures, const HostRecordMap& hosts,
                                          const geometry::RectFastCounters& rect_fast, std::size_t worst_host_cap) {
    GeometryDiagnostics d;
    std::map<std::string, std::uint64_t> by_reason;
    for (const auto& [product, list] : failures) {
        d.total_csg_failures += list.size();
        for (const auto& f : list) ++by_reason[std::string(f.reason.name())];
    }
    // A product counts here by having an entry, even one with an empty list.
    d.products_with_failures = failures.size();
    // The map yields names in byte order, so a stable sort by count leaves ties by name.
    for (auto& [name, n] : by_reason) d.failures_by_reason.push_back({name, n});
    std::stable_sort(d.failures_by_reason.begin(), d.failures_by_reason.end(),
                     [](const ReasonCount& a, const ReasonCount& b) { return a.count > b.count; });

    d.hosts_with_openings = hosts.size();
    d.classification = {classification.rectangular, classification.diagonal, classification.non_rectangular,
                        classification.rectangular + classification.diagonal + classification.non_rectangular};

    // The pointers refer into `hosts`, so the records are copied only for the rows that are kept.
    std::vector<std::pair<std::uint32_t, const HostRecord*>> failing;
    for (const auto& [id, h] : hosts) {
        // For example, 12 triangles before and after with 2 cutters and no failure counts; a
        // missing count on either side does not.
        if (h.triangles_before && h.triangles_after && *h.triangles_before == *h.triangles_after &&
            h.cutter_count != 0 && h.failure_count == 0)
            ++d.silent_no_ops;
        if (h.failure_count != 0) failing.emplace_back(id, &h);
    }
    // Ids 7, 9 and 4 with 3, 5 and 3 failures come out as 9, 4, 7.
    std::sort(failing.begin(), failing.end(), [](const auto& a, const auto& b) {
        if (a.second->failure_count != b.second->failure_count)
            return a.second->failure_count > b.second->failure_count;
        return a.first < b.first;
    });
    if (failing.size() > worst_host_cap) failing.resize(worst_host_cap);
    for (const auto& [id, h] : failing) d.worst_hosts.push_back(to_worst_host(id, *h));
    d.rect_fast = rect_fast;
    return d;
}

bool diagnostics_worth_keeping(const GeometryDiagnostics& d) {
    return d.total_csg_failures != 0 || d.hosts_with_openings != 0 || d.classification.total != 0 ||
           d.silent_no_ops != 0 || d.rect_fast.fired != 0;
}

}  // namespace brisel::processing
