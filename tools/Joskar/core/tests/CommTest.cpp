/*
 * Drives Comm against a simulated board and checks what the board received, stored and answered. A
 * test constructs the board first and then calls Connect(), because polling has to find it already
 * served. Requests are judged by the board's log and memory, mostly after the query round trip of
 * Settled() or Codes(); reads and faults are judged by the returned error code, the log lines and
 * whether the connection survives.
 */
#include <chrono>
#include <numeric>

#include "tools/Joskar/core/tests/Fixture.h"

namespace joskar::test {
namespace {

using Layout = sim::GenBootSim::Layout;

// One program memory region (type 1) of 0x400 addresses at 0x1000, so Memory(0)[i] is the byte at
// address 0x1000 + i.
Layout SmallBoard(uint8_t family = 1) {
    Layout l;
    l.family = family;
    l.regions = {{1, 0x1000, 0x400}};
    l.extended = false;
    return l;
}

class CommTest : public BoardTest {};

TEST_F(CommTest, RequestsStartWithReportIdZeroAndEndThePayloadAtOffset64) {
    sim::GenBootSim board(SmallBoard());
    Connect();
    const uint8_t three[3] = {0x11, 0x22, 0x33};
    // The end address is exclusive: 0x1000 to 0x1003 is three bytes. The fourth argument is the
    // word size, here 1, so nothing is padded.
    ASSERT_EQ(comm_.Program(0x1000, 58, 1, 1, 1, 0x1003, three), Comm::Ok);
    // With 2-byte words the final 3 bytes are padded to a whole word with 0xFF.
    ASSERT_EQ(comm_.Program(0x1010, 58, 1, 2, 1, 0x1013, three), Comm::Ok);
    const auto log = Settled(board);
    ASSERT_EQ(log.size(), 4u);
    // The report id is at offset 0 and the size at offset 6. Data is aligned to the end of the
    // report: three bytes occupy 62 to 64, and offset 61 stays 0.
    const auto& r = log[0].report;
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], Comm::ProgramDeviceCmd);
    EXPECT_EQ(r[2] | r[3] << 8, 0x1000);
    EXPECT_EQ(r[6], 3);
    EXPECT_EQ(r[61], 0);
    EXPECT_EQ(r[62], 0x11);
    EXPECT_EQ(r[63], 0x22);
    EXPECT_EQ(r[64], 0x33);
    EXPECT_EQ(log[1].code, Comm::ProgramCompleteCmd);
    const auto& padded = log[2].report;
    EXPECT_EQ(padded[6], 4);
    EXPECT_EQ((std::vector<uint8_t>(padded.begin() + 61, padded.end())),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF}));
    EXPECT_EQ(board.Memory(0)[0x10], 0x11);
    EXPECT_EQ(board.Memory(0)[0x12], 0x33);
}

TEST_F(CommTest, PacketsCarryWholeWordsAndAdvanceByTheirAddresses) {
    sim::GenBootSim board(SmallBoard(3));
    Connect();
    // 58 bytes do not hold a whole number of 4-byte words, so a packet carries 56, and 112 bytes
    // make exactly two packets.
    std::vector<uint8_t> data(112);
    std::iota(data.begin(), data.end(), 0);
    ASSERT_EQ(comm_.Program(0x1000, 58, 1, 4, 3, 0x1000 + 112, data.data()), Comm::Ok);
    const auto log = Settled(board);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].size, 56);
    EXPECT_EQ(log[1].address, 0x1000u + 56);
    EXPECT_EQ(log[1].size, 56);
    EXPECT_EQ(log[2].code, Comm::ProgramCompleteCmd);
    const auto memory = board.Memory(0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin()));
}

TEST_F(CommTest, BlankPacketsAreSkippedAndGapsClosedWithProgramComplete) {
    sim::GenBootSim board(SmallBoard());
    Connect();
    // Five packets of 58 bytes: data, blank, blank, data, blank.
    std::vector<uint8_t> data(5 * 58, 0xFF);
    // Index 3 lies in the first packet and 3 * 58 + 57 = 231 is the last byte of the fourth: one
    // written byte anywhere keeps a packet from being skipped.
    data[3] = 0x01;
    data[3 * 58 + 57] = 0x02;
    ASSERT_EQ(comm_.Program(0x1000, 58, 1, 2, 1, 0x1000 + 5 * 58, data.data()), Comm::Ok);
    // The first 6 closes the gap before the address jumps to the fourth packet; the second ends
    // the range, whose blank fifth packet is not sent.
    EXPECT_EQ(Codes(board), (std::vector<uint8_t>{5, 6, 5, 6}));
    // Codes() drops its query only from its own copy. The board's log keeps it, hence five entries
    // here and the 2 in the middle of the last check.
    ASSERT_EQ(board.Log().size(), 5u);
    EXPECT_EQ(board.Log()[2].address, 0x1000u + 3 * 58);
    // A range blank throughout sends its final complete alone.
    const std::vector<uint8_t> blank(100, 0xFF);
    ASSERT_EQ(comm_.Program(0x1000, 58, 1, 2, 1, 0x1000 + 100, blank.data()), Comm::Ok);
    EXPECT_EQ(Codes(board), (std::vector<uint8_t>{5, 6, 5, 6, 2, 6}));
}

