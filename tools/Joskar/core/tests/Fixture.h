/*
 * Gives a test its own runtime folder and a Comm with short windows whose log lines are collected
 * in log_. SetUp() names the folder in the environment before the test body runs, so a board
 * constructed there and a later Connect() meet in the same place. TearDown() closes the connection
 * before it removes the folder.
 */
#pragma once
// A runtime folder of the test's own, where the simulated board is served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "simulators/genboot/GenBootSim.h"
#include "tools/Joskar/core/Comm.h"

namespace joskar::test {

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running side by side, the counter the tests
        // within one.
        static int n = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("joskar-" + std::to_string(getpid()) + "-" + std::to_string(++n));
        std::filesystem::create_directories(folder_);
        setenv("TESSARO_RUNTIME_DIR", folder_.c_str(), 1);
        comm_.SetWindowMs(100);
        comm_.SetLog([this](Comm::Level, const std::string& s) { log_.push_back(s); });
    }
    void TearDown() override {
        comm_.Close();
        std::filesystem::remove_all(folder_);
    }
    void Connect() {
        comm_.PollUsb(0x04D8, 0x003C);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(comm_.IsConnected());
        ASSERT_EQ(comm_.Open(0x04D8, 0x003C), 0);
    }
    // Requests need no reply: a query round trip makes sure the board has seen them all.
    std::vector<sim::GenBootSim::Command> Settled(sim::GenBootSim& board) {
        uint8_t reply[Comm::kReportSize];
        if (comm_.IsConnected() && comm_.QueryDevice(reply) == Comm::Ok) {
            auto log = board.Log();
            // Removes the query just made from the copy; the board's own log keeps it.
            log.pop_back();
            return log;
        }
        // Without an answered query nothing is removed.
        return board.Log();
    }
    std::vector<uint8_t> Codes(sim::GenBootSim& board) {
        std::vector<uint8_t> codes;
        for (const auto& c : Settled(board)) codes.push_back(c.code);
        return codes;
    }
    // Compares whole lines, not parts of them.
    bool Logged(const std::string& line) const {
        for (const std::string& s : log_)
            if (s == line) return true;
        return false;
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (folder_ / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path;
    }

    std::filesystem::path folder_;
    Comm comm_;
    std::vector<std::string> log_;
};

}  // namespace joskar::test
