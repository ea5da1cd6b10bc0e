// The booleans under the limits their caller gives. This program links the csg library alone, so
// it also shows that the library needs neither the parser nor the environment switches.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "geometry/csg/budget.h"
#include "geometry/csg/drivers.h"
#include "geometry/tests/cube_fixture.h"

namespace brisel::geometry::csg {
namespace {

TEST(CsgLimits, LimitsGivenToTheThreadReachTheDrivers) {
    const Mesh host = testing::outward_cube();
    const Mesh cutter = testing::outward_cube(0.5f);  // overlaps half the host
    struct Case {
        const char* what;
        BudgetLimits limits;
        bool cut;
    };
    const Case cases[] = {
        {"no operation budget", {0, UINT64_MAX}, false},
        {"no element budget", {UINT64_MAX, 0}, false},
        {"limits of unset settings", budget_limits_from(std::nullopt, std::nullopt), true},
    };
    for (const Case& c : cases) {
        std::thread([&] {
            begin_element_budget(c.limits);
            CsgContext context;
            const Mesh r = csg_difference(context, host, cutter);
            const auto failures = context.failures.take_all();
            if (c.cut) {
                EXPECT_TRUE(failures.empty()) << c.what;
                EXPECT_NE(r, host) << c.what;
            } else {
                EXPECT_EQ(r, host) << c.what;
                ASSERT_EQ(failures.size(), 1u) << c.what;
                EXPECT_EQ(failures[0].reason.kind, BooleanDiagnosticReason::Kind::OperandTooLarge) << c.what;
            }
        }).join();
    }
}

}  // namespace
}  // namespace brisel::geometry::csg
