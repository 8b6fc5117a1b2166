#pragma once
// The test framework's form of WaitUntil: a failed wait says what it waited for and how
// long, as in ASSERT_TRUE(testsupport::Eventually([&] { ... }, "the peer's answer")).
#include <gtest/gtest.h>

#include <string_view>

#include "Base/testsupport/WaitUntil.h"

namespace testsupport {

template <class F>
::testing::AssertionResult
Eventually(F&& done, std::string_view what, std::chrono::milliseconds limit = kWaitLimit,
           std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    if (WaitUntil(done, limit, step)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "timed out after " << limit.count() << " ms waiting for " << what;
}

}  // namespace testsupport
