/*
 * Checks how failures, host records, classification counts and fast-cut counters are condensed
 * into one summary, when that summary is worth keeping, and how reason counts read as text. Each
 * test fills only the inputs it is about and passes the others empty.
 */
#include "processing/diagnostics_summary.h"

#include <gtest/gtest.h>

#include "processing/processor/pipeline.h"

namespace brisel::processing {
namespace {

using geometry::csg::BooleanDiagnosticReason;
using geometry::csg::CsgFailure;
using Kind = BooleanDiagnosticReason::Kind;

CsgFailure fail(Kind k) { return CsgFailure{BooleanDiagnosticReason::of(k), {}}; }

// Three failures on product 1 and four on product 2 make seven. NoBoundsOverlap occurs 1 + 2 = 3
// times and leads; the other two tie at 2, so the name decides, although EmptyOperand was added
// first.
TEST(DiagnosticsSummary, ReasonsSortedByCountThenName) {
    CsgFailureMap failures;
    failures[1] = {fail(Kind::NoBoundsOverlap), fail(Kind::EmptyOperand), fail(Kind::CutterUnionUnavailable)};
    failures[2] = {fail(Kind::NoBoundsOverlap), fail(Kind::NoBoundsOverlap), fail(Kind::EmptyOperand),
                   fail(Kind::CutterUnionUnavailable)};
    const auto d = summarize_diagnostics({}, failures, {}, {}, kWorstHostCap);
    EXPECT_EQ(d.total_csg_failures, 7u);
    EXPECT_EQ(d.products_with_failures, 2u);
    const std::vector<ReasonCount> want = {{"NoBoundsOverlap", 3}, {"CutterUnionUnavailable", 2}, {"EmptyOperand", 2}};
    EXPECT_EQ(d.failures_by_reason, want);
    EXPECT_TRUE(diagnostics_worth_keeping(d));
}

// Ids 4, 9, 14 and 19 share the highest count, 5, so 4 comes first and 9 second. The list stops at
// 16 hosts, while hosts_with_openings still counts all 20.
TEST(DiagnosticsSummary, WorstHostsCappedAndOrdered) {
    HostRecordMap hosts;
    for (std::uint32_t id = 1; id <= 20; ++id) {
        HostRecord h;
        h.failure_count = id % 5 + 1;  // ties broken by ascending id
        h.triangles_before = 12;
        hosts[id] = h;
    }
    const auto d = summarize_diagnostics({}, {}, hosts, {}, kWorstHostCap);
    ASSERT_EQ(d.worst_hosts.size(), 16u);
    EXPECT_EQ(d.worst_hosts[0].product_id, 4u);
    EXPECT_EQ(d.worst_hosts[0].csg_failures, 5u);
    EXPECT_EQ(d.worst_hosts[1].product_id, 9u);
    EXPECT_EQ(d.worst_hosts[0].triangle_count, 12u);  // only the count before cutting is known
    EXPECT_EQ(d.hosts_with_openings, 20u);
}

// A silent no-op has the same triangle count before and after, at least one cutter and no failure.
// Hosts 2, 3 and 4 each miss exactly one of these conditions, so only host 1 counts.
TEST(DiagnosticsSummary, SilentNoOpsAndWhenNothingIsKept) {
    HostRecordMap hosts;
    auto host = [](std::uint64_t before, std::uint64_t after, std::uint64_t cutters, std::uint64_t fails) {
        HostRecord h;
        h.triangles_before = before;
        h.triangles_after = after;
        h.cutter_count = cutters;
        h.failure_count = fails;
        return h;
    };
    hosts[1] = host(12, 12, 1, 0);  // silent no-op
    hosts[2] = host(12, 12, 1, 1);  // failed, not silent
    hosts[3] = host(12, 12, 0, 0);  // nothing to cut
    hosts[4] = host(12, 20, 1, 0);  // cut
    const auto d = summarize_diagnostics({1, 2, 3}, {}, hosts, {}, kWorstHostCap);
    EXPECT_EQ(d.silent_no_ops, 1u);
    // The last number is the sum of the three passed in: 1 + 2 + 3 = 6.
    EXPECT_EQ(d.classification, (ClassificationSummary{1, 2, 3, 6}));

    // Only deferrals of the fast cut and nothing else: no diagnostics.
    geometry::RectFastCounters rect;
    rect.defer_not_through = 4;
    EXPECT_FALSE(diagnostics_worth_keeping(summarize_diagnostics({}, {}, {}, rect, kWorstHostCap)));
    // The four deferrals stay set; a single fired cut is enough to make the summary worth keeping.
    rect.fired = 1;
    EXPECT_TRUE(diagnostics_worth_keeping(summarize_diagnostics({}, {}, {}, rect, kWorstHostCap)));
}

// The separator stands only between entries, so an empty list gives an empty string.
TEST(DiagnosticsSummary, FailureBreakdownText) {
    EXPECT_EQ(format_failure_breakdown({{"NoBoundsOverlap", 2}, {"EmptyOperand", 1}}),
              "NoBoundsOverlap=2 EmptyOperand=1");
    EXPECT_EQ(format_failure_breakdown({}), "");
}

}  // namespace
}  // namespace brisel::processing
