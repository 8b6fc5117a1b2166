// The image path below the image channel: packet buffers, the two queues, the frame ring and
// the image object, fed with packets as the sources push them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "KYImageRig.h"
#include "KYTestRig.h"
#include "detectors/KYControl/image/KYCpu.h"

namespace {

using kyimage::Bytes;
using kyimage::Chain;
using kyimage::WaitUntil;
using kyimage::Filled;
using kyimage::Kyp;

// ---------------------------------------------------------------- buffers

TEST(KYPacketTest, APoolMakesUpTo256LinkedPageAlignedBuffersOfKindOneOnly) {
    CKYPPacketPool pool;
    // The request for 300 is cut to 256 without failing: the walk below meets IDs 0 to 255 in
    // chain order and then a null next pointer.
    CKYPPacketIF* first = pool.Create(1, 8192, 300);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetID(), 0);
    int n = 0;
    for (CKYPPacketIF* p = first; p; p = p->GetNext(), ++n) {
        EXPECT_EQ(p->GetID(), n);
        EXPECT_EQ(p->GetCapacity(), 8192u);
        // Only the start address is checked: each data area must begin on a 4096-byte boundary,
        // whatever its capacity.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p->GetData()) % 4096, 0u);
    }
    EXPECT_EQ(n, 256);
    // ResetAll empties the buffers and keeps the chain.
    pool.At(7)->PutLength(100);
    // Consume moves the first index on and shortens the length by the same amount, so buffer 7
    // stands at index 40 with 60 bytes left. ResetAll has to bring both back to 0, as a leftover
    // index would make the next fill start in the wrong place.
    pool.At(7)->Consume(40);
    pool.ResetAll();
    EXPECT_EQ(pool.At(7)->GetLength(), 0u);
    EXPECT_EQ(pool.At(7)->GetFirstIndex(), 0u);
    n = 0;
    for (CKYPPacketIF* p = first; p; p = p->GetNext()) ++n;
    EXPECT_EQ(n, 256);

    // A refused Create still empties the pool, whether the kind or the count is at fault. From
    // here on the chain that `first` pointed into is gone and must not be walked again.
    EXPECT_EQ(pool.Create(2, 8192, 10), nullptr);
    EXPECT_EQ(pool.At(0), nullptr);  // the earlier buffers went with the new Create
    EXPECT_EQ(pool.Create(1, 8192, 0), nullptr);
    EXPECT_EQ(pool.At(0), nullptr);
}

// The header counts what is still unread while the rows show the whole buffer. With 24 bytes
// filled and 4 consumed, it reports index 4 and length 20, yet the rows still begin at 0xA0 and
// run to 0xB7, as index plus length gives 24 bytes to print.
TEST(KYPacketTest, DumpShowsTheHeaderAndEveryByteFromTheStartInRowsOfSixteen) {
    CKYPUSBPacket p(64);
    p.PutID(3);
    for (int i = 0; i < 24; ++i) p.GetData()[i] = static_cast<uint8_t>(0xA0 + i);
    p.PutLength(24);
    p.Consume(4);
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates `text` itself and sets it only on a flush or close, so the string is
    // read after fclose and released with free.
    FILE* f = open_memstream(&text, &size);
    p.Dump(f);
    std::fclose(f);
    std::string row0 = "\n0000\t\t", row1 = "\n0010\t\t";
    char hex[8];
    // The comma keeps the formatting and the append in one loop statement. Each byte becomes two
    // hex digits and a tab, so a row ends in a tab too; row 1 holds just the 8 bytes left over
    // from 24.
    for (int i = 0; i < 16; ++i) std::snprintf(hex, sizeof hex, "%02X\t", 0xA0 + i), row0 += hex;
    for (int i = 16; i < 24; ++i) std::snprintf(hex, sizeof hex, "%02X\t", 0xA0 + i), row1 += hex;
    EXPECT_EQ(std::string(text), "\nm_FirstIndex is 0004\tLen is 20\tID is 3\n" + row0 + row1);
    std::free(text);
}

// ---------------------------------------------------------------- stream queue

