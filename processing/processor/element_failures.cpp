/*
 * Turns errors into short reason texts, tests output meshes for finite numbers, and tallies
 * failures and notes per reason. The two logs share one counting step under their own mutex, so
 * worker threads can record while another asks for a summary. Summaries are copies sorted by
 * count, with ties left in the map's key order. The last two functions read the notes of a
 * finished result back by kind.
 */
#include "processing/processor/element_failures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace brisel::processing {

namespace {

constexpr std::size_t kMaxReasonBytes = 160;

// Reasons are keys of a map that lives for the run; a text that quotes what it read is cut short.
// A record written "#<id>" is kept whole.
std::string capped(std::string_view reason) {
    constexpr std::string_view kRecord = "#<id>";
    std::string out;
    out.reserve(std::min(reason.size(), kMaxReasonBytes));
    for (std::size_t i = 0; i < reason.size() && out.size() < kMaxReasonBytes; ++i) {
        // The size limit is tested before a marker is copied, not after, so the result can pass it
        // by up to four bytes: with 159 bytes written, a whole marker brings it to 164 and the
        // loop ends.
        if (reason.substr(i, kRecord.size()) == kRecord) {
            out += kRecord;
            i += kRecord.size() - 1;
        } else {
            out += reason[i];
        }
    }
    return out;
}

// Counts one more under `c`, keeping the text of the lowest element id.
void count_into(ElementFailureCount& c, bool fresh, std::uint32_t element_id, const std::string& reason,
                const std::string& text) {
    // A new entry holds no real element id yet, so the first call must fill it whatever the id.
    // Ids 40, 12 and 30 in any order leave 12 with its own text and a count of 3.
    if (fresh || element_id < c.first_element) {
        c.first_element = element_id;
        c.first_error = text;
    }
    c.reason = reason;
    ++c.count;
}

bool more_frequent(const ElementFailureCount& a, const ElementFailureCount& b) { return a.count > b.count; }

// True for an empty range, so a mesh without vertices passes.
template <class M>
bool all_finite(const M& values) {
    for (const auto v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

std::string element_failure_reason(const core::CoreError& error) {
    return capped(geometry::core_failure_reason(error));
}

std::string element_failure_reason(const geometry::GeometryError& error) { return capped(error.reason()); }

std::string element_loss_reason(const geometry::ElementLoss& loss) { return capped(loss.reason); }

bool mesh_data_is_finite(const MeshData& m) {
    if (!all_finite(m.positions) || !all_finite(m.normals) || !all_finite(m.origin)) return false;
    // Consumers add the origin back in double and store single precision (shards, GLB): the
    // placed extremes must fit there too.
    if (m.positions.size() >= 3) {
        // Runs after the finite tests above because std::min and std::max can pass over a NaN and
        // hide it. Two finite numbers can still fail here: an origin of 3e38 plus a position of
        // 1e38 gives 4e38, above the float maximum of about 3.4e38.
        std::array<float, 3> lo{m.positions[0], m.positions[1], m.positions[2]}, hi = lo;
        for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
            for (std::size_t a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], m.positions[i + a]);
                hi[a] = std::max(hi[a], m.positions[i + a]);
            }
        constexpr double kMax = std::numeric_limits<float>::max();
        for (std::size_t a = 0; a < 3; ++a)
            if (!(std::fabs(m.origin[a] + lo[a]) <= kMax && std::fabs(m.origin[a] + hi[a]) <= kMax)) return false;
    }
    if (m.transform && !all_finite(*m.transform)) return false;
    if (m.local_bounds && !all_finite(*m.local_bounds)) return false;
    if (m.instance) {
        if (!all_finite(m.instance->placement)) return false;
        if (m.instance->mapping && !all_finite(*m.instance->mapping)) return false;
    }
    return true;
}

bool occurrence_is_finite(const InstanceOccurrence& o) { return all_finite(o.transform); }

void ElementFailureLog::record(std::uint32_t element_id, const std::string& reason, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++total_;
    // try_emplace leaves an existing entry untouched and reports through fresh whether this reason
    // is new.
    auto [it, fresh] = by_reason_.try_emplace(reason);
    count_into(it->second, fresh, element_id, reason, error);
}

std::vector<ElementFailureCount> ElementFailureLog::summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ElementFailureCount> out;
    out.reserve(by_reason_.size());
    for (const auto& [reason, c] : by_reason_) out.push_back(c);
    // The map yields reasons in ascending order and the stable sort keeps that order among equal
    // counts, so the order workers finished in does not show.
    std::stable_sort(out.begin(), out.end(), more_frequent);
    return out;
}

std::uint64_t ElementFailureLog::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

void ElementNoteLog::record(ElementNoteKind kind, std::uint32_t element_id, const std::string& reason,
                            const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, fresh] = by_reason_.try_emplace({kind, reason});
    count_into(it->second, fresh, element_id, reason, text);
}

std::vector<ElementNoteCount> ElementNoteLog::summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ElementNoteCount> out;
    out.reserve(by_reason_.size());
    for (const auto& [key, c] : by_reason_) out.push_back({key.first, c});
    // Kind comes first, in the order of the enum's values, so a frequent note of a later kind
    // still follows a rare one of an earlier kind.
    std::stable_sort(out.begin(), out.end(), [](const ElementNoteCount& a, const ElementNoteCount& b) {
        return a.kind != b.kind ? a.kind < b.kind : more_frequent(a.count, b.count);
    });
    return out;
}

std::vector<ElementFailureCount> element_notes_of(const ProcessingResult& result, ElementNoteKind kind) {
    std::vector<ElementFailureCount> out;
    for (const ElementNoteCount& n : result.element_notes)
        if (n.kind == kind) out.push_back(n.count);
    return out;
}

// Adds up occurrences, not distinct reasons: two reasons counted 3 and 2 times give 5, and a kind
// without notes gives 0.
std::uint64_t element_note_total(const ProcessingResult& result, ElementNoteKind kind) {
    std::uint64_t n = 0;
    for (const ElementNoteCount& c : result.element_notes)
        if (c.kind == kind) n += c.count.count;
    return n;
}

}  // namespace brisel::processing
