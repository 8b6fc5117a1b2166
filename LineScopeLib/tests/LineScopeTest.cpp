// The line scope: what its windows draw from a block of lines, the material table files, the
// dialog's controls and its callback, which lines from another thread reach and which is gone
// before the windows are; the drift analysis log and chart; the calibration shutter buttons.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QImage>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/detectors/DK01.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/DemoCalibShutter.h"
#include "LineScopeLib/scope/CalibShutterDlgs.h"
#include "LineScopeLib/scope/DriftAnalysisDlg.h"
#include "LineScopeLib/scope/LineScopeDlg.h"
#include "LineScopeLib/scope/MatTableFile.h"
#include "LineScopeLib/scope/ScopeWnd.h"
#include "LineScopeLib/tests/NullMachine.h"
#include "platform/ui/UiTest.h"

namespace {

namespace ts = testsupport;
using scope::Rgb;
namespace fs = std::filesystem;

// Tests the line scope on a scripted machine and, for its drawing and its tables, without a
// dialog. RunLineScope opens the modal dialog, and the handler set with SetModalHandler plays the
// user. ScopeMachine::Deliver plays the acquisition: it calls whichever line callback is
// installed, so one and the same call can reach the core, the scope or the drift analysis. The
// machine lists its commands in the order given, and the tests check that order around opening and
// exit. Pixel counts rows from the bottom while a rendered image counts from the top, so row y of
// the scope is image row kH - 1 - y.
constexpr int kH = CLScopeWnd::kHeight;

// --- drawing --------------------------------------------------------------------------------

class ScopeDrawing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::Start(); }
    // The window is 1536 columns wide, a number the positions at the right edge and on the grid
    // rely on.
    void SetUp() override { wnd_.Setup(1536, false); }
    CLScopeWnd wnd_;
};

// A value is drawn in row value / 128. 1535 gives row 11 and is red, 1536 gives row 12 and is not;
// 64127 gives row 500, 64255 gives row 501 and is red again.
TEST_F(ScopeDrawing, TraceRowsOutsideTwelveTo500AreRed) {
    struct Case {
        uint16_t value;
        bool red;
    };
    const Case cases[] = {{1535, true}, {1536, false}, {64127, false}, {64255, true}, {0, true}};
    std::vector<uint16_t> low, high;
    // Each case gets a column of its own, so one call draws them all.
    for (const Case& c : cases) low.push_back(c.value), high.push_back(c.value);
    wnd_.DrawTraces(low.data(), high.data(), int(low.size()), false, false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Low and high share the pixel: the high trace is drawn last.
        const Rgb want = cases[i].red ? scope::kRed : scope::kHighColour;
        EXPECT_EQ(wnd_.Pixel(int(i), cases[i].value / 128), want) << cases[i].value;
    }
    // Drawn again without a high trace, the same pixel must now show the colour of the low one.
    wnd_.DrawTraces(low.data(), nullptr, int(low.size()), false, false);
    EXPECT_EQ(wnd_.Pixel(1, 1536 / 128), scope::kLowColour);
}

TEST_F(ScopeDrawing, IntegrateKeepsTracesUntilSwitchedOffAndTheGridLiesEvery64Columns) {
    // 128 values make one row, so these two flat lines lie in rows 100 and 200.
    std::vector<uint16_t> a(1536, 128 * 100), b(1536, 128 * 200);
    wnd_.DrawTraces(a.data(), nullptr, 1536, false, true);
    wnd_.DrawTraces(b.data(), nullptr, 1536, false, true);
    EXPECT_EQ(wnd_.Pixel(10, 100), scope::kLowColour);  // integrated
    EXPECT_EQ(wnd_.Pixel(10, 200), scope::kLowColour);
    // Switching integration off clears the picture before drawing. The old line in row 200 goes
    // and the line just drawn stays.
    wnd_.DrawTraces(a.data(), nullptr, 1536, false, false);  // integrate off: cleared
    EXPECT_EQ(wnd_.Pixel(10, 200), (Rgb{0, 0, 0}));
    EXPECT_EQ(wnd_.Pixel(10, 100), scope::kLowColour);
    wnd_.DrawTraces(b.data(), nullptr, 1536, false, false);  // the last trace only
    EXPECT_EQ(wnd_.Pixel(10, 100), (Rgb{0, 0, 0}));

    scope::CopyView view;
    wnd_.Present(view, true);
    for (int x : {64, 128, 1472}) EXPECT_EQ(wnd_.Pixel(x, 300), scope::kGridColour) << x;
    // The neighbours of a grid column must be free, so the lines are one pixel wide and do not
    // drift from the multiples of 64.
    for (int x : {63, 65, 100}) EXPECT_NE(wnd_.Pixel(x, 300), scope::kGridColour) << x;
    EXPECT_EQ(wnd_.Pixel(10, 51), scope::kGridColour);
    // The grid is drawn once and then switched off. It must not stay in the picture under the next
    // trace.
    wnd_.DrawTraces(b.data(), nullptr, 1536, true, false);
    wnd_.DrawTraces(b.data(), nullptr, 1536, false, false);  // grid off: cleared
    EXPECT_EQ(wnd_.Pixel(64, 300), (Rgb{0, 0, 0}));
}

TEST_F(ScopeDrawing, TimestampsScrollLeftInOrange) {
    // The row is made from the lower 14 bits. 0 lies at the bottom, 8192 at half height and 16383
    // in the top row, where the extra bit 0x4000 must not change anything.
    std::vector<uint32_t> stamps = {0, 8192, 16383 | 0x4000u};
    wnd_.DrawTimestamps(3, stamps.data());
    EXPECT_EQ(wnd_.Pixel(1533, 0), scope::kStampColour);
    EXPECT_EQ(wnd_.Pixel(1534, 8192 * kH / 16384), scope::kStampColour);
    EXPECT_EQ(wnd_.Pixel(1535, 16383 * kH / 16384), scope::kStampColour);
    // Two new stamps push the picture two columns to the left: the one from column 1533 is now in
    // 1531. Column 1533 holds the former last stamp in the top row, so its bottom row is black.
    wnd_.DrawTimestamps(2, stamps.data());
    EXPECT_EQ(wnd_.Pixel(1531, 0), scope::kStampColour);  // moved two columns left
    EXPECT_EQ(wnd_.Pixel(1533, 0), (Rgb{0, 0, 0}));
}