TEST(KYStreamQueueTest, PacketsAreCutOutOfBuffersWhateverTheirBoundaries) {
    Chain c(false, 8192, 1);  // 16384-byte lines, each line a frame
    c.Start();
    const Bytes full = Filled(16384, 1);
    // A header here is 6 bytes, so each of the first three buffers carries a third of it, and the
    // length field can't be read until they have been joined.
    c.Feed(Kyp(0, full), {2, 2, 2});  // the header over three 2-byte buffers
    Bytes stream = Kyp(1, {});        // length 6: an empty line
    const Bytes short100 = Filled(100, 9);
    const Bytes more = Kyp(2, short100);
    stream.insert(stream.end(), more.begin(), more.end());
    // The first buffer stops one byte short of the empty packet's 6. The second, of 9 bytes,
    // brings that last byte, the 6 header bytes of packet 2 and its first 2 pixel bytes; the other
    // 98 follow. One buffer thus ends one packet and starts the next.
    c.Feed(stream, {5, 9});  // packets across and within buffers
    ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == 3; }));
    const auto frames = c.sink.Frames();
    EXPECT_EQ(frames[0], full);
    EXPECT_EQ(frames[1], Bytes(16384, 0));
    EXPECT_TRUE(std::equal(short100.begin(), short100.end(), frames[2].begin()));
    // The 100 bytes sent fill only the start of a 16384-byte line; the byte after them must be 0,
    // not a remnant of an earlier line.
    EXPECT_EQ(frames[2][100], 0);
    EXPECT_TRUE(c.sink.Events().empty());
    // Every buffer went back to the source once read.
    EXPECT_TRUE(WaitUntil([&] { return c.source.FreeCount() == c.fed; }));
}

// An event is the pair of 1 and the number of packets lost. Counting starts at sequence 0, so a
// first packet 5 reports 5 lost. The difference is taken modulo 256: after 250, a 3 means 251 to
// 255 and 0 to 2 are missing, which is 8. In dual energy mode two packets make one line, so 250
// and 8 are reported as 125 and 4. The skipped type 3 packet carries sequence 77 and must not
// disturb the count between 0 and 1.
TEST(KYStreamQueueTest, GapsInTheSequenceAreReportedAndOtherPacketTypesSkipped) {
    struct Case {
        bool dual;
        std::vector<int> sequences;  // negative: a packet of type 3 with that sequence
        std::vector<std::pair<int, int>> events;
    } cases[] = {
            {false, {5, 6}, {{1, 5}}},
            {false, {0, 255, 0}, {{1, 254}}},  // 255 then 0 is no gap
            {false, {250, 3}, {{1, 250}, {1, 8}}},
            {true, {250, 3}, {{1, 125}, {1, 4}}},
            {false, {0, -77, 1}, {}},
    };
    for (const Case& k : cases) {
        Chain c(false, 16, 1);
        c.queue->PutDualEnergyMode(k.dual);
        c.Start();
        for (int s : k.sequences)
            c.Feed(s < 0 ? Kyp(static_cast<uint8_t>(-s), Filled(32, 0), 0, 3) : Kyp(static_cast<uint8_t>(s), Filled(32, 0)));
        // A frame is one line high here, so each packet that isn't of type 3 should give one
        // frame. That holds in single energy mode only: lines of one energy find no partner in
        // dual mode, hence the exemption for `k.dual` in the wait.
        const size_t lines = static_cast<size_t>(std::count_if(k.sequences.begin(), k.sequences.end(), [](int s) { return s >= 0; }));
        EXPECT_TRUE(WaitUntil([&] { return c.sink.Events() == k.events && (k.dual || c.sink.FrameCount() == lines); }))
                << k.sequences.size() << " packets, dual " << k.dual;
        // The wait ends as soon as the expected events are there; the pause gives a surplus event
        // time to arrive before the second comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(c.sink.Events(), k.events);
    }
}

TEST(KYStreamQueueTest, DualEnergyLinesArePairedAndStrayLinesDropped) {
    Chain c(false, 512, 1);  // F 1024, H 512
    c.queue->PutDualEnergyMode(1);
    c.Start();
    const Bytes a = Filled(512, 1), b = Filled(512, 2), cc = Filled(512, 3), d = Filled(512, 4),
                e = Filled(512, 5), f = Filled(512, 6), g = Filled(512, 7);
    // The very first line with energy 1 is dropped and ends the first-line state; a second
    // first line in a row is dropped; a second line with no first line waiting is dropped.
    uint8_t s = 0;
    // Traced through: g is dropped, a and b make the first frame, cc waits, d is dropped while cc
    // keeps its place, e completes cc, and f has nothing to join. The sequence numbers run on
    // without a gap, so the drops come from the energies alone.
    for (auto [line, energy] : std::vector<std::pair<Bytes, uint8_t>>{
                 {g, 1}, {a, 0}, {b, 1}, {cc, 0}, {d, 0}, {e, 1}, {f, 1}})
        c.Feed(Kyp(s++, line, energy));
    ASSERT_TRUE(WaitUntil([&] { return c.source.FreeCount() == c.fed; }));
    ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == 2; }));
    Bytes ab = a, ce = cc;
    ab.insert(ab.end(), b.begin(), b.end());
    ce.insert(ce.end(), e.begin(), e.end());
    EXPECT_EQ(c.sink.Frames()[0], ab);
    EXPECT_EQ(c.sink.Frames()[1], ce);
}

