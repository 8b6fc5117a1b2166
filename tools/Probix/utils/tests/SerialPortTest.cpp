// The tool's serial port on socat pseudo-terminal pairs named in a port map of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "detectors/link/SerialPort.h"
#include "platform/serial/SerialPort.h"
#include "simulators/modbus/ModbusRig.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

using System::IO::Ports::SerialDataReceivedEventArgs;
using System::IO::Ports::SerialPort;

using testsupport::WaitUntil;

struct Collector {
    void OnData(SerialPort*, SerialDataReceivedEventArgs* args) {
        std::lock_guard<std::mutex> hold(lock);
        pieces.emplace_back(args->Data.begin(), args->Data.end());
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return pieces.size();
    }
    std::mutex lock;
    std::vector<std::string> pieces;
};

// A handler that closes its own port, which the reader thread must refuse.
struct Closer {
    void OnData(SerialPort* port, SerialDataReceivedEventArgs*) {
        port->Close();
        closed = true;
    }
    std::atomic<bool> closed{false};
};

TEST(SerialPortTest, FriendlyNamesAndTheMappedPortsPresent) {
    const struct {
        const wchar_t* friendly;
        const wchar_t* port;
    } cases[] = {{L"Communications Port (COM1)", L"COM1"},
                 {L"Gadget Serial (COM12)", L"COM12"},
                 {L"USB Serial Device (COM7)", L"COM7"},
                 {L"Modem (COM3", L""},
                 {L"Printer Port (LPT1)", L""}};
    for (const auto& c : cases)
        EXPECT_EQ(SerialPort::PortNameFromFriendlyName(c.friendly), c.port) << c.friendly;
    EXPECT_EQ(SerialPort::FilterFriendlyNames({L"Modem (COM3", L"Gadget Serial (COM12)"}),
              std::vector<std::wstring>{L"Gadget Serial (COM12)"});

    testsupport::ScratchFolder folder("probix-serial");
    const std::string dir = folder.Path().string();
    sim::WriteTextFile(dir + "/a", "");
    sim::WriteTextFile(dir + "/b", "");
    sim::WriteTextFile(dir + "/map", "COM1=" + dir + "/a\r\nCOM12 = " + dir +
                                             "/b\nCOM12.name=Gadget Serial\nCOM3=" + dir +
                                             "/gone\nLPT1=" + dir + "/a\n");
    EXPECT_EQ(SerialPort::GetPortNames(dir + "/map"),
              (std::vector<std::wstring>{L"Communications Port (COM1)", L"Gadget Serial (COM12)"}));
    EXPECT_EQ(SerialPort::MappedPorts(dir + "/map"),
              (std::vector<std::string>{"COM1", "COM12", "COM3"}));
    EXPECT_TRUE(SerialPort::GetPortNames(dir + "/none").empty());
}

TEST(SerialPortTest, OpenReadWriteAndClose) {
    testsupport::ScratchFolder folder("probix-serial");
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    pair.MapPort(5);

    SerialPort port;
    Collector collector;
    port.DataReceived.Subscribe(&collector, &Collector::OnData);
    port.PortName = L"COM5";
    port.BaudRate = 115200;
    port.StopBits = 1;
    port.ReadBufferSize = 4;
    port.Write("x", 1);  // closed: nothing, not counted
    EXPECT_EQ(port.BytesWritten, 0u);
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.IsOpen);

    SerialPort second;  // held by the first
    second.PortName = L"COM5";
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.IsOpen);

    plat::SerialPort far;
    ASSERT_TRUE(far.CreateEvents());
    ASSERT_TRUE(far.Open(pair.B()));
    size_t written = 0;
    far.Write("ab", 2, &written, 1000);
    ASSERT_TRUE(WaitUntil([&] { return collector.Count() == 1; }, 5000));
    far.Write("cdefgh", 6, &written, 1000);  // more than one read takes
    ASSERT_TRUE(WaitUntil([&] { return port.BytesRead == 8u; }, 5000));
    {
        std::lock_guard<std::mutex> hold(collector.lock);
        ASSERT_GE(collector.pieces.size(), 3u);
        std::string all;
        for (const std::string& piece : collector.pieces) {
            EXPECT_LE(piece.size(), 4u);
            all += piece;
        }
        EXPECT_EQ(collector.pieces[0], "ab");
        EXPECT_EQ(all, "abcdefgh");
    }

    port.Write("DetectorScanning=0\r", 19);
    EXPECT_EQ(port.BytesWritten, 19u);
    char got[32] = {};
    size_t n = 0;
    far.Read(got, 19, &n, 5000);
    EXPECT_EQ(std::string(got, n), "DetectorScanning=0\r");

    port.Close();
    EXPECT_FALSE(port.IsOpen);
    port.Close();  // twice: harmless
    EXPECT_TRUE(port.Open());  // and again after Close
    port.Close();
    EXPECT_TRUE(second.Open());  // let go
    second.Close();
}

TEST(SerialPortTest, CloseOnTheReaderThreadIsRefusedAndAPulledPortIsLetGo) {
    testsupport::ScratchFolder folder("probix-serial");
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    pair.MapPort(6);
    Utils::Log().Open();

    SerialPort port;
    Closer closer;
    port.DataReceived.Subscribe(&closer, &Closer::OnData);
    port.PortName = L"COM6";
    ASSERT_TRUE(port.Open());
    plat::SerialPort far;
    ASSERT_TRUE(far.CreateEvents());
    ASSERT_TRUE(far.Open(pair.B()));
    size_t written = 0;
    far.Write("z", 1, &written, 1000);
    ASSERT_TRUE(WaitUntil([&] { return closer.closed.load(); }, 5000));
    EXPECT_TRUE(port.IsOpen);  // refused, not joined on itself
    const auto lines = Utils::Log().Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::wstring& l) {
        return l.find(L"Close refused on the port's own reader thread") != std::wstring::npos;
    }));

    // The device goes mid-read: the reader keeps retrying until Close, which lets it go.
    far.Close();
    pair.Stop();
    const auto start = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_FALSE(port.IsOpen);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
