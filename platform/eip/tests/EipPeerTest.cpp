// The adapter against an independent scanner: npm st-ethernet-ip, run by node.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "platform/eip/EipAdapter.h"
#include "platform/eip/tests/EipTestSupport.h"
#include "platform/eip/tests/NodePeer.h"

using namespace plat::eip;
using eiptest::Hex;
using eiptest::NodePeer;
using eiptest::PeerDir;

namespace {

// The callback appends to both vectors under one lock, so entry i of each belongs to the same
// notification.
struct PeerNotes {
    std::vector<uint32_t> codes;
    std::vector<uint32_t> values;
};
// Points into the running test's fixture; while it is null, notifications are dropped. Guarded by
// notesMutex.
PeerNotes* peerNotes = nullptr;
std::mutex notesMutex;
std::condition_variable notesChanged;

void OnPeerNote(uint32_t code, uint32_t value, uint32_t) {
    std::lock_guard<std::mutex> lock(notesMutex);
    if (peerNotes) {
        peerNotes->codes.push_back(code);
        peerNotes->values.push_back(value);
    }
    notesChanged.notify_all();
}

// The caller must hold notesMutex, and a fixture must be set, since peerNotes is dereferenced
// without a check.
size_t CountNotes(uint32_t code) {
    size_t n = 0;
    for (uint32_t c : peerNotes->codes) n += c == code;
    return n;
}

// The count runs from SetUp, not from this call: to wait for a second notification, pass 2. One
// that came before the call counts too, so none is missed between an action and its wait. False
// means the time ran out.
bool WaitNotes(uint32_t code, size_t n, int seconds = 20) {
    std::unique_lock<std::mutex> lock(notesMutex);
    return notesChanged.wait_for(lock, std::chrono::seconds(seconds),
                                 [&] { return CountNotes(code) >= n; });
}

class EipPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_EQ(access((PeerDir() + "/node_modules/st-ethernet-ip/package.json").c_str(), R_OK),
                  0)
                << "the scanner is not installed: run scripts/install-deps";
        {
            // Set before the callback is registered, so that even the first notification is
            // recorded.
            std::lock_guard<std::mutex> lock(notesMutex);
            peerNotes = &peerNotes_;
        }
        Adapter& a = Adapter::Instance();
        a.SetNotificationCallback(&OnPeerNote);
        // The tests ask EncapsulationPort() and IoPort() for the ports in use and assume no fixed
        // numbers.
        a.SetPorts(0, 0);
        ASSERT_NE(a.StartStack(), 0);
        ASSERT_NE(a.ClaimHostIp(AddressFromText("127.0.0.1"), 0), 0);
        // The assemblies of a machine with four lanes.
        for (uint32_t i = 0; i < 4; ++i) {
            // Each lane takes 230 bytes, 227 in and then 3 out. Lane 1 has its input at 230 to 456
            // and its output at 457 to 459; the machine assembly follows the four lanes at 920.
            ASSERT_EQ(a.CreateAssembly(101 + i, 9, 230 * i, 227, "In"), 0);
            ASSERT_EQ(a.CreateAssembly(111 + i, 5, 230 * i + 227, 3, "Out"), 0);
            const uint8_t mark = 0xAE;
            a.SetAssemblyData(111 + i, &mark, 1);
        }
        ASSERT_EQ(a.CreateAssembly(106, 13, 230 * 4, 3, "Machine"), 0);
        const std::vector<uint8_t> identity = eiptest::IdentityRecord();
        ASSERT_EQ(a.SetIdentityRecord(1, identity.data()), 0);
    }
    void TearDown() override {
        Adapter& a = Adapter::Instance();
        a.ReleaseHostIp(AddressFromText("127.0.0.1"));
        a.StopStack();
        // The adapter is shared by the tests and refuses to create an instance number twice, so
        // the next SetUp needs these gone.
        EXPECT_EQ(a.RemoveAllAssemblies(), 0);
        a.SetNotificationCallback(nullptr);
        // The notes die with the fixture. Clearing the pointer under the lock lets a callback that
        // is still appending finish first, and a later one finds null.
        std::lock_guard<std::mutex> lock(notesMutex);
        peerNotes = nullptr;
    }
    PeerNotes peerNotes_;
};

}  // namespace