// The frame has 4 bytes per pixel, but pairing counts 3, so 100 pixels fill 300 bytes, 150 from
// each energy. The 200-byte lines are cut to 150, and the last 100 of the frame's 400 bytes stay
// 0.
TEST(KYStreamQueueTest, FourBytePixelsPairAsThreeBytePixels) {
    Chain c(false, 100, 1, 4);  // F 300, H 150
    c.queue->PutDualEnergyMode(1);
    c.Start();
    const Bytes a = Filled(200, 1), b = Filled(200, 2);
    c.Feed(Kyp(0, a, 0));
    c.Feed(Kyp(1, b, 1));
    ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == 1; }));
    const Bytes frame = c.sink.Frames()[0];
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 150, frame.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 150, frame.begin() + 150));
    EXPECT_EQ(Bytes(frame.begin() + 300, frame.end()), Bytes(100, 0));
}

TEST(KYStreamQueueTest, InFrameSynchronisedModeOnlyArmedLinesPass) {
    Chain c(false, 16, 1);
    c.queue->PutFrameSyncMode(1);
    c.queue->PutArmed(0);
    c.Start();
    c.Feed(Kyp(0, Filled(32, 1)));
    // A line that isn't armed is dropped, but its buffer still goes back. Waiting for that return
    // shows the line was read while the queue was unarmed; arming earlier could let it through.
    ASSERT_TRUE(WaitUntil([&] { return c.source.FreeCount() == c.fed; }));
    EXPECT_EQ(c.sink.FrameCount(), 0u);
    c.queue->PutArmed(1);
    c.Feed(Kyp(1, Filled(32, 2)));
    ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == 1; }));
    EXPECT_EQ(c.sink.Frames()[0], Filled(32, 2));
}

// One case spoils the marker, the other two the length. Both lengths lie just outside what the
// first stream test accepts: 5 is one less than a bare 6-byte header, and 16391 is one more than a
// header with 16384 bytes of pixels.
TEST(KYStreamQueueTest, ABadHeaderEndsTheAcquisitionWithId20AndHandsEveryBufferBack) {
    struct Case {
        uint8_t marker;
        int length;
    } cases[] = {{1, -1}, {0, 5}, {0, 16391}};
    for (const Case& k : cases) {
        // All queued before the start, so that the packet after the bad one is in the queue
        // when it stops (a packet pushed later waits for the next start's reset).
        Chain c(false, 16, 1);
        c.Feed(Kyp(0, Filled(32, 1)));
        c.Feed(Kyp(1, Filled(32, 2), 0, 0, false, k.length, k.marker));
        c.Feed(Kyp(2, Filled(32, 3)));
        c.Start();
        ASSERT_TRUE(WaitUntil([&] { return c.queue->IsRunning() == 0; }));
        // The error, the stop flag and the returned buffers are checked without a further wait, so
        // the queue must have settled all three before IsRunning reads 0. The frame comes through
        // the ring on its own time and is waited for.
        EXPECT_EQ(c.sink.Errors(), std::vector<long>{20});
        EXPECT_EQ(c.source.GetStopFlag(), 1u);
        EXPECT_EQ(c.source.FreeCount(), c.fed);
        EXPECT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == 1; }));  // the line before
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(c.sink.FrameCount(), 1u);  // and nothing after
    }
}

// ---------------------------------------------------------------- datagram queue

class KYUdpQueueTest : public kytest::LogFixture {
protected:
    // The old log is removed before the new one is attached, so a search of the log finds only
    // what was written since this call.
    void SetUp() override {
        LogFixture::SetUp();
        std::remove((folder_ / "KYLog.dat").c_str());
        const char* failure = nullptr;
        ASSERT_TRUE(KYAttachLogFile(&failure));
    }
};

