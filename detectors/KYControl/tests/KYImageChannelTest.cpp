// The image channel against simulated detectors on USB, TCP and UDP: opening, grabbing,
// snapping, frame-synchronised grabbing, frame files, bad input on every channel, and the
// loopback self-test and host-side calibration on top of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/testsupport/RuntimeFolder.h"
#include "KYImageRig.h"
#include "detectors/KYControl/KYCommander.h"
#include "KYTestRig.h"
#include "simulators/kyusb/KyUsbSim.h"

namespace {

using kyimage::WaitUntil;
using Clock = std::chrono::steady_clock;

// The channel's callbacks are plain functions: they report into this one record.
struct Seen {
    // Guards the four vectors below: callbacks append to them while the test thread polls counts
    // and copies. It is a plain mutex, so code that already holds it has to read the vectors
    // directly and not through FrameCount or Errors, which lock it again.
    static inline std::mutex lock;
    // Frame gets no argument, so this pointer is its way to the pixels. Reset has to set it to the
    // channel under test before that channel can deliver a frame.
    static inline CKYImage* image = nullptr;
    static inline std::vector<std::vector<uint16_t>> frames;
    static inline std::vector<long> errors;
    static inline std::vector<std::pair<int, int>> events;
    // One entry for each call, in the callback's own order: sub-frames still to come, first row,
    // number of rows, flag.
    static inline std::vector<std::array<long, 4>> subFrames;
    // Tests also call this between two acquisitions of the same channel, so that counts such as
    // "one error" or "two frames" start again from zero.
    static void Reset(CKYImage* i) {
        std::lock_guard<std::mutex> hold(lock);
        image = i, frames.clear(), errors.clear(), events.clear(), subFrames.clear();
    }
    // Copies width × height 16-bit pixels out of the channel's image object during the callback,
    // so later checks do not depend on what the object holds by then.
    static void Frame() {
        CImageObject* o = image->GetImageObject();
        const auto* p = reinterpret_cast<const uint16_t*>(o->GetImageDataAddress());
        std::lock_guard<std::mutex> hold(lock);
        frames.emplace_back(p, p + o->GetWidth() * o->GetHeight());
    }
    static void Error(long id, char*) {
        std::lock_guard<std::mutex> hold(lock);
        errors.push_back(id);
    }
    static void Event(uint8_t type, uint8_t value) {
        std::lock_guard<std::mutex> hold(lock);
        events.emplace_back(type, value);
    }
    static void SubFrame(long remaining, long start, long rows, int flag) {
        std::lock_guard<std::mutex> hold(lock);
        subFrames.push_back({remaining, start, rows, flag});
    }
    static size_t FrameCount() {
        std::lock_guard<std::mutex> hold(lock);
        return frames.size();
    }
    // Returns a copy made under the lock, so the caller can index and compare it while further
    // errors arrive.
    static std::vector<long> Errors() {
        std::lock_guard<std::mutex> hold(lock);
        return errors;
    }
};

// Every line of a frame carries the frame's line numbers; a frame is whole when its lines
// are consecutive and each pixel is the sim's value of its line.
uint16_t Value(int line, int x) { return static_cast<uint16_t>((line * 3 + x) & 0x3FFF); }
// Takes the frame's starting line from its first pixel and derives the others from it. A frame may
// therefore begin at whatever line the stream had reached, but a lost, repeated or swapped line
// inside it is found. The frame must not be empty, since f[0] is read unchecked.
bool Whole(const std::vector<uint16_t>& f, int width) {
    const int height = static_cast<int>(f.size()) / width;
    // The simulator's values stay below 0x4000 and pass through unchanged. A larger first pixel is
    // reduced here and then fails its own comparison: 0x5000 gives first = 0x1000, which is not
    // equal to 0x5000.
    const int first = (f[0] - 0 + 0x4000) % 0x4000;  // Value(line, 0) = 3 line mod 0x4000
    // Each row lies 3 above the one before. With first = 48, the pixel at y = 2, x = 5 must be 48
    // + 6 + 5 = 59. The mask follows the wrap: first = 0x3FFE and x = 5 in row 0 expect 3.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (f[static_cast<size_t>(y * width + x)] != static_cast<uint16_t>((first + 3 * y + x) & 0x3FFF)) return false;
    return true;
}

// Leaves the detector open and the image channel closed, so that each test can choose its size
// through Configure before it calls Open.
class KYImageUsbTest : public kytest::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        // Set before the detector or the channel opens, and undone by RestoreRuntimeFolder in
        // TearDown, so the scratch folder does not stay in force for later tests.
        setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        // The simulated device has to be plugged in before the detector opens. A fatal assertion
        // in SetUp also keeps googletest from running the test body.
        ASSERT_TRUE(usb_.Plug());
        usb_.SetValues(Value);
        detector_.PutChannelType(1);
        detector_.PutCmdTimeOut(1000);
        ASSERT_EQ(detector_.Open(), 1);
        Seen::Reset(&image_);
    }
    // Closes from the top down: the channel works through the detector it was given, and the
    // detector through the simulated device, so each goes before what it uses.
    void TearDown() override {
        image_.Close();
        detector_.Close();
        usb_.Unplug();
        testsupport::RestoreRuntimeFolder();
        LogFixture::TearDown();
    }
    // Has effect only on a closed channel, because an open one ignores its size setters. Tests
    // that need another size call Close first.
    void Configure(unsigned long width, unsigned long height, unsigned long timeout = 2000) {
        image_.PutChannelType(1);
        image_.PutDetectorObject(&detector_);
        image_.PutImgWidth(width);
        image_.PutImgHeight(height);
        // Comes after the image height because the sub-frame height is limited by it. Here both
        // are equal, which makes one sub-frame a frame; tests that want more override it
        // afterwards.
        image_.PutSubFrameHeight(height);
        image_.PutTimeOut(timeout);
        image_.SetCallBack(&Seen::Event, &Seen::Error, &Seen::Frame, &Seen::SubFrame);
    }

    // The declaration order matters at the end: members are destroyed in reverse, so the channel
    // goes first, then the detector, then the simulator and the folder.
    testsupport::ScratchFolder runtime_{"kyimgrt"};
    sim::KyUsbSim usb_{"P0", "KY01", 128};  // four modules of 32 pixels
    CKYDetector detector_;
    CKYImage image_;
};

