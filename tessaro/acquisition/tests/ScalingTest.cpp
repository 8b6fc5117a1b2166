#include <gtest/gtest.h>

#include "tessaro/acquisition/GlobalScaling.h"

TEST(Scaling, ValueMapping) {
    struct Case {
        uint16_t v;
        double f;
        uint16_t want;
    } cases[] = {{40000, 2.0, 14465}, {0, 2.0, 0},         {65535, 2.0, 65535},
                 {40000, 1.5, 27232}, {40000, 1.0, 40000}, {100, 0.5, 32817}};
    for (const Case& c : cases) EXPECT_EQ(GlobalScaling::ScaleValue(c.v, c.f), c.want) << c.v;
}
