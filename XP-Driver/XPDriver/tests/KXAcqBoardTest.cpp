// The simulated second-generation board at its ports, as the driver's peer: boot logic,
// nvRAM and line reports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "XP-Driver/XPDriver/KXAcqRegisters.h"
#include "simulators/board/KXAcqBoard.h"

using namespace kxacqreg;
using sim::KXAcqBoard;

namespace {

constexpr uint64_t kPorts = KXAcqBoard::kPortBase;
constexpr uint64_t kWindow1 = KXAcqBoard::kWindow1Base;

// Host memory at bus address 0x1000'0000 and a count of asserted interrupts.
class FakeBus : public wdm::BusHost {
public:
    std::vector<uint8_t> memory = std::vector<uint8_t>(16 * kDmaBufferSize);
    int interrupts = 0;
    void* HostMemory(uint64_t address, size_t length) override {
        if (address < kBase || address - kBase + length > memory.size()) return nullptr;
        return memory.data() + (address - kBase);
    }
    bool Interrupt(uint32_t) override {
        ++interrupts;
        return true;
    }
    void BoardLost() override {}
    static constexpr uint64_t kBase = 0x10000000;
};

// Sends configuration words the way the driver's boot does, bit by bit on the rising clock.
void Clock(KXAcqBoard& board, uint32_t& word, const std::vector<uint8_t>& bytes) {
    auto send = [&] { board.Write32(kPorts + kOutgoingMailbox1, word); };
    for (uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            word = (b >> bit) & 1 ? (word | kConfigData) & ~kConfigClock
                                  : word & ~(kConfigClock | kConfigData);
            send();
            word |= kConfigClock;
            send();
        }
    }
}

TEST(KXAcqBoardTest, BootLogicAnswersTheHandshakeUntilAWholeStreamConfiguresIt) {
    KXAcqBoard board;
    uint32_t word = kConfigResetBits | kConfigHandshake;
    board.Write32(kPorts + kOutgoingMailbox1, word);
    EXPECT_TRUE(board.Read32(kPorts + kMbef) & kHandshakeAnswer);
    EXPECT_EQ(board.Read32(kWindow1 + kVersion), 0xFFFFFFFFu);  // nothing behind the window
    word &= ~kConfigHandshake;
    board.Write32(kPorts + kOutgoingMailbox1, word);
    EXPECT_FALSE(board.Read32(kPorts + kMbef) & kHandshakeAnswer);

    auto image = KXAcqBoard::MakeFpgaImage(300, 3);
    image.push_back(0xA5);  // after the stream: taken on the clock, not part of it
    Clock(board, word, image);
    EXPECT_TRUE(board.FpgaConfigured());
    const auto log = board.BitLog();
    ASSERT_EQ(log.size(), image.size() * 8);
    EXPECT_EQ(std::vector<uint8_t>(log.end() - 8, log.end()),
              (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1}));
    board.Write32(kPorts + kOutgoingMailbox1, word | kConfigHandshake);
    EXPECT_FALSE(board.Read32(kPorts + kMbef) & kHandshakeAnswer);  // configured: no answer
    EXPECT_EQ(board.Read32(kWindow1 + kVersion), 0x0702u);

    // The add-on reset loses the configuration; a stream with a wrong sum does not load.
    board.Write32(kPorts + kMcsr, 0x0F000100);
    EXPECT_FALSE(board.FpgaConfigured());
    EXPECT_TRUE(board.BitLog().empty());
    image = KXAcqBoard::MakeFpgaImage(300);
    image.back() ^= 1;
    Clock(board, word, image);
    EXPECT_FALSE(board.FpgaConfigured());
}

TEST(KXAcqBoardTest, NvramThroughTheUpperHalfOfMcsr) {
    KXAcqBoard::Settings settings;
    settings.nvramBusyReads = 3;
    KXAcqBoard board(settings);
    auto wait = [&] {
        uint16_t v;
        int reads = 0;
        while ((v = board.Read16(kPorts + kNvram)) & kNvBusy) ++reads;
        EXPECT_EQ(reads, 3);
        return v;
    };
    auto address = [&](uint16_t a) {
        board.Write16(kPorts + kNvram, kNvLoadLow | (a & 0xFF));
        board.Write16(kPorts + kNvram, kNvLoadHigh | (a >> 8));
        wait();
    };
    address(0x0102);
    board.Write16(kPorts + kNvram, kNvWrite | 0x5A);
    wait();
    EXPECT_EQ(board.Nvram(0x0102), 0x5A);
    address(2);
    board.Write16(kPorts + kNvram, kNvRead);
    EXPECT_EQ(wait() & 0xFF, 4);  // the size byte
    board.SetNvramStuck(true);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(board.Read16(kPorts + kNvram) & kNvBusy);
}

TEST(KXAcqBoardTest, LinesLandInTheProgrammedBuffersAndTheCounterIsReported) {
    KXAcqBoard::Settings settings;
    settings.configured = true;
    KXAcqBoard board(settings);
    FakeBus bus;
    board.Attach(&bus);
    for (uint32_t k = 0; k < 16; ++k)
        board.Write32(kWindow1 + kDmaBufferAddress + 4 * k, FakeBus::kBase + k * kDmaBufferSize);
    board.Write32(kPorts + kIntcsr, 0x00021000);
    board.SetLineCounter(0xFFFE);
    // 0x20 words a line, 4 lines a buffer.
    board.Write32(kWindow1 + kGeneral, kDmaEnable | (2u << 24) | 0x20);
    board.Step(5);
    EXPECT_EQ(bus.interrupts, 2);  // the report at the start, then the one after the lines
    EXPECT_TRUE(board.Read32(kPorts + kIntcsr) & kIncomingPending);
    EXPECT_EQ(board.Read32(kPorts + kIncomingMailbox1), 0x0003u);
    // Line 4 is the first of buffer 1; the line after the fifth stays empty.
    uint16_t first;
    std::memcpy(&first, bus.memory.data() + kDmaBufferSize, 2);
    EXPECT_EQ(first, settings.pixels.Value(0, false));
    std::memcpy(&first, bus.memory.data() + kDmaBufferSize + 128, 2);
    EXPECT_EQ(first, 0);
    board.Write32(kPorts + kIntcsr, kIncomingPending | 0x1000);  // acknowledged
    EXPECT_FALSE(board.Read32(kPorts + kIntcsr) & kPendingMask);
    board.PostMessage(0x1234);
    EXPECT_EQ(board.Read32(kPorts + kIncomingMailbox1), 0x12340003u);
    board.Attach(nullptr);
}

}  // namespace
