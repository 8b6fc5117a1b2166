// The driver through its device socket on a stepped simulated board.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "XP-Driver/Tavo3/RejectRecords.h"
#include "XP-Driver/Tavo3/Tavo3Ioctl.h"
#include "platform/wdm/Client.h"
#include "simulators/board/Tavo3Board.h"
#include "simulators/board/Tavo3Rig.h"

using namespace wdm;

namespace {

// Each test gets its own fixture, so its own rig, driver and handle. The helpers turn every
// request into 0 or its error code, so a test can compare a refusal as a plain number. Lines pass
// only when a test calls Step, which is what makes exact line numbers and loss counts possible.
class Tavo3DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but not TearDown, which is why h_ starts as
        // INVALID_HANDLE_VALUE and is checked before it is closed.
        ASSERT_TRUE(rig_.Started());
        h_ = CreateFileA(rig_.DevicePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the handle is closed while rig_ still exists,
        // also after a test has removed the device.
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }

    // 0 or the last error; `returned` gets the reply length.
    uint32_t Io(uint32_t code, const void* in, uint32_t inLength, void* out = nullptr,
                uint32_t outLength = 0, uint32_t* returned = nullptr) {
        // The call gets a local length, so `returned` may be null. It is stored on failure too.
        uint32_t r = 0;
        const bool ok = DeviceIoControl(h_, code, in, inLength, out, outLength, &r, nullptr);
        if (returned) *returned = r;
        return ok ? 0 : GetLastError();
    }
    uint32_t Set(uint32_t code, uint32_t value) { return Io(code, &value, 4); }
    uint32_t Get(uint32_t code) {
        // The preset makes a request that reports success but writes no value show up in the
        // comparison.
        uint32_t v = 0xDEAD;
        EXPECT_EQ(Io(code, nullptr, 0, &v, 4), 0u);
        return v;
    }
    uint32_t ReadReg(uint32_t offset, uint32_t* value) {
        return Io(IOCTL_TAVO3_READ_REGISTER, &offset, 4, value, 4);
    }
    uint32_t WriteReg(uint32_t offset, uint32_t value) {
        // The request is the offset followed by the value, 8 bytes in all.
        uint32_t in[2] = {offset, value};
        return Io(IOCTL_TAVO3_WRITE_REGISTER, in, 8);
    }
    // Start the transfer and let the two lines that only start it pass.
    void Start(uint32_t netLineSize = 64) {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(Set(IOCTL_TAVO3_WRITE_NET_LINE_SIZE, netLineSize), 0u);
        ASSERT_EQ(Io(IOCTL_TAVO3_START_DMA, nullptr, 0), 0u);
        // Two calls, not Step(2): the lines of one Step share one interrupt, so Step(2) would add
        // to the lost interrupts that some tests expect to be 0.
        rig_.board().Step(1);
        rig_.board().Step(1);
    }
    // Reads all it can; returns the line words.
    std::vector<uint32_t> ReadLines(uint32_t size, uint32_t maxLines,
                                    std::vector<uint8_t>* data = nullptr) {
        // A reply holds the data of all n lines first and then n 4-byte line words, so each line
        // costs size + 4 bytes.
        std::vector<uint8_t> buffer(maxLines * (size + 4));
        uint32_t read = 0;
        EXPECT_TRUE(
                ReadFile(h_, buffer.data(), static_cast<uint32_t>(buffer.size()), &read, nullptr));
        // n comes from the bytes delivered, not from maxLines, because the words follow directly
        // after the last line delivered. With 255 lines of 64 bytes, read is 17340 and the words
        // begin at 16320.
        const uint32_t n = read / (size + 4);
        std::vector<uint32_t> words(n);
        // With no lines there is nothing to copy, and an empty vector may have a null data
        // pointer.
        if (n) std::memcpy(words.data(), buffer.data() + size_t(n) * size, 4 * n);
        // The caller gets the whole buffer at its full size; only the first `read` bytes come from
        // the driver.
        if (data) *data = buffer;
        return words;
    }
    // Enters one reject record and returns 0 or the error. On success reply[0] is the start
    // position actually used, which may lie later than the one asked for, and reply[1] the last
    // processed position. Kind 0 puts the mask in the rejecter field, other kinds in the box
    // detect field.
    uint32_t RejectPattern(uint8_t kind, uint32_t start, uint32_t stop, uint32_t mask,
                           uint32_t reply[2]) {
        RejectPatternRecord r{};
        r.kind = kind;
        r.start = start;
        r.stop = stop;
        (kind == 0 ? r.rejecterMask : r.boxDetectMask) = mask;
        std::memcpy(reply, &r, 8);
        // One buffer serves as input and output, so the reply overwrites the first 8 bytes of the
        // record. Kind 2 asks for no output, and `reply` then shows the record's own first bytes.
        uint8_t buffer[40];
        std::memcpy(buffer, &r, 40);
        const uint32_t status =
                Io(IOCTL_TAVO3_REJECT_PATTERN, buffer, 40, buffer, kind == 2 ? 0 : 8);
        std::memcpy(reply, buffer, 8);
        return status;
    }

