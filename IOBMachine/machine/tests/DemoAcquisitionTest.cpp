/*
 * Replays image files from the DemoAcq folder and checks line by line what reaches the registered
 * callback. A test writes its images and ini first, starts the acquisition, registers the recorder
 * and waits for a number of calls. The calls arrive on another thread, so the recorder copies each
 * one under a mutex and the test compares the copies afterwards. Delivery has to be stopped before
 * the recorder goes away. The last test takes the same path through the whole machine instead of a
 * bare acquisition.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/machine/DemoAcquisition.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "MachineTestSupport.h"
#include "imagefile/KQFFile.h"
#include "platform/file/File.h"

using namespace machinetest;
using testsupport::CountTraceContaining;

namespace {

// One delivered call as the callback saw it.
struct Call {
    uint64_t user = 0;
    uint32_t lines = 0;
    bool buffers = false;
    std::vector<uint16_t> low;  // the first kWatched values
    std::vector<uint16_t> high;
    uint16_t tail = 0;  // the buffer's last value
    uint32_t position = 0;
    uint32_t inputs = 0;
    uint32_t flags = 0;
    std::wstring name;
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// Wide enough for the rightmost place a test looks at near the start of a line, x 13.
constexpr size_t kWatched = 16;

class Recorder {
public:
    // Static because the callback is a plain function pointer; the recorder finds itself again
    // through the user value.
    static void OnLine(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                       uint32_t* positions, uint32_t inputs, uint32_t* flags, const wchar_t* name,
                       const char* text) {
        // Bit 0 may carry the mark set by User(true) and is removed before the value is used as a
        // pointer. The object's alignment keeps that bit free: 0x1001 leads back to 0x1000.
        Recorder* self = reinterpret_cast<Recorder*>(user & ~uint64_t{1});
        Call c;
        c.user = user;
        c.lines = lines;
        c.buffers = low != nullptr && high != nullptr;
        if (c.buffers) {
            // The values are copied during the call, so the checks do not depend on what happens
            // to the buffers after it returns.
            c.low.assign(low, low + kWatched);
            c.high.assign(high, high + kWatched);
            c.tail = low[DemoAcquisition::kLineValues - 1];
        }
        // All ones stands for a null pointer, as "<null>" does for the two texts below, so a
        // missing argument can be told from a zero or an empty string.
        c.position = positions ? *positions : 0xFFFFFFFF;
        c.inputs = inputs;
        c.flags = flags ? *flags : 0;
        c.name = name ? name : L"<null>";
        c.text = text ? text : "<null>";
        // Taken before the lock, so that waiting for the mutex does not shift the measured time.
        c.at = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> g(self->mutex_);
        self->calls_.push_back(std::move(c));
        self->changed_.notify_all();
    }
    // With odd set the value differs only in bit 0: it still leads to this recorder but can be
    // told apart in the recorded calls.
    uint64_t User(bool odd = false) const {
        return reinterpret_cast<uint64_t>(this) | (odd ? 1u : 0u);
    }
    // Waits (bounded) until n calls were seen and returns a copy.
    std::vector<Call> WaitFor(size_t n) {
        std::unique_lock<std::mutex> g(mutex_);
        // After 20 seconds the wait gives up and fewer than n calls are returned, so callers check
        // the size before they index. With n = 0 it returns at once and serves as a snapshot.
        changed_.wait_for(g, std::chrono::seconds(20), [&] { return calls_.size() >= n; });
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// Looks at the first kWatched values of both energies only. A call without buffers or with a line
// count other than 1, such as the paused notice, is not an empty line.
bool IsEmptyLine(const Call& c, uint16_t background) {
    if (!c.buffers || c.lines != 1) return false;
    for (size_t i = 0; i < kWatched; ++i)
        if (c.low[i] != background || c.high[i] != background) return false;
    return true;
}

class DemoAcquisitionTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        std::filesystem::create_directories(Native("DemoAcq"));
    }
    void TearDown() override {
        // The thread has to end first: rec_ is declared after demo_ and is therefore destroyed
        // before it. The base class comes last because the replay reads from its folder.
        demo_.Stop();
        DeleteMachine();
        ConfigFolderTest::TearDown();
    }
    // A one-view image: value of (line, x) is 100 * (line + 1) + x + 1, layer 2 adds 5000.
    void WriteImage(const std::string& name, int width, int height, int xOffset, bool dual = false,
                    const char* barcode = "BC1") {
        KQFFile f;
        // A failed ASSERT leaves only this helper, not the test, which then goes on until one of
        // its own checks fails.
        ASSERT_EQ(f.Create(width, height, L"c", L"p", L"r", L"", dual, false, false, barcode, "",
                           xOffset, 0, 0, 0, false, false),
                  0);
        Fill(f, 0, width, height, dual, 0);
        ASSERT_EQ(f.Save(std::string_view(Native("DemoAcq/" + name).string())), 0);
    }
    static void Fill(KQFFile& f, int view, int width, int height, bool dual, int base) {
        uint16_t* l1 = f.GetLayer(KQF_LAYER1, view);
        // The second layer is requested only for a dual image; otherwise the null pointer skips
        // its values in the loop.
        uint16_t* l2 = dual ? f.GetLayer(KQF_LAYER2, view) : nullptr;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                l1[y * width + x] = static_cast<uint16_t>(base + 100 * (y + 1) + x + 1);
                if (l2)
                    l2[y * width + x] = static_cast<uint16_t>(base + 5000 + 100 * (y + 1) + x + 1);
            }
    }
    void StartDemo(const std::string& settings) {
        WriteMachineIni(settings);
        // Built after the ini is written, since the settings come from that file.
        config_ = std::make_unique<MachineConfig>(Folder());
        demo_.Start(Folder(), *config_);
    }
    std::wstring PathOf(const std::string& name) const {
        // The name expected in a call is the folder, DemoAcq, the file name and then the literal
        // characters "(?)", with backslashes on this platform too.
        return Folder() + L"DemoAcq\\" + W(name) + L"(?)";
    }

    // Declared before demo_, which is started with it, so that it is destroyed later.
    std::unique_ptr<MachineConfig> config_;
    DemoAcquisition demo_;
    Recorder rec_;
};

TEST_F(DemoAcquisitionTest, OneFileIsReplayedEndlesslyWithGapPlusOneEmptyLines) {
    WriteImage("a.kqf", 3, 2, 4, false, "CODE-7");
    StartDemo("[DemoAcquisition]\nDemoImageDelay=0\nGap=2\n");
    demo_.SetLineCallback(&Recorder::OnLine, rec_.User());
    // Fifteen calls are three full rounds of five: one empty line, two image lines and two gap
    // lines.
    const std::vector<Call> calls = rec_.WaitFor(15);
    ASSERT_GE(calls.size(), 15u);

    // empty (scan), 2 image lines, 2 gap lines, empty (scan), 2 image lines, ...
    const char pattern[] = "eiieeeiieeeiiee";
    for (size_t i = 0; i < 15; ++i) {
        const Call& c = calls[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.lines, 1u);
        EXPECT_EQ(c.flags, DemoAcquisition::kLineFlags);
        EXPECT_EQ(c.inputs, 0u);
        EXPECT_EQ(c.user, rec_.User());
        EXPECT_EQ(c.name, PathOf("a.kqf"));
        EXPECT_EQ(c.text, "CODE-7");
        if (pattern[i] == 'e') {
            EXPECT_TRUE(IsEmptyLine(c, 0));
            continue;
        }
        // Line y of the image at x = 4, nothing beside it; no second energy stored.
        const int y = (i % 5 == 1) ? 0 : 1;
        const std::vector<uint16_t> expected = {0,
                                                0,
                                                0,
                                                0,
                                                uint16_t(100 * (y + 1) + 1),
                                                uint16_t(100 * (y + 1) + 2),
                                                uint16_t(100 * (y + 1) + 3),
                                                0};
        EXPECT_EQ(std::vector<uint16_t>(c.low.begin(), c.low.begin() + 8), expected);
        EXPECT_EQ(c.high[4], 0);
    }
    // The counter rises once per pass; the gap lines of one pass share their value.
    EXPECT_EQ(calls[1].position + 1, calls[2].position);
    EXPECT_EQ(calls[2].position + 1, calls[3].position);
    EXPECT_EQ(calls[3].position, calls[4].position);
    // The second round counts in the same way; calls 6 and 7 are its two image lines.
    EXPECT_EQ(calls[6].position + 1, calls[7].position);
}

TEST_F(DemoAcquisitionTest, ViewsAreBottomAlignedAndInvertedOnA65535Background) {
    // Two views: view 0 three lines at x 0, view 1 one line at x 8; dual energy.
    KQFFile f;
    // View 1 starts at x 8 and has a line offset of 2, which puts its three columns at 10 to 12.
    // Being one line high against three, it appears only together with the last line of view 0.
    const int32_t widths[] = {2, 3}, heights[] = {3, 1}, xs[] = {0, 8}, ys[] = {0, 0},
                  lineOffsets[] = {0, 2}, speeds[] = {0, 0};
    ASSERT_EQ(f.CreateMultiView(widths, heights, L"c", L"p", L"r", L"", true, false, false, "", "",
                                xs, ys, lineOffsets, speeds, false, 2, false),
              0);
    Fill(f, 0, 2, 3, true, 0);
    Fill(f, 1, 3, 1, true, 20000);
    ASSERT_EQ(f.Save(std::string_view(Native("DemoAcq/m.kqf").string())), 0);
    StartDemo("[LifBoard]\nLIF1=LifBoard\n[LIF1]\nNumBoardsOnLIF=5\n[Acquisition]\nLineType=2\n"
              "[DemoAcquisition]\nDemoImageDelay=0\nInvertDemoImages=1\n");
    // The expected high values rest on this, so it is checked before anything is delivered.
    ASSERT_TRUE(config_->IsDualEnergy());
    demo_.SetLineCallback(&Recorder::OnLine, rec_.User());
    const std::vector<Call> calls = rec_.WaitFor(6);
    ASSERT_GE(calls.size(), 6u);

    // The line after the scan is zero (not inverted); the gap line is too.
    EXPECT_TRUE(IsEmptyLine(calls[0], 0));
    EXPECT_TRUE(IsEmptyLine(calls[4], 0));
    // A pixel of 101 arrives as 65434, and places without a pixel turn from 0 into 65535.
    auto inv = [](int v) { return uint16_t(65535 - v); };
    for (int y = 0; y < 3; ++y) {
        const Call& c = calls[1 + y];
        SCOPED_TRACE(y);
        EXPECT_EQ(c.low[0], inv(100 * (y + 1) + 1));
        EXPECT_EQ(c.low[1], inv(100 * (y + 1) + 2));
        EXPECT_EQ(c.high[1], inv(5000 + 100 * (y + 1) + 2));
        // View 0 is 2 wide, so x 2 is the first place beside it; the tail shows that the
        // background runs to the end of the line.
        EXPECT_EQ(c.low[2], 65535);
        EXPECT_EQ(c.tail, 65535);
        // View 1 (x 8 + dx 2) only on the last line, which it shares with view 0.
        if (y < 2) {
            EXPECT_EQ(c.low[10], 65535);
        } else {
            // 20101 in the image becomes 45434 here. Place 12 is the view's last column and 13 is
            // background again.
            EXPECT_EQ(c.low[10], inv(20000 + 100 + 1));
            EXPECT_EQ(c.low[12], inv(20000 + 100 + 3));
            EXPECT_EQ(c.high[12], inv(25000 + 100 + 3));
            EXPECT_EQ(c.low[13], 65535);
        }
    }
}

TEST_F(DemoAcquisitionTest, SameCallbackKeepsItsUserDataAndStopDisconnects) {
    StartDemo("[DemoAcquisition]\nDemoImageDelay=0\n");
    LineCallbackPair previous = demo_.SetLineCallback(&Recorder::OnLine, rec_.User());
    EXPECT_EQ(previous.callback, nullptr);
    // Same function, other user value: the return value still reports the first registration, and
    // the calls below show that the first user value stays in force.
    previous = demo_.SetLineCallback(&Recorder::OnLine, rec_.User(true));
    EXPECT_EQ(previous.callback, &Recorder::OnLine);
    EXPECT_EQ(previous.user, rec_.User());
    // An empty folder: the paused notice, every 300 ms, with the user data first given.
    const std::vector<Call> calls = rec_.WaitFor(2);
    ASSERT_GE(calls.size(), 2u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.user, rec_.User());
        EXPECT_EQ(c.lines, 0u);
        EXPECT_FALSE(c.buffers);
        EXPECT_EQ(c.position, DemoAcquisition::kPausedCode);
        EXPECT_EQ(c.flags, DemoAcquisition::kLineFlags);
        EXPECT_EQ(c.name, L"<null>");
        EXPECT_EQ(c.text, "<null>");
    }
    // The notices come 300 ms apart; 10 ms are left for jitter in the recorded times.
    EXPECT_GE(calls[1].at - calls[0].at, std::chrono::milliseconds(290));

    // Gives back the first user value once more, so the odd one was not stored by the second
    // registration.
    previous = demo_.SetLineCallback(nullptr, 0);
    EXPECT_EQ(previous.user, rec_.User());
    demo_.Stop();
    const size_t seen = rec_.WaitFor(0).size();
    // Longer than one 300 ms interval, so a thread still running would have delivered another
    // notice by now.
    plat::Sleep(350);
    EXPECT_EQ(rec_.WaitFor(0).size(), seen);
    // The searched texts have to match the trace letter by letter, spelling included.
    EXPECT_EQ(CountTraceContaining("DemoAcquisition thread stopped!"), 1u);
    EXPECT_EQ(CountTraceContaining("Demo acquistion thread ended."), 1u);
}

TEST_F(DemoAcquisitionTest, UnreadableFileIsSkippedAndWideViewsAreCutOnceLogged) {
    WriteBytes(Native("DemoAcq/a-broken.kqf"), "garbage, not an image");
    // x 12380 + width 10 reaches 6 values past the line buffer.
    WriteImage("b.kqf", 10, 2, 12380);
    StartDemo("[DemoAcquisition]\nDemoImageDelay=0\nGap=0\n");
    demo_.SetLineCallback(&Recorder::OnLine, rec_.User());
    const std::vector<Call> calls = rec_.WaitFor(12);
    ASSERT_GE(calls.size(), 12u);
    size_t imageLines = 0;
    for (const Call& c : calls) {
        // The broken file delivers nothing, not even an empty line.
        EXPECT_EQ(c.name, PathOf("b.kqf"));
        // Value x 3 of each line lands on the buffer's last place; x 4 and on are cut.
        EXPECT_EQ(c.tail % 100, 4);
        if (c.tail != 0) ++imageLines;
    }
    EXPECT_GE(imageLines, 4u);
    // Stopped before counting, so that no further round can add to the trace.
    demo_.Stop();
    // Twelve calls cover several rounds of the file, yet the cut is reported once and not for each
    // line or round.
    EXPECT_EQ(CountTraceContaining("reaches beyond the 12384 values of a line"), 1u);
    EXPECT_EQ(CountTraceContaining("b.kqf"), 1u);
}

void CountingCallback(uint64_t user, uint16_t*, uint16_t*, uint32_t lines, uint32_t*, uint32_t,
                      uint32_t*, const wchar_t*, const char*) {
    // Counts delivered lines only and leaves out notices, which have a line count of 0. The
    // counter is atomic because the test reads it while the other thread is counting.
    if (lines == 1) ++*reinterpret_cast<std::atomic<int>*>(user);
}

TEST_F(DemoAcquisitionTest, MachineWithoutBoardFeedsItsLineCallbackFromTheDemoFolder) {
    WriteImage("a.kqf", 4, 3, 0);
    WriteMachineIni("[DemoAcquisition]\nDemoImageDelay=0\n");
    CreateMachine(Folder());
    Machine* m = GetMachine();
    ASSERT_NE(m, nullptr);
    // The ini names no board, which is what puts the machine into demo mode.
    ASSERT_TRUE(m->IsDemoMode());
    std::atomic<int> lines{0};
    EXPECT_EQ(m->SetLineCallback(&CountingCallback, reinterpret_cast<uint64_t>(&lines)).callback,
              nullptr);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return lines.load() >= 20; }))
            << "timed out waiting for 20 lines";
    EXPECT_GE(lines.load(), 20);
    // A reload keeps the registration across the new demo acquisition.
    m->ReloadConfiguration();
    // Read after the reload, so that lines delivered before it cannot satisfy the wait.
    const int before = lines.load();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return lines.load() >= before + 20; }))
            << "timed out waiting for 20 lines after the reload";
    EXPECT_GE(lines.load(), before + 20);
    // The returned pair shows that the registration outlived the reload.
    const LineCallbackPair kept = m->SetLineCallback(nullptr, 0);
    EXPECT_EQ(kept.callback, &CountingCallback);
    // Deleted here rather than left to TearDown, because the callback writes to lines, which is
    // gone when this function returns.
    DeleteMachine();
}

}  // namespace
