// The image channel against simulated detectors on USB, TCP and UDP: opening, grabbing,
// snapping, frame-synchronised grabbing, frame files, bad input on every channel, and the
// loopback self-test and host-side calibration on top of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "KYImageRig.h"
#include "KYTestRig.h"
#include "simulators/kyusb/KyUsbSim.h"

namespace {

using kyimage::Eventually;
using Clock = std::chrono::steady_clock;

// The channel's callbacks are plain functions: they report into this one record.
struct Seen {
    static inline std::mutex lock;
    static inline CKYImage* image = nullptr;
    static inline std::vector<std::vector<uint16_t>> frames;
    static inline std::vector<long> errors;
    static inline std::vector<std::pair<int, int>> events;
    static inline std::vector<std::array<long, 4>> subFrames;
    static void Reset(CKYImage* i) {
        std::lock_guard<std::mutex> hold(lock);
        image = i, frames.clear(), errors.clear(), events.clear(), subFrames.clear();
    }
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
    static std::vector<long> Errors() {
        std::lock_guard<std::mutex> hold(lock);
        return errors;
    }
};

// Every line of a frame carries the frame's line numbers; a frame is whole when its lines
// are consecutive and each pixel is the sim's value of its line.
uint16_t Value(int line, int x) { return static_cast<uint16_t>((line * 3 + x) & 0x3FFF); }
bool Whole(const std::vector<uint16_t>& f, int width) {
    const int height = static_cast<int>(f.size()) / width;
    const int first = (f[0] - 0 + 0x4000) % 0x4000;  // Value(line, 0) = 3 line mod 0x4000
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (f[static_cast<size_t>(y * width + x)] != static_cast<uint16_t>((first + 3 * y + x) & 0x3FFF)) return false;
    return true;
}

class KYImageUsbTest : public kytest::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        setenv("TESSARO_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        ASSERT_TRUE(usb_.Plug());
        usb_.SetValues(Value);
        detector_.PutChannelType(1);
        detector_.PutCmdTimeOut(1000);
        ASSERT_EQ(detector_.Open(), 1);
        Seen::Reset(&image_);
    }
    void TearDown() override {
        image_.Close();
        detector_.Close();
        usb_.Unplug();
        unsetenv("TESSARO_RUNTIME_DIR");
        LogFixture::TearDown();
    }
    void Configure(unsigned long width, unsigned long height, unsigned long timeout = 2000) {
        image_.PutChannelType(1);
        image_.PutDetectorObject(&detector_);
        image_.PutImgWidth(width);
        image_.PutImgHeight(height);
        image_.PutSubFrameHeight(height);
        image_.PutTimeOut(timeout);
        image_.SetCallBack(&Seen::Event, &Seen::Error, &Seen::Frame, &Seen::SubFrame);
    }

    testsupport::ScratchFolder runtime_{"kyimgrt"};
    sim::KyUsbSim usb_{"P0", "KY01", 64};
    CKYDetector detector_;
    CKYImage image_;
};

TEST_F(KYImageUsbTest, SettingsAreKeptInRangeAndIgnoredWhileOpen) {
    image_.PutImgWidth(0);
    image_.PutImgHeight(0);
    image_.PutSubFrameHeight(0);
    EXPECT_EQ(image_.GetImgWidth(), 64u);
    EXPECT_EQ(image_.GetImgHeight(), 1u);
    EXPECT_EQ(image_.GetSubFrameHeight(), 1u);
    image_.PutImgHeight(512);
    image_.PutSubFrameHeight(1000);
    EXPECT_EQ(image_.GetSubFrameHeight(), 512u);
    Configure(64, 512);
    image_.PutSubFrameHeight(100);
    EXPECT_EQ(image_.Grab(1), 0);  // no source before the first Open
    EXPECT_EQ(image_.GetLastErrID(), 3u);
    ASSERT_EQ(image_.Open(), 1);
    EXPECT_EQ(image_.GetSubFrameHeight(), 512u);  // 100 does not divide 512
    CKYDataSrcIF* source = image_.GetDataSource();
    EXPECT_EQ(image_.Open(), 1);  // rebuilds nothing
    EXPECT_EQ(image_.GetDataSource(), source);
    image_.PutImgWidth(128);
    EXPECT_EQ(image_.GetImgWidth(), 64u);
    EXPECT_EQ(image_.GetImageObject()->GetWidth(), 64u);
}

TEST_F(KYImageUsbTest, GrabDeliversItsCountOfWholeFramesWithSubFramesAndTheChannelIsFreeAgain) {
    Configure(64, 16);
    image_.PutSubFrameHeight(4);
    ASSERT_EQ(image_.Open(), 1);
    usb_.ClearCommands();
    usb_.SetFreeRun(true);
    ASSERT_EQ(image_.Grab(3), 1);
    EXPECT_EQ(image_.Grab(1), 0);  // busy
    ASSERT_TRUE(Eventually([&] { return image_.GetIsGrabing() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Seen::FrameCount(), 3u);
    for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 64));
    // Sub-frames of 4 rows: the callback counts the ones still to come in the frame.
    ASSERT_GE(Seen::subFrames.size(), 4u);
    EXPECT_EQ(Seen::subFrames[0], (std::array<long, 4>{3, 0, 4, 0}));
    EXPECT_EQ(Seen::subFrames[3], (std::array<long, 4>{0, 12, 4, 0}));
    const auto c = usb_.Commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "[SF,1]"), 1);
    EXPECT_EQ(c.front(), "[SF,0]");
    EXPECT_EQ(c.back(), "[SF,0]");
    // Free again: an endless grab runs until Stop.
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(Eventually([&] { return Seen::FrameCount() >= 8; }));
    image_.Stop();
    EXPECT_EQ(image_.GetIsGrabing(), 0);
    const size_t n = Seen::FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Seen::FrameCount(), n);
    EXPECT_TRUE(Seen::Errors().empty());
}

