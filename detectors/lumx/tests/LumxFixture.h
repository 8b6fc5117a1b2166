/*
 * Gives each test a fresh library handle and gathers what the library logs through it, so that
 * tests can check messages by substring. The handler gets the fixture itself as its user pointer.
 */
#pragma once
// A handle with a handler that keeps every log line as "tag level message".
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "detectors/lumx/Lumx.h"

namespace lumxtest {

class LumxFixture : public ::testing::Test {
protected:
    void SetUp() override { Alloc(); }
    void TearDown() override {
        if (h_) {
            EXPECT_EQ(lumx_free(h_), 0);
        }
    }
    void Alloc() {
        // A failed ASSERT returns from Alloc only, so a test that called Realloc runs on.
        ASSERT_EQ(lumx_allocx(4, &h_), 0);
        ASSERT_EQ(lumx_addloghandler(h_, &LumxFixture::Collect, this), 0);
    }
    void Realloc() {
        // The log is kept, so later counts still include the old handle's lines.
        if (h_) lumx_free(h_);
        h_ = nullptr;
        Alloc();
    }
    static int Collect(const char* module, unsigned level, const char* message, void* user) {
        auto* self = static_cast<LumxFixture*>(user);
        std::lock_guard<std::mutex> guard(self->logLock_);
        // Level 4 from "vorn-gige" gives "vorn-gige 4 Image port is out of range."
        self->log_.push_back(std::string(module) + " " + std::to_string(level) + " " + message);
        return 0;
    }
    bool Logged(const std::string& text) { return Count(text) > 0; }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(logLock_);
        // Counts lines, not occurrences: a line holding the text twice adds one.
        return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> guard(logLock_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> guard(logLock_);
        log_.clear();
    }

    LUMX_HANDLE h_ = nullptr;
    std::mutex logLock_;
    std::vector<std::string> log_;
};

}  // namespace lumxtest