TEST_F(KYUdpQueueTest, DatagramsMustAddUpToThePacketOthersAreDropped) {
    // Packets of 2000 bytes (1992 of pixels), as datagrams of 1400 and 600 bytes.
    std::vector<Bytes> p;
    for (uint8_t i = 0; i < 4; ++i) p.push_back(Kyp(i, Filled(1992, i), 0, 0, true));
    // The length field is two bytes, high byte first: 0x07D0 is 2000, the 8-byte datagram header
    // plus 1992 bytes of pixels.
    ASSERT_EQ(p[0][3], 0x07);
    ASSERT_EQ(p[0][4], 0xD0);
    auto part = [&](int k, size_t from, size_t to) { return Bytes(p[k].begin() + from, p[k].begin() + to); };
    Bytes junk = {0x11, 0xEB, 0x22};
    junk.insert(junk.end(), p[0].begin(), p[0].begin() + 1400);
    struct Case {
        // Every case ends with a packet that yields no frame: it is there to release the one
        // before it. With the second datagram lost, packet 1 has only 1400 of its 2000 bytes when
        // packet 2 begins, so it is dropped whole and not filled up from its successor.
        const char* what;
        std::vector<Bytes> grams;
        std::vector<int> frames;
        bool dropped;
    } cases[] = {
            {"whole", {part(0, 0, 1400), part(0, 1400, 2000), p[1], p[2]}, {0, 1}, false},
            {"second datagram lost", {part(0, 0, 1400), part(0, 1400, 2000), part(1, 0, 1400), p[2], p[3]}, {0, 2}, true},
            {"sync word split", {part(0, 0, 1), part(0, 1, 2000), p[1], p[2]}, {0, 1}, false},
            {"junk before the sync word", {junk, part(0, 1400, 2000), p[1], p[2]}, {0, 1}, false},
    };
    for (const Case& k : cases) {
        // Each case needs a fresh log. Without it, the drop logged by the second case would still
        // be found in the third, which expects none.
        SetUp();
        Chain c(true, 996, 1);
        c.Start();
        c.Datagrams(k.grams);
        ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == k.frames.size(); })) << k.what;
        // Time for a frame too many to show up; the size is then checked again before the frames
        // are compared by index.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto frames = c.sink.Frames();
        ASSERT_EQ(frames.size(), k.frames.size()) << k.what;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i], Filled(1992, static_cast<uint8_t>(k.frames[i]))) << k.what;
        EXPECT_EQ(Logged("UDP packet dropped"), k.dropped) << k.what;
        TearDown();
    }
}

TEST_F(KYUdpQueueTest, TheLastPacketOfAFrameWaitsForItsSuccessorUnlessFramesAreTriggered) {
    for (bool triggered : {false, true}) {
        Chain c(true, 16, 1);
        // The trigger mode is set before the start, so the very first datagram is already handled
        // under it.
        c.queue->PutExFrameTrigger(triggered);
        c.Start();
        c.Datagrams({Kyp(0, Filled(32, 1), 0, 0, true), Kyp(1, Filled(32, 2), 0, 0, true)});
        ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() >= 1; }));
        // Triggered, the second frame comes on its own; untriggered, it waits for the third.
        if (triggered) {
            EXPECT_TRUE(WaitUntil([&] { return c.sink.FrameCount() >= 2; }))
                    << "timed out waiting for the second triggered frame";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // and no more meanwhile
        EXPECT_EQ(c.sink.FrameCount(), triggered ? 2u : 1u);
        // In the untriggered pass this third packet is the successor that frees the second frame;
        // the third then waits in its turn.
        c.Datagrams({Kyp(2, Filled(32, 3), 0, 0, true)});
        ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() >= 2; }));
    }
}

// A line twice as long as the frame's is split into two lines. With the flag at 1 the halves come
// in order, with 0 the second half comes first. The empty type 3 packets add no line of their own;
// they serve as the successor that releases the line before them.
TEST_F(KYUdpQueueTest, DirectFlagsSplitLinesAndTheTaggedModeAddsSixteenPixels) {
    {
        Chain c(true, 256, 1);  // 512-byte lines
        c.queue->PutDirectFlag(1);
        const Bytes line = Filled(1024, 1);
        c.Start();
        c.Datagrams({Kyp(0, line, 0, 0, true), Kyp(1, {}, 0, 3, true)});
        c.queue->PutDirectFlag(0);
        c.Datagrams({Kyp(2, line, 0, 0, true), Kyp(3, {}, 0, 3, true)});
        ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == 4; }));
        const Bytes first(line.begin(), line.begin() + 512), second(line.begin() + 512, line.end());
        EXPECT_EQ(c.sink.Frames(), (std::vector<Bytes>{first, second, second, first}));
    }
    {
        Chain c(true, 116, 1);  // W 100 plus 16 tag pixels, 2 bytes each: 232
        c.queue->PutDualEnergyMode(2);
        c.Start();
        const Bytes line = Filled(200, 3);
        // The 200 bytes of pixels follow 16 tag pixels of 2 bytes, so 32 + 200 = 232 bytes fill
        // the frame's line exactly and the whole line survives the cut.
        c.Datagrams({Kyp(7, line, 1, 0, true), Kyp(8, {}, 0, 3, true)});
        ASSERT_TRUE(WaitUntil([&] { return c.sink.FrameCount() == 1; }));
        // The frame is 116 pixels wide: the tagged line of W + 16 = 132 pixels is cut there.
        const Bytes f = c.sink.Frames()[0];
        Bytes tag(32, 0);
        // The tag is zero but for two bytes; this one equals the sequence number 7 given to the
        // packet.
        tag[14] = 7;
        tag[30] = 255;
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 32), tag);
        EXPECT_TRUE(std::equal(f.begin() + 32, f.end(), line.begin()));
    }
}

