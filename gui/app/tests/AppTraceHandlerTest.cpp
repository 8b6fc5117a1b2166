/*
 * Checks where a traced text goes: to stderr while the console copy is on, and to the queue of the
 * log window while one is registered. Both settings are global to the process, so each test leaves
 * the window unregistered before its log is destroyed.
 */
#include "gui/app/AppTraceHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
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
    // The queue receives one entry per line, split at the newline, while the UTF-8 bytes pass
    // unchanged.
    EXPECT_EQ(log.TakeQueuedLines(), (std::vector<std::string>{"NOTE: two", "lines \xc3\xa9"}));

    SetConsoleTrace(false);
    SetTraceLogWindow(nullptr);
    AppTraceHandler("after the window");
    EXPECT_TRUE(log.TakeQueuedLines().empty());
}

// Threads that trace while the application takes the log down never reach a destroyed log.
TEST(AppTraceHandler, TracingThroughTheLogsDestruction) {
    auto log = std::make_unique<CNorvoLog>();
    SetTraceLogWindow(log.get());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!stop) AppTraceHandler("busy\nthread");
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Unregistering must come before the reset, while the four threads are still tracing; the
    // second pause lets them run on without a log.
    SetTraceLogWindow(nullptr);
    log.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& t : threads) t.join();
}

}  // namespace
