// The front end's register bus over I2C, against the simulated PCA9539, PCA9536 and TMP112.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/I2C.h"
#include "Brisal/tests/ConsoleTap.h"
#include "simulators/frontend/FrontEnd.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::FrontEnd;

// Checks I2CConfig and I2C against a simulated front end, comparing both the bytes on the bus and
// the registers they end up in. SetUp points the global board paths at the simulator's bus, so
// what the tests open reaches it, and TearDown puts the old paths back. Writes() hands over the
// recorded writes and empties the record, so a test calls it after Init to leave just the traffic
// of the next step. RegisterWrite builds the six transfers expected for one register. The last
// test replaces the simulator with a hand-made socket peer that answers with odd reply sizes.
class FrontEndControl : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before the ASSERT: TearDown also runs after a failed SetUp and would otherwise
        // restore empty paths.
        saved_ = boardPaths();
        ASSERT_TRUE(frontEnd_.Start());
        boardPaths().i2cBusPattern = frontEnd_.I2CPattern();
    }
    void TearDown() override { boardPaths() = saved_; }
    // The writes the bus saw since the last call, as (chip, bytes).
    std::vector<std::pair<int, Bytes>> Writes() {
        std::vector<std::pair<int, Bytes>> out;
        for (const auto& t : frontEnd_.Transfers())
            if (t.write) out.emplace_back(t.address, t.bytes);
        frontEnd_.ClearTransfers();
        return out;
    }
    // One register write as the bus carries it: address phase, strobe, data phase, strobe.
    static std::vector<std::pair<int, Bytes>> RegisterWrite(uint8_t address, uint8_t data) {
        // The third byte tells the phases apart: 0x02 with the address, 0x00 with the data.
        // RegisterWrite(1, 0x04) gives {2, 1, 2}, a strobe up and down, {2, 4, 0} and another
        // strobe.
        return {{FrontEnd::kPCA9539, {2, address, 0x02}},
                {FrontEnd::kPCA9536, {1, 1}},
                {FrontEnd::kPCA9536, {1, 0}},
                {FrontEnd::kPCA9539, {2, data, 0x00}},
                {FrontEnd::kPCA9536, {1, 1}},
                {FrontEnd::kPCA9536, {1, 0}}};
    }

    testsupport::ScratchFolder scratch_{"brisal-i2c"};
    // Declared after scratch_, whose path it needs at construction, and so destroyed before the
    // folder is.
    FrontEnd frontEnd_{scratch_.Path().string()};
    BoardPaths saved_;
};

TEST_F(FrontEndControl, InitPutsTheExpandersIdleAndSetScanRateWritesTwoRegisters) {
    I2CConfig config;
    {
        ConsoleTap tap;
        ASSERT_TRUE(config.Init());
        EXPECT_NE(tap.Text().find("Using device: i2c-0: OK.\n"), std::string::npos);
    }
    const std::vector<std::pair<int, Bytes>> idle = {{FrontEnd::kPCA9536, {3, 0}},
                                                     {FrontEnd::kPCA9536, {1, 0}},
                                                     {FrontEnd::kPCA9539, {6, 0, 0}},
                                                     {FrontEnd::kPCA9539, {2, 0, 0}}};
    // Besides the check, this call empties the record, so the next comparison sees SetScanRate's
    // writes alone.
    EXPECT_EQ(Writes(), idle);
    config.SetScanRate(800);  // 1250 us - 12 = 1238 = 0x04D6
    // The low byte of 0x04D6 goes to register 0 first, then the high byte to register 1.
    auto expected = RegisterWrite(0, 0xD6);
    for (auto& w : RegisterWrite(1, 0x04)) expected.push_back(w);
    EXPECT_EQ(Writes(), expected);
    EXPECT_EQ(frontEnd_.Register(0), 0xD6);
    EXPECT_EQ(frontEnd_.Register(1), 0x04);
}

TEST_F(FrontEndControl, EncodingsReachTheFrontEndRegisters) {
    I2CConfig config;
    ASSERT_TRUE(config.Init());
    // 1024 is 0x0400: low byte 0x00 in register 5, high byte 0x04 in register 6.
    config.SetDiodeCount(1024);
    EXPECT_EQ(frontEnd_.Register(5), 0x00);
    EXPECT_EQ(frontEnd_.Register(6), 0x04);
    config.SetExposureTime(0x1234);
    EXPECT_EQ(frontEnd_.Register(2), 0x34);
    EXPECT_EQ(frontEnd_.Register(3), 0x12);
    // The period is in whole microseconds, cut off, less 12: 1000000 / 150 gives 6666, so 6654;
    // 1000000 / 5000 gives 200, so 188.
    EXPECT_EQ(I2CConfig::LinePeriod(150), 6654u);
    EXPECT_EQ(I2CConfig::LinePeriod(5000), 188u);
    // Several modes share one register value: 0 and 0x8000 both send 3, so test mode can't be read
    // back from register 4. Bit 0x0800 adds 0x10: mode 0 sends 3 and 0x0800 sends 0x13.
    const struct {
        int mode, sent;
    } modes[] = {{0, 3},      {0x1000, 2}, {0x0002, 0},    {0x1002, 2}, {0x4000, 7},   {0x4002, 4},
                 {0x5000, 6}, {0x5002, 6}, {0x0800, 0x13}, {0x8000, 3}, {0x4802, 0x14}};
    for (const auto& m : modes) {
        config.SetOperatingMode(m.mode);
        EXPECT_EQ(frontEnd_.Register(4), m.sent) << std::hex << m.mode;
    }
    EXPECT_TRUE(I2CConfig::IsTestMode(0x8000));
    EXPECT_FALSE(I2CConfig::IsTestMode(0x4000));
}