// After sequences 0 and 1 the queue expects 2 but gets 6. The four missing packets are two pairs,
// so both the event and the log say 2. The closing type 3 packet is needed because packet 6 would
// otherwise be held back waiting for a successor.
TEST_F(KYUdpQueueTest, LostPairsOfDualEnergyLinesAreLoggedAsHalfTheGap) {
    Chain c(true, 16, 1);
    c.queue->PutDualEnergyMode(1);
    c.Start();
    c.Datagrams({Kyp(0, Filled(16, 1), 0, 0, true), Kyp(1, Filled(16, 2), 1, 0, true),
                 Kyp(6, Filled(16, 3), 0, 0, true), Kyp(7, {}, 0, 3, true)});
    ASSERT_TRUE(WaitUntil([&] { return c.sink.Events().size() == 1; }, 2000)) << c.sink.FrameCount() << " frames " << c.source.FreeCount() << " free";
    EXPECT_EQ(c.sink.Events()[0], (std::pair<int, int>{1, 2}));
    EXPECT_TRUE(WaitUntil([&] { return Logged("Data lost 2 lines"); }));
}

// ---------------------------------------------------------------- frame ring

TEST(KYFrameRingTest, SubFramesAndFramesGoRoundTheRingOf32) {
    kyimage::Sink sink;
    // The sink and the object are declared before the ring, so they are destroyed after it. The
    // ring holds pointers to both and must not outlive them; the other ring tests keep the same
    // order.
    CImageObject object;
    ASSERT_EQ(ImageObjectAccess::Open(object, 512, 512, 2), 1);
    sink.object = &object;
    CKYFrameBufOpt ring;
    // The arguments after the sink are width, height, bytes per pixel, bytes per stream pixel,
    // sub-frames per frame and frames in the ring. 512 lines in 4 sub-frames give the 128 checked
    // below.
    ASSERT_TRUE(ring.Open(&sink, 512, 512, 2, 2, 4, 32));
    ring.PutImageObject(&object);
    EXPECT_EQ(ring.GetSubFrameHeight(), 128u);
    ring.AddLine(Filled(1024, 0).data(), 1024, 1);  // stopped: dropped
    EXPECT_EQ(ring.GetCurrentLine(), 0u);
    ring.Start();
    const Bytes line(1024, 0x5A);
    for (int frame = 0; frame < 33; ++frame) {
        for (int y = 0; y < 512; ++y) ring.AddLine(line.data(), 1024, 1);
        // Waiting after each frame keeps the worker level with the feed. If it fell far behind,
        // the ring would drop frames and the addresses below would no longer match the frame
        // numbers.
        ASSERT_TRUE(WaitUntil([&] { return sink.FrameCount() == static_cast<size_t>(frame + 1); }));
    }
    ASSERT_GE(sink.subFrames.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sink.subFrames[static_cast<size_t>(i)], (std::array<long, 3>{128L * i, 128, 0}));
    EXPECT_EQ(sink.subFrames.size(), 33u * 4);
    // Frames lie next to each other in one block: 512 lines of 1024 bytes apart. The 33rd frame,
    // index 32, is back at the ring's first line.
    EXPECT_EQ(sink.addresses[1] - sink.addresses[0], 512u * 1024);
    EXPECT_EQ(sink.addresses[32], reinterpret_cast<uint64_t>(ring.RingLine(0)));
    ring.Stop();

    CKYFrameBufOpt uneven;  // 3 does not divide 512
    ASSERT_TRUE(uneven.Open(&sink, 16, 512, 2, 2, 3, 2));
    // An uneven division doesn't make Open fail; the sub-frame becomes the whole frame, since 512
    // / 3 would leave two lines over.
    EXPECT_EQ(uneven.GetSubFrameHeight(), 512u);
}

TEST(KYFrameRingTest, LinesAreCutPaddedOrWidenedToTheFramesPixels) {
    struct Case {
        uint32_t bytes, stream;
        Bytes in;
        Bytes out;
    };
    Bytes wide(16, 0);  // 4 pixels of 4 bytes from 3-byte stream pixels
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 3; ++k) wide[static_cast<size_t>(4 * p + k)] = static_cast<uint8_t>(10 * p + k + 1);
    // The same pixels as in `wide` without the fourth byte: 12 bytes in, 16 out, with a 0 after
    // each group of three.
    Bytes in3;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 3; ++k) in3.push_back(static_cast<uint8_t>(10 * p + k + 1));
    Bytes one = {1, 2, 3, 4, 5, 6}, oneOut(16, 0);  // 1-byte stream pixels: count is length / 3
    oneOut[0] = 1, oneOut[4] = 2;
    const Case cases[] = {
            {2, 2, Filled(12, 1), Bytes(Filled(8, 1))},   // longer than the line: cut
            {2, 2, {}, Bytes(8, 0)},                      // empty: a line of zeros
            {2, 2, {9, 9}, Bytes{9, 9, 0, 0, 0, 0, 0, 0}},  // shorter: the rest 0
            {4, 3, in3, wide},
            {4, 1, one, oneOut},
    };
    for (const Case& k : cases) {
        kyimage::Sink sink;
        CImageObject object;
        ASSERT_EQ(ImageObjectAccess::Open(object, 4, 1, k.bytes), 1);
        sink.object = &object;
        CKYFrameBufOpt ring;
        ASSERT_TRUE(ring.Open(&sink, 4, 1, k.bytes, k.stream, 1, 4));
        ring.PutImageObject(&object);
        ring.Start();
        // The empty case passes length 0 along with a vector pointer that may be null, so nothing
        // may be read through it.
        ring.AddLine(k.in.data(), static_cast<uint32_t>(k.in.size()), 1);
        ASSERT_TRUE(WaitUntil([&] { return sink.FrameCount() == 1; }));
        EXPECT_EQ(sink.Frames()[0], k.out) << k.bytes << "/" << k.stream << ", " << k.in.size() << " bytes";
        ring.Stop();
    }
}