TEST_F(EipPeerTest, TheScannerReadsIdentityAndAssemblies) {
    Adapter& a = Adapter::Instance();
    std::vector<uint8_t> machine = {1, 0, 0x0B};
    a.SetAssemblyData(106, machine.data(), 3);
    NodePeer peer({"explicit", "127.0.0.1", std::to_string(a.EncapsulationPort()), "101", "102",
                   "103", "104", "111", "112", "113", "114", "106", "107"});
    ASSERT_TRUE(peer.Running());
    const std::string line = peer.ReadLine();
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find("error"), std::string::npos) << line;
    // Vendor 0x34, type 43, code 2, revision 1.2, status 0, serial 1, "Norvo Veska".
    EXPECT_NE(line.find("\"identity\":{\"status\":0,\"data\":\"34002b00020001020000010000000b"
                        "4e6f72766f205665736b61\"}"),
              std::string::npos)
            << line;
    // The assemblies by instance: 227 zero bytes in, 0xAE 0 0 out.
    auto reads = [&](int instance, const std::string& hex) {
        // The hex matches as a prefix of the data; a closing quote at its end, as in the output
        // checks, also fixes the length.
        std::string key = "\"";
        key.append(std::to_string(instance)).append("\":{\"status\":0,\"data\":\"").append(hex);
        return line.find(key) != std::string::npos;
    };
    for (int i = 101; i <= 104; ++i) EXPECT_TRUE(reads(i, std::string(227 * 2, '0'))) << i;
    for (int i = 111; i <= 114; ++i) EXPECT_TRUE(reads(i, "ae0000\"")) << i;
    EXPECT_NE(line.find("\"106\":{\"status\":0,\"data\":\"01000b\"}"), std::string::npos);
    // SetUp creates no assembly 107, so this read must fail without spoiling the others.
    EXPECT_NE(line.find("\"107\":{\"status\":5"), std::string::npos);
}

// Class-1 I/O: the input assembly's new bytes reach the scanner; an output held for many RPIs
// notifies once; a killed scanner times out and the outputs keep their bytes.
TEST_F(EipPeerTest, AnIoConnectionCarriesEveryNewInputAndNotifiesOutputChangesOnce) {
    Adapter& a = Adapter::Instance();
    const int rpi = 20;
    NodePeer peer({"io", "127.0.0.1", "127.0.0.2", std::to_string(a.EncapsulationPort()),
                   std::to_string(a.IoPort()), "101", "227", "111", "3", std::to_string(rpi)});
    ASSERT_TRUE(peer.Running());
    ASSERT_FALSE(peer.WaitFor("connected").empty());
    ASSERT_TRUE(WaitNotes(kConnectionEstablished, 1));
    // The scanner's first outputs are zeros, which replace the 0xAE mark: one notification.
    ASSERT_TRUE(WaitNotes(kAssemblyNewData, 1));
    for (uint8_t image = 1; image <= 3; ++image) {
        std::vector<uint8_t> bytes(227, 0);
        bytes[0] = image;
        // Marks at both ends, such as 2 and 0xF2 for image 2, show a shifted or shortened input.
        bytes[226] = static_cast<uint8_t>(0xF0 + image);
        a.SetAssemblyData(101, bytes.data(), 227);
        // Waiting for each image keeps the next one from overwriting it before it is sent.
        EXPECT_EQ(peer.WaitFor("input " + Hex(bytes)), "input " + Hex(bytes)) << int(image);
    }
    // [id, 0, 1] held: the bytes arrive every RPI, one notification.
    peer.WriteLine("out 070001");
    // Two in total: the zeros at connection, then this change.
    ASSERT_TRUE(WaitNotes(kAssemblyNewData, 2));
    uint8_t out[3] = {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * rpi));  // 50 RPIs of repeats
    {
        // Held only for the count, because the callback needs the same mutex.
        std::lock_guard<std::mutex> lock(notesMutex);
        EXPECT_EQ(CountNotes(kAssemblyNewData), 2u);
    }
    a.GetAssemblyData(111, out, 3);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[2], 1);

    // A killed scanner cannot close its connection, so only the timeout can end it.
    peer.Kill();
    ASSERT_TRUE(WaitNotes(kConnectionTimedOut, 1));
    a.GetAssemblyData(111, out, 3);
    EXPECT_EQ(out[2], 1);
    // The timeout must not count as new output data. This lock ends with the test body, before
    // TearDown takes the mutex again.
    std::lock_guard<std::mutex> lock(notesMutex);
    EXPECT_EQ(CountNotes(kAssemblyNewData), 2u);
}