// Covers three moments: the setters' own limits, what Open still corrects, and an open channel
// that keeps its settings. Zero becomes 64 for the width and 1 for both heights.
TEST_F(KYImageUsbTest, SettingsAreKeptInRangeAndIgnoredWhileOpen) {
    image_.PutImgWidth(0);
    image_.PutImgHeight(0);
    image_.PutSubFrameHeight(0);
    EXPECT_EQ(image_.GetImgWidth(), 64u);
    EXPECT_EQ(image_.GetImgHeight(), 1u);
    EXPECT_EQ(image_.GetSubFrameHeight(), 1u);
    image_.PutImgHeight(512);
    // A sub-frame cannot be taller than its image, so 1000 is cut to 512 by the setter itself.
    image_.PutSubFrameHeight(1000);
    EXPECT_EQ(image_.GetSubFrameHeight(), 512u);
    Configure(64, 512);
    // Within the range, but 512 = 5 × 100 + 12 leaves a remainder. Open then falls back to the
    // whole image height, as the check after it shows.
    image_.PutSubFrameHeight(100);
    EXPECT_EQ(image_.Grab(1), 0);  // no source before the first Open
    EXPECT_EQ(image_.GetLastErrID(), 3u);
    ASSERT_EQ(image_.Open(), 1);
    EXPECT_EQ(image_.GetSubFrameHeight(), 512u);  // 100 does not divide 512
    CKYDataSrcIF* source = image_.GetDataSource();
    EXPECT_EQ(image_.Open(), 1);  // rebuilds nothing
    EXPECT_EQ(image_.GetDataSource(), source);
    // The setter is ignored without an error while the channel is open, so both the setting and
    // the image object keep the width that Open used.
    image_.PutImgWidth(128);
    EXPECT_EQ(image_.GetImgWidth(), 64u);
    EXPECT_EQ(image_.GetImageObject()->GetWidth(), 64u);
}

TEST_F(KYImageUsbTest, GrabDeliversItsCountOfWholeFramesWithSubFramesAndTheChannelIsFreeAgain) {
    Configure(64, 16);
    // 16 rows in sub-frames of 4 make four sub-frame callbacks for each frame.
    image_.PutSubFrameHeight(4);
    ASSERT_EQ(image_.Open(), 1);
    // Drops the commands of SetUp and Open, so that the first and last entries checked below
    // belong to the grab.
    usb_.ClearCommands();
    usb_.SetFreeRun(true);
    ASSERT_EQ(image_.Grab(3), 1);
    EXPECT_EQ(image_.Grab(1), 0);  // busy
    ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0 || Seen::FrameCount() >= 3; }));
    // The target reached and the channel free while the source still winds down: refused,
    // and the flag stays free.
    if (image_.GetIsGrabing()) {
        EXPECT_EQ(image_.Grab(1), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
    // The queue may hand on the last frame after the source has stopped.
    EXPECT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= 3; }))
            << "timed out waiting for the third frame";
    // Three frames alone would not show that the grab stops at its count; the pause gives a fourth
    // the time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and no more meanwhile
    ASSERT_EQ(Seen::FrameCount(), 3u);
    for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 64));
    // Sub-frames of 4 rows: the callback counts the ones still to come in the frame.
    ASSERT_GE(Seen::subFrames.size(), 4u);
    // The first of four sub-frames starts at row 0 with 3 to come. The fourth starts at row 3 × 4
    // = 12 with none to come.
    EXPECT_EQ(Seen::subFrames[0], (std::array<long, 4>{3, 0, 4, 0}));
    EXPECT_EQ(Seen::subFrames[3], (std::array<long, 4>{0, 12, 4, 0}));
    const auto c = usb_.Commands();
    // The stream is switched on exactly once for three frames, with a switch-off as the first and
    // as the last command of the grab.
    EXPECT_EQ(std::count(c.begin(), c.end(), "[SF,1]"), 1);
    EXPECT_EQ(c.front(), "[SF,0]");
    EXPECT_EQ(c.back(), "[SF,0]");
    // Free again: an endless grab runs until Stop.
    ASSERT_EQ(image_.Grab(0), 1);
    // The record was not reset, so 8 means the three frames of the first grab and at least five of
    // the endless one.
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= 8; }));
    image_.Stop();
    EXPECT_EQ(image_.GetIsGrabing(), 0);
    // Taken after Stop has returned: from here on no callback may add a frame.
    const size_t n = Seen::FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Seen::FrameCount(), n);
    EXPECT_TRUE(Seen::Errors().empty());
}

// Works on a source of its own without opening the channel, so that the chain holds just the
// packets handed over here.
TEST_F(KYImageUsbTest, BuffersJoinTheFreeChainAtItsTailAndTheFactoryKnowsThreeTypes) {
    CKYPPacketPool pool;
    // Six packets with the numbers 0 to 5, linked in that order. The two cuts below end chains
    // after 1 and after 3; packet 4 is never handed over and so is absent from the expected list.
    pool.Create(1, 64, 6);
    pool.At(1)->PutNext(nullptr);  // chains 0-1 and 2-3
    pool.At(3)->PutNext(nullptr);
    // Declared after the pool, so it is destroyed before the packets it links.
    CUSBDataSrc source(&detector_, nullptr);
    source.AddPackets(pool.At(0));
    source.AddPackets(pool.At(2));
    source.ReturnPacket(pool.At(5));  // behind 3, the tail the second chain brought
    std::vector<int> ids;
    for (CKYPPacketIF* p = source.Head(); p; p = p->GetNext()) ids.push_back(p->GetID());
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(source.FreeCount(), 5);

    CKYDataSrcFactory factory;
    CKYDataSrcIF* usb = factory.Create(1, &detector_, nullptr, nullptr);
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(factory.Create(3, &detector_, nullptr, nullptr), usb);  // type 3 changes nothing
    uint32_t timeout = 0;
    usb->PutTimeOut(5000);
    // Reads the time-out through the pointer the call returns; the variable passed in serves as
    // its storage.
    EXPECT_EQ(*usb->GetTimeOut(&timeout), 5000u);

    // The image channel goes with its own destructor through the sink's interface.
    CKYEventManagerIF* sink = new CKYImage();
    // Deleting through a base pointer is defined only if the base has a virtual destructor, so
    // this line guards the interface against losing it.
    delete sink;
}