TEST(KYFrameRingTest, AFrameLimitDropsTheNextLineAndThenLapses) {
    kyimage::Sink sink;
    CImageObject object;
    ImageObjectAccess::Open(object, 4, 2, 2);
    sink.object = &object;
    CKYFrameBufOpt ring;
    ASSERT_TRUE(ring.Open(&sink, 4, 2, 2, 2, 1, 8));
    ring.PutImageObject(&object);
    ring.PutFrameCount(2);
    ring.Start();
    // Each line is filled with its own number, so the contents of a frame tell which lines got in.
    // Seven lines make three frames of two with one to spare, the dropped one.
    for (uint8_t v = 1; v <= 7; ++v) ring.AddLine(Bytes(8, v).data(), 8, 1);
    ASSERT_TRUE(WaitUntil([&] { return sink.FrameCount() == 3; }));
    // Frames 1-2 and 3-4; line 5 is dropped by the limit, which then lapses: 6-7.
    Bytes third(Bytes(8, 6));
    third.insert(third.end(), 8, 7);
    EXPECT_EQ(sink.Frames()[2], third);
}

// The gate holds the worker inside the callback for frame 1 while 39 more frames are added to a
// ring of 32. Only 31 can be kept, the one being read and 30 waiting, because the writer can't use
// a slot that is still owed to the reader. New frames are dropped instead of old ones overwritten.
TEST(KYFrameRingTest, AWorkerFarBehindCostsTheNewestFramesNeverOneWaitingOrBeingRead) {
    kyimage::Sink sink;
    CImageObject object;
    ImageObjectAccess::Open(object, 4, 2, 2);
    sink.object = &object;
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    // Atomic because the callback counts on the ring's worker while the test polls from its own
    // thread.
    std::atomic<int> calls{0};
    sink.onFrame = [&] {
        // The lock is taken and released at once; its only use is to block until the test lets go
        // of the gate. Later calls skip it.
        if (calls++ == 0) std::lock_guard<std::mutex> wait(gate);  // the first frame is read slowly
    };
    CKYFrameBufOpt ring;
    ASSERT_TRUE(ring.Open(&sink, 4, 2, 2, 2, 1, 32));
    ring.PutImageObject(&object);
    ring.Start();
    auto frame = [&](uint8_t v) {
        ring.AddLine(Bytes(8, v).data(), 8, 1);
        ring.AddLine(Bytes(8, v).data(), 8, 1);
    };
    frame(1);
    // The worker must be inside the callback before more frames come, so that frame 1 is the one
    // being read and the numbers below are fixed.
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
    for (uint8_t v = 2; v <= 40; ++v) frame(v);
    const uint64_t firstAddress = object.GetImageDataAddress();
    // Frame 1 is being read and 2..31 wait: 32..40 were dropped, each with the event.
    EXPECT_EQ(sink.Events().size(), 9u);
    EXPECT_EQ(sink.Events()[0], (std::pair<int, int>{2, 32}));
    // The object still points at frame 1 while its callback runs, and the pixels must still read 1
    // after 39 further frames were offered.
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(firstAddress), 1);
    held.unlock();
    ASSERT_TRUE(WaitUntil([&] { return sink.FrameCount() == 31; }));
    const auto frames = sink.Frames();
    // Frames 1 to 31 must come out in order and without holes; a slot reused too early would show
    // a value from 32 to 40.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], Bytes(16, static_cast<uint8_t>(i + 1)));
    frame(41);  // room again
    ASSERT_TRUE(WaitUntil([&] { return sink.FrameCount() == 32; }));
    EXPECT_EQ(sink.Frames()[31], Bytes(16, 41));
}