TEST_F(CommTest, AQueryAnsweredWithAnotherCommandOrNotAtAllIsAWrongReply) {
    sim::GenBootSim board(SmallBoard());
    Connect();
    uint8_t reply[Comm::kReportSize];
    ASSERT_EQ(comm_.QueryDevice(reply), Comm::Ok);
    EXPECT_EQ(reply[0], 2);
    board.WrongCommand(true);
    EXPECT_EQ(comm_.QueryDevice(reply), Comm::WrongReply);
    EXPECT_EQ(comm_.GetExtendedQuery(reply), Comm::WrongReply);
    board.WrongCommand(false);
    board.SilentAfter(0);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(comm_.QueryDevice(reply), Comm::WrongReply);
    const auto waited = std::chrono::steady_clock::now() - begun;
    // Three windows of 100 ms, waited for rather than spun.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_TRUE(Logged("Timeout."));
    // A missing reply leaves the device open, unlike a failed write, which closes it.
    EXPECT_TRUE(comm_.IsConnected());
}

TEST_F(CommTest, AFailedWriteClosesTheDeviceAndLaterCommandsAreNotConnected) {
    auto board = std::make_unique<sim::GenBootSim>(SmallBoard());
    Connect();
    board->Unplug();
    EXPECT_EQ(comm_.Erase(), Comm::Failed);
    EXPECT_TRUE(Logged("Write failed."));
    EXPECT_FALSE(comm_.IsConnected());
    uint8_t reply[Comm::kReportSize];
    EXPECT_EQ(comm_.Erase(), Comm::NotConnected);
    EXPECT_EQ(comm_.QueryDevice(reply), Comm::NotConnected);
    EXPECT_EQ(comm_.SetConfigLock(true), Comm::NotConnected);
    const uint8_t one = 0;
    EXPECT_EQ(comm_.Program(0x1000, 58, 1, 1, 1, 0x1001, &one), Comm::NotConnected);
    comm_.PollUsb(0x04D8, 0x003C);
    EXPECT_FALSE(comm_.IsConnected());
}

TEST_F(CommTest, ReadBackRefusesRepliesOutsideWhatWasAskedAndPacketsBeyondTheField) {
    struct Case {
        int replySize;
        int bytesPerPacket;
        Comm::ErrorCode expected;
        size_t requests;  // reports the board received
    };
    // With -1 the board picks the reply size, and 100 bytes take two requests, 58 and 42. A bad
    // first reply ends the read after one. The data field holds 58 bytes, offsets 7 to 64 of the
    // report, so 59 is refused before anything is sent.
    const Case cases[] = {
        {-1, 58, Comm::Ok, 2},
        {0, 58, Comm::WrongReply, 1},   // would never advance
        {59, 58, Comm::WrongReply, 1},  // would overrun both buffers
        {40, 20, Comm::WrongReply, 1},  // more than asked
        {-1, 59, Comm::Failed, 0},      // a packet size the report cannot carry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replySize);
        sim::GenBootSim board(SmallBoard());
        for (int i = 0; i < 100; ++i) board.SetMemory(0, static_cast<size_t>(i), static_cast<uint8_t>(i));
        Connect();
        board.ReplySize(c.replySize);
        // A guard byte after the destination shows any overrun.
        std::vector<uint8_t> buffer(101, 0xEE);
        EXPECT_EQ(comm_.GetData(0x1000, static_cast<uint8_t>(c.bytesPerPacket), 1, 1, 0x1000 + 100,
                                buffer.data()),
                  c.expected);
        EXPECT_EQ(buffer[100], 0xEE);
        EXPECT_EQ(board.Log().size(), c.requests);
        if (c.expected == Comm::Ok) {
            for (int i = 0; i < 100; ++i) EXPECT_EQ(buffer[static_cast<size_t>(i)], i);
        }
        const uint8_t data[4] = {1, 2, 3, 4};
        if (c.bytesPerPacket > 58) {
            EXPECT_EQ(comm_.Program(0x1000, 59, 1, 1, 1, 0x1004, data), Comm::Failed);
        }
        // The next round serves a new board, so the connection to this one is given up first.
        comm_.Close();
    }
}

}  // namespace
}  // namespace joskar::test
