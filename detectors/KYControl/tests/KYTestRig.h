#pragma once
// What the command-channel tests share: the library's log in a scratch folder, a failure
// callback that counts, and a network detector on a loopback address of its own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "detectors/KYControl/image/KYControl.h"
#include "detectors/KYControl/command/KYLog.h"
#include "simulators/kynet/KyNetSim.h"

namespace kytest {

struct Callbacks {
    static inline std::mutex lock;
    static inline std::atomic<int> count{0};
    static inline long lastId = -1;
    static inline std::string lastText;
    static void Reset() {
        std::lock_guard<std::mutex> hold(lock);
        count = 0;
        lastId = -1;
        lastText.clear();
    }
    static void Record(long id, char* text) {
        std::lock_guard<std::mutex> hold(lock);
        ++count;
        lastId = id;
        lastText = text;
    }
    static std::string Text() {
        std::lock_guard<std::mutex> hold(lock);
        return lastText;
    }
    static long Id() {
        std::lock_guard<std::mutex> hold(lock);
        return lastId;
    }
};

// Each test writes the library's log into its own folder.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TESSARO_KYCONTROL_UDP_BIND", "127.0.0.1", 1);  // beside the detector's 127.0.0.x
        KYDetachLogFile();
        KYSetLogFileName((folder_ / "KYLog.dat").c_str());
        Callbacks::Reset();
    }
    void TearDown() override {
        KYDetachLogFile();
        unsetenv("TESSARO_KYCONTROL_UDP_BIND");
    }
    std::string LogText() const {
        std::ifstream in(folder_ / "KYLog.dat", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    testsupport::ScratchFolder folder_{"kylog"};
};

// A detector on TCP and UDP of 127.0.0.x (text or register variant).
class NetFixture : public LogFixture {
protected:
    void StartNet(bool registers = false) {
        address_ = sim::KyNetSim::PickAddress();
        port_ = sim::KyNetSim::PickPort(address_);
        ASSERT_NE(port_, 0);
        ASSERT_TRUE(sim_.Start(address_, port_, registers));
    }
    void Aim(CKYDetector& d, unsigned long type, unsigned long timeoutMs = 2000) {
        d.PutChannelType(type);
        d.PutIPAddress(address_.c_str());
        d.PutCmdPort(port_);
        d.PutCmdTimeOut(timeoutMs);
        d.SetCallback(&Callbacks::Record);
    }
    void TearDown() override {
        sim_.Stop();
        LogFixture::TearDown();
    }

    sim::KyNetSim sim_{"KN0001", 800};
    std::string address_;
    uint16_t port_ = 0;
};

}  // namespace kytest