    sim::Tavo3Rig rig_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(Tavo3DriverTest, RegisterRangesAndLengthsAreRefusedWithTheirCodes) {
    uint32_t v = 0;
    struct Case {
        bool read;
        uint32_t offset;
        uint32_t error;
    } cases[] = {
            {true, 0x1024, 0xE004029A},
            {true, 0x1281, 0xE004029A},
            {false, 0x10F0, 0xE004029B},
            {false, 0x1BFC, 0xE004029B},
            {true, 0x1C00, ERROR_INVALID_PARAMETER},
            {false, 0x1C00, ERROR_INVALID_PARAMETER},
            {true, 0x1020, 0},
            {false, 0x1094, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read ? ReadReg(c.offset, &v) : WriteReg(c.offset, 0x55), c.error)
                << std::hex << c.offset;
    }
    // The last case of the table wrote 0x55 here, so an accepted write does reach the board.
    EXPECT_EQ(rig_.board().Register(0x1094), 0x55u);
    // A refused length changes nothing.
    uint32_t in[2] = {0x1090, 7};
    // One byte short of offset and value. The register keeps 0, so the length is checked before
    // anything is written.
    EXPECT_EQ(Io(IOCTL_TAVO3_WRITE_REGISTER, in, 7), ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(rig_.board().Register(0x1090), 0u);
    // The output length must be exactly 4; a larger buffer is refused as well.
    EXPECT_EQ(Io(IOCTL_TAVO3_READ_REGISTER, in, 4, &v, 8), ERROR_INVALID_USER_BUFFER);
    // This is function 0x810, which has no code between 0x80F and 0x811.
    EXPECT_EQ(Io(0x80002040, nullptr, 0), ERROR_INVALID_FUNCTION);
}

TEST_F(Tavo3DriverTest, FirmwareTextComesFromTheStartSnapshot) {
    char text[80] = {};
    uint32_t returned = 0;
    // The text needs 64 characters and a closing zero, so 64 bytes are one too few.
    EXPECT_EQ(Io(IOCTL_TAVO3_GET_FIRMWARE_VERSION, nullptr, 0, text, 64, &returned),
              ERROR_INVALID_PARAMETER);
    ASSERT_EQ(Io(IOCTL_TAVO3_GET_FIRMWARE_VERSION, nullptr, 0, text, 65, &returned), 0u);
    EXPECT_EQ(returned, 65u);
    EXPECT_EQ(std::string(text, 19), "TAVO3 SIM REV 1.5.0");
    EXPECT_EQ(text[64], 0);
    // The descriptor table has replaced the text on the board.
    EXPECT_NE(rig_.board().Register(0x10), 0u);
    // In a 32-bit word this equality holds only if the top four bits are clear.
    EXPECT_EQ(rig_.board().Register(0x10) << 4 >> 4, rig_.board().Register(0x10));
}

TEST_F(Tavo3DriverTest, NetLineSizeProgramsTheTransferLength) {
    // The transfer length counts 16-byte units, rounded up, and includes the 0x40-byte header: 100
    // + 64 = 164 bytes gives 11, 96 + 64 = 160 gives 10, and 32704 + 64 gives 2048. The order of
    // the cases matters, since the refused 32705 must leave the 2048 of the case before it.
    struct Case {
        uint32_t size;
        uint32_t error;
        uint32_t units;
    } cases[] = {
            {100, 0, 11}, {96, 0, 10}, {32704, 0, 2048}, {32705, ERROR_INVALID_PARAMETER, 2048}};
    // Sets bits above the length field, so that each case also shows that the driver changes the
    // length alone.
    ASSERT_EQ(WriteReg(0x1020, 0xC0000), 0u);
    for (const Case& c : cases) {
        EXPECT_EQ(Set(IOCTL_TAVO3_WRITE_NET_LINE_SIZE, c.size), c.error);
        EXPECT_EQ(rig_.board().Register(0x1020), 0xC0000u | c.units) << c.size;
    }
}

TEST_F(Tavo3DriverTest, UnreadLinesKeepTheNewest255AndCountTheRest) {
    Start(64);
    // One interrupt per line, so lines are lost for want of reading only and the lost interrupt
    // count stays 0.
    for (int i = 0; i < 300; ++i) rig_.board().Step(1);
    std::vector<uint8_t> data;
    auto words = ReadLines(64, 400, &data);
    ASSERT_EQ(words.size(), 255u);
    EXPECT_EQ(words.front(), 2u + 45);  // line numbers: the first two only started the transfer
    EXPECT_EQ(words.back(), 2u + 299);
    EXPECT_EQ(Get(IOCTL_TAVO3_GET_LOST_DMA_CYCLES), 45u);
    EXPECT_EQ(Get(IOCTL_TAVO3_GET_LOST_IRQS), 0u);
    EXPECT_TRUE(ReadLines(64, 10).empty());  // nothing ready: success, 0 bytes
    // A read too short for one record delivers nothing and loses nothing.
    rig_.board().Step(1);
    // One record is 64 + 4 = 68 bytes, so 67 is the longest read that cannot hold one. `read`
    // starts at 1 to show that it is really set to 0.
    uint8_t small[67];
    uint32_t read = 1;
    EXPECT_TRUE(ReadFile(h_, small, sizeof small, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(ReadLines(64, 10).size(), 1u);
}

TEST_F(Tavo3DriverTest, CounterAcrossTheWrapProcessesEachLineAndCountsCoalescedInterrupts) {
    ASSERT_EQ(Set(IOCTL_TAVO3_WRITE_NET_LINE_SIZE, 32), 0u);
    ASSERT_EQ(Io(IOCTL_TAVO3_START_DMA, nullptr, 0), 0u);
    // The two starting lines take 0xFFFC and 0xFFFD, which puts the 16-bit wrap inside the next
    // three lines.
    rig_.board().SetLineCounter(0xFFFC);
    rig_.board().Step(1);
    rig_.board().Step(1);
    // Three lines with a single interrupt: all three must be delivered, and the two interrupts
    // that never came are counted as lost.
    rig_.board().Step(3);
    EXPECT_EQ(ReadLines(32, 10), (std::vector<uint32_t>{0xFFFE, 0xFFFF, 0x0000}));
    EXPECT_EQ(Get(IOCTL_TAVO3_GET_LOST_IRQS), 2u);
    // An interrupt that is not the board's is not claimed; a second-source one is.
    EXPECT_FALSE(rig_.board().RaiseInterrupt(false));
    EXPECT_TRUE(rig_.board().RaiseInterrupt(true));
    // Claiming the second source also clears its bit in the register.
    EXPECT_EQ(rig_.board().Register(0x10C0) & 1, 0u);
}

TEST_F(Tavo3DriverTest, LateInterruptsAtTheStartNeitherSkipNorInventLines) {
    // One interrupt for the two starting lines and three more: those three are read.
    ASSERT_EQ(Set(IOCTL_TAVO3_WRITE_NET_LINE_SIZE, 32), 0u);
    ASSERT_EQ(Io(IOCTL_TAVO3_START_DMA, nullptr, 0), 0u);
    rig_.board().Step(5);
    EXPECT_EQ(ReadLines(32, 10), (std::vector<uint32_t>{2, 3, 4}));
    // An interrupt of the last transfer that comes after the next start has no new line:
    // it starts nothing, so the next start's lines are the board's first three.
    ASSERT_EQ(Io(IOCTL_TAVO3_STOP_DMA, nullptr, 0), 0u);
    ASSERT_EQ(Io(IOCTL_TAVO3_START_DMA, nullptr, 0), 0u);
    EXPECT_FALSE(rig_.board().RaiseInterrupt(false));
    for (int i = 0; i < 5; ++i) rig_.board().Step(1);
    EXPECT_EQ(ReadLines(32, 10), (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(Tavo3DriverTest, EncoderPositionsWithDirectionOne) {
    ASSERT_EQ(Set(IOCTL_TAVO3_SET_TIME_STAMP_SOURCE, 2), 0u);
    ASSERT_EQ(Set(IOCTL_TAVO3_SET_ENCODER_DIRECTION, 1), 0u);
    EXPECT_EQ(Set(IOCTL_TAVO3_SET_ENCODER_DIRECTION, 2), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(Set(IOCTL_TAVO3_SET_ENCODER_MODE, 1), 0u);
    EXPECT_EQ(rig_.board().Register(0x10C0) & (1u << 28), 1u << 28);
    // The belt stands still, so every line, the starting ones included, has the same position.
    rig_.board().SetEncoderCountsPerLine(0);
    rig_.board().SetBeltPosition(0x3000);
    // Direction 1 mirrors the 14-bit position: 0x3FFF - 0x3000 = 0x0FFF. Switching the direction
    // takes effect on the next reading, without a restart.
    EXPECT_EQ(Get(IOCTL_TAVO3_GET_TIME_STAMP), 0x0FFFu);
    ASSERT_EQ(Set(IOCTL_TAVO3_SET_ENCODER_DIRECTION, 0), 0u);
    EXPECT_EQ(Get(IOCTL_TAVO3_GET_TIME_STAMP), 0x3000u);
    ASSERT_EQ(Set(IOCTL_TAVO3_SET_ENCODER_DIRECTION, 1), 0u);
    // The line at 0x0FFF switches a rejecter there; its line word comes from the DMA header.
    uint32_t reply[2];
    ASSERT_EQ(RejectPattern(0, 0x0FFF, 0x0FFF, 0x80, reply), 0u);
    Start(32);
    // The starting lines leave the table entry in place, so the switching still shows up after the
    // log is cleared.
    rig_.board().ClearOutputLog();
    rig_.board().Step(1);
    auto log = rig_.board().OutputLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].offset, 0x1084u);
    EXPECT_EQ(log[0].value, 0x80u);
    EXPECT_EQ(ReadLines(32, 4), (std::vector<uint32_t>{0x0FFF}));
}

TEST_F(Tavo3DriverTest, BeltEncoderPulsesPerSecond) {
    ASSERT_EQ(Set(IOCTL_TAVO3_SET_TIME_STAMP_SOURCE, 1), 0u);
    ASSERT_EQ(Set(IOCTL_TAVO3_SET_INTERRUPTS_PER_SEC, 1000), 0u);
    rig_.board().SetEncoderCountsPerLine(0.5);
    Start(32);
    for (int i = 0; i < 40; ++i) rig_.board().Step(1);
    // Half a count per line at 1000 lines per second gives 500.
    EXPECT_EQ(Get(IOCTL_TAVO3_GET_BEPS_PER_SEC), 500u);
    // Source 1 line words carry the position and the controller's further bits.
    auto words = ReadLines(32, 100);
    ASSERT_EQ(words.size(), 40u);
    // The position takes the low 14 bits, so bits 14 and 15 must be clear.
    EXPECT_EQ(words.back() & 0xC000, 0u);
}

TEST_F(Tavo3DriverTest, RejectWindowAndVerifyWordsInTheOutputEdgeLog) {
    uint32_t reply[2];
    ASSERT_EQ(RejectPattern(0, 10, 12, 0x01, reply), 0u);
    // The start lies ahead of the last position, so it is used unchanged.
    EXPECT_EQ(reply[0], 10u);
    // Kind 0 needs its 8-byte reply; a refused record changes nothing.
    uint8_t record[40] = {0};
    EXPECT_EQ(Io(IOCTL_TAVO3_REJECT_PATTERN, record, 40, record, 4), ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(Io(IOCTL_TAVO3_REJECT_PATTERN, record, 39, record, 8), ERROR_INVALID_USER_BUFFER);
    record[0] = 3;
    EXPECT_EQ(Io(IOCTL_TAVO3_REJECT_PATTERN, record, 40, record, 8), ERROR_INVALID_PARAMETER);

    // No transfer is running yet, so the command goes out at once as a pulse: the word, at least
    // 49 microseconds, then 0. Rejecter 2 becomes 3 in bits 16 and up, and the interval 4000 / 4 =
    // 1000 from bit 21.
    RejectVerifyRecord v{};
    v.operation = 0;
    v.rejecter = 2;
    v.interval = 4000;
    rig_.board().ClearOutputLog();
    ASSERT_EQ(Io(IOCTL_TAVO3_REJECT_VERIFY, &v, 24), 0u);
    auto log = rig_.board().OutputLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].value, (3u << 16) | (1000u << 21));
    EXPECT_EQ(log[1].value, 0u);
    EXPECT_GE(log[1].timeNs - log[0].timeNs, 49000);
    // 10000 / 4 = 2500 does not fit the 11-bit field and is cut to 0x7FF.
    v.interval = 10000;
    rig_.board().ClearOutputLog();
    ASSERT_EQ(Io(IOCTL_TAVO3_REJECT_VERIFY, &v, 24), 0u);
    EXPECT_EQ(rig_.board().OutputLog()[0].value >> 21, 0x7FFu);
    EXPECT_EQ(Io(IOCTL_TAVO3_REJECT_VERIFY, &v, 16), ERROR_INVALID_USER_BUFFER);

    Start(32);
    rig_.board().ClearOutputLog();
    // These are the lines numbered 2 to 15. The window 10 to 12 switches on at 10 and off at 13;
    // the log counts lines from 1, hence 11 and 14.
    for (int i = 0; i < 14; ++i) rig_.board().Step(1);
    log = rig_.board().OutputLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].value, 1u);
    EXPECT_EQ(log[0].line, 11u);  // the line numbered 10
    EXPECT_EQ(log[1].value, 0u);
    EXPECT_EQ(log[1].line, 14u);

    // A start that lies behind the last position moves ahead of it.
    ASSERT_EQ(RejectPattern(1, 2, 20, 0x1, reply), 0u);
    // Start 2 is 13 behind the last position 15, so it moves to 15 + 2.
    EXPECT_EQ(reply[0], 17u);  // lines 2 to 15 were processed
    EXPECT_EQ(reply[1], 15u);
}

TEST_F(Tavo3DriverTest, BufferWindowAndCableRecord) {
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    // 999 is no multiple of 4, so the odd bytes at the end must survive the round trip too.
    ASSERT_EQ(Io(IOCTL_TAVO3_WRITE_BUFFER_WINDOW, data.data(), 999), 0u);
    std::vector<uint8_t> back(1000, 0);
    uint32_t returned = 0;
    ASSERT_EQ(Io(IOCTL_TAVO3_READ_BUFFER_WINDOW, nullptr, 0, back.data(), 999, &returned), 0u);
    EXPECT_EQ(returned, 999u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 999, back.begin()));
    // Lengths past the window are refused and change nothing.
    std::vector<uint8_t> big(sim::Tavo3Board::kWindowLength + 4, 0xEE);
    EXPECT_EQ(Io(IOCTL_TAVO3_WRITE_BUFFER_WINDOW, big.data(), static_cast<uint32_t>(big.size())),
              ERROR_INVALID_USER_BUFFER);
    ASSERT_EQ(Io(IOCTL_TAVO3_READ_BUFFER_WINDOW, nullptr, 0, back.data(), 4), 0u);
    EXPECT_EQ(back[1], data[1]);

    Tavo3CableCompData record{12, 8, 5}, got{};
    EXPECT_NE(Io(IOCTL_TAVO3_CABLE_COMP_DATA, nullptr, 0, &got, 12), 0u);  // none kept yet
    // The buffer lengths choose the direction: 12 bytes in stores the record, 12 bytes out reads
    // it back, and both at once are refused.
    ASSERT_EQ(Io(IOCTL_TAVO3_CABLE_COMP_DATA, &record, 12), 0u);
    ASSERT_EQ(Io(IOCTL_TAVO3_CABLE_COMP_DATA, nullptr, 0, &got, 12), 0u);
    EXPECT_EQ(got.ports, 12u);
    EXPECT_EQ(got.maxBoardsOnPort, 5u);
    EXPECT_EQ(Io(IOCTL_TAVO3_CABLE_COMP_DATA, &record, 12, &got, 12), ERROR_INVALID_USER_BUFFER);
}

TEST_F(Tavo3DriverTest, StoppedDeviceIsNotReadyAndRemovalRestoresTheIdentification) {
    // The handle stays open throughout. A stopped device answers not ready, and only removal turns
    // that into not connected and takes the device path away.
    ASSERT_EQ(rig_.host().SendPnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    uint32_t v;
    EXPECT_EQ(ReadReg(0x1020, &v), ERROR_NOT_READY);
    uint8_t buffer[64];
    uint32_t read;
    EXPECT_FALSE(ReadFile(h_, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    rig_.Stop();
    EXPECT_EQ(ReadReg(0x1020, &v), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(rig_.DevicePath().empty());
}

TEST_F(Tavo3DriverTest, LostBoardRemovesTheDevice) {
    rig_.board().Unplug();
    // The loss is noticed some time after the unplugging, so the checks below must wait for it.
    ASSERT_TRUE(rig_.host().WaitForBoardLoss(5000));
    uint32_t v;
    EXPECT_EQ(ReadReg(0x1020, &v), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(rig_.DevicePath().empty());
}

}  // namespace

namespace {

// The conveyor's running input (bit 12 of input register A) and products passing the beam: a
// product's lines at its transmission at the start of every period, the belt's between them.
TEST(Tavo3BoardArguments, ConveyorInputAndProductsFollowTheArguments) {
    // Read32 and Write32 take addresses that include the register base, unlike Register(), which
    // takes the bare offset.
    constexpr uint64_t kInputs = sim::Tavo3Board::kRegisterBase + 0x1040;
    constexpr uint64_t kOutputs = sim::Tavo3Board::kRegisterBase + 0x1080;
    sim::Tavo3Board still(sim::Tavo3Board::ParseArguments("free=0,xrayon=1"));
    EXPECT_EQ(still.Read32(kInputs) & (1u << 12), 0u);
    // A period of 10 lines, of which 3 belong to a product with transmission 0.25.
    sim::Tavo3Board board(sim::Tavo3Board::ParseArguments("free=0,xrayon=1,belt=1,products=10/3/0.25"));
    EXPECT_NE(board.Read32(kInputs) & (1u << 12), 0u);
    board.Write32(kOutputs, 0x1);  // X-rays on: both inputs
    EXPECT_EQ(board.Read32(kInputs) & ((1u << 12) | (1u << 20)), (1u << 12) | (1u << 20));
    std::vector<double> seen;
    for (int line = 1; line <= 21; ++line) {
        board.Step();
        seen.push_back(board.Transmission());
    }
    std::vector<double> expected;
    for (int line = 1; line <= 21; ++line) expected.push_back(line % 10 < 3 ? 0.25 : 1.0);
    EXPECT_EQ(seen, expected);
}

// The X-ray-on input (bit 20 of input register A) follows the X-ray output as a machine's
// generator reports it, unless the arguments say the generator never does.
TEST(Tavo3BoardArguments, XRaysAreReportedAsSwitchedUnlessTurnedOff) {
    constexpr uint64_t kInputs = sim::Tavo3Board::kRegisterBase + 0x1040;
    constexpr uint64_t kOutputs = sim::Tavo3Board::kRegisterBase + 0x1080;
    const struct {
        const char* arguments;
        bool reported;
    } cases[] = {{"free=0", true}, {"free=0,belt=1", true}, {"free=0,xrayon=1", true},
                 {"free=0,xrayon=0", false}};
    for (const auto& c : cases) {
        sim::Tavo3Board board(sim::Tavo3Board::ParseArguments(c.arguments));
        // Before the output is switched on the input is clear in every case, even with xrayon=1.
        EXPECT_EQ(board.Read32(kInputs) & (1u << 20), 0u) << c.arguments;
        board.Write32(kOutputs, 0x1);  // X-rays on
        EXPECT_EQ((board.Read32(kInputs) & (1u << 20)) != 0, c.reported) << c.arguments;
        // The input must drop again with the output, so it is not latched.
        board.Write32(kOutputs, 0x0);  // and off again
        EXPECT_EQ(board.Read32(kInputs) & (1u << 20), 0u) << c.arguments;
    }
}

}  // namespace