TEST_F(ScopeDrawing, MoreThan32AdjustmentRowsDrawOnlyTheIllumination) {
    const int width = 1280;
    // All samples are 32768, half of the 16-bit range, so a drawn trace lies at half the height of
    // the window.
    std::vector<uint16_t> rows(size_t(width) * 33, 32768);
    wnd_.DrawAdjustmentTraces(rows.data(), width, 33, false, false);
    wnd_.DrawIllumination(rows.data(), width, 33, false, false, true);
    EXPECT_NE(wnd_.Pixel(100, 32768 * kH / 65536), (Rgb{255, 0, 0}));  // no trace of row 1
    EXPECT_NE(wnd_.Pixel(100, kH - 64), (Rgb{0, 0, 0}));               // the history got the rows
    // With 32 rows of the same data the traces are drawn, so the limit lies between 32 and 33.
    wnd_.DrawAdjustmentTraces(rows.data(), width, 32, false, false);
    EXPECT_EQ(wnd_.Pixel(100, 32768 * kH / 65536), (Rgb{0, 0, 255}));  // row 30 last
    // The colour runs from red at 0 over yellow at half to green at the full value.
    EXPECT_EQ(scope::TrafficLight(2048, 4096), (Rgb{255, 255, 0}));
    EXPECT_EQ(scope::TrafficLight(0, 4096), (Rgb{255, 0, 0}));
    EXPECT_EQ(scope::TrafficLight(4096, 4096), (Rgb{0, 255, 0}));
}

// --- material tables ------------------------------------------------------------------------

TEST(MatTable, ABinKeepsTheSumOfItsFirst1000Samples) {
    scope::MatRecorder r;
    r.Start();
    // The first number picks the bin, 16 values wide: 16 x 7 + 3 is 115, and 115 / 16 gives 7. The
    // last 500 samples are much larger, so a single one of them in the sum of 10000 would show.
    for (int i = 0; i < 1500; ++i) r.Add(16 * 7 + 3, uint16_t(i < 1000 ? 10 : 60000));
    EXPECT_EQ(r.counts[7], 1000);
    EXPECT_EQ(r.sums[7], 10000.0);
    EXPECT_EQ(r.counts[8], 0);
}

TEST(MatTable, FileIsWrittenWholeOrNotAtAll) {
    ts::ClearAll();
    ts::ScratchFolder scratch{"mattable"};
    const std::wstring folder = ts::SystemFolder(scratch.Path());
    std::wstring bare = folder;
    while (!bare.empty() && (bare.back() == L'\\' || bare.back() == L'/')) bare.pop_back();
    // A folder given with or without its closing separator must lead to the same file.
    EXPECT_EQ(scope::MatTablePath(bare, L"Acryl.lut"), scope::MatTablePath(folder, L"Acryl.lut"));
    const std::wstring path = scope::MatTablePath(folder, L"Acryl.lut");

    std::vector<double> table(4096);
    // Multiples of 0.25 of this size are exact in binary, so the values can be compared for
    // equality after reading.
    for (int i = 0; i < 4096; ++i) table[size_t(i)] = i * 1.5 + 0.25;
    ASSERT_TRUE(scope::SaveMatTable(path, table.data(), true));
    const std::string bytes = ts::ReadBytes(scratch.Path() / "Acryl.lut");
    // 4096 entries of 8 bytes are 32768 bytes, with no header.
    ASSERT_EQ(bytes.size(), 32768u);
    for (int i : {0, 1, 4095}) {
        uint64_t word = 0;
        // Puts the word together from its highest byte down. That fixes the file as little-endian,
        // whatever the byte order of the machine running the test.
        for (int b = 7; b >= 0; --b) word = word << 8 | uint8_t(bytes[size_t(i * 8 + b)]);
        double v;
        std::memcpy(&v, &word, 8);
        EXPECT_EQ(v, table[size_t(i)]) << i;
    }

    // A write cut short (the file size limit of the process) keeps the old table.
    std::vector<double> other(4096, 7.0);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the file size limit raises this signal, which by default ends the process.
    // Ignored, the write merely fails, and that is the case to be tested.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards. 1000 bytes cut
    // the 32768 of the table short.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_FALSE(scope::SaveMatTable(path, other.data(), true));
    // Both settings hold for the whole process and are put back before anything else may want to
    // write.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(ts::HasTraceContaining("ERROR: ScopeWnd: Could not save acryl mat table!"));
    // Compared inside EXPECT_TRUE, so a failure does not print two tables of 32 KB.
    EXPECT_TRUE(ts::ReadBytes(scratch.Path() / "Acryl.lut") == bytes);

    // A read-only table stays as it is.
    fs::permissions(scratch.Path() / "Acryl.lut", fs::perms::owner_read);
    EXPECT_FALSE(scope::SaveMatTable(path, other.data(), true));
    EXPECT_TRUE(ts::HasTraceContaining("ERROR: ScopeWnd: Could not open Acryl.lut file!"));
    EXPECT_TRUE(ts::ReadBytes(scratch.Path() / "Acryl.lut") == bytes);
    fs::permissions(scratch.Path() / "Acryl.lut", fs::perms::owner_all);
}

// --- the dialog -----------------------------------------------------------------------------

