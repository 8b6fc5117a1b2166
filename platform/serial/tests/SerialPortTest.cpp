/*
 * Exercises name resolution and SerialPort without hardware, on a pseudo-terminal pair of which
 * the fixture maps one end as COM7. The tests open COM7 as the port under test and, where bytes
 * must arrive, pair.B() as the far end. Stopping the pair plays the part of a line that has gone.
 * Name resolution needs no pair, only a map file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/serial/CustomBaud.h"
#include "platform/serial/SerialPort.h"
#include "simulators/modbus/ModbusRig.h"

namespace {

using plat::SerialPort;
using plat::SerialResult;

using testsupport::ScratchFolder;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pair.Start(folder.Path()));
        pair.MapPort(7);
    }
    // Declared before the pair, so the folder outlives it: members are destroyed in reverse order.
    ScratchFolder folder{"serialport"};
    sim::PtyPair pair;
};

TEST(SerialPortNames, ComNamesResolveThroughTheMapOrToTtyS) {
    ScratchFolder folder{"serialmap"};
    const std::string map = folder / "ports";
    // Covers blanks around '=', a CRLF line end, a lower-case key and a line without '='.
    sim::WriteTextFile(map, "# comment\nCOM3 = /dev/pts/9\r\ncom12=/tmp/x\n");
    setenv(plat::kSerialPortMapVariable, map.c_str(), 1);
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
            {"COM3", "/dev/pts/9"}, {"\\\\.\\COM3", "/dev/pts/9"}, {"COM12", "/tmp/x"},
            {"COM1", "/dev/ttyS0"}, {"\\\\.\\COM4", "/dev/ttyS3"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"},
            {"COMX", "COMX"}};
    for (const auto& c : cases) EXPECT_EQ(plat::ResolveSerialPortName(c.name), c.path) << c.name;
    // The environment belongs to the whole process, so the variable must not stay for later tests;
    // EXPECT above lets a failed check still reach this.
    unsetenv(plat::kSerialPortMapVariable);
}

TEST_F(SerialPortTest, OpenIsExclusiveAndAMissingDeviceKeepsErrno) {
    SerialPort first, second, missing;
    ASSERT_TRUE(first.Open("COM7"));
    EXPECT_FALSE(second.Open("\\\\.\\COM7"));
    EXPECT_EQ(second.LastError(), EBUSY);
    // Closing releases the lock, which the next line proves by opening the same device.
    first.Close();
    EXPECT_TRUE(second.Open("COM7"));
    EXPECT_FALSE(missing.Open(folder / "absent"));
    EXPECT_EQ(missing.LastError(), ENOENT);
}

TEST_F(SerialPortTest, LineSettingsAndTheRefusedStopBitCode) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM7"));
    plat::SerialLineSettings s;
    for (int parity = 0; parity <= 4; ++parity) {
        s.parity = parity;
        EXPECT_TRUE(port.Configure(s)) << parity << ": " << port.ErrorText();
    }
    s.stopBits = 1;
    EXPECT_FALSE(port.Configure(s));
    EXPECT_NE(port.ErrorText().find("one and a half stop bits"), std::string::npos);
    // Back to a valid stop bit code, so that the refusal below comes from the rate, which neither
    // SpeedOf nor IsCustomBaud knows.
    s.stopBits = 2;
    s.baudRate = 12345;
    EXPECT_FALSE(port.Configure(s));
    // A pseudo-terminal may refuse the modem lines; either answer leaves the port usable.
    port.SetModemLines(true, true);
    s.baudRate = 9600;
    EXPECT_TRUE(port.Configure(s));
}

// The serial API's rates without a termios constant run at their own rate.
TEST_F(SerialPortTest, RatesWithoutATermiosConstantAreSetAsTheirOwn) {
    SerialPort port;
    ASSERT_TRUE(port.Open("COM7"));
    // A second look at the same terminal reads what the port set.
    const int look = ::open(pair.A().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    plat::SerialLineSettings s;
    // 9600 comes last to show that a table rate replaces a custom one.
    for (uint32_t baud : {14400u, 56000u, 128000u, 9600u}) {
        s.baudRate = baud;
        EXPECT_TRUE(port.Configure(s)) << baud << ": " << port.ErrorText();
        EXPECT_EQ(plat::serial_detail::BaudOf(look), baud);
    }
    ::close(look);
}

TEST_F(SerialPortTest, ReadsHonourTotalAndGapDeadlinesAndStopWakesAWait) {
    SerialPort a, b;
    ASSERT_TRUE(a.Open("COM7"));
    ASSERT_TRUE(b.Open(pair.B()));
    ASSERT_TRUE(a.CreateEvents());
    plat::SerialLineSettings s;
    ASSERT_TRUE(a.Configure(s));
    ASSERT_TRUE(b.Configure(s));
    size_t n = 0;
    ASSERT_EQ(b.Write("abc", 3, &n, 1000), SerialResult::Ok);
    char buf[8];
    const auto start = std::chrono::steady_clock::now();
    // Three bytes of eight arrive, then silence: the 50 ms gap runs out long before the 5000 ms
    // total.
    EXPECT_EQ(a.Read(buf, 8, &n, 5000, 50), SerialResult::Timeout);
    EXPECT_EQ(n, 3u);
    // The gap, not the total, ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        a.Stop();
    });
    // Neither total nor gap limits this read, so without the stop it would go on waiting. Should
    // Stop run first, the event is still set when the wait begins.
    EXPECT_EQ(a.Read(buf, 8, &n, -1), SerialResult::Stopped);
    stopper.join();
    // Stopped again without a new Stop, as the event holds until ClearStop.
    EXPECT_EQ(a.WaitInput(-1, true), SerialResult::Stopped);
    a.ClearStop();
    a.Wake();
    EXPECT_EQ(a.WaitInput(-1, true), SerialResult::Signal);
    // The wait above consumed the signal, so this one runs its full 20 ms.
    EXPECT_EQ(a.WaitInput(20, true), SerialResult::Timeout);
}

TEST_F(SerialPortTest, AHangUpOfTheFarEndIsAPortError) {
    SerialPort a;
    ASSERT_TRUE(a.Open("COM7"));
    ASSERT_TRUE(a.CreateEvents());
    pair.Stop();
    EXPECT_EQ(a.WaitInput(5000, false), SerialResult::HangUp);
    char c;
    size_t n = 0;
    EXPECT_EQ(a.Read(&c, 1, &n, 1000), SerialResult::HangUp);

    // A reader and a writer of the same port find the hang-up at once: each gets a whole
    // error (the error record is shared between them).
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) {
            size_t w = 0;
            EXPECT_NE(a.Write("x", 1, &w, 100), SerialResult::Ok);
            EXPECT_FALSE(a.ErrorText().empty());
        }
    });
    // EXPECT rather than ASSERT in both loops: leaving the test before join would destroy a
    // running thread and end the program.
    for (int i = 0; i < 100; ++i) {
        char b;
        size_t got = 0;
        EXPECT_EQ(a.Read(&b, 1, &got, 100), SerialResult::HangUp);
        EXPECT_NE(a.LastError(), 0);
    }
    writer.join();
}

}  // namespace
