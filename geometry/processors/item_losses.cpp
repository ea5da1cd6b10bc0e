/*
 * Gathers loss notes in a thread-local list that each take empties, while a separate count keeps
 * rising across takes.
 */
#include "geometry/processors/item_losses.h"

#include <algorithm>
#include <utility>

namespace brisel::geometry {
namespace {

constexpr std::size_t kMaxNotes = 32;

thread_local std::vector<ElementLoss> t_notes;
thread_local std::uint64_t t_noted = 0;

}  // namespace

void note_item_loss(std::string reason, std::string detail) {
    // Counted before the duplicate and capacity checks, so a dropped note still shows between two
    // readings.
    ++t_noted;
    ElementLoss loss{std::move(reason), std::move(detail)};
    if (t_notes.size() >= kMaxNotes || std::find(t_notes.begin(), t_notes.end(), loss) != t_notes.end()) return;
    t_notes.push_back(std::move(loss));
}

std::vector<ElementLoss> take_item_losses() { return std::exchange(t_notes, {}); }

std::uint64_t item_losses_noted() { return t_noted; }

}  // namespace brisel::geometry