// The simulator is not told to send, so no read completes and the number in flight can settle
// where it can be observed.
TEST_F(KYImageUsbTest, FourReadsAreInFlightWhileTheDetectorIsSilent) {
    Configure(64, 16);
    ASSERT_EQ(image_.Open(), 1);
    // The read and buffer counters belong to the USB source and not to the interface GetDataSource
    // returns, hence the cast and its null check.
    auto* source = dynamic_cast<CUSBDataSrc*>(image_.GetDataSource());
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return source->InFlight() == 4; }));
    // Reads take their buffers from the head of the free chain: 0 to 3 are in flight, so 4 is
    // next.
    EXPECT_EQ(source->Head()->GetID(), 4);
    image_.Stop();  // returns though every read waits
    EXPECT_EQ(source->InFlight(), 0);
    // Stop has given the four buffers back as well. A lower number would mean that buffers leak
    // with each acquisition until none is left to read into.
    EXPECT_EQ(source->FreeCount(), 256);
}

TEST_F(KYImageUsbTest, SnapTakesOneFrameAndTheGrabEngineOnlyArmedOnes) {
    Configure(64, 16);
    ASSERT_EQ(image_.Open(), 1);
    usb_.SetFreeRun(true);
    ASSERT_EQ(image_.Snap(), 1);
    // Checked without waiting: Snap returns only after its frame has reached the callback and the
    // busy flag is down.
    EXPECT_EQ(Seen::FrameCount(), 1u);
    EXPECT_EQ(image_.GetIsGrabing(), 0);
    EXPECT_TRUE(Whole(Seen::frames[0], 64));

    // Clears the snapped frame from the record, so that the zero expected from the unarmed engine
    // is a real zero.
    Seen::Reset(&image_);
    ASSERT_EQ(image_.StartGrabEngine(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Seen::FrameCount(), 0u);  // nothing armed
    image_.TrigerOneGrab();
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() == 1; }));
    // The detector goes on sending, so a second frame here would mean that one arming let more
    // than one frame through.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Seen::FrameCount(), 1u);
    EXPECT_TRUE(Whole(Seen::frames[0], 64));
    image_.Stop();
    EXPECT_EQ(image_.Grab(1), 1);  // the busy flag went with Stop
}

// The channel stays closed throughout: the trigger setting goes straight to the detector, and the
// image height alone decides its value when switched on.
TEST_F(KYImageUsbTest, FrameTriggerCommandsFollowTheImageHeight) {
    struct Case {
        unsigned long height, on;
        const char* command;
    } cases[] = {{512, 1, "[EF,W,10]"}, {20, 1, "[EF,W,1]"}, {512, 0, "[EF,W,0]"}};
    for (const Case& k : cases) {
        // A setting made on an open channel is ignored, so the channel is closed before each new
        // height.
        image_.Close();
        Configure(64, k.height);
        usb_.ClearCommands();
        image_.PutExFrameTrigger(k.on);
        // Compares the whole list, so the setter must send exactly one command. It comes before
        // the getter, whose own query to the detector would otherwise be in the list too.
        EXPECT_EQ(usb_.Commands(), std::vector<std::string>{k.command});
        EXPECT_EQ(image_.GetExFrameTrigger(), k.on);  // read back from the detector
    }
}

