// HID devices served as packet sockets in the runtime folder: found by ids, reports both
// ways with time-outs, and a device that goes away.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/hid/Hid.h"
#include "platform/sync/NamedSync.h"

namespace fs = std::filesystem;
using namespace plat::hid;

namespace {

// A device that answers every report with the report, its first data byte plus one.
class EchoDevice {
public:
    // The socket listens before the thread starts, so a client can connect as soon as the
    // constructor returns, even if accept has not run yet. One client is served, until its
    // connection ends.
    EchoDevice(uint16_t vid, uint16_t pid, const std::string& serial) {
        path_ = plat::RuntimeFolder(true) + "/" + DeviceSocketName(vid, pid, serial);
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        ::unlink(path_.c_str());
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listen_, 1), 0);
        thread_ = std::thread([this] {
            conn_ = accept(listen_, nullptr, nullptr);
            uint8_t report[kReportSize];
            for (;;) {
                const ssize_t n = recv(conn_, report, sizeof report, 0);
                // Also ends the thread when Unplug has broken off the accept: conn_ is then -1 and
                // recv fails on it.
                if (n <= 0) return;
                if (silent_) continue;
                // Byte 0 is the report id, so the first data byte is byte 1.
                report[1] = static_cast<uint8_t>(report[1] + 1);
                send(conn_, report, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        });
    }
    ~EchoDevice() { Unplug(); }
    const std::string& Path() const { return path_; }
    void Silent(bool on) { silent_ = on; }
    // The name goes first so that no later enumeration finds it. The shutdowns wake the thread out
    // of accept or recv, and the descriptors are closed only after the join, when the thread can
    // no longer use them. With listen_ at -1 the destructor's call after an explicit one does
    // nothing.
    void Unplug() {
        if (listen_ < 0) return;
        ::unlink(path_.c_str());
        shutdown(listen_, SHUT_RDWR);
        if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        if (conn_ >= 0) close(conn_);
        listen_ = conn_ = -1;
    }

private:
    std::string path_;
    int listen_ = -1;
    // Atomic because the thread sets it while Unplug reads it; listen_ changes only before the
    // thread starts and after it is joined.
    std::atomic<int> conn_{-1};
    std::atomic<bool> silent_{false};
    std::thread thread_;
};

class HidTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs side by side out of each other's folder.
        folder_ = fs::temp_directory_path() / ("hid-test-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        setenv("TESSARO_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(HidTest, DevicesAreFoundByIdsAndExchangeReports) {
    EchoDevice board(0x04d8, 0xf2bf, "A1");
    // Same vendor, other product: the search below has to leave it out.
    EchoDevice other(0x04d8, 0x0001, "B2");
    const auto found = Enumerate(0x04d8, 0xf2bf);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].serial, "A1");
    EXPECT_EQ(found[0].path, board.Path());

    Device d;
    ASSERT_TRUE(d.Open(found[0].path));
    uint8_t out[kReportSize] = {0, 41};
    uint8_t in[kReportSize] = {};
    EXPECT_EQ(d.Write(out, sizeof out, 100), 65);
    EXPECT_EQ(d.Read(in, sizeof in, 2000), 65);
    EXPECT_EQ(in[1], 42);

    board.Silent(true);
    // The write still succeeds, as the device takes the report and merely leaves it unanswered.
    EXPECT_EQ(d.Write(out, sizeof out, 100), 65);
    EXPECT_EQ(d.Read(in, sizeof in, 100), 0);  // the time-out

    board.Unplug();
    // A closed peer makes the socket readable at once, so this returns -1 without using up the 2
    // seconds.
    EXPECT_EQ(d.Read(in, sizeof in, 2000), -1);
    EXPECT_TRUE(Enumerate(0x04d8, 0xf2bf).empty());
    EXPECT_FALSE(Device().Open(board.Path()));
}

TEST_F(HidTest, MonitorReportsArrivalAndRemoval) {
    // The lock and the list are declared before the monitor so that they outlive its thread, which
    // fills seen under this lock.
    std::mutex m;
    std::vector<std::pair<bool, std::string>> seen;
    auto board = std::make_unique<EchoDevice>(0x04d8, 0xf2bf, "A1");
    Monitor monitor;
    monitor.Start(
            0x04d8, 0xf2bf,
            [&](bool arrived, const DeviceInfo& d) {
                std::lock_guard<std::mutex> g(m);
                seen.emplace_back(arrived, d.serial);
            },
            10);
    auto waitFor = [&](size_t count) {
        // At most 1000 waits of 10 ms, about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> g(m);
                if (seen.size() >= count) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // Each step waits for its report; a board removed before the first pass would never be seen.
    ASSERT_TRUE(waitFor(1));
    board.reset();
    ASSERT_TRUE(waitFor(2));
    EchoDevice replugged(0x04d8, 0xf2bf, "C3");
    ASSERT_TRUE(waitFor(3));
    // Stopped before the lock is taken, since a callback still running needs it to finish.
    monitor.Stop();
    std::lock_guard<std::mutex> g(m);
    const std::vector<std::pair<bool, std::string>> expected = {
            {true, "A1"}, {false, "A1"}, {true, "C3"}};
    EXPECT_EQ(seen, expected);
}

// The hidraw side: whatever HID devices this machine has (often none) are listed with their
// paths, a path that is no device does not open, and the monitor starts and stops with it.
TEST_F(HidTest, RealDevicesAreListedAndAMissingOneDoesNotOpen) {
    for (const DeviceInfo& d : EnumerateReal(0, 0)) {  // 0, 0: every device
        EXPECT_EQ(d.path.rfind("/dev/", 0), 0u) << d.path;
        EXPECT_NE(d.vendorId | d.productId, 0);
    }
    const auto boards = Enumerate(0x04d8, 0x0102);
    for (const DeviceInfo& d : boards) EXPECT_EQ(d.vendorId, 0x04d8);
    Device d;
    EXPECT_FALSE(d.Open("/dev/hidraw-not-there"));
    EXPECT_FALSE(d.IsOpen());
    uint8_t report[kReportSize] = {};
    EXPECT_EQ(d.Read(report, sizeof report, 10), -1);
    EXPECT_EQ(d.Write(report, sizeof report, 10), -1);

    std::atomic<int> arrivals{0};
    Monitor monitor;
    monitor.Start(
            0x04d8, 0x0102, [&](bool arrived, const DeviceInfo&) { arrivals += arrived; }, 10,
            false);
    // Even when stopped at once, the thread makes one comparison before it polls, so the count
    // does test the snapshot taken by Start.
    monitor.Stop();
    EXPECT_EQ(arrivals.load(), 0);  // present ones are not news
}

}  // namespace
