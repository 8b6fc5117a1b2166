// Numbers of a command line: whole decimal numbers within their bounds, anything else refused
// with the value left alone.
#include "platform/text/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(CommandLine, NumbersAreWholeAndWithinBounds) {
    struct Case {
        const char* text;
        bool taken;
        int64_t value;
    };
    const Case cases[] = {
            {"0", true, 0},
            {"100", true, 100},
            {"-100", true, -100},
            {"101", false, 7},
            {"-101", false, 7},
            {"", false, 7},
            {"-", false, 7},
            {"+5", false, 7},
            {" 5", false, 7},
            {"5 ", false, 7},
            {"5x", false, 7},
            {"0x10", false, 7},
            {"1e2", false, 7},
            {"99999999999999999999", false, 7},
            {"-99999999999999999999", false, 7},
    };
    for (const Case& c : cases) {
        int64_t value = 7;
        EXPECT_EQ(plat::ParseArgNumber("test", "--n", c.text, -100, 100, value), c.taken) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    int small = 7;
    EXPECT_FALSE(plat::ParseArgNumber("test", "--n", "4294967297", 0, 10, small));
    EXPECT_EQ(small, 7);
    EXPECT_TRUE(plat::ParseArgNumber("test", "--n", "10", 0, 10, small));
    EXPECT_EQ(small, 10);
}

TEST(CommandLine, HelpIsAskedByItsTwoSpellings) {
    EXPECT_TRUE(plat::IsHelpOption("--help"));
    EXPECT_TRUE(plat::IsHelpOption("-h"));
    EXPECT_FALSE(plat::IsHelpOption("--helpx"));
    EXPECT_FALSE(plat::IsHelpOption("help"));
    EXPECT_EQ(plat::PrintUsage("", true), 0);
    EXPECT_EQ(plat::PrintUsage("", false), plat::kUsageExit);
}

}  // namespace