TEST_F(FrontEndControl, TemperatureIsTheSignedWordOver256) {
    I2CConfig config;
    ASSERT_TRUE(config.Init());
    // 0x1940 is 6464, over 256 gives 25.25. 0xE700 is -6400 as a signed 16-bit word, giving -25;
    // read unsigned it would be 231.
    const struct {
        uint8_t high, low;
        float degrees;
    } cases[] = {{0x19, 0x40, 25.25f}, {0xE7, 0x00, -25.0f}, {0x7F, 0xF0, 127.9375f}};
    for (const auto& c : cases) {
        frontEnd_.SetTemperatureBytes(c.high, c.low);
        EXPECT_FLOAT_EQ(config.GetTemperature(), c.degrees);
    }
}

TEST_F(FrontEndControl, MissingChipsAreSkippedQuietly) {
    // The PCA9536 stays present, so the strobes can still be seen on the bus below.
    frontEnd_.SetAbsent(FrontEnd::kPCA9539, true);
    frontEnd_.SetAbsent(FrontEnd::kTMP112, true);
    I2CConfig config;
    ConsoleTap tap;
    EXPECT_FALSE(config.Init());
    EXPECT_NE(tap.Text().find("Using device: i2c-0: FAILED.\n"), std::string::npos);
    EXPECT_NE(tap.Text().find("I2C:Cannot access device[" + scratch_.Path().string() +
                              "/i2c-0] at address[0x0074]"),
              std::string::npos);
    EXPECT_NE(tap.Text().find("\nFAILED: i2c Config: PCA9539\n"), std::string::npos);
    // Called to drop what Init wrote; the result isn't needed.
    Writes();
    const size_t printed = tap.Text().size();
    config.SetScanRate(800);
    const std::vector<std::pair<int, Bytes>> strobes = {{FrontEnd::kPCA9536, {1, 1}},
                                                        {FrontEnd::kPCA9536, {1, 0}}};
    std::vector<std::pair<int, Bytes>> expected;
    for (int k = 0; k < 4; ++k)  // two strobes per register, two registers
        expected.insert(expected.end(), strobes.begin(), strobes.end());
    EXPECT_EQ(Writes(), expected);
    // A missing chip is reported by Init; the later register writes must add nothing to the
    // console.
    EXPECT_EQ(tap.Text().size(), printed);
    EXPECT_EQ(config.GetTemperature(), 0.0f);
}

TEST_F(FrontEndControl, NoBusAtAllIsReportedOnce) {
    boardPaths().i2cBusPattern = (scratch_ / "no-such-bus-%d").string();
    I2C device;
    ConsoleTap tap;
    // Errno 2 is ENOENT: the pattern expands to a path in the scratch folder that doesn't exist.
    EXPECT_FALSE(device.Init(0, 0x74));
    EXPECT_EQ(tap.Text(),
              "I2C:Cannot open device[" + (scratch_ / "no-such-bus-0").string() + "]: errno:[2]\n");
    EXPECT_FALSE(device.Write(2, 0, 0));
}

// A bus that answers a read with more bytes than were asked (up to its 255) must not write
// past the reader's buffer: such a reply fails, as a short one does (a count past the bytes
// sent is held to them).
TEST_F(FrontEndControl, ReadRepliesLongerOrShorterThanAskedFailWithinTheBuffer) {
    // One reply to a two-byte read: the count it claims, the data bytes that follow, and the
    // expected result. With 255 claimed and 2 sent the count is held to 2, which is what was
    // asked, so the read succeeds.
    struct Case {
        unsigned char claimed;
        size_t sent;
        bool ok;
    } cases[] = {{2, 2, true}, {255, 255, false}, {255, 2, true}, {3, 3, false},
                 {1, 1, false}, {0, 0, false},    {2, 1, false}};
    const std::string path = (scratch_ / "lying-bus-0").string();
    boardPaths().i2cBusPattern = (scratch_ / "lying-bus-%d").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.claimed) + " claimed, " + std::to_string(c.sent) + " sent");
        // The path is reused for each case, and bind fails while the previous socket file still
        // exists.
        unlink(path.c_str());
        // SOCK_SEQPACKET keeps message borders, so one recv returns one request and its size can
        // be compared with 2.
        const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        // The peer needs its own thread because Init and ReadRawBytes wait for its answers. It
        // starts after listen, so the device's connect finds a listening socket.
        std::thread peer([&] {
            const int fd = accept(listener, nullptr, nullptr);
            unsigned char in[8];
            if (recv(fd, in, sizeof in, 0) == 2) {  // bind to the chip
                const unsigned char zero = 0;
                send(fd, &zero, 1, MSG_NOSIGNAL);
            }
            if (recv(fd, in, sizeof in, 0) == 2) {  // the read
                // Two header bytes, the claimed count and a zero, come before the data.
                std::vector<unsigned char> reply(2 + c.sent, 0xA5);
                reply[0] = c.claimed;
                reply[1] = 0;
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            close(fd);
        });
        {
            I2C device;
            ASSERT_TRUE(device.Init(0, FrontEnd::kTMP112));
            ConsoleTap tap;
            auto data = std::make_unique<unsigned char[]>(2);  // ASan sees a byte past it
            std::memset(data.get(), 0, 2);
            EXPECT_EQ(device.ReadRawBytes(data.get(), 2), c.ok);
            // Holds for the refused long replies too: the buffer is filled up to its end. With
            // fewer than two bytes sent, nothing is said about data[1].
            if (c.sent >= 2) {
                EXPECT_EQ(data[1], 0xA5);
            }
        }
        // The thread uses listener and c by reference, so it must end before the socket is closed
        // and the loop moves on.
        peer.join();
        close(listener);
    }
}

}  // namespace
