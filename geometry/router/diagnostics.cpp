/*
 * Files counters, failures and losses in the router's diagnostics and hands them out again. The
 * record and flag functions add to that state; the take and flush functions return one field and
 * leave it empty, so a second call with nothing recorded in between returns an empty value.
 * file_item_losses moves losses gathered elsewhere into the router's list.
 */
#include "geometry/router/diagnostics.h"

#include <algorithm>

#include "geometry/router/router.h"

namespace brisel::geometry {

void record_rect_fast_counters(GeometryRouter& router, const RectFastCounters& counters) {
    router.diagnostics().rect_fast += counters;
}

RectFastCounters take_rect_fast_counters(GeometryRouter& router) {
    return std::exchange(router.diagnostics().rect_fast, {});
}

OpeningPathCounters take_opening_path_counters(GeometryRouter& router) {
    return std::exchange(router.diagnostics().opening_path_counters, {});
}

void record_host_diagnostic(GeometryRouter& router, std::uint32_t host_id, std::uint64_t host_triangles,
                            std::uint64_t result_triangles, std::uint64_t cutter_count,
                            const std::array<float, 6>& bounds) {
    // The entry is created on first use; recording the same host again overwrites all four values
    // instead of adding to them.
    HostDiagnostic& d = router.diagnostics().host_diagnostics[host_id];
    d.host_triangles = host_triangles;
    d.result_triangles = result_triangles;
    d.cutter_count = cutter_count;
    d.bounds = bounds;
}

HostDiagnostics take_host_diagnostics(GeometryRouter& router) {
    return std::exchange(router.diagnostics().host_diagnostics, {});
}

void flag_element(GeometryRouter& router, std::uint32_t element_id) {
    router.diagnostics().flagged_elements.insert(element_id);
}

bool is_element_flagged(const GeometryRouter& router, std::uint32_t element_id) {
    return router.diagnostics().flagged_elements.count(element_id) != 0;
}

ThreadDiagnostics flush_thread_diagnostics(GeometryRouter& router) {
    return std::exchange(router.diagnostics().thread_diagnostics, {});
}

void record_item_failure(GeometryRouter& router, const std::string& reason) {
    // A new reason starts at 0, so its first failure counts as 1.
    ++router.diagnostics().item_failures[reason];
}

std::map<std::string, std::uint64_t> take_item_failures(GeometryRouter& router) {
    return std::exchange(router.diagnostics().item_failures, {});
}

void record_element_loss(GeometryRouter& router, std::string reason, std::string detail) {
    constexpr std::size_t kMaxLosses = 64;
    auto& losses = router.diagnostics().element_losses;
    ElementLoss loss{std::move(reason), std::move(detail)};
    // A loss equal to one already held is dropped, and so is any loss once 64 are held, without a
    // sign to the caller. The search needs the loss intact, so the move into the list comes after
    // it.
    if (losses.size() >= kMaxLosses || std::find(losses.begin(), losses.end(), loss) != losses.end()) return;
    losses.push_back(std::move(loss));
}

void file_item_losses(GeometryRouter& router) {
    // Going through record_element_loss applies the limit and the duplicate test across items too.
    for (ElementLoss& loss : take_item_losses())
        record_element_loss(router, std::move(loss.reason), std::move(loss.detail));
}

std::vector<ElementLoss> take_element_losses(GeometryRouter& router) {
    return std::exchange(router.diagnostics().element_losses, {});
}

}  // namespace brisel::geometry