// The path's text selects the format. In "frame.raw.txt" the raw part wins over the ending, and a
// path with neither is refused.
TEST_F(KYImageUsbTest, SaveWritesRawOrTextByThePath) {
    Configure(4, 2);
    EXPECT_EQ(image_.Save((folder_ / "frame.raw").c_str()), 0);  // closed
    ASSERT_EQ(image_.Open(), 1);
    // The value depends on the column only, so both rows are equal wherever in the stream the
    // frame begins. High and low byte differ in column 0, which makes the byte order visible in
    // the file.
    usb_.SetValues([](int, int x) { return static_cast<uint16_t>(0x0100 + x); });
    usb_.SetFreeRun(true);
    ASSERT_EQ(image_.Snap(), 1);
    EXPECT_EQ(image_.Save((folder_ / "frame.raw.txt").c_str()), 1);
    EXPECT_EQ(image_.Save((folder_ / "frame.txt").c_str()), 1);
    EXPECT_EQ(image_.Save((folder_ / "frame.bmp").c_str()), 0);
    std::ifstream raw(folder_ / "frame.raw.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    // A header of 10 bytes, then 4 × 2 pixels of 2 bytes.
    ASSERT_EQ(bytes.size(), 10u + 16u);
    // Five 16-bit words, low byte first: 8, 4, 2, 2, 0. The explicit length is needed because a
    // string built from the literal alone would end at its first zero byte.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x08\x00\x04\x00\x02\x00\x02\x00\x00\x00", 10));
    // Pixels 0x0100 and 0x0101, low byte first.
    EXPECT_EQ(bytes.substr(10, 4), std::string("\x00\x01\x01\x01", 4));
    std::ifstream text(folder_ / "frame.txt");
    std::stringstream s;
    s << text.rdbuf();
    // Every value is followed by a tab, the last of a row included, and every row by a newline.
    EXPECT_EQ(s.str(), "256\t257\t258\t259\t\n256\t257\t258\t259\t\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "frame.bmp"));
}

// Uses channels of its own, so that a failed Open leaves no error number behind in the fixture's
// channel.
TEST_F(KYImageUsbTest, OpenFailuresReportTheirIds) {
    struct Case {
        unsigned long type;
        unsigned long id;
    } cases[] = {{3, 2}, {2, 11}};
    for (const Case& k : cases) {
        CKYImage image;
        Seen::Reset(&image);
        image.PutChannelType(k.type);
        image.PutDetectorObject(&detector_);  // a USB detector: no address for a stream
        // Set before Open, because Open itself reports: each failure must reach the callback
        // exactly once, with the same number that GetLastErrID gives.
        image.SetCallBack(&Seen::Event, &Seen::Error, &Seen::Frame, &Seen::SubFrame);
        EXPECT_EQ(image.Open(), 0);
        EXPECT_EQ(image.GetLastErrID(), k.id);
        EXPECT_EQ(Seen::Errors(), std::vector<long>{static_cast<long>(k.id)});
        EXPECT_EQ(image.GetIsOpened(), 0);
    }
    usb_.Unplug();
    CKYImage image;
    image.PutChannelType(1);
    EXPECT_EQ(image.Open(), 0);
    EXPECT_EQ(image.GetLastErrID(), 8u);
    // Plugged in again so that TearDown closes the detector and unplugs the device in its usual
    // order.
    ASSERT_TRUE(usb_.Plug());
}

TEST_F(KYImageUsbTest, BadInputEndsTheAcquisitionWithItsIdAndTheNextGrabWorks) {
    Configure(64, 16, 300);
    ASSERT_EQ(image_.Open(), 1);
    // With free running off the simulator sends just the lines queued below, which fixes the place
    // of the bad marker.
    usb_.SetFreeRun(false);
    // A bad marker in the middle of the third frame.
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return usb_.Commands().back() == "[SF,1]"; }));
    // 40 lines are two frames of 16 and 8 lines of a third. The marker spoils the 41st line, and
    // the ten after it would have completed the third frame had the channel read past the fault.
    usb_.QueueLines(40);
    usb_.BadMarkerNext();
    usb_.QueueLines(10);
    ASSERT_TRUE(WaitUntil([&] { return Seen::Errors().size() == 1; }));
    EXPECT_EQ(Seen::Errors()[0], 20);
    ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
    EXPECT_EQ(Seen::FrameCount(), 2u);  // whole frames only
    for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 64));
    // A stalled endpoint: the reads time out, and after more failures than reads in flight the
    // channel gives up with 9.
    Seen::Reset(&image_);
    // No unplugging and no reopening: the same open channel has to recover from the bad marker,
    // then from the stall, and then deliver two whole frames.
    usb_.Stall(true);
    const auto begun = Clock::now();
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return Seen::Errors().size() == 1; }));
    EXPECT_EQ(Seen::Errors()[0], 9);
    // A lower bound only, from the time-out of 300 ms given to Configure; how much longer the
    // channel takes is left open.
    EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(600));  // two time-outs
    ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
    usb_.Stall(false);
    usb_.SetFreeRun(true);
    Seen::Reset(&image_);
    ASSERT_EQ(image_.Grab(2), 1);
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() == 2; }));
    for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 64));
}

}  // namespace

namespace {

// Does less in SetUp than the USB fixture: the transport differs from test to test, so each test
// starts the simulator, detector and channel through Begin.
class KYImageNetTest : public kytest::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        Seen::Reset(&image_);
    }
    void TearDown() override {
        image_.Close();
        detector_.Close();
        NetFixture::TearDown();
    }
    // A detector on TCP or UDP (type 2 or 6) with its image stream on a port of its own.
    void Begin(unsigned long type, bool registers = false, unsigned long timeout = 2000) {
        StartNet(registers);
        sim_.SetImageValues(Value);
        // The stream needs a port other than the command connection's; 0 would mean that none was
        // found.
        const uint16_t imagePort = sim::KyNetSim::PickPort(address_);
        ASSERT_NE(imagePort, 0);
        // The simulator has to serve the image port before the channel opens, since a TCP channel
        // connects to it. The second argument selects datagrams, for type 6 only.
        ASSERT_TRUE(sim_.StartImage(imagePort, type == 6));
        Aim(detector_, type);
        ASSERT_EQ(detector_.Open(), 1);
        image_.PutChannelType(type);
        image_.PutDetectorObject(&detector_);
        image_.PutImagePort(imagePort);
        // A frame is 8 lines of 800 pixels. Like the other settings, these have to be made before
        // Open.
        image_.PutImgWidth(800);
        image_.PutImgHeight(8);
        image_.PutTimeOut(timeout);
        image_.SetCallBack(&Seen::Event, &Seen::Error, &Seen::Frame, &Seen::SubFrame);
        const char* failure = nullptr;
        KYAttachLogFile(&failure);
        ASSERT_EQ(image_.Open(), 1) << image_.GetLastErrID();
    }

    CKYDetector detector_;
    CKYImage image_;
};

// Each case runs three acquisitions on one channel: an undisturbed one, one ended by the fault,
// and one that shows the channel is usable afterwards.
TEST_F(KYImageNetTest, TcpAndUdpStreamsBecomeFramesAndAFaultEndsOnlyTheAcquisition) {
    struct Case {
        unsigned long type;
        sim::KyNetSim::ImageFault fault;
        long id;
        bool reopen;  // the connection is gone: Close and Open again
    } cases[] = {{2, sim::KyNetSim::ImageFault::ResetMidFrame, 25, true},
                 {2, sim::KyNetSim::ImageFault::BadLength, 20, false},
                 {6, sim::KyNetSim::ImageFault::BadLength, 20, false}};
    for (const Case& k : cases) {
        Begin(k.type);
        // The pixels of one line take 800 × 2 = 1600 bytes, so a packet with a line cannot fit
        // into one datagram of 1000 bytes and has to be put together from two.
        if (k.type == 6) sim_.SetDatagramSize(1000);  // two datagrams a packet
        ASSERT_EQ(image_.Grab(3), 1);
        ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= 3; }))
                << "timed out waiting for the third frame of type " << k.type;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and no more meanwhile
        ASSERT_EQ(Seen::FrameCount(), 3u) << k.type;
        for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 800));

        Seen::Reset(&image_);
        ASSERT_EQ(image_.Grab(0), 1);
        ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= 2; }));
        // Set only after two frames have arrived, so the fault meets a running stream and not the
        // start of one.
        sim_.SetImageFault(k.fault);
        ASSERT_TRUE(WaitUntil([&] { return Seen::Errors().size() == 1; })) << k.type << " " << k.id;
        EXPECT_EQ(Seen::Errors()[0], k.id);
        ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
        // Whole frames delivered before the fault count too, and their number varies from run to
        // run, so the next grab is measured against it.
        const size_t n = Seen::FrameCount();
        for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 800));

        // Only the reset breaks the connection itself. After a bad length the channel must grab
        // again just as it is.
        if (k.reopen) {
            image_.Close();
            ASSERT_EQ(image_.Open(), 1);
        }
        ASSERT_EQ(image_.Grab(2), 1) << "the channel is free again " << image_.GetLastErrID() << LogText();
        ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() == n + 2; }));
        EXPECT_TRUE(Whole(Seen::frames.back(), 800));
        // Takes down by hand what Begin built, so that the next case can call it again: an open
        // channel would ignore the new settings.
        image_.Close();
        detector_.Close();
        sim_.Stop();
        Seen::Reset(&image_);
    }
}

