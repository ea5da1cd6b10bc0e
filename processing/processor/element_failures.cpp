#include "processing/processor/element_failures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace brisel::processing {

namespace {

constexpr std::size_t kMaxReasonBytes = 160;

std::string without_ids(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxReasonBytes));
    for (std::size_t i = 0; i < text.size() && out.size() < kMaxReasonBytes; ++i) {
        out += text[i];
        if (text[i] != '#' || i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9') continue;
        out += "<id>";
        while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
    }
    return out;
}

template <class M>
bool all_finite(const M& values) {
    for (const auto v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

std::string element_failure_reason(const core::CoreError& error) {
    const auto* pe = error.get_if<core::ParseError>();
    if (!pe) return without_ids(error.to_string());
    switch (pe->cause) {
        case core::ParseFailure::RecordSyntax: return "a record does not parse";
        case core::ParseFailure::RealOutOfRange: return "a record holds a real outside the range of a double";
        case core::ParseFailure::EntityNotFound: return "a reference names no record";
        case core::ParseFailure::SpanOutsideContent: return "a record span lies outside the file";
        case core::ParseFailure::Other: break;
    }
    return without_ids(pe->message);
}

std::string element_failure_reason(const geometry::GeometryError& error) {
    if (const core::CoreError* core = error.core_error()) return element_failure_reason(*core);
    return without_ids(error.message());
}

bool mesh_data_is_finite(const MeshData& m) {
    if (!all_finite(m.positions) || !all_finite(m.normals) || !all_finite(m.origin)) return false;
    // Consumers add the origin back in double and store single precision (shards, GLB): the
    // placed extremes must fit there too.
    if (m.positions.size() >= 3) {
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
    auto [it, fresh] = by_reason_.try_emplace(reason);
    ElementFailureCount& c = it->second;
    if (fresh || element_id < c.first_element) {
        c.first_element = element_id;
        c.first_error = error;
    }
    c.reason = reason;
    ++c.count;
}

std::vector<ElementFailureCount> ElementFailureLog::summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ElementFailureCount> out;
    out.reserve(by_reason_.size());
    for (const auto& [reason, c] : by_reason_) out.push_back(c);
    std::stable_sort(out.begin(), out.end(),
                     [](const ElementFailureCount& a, const ElementFailureCount& b) { return a.count > b.count; });
    return out;
}

std::uint64_t ElementFailureLog::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

}  // namespace brisel::processing