TEST(KYFrameRingTest, TheSecondEnergyIsRegisteredOnlyForAShift) {
    for (float shift : {0.0f, 1.0f}) {
        kyimage::Sink sink;
        CImageObject object;
        ImageObjectAccess::Open(object, 2, 3, 2);
        sink.object = &object;
        CKYFrameBufOpt ring;
        ASSERT_TRUE(ring.Open(&sink, 2, 3, 2, 2, 1, 4));
        ring.PutImageObject(&object);
        ring.SetDualRegShift(shift);
        ring.Start();
        // Two pixels of 2 bytes, low byte first: the left one is the first energy, the right one
        // the second. Only the right one may change, and with shift 0 not even that.
        const Bytes l0 = {1, 0, 10, 0}, l1 = {2, 0, 20, 0}, l2 = {3, 0, 30, 0};
        ring.AddLine(l0.data(), 4, 1);
        ring.AddLine(l1.data(), 4, 1);
        ring.AddLine(l2.data(), 4, 1);
        ASSERT_TRUE(WaitUntil([&] { return sink.FrameCount() == 1; }));
        // Shift 1: line 0 of the second half takes line 1; the last two lines stay.
        EXPECT_EQ(sink.Frames()[0], (shift == 0.0f ? Bytes{1, 0, 10, 0, 2, 0, 20, 0, 3, 0, 30, 0}
                                                   : Bytes{1, 0, 20, 0, 2, 0, 20, 0, 3, 0, 30, 0}));
        EXPECT_EQ(ring.GetDualRegShift(), shift);
    }
}

// ---------------------------------------------------------------- image object

TEST(KYImageObjectTest, PixelsOutsideTheFrameAndOfOddWidthsReadAsTheirMarks) {
    CImageObject o;
    std::vector<uint16_t> data = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ImageObjectAccess::Open(o, 3, 2, 2), 1);
    // The object works on the vector's own memory, so PutPixel shows up in `data`, and the vector
    // must neither be resized nor go away while the object is in use.
    ImageObjectAccess::Point(o, data.data());
    EXPECT_EQ(o.GetPixel(2, 1), 6u);
    EXPECT_EQ(o.GetPixel(3, 0), 0xFFFFFFFFu);
    EXPECT_EQ(o.GetPixel(0, 2), 0xFFFFFFFFu);
    EXPECT_EQ(o.GetImageLineAddress(2), 0u);
    EXPECT_EQ(o.GetImageLineAddress(1), reinterpret_cast<uint64_t>(data.data() + 3));
    o.PutPixel(3, 0, 9);  // outside: nothing
    // A value wider than the pixel is cut to its low 16 bits, 0x12345 to 0x2345. This differs from
    // the calibration, which saturates.
    o.PutPixel(1, 0, 0x12345);
    EXPECT_EQ(data, (std::vector<uint16_t>{1, 0x2345, 3, 4, 5, 6}));
}

// The offset is subtracted first and the gain applied to the rest: (30 - 10) * 2 = 40, where the
// other order would give 50. Results stop at the ends of the pixel's range: 80 - 100 gives 0, and
// 100 * 3 in one byte gives 255.
TEST(KYImageObjectTest, OffsetAndGainAreAppliedPerColumnAndSaturate) {
    struct Case {
        unsigned long bytes, offset;
        float gain;
        bool useOffset, useGain;
        unsigned long in, out;
    } cases[] = {
            {2, 100, 1.0f, true, false, 80, 0},
            {2, 100, 1.0f, true, false, 180, 80},
            {2, 0, 1.5f, false, true, 50000, 65535},  // not 9464: a bright pixel stays bright
            {2, 0, 1.5f, false, true, 1000, 1500},
            {2, 10, 2.0f, true, true, 30, 40},
            {1, 0, 3.0f, false, true, 100, 255},
            {4, 0, 2.0f, false, true, 0xF0000000u, 0xFFFFFFFFu},
            {2, 100, 2.0f, false, false, 50, 50},  // both off: untouched
    };
    for (const Case& k : cases) {
        CImageObject o;
        // Eight bytes hold the two pixels at the largest width tested, 4 bytes each.
        std::vector<uint8_t> data(8, 0);
        ASSERT_EQ(ImageObjectAccess::Open(o, 2, 1, k.bytes), 1);
        ImageObjectAccess::Point(o, data.data());
        o.PutPixel(1, 0, k.in);
        o.PutPixel(0, 0, k.in);
        ImageObjectAccess::Offset(o, 1, k.offset);
        ImageObjectAccess::Gain(o, 1, k.gain);
        // Enable takes the gain switch first and the offset switch second, the reverse of their
        // order in Case.
        ImageObjectAccess::Enable(o, k.useGain, k.useOffset);
        ImageObjectAccess::Calibrate(o);
        EXPECT_EQ(o.GetPixel(1, 0), k.out) << k.bytes << " bytes, " << k.in;
        EXPECT_EQ(o.GetPixel(0, 0), k.in);  // column 0: offset 0, gain 1
    }
}