// The detector takes the image stream up again after the channel closed, so a channel opens
// anew; Save right after a grab writes one whole frame, while the ring's worker may still be
// handing the next ones over.
TEST_F(KYImageNetTest, AReopenedChannelGrabsAgainAndSaveWritesOneWholeFrame) {
    Begin(2);
    sim_.SetLineRate(48, 5);  // six frames at a time: the ring goes on past the grab's third
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Seen::Reset(&image_);
        ASSERT_EQ(image_.Grab(3), 1) << image_.GetLastErrID();
        ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() == 3; }));
        const std::string path = (folder_ / ("frame" + std::to_string(round) + ".raw")).string();
        ASSERT_EQ(image_.Save(path.c_str()), 1);
        std::ifstream raw(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
        // 10 bytes of header and 6400 pixels of 2 bytes, 12810 in all. A frame cut short by Save
        // would show here, before its content is looked at.
        ASSERT_EQ(bytes.size(), 10u + 800u * 8u * 2u);
        std::vector<uint16_t> frame(800 * 8);
        // Copied instead of cast, since a byte string makes no promise to be aligned for 16-bit
        // access. The file's low-byte-first pixels then read correctly on a little-endian host.
        std::memcpy(frame.data(), bytes.data() + 10, frame.size() * 2);
        EXPECT_TRUE(Whole(frame, 800));
        for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 800));
        // The third frame can arrive before the source has wound down, so the round waits for the
        // channel to be free before it closes and reopens it.
        ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
        image_.Close();
        ASSERT_EQ(image_.Open(), 1) << image_.GetLastErrID();
    }
    EXPECT_TRUE(Seen::Errors().empty());
}

// Four threads on one channel while it streams: the frame callbacks go on with whole frames,
// the others ask the channel's state and switch the dual-energy shift off and on again.
TEST_F(KYImageNetTest, FourThreadsOnOneStreamingChannel) {
    Begin(2);
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= 2; }));
    // The threads only count what they see wrong, and the count is checked once after they have
    // been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // All four values are constant during an endless grab, so a single odd answer
                // among the 4 × 200 rounds counts as an error.
                if (image_.GetIsOpened() != 1 || image_.GetIsGrabing() != 1 ||
                    image_.GetImgWidth() != 800 || image_.GetLastErrID() != 0)
                    ++wrong;
                // The result depends on the stream and is not checked; the call is there to run
                // alongside the receiving side.
                image_.GetLostStartID();
                // Thread 0 writes 0.0 over and over while the other three read. Any other value
                // they see is counted as wrong.
                if (t == 0) image_.SetDualRegShift(0.0f);
                else if (image_.GetDualRegShift() != 0.0f) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    const size_t n = Seen::FrameCount();
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= n + 2; }));  // goes on
    image_.Stop();
    EXPECT_EQ(wrong, 0);
    // With the lock held, the vectors are read directly: FrameCount or Errors would lock the same
    // mutex a second time in this thread.
    std::lock_guard<std::mutex> hold(Seen::lock);
    for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 800));
    EXPECT_TRUE(Seen::errors.empty());
}

TEST_F(KYImageNetTest, ASilentStreamEndsWithId14AfterTheTimeOut) {
    Begin(2, false, 1000);
    uint32_t timeout = 0;
    // The channel's time-out has to have reached the source it created, since the measurement
    // below rests on it.
    image_.GetDataSource()->GetTimeOut(&timeout);
    EXPECT_EQ(timeout, 1000u);
    // Set before the grab, so that not a single line arrives and the time-out runs from the start.
    sim_.SetImageFault(sim::KyNetSim::ImageFault::Silence);
    const auto begun = Clock::now();
    ASSERT_EQ(image_.Grab(0), 1);
    EXPECT_EQ(image_.GetDataSource()->Start(), 1);  // already receiving: nothing more starts
    ASSERT_TRUE(WaitUntil([&] { return Seen::Errors().size() == 1; }));
    const auto took = Clock::now() - begun;
    EXPECT_EQ(Seen::Errors()[0], 14);
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(5000));  // the time-out's, not the next one's
    // The log line follows the report to the caller.
    EXPECT_TRUE(WaitUntil([&] { return Logged("Net image channel receive failed"); }));
    ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
    sim_.SetImageFault(sim::KyNetSim::ImageFault::None);
    // The time-out ended the acquisition but not the connection: the channel grabs again without
    // being reopened.
    ASSERT_EQ(image_.Grab(1), 1);
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() == 1; }));
}

TEST_F(KYImageNetTest, ALostDatagramDropsItsPacketAndTheLineIsReportedLost) {
    Begin(6);
    // Two datagrams make a packet, so losing one leaves half a packet. That half must be dropped,
    // not filled up with bytes of the next.
    sim_.SetDatagramSize(1000);
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= 2; }));
    sim_.SetImageFault(sim::KyNetSim::ImageFault::LoseDatagram);
    // The condition takes the lock itself because the event list has no locked accessor.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(Seen::lock);
        return !Seen::events.empty();
    }));
    EXPECT_EQ(Seen::events[0], (std::pair<int, int>{1, 1}));
    const size_t n = Seen::FrameCount();
    // A lost datagram is an event and not an error: the acquisition keeps delivering, and the
    // error list stays empty to the end.
    ASSERT_TRUE(WaitUntil([&] { return Seen::FrameCount() >= n + 2; }));  // goes on
    image_.Stop();
    EXPECT_TRUE(Logged("UDP packet dropped"));
    EXPECT_TRUE(Logged("Data lost 1 lines"));
    EXPECT_TRUE(Logged("DataLost 1lines"));
    EXPECT_TRUE(Seen::Errors().empty());
}