// The machine as the scope sees it: the configuration, the callback slot under the delivery
// lock (as the machine control holds it while it calls), and the commands it was given.
class ScopeMachine : public NullMachine {
public:
    explicit ScopeMachine(MachineConfig& config) : config_(config) {}
    MachineConfig* GetMachineConfig() override {
        // An int is no std::exception, so only a handler for everything can catch it.
        if (throwOnConfig) throw 5;
        return &config_;
    }
    // The swap waits for the lock that Deliver holds during a callback. Once it returns, the old
    // callback is not running and will not be called again. The onSwap hook runs under the same
    // lock and before the change, so it must not deliver lines or swap itself.
    LineCallbackPair SetLineCallback(LineCallbackFn fn, uint64_t user) override {
        std::lock_guard guard(lock_);
        if (onSwap) onSwap(fn);
        const LineCallbackPair old = installed;
        installed = {fn, user};
        return old;
    }
    // Calls the installed callback on the calling thread, with one stamp and one shutter word
    // repeated for all lines. A null high stands for a single-energy line. The lock is held
    // throughout, so a callback must not call SetLineCallback.
    void Deliver(std::vector<uint16_t>& low, std::vector<uint16_t>* high, uint32_t lines,
                 uint32_t stamp, uint32_t shutter) {
        std::vector<uint32_t> stamps(lines, stamp), flags(lines, shutter);
        std::lock_guard guard(lock_);
        if (installed.callback)
            installed.callback(installed.user, low.data(), high ? high->data() : nullptr, lines,
                               stamps.data(), 5, flags.data(), nullptr, nullptr);
    }
    void SetUseNormalization(bool on) override { Log(on ? "normalized" : "raw"); }
    void ExecLifCommand(int c, int, int) override { Log("lif " + std::to_string(c)); }
    void SetDetectorAdjustmentMode(int m) override { Log("adjust " + std::to_string(m)); }
    void RequestStart() override { Log("start"); }
    void RequestStop() override {
        Log("stop");
        // Runs after the command is listed and before the caller goes on. A test can slip a block
        // in between the stop and whatever the exit does next.
        if (onStop) onStop();
    }
    // As the machine does for the board's own line interfaces: every sensor's gain written
    // and committed.
    void SetGainLevel(int g, int) override {
        Log("gain " + std::to_string(g));
        // Levels count from 1 and the stored gains from 0, so level 6 is stored as 5.
        for (int i = 0; i < config_.GetPixelCount(); ++i) config_.SetPixelGain(i, g - 1);
        config_.CommitSensorGainFile();
    }
    void SwitchXRays(bool on, int, int) override { Log(on ? "x-rays on" : "x-rays off"); }
    void RequestNormalization(int) override { Log("normalize"); }
    // Returns a copy made under the lock, so the caller can walk through it while another thread
    // adds commands.
    std::vector<std::string> Calls() {
        std::lock_guard guard(logLock_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard guard(logLock_);
        calls_.clear();
    }

    // The slot starts with the core's callback and a user value of 42. Finding both again at the
    // end shows that the scope returned the whole pair.
    LineCallbackPair installed{&CoreLines, 42};
    std::function<void(LineCallbackFn)> onSwap;
    std::function<void()> onStop;
    bool throwOnConfig = false;
    // Static because the callback is a plain function without an object, and atomic because the
    // feeding thread counts here. It is not reset between tests, so a test compares it with an
    // earlier reading.
    static std::atomic<int> coreBlocks;
    static void CoreLines(uint64_t, uint16_t*, uint16_t*, uint32_t, uint32_t*, uint32_t, uint32_t*,
                          const wchar_t*, const char*) {
        ++coreBlocks;
    }

private:
    void Log(const std::string& s) {
        std::lock_guard guard(logLock_);
        calls_.push_back(s);
    }
    MachineConfig& config_;
    // Two locks, because a callback may give the machine commands while Deliver holds the first
    // one. With one lock for both, Log would wait for itself.
    std::mutex lock_, logLock_;
    std::vector<std::string> calls_;
};
std::atomic<int> ScopeMachine::coreBlocks{0};

// Gives each test a configuration from a scratch folder and a machine on top of it, dual energy
// unless the test calls Configure again. Run opens the scope and leads its modal windows to the
// test's script.
class LineScope : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::Start(); }
    void SetUp() override {
        ts::ClearAll();
        Configure("[Acquisition]\nLineType=2\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n");
    }
    // The handler refers to this fixture and to locals of the test, so it must not outlive them.
    void TearDown() override { ui::test::SetModalHandler(nullptr); }
    void Configure(const std::string& ini) {
        // The machine refers to the configuration, so it goes first. The file must be written
        // before MachineConfig reads it. Pointers taken from the old objects are no longer valid
        // after this call.
        machine_.reset();
        config_.reset();
        ts::WriteBytes(scratch_.Path() / "machine.ini", ts::IniBytes(ini));
        config_ = std::make_unique<MachineConfig>(ts::SystemFolder(scratch_.Path()));
        machine_ = std::make_unique<ScopeMachine>(*config_);
    }
    // Runs the scope; `script` runs once it shows. Boxes are answered with `answer`, their
    // texts kept.
    intptr_t Run(const std::function<void(CLineScopeDlg&)>& script, int answer = IDYES) {
        // Serves the scope and the message boxes it opens, which arrive here as modal windows too.
        // The script must close the scope itself, while a box is answered at once.
        ui::test::SetModalHandler([this, script, answer](CWnd* w) {
            if (auto* dlg = dynamic_cast<CLineScopeDlg*>(w)) {
                script(*dlg);
                return;
            }
            // 0xFFFF is the id of a plain static text, here the message of the box.
            if (CWnd* text = w->GetDlgItem(0xFFFF)) boxes_.push_back(text->GetWindowText());
            // A box without the wanted button, such as one with just OK, is closed with OK.
            w->SendMessage(WM_COMMAND, WPARAM(w->GetDlgItem(UINT(answer)) ? answer : IDOK), 0);
        });
        return RunLineScope(*machine_, ts::SystemFolder(scratch_.Path()));
    }
    static void Click(CWnd* dlg, UINT id) { dlg->SendMessage(WM_COMMAND, id, 0); }
    static void Choose(CDialog& dlg, UINT id) {
        // The command message alone would not set the radio button, so it is checked first, as a
        // real click would do.
        dlg.CheckDlgButton(id, 1);
        Click(&dlg, id);
    }
    std::vector<uint16_t> Line(uint32_t lines, uint16_t value) {
        // In dual energy the pixel count covers both channels, so one channel's line has half of
        // it.
        const int n = config_->GetPixelCount() / (config_->IsDualEnergy() ? 2 : 1);
        return std::vector<uint16_t>(size_t(n) * lines, value);
    }

    ts::ScratchFolder scratch_{"linescope"};
    std::unique_ptr<MachineConfig> config_;
    std::unique_ptr<ScopeMachine> machine_;
    std::vector<std::wstring> boxes_;
};

