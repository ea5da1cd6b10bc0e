#include "geometry/processors/item_losses.h"

#include <algorithm>
#include <utility>

namespace brisel::geometry {
namespace {

constexpr std::size_t kMaxNotes = 32;

thread_local std::vector<ElementLoss> t_notes;

}  // namespace

void note_item_loss(std::string reason, std::string detail) {
    ElementLoss loss{std::move(reason), std::move(detail)};
    if (t_notes.size() >= kMaxNotes || std::find(t_notes.begin(), t_notes.end(), loss) != t_notes.end()) return;
    t_notes.push_back(std::move(loss));
}

std::vector<ElementLoss> take_item_losses() { return std::exchange(t_notes, {}); }

}  // namespace brisel::geometry
