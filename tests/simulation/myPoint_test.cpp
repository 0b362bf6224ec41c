#include <gtest/gtest.h>
#include "simulation/myPoint.h"
TEST(Placeholder, Builds) { EXPECT_EQ(myPoint(1,2,3).x, 1); }