// Lines from another thread reach the scope while it is open; Exit gives the machine its
// commands and the core's callback back, while the scope's window still exists, so that no
// block meets a closed window; afterwards the core gets the lines again.
TEST_F(LineScope, LinesFromTheAcquisitionThreadAndExitGivesTheCallbackBackFirst) {
    ASSERT_TRUE(config_->IsDualEnergy());
    std::atomic<bool> feeding{true};
    std::atomic<int> fed{0};
    std::thread feeder([&] {
        // These values lie in rows 100 and 200 of the scope, where the pixels are checked below.
        auto low = Line(16, 128 * 100), high = Line(16, 128 * 200);
        while (feeding) {
            machine_->Deliver(low, &high, 16, 1234, 1170);
            ++fed;
            // Gives the UI thread a chance to get the delivery lock between two blocks.
            std::this_thread::yield();
        }
    });
    HWND scopeWindow = nullptr;
    bool aliveAtGiveBack = false;
    machine_->onSwap = [&](LineCallbackFn fn) {
        // The hook also sees the swap at opening, which this condition skips. The window is kept
        // as a handle, so it can be asked about even after it is destroyed.
        if (fn == &ScopeMachine::CoreLines) aliveAtGiveBack = CWnd::IsWindow(scopeWindow);
    };
    const intptr_t result = Run([&](CLineScopeDlg& dlg) {
        scopeWindow = dlg.Scope().GetSafeHwnd();
        EXPECT_EQ(machine_->installed.callback, &CLineScopeDlg::OnLines);
        // The blocks come in real time from the other thread, so this waits for them. The UI clock
        // is moved on only afterwards, to let the repaints happen.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return dlg.Scope().RepaintRequests() >= 3; }))
                << "timed out waiting for three repaint requests of the scope";
        ui::test::AdvanceClock(250);  // the repaints and a status tick
        EXPECT_EQ(dlg.Scope().Pixel(10, 100), scope::kLowColour);
        EXPECT_EQ(dlg.Scope().Pixel(10, 200), scope::kHighColour);
        // The shutter word 1170 reads as open, while 585 is shown as closed in the test of the
        // controls. The photo eye is the 5 that Deliver passes.
        EXPECT_EQ(dlg.GetDlgItemText(CLineScopeDlg::IDC_STATUS),
                  L"Time Stamp:  1234 \tShutter: open \tPhoto Eye: 5");
        Choose(dlg, CLineScopeDlg::IDC_GRID);
        // The choice of the grid shows up with a block drawn on the feeding thread, so the pixel
        // is waited for.
        EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return dlg.Scope().Pixel(64, 300) == scope::kGridColour; }))
                << "timed out waiting for the grid drawn in the scope";
        ui::test::AdvanceClock(20);
        const QImage shot = ui::test::Render(&dlg.Scope());
        ui::test::SaveGallery(shot, "linescope-grid");
        // The rendered picture counts its rows from the top, hence kH - 1 - 300. The mask drops
        // the alpha byte.
        EXPECT_EQ(shot.pixelColor(64, kH - 1 - 300).rgb() & 0xFFFFFFu, 0x555555u);
        EXPECT_EQ(shot.pixelColor(10, kH - 1 - 100).rgb() & 0xFFFFFFu, 0x00F3FBu);
        Choose(dlg, CLineScopeDlg::IDC_MODE_FIRST + 1);  // "Normalized"
        // The acquisition thread makes the change at its next block: up to a minute on two
        // loaded cores (a change still pending at the exit would come after its stop).
        testsupport::WaitUntil([&] { return dlg.CurrentMode() == CLineScopeDlg::Normalized; },
                               std::chrono::seconds(60), std::chrono::milliseconds(5));
        EXPECT_EQ(dlg.CurrentMode(), CLineScopeDlg::Normalized);
        Click(&dlg, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(aliveAtGiveBack);
    EXPECT_EQ(machine_->installed.callback, &ScopeMachine::CoreLines);
    EXPECT_EQ(machine_->installed.user, 42u);
    const int before = ScopeMachine::coreBlocks;
    const int fedBefore = fed;
    while (fed < fedBefore + 3) std::this_thread::yield();
    feeding = false;
    feeder.join();
    EXPECT_GT(ScopeMachine::coreBlocks, before);  // the lane gets its lines again
    const auto calls = machine_->Calls();
    const std::vector<std::string> opening = {"raw", "start"};
    // At least five commands, so that the two from the opening and the three from the exit are not
    // the same entries.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), opening);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "lif 11"), calls.end());  // Normalized
    // The exit first sets the normalized mode again and then stops. The stop must be the last
    // command of all.
    const std::vector<std::string> closing = {"lif 11", "normalized", "stop"};
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()), closing);
}

// A mode chosen just before the exit and still waiting for its block is dropped: a block that
// comes between the exit's stop and the callback's return changes nothing on the machine.
TEST_F(LineScope, AModeStillPendingAtTheExitIsNotMadeAfterTheStop) {
    auto low = Line(16, 128 * 100), high = Line(16, 128 * 200);
    // The block arrives from inside RequestStop, while the scope's callback is still installed.
    // This is the moment at which a pending mode would be taken.
    machine_->onStop = [&] { machine_->Deliver(low, &high, 16, 1234, 1170); };
    Run([&](CLineScopeDlg& dlg) {
        Choose(dlg, CLineScopeDlg::IDC_MODE_FIRST + 1);  // "Normalized", no block yet
        Click(&dlg, IDOK);
    });
    // The hook uses the two local line buffers, so it is removed before they go.
    machine_->onStop = nullptr;
    const auto calls = machine_->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "stop");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "lif 11"), 1) << "only the exit's own";
}

TEST_F(LineScope, ControlsFollowTheMachineAndTheUsersChoices) {
    // LineType 1 is single energy. The controls that need a high channel must then be disabled or
    // hidden.
    Configure("[Acquisition]\nLineType=1\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n");
    ASSERT_FALSE(config_->IsDualEnergy());
    Run(
            [&](CLineScopeDlg& dlg) {
                EXPECT_FALSE(dlg.GetDlgItem(CLineScopeDlg::IDC_MODE_MAT)->IsWindowEnabled());
                EXPECT_FALSE(dlg.GetDlgItem(CLineScopeDlg::IDC_MODE_COARSE)->IsWindowEnabled());
                EXPECT_FALSE(dlg.GetDlgItem(CLineScopeDlg::IDC_SET_MAX)->IsWindowVisible());
                EXPECT_FALSE(dlg.GetDlgItem(CLineScopeDlg::IDC_CALIB_SHUTTER)->IsWindowEnabled());
                // Shown, the scope stays where it was placed; it may still be sized.
                dlg.MoveWindow(40, 30, 1000, 700);
                CRect placed;
                dlg.GetWindowRect(&placed);
                EXPECT_EQ(placed, CRect(0, 0, 1000, 700));
                dlg.MoveWindow(0, 0, 1024, 768);
                // Zoom: 1x up to 32x, down to Fit.
                std::vector<std::wstring> labels;
                // Five steps lead from 1x to 32x by doubling. The sixth click must change nothing.
                for (int i = 0; i < 6; ++i) {
                    Click(&dlg, CLineScopeDlg::IDC_ZOOM_IN);
                    labels.push_back(dlg.GetDlgItemText(CLineScopeDlg::IDC_ZOOM_TEXT));
                }
                EXPECT_EQ(labels,
                          (std::vector<std::wstring>{L"2x", L"4x", L"8x", L"16x", L"32x", L"32x"}));
                EXPECT_FALSE(dlg.GetDlgItem(CLineScopeDlg::IDC_ZOOM_IN)->IsWindowEnabled());
                // The way down has one step more: 16x, 8x, 4x, 2x, 1x and then Fit, whose zoom
                // value is -1.
                for (int i = 0; i < 6; ++i) Click(&dlg, CLineScopeDlg::IDC_ZOOM_OUT);
                EXPECT_EQ(dlg.GetDlgItemText(CLineScopeDlg::IDC_ZOOM_TEXT), L"Fit");
                EXPECT_EQ(dlg.Zoom(), -1);
                EXPECT_FALSE(dlg.GetDlgItem(CLineScopeDlg::IDC_ZOOM_OUT)->IsWindowEnabled());
                // A single-energy line: no high trace, an empty high strip.
                auto low = Line(1, 128 * 300);
                // Delivered on this thread, so the line is drawn when the call returns and the
                // pixel can be checked at once.
                machine_->Deliver(low, nullptr, 1, 0, 585);
                EXPECT_EQ(dlg.Scope().Pixel(5, 300), scope::kLowColour);
                // The cursor readout names the pixel and its low value, and no "Hi".
                dlg.Scope().SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
                ui::test::AdvanceClock(210);
                const QImage shot = ui::test::Render(&dlg.Scope());
                ui::test::SaveGallery(shot, "linescope-readout");
                int lo = 0, hi = 0, white = 0;
                // Searches the area to the lower right of the cursor at 100, 100, where the
                // readout is drawn.
                for (int y = 110; y < 175; ++y)
                    for (int x = 110; x < 220; ++x) {
                        const QRgb c = shot.pixel(x, y) & 0xFFFFFFu;
                        // Counts pixels in the exact colours of the low and the high channel. The
                        // readout must contain the first and none of the second.
                        lo += c == 0x00F3FBu, hi += c == 0x00FB0Bu;
                        // Counts bright neutral grey, with all three parts equal, as an
                        // edge-smoothed white text has it.
                        white += qRed(c) > 160 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
                    }
                EXPECT_GT(lo, 10);
                EXPECT_GT(white, 10);
                EXPECT_EQ(hi, 0);
                const QImage strip = ui::test::Render(&dlg.LowStrip());  // its cursor line
                int line = 0;
                // The strip marks the column under the cursor, so white pixels are counted down
                // column 100.
                for (int y = 0; y < strip.height(); ++y)
                    line += (strip.pixel(100, y) & 0xFFFFFFu) == 0xFFFFFFu;
                EXPECT_GT(line, 2);
                EXPECT_EQ(dlg.GetDlgItemText(CLineScopeDlg::IDC_STATUS),
                          L"Time Stamp:     0 \tShutter: closed \tPhoto Eye: 5");
                // Coarse answered No keeps Raw; no adjustment mode was asked for.
                Choose(dlg, CLineScopeDlg::IDC_MODE_COARSE);
                // The mode was checked before the question came. After the answer No the choice
                // must jump back to the first mode.
                EXPECT_EQ(dlg.IsDlgButtonChecked(CLineScopeDlg::IDC_MODE_FIRST), 1);
                EXPECT_EQ(dlg.IsDlgButtonChecked(CLineScopeDlg::IDC_MODE_COARSE), 0);
                Click(&dlg, IDOK);
            },
            IDNO);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find(L"Switching to VJT adjustment mode"), std::wstring::npos);
    for (const auto& c : machine_->Calls()) EXPECT_EQ(c.find("adjust"), std::string::npos);
}