TEST(KYImageObjectTest, DualRegistrationMovesOnlyTheSecondHalfByTheShift) {
    // Two columns: column 0 the first energy, column 1 the second; four lines.
    auto run = [](float shift) {
        std::vector<uint16_t> data = {1, 10, 2, 20, 3, 40, 4, 80};
        CImageObject o;
        ImageObjectAccess::Open(o, 2, 4, 2);
        ImageObjectAccess::Point(o, data.data());
        o.DualRegister(shift);
        return data;
    };
    // Half a line of shift mixes each pixel evenly with the one below: 10 and 20 give 15, 40 and
    // 80 give 60. The last line has none below it and stays.
    EXPECT_EQ(run(0.5f), (std::vector<uint16_t>{1, 15, 2, 30, 3, 60, 4, 80}));
    // A negative shift takes from the line above, and here the first two lines stay. The last line
    // gets 40, which the third line held before it was itself changed to 20, so the result must
    // rest on the old values although the frame is changed in place.
    EXPECT_EQ(run(-1.0f), (std::vector<uint16_t>{1, 10, 2, 20, 3, 20, 4, 40}));
}

// The wider builds against the plain one: halves that end inside a vector, whole and
// fractional shifts either way, and pixels at both ends of the range.
TEST(KYImageObjectTest, DualRegistrationIsTheSameAtEveryVectorWidth) {
    // Each half is 37 pixels of 2 bytes. A 256-bit vector holds 16 of them and a 512-bit one 32,
    // so both leave 5 over for the tail code; the odd width adds a column beyond the two halves.
    constexpr unsigned long kWidth = 2 * 37 + 1, kLines = 9;
    std::mt19937 random(7);
    std::vector<uint16_t> frame(kWidth * kLines);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = i % 7 == 0 ? 65535 : i % 11 == 0 ? 0 : uint16_t(random());
    // The limit is shared by the whole process and is put back at the end. The checks in between
    // are EXPECT and not ASSERT, as an early return would leave later tests running with a changed
    // limit.
    const int limit = KYVectorBitsLimit().load();
    for (const float shift : {0.5f, 0.25f, 0.9999f, 1.0f, 2.7f, -0.5f, -1.3f, -0.0001f}) {
        std::vector<uint16_t> plain;
        // The run with 0 must come first: its result is the reference the two vector widths are
        // compared with. Each run starts from its own copy of the frame, since registration
        // overwrites the pixels.
        for (const int bits : {0, 256, 512}) {
            KYVectorBitsLimit() = bits;
            std::vector<uint16_t> data = frame;
            CImageObject o;
            ImageObjectAccess::Open(o, kWidth, kLines, 2);
            ImageObjectAccess::Point(o, data.data());
            o.DualRegister(shift);
            if (bits == 0)
                plain = data;
            else
                EXPECT_EQ(data, plain) << "shift " << shift << ", " << bits << " bits";
        }
    }
    KYVectorBitsLimit() = limit;
}

TEST(KYImageObjectTest, RowAndColumnStatistics) {
    std::vector<uint16_t> data = {7, 7, 7, 7, 1, 2, 3, 6};
    CImageObject o;
    ImageObjectAccess::Open(o, 4, 2, 2);
    ImageObjectAccess::Point(o, data.data());
    // Mode 0 has to run before mode 1, which measures the noise against the averages that 0 leaves
    // behind.
    o.DoStatistical(0);
    o.DoStatistical(1);
    o.DoStatistical(2);
    uint32_t *avg, *lo, *hi, *colAvg;
    float* noise;
    o.RowAverage(&avg), o.RowMin(&lo), o.RowMax(&hi), o.RowNoise(&noise), o.ColAverage(&colAvg);
    EXPECT_EQ(avg[0], 7u);
    EXPECT_FLOAT_EQ(noise[0], 0.0f);
    EXPECT_EQ(avg[1], 3u);
    EXPECT_EQ(lo[1], 1u);
    EXPECT_EQ(hi[1], 6u);
    // The squared distances of 1, 2, 3 and 6 from their average 3 are divided by the number of
    // pixels, 4, not by one less: the root of 14 / 4, about 1.87.
    EXPECT_FLOAT_EQ(noise[1], std::sqrt((4.0f + 1 + 0 + 9) / 4));
    EXPECT_EQ(colAvg[0], 4u);
    // Averages are whole numbers with the fraction cut off: (7 + 6) / 2 = 6.5 is stored as 6.
    EXPECT_EQ(colAvg[3], 6u);
    // Row noise uses the averages of the last row statistics, whatever frame they came from.
    data[4] = data[5] = data[6] = data[7] = 3;
    o.DoStatistical(1);
    // The pointer fetched earlier is read again without asking for it anew, so a new run must
    // write its results to the same place.
    EXPECT_FLOAT_EQ(noise[1], 0.0f);
}

}  // namespace
