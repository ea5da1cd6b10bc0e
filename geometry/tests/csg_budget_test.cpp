/*
 * Checks the work budget that bounds boolean operations and the list that records their failures.
 * Optional settings become limits, a thread is given those limits, and beginning an element or an
 * operation restarts the matching counter, which the exhaustion query compares with its limit.
 * This state belongs to the thread, so the tests that touch it run in threads of their own and
 * leave nothing behind for later tests. The failure tests append records, query them from a
 * remembered position and then drain the list.
 */
#include <gtest/gtest.h>

#include <thread>

#include "geometry/csg/budget.h"
#include "geometry/csg/failure.h"

namespace brisel::geometry::csg {
namespace {

TEST(CsgBudget, LimitsFollowBothSettings) {
    using O = std::optional<std::uint64_t>;
    EXPECT_EQ(op_limit_from(O{}), 500000u);
    // Unset and zero differ: unset takes the default, while an explicit 0 means no limit,
    // expressed as UINT64_MAX.
    EXPECT_EQ(op_limit_from(O{0}), UINT64_MAX);
    EXPECT_EQ(op_limit_from(O{7}), 7u);
    EXPECT_EQ(element_limit_from(O{}, O{}), 100000u);
    EXPECT_EQ(element_limit_from(O{0}, O{5}), UINT64_MAX);  // a zero operation budget lifts both
    EXPECT_EQ(element_limit_from(O{}, O{0}), UINT64_MAX);
    EXPECT_EQ(element_limit_from(O{9}, O{3}), 3u);
    EXPECT_EQ(budget_limits_from(O{0}, O{5}), (BudgetLimits{UINT64_MAX, UINT64_MAX}));
    // The operation limit comes first, the element limit second. Only a zero operation setting
    // carries over to the element limit; 9 leaves it at its default.
    EXPECT_EQ(budget_limits_from(O{9}, O{}), (BudgetLimits{9, 100000}));
}

TEST(CsgBudget, PerThreadCountersAndExhaustion) {
    std::thread([] {
        EXPECT_FALSE(csg_budget_exhausted());  // a fresh thread is unlimited
        begin_element_budget(budget_limits_from(std::nullopt, std::nullopt));
        begin_op_budget();
        const CsgBudget b = csg_budget();
        EXPECT_EQ(b.op_work, 0u);
        EXPECT_EQ(b.element_work, 0u);
        // With the defaults the element limit (100000) is met before the operation limit.
        csg_budget().element_work = csg_budget().element_limit - 1;
        EXPECT_FALSE(csg_budget_exhausted());
        // One escalation on top of 99999 is enough: the budget counts as exhausted on reaching the
        // limit, not only beyond it.
        count_escalation();
        EXPECT_TRUE(csg_budget_exhausted());
        // A new operation restarts op_work but keeps the element's count.
        begin_op_budget();
        EXPECT_EQ(csg_budget().op_work, 0u);
        // Either limit alone exhausts the budget, so starting another operation gains an element
        // no further work.
        EXPECT_TRUE(csg_budget_exhausted());
    }).join();
    std::thread([] { EXPECT_EQ(csg_budget().op_work, 0u); }).join();
}

TEST(CsgBudget, OperationsTakeTheLimitsTheThreadWasGiven) {
    std::thread([] {
        begin_op_budget();  // none given: those of two unset settings
        EXPECT_EQ(csg_budget().op_limit, 500000u);
        begin_element_budget({7, 9});
        EXPECT_EQ(csg_budget().element_limit, 9u);
        EXPECT_EQ(csg_budget().op_limit, 500000u);  // applied when the next operation begins
        begin_op_budget();
        EXPECT_EQ(csg_budget().op_limit, 7u);
        // Unlike begin_element_budget, this starts no element: the 3 waits for the next
        // begin_op_budget, and element_limit stays 9 instead of becoming 4.
        set_budget_limits({3, 4});  // the element already begun keeps its limit
        begin_op_budget();
        EXPECT_EQ(csg_budget().op_limit, 3u);
        EXPECT_EQ(csg_budget().element_limit, 9u);
    }).join();
    std::thread([] {
        begin_op_budget();  // another thread's limits are its own
        EXPECT_EQ(csg_budget().op_limit, 500000u);
    }).join();
}

TEST(CsgFailures, RecordsAndOperandTooLargeQuery) {
    CsgContext ctx;
    EXPECT_EQ(ctx.epsilon, 1e-6);
    EXPECT_FALSE(operand_too_large_since(ctx.failures, 0));
    record_csg_failure(ctx.failures, BooleanDiagnosticReason::of(BooleanDiagnosticReason::Kind::NoBoundsOverlap),
                       CsgOpKind::Difference);
    // The size serves as a bookmark: a query from here ignores the record at index 0 and sees only
    // later ones.
    const std::size_t noted = ctx.failures.size();
    EXPECT_FALSE(operand_too_large_since(ctx.failures, noted));
    record_csg_failure(ctx.failures, BooleanDiagnosticReason::operand_too_large(12, 34), CsgOpKind::Difference);
    EXPECT_TRUE(operand_too_large_since(ctx.failures, noted));
    EXPECT_TRUE(operand_too_large_since(ctx.failures, 0));
    // A start beyond the end of the two records is allowed and finds nothing.
    EXPECT_FALSE(operand_too_large_since(ctx.failures, 99));
    record_csg_failure(ctx.failures, BooleanDiagnosticReason::unknown_operator("XOR"), CsgOpKind::Other);
    const auto records = ctx.failures.take_all();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].reason.host_triangles, 12u);
    EXPECT_EQ(records[1].reason.cutter_triangles, 34u);
    EXPECT_EQ(records[2].reason.text, "XOR");
    EXPECT_EQ(records[2].op_kind, CsgOpKind::Other);
    EXPECT_EQ(ctx.failures.size(), 0u);
}