TEST_F(LineScope, FineAnsweredYesIsLeftAtCloseAndAnUnwrittenGainIsUndone) {
    Configure("[Acquisition]\nLineType=2\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n"
              "[SensorSettings]\nLSGain=3\n");
    const int before = config_->GetPixelGain(7);
    Run([&](CLineScopeDlg& dlg) {
        // The configured gain of 3 is shown as index 2, since the list counts from 0.
        EXPECT_EQ(dlg.SendDlgItemMessage(CLineScopeDlg::IDC_GAIN, CB_GETCURSEL), 2);
        dlg.SendDlgItemMessage(CLineScopeDlg::IDC_GAIN, CB_SETCURSEL, 5);
        // Setting the selection by message sends no notification to the dialog, so it is sent by
        // hand, with the code in the upper half of the parameter.
        dlg.SendMessage(WM_COMMAND, WPARAM(CBN_SELCHANGE) << 16 | CLineScopeDlg::IDC_GAIN, 0);
        // The test enables the button itself, so the click does not depend on when the dialog
        // would allow it.
        dlg.GetDlgItem(CLineScopeDlg::IDC_MODE_FINE)->EnableWindow(1);
        Choose(dlg, CLineScopeDlg::IDC_MODE_FINE);
        auto low = Line(16, 1000), high = Line(16, 1000);
        // A new mode is taken with the next block, so without this delivery the mode would still
        // be pending.
        machine_->Deliver(low, &high, 16, 0, 0);
        EXPECT_EQ(dlg.CurrentMode(), CLineScopeDlg::Fine);
        EXPECT_FALSE(dlg.GetDlgItem(CLineScopeDlg::IDC_NORMALIZE)->IsWindowEnabled());
        // Index 5 is level 6, which the machine stores as 5.
        EXPECT_EQ(config_->GetPixelGain(7), 5);
        Click(&dlg, IDOK);
    });
    const auto calls = machine_->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "gain 6"), calls.end());
    // The adjustment mode is entered once. Leaving it is the very last command, which puts it
    // after the stop.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "adjust 1"), 1);
    EXPECT_EQ(calls.back(), "adjust 0");  // after the callback went back
    EXPECT_EQ(config_->GetLSGain(), 3);
    // The gain was changed on the pixels but never confirmed. The exit must bring back both the
    // level and the pixel gains.
    EXPECT_EQ(config_->GetPixelGain(7), before);  // the unwritten change is undone
}

TEST_F(LineScope, BeltSpeedProposalsAndTheExceptionLine) {
    // The proposal lies ten percent below the speed limit: 4400 / 1.1 is 4000. The current 4500 is
    // above that and brings the note. The lower end of the range, 4180, is 95 percent of 4400.
    const auto max = CLineScopeDlg::ProposeMax(4500, 4400);
    EXPECT_NE(max.text.find(L"Set to new Max Beltspeed: 4000"), std::wstring::npos);
    EXPECT_NE(max.text.find(L"NOTE: The current beltspeed (4500) exceeds the highest allowed "
                            L"beltspeed of 4000"),
              std::wstring::npos);
    EXPECT_EQ(max.hi, 4400);
    EXPECT_EQ(max.lo, 4180);
    // The minimum works the other way: the stored 110 is shown as 110 / 1.1 = 100, and a new
    // minimum of 1000 is kept as 1100.
    const auto low = CLineScopeDlg::ProposeMin(1000, 110);
    EXPECT_NE(low.text.find(L"Old configured Min Beltspeed: 100"), std::wstring::npos);
    EXPECT_DOUBLE_EQ(low.hi, 1100);
    // 3000 is below the proposed 4000, so the note must be missing.
    EXPECT_EQ(CLineScopeDlg::ProposeMax(3000, 4400).text.find(L"NOTE"), std::wstring::npos);

    machine_->throwOnConfig = true;
    // The exception ends the call with 0 and a trace line and does not reach the caller.
    EXPECT_EQ(RunLineScope(*machine_, L"log"), 0);
    EXPECT_TRUE(ts::HasTraceContaining("ERROR: LineScope: Unknown exception!"));
}

