/*
 * Builds the reasons for failed or skipped booleans and keeps their records in a list that stops
 * the program on conflicting re-entry. Records enter through append, may be completed in place by
 * amend_since and leave through take_all. A caller can note size() before a step and pass it later
 * as the start, to reach just the records added since. The writing flag and reader count are plain
 * members, not locks, so they catch re-entry on one thread and do not synchronise several.
 */
#include "geometry/csg/failure.h"

#include <algorithm>
#include <array>

#include "core/util/fatal.h"

namespace brisel::geometry::csg {

BooleanDiagnosticReason BooleanDiagnosticReason::operand_too_large(std::uint64_t host, std::uint64_t cutter) {
    BooleanDiagnosticReason r;
    r.kind = Kind::OperandTooLarge;
    r.host_triangles = host;
    r.cutter_triangles = cutter;
    return r;
}

BooleanDiagnosticReason BooleanDiagnosticReason::open_operand(Operand which, std::uint64_t open_edges) {
    BooleanDiagnosticReason r;
    r.kind = Kind::DegenerateOperand;
    r.operand = which;
    r.fault = Fault::OpenEdges;
    r.open_edges = open_edges;
    return r;
}

BooleanDiagnosticReason BooleanDiagnosticReason::empty_operand(Operand which) {
    BooleanDiagnosticReason r;
    r.kind = Kind::EmptyOperand;
    r.operand = which;
    r.fault = Fault::Empty;
    return r;
}

BooleanDiagnosticReason BooleanDiagnosticReason::unknown_operator(std::string op) {
    BooleanDiagnosticReason r;
    r.kind = Kind::UnknownBooleanOperator;
    r.text = std::move(op);
    return r;
}

BooleanDiagnosticReason BooleanDiagnosticReason::kernel_error(std::string message) {
    BooleanDiagnosticReason r;
    r.kind = Kind::KernelError;
    r.text = std::move(message);
    return r;
}

BooleanDiagnosticReason BooleanDiagnosticReason::of(Kind k) {
    BooleanDiagnosticReason r;
    r.kind = k;
    return r;
}

std::string_view BooleanDiagnosticReason::reason_name(Kind k) {
    // Indexed by the enumerator's value, so the order must match Kind: DegenerateOperand is 2 and
    // picks the third name. A new kind needs its name at the same position and a larger kCount.
    static constexpr std::array<std::string_view, kCount> kNames = {
        "OperandTooLarge",
        "EmptyOperand",
        "DegenerateOperand",
        "NoBoundsOverlap",
        "KernelOutputInvalid",
        "SolidSolidDifferenceSkipped",
        "PolygonalBoundedHalfSpaceFallback",
        "CutterUnionUnavailable",
        "UnknownBooleanOperator",
        "ManifoldOutputDegenerate",
        "KernelError",
        "DifferenceEmptiedHost",
    };
    return kNames[static_cast<std::size_t>(k)];
}

void CsgFailureList::append(CsgFailure f) {
    // A callback inside read holds a reference to the vector, and push_back could reallocate it
    // under that callback.
    if (writing_ || readers_ > 0) core::fatal("CsgFailureList: append while the list is in use");
    writing_ = true;
    records_.push_back(std::move(f));
    writing_ = false;
}

void CsgFailureList::amend_since(std::size_t start, const std::function<void(CsgFailure&)>& fn) {
    if (writing_ || readers_ > 0) core::fatal("CsgFailureList: amend while the list is in use");
    writing_ = true;
    // A start at or past the end amends nothing. While fn runs, any call back into this list is
    // fatal, even size().
    for (std::size_t i = start; i < records_.size(); ++i) fn(records_[i]);
    writing_ = false;
}

std::size_t CsgFailureList::size() const {
    if (writing_) core::fatal("CsgFailureList: query while the list is held exclusively");
    return records_.size();
}

void CsgFailureList::read(const std::function<void(const std::vector<CsgFailure>&)>& fn) const {
    if (writing_) core::fatal("CsgFailureList: query while the list is held exclusively");
    // A count rather than a flag, so reads may nest.
    ++readers_;
    fn(records_);
    --readers_;
}

std::vector<CsgFailure> CsgFailureList::take_all() {
    if (writing_ || readers_ > 0) core::fatal("CsgFailureList: take while the list is in use");
    std::vector<CsgFailure> out;
    out.swap(records_);
    return out;
}

void record_csg_failure(CsgFailureList& list, BooleanDiagnosticReason reason, CsgOpKind op_kind) {
    // The item stays 0 here; amend_since can fill it in afterwards.
    list.append(CsgFailure{std::move(reason), op_kind});
}

bool operand_too_large_since(const CsgFailureList& list, std::size_t start) {
    bool found = false;
    list.read([&](const std::vector<CsgFailure>& records) {
        // Clamped so that the iterator below never passes the end: start 5 with 3 records gives 3,
        // an empty range and false.
        const std::size_t from = std::min(start, records.size());
        found = std::any_of(
            records.begin() + static_cast<std::ptrdiff_t>(from), records.end(),
            [](const CsgFailure& f) { return f.reason.kind == BooleanDiagnosticReason::Kind::OperandTooLarge; });
    });
    return found;
}

}  // namespace brisel::geometry::csg
