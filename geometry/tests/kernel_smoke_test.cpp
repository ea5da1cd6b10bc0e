/*
 * Succeeds once the predicates header compiles and the test program runs.
 */
#include <gtest/gtest.h>
#include "geometry/kernel/predicates.h"
TEST(KernelSmoke, Builds) { SUCCEED(); }
