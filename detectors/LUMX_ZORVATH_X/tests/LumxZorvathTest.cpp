#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"
#include <gtest/gtest.h>
TEST(Lumx, Version) { EXPECT_EQ(LUMX_GetVersion(), 1000001); }
