/*
 * Checks that decimal() drops the fraction: -640.9 gives -640, and -0.5 gives 0 without a minus
 * sign.
 */
#include <gtest/gtest.h>

#include "base/Decimal.hpp"

namespace tunelark {
namespace {

TEST(Decimal, TruncatesTowardZero) {
  EXPECT_EQ(decimal(-640.9), "-640");
  EXPECT_EQ(decimal(-0.5), "0");
  EXPECT_EQ(decimal(1512.99), "1512");
  EXPECT_EQ(decimal(0), "0");
}

}  // namespace
}  // namespace tunelark