TEST_F(KYImageUsbTest, FourReadsAreInFlightWhileTheDetectorIsSilent) {
    Configure(64, 16);
    ASSERT_EQ(image_.Open(), 1);
    auto* source = dynamic_cast<CUSBDataSrc*>(image_.GetDataSource());
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(Eventually([&] { return source->InFlight() == 4; }));
    EXPECT_EQ(source->Head()->GetID(), 4);
    image_.Stop();  // returns though every read waits
    EXPECT_EQ(source->InFlight(), 0);
    EXPECT_EQ(source->FreeCount(), 256);
}

TEST_F(KYImageUsbTest, SnapTakesOneFrameAndTheGrabEngineOnlyArmedOnes) {
    Configure(64, 16);
    ASSERT_EQ(image_.Open(), 1);
    usb_.SetFreeRun(true);
    ASSERT_EQ(image_.Snap(), 1);
    EXPECT_EQ(Seen::FrameCount(), 1u);
    EXPECT_EQ(image_.GetIsGrabing(), 0);
    EXPECT_TRUE(Whole(Seen::frames[0], 64));

    Seen::Reset(&image_);
    ASSERT_EQ(image_.StartGrabEngine(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Seen::FrameCount(), 0u);  // nothing armed
    image_.TrigerOneGrab();
    ASSERT_TRUE(Eventually([&] { return Seen::FrameCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Seen::FrameCount(), 1u);
    EXPECT_TRUE(Whole(Seen::frames[0], 64));
    image_.Stop();
    EXPECT_EQ(image_.Grab(1), 1);  // the busy flag went with Stop
}

TEST_F(KYImageUsbTest, FrameTriggerCommandsFollowTheImageHeight) {
    struct Case {
        unsigned long height, on;
        const char* command;
    } cases[] = {{512, 1, "[EF,W,10]"}, {20, 1, "[EF,W,1]"}, {512, 0, "[EF,W,0]"}};
    for (const Case& k : cases) {
        image_.Close();
        Configure(64, k.height);
        usb_.ClearCommands();
        image_.PutExFrameTrigger(k.on);
        EXPECT_EQ(usb_.Commands(), std::vector<std::string>{k.command});
        EXPECT_EQ(image_.GetExFrameTrigger(), k.on);  // read back from the detector
    }
}

TEST_F(KYImageUsbTest, SaveWritesRawOrTextByThePath) {
    Configure(4, 2);
    EXPECT_EQ(image_.Save((folder_ / "frame.raw").c_str()), 0);  // closed
    ASSERT_EQ(image_.Open(), 1);
    usb_.SetValues([](int, int x) { return static_cast<uint16_t>(0x0100 + x); });
    usb_.SetFreeRun(true);
    ASSERT_EQ(image_.Snap(), 1);
    EXPECT_EQ(image_.Save((folder_ / "frame.raw.txt").c_str()), 1);
    EXPECT_EQ(image_.Save((folder_ / "frame.txt").c_str()), 1);
    EXPECT_EQ(image_.Save((folder_ / "frame.bmp").c_str()), 0);
    std::ifstream raw(folder_ / "frame.raw.txt", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 10u + 16u);
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x08\x00\x04\x00\x02\x00\x02\x00\x00\x00", 10));
    EXPECT_EQ(bytes.substr(10, 4), std::string("\x00\x01\x01\x01", 4));
    std::ifstream text(folder_ / "frame.txt");
    std::stringstream s;
    s << text.rdbuf();
    EXPECT_EQ(s.str(), "256\t257\t258\t259\t\n256\t257\t258\t259\t\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "frame.bmp"));
}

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
    ASSERT_TRUE(usb_.Plug());
}

TEST_F(KYImageUsbTest, BadInputEndsTheAcquisitionWithItsIdAndTheNextGrabWorks) {
    Configure(64, 16, 300);
    ASSERT_EQ(image_.Open(), 1);
    usb_.SetFreeRun(false);
    // A bad marker in the middle of the third frame.
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(Eventually([&] { return usb_.Commands().back() == "[SF,1]"; }));
    usb_.QueueLines(40);
    usb_.BadMarkerNext();
    usb_.QueueLines(10);
    ASSERT_TRUE(Eventually([&] { return Seen::Errors().size() == 1; }));
    EXPECT_EQ(Seen::Errors()[0], 20);
    ASSERT_TRUE(Eventually([&] { return image_.GetIsGrabing() == 0; }));
    EXPECT_EQ(Seen::FrameCount(), 2u);  // whole frames only
    for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 64));
    // A stalled endpoint: the reads time out, and after more failures than reads in flight the
    // channel gives up with 9.
    Seen::Reset(&image_);
    usb_.Stall(true);
    const auto begun = Clock::now();
    ASSERT_EQ(image_.Grab(0), 1);
    ASSERT_TRUE(Eventually([&] { return Seen::Errors().size() == 1; }));
    EXPECT_EQ(Seen::Errors()[0], 9);
    EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(600));  // two time-outs
    ASSERT_TRUE(Eventually([&] { return image_.GetIsGrabing() == 0; }));
    usb_.Stall(false);
    usb_.SetFreeRun(true);
    Seen::Reset(&image_);
    ASSERT_EQ(image_.Grab(2), 1);
    ASSERT_TRUE(Eventually([&] { return Seen::FrameCount() == 2; }));
    for (const auto& f : Seen::frames) EXPECT_TRUE(Whole(f, 64));
}

}  // namespace
