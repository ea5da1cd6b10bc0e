#pragma once
// What a processor left out of an item without failing it (a face listed again, a shell that
// names itself): noted on the calling thread, where the router that ran the processor takes the
// notes and files them under the element being meshed.
#include <cstdint>
#include <string>
#include <vector>

namespace brisel::geometry {

// `reason` is the text losses are counted by, naming no record; `detail` names the records and
// counts.
struct ElementLoss {
    std::string reason;
    std::string detail;
    bool operator==(const ElementLoss&) const = default;
};

// Keeps the note until the next take on this thread; a thread that never takes keeps at most a
// few dozen.
void note_item_loss(std::string reason, std::string detail);
std::vector<ElementLoss> take_item_losses();
// How many notes this thread has made so far (kept or not): a caller tells from two readings
// whether the work in between noted a loss.
std::uint64_t item_losses_noted();

}  // namespace brisel::geometry