TEST(CsgFailures, ReasonIndicesAndNames) {
    using K = BooleanDiagnosticReason::Kind;
    // Row order matters: each row's index must equal its enumerator's value, and the loop needs
    // kCount rows.
    const std::pair<K, const char*> names[] = {
        {K::OperandTooLarge, "OperandTooLarge"},
        {K::EmptyOperand, "EmptyOperand"},
        {K::DegenerateOperand, "DegenerateOperand"},
        {K::NoBoundsOverlap, "NoBoundsOverlap"},
        {K::KernelOutputInvalid, "KernelOutputInvalid"},
        {K::SolidSolidDifferenceSkipped, "SolidSolidDifferenceSkipped"},
        {K::PolygonalBoundedHalfSpaceFallback, "PolygonalBoundedHalfSpaceFallback"},
        {K::CutterUnionUnavailable, "CutterUnionUnavailable"},
        {K::UnknownBooleanOperator, "UnknownBooleanOperator"},
        {K::ManifoldOutputDegenerate, "ManifoldOutputDegenerate"},
        {K::KernelError, "KernelError"},
        {K::DifferenceEmptiedHost, "DifferenceEmptiedHost"},
    };
    for (int i = 0; i < BooleanDiagnosticReason::kCount; ++i) {
        EXPECT_EQ(static_cast<int>(names[i].first), i);
        EXPECT_EQ(BooleanDiagnosticReason::reason_name(names[i].first), names[i].second);
    }
}

TEST(CsgFailuresDeathTest, AppendWhileReadingStops) {
    CsgFailureList list;
    // Appending could reallocate the vector the callback is reading, so the list aborts with a
    // message naming itself. The statement runs in a child process, leaving this one alive.
    EXPECT_DEATH(list.read([&](const std::vector<CsgFailure>&) {
        record_csg_failure(list, BooleanDiagnosticReason::of(BooleanDiagnosticReason::Kind::EmptyOperand),
                           CsgOpKind::Union);
    }),
                 "CsgFailureList");
}

}  // namespace
}  // namespace brisel::geometry::csg