TEST_F(KYImageNetTest, ARegisterDetectorsLifCardIsSwitchedOnAroundTheStream) {
    Begin(2, true);
    ASSERT_EQ(detector_.GetIsMENDRIK(), 1);
    char reply[256];
    // The command carries the value in hexadecimal: 0xBB8 = 11 × 256 + 11 × 16 + 8 = 3000.
    ASSERT_EQ(detector_.SendCommandA("[EL,W,BB8]", reply), 1);  // the DCU line trigger, 3000
    ASSERT_EQ(detector_.GetDCULineTrigger(), 3000);
    // Drops the traffic of opening and of the trigger command, so that the list below starts with
    // the grab.
    sim_.ClearFrames();
    ASSERT_EQ(image_.Grab(2), 1);
    ASSERT_TRUE(WaitUntil([&] { return image_.GetIsGrabing() == 0; }));
    EXPECT_EQ(Seen::FrameCount(), 2u);
    // The grab has already ended by itself. Both extra stops must add no frames: the expected list
    // has the stream and the card switched off only once.
    image_.Stop();
    image_.GetDataSource()->Stop();
    // Register frames: the line trigger written (as "[WR,W,0300,3000,0]"), the card read back
    // ("[ED,R]"), the stream on and off, and the card off again at the end.
    auto word = [](const std::vector<uint8_t>& f, size_t i) { return f.size() > 2 * i + 1 ? f[2 * i] | f[2 * i + 1] << 8 : -1; };
    std::vector<std::string> seen;
    for (const auto& f : sim_.Frames()) {
        // Word 0 tells a write (0x4001) from a read (0x0001), word 1 is the register, and word 2
        // the value written. A frame too short for a word yields -1, which matches none of them.
        if (word(f, 0) == 0x4001 && word(f, 1) == 0x0300) seen.push_back("lif " + std::to_string(word(f, 2)));
        if (word(f, 0) == 0x0001 && word(f, 1) == 0x0801) seen.push_back("read");
        if (word(f, 0) == 0x4001 && word(f, 1) == 0x0800) seen.push_back("stream " + std::to_string(word(f, 2)));
    }
    // The trigger 3000 is put into the command as the digits "3000" and read there as hexadecimal,
    // so the register receives 0x3000 = 12288. The order counts as well: the card is on before the
    // stream starts, and goes off after it has ended.
    const std::vector<std::string> expected = {"lif 12288", "read", "stream 1", "stream 0", "lif 0", "read"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(sim_.Register(0x0300), 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- loopback self-test

using ModuleFault = sim::KyCommandTable::ModuleFault;

// Builds on the USB fixture with the channel already open and a frame of 4 × 32 = 128 columns, one
// block of columns for each module.
class KYLoopbackTest : public KYImageUsbTest {
protected:
    void SetUp() override {
        KYImageUsbTest::SetUp();
        Configure(128, 4);  // four modules
        ASSERT_EQ(image_.Open(), 1);
        // In normal mode each module's pixels have an exclusive-or other than 0.
        usb_.SetValues([](int, int x) { return static_cast<uint16_t>(x % 32 == 0 ? 7 : 0); });
        usb_.SetFreeRun(true);
        ASSERT_EQ(image_.CreateLoopbackParameters(4), 1);
        // The parameter sets are indexed from 0 but the modules are numbered from 1. Both gains
        // are 5 for each module, the value the modules are expected to echo.
        for (long i = 0; i < 4; ++i) image_.SetLoopbackParameters(i, i + 1, 5, 5);
        usb_.Table().SetSetting("DA", "2");  // the average filter the modules must echo
    }
};

// Runs one check with different module faults. The result is 0 for a pass, -1 when no module
// answers, and otherwise 1 for a connection, 2 for entering the test mode, 3 for the gains and 4
// for leaving the mode. With 0 tries the gains are not checked, so ignored gains still pass.
TEST_F(KYLoopbackTest, ModulesAreCheckedInAndOutOfTheirTestMode) {
    struct Case {
        const char* what;
        // Pairs of module index and fault, counted from 0, while the commands name the same
        // modules 1 to 4.
        std::vector<std::pair<int, ModuleFault>> faults;
        long modules, tries, result;
        std::vector<int> connect, modeChange;
        bool restored;
    } cases[] = {
            {"all pass after the gains are set", {}, 4, 3, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
            {"no modules", {}, 0, 3, 0, {}, {}, true},
            {"one disconnected", {{1, ModuleFault::Disconnected}}, 4, 3, 1, {1, 0, 1, 1}, {1, 1, 1, 1}, false},
            {"all disconnected",
             {{0, ModuleFault::Disconnected}, {1, ModuleFault::Disconnected}, {2, ModuleFault::Disconnected}, {3, ModuleFault::Disconnected}},
             4, 3, -1, {0, 0, 0, 0}, {1, 1, 1, 1}, false},
            {"one never enters", {{2, ModuleFault::IgnoresTestMode}}, 4, 3, 2, {1, 1, 1, 1}, {1, 1, 0, 1}, false},
            {"gains not taken", {{3, ModuleFault::GainsIgnored}}, 4, 2, 3, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
            {"gains not taken, not checked", {{3, ModuleFault::GainsIgnored}}, 4, 0, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
            {"one never leaves", {{0, ModuleFault::StaysInTestMode}}, 4, 3, 4, {1, 1, 1, 1}, {0, 1, 1, 1}, false},
    };
    for (const Case& k : cases) {
        for (int m = 0; m < 4; ++m) {
            // The fault goes first: a module that still ignored gains or stayed in its test mode
            // would not take the reset commands that follow. They bring each module back to normal
            // mode with both gains 0, so that no case profits from gains set in the one before.
            usb_.Table().SetModuleFault(m, ModuleFault::None);
            usb_.Table().Answer("[DT," + std::to_string(m + 1) + ",0]");
            usb_.Table().Answer("[SG,W," + std::to_string(m + 1) + ",0,0]");
            usb_.Table().Answer("[SG,W," + std::to_string(m + 1) + ",1,0]");
        }
        for (auto [m, f] : k.faults) usb_.Table().SetModuleFault(m, f);
        usb_.Table().Answer("[CS,W,G,1]");
        usb_.Table().Answer("[CS,W,O,1]");
        // Cleared last, so that the commands examined below are those of ConfLoopback alone.
        usb_.ClearCommands();
        EXPECT_EQ(image_.ConfLoopback(k.modules, k.tries), k.result) << k.what;
        // Runs over the expected lists, which are empty in the case without modules; the check
        // arrays are then not looked at.
        for (size_t i = 0; i < k.connect.size(); ++i) {
            EXPECT_EQ(image_.GetConnectCheck()[i], k.connect[i]) << k.what << " module " << i;
            EXPECT_EQ(image_.GetModeChangeCheck()[i], k.modeChange[i]) << k.what << " module " << i;
        }
        const auto c = usb_.Commands();
        // The settings are read before anything else, even with no module to test. They are
        // written back only in the cases that return 0.
        EXPECT_EQ(c.front(), "[CS,R]") << k.what;
        EXPECT_EQ(std::count(c.begin(), c.end(), "[CS,W,G,1]"), k.restored ? 1 : 0) << k.what;
    }
}

TEST_F(KYLoopbackTest, EchoedSettingsAreCorrectedUntilTheyHold) {
    EXPECT_EQ(image_.ConfLoopback(4, 3), 0);
    const auto c = usb_.Commands();
    // The modules echoed gains 0 at first: each got both gains once, then 0x2145 passed.
    EXPECT_EQ(std::count(c.begin(), c.end(), "[SG,W,1,0,5]"), 1);
    // The first module's first gain and the last module's second one stand for all eight writes.
    EXPECT_EQ(std::count(c.begin(), c.end(), "[SG,W,4,1,5]"), 1);
    // The filter is one setting for all modules, so it is written once and not four times.
    EXPECT_EQ(std::count(c.begin(), c.end(), "[DA,W,2]"), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(image_.GetModeCheck()[i], 1);
        EXPECT_EQ(image_.GetGainCheck()[i], 1);
    }
    // 2 << 12 | 5 << 6 | 5, echoed by a module in its test mode.
    usb_.Table().Answer("[DT,1,7]");
    // Module 1 supplies columns 0 to 31, so pixel (0, 0) shows its echo: 8192 + 320 + 5 = 8517 =
    // 0x2145.
    ASSERT_EQ(image_.Snap(), 1);
    EXPECT_EQ(image_.GetImageObject()->GetPixel(0, 0), 0x2145u);
}

// ---------------------------------------------------------------- host-side calibration

class KYCalibrationTest : public KYImageUsbTest {
protected:
    void SetUp() override {
        KYImageUsbTest::SetUp();
        commander_.PutDetectorObject(&detector_);
    }
    // The value depends on the column only, so each column's average is exactly the number given,
    // and columns past the list are 0. The lambda holds a copy of the list because the simulator
    // calls it after this function has returned.
    void Columns(std::vector<uint16_t> values) {
        usb_.SetValues([values](int, int x) { return x < static_cast<int>(values.size()) ? values[static_cast<size_t>(x)] : 0; });
    }
    CImageObject& Object() { return *image_.GetImageObject(); }
    CKYCommander commander_;
};

// The steps build on each other: the gains and offsets left by the dark frame are the ones applied
// to the snapped frames at the end.
TEST_F(KYCalibrationTest, GainsAndOffsetsComeFromTheColumnAveragesOfOneFrame) {
    Configure(3, 4);
    ASSERT_EQ(image_.Open(), 1);
    usb_.SetFreeRun(true);
    Columns({100, 200, 400});
    // A gain is the target divided by the column average. Reference 0 takes the smallest average
    // (100), 1 the mean (700 / 3, about 233) and 2 the largest (400); 1000 is itself the target.
    // For column 0 that gives 100 / 100 = 1, 2.33, 4 and 1000 / 100 = 10.
    struct Case {
        unsigned long reference;
        std::vector<float> gains;
    } cases[] = {{2, {4.0f, 2.0f, 1.0f}}, {1000, {10.0f, 5.0f, 2.5f}}, {0, {1.0f, 0.5f, 0.25f}},
                 {1, {2.33f, 1.165f, 0.5825f}}};
    for (const Case& k : cases) {
        // The last position 99 lies far outside a 3 × 4 frame and is accepted: the averages still
        // come out right.
        ASSERT_EQ(commander_.OffBoardCalibration(0, &image_, 0, 99, k.reference), 1);
        for (unsigned long x = 0; x < 3; ++x)
            EXPECT_NEAR(ImageObjectAccess::Gain(Object(), x), k.gains[x], 0.01) << k.reference << " column " << x;
    }
    Columns({12, 15, 0});
    // With 1 as the first argument the column averages themselves are stored as offsets, and no
    // reference is used.
    ASSERT_EQ(commander_.OffBoardCalibration(1, &image_, 0, 1, 0), 1);
    EXPECT_EQ(ImageObjectAccess::Offset(Object(), 0), 12u);
    EXPECT_EQ(ImageObjectAccess::Offset(Object(), 1), 15u);
    EXPECT_EQ(ImageObjectAccess::Offset(Object(), 2), 0u);
    // Computed from the dark columns on purpose: 1000 / 12 and 1000 / 15 are large gains that make
    // the corrected pixels below easy to tell from raw ones.
    ASSERT_EQ(commander_.OffBoardCalibration(0, &image_, 0, 2, 1000), 1);
    EXPECT_EQ(ImageObjectAccess::Gain(Object(), 2), 1.0f);  // a dead column keeps gain 1
    // A refused call must leave the tables alone, so the offset 15 from before is still there.
    EXPECT_EQ(commander_.OffBoardCalibration(1, &image_, 1, 1, 0), 0);  // first = last
    EXPECT_EQ(ImageObjectAccess::Offset(Object(), 1), 15u);
    EXPECT_EQ(commander_.OffBoardCalibration(1, nullptr, 0, 2, 0), 0);

    // Switched on, the correction reaches the frames the channel delivers.
    Columns({100, 200, 400});
    ASSERT_EQ(commander_.EnOffGainOffset(1, 1, &image_), 1);
    ASSERT_EQ(image_.Snap(), 1);
    // Gains 1000 / 12, 1000 / 15 and 1 from the dark frame: (100 - 12) × 83.33,
    // (200 - 15) × 66.67, and the dead column as it came.
    EXPECT_EQ(Object().GetPixel(0, 1), 7333u);
    EXPECT_EQ(Object().GetPixel(1, 1), 12333u);
    EXPECT_EQ(Object().GetPixel(2, 1), 400u);
    // With the gain alone a bright pixel saturates instead of wrapping round.
    Columns({1000, 200, 400});
    // Without the offset, 1000 × 83.33 = 83333 exceeds 16 bits and is held at 65535; wrapped round
    // it would be 17797. The second column stays in range with 200 × 66.67 = 13333.
    ASSERT_EQ(commander_.EnOffGainOffset(1, 0, &image_), 1);
    ASSERT_EQ(image_.Snap(), 1);
    EXPECT_EQ(Object().GetPixel(0, 0), 65535u);
    EXPECT_EQ(Object().GetPixel(1, 0), 13333u);
    EXPECT_EQ(commander_.EnOffGainOffset(1, 0, nullptr), 0);
}

TEST_F(KYCalibrationTest, TablesAreSavedAsGainOffsetLinesAndOnlyAWholeFileIsLoaded) {
    Configure(3, 2);
    ASSERT_EQ(image_.Open(), 1);
    const std::string path = (folder_ / "gains.txt").string();
    ASSERT_EQ(commander_.SaveOffGainOffset(path.c_str(), &image_), 1);
    std::ifstream saved(path);
    std::stringstream s;
    s << saved.rdbuf();
    // One line for each column, not for each row: three lines for a 3 × 2 frame. Gain 1 and offset
    // 0 are the values before any calibration.
    EXPECT_EQ(s.str(), "1 0\n1 0\n1 0\n");

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << "4 12\n2.5 15\n1e+07 7\n";
    ASSERT_EQ(commander_.LoadOffGainOffset(path.c_str(), &image_), 1);
    EXPECT_EQ(ImageObjectAccess::Gain(Object(), 1), 2.5f);
    EXPECT_EQ(ImageObjectAccess::Offset(Object(), 2), 7u);
    ASSERT_EQ(commander_.SaveOffGainOffset(path.c_str(), &image_), 1);
    std::ifstream again(path);
    std::stringstream t;
    t << again.rdbuf();
    // Saving gives back the same text, large gain included, so a saved table can be loaded and
    // saved again without drifting.
    EXPECT_EQ(t.str(), "4 12\n2.5 15\n1e+07 7\n");

    // The extremes of the file's fields: a gain that is no finite float, an offset past the
    // table's 32 bits (it would be stored wrapped) or no number, a 1 MB field.
    const std::string huge(1 << 20, '7');
    // Each text spoils one thing: no lines, two lines for three columns, a field that is no
    // number, or a value out of range. 4294967296 is 2^32 and would be stored as 0,
    // 18446744073709551616 is 2^64 and exceeds even 64 bits, and 1e39 lies above the largest
    // float, about 3.4e38.
    for (const std::string& bad :
         {std::string(), std::string("4 12\n2.5 15\n"), std::string("4 12\nx 15\n1 0\n"),
          std::string("4 12\n2 -15\n1 0\n"), std::string("4 12\n2 15z\n1 0\n"),
          std::string("4 12\n2 -1\n1 0\n"), std::string("4 12\n2 4294967296\n1 0\n"),
          std::string("4 12\n2 18446744073709551616\n1 0\n"), std::string("4 12\nnan 15\n1 0\n"),
          std::string("4 12\ninf 15\n1 0\n"), std::string("4 12\n1e39 15\n1 0\n"),
          "4 12\n2 " + huge + "\n1 0\n", "4 12\n" + huge + " 15\n1 0\n"}) {
        std::ofstream(path) << bad;
        // Only the first 40 characters go into the message, since two of the texts hold a field of
        // a megabyte.
        EXPECT_EQ(commander_.LoadOffGainOffset(path.c_str(), &image_), 0) << bad.substr(0, 40);
        EXPECT_EQ(ImageObjectAccess::Gain(Object(), 0), 4.0f) << bad.substr(0, 40);
        // The fault often sits in the second line, after a valid first one. Finding 15 here shows
        // that nothing of the refused file was stored and that the tables were not reset to gain 1
        // and offset 0.
        EXPECT_EQ(ImageObjectAccess::Offset(Object(), 1), 15u) << bad.substr(0, 40);
    }
    // The offset table's largest value and a zero are offsets like any other.
    std::ofstream(path) << "0 4294967295\n1 0\n2 2147483647\n";
    ASSERT_EQ(commander_.LoadOffGainOffset(path.c_str(), &image_), 1);
    // 4294967295 is 2^32 - 1, the last value before the range that is refused above.
    EXPECT_EQ(ImageObjectAccess::Offset(Object(), 0), 4294967295u);
    EXPECT_EQ(ImageObjectAccess::Gain(Object(), 0), 0.0f);
    std::ofstream(path) << "4 12\n2.5 15\n1e+07 7\n";
    ASSERT_EQ(commander_.LoadOffGainOffset(path.c_str(), &image_), 1);
    // A path that cannot be opened is refused like a bad file, with the table loaded just before
    // still in place.
    EXPECT_EQ(commander_.LoadOffGainOffset((folder_ / "missing.txt").c_str(), &image_), 0);
    EXPECT_EQ(ImageObjectAccess::Gain(Object(), 2), 1e7f);
}

}  // namespace
