// USB boards through the kit layer against the served board, and the line pipeline's
// packet checks, corrections and joining on small hand-made blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "simulators/usbboard/UsbBoardSim.h"
#include "tools/Harnel/detectors/DetectorHub.h"

using namespace harnel;

namespace {

class RuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<testsupport::ScratchFolder>("harnel-runtime");
        setenv("TESSARO_RUNTIME_DIR", folder_->Path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<testsupport::ScratchFolder> folder_;
};
const auto* const kRuntime = ::testing::AddGlobalTestEnvironment(new RuntimeFolder);

// A 512-byte block of the board: packet k of line `id`, generation `generation`.
std::vector<uint8_t> Block(int k, uint16_t id, uint16_t generation = 5, uint16_t value = 0) {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0xAA, b[1] = 0xAA, b[2] = 0x55, b[3] = 0x55;
    b[4] = static_cast<uint8_t>(k);
    b[5] = static_cast<uint8_t>(id);
    b[21] = static_cast<uint8_t>(generation), b[22] = static_cast<uint8_t>(generation >> 8);
    b[23] = static_cast<uint8_t>(id), b[24] = static_cast<uint8_t>(id >> 8);
    for (int v = 0; v < 192; ++v) {
        b[128 + 2 * v] = static_cast<uint8_t>(value);
        b[129 + 2 * v] = static_cast<uint8_t>(value >> 8);
    }
    return b;
}

// A slot of two packets a line (384 diodes) that no board backs.
struct PipelineSlot {
    DetectorSlot slot;
    PipelineSlot(int diodes = 384) {
        slot.device = reinterpret_cast<void*>(uintptr_t{1});
        slot.activeDiodes = slot.totalDiodes = diodes;
        slot.lineRate = 100;
        slot.ResetTransfer();
    }
    ~PipelineSlot() { slot.device = nullptr; }
    int Take(const std::vector<std::vector<uint8_t>>& blocks) {
        std::vector<uint8_t> bytes;
        for (const auto& b : blocks) bytes.insert(bytes.end(), b.begin(), b.end());
        return slot.TakeTransfer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

}  // namespace

TEST(UsbPipeline, PacketChecksCountAndDropWhatTheyMust) {
    PipelineSlot p;
    std::vector<uint8_t> broken = Block(1, 0);
    broken[3] = 0x54;
    // A broken block between the packets is counted, the line still completes.
    EXPECT_EQ(p.Take({Block(0, 0), broken, Block(1, 0)}), 1);
    EXPECT_EQ(p.slot.badMagic, 1u);
    // A lost packet: the line's later packets are out of sequence, the line is dropped.
    PipelineSlot q(6 * 192);
    std::vector<std::vector<uint8_t>> lost = {Block(0, 0), Block(1, 0), Block(2, 0), Block(4, 0),
                                              Block(5, 0)};
    for (int k = 0; k < 6; ++k) lost.push_back(Block(k, 1));
    EXPECT_EQ(q.Take(lost), 1);
    EXPECT_EQ(q.slot.sequenceErrors, 2u);
    EXPECT_EQ(q.slot.currentLineId, 1);
    // Generation 5 ids run to 10001 and start again at 1: no gap; 9999 then 2 misses 3.
    PipelineSlot r;
    std::vector<std::vector<uint8_t>> blocks;
    for (const uint16_t id : {0, 1}) blocks.insert(blocks.end(), {Block(0, id), Block(1, id)});
    r.Take(blocks);
    r.slot.missedLines = 0, r.slot.lineIdGaps = 0;
    blocks.clear();
    r.Take({Block(0, 9999), Block(1, 9999)});
    r.slot.missedLines = 0, r.slot.lineIdGaps = 0;
    for (const uint16_t id : {10000, 10001, 1, 2})
        blocks.insert(blocks.end(), {Block(0, id), Block(1, id)});
    EXPECT_EQ(r.Take(blocks), 4);
    EXPECT_EQ(r.slot.lineIdGaps, 0u);
    r.Take({Block(0, 9999), Block(1, 9999), Block(0, 2), Block(1, 2)});
    EXPECT_EQ(r.slot.missedLines, 3u + 9999u - 3u);  // 3 to 9999, then 10000 to 2
}

// Generations 2 and 3, and those from 11 on, count the line ids in 16 bits: 65535 is followed
// by 0 without a gap, and a gap across the wrap counts the ids missing (9, not some 4 billion).
TEST(UsbPipeline, MissedLinesAcrossTheSixteenBitWrap) {
    for (const uint16_t generation : {2, 3, 11}) {
        SCOPED_TRACE("generation " + std::to_string(generation));
        PipelineSlot p;
        auto line = [&](uint16_t id) {
            return std::vector<std::vector<uint8_t>>{Block(0, id, generation), Block(1, id, generation)};
        };
        p.Take(line(65533));  // the first line is a gap from 0 already
        p.slot.missedLines = 0, p.slot.lineIdGaps = 0;
        for (const uint16_t id : {65534, 65535, 0, 1}) EXPECT_EQ(p.Take(line(id)), 1);
        EXPECT_EQ(p.slot.lineIdGaps, 0u);
        EXPECT_EQ(p.slot.missedLines, 0u);
        p.Take(line(65529));
        p.slot.missedLines = 0, p.slot.lineIdGaps = 0;
        p.Take(line(3));  // 65530 expected: 65530 to 65535 and 0 to 2 missed
        EXPECT_EQ(p.slot.lineIdGaps, 1u);
        EXPECT_EQ(p.slot.missedLines, 9u);
    }
}

TEST(UsbPipeline, NoiseCancellingMovesTheLineToItsTarget) {
    struct Case {
        int reference;  // diodes 4 to 19
        int expected0;  // value 0 of the stored line
    };
    for (const Case c : {Case{450, 1000 - 50}, Case{520, 1000}}) {
        PipelineSlot p(1024);
        p.slot.SetNoiseCancelling(20, 400);
        for (int i = 0; i < 1024; ++i)
            p.slot.currentLine[i] = static_cast<uint16_t>(i >= 4 && i < 20 ? c.reference : 1000);
        if (c.reference == 450) p.slot.currentLine[4] = 450 + 6;  // mean 450.375
        p.slot.StoreLine(7);
        EXPECT_EQ(p.slot.store[0].data[0], c.expected0);
        EXPECT_EQ(p.slot.store[0].id, 7);
    }
}

TEST(UsbPipeline, TdiReorderPutsTheListedDiodesFirst) {
    struct Case {
        std::vector<int> list;
        uint16_t firmware;
        std::vector<uint16_t> expected;  // the stored line, diode i sent as i
    };
    const Case cases[] = {
            {{0, 5}, 0x300, {0, 5, 1, 2, 3, 4, 6, 7, 8, 9}},
            {{3, 9}, 0x300, {3, 9, 0, 1, 2, 4, 5, 6, 7, 8}},
            // Out of order: nothing is skipped after the step back; the line stays 10 long.
            {{5, 2}, 0x300, {5, 2, 0, 1, 2, 3, 4, 6, 7, 8}},
            {{3, 3}, 0x300, {3, 3, 0, 1, 2, 4, 5, 6, 7, 8}},
            // Past the line's end the list stops.
            {{1, 40, 2}, 0x300, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9}},
            {{0, 5}, 0x400, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        PipelineSlot p(10);
        p.slot.diodesPerModule = 68;
        p.slot.tdiRemap = true;
        p.slot.firmwareVersion = c.firmware;
        p.slot.tdiRef68 = c.list;
        for (int i = 0; i < 10; ++i) p.slot.currentLine[i] = static_cast<uint16_t>(i);
        p.slot.StoreLine(1);
        const std::vector<uint16_t> stored(p.slot.store[0].data, p.slot.store[0].data + 10);
        EXPECT_EQ(stored, c.expected) << c.list.size() << " listed, firmware " << c.firmware;
    }
}

// A network line of no values (a UDP line of total 0, before any line sized the link's
// buffer) comes without a buffer: the last line's values are stored again, nothing is read.
TEST(UsbPipeline, LineOfNoValuesWithoutABufferStoresTheLastValues) {
    PipelineSlot p(300);
    std::vector<uint16_t> values(300, 7);
    p.slot.TakeLine(values.data(), 100);
    p.slot.TakeLine(nullptr, 0);
    EXPECT_EQ(p.slot.store[1].data[0], 7);
    EXPECT_EQ(p.slot.store[1].id.load(), 0);
    EXPECT_EQ(p.slot.storeWritePos, 2);
}

// Whole detectors: runs between the listed diodes of every length up to a module's, of whole
// vectors and not, straight from the receiver and from the assembled line.
TEST(UsbPipeline, TdiReorderOfLongLinesKeepsEveryOtherDiodeInOrder) {
    const std::vector<std::vector<int>> lists = {
            {0, 68, 136, 204, 272, 340, 408, 476, 544, 612, 680, 748, 816, 884, 952, 1020},
            {1, 17, 18, 35, 51, 84, 100, 117, 150, 183, 200, 1000},
    };
    for (const std::vector<int>& list : lists) {
        for (const bool received : {true, false}) {
            PipelineSlot p(1024);
            p.slot.diodesPerModule = 68;
            p.slot.tdiRemap = true;
            p.slot.firmwareVersion = 0x300;
            p.slot.tdiRef68 = list;
            std::vector<uint16_t> values(1024);
            for (int i = 0; i < 1024; ++i) values[size_t(i)] = static_cast<uint16_t>(3 * i + 1);
            if (received) {
                p.slot.TakeLine(values.data(), 1024);
            } else {
                std::memcpy(p.slot.currentLine, values.data(), values.size() * 2);
                p.slot.StoreLine(1);
            }
            std::vector<uint16_t> expected;
            for (const int i : list) expected.push_back(values[size_t(i)]);
            for (int i = 0; i < 1024; ++i)
                if (std::find(list.begin(), list.end(), i) == list.end())
                    expected.push_back(values[size_t(i)]);
            const std::vector<uint16_t> stored(p.slot.store[0].data, p.slot.store[0].data + 1024);
            EXPECT_EQ(stored, expected) << list.size() << " listed, "
                                        << (received ? "received" : "assembled");
        }
    }
}

// A receiver's line goes into the store without passing the assembled line: it must come out
// as the assembled line's corrections make it, one case a row.
TEST(UsbPipeline, ReceivedLinesAreStoredAsAssembledOnes) {
    struct Case {
        const char* what;
        bool remap, binning;
        int noise, delay, sent;  // noise boundary, delay lines, values handed over
    };
    const Case cases[] = {
            {"plain", false, false, 0, 0, 40},
            {"reordered", true, false, 0, 0, 40},
            {"reordered, noise cancelled", true, false, 20, 0, 40},
            {"binned", false, true, 0, 0, 40},
            {"reordered and binned", true, true, 0, 0, 40},
            {"delayed two lines", true, false, 0, 2, 40},
            {"shorter than the slot", true, false, 0, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipelineSlot direct(40), assembled(40);
        for (PipelineSlot* p : {&direct, &assembled}) {
            p->slot.diodesPerModule = 68;
            p->slot.firmwareVersion = 0x300;
            p->slot.tdiRemap = c.remap;
            p->slot.tdiRef68 = {0, 7, 20};  // 20: one past the end of a binned line
            p->slot.binning = c.binning;
            p->slot.SetNoiseCancelling(c.noise, 400);
            p->slot.delay.Set(c.delay);
        }
        for (int line = 0; line < 4; ++line) {
            uint16_t values[40];
            for (int i = 0; i < 40; ++i) values[i] = static_cast<uint16_t>(420 + 13 * line + 3 * i);
            direct.slot.TakeLine(values, c.sent);
            std::memcpy(assembled.slot.currentLine, values, static_cast<size_t>(c.sent) * 2);
            assembled.slot.StoreLine(0);
        }
        const int n = static_cast<int>(direct.slot.ActiveDiodes());
        for (int line = 0; line < 4; ++line) {
            const std::vector<uint16_t> got(direct.slot.store[line].data,
                                            direct.slot.store[line].data + n);
            const std::vector<uint16_t> want(assembled.slot.store[line].data,
                                             assembled.slot.store[line].data + n);
            EXPECT_EQ(got, want) << "line " << line;
        }
    }
}

// Master and slave lines of one letter joined side by side: into the reader's ring where it
// takes them whole, else through the group callback; the group's buffer never overflows.
TEST(UsbPipeline, JoinedLinesGoStraightIntoTheRing) {
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "into the ring" : "through the callback");
        auto hub = std::make_unique<DetectorHub>();
        DetectorSlot& master = hub->slots[2];
        DetectorSlot& slave = hub->slots[3];
        for (DetectorSlot* s : {&master, &slave}) {
            s->device = reinterpret_cast<void*>(uintptr_t{1});
            s->inUse = true;
            s->activeDiodes = s->totalDiodes = 300;
            s->linesReadyCallback = &DetectorHub::GroupJoiner;
        }
        master.typeCode = 17, slave.typeCode = 18;
        hub->RecomputeGroups();
        LineRing ring;
        int called = 0;
        hub->lineCallback = [&](DetectorHub* h, int group, const uint16_t* lines, int width, int count) {
            ++called;
            OnGroupLines(ring, 1, h->slots[2], group, lines, width, count);
        };
        if (direct) hub->ringOf = [&](int group) { return group == 1 ? &ring : nullptr; };
        // Two deliveries, the second past the end of the ring.
        for (const int lines : {3, LineRing::kLines}) {
            for (int j = 0; j < lines; ++j) {
                std::vector<uint16_t> m(300, static_cast<uint16_t>(j)), s(300, static_cast<uint16_t>(j + 5000));
                master.TakeLine(m.data(), 300);
                slave.TakeLine(s.data(), 300);
                if (j % 200 == 199 || j == lines - 1) master.UpdateRates(0, 0);
            }
        }
        EXPECT_EQ(called > 0, !direct);
        ASSERT_EQ(ring.lineLength, 600);
        EXPECT_EQ(ring.writeIndex, 3);  // 3 + 1024 lines in 1024 places
        const uint16_t* last = ring.lines.data() + 2 * 600;
        EXPECT_EQ(last[0], LineRing::kLines - 1);
        EXPECT_EQ(last[299], LineRing::kLines - 1);
        EXPECT_EQ(last[300], 5000 + LineRing::kLines - 1);
        EXPECT_EQ(last[599], 5000 + LineRing::kLines - 1);
        master.device = slave.device = nullptr;
    }
}

TEST(UsbPipeline, RatesAndTransferSizesFollowTheLineRate) {
    DetectorSlot slot;
    slot.totalDiodes = 1024;
    const std::pair<uint16_t, uint32_t> rates[] = {
            {100, 6 * 512}, {600, 30720}, {2000, 6 * 20 * 512}, {2500, 6 * 40 * 512}};
    for (const auto& [rate, bytes] : rates) {
        slot.lineRate = rate;
        slot.ResetTransfer();
        EXPECT_EQ(slot.packetsPerLine, 6);
        EXPECT_EQ(slot.transferBytes, bytes) << rate;
    }
    slot.pitch = 0.8f;
    slot.measuredLineRate = 600;
    EXPECT_EQ(slot.BeltSpeed(600), 29);
    EXPECT_EQ(slot.BeltSpeed(0), 29);
    slot.binning = true;
    EXPECT_EQ(slot.BeltSpeed(600), 58);
    EXPECT_EQ(DetectorSlot::ExposureForRate(500), 1988);
}

// A board served on USB: taken on arrival into its type's slot, streaming into the ring,
// its vendor requests as the board sees them, dropped on removal.
TEST(UsbBoard, AttachStreamAndDetach) {
    sim::UsbBoardSim board({1, 8, 128, 0, 4});
    DetectorHub hub;
    LineRing ring;
    std::atomic<int> adds{0}, removes{0};
    hub.notify = [&](int what) { (what ? removes : adds)++; };
    hub.lineCallback = [&](DetectorHub* h, int group, const uint16_t* lines, int width, int count) {
        OnGroupLines(ring, 0, h->slots[0], group, lines, width, count);
    };
    ASSERT_TRUE(hub.Open());
    ASSERT_TRUE(board.Plug());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return adds == 1; }));
    DetectorSlot& slot = hub.slots[0];
    EXPECT_EQ(slot.Name(), "A");
    EXPECT_EQ(slot.ActiveDiodes(), 1024u);
    EXPECT_EQ(slot.maxLineRate, 8000);
    EXPECT_EQ(slot.packetsPerLine, 6);
    EXPECT_EQ(slot.transferBytes, 30720u);
    EXPECT_EQ(board.CountRequests("40 B1 2050 "), 1u);
    EXPECT_EQ(board.CountRequests("40 B2 600 "), 1u);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const auto lengths = board.BulkLengths();
        return !lengths.empty() && lengths.back() == 30720;
    }));

    board.DropPacket(2, 3);
    board.QueueLines(5);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ring.writeIndex == 4; }));
    EXPECT_EQ(ring.lineLength, 1024);
    EXPECT_EQ(slot.sequenceErrors, 2u);   // packets 4 and 5 of line 2
    const int firsts[] = {0, 5, 15, 20};  // value 0 = 5 x line number
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ring.lines[static_cast<size_t>(i) * 1024], firsts[i]);
    EXPECT_EQ(ring.lines[1023], 1023);

    slot.lineRate = 500;
    ASSERT_TRUE(slot.SetExposure(0));
    ASSERT_TRUE(slot.SetExposure(1000));
    EXPECT_EQ(board.CountRequests("40 B3 1976 "), 1u);
    EXPECT_EQ(board.CountRequests("40 B3 988 "), 1u);

    const uint8_t serial[4] = {'S', 'N', '4', '2'};
    ASSERT_TRUE(slot.WriteEeprom(16, serial, 4));
    uint8_t back[6] = {};
    ASSERT_TRUE(slot.ReadEeprom(back, 15, 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 6), std::string("\xFFSN42\xFF"));
    EXPECT_FALSE(slot.ReadEeprom(back, 254, 6));  // past its end

    // The board's debug texts (mode bit 0x0200) reach the slot's callback.
    std::mutex textLock;
    std::string debugText;
    slot.debugTextCallback = [&](DetectorSlot*, const char* text) {
        std::lock_guard<std::mutex> hold(textLock);
        debugText = text;
    };
    ASSERT_TRUE(slot.EnableDebugMessages());
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> hold(textLock);
        return debugText == "DBG mode 0A02";
    }));

    board.Unplug();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return removes == 1; }));
    EXPECT_EQ(hub.DetectorCount(), 0);
    EXPECT_EQ(slot.device, nullptr);
    hub.Close();
}
