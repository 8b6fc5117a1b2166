#include "gui/app/AppTraceHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/shell/NorvoLog.h"

namespace {

TEST(AppTraceHandler, ConsoleCopyAndLogWindowQueue) {
    CNorvoLog log;

    // Before the log window exists and without CONSOLE: the line goes nowhere.
    SetConsoleTrace(false);
    testing::internal::CaptureStderr();
    AppTraceHandler("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    SetConsoleTrace(true);
    SetTraceLogWindow(&log);
    testing::internal::CaptureStderr();
    AppTraceHandler("NOTE: two\nlines \xc3\xa9");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NOTE: two\nlines \xc3\xa9\n");
    EXPECT_EQ(log.TakeQueuedLines(), (std::vector<std::string>{"NOTE: two", "lines \xc3\xa9"}));

    SetConsoleTrace(false);
    SetTraceLogWindow(nullptr);
    AppTraceHandler("after the window");
    EXPECT_TRUE(log.TakeQueuedLines().empty());
}

}  // namespace