// On an external trigger without lines the warning blinks, 1500 ms shown and 500 ms hidden,
// and goes within a tick of the next line.
TEST_F(LineScope, ExternalTriggerWithoutLinesBlinksTheWarning) {
    Configure("[Acquisition]\nLineType=2\nUseExternalLineTrigger=1\n[LifBoard]\nB1=LIF1\n"
              "[LIF1]\nNumBoardsOnLIF=2\n");
    Run([&](CLineScopeDlg& dlg) {
        CWnd* warning = dlg.GetDlgItem(CLineScopeDlg::IDC_WARNING);
        std::vector<int> changes;  // clock times of the changes, from the dialog's start
        bool shown = warning->IsWindowVisible();
        EXPECT_FALSE(shown);
        // Steps of 100 ms find a change at most one step late, which the tolerances below allow
        // for.
        for (int t = 0; t < 6000; t += 100) {
            ui::test::AdvanceClock(100);
            if (bool now = warning->IsWindowVisible(); now != shown) {
                changes.push_back(t + 100);
                shown = now;
            }
        }
        // Three changes are needed for one shown and one hidden phase: on, off and on again.
        ASSERT_GE(changes.size(), 3u);
        EXPECT_NEAR(changes[1] - changes[0], 1600, 200);  // shown > 1500 ms
        EXPECT_NEAR(changes[2] - changes[1], 600, 200);   // hidden > 500 ms
        // If the loop ended in a hidden phase, 800 ms lead safely into the next shown one, since
        // hiding lasts a little over 500 ms.
        if (!warning->IsWindowVisible()) ui::test::AdvanceClock(800);
        ASSERT_TRUE(warning->IsWindowVisible());
        auto low = Line(1, 1000), high = Line(1, 1000);
        machine_->Deliver(low, &high, 1, 0, 0);
        // One line is enough to end the warning, and 200 ms leave room for the tick that notices
        // it.
        ui::test::AdvanceClock(200);
        EXPECT_FALSE(warning->IsWindowVisible());
        Click(&dlg, IDOK);
    });
}

// A table recorded in the MAT view is fitted by the material library, written on Yes and read
// back by it: the file's 4096 doubles are the library's entries; No keeps the file.
// What Python prints for a check script over a file this code wrote (an independent reader).
std::string PythonSays(const fs::path& folder, const std::string& script, const fs::path& file) {
    const fs::path check = folder / "check.py", out = folder / "check.log";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // when Python opens it.
    std::ofstream(check) << script;
    // The paths are quoted for the shell. Errors go into the same file as the output, so a failed
    // script shows its message in the comparison.
    const std::string command = "/usr/bin/python3 '" + check.string() + "' '" + file.string() +
                                "' > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::string said = ts::ReadBytes(out);
    // A failing script adds its status to the text, so it cannot match the expected output by
    // chance.
    if (status != 0) said += " (exit " + std::to_string(status) + ")";
    return said;
}

TEST_F(LineScope, RecordedAcrylTableIsWrittenAndReloaded) {
    DK01* library = DK01::Instance();
    ASSERT_TRUE(library && library->IsLoaded());
    const fs::path file = scratch_.Path() / "Acryl.lut";
    // A table left in the folder would otherwise pass for the one written here.
    fs::remove(file);
    int answer = IDYES;
    // This test sets its own handler in place of Run, because the answer to the box changes
    // between the two passes.
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* dlg = dynamic_cast<CLineScopeDlg*>(w)) {
            Choose(*dlg, CLineScopeDlg::IDC_MODE_MAT);
            EXPECT_TRUE(dlg->GetDlgItem(CLineScopeDlg::IDC_START_ACRYL)->IsWindowEnabled());
            const size_t n = size_t(config_->GetPixelCount() / 2);
            std::vector<uint16_t> low(n), high(n);
            // The first pass is answered with Yes, the second with No. Their high values differ by
            // 1000, so the file tells which table it holds.
            for (int pass = 0; pass < 2; ++pass) {
                Click(dlg, CLineScopeDlg::IDC_START_ACRYL);
                EXPECT_FALSE(dlg->GetDlgItem(CLineScopeDlg::IDC_START_FE)->IsWindowEnabled());
                for (int k = 0; k < 100; ++k) {
                    for (size_t i = 0; i < n; ++i) {
                        // Neighbouring pixels lie 200 apart and each line shifts them by one. 100
                        // lines thus reach a large part of the 16-wide bins, and the remainder
                        // keeps the value within 16 bits.
                        low[i] = uint16_t((i * 200 + size_t(k)) % 65536);
                        high[i] = uint16_t(low[i] / 2 + 1000 * pass);
                    }
                    machine_->Deliver(low, &high, 1, 0, 0);
                }
                EXPECT_EQ(dlg->CurrentMode(), CLineScopeDlg::Mat);
                // The box opens inside the click that follows, so the answer must be set before
                // it.
                answer = pass == 0 ? IDYES : IDNO;
                Click(dlg, CLineScopeDlg::IDC_START_ACRYL);  // "Stop Acryl"
                // The same button starts and stops the recording, and its text shows that it has
                // stopped.
                EXPECT_EQ(dlg->GetDlgItemText(CLineScopeDlg::IDC_START_ACRYL), L"Start Acryl");
            }
            Click(dlg, IDOK);
            return;
        }
        boxes_.push_back(w->GetDlgItem(0xFFFF)->GetWindowText());
        w->SendMessage(WM_COMMAND, WPARAM(answer), 0);
    });
    RunLineScope(*machine_, L"log");
    EXPECT_EQ(boxes_,
              (std::vector<std::wstring>{L"Change acryl mat table?", L"Change acryl mat table?"}));
    const std::string bytes = ts::ReadBytes(file);
    ASSERT_EQ(bytes.size(), 32768u);
    int filled = 0;
    for (int i = 0; i < 4096; ++i) {
        double v;
        std::memcpy(&v, bytes.data() + i * 8, 8);  // little-endian on this machine
        // The library must hold what the file holds, so it has read the new table back.
        EXPECT_EQ(v, library->GetAcrylEntry(i)) << i;
        filled += v != 0;
        // One wrong entry is enough. Without this a bad table would print thousands of failures.
        if (HasFailure()) break;
    }
    EXPECT_GT(filled, 1000);
    // The first table, not the second (No): high = low / 2 near the middle.
    double mid;
    std::memcpy(&mid, bytes.data() + 2048 * 8, 8);
    // Entry 2048 stands for low values around 2048 x 16 = 32768, whose half is 16384. The refused
    // table would have about 17384 there, far outside the tolerance.
    EXPECT_NEAR(mid, 2048 * 16 / 2, 300);
    // numpy reads the table as 4096 little-endian doubles.
    EXPECT_EQ(PythonSays(scratch_.Path(), R"(import sys, numpy
t = numpy.fromfile(sys.argv[1], dtype="<f8")
print(len(t), int((t != 0).sum()), round(float(t[2048])))
)",
                         file),
              "4096 " + std::to_string(filled) + " " + std::to_string(std::lround(mid)) + "\n");
}

// --- drift analysis -------------------------------------------------------------------------

TEST_F(LineScope, DriftAnalysisLogsRecordsAndChartsTheLast465Samples) {
    Configure("[Acquisition]\nLineType=1\nLineTime=1500\n[LifBoard]\nB1=LIF1\n[LIF1]\n"
              "NumBoardsOnLIF=2\n");
    // The log has this name by default. The next test sets a path of its own.
    const fs::path log = scratch_.Path() / "TubeAnalysis.csv";
    Run([&](CLineScopeDlg& dlg) {
        DriftAnalysisDlg& drift = *dlg.Drift();
        EXPECT_FALSE(drift.IsWindowVisible());
        Click(&dlg, CLineScopeDlg::IDC_TUBE_ANALYSIS);
        EXPECT_TRUE(drift.IsWindowVisible());
        // Opening the drift analysis hands the lines over to it: its callback takes the place of
        // the scope's.
        EXPECT_EQ(machine_->installed.callback, &DriftAnalysisDlg::OnLines);
        EXPECT_TRUE(dlg.Scope().ChartFlag());
        // An empty range is refused.
        drift.SetDlgItemText(DriftAnalysisDlg::IDC_TO,
                             drift.GetDlgItemText(DriftAnalysisDlg::IDC_FROM));
        Click(&drift, DriftAnalysisDlg::IDC_START);
        EXPECT_EQ(drift.State(), DriftAnalysisDlg::Stopped);
        // A pixel text that is no whole number, or one out of range, is refused with the
        // integer field's message (it took the last good value before, unseen).
        const size_t before = boxes_.size();
        for (const wchar_t* typed : {L"abc", L"12x", L"", L"70000"}) {
            drift.SetDlgItemText(DriftAnalysisDlg::IDC_FROM, L"0");
            drift.SetDlgItemText(DriftAnalysisDlg::IDC_TO, typed);
            Click(&drift, DriftAnalysisDlg::IDC_START);
            EXPECT_EQ(drift.State(), DriftAnalysisDlg::Stopped) << typed;
        }
        EXPECT_EQ(std::vector<std::wstring>(boxes_.begin() + long(before), boxes_.end()),
                  (std::vector<std::wstring>{L"Please enter an integer.", L"Please enter an integer.",
                                             L"Please enter an integer.",
                                             L"Please enter an integer between 0 and 65535."}));
        drift.SetDlgItemText(DriftAnalysisDlg::IDC_FROM, L"0");
        drift.SetDlgItemText(DriftAnalysisDlg::IDC_TO, L"10");
        drift.SendDlgItemMessage(DriftAnalysisDlg::IDC_INTERVAL, CB_SETCURSEL, 1);  // 1s
        // The line counter is shared by all dialogs, so it is reset to make the first sample fall
        // where this test expects it.
        DriftAnalysisDlg::ResetLineCounter();
        Click(&drift, DriftAnalysisDlg::IDC_START);
        ASSERT_EQ(drift.State(), DriftAnalysisDlg::Running);
        // 1 s at a line time of 1500 microseconds is 666.7 lines, cut to 666.
        EXPECT_EQ(drift.LinesPerSample(), 666);
        auto few = Line(200, 100), block = Line(512, 23456);
        machine_->Deliver(few, nullptr, 200, 0, 0);
        // 200 lines are fewer than 666, so there is no sample yet.
        EXPECT_EQ(drift.ChartCopy().total, 0u);
        machine_->Deliver(block, nullptr, 512, 0, 0);  // one sample, of this block only
        EXPECT_EQ(drift.ChartCopy().total, 1u);
        // 200 and 512 lines together exceed 666 and complete the sample. Its value is the mean of
        // the last block alone: averaged over all 712 lines it would be about 16895.
        EXPECT_DOUBLE_EQ(drift.ChartCopy().low[0], 23456.0);
        // Hidden and shown again: suspended, then the same file goes on.
        Click(&drift, DriftAnalysisDlg::IDC_BACK);
        EXPECT_EQ(drift.State(), DriftAnalysisDlg::Suspended);
        EXPECT_EQ(machine_->installed.callback, &CLineScopeDlg::OnLines);
        Click(&dlg, CLineScopeDlg::IDC_TUBE_ANALYSIS);
        // Showing the dialog again goes on with the capture without a click on Start, and so
        // without a new header.
        EXPECT_EQ(drift.State(), DriftAnalysisDlg::Running);
        auto sample = Line(666, 23456);
        // Each block now holds exactly one sample. 499 of them and the first one make 500, of
        // which the chart keeps the last 465.
        for (int i = 0; i < 499; ++i) machine_->Deliver(sample, nullptr, 666, 0, 0);
        const scope::DriftChart chart = drift.ChartCopy();
        EXPECT_EQ(chart.total, 500u);
        EXPECT_EQ(chart.fill, 465);
        const QImage shot = ui::test::Render(&dlg.Scope());
        ui::test::SaveGallery(shot, "linescope-drift");
        Click(&drift, DriftAnalysisDlg::IDC_STOP);
        // Starting after a stop appends to the same file, so a second header follows the records.
        Click(&drift, DriftAnalysisDlg::IDC_START);  // a second header, after records
        Click(&drift, DriftAnalysisDlg::IDC_STOP);
        Click(&drift, DriftAnalysisDlg::IDC_BACK);
        Click(&dlg, IDOK);
    });
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Six header lines, 500 records and six more header lines. Index 507 is therefore the second
    // line of the second header.
    ASSERT_EQ(lines.size(), 6u + 500u + 6u);
    EXPECT_EQ(lines[507], "Sample frequency = 1 sec");  // the records' format stays theirs
    EXPECT_EQ(lines[0].rfind("Data captured at ", 0), 0u);
    EXPECT_EQ(lines[1], "Sample frequency = 1 sec");
    EXPECT_EQ(lines[2], "From Diode = 0 To Diode = 10");
    EXPECT_EQ(lines[3], "Signal: Raw Data");
    EXPECT_EQ(lines[4], "Capture Time;Low Channel;High Channel");
    // The time takes the first 8 characters, and the rest of the record is compared.
    EXPECT_EQ(lines[6].substr(8), ";23456.0;0.0;");  // single energy: high 0.0
    // Python's csv reads both record blocks: time, low, high and the closing empty field.
    EXPECT_EQ(PythonSays(scratch_.Path(), R"(import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline=""), delimiter=";"))
records = [r for r in rows if len(r) == 4 and r[0].count(":") == 2]
print(len(records), sum(float(r[1]) for r in records[1:500]) / 499, set(r[3] for r in records))
)",
                         log),
              "500 23456.0 {''}\n");
    // The callback went from the core to the scope and on to the drift analysis. On the way back
    // the core must get its own again.
    EXPECT_EQ(machine_->installed.callback, &ScopeMachine::CoreLines);
}

TEST_F(LineScope, DriftLogMadeUnwritableStopsTheCapture) {
    Configure("[Acquisition]\nLineType=1\n[LifBoard]\nB1=LIF1\n[LIF1]\nNumBoardsOnLIF=2\n");
    const fs::path log = scratch_.Path() / "drift.csv";
    Run([&](CLineScopeDlg& dlg) {
        DriftAnalysisDlg& drift = *dlg.Drift();
        drift.SetLogPath(ts::SystemFolder(scratch_.Path()) + L"drift.csv");
        Click(&dlg, CLineScopeDlg::IDC_TUBE_ANALYSIS);
        drift.SetDlgItemText(DriftAnalysisDlg::IDC_FROM, L"0");
        drift.SetDlgItemText(DriftAnalysisDlg::IDC_TO, L"4");
        Click(&drift, DriftAnalysisDlg::IDC_START);
        auto block = Line(2, 1000);
        // Delivered while the log is still good, so the failure comes in the middle of a running
        // capture.
        machine_->Deliver(block, nullptr, 2, 0, 0);
        // The file goes (a folder takes its name) and the next writes fail (the size limit).
        fs::rename(log, scratch_.Path() / "drift.old");
        fs::create_directory(log);
        struct rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // The limit equals the present size of the file, so writing one more byte already fails.
        small.rlim_cur = rlim_t(fs::file_size(scratch_.Path() / "drift.old"));
        setrlimit(RLIMIT_FSIZE, &small);
        machine_->Deliver(block, nullptr, 2, 0, 0);
        machine_->Deliver(block, nullptr, 2, 0, 0);
        // The limit holds for the whole process, so it is lifted before the checks and the closing
        // of the dialogs.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(drift.State(), DriftAnalysisDlg::Stopped);
        // The capture stops inside the delivery, and the Start button follows when the UI clock
        // moves on.
        ui::test::AdvanceClock(20);
        EXPECT_TRUE(drift.GetDlgItem(DriftAnalysisDlg::IDC_START)->IsWindowEnabled());
        Click(&drift, DriftAnalysisDlg::IDC_BACK);
        Click(&dlg, IDOK);
    });
    // Both messages must come exactly once, although two blocks arrived after the log had failed.
    EXPECT_EQ(ts::CountTraceContaining("Warning: Output stream to logfile is broken"), 1u);
    EXPECT_EQ(ts::CountTraceContaining("Error: Could not reopen logfile. DriftAnalysis stopped!"),
              1u);
}

// --- calibration shutter --------------------------------------------------------------------

class ShutterDialogs : public LineScope {
protected:
    static void SetUpTestSuite() {
        LineScope::SetUpTestSuite();
        // With manual ticks the demo shutter moves only when Tick is called. The poll hook calls
        // it while a dialog waits, so a motion ends without real time passing.
        DemoCalibShutter::UseManualTicks(true);
        shutterdlg::SetPollHook(&DemoCalibShutter::Tick);
    }
    static void TearDownTestSuite() {
        // Both settings outlast the suite, so they are undone here in the reverse order.
        shutterdlg::SetPollHook(nullptr);
        DemoCalibShutter::UseManualTicks(false);
    }
    void SetUp() override {
        LineScope::SetUp();
        // The position of the demo shutter is shared and would otherwise carry over from the test
        // before.
        DemoCalibShutter::ResetShared();
    }
};

// A scope machine that also has a shutter. It owns the shutter, so the pointer it hands out is
// valid as long as the machine is.
class ShutterMachine : public ScopeMachine {
public:
    using ScopeMachine::ScopeMachine;
    CalibShutter* GetCalibShutter() override { return &shutter; }
    DemoCalibShutter shutter;
};

TEST_F(ShutterDialogs, ReadyShuttersMoveOthersAreOnlyWaitedFor) {
    auto machine = std::make_unique<ShutterMachine>(*config_);
    DemoCalibShutter& shutter = machine->shutter;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* dlg = dynamic_cast<CLineScopeDlg*>(w);
        if (!dlg) {
            boxes_.push_back(w->GetDlgItem(0xFFFF)->GetWindowText());
            w->SendMessage(WM_COMMAND, IDOK, 0);
            return;
        }
        // A motion started elsewhere ends before the dialog shows.
        shutter.GotoPosition(CalibShutter::Alu);
        Click(dlg, CLineScopeDlg::IDC_CALIB_SHUTTER);
        EXPECT_FALSE(shutter.IsMoving());
        auto* box = dynamic_cast<CalibShutterCtrlDlg*>(dlg->ShutterDialog());
        ASSERT_NE(box, nullptr);
        EXPECT_NE(box->GetDlgItem(9172), nullptr);  // "Blocked Pos." on this one
        EXPECT_FALSE(dlg->GetDlgItem(CLineScopeDlg::IDC_CALIB_SHUTTER)->IsWindowEnabled());
        Click(box, 9412);  // "Acryl Pos."
        // The click returns when the position is reached, so it can be checked straight away.
        EXPECT_EQ(shutter.GetPosition(), CalibShutter::AcrylRamp);
        EXPECT_TRUE(box->GetDlgItem(9412)->IsWindowEnabled());
        shutter.Home();  // homing: the click commands nothing
        Click(box, 9414);
        // The click came while the shutter was homing, so its position must not have become the
        // one asked for.
        EXPECT_NE(shutter.GetPosition(), CalibShutter::FerrumRamp);
        // A moving shutter keeps the scope open.
        shutter.GotoPosition(CalibShutter::Open);
        // Exit during a motion brings up a box, which the handler answers, and the scope stays
        // open.
        Click(dlg, IDOK);
        EXPECT_TRUE(dlg->IsWindowVisible());
        while (shutter.IsMoving()) DemoCalibShutter::Tick();
        Click(box, IDCANCEL);  // "Hide"
        // The dialog goes with the next turn of the UI clock. After that the scope has no pointer
        // to it and allows the button again.
        ui::test::AdvanceClock(10);
        EXPECT_EQ(dlg->ShutterDialog(), nullptr);
        EXPECT_TRUE(dlg->GetDlgItem(CLineScopeDlg::IDC_CALIB_SHUTTER)->IsWindowEnabled());
        Click(dlg, IDOK);
    });
    EXPECT_EQ(RunLineScope(*machine, L"log"), IDOK);
    // Exactly one box came, the one for the refused exit. The waiting before needed none.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].rfind(L"Shutter is currently moving.", 0), 0u);
}

TEST_F(ShutterDialogs, TheStepperDialogHasNoBlockedPosition) {
    ShutterMachine machine(*config_);
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* dlg = dynamic_cast<CLineScopeDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        // Made directly and not by the scope's button, which opens the other kind of dialog for
        // this machine.
        auto* box = new CalibShutterMDriveCtrlDlg(*dlg, machine.shutter);
        EXPECT_EQ(box->GetDlgItem(9172), nullptr);
        // The six other position buttons must be there, so the blocked position is the only one of
        // the seven missing.
        for (UINT id : {9416u, 9415u, 9408u, 9410u, 9414u, 9412u})
            EXPECT_NE(box->GetDlgItem(id), nullptr) << id;
        EXPECT_EQ(box->GetDlgItem(IDCANCEL)->GetWindowText(), L"Cancel");
        // The box was given the scope by reference, so it is closed before the scope is.
        box->DestroyWindow();
        Click(dlg, IDOK);
    });
    RunLineScope(machine, L"log");
}

}  // namespace
