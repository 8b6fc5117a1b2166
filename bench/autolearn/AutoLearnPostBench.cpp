// 10,000 demo images of the weighed sample product while the auto-learn panel is open in edit
// mode: the document's fetch thread posts each new image to the main frame, which refreshes
// the document's display and hands the image on to the panel; the panel counts it while the
// operator's nodes learn and asks for its count display's repaint. The hand-off is timed from
// the panel's taking the message to the frame's return (the run's time; us_handoff per image).
// Counters: heap_allocs_per_image of the GUI thread in the hand-off (the toolkit's dirty
// region of the count display is made once per repaint, however many images it covers: a
// hand-off that allocates on every other image or more fails the run), us_display and
// display_allocs_per_image (the rest of the frame's handling: the document's display),
// oldest_ms (the oldest message when handled, counted from the pipe's start on the image the
// frame hands on: above 100 fails the run), counted (images the panel counted; must be every
// one), and vs_toolkit (our hand-off / the peer's): the peer posts the toolkit's own event per
// image to a plain widget that counts it and asks for its repaint (peer_allocs_per_image).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "gui/app/AppResources.h"
#include "gui/setup/limits/AutoLearnDlg.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/host/GuiCore.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/NorvoDoc.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/PanelTable.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/system/Tessaro.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kImages = 10000;

std::wstring SystemForm(const fs::path& path) {
    std::wstring s = plat::Utf8ToWide(path.string());
    for (wchar_t& c : s)
        if (c == L'/') c = L'\\';
    return s;
}

bool SetInt(const fs::path& file, const wchar_t* section, const wchar_t* key, int value) {
    IniFile ini(SystemForm(file));
    return ini.ReadFile() && ini.WriteInt(section, key, value) && ini.WriteFile();
}

int MsOfDay(const SYSTEMTIME& t) {
    return ((int(t.wHour) * 60 + int(t.wMinute)) * 60 + int(t.wSecond)) * 1000 +
           int(t.wMilliseconds);
}

// The main frame with its handling of the posted image message timed and its heap counted,
// and the hand-off marked by the panel as it takes the image.
class TimedFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_NEW_DOC_IMAGE) return CMainFrame::WindowProc(message, wParam, lParam);
        handOff_ = false;
        const uint64_t before = ThreadHeapAllocations();
        const auto t0 = Clock::now();
        const LRESULT result = CMainFrame::WindowProc(message, wParam, lParam);
        const auto t1 = Clock::now();
        const uint64_t after = ThreadHeapAllocations();
        if (handOff_) {
            handOffSeconds += std::chrono::duration<double>(t1 - handOffAt_).count();
            handOffAllocations += after - handOffHeap_;
            displaySeconds += std::chrono::duration<double>(handOffAt_ - t0).count();
            displayAllocations += handOffHeap_ - before;
            ++handedOn;
        }
        ++handled;
        if (auto* doc = reinterpret_cast<CNorvoDoc*>(lParam); doc == watched) Age(doc);
        return result;
    }
    void MarkHandOff() {
        handOff_ = true;
        handOffHeap_ = ThreadHeapAllocations();
        handOffAt_ = Clock::now();
    }
    void Age(CNorvoDoc* doc) {
        GuiCore* core = GetGuiCore();
        if (!core) return;
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const ImageInfo* image = doc->GetCurrentImage();
        if (!image) return;
        SYSTEMTIME now{};
        plat::GetLocalTime(now);
        int age = MsOfDay(now) - MsOfDay(image->processingTime);
        if (age < 0) age += 24 * 3600 * 1000;  // across midnight
        oldestMs = std::max(oldestMs, age);
    }
    void Reset() {
        handOffSeconds = displaySeconds = 0;
        handOffAllocations = displayAllocations = 0;
        oldestMs = 0;
    }

    CNorvoDoc* watched = nullptr;
    double handOffSeconds = 0, displaySeconds = 0;
    uint64_t handOffAllocations = 0, displayAllocations = 0;
    uint64_t handled = 0, handedOn = 0;
    int oldestMs = 0;

private:
    bool handOff_ = false;
    uint64_t handOffHeap_ = 0;
    Clock::time_point handOffAt_;
};

TimedFrame* g_frame = nullptr;


// The auto-learn panel as the program makes it, marking the frame's hand-off.
class MarkingLearnPanel : public CAutoLearnDlg {
protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_AUTO_LEARN && g_frame) g_frame->MarkHandOff();
        return CAutoLearnDlg::WindowProc(message, wParam, lParam);
    }
};

// The peer's count display: one posted toolkit event per image, counted and repainted.
class PlainReceiver : public QWidget {
public:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QWidget::event(e);
        ++received;
        update();
        return true;
    }
    uint64_t received = 0;
};

void NoTrace(const char*) {}

void BM_AutoLearnPostingOf10000DemoImages(benchmark::State& state) {
    ui::test::Start();
    RegisterAppResources();
    RegisterPanel("CAutoLearnDlg", []() -> CNorvoDlg* { return new MarkingLearnPanel(); });
    TraceSink = &NoTrace;
    testsupport::ScratchFolder root{"autolearnbench"};
    GetIniManager(root.SystemPath());
    const fs::path config = root.Path() / "config";
    fs::copy(TESSARO_SAMPLE_CONFIG, config, fs::copy_options::recursive);
    // The weighed product learning foreign material; demo images as fast as the lane takes
    // them.
    if (!SetInt(config / "Lane0" / "Lane0.ini", L"Lane", L"CurrentSetup", 6) ||
        !SetInt(config / "Lane0" / "Setup6" / "Product0.ini", L"Operator0", L"AutoLearnMode", 1) ||
        !SetInt(config / "machine.ini", L"DemoAcquisition", L"DemoImageDelay", 1)) {
        state.SkipWithError("the sample configuration could not be prepared");
        return;
    }
    GetGuiConfig().SetUserLevel(3);
    Tessaro* core = GetOrCreateCore(SystemForm(config));
    if (!core) {
        state.SkipWithError("no core on the sample configuration");
        return;
    }
    auto guiCore = std::make_unique<TessaroGuiCore>(*core);
    SetGuiCore(guiCore.get());
    {
        MainFrameSettings settings;
        settings.upsPipePath = (root.Path() / "NorvoUpsPipe").string();
        auto frame = std::make_unique<TimedFrame>(settings);
        g_frame = frame.get();
        CNorvoAppDocs app;
        const auto finish = [&] {
            app.StopAcquisition();
            app.RemoveAllDocs();
            frame->DestroyWindow();
            g_frame = nullptr;
        };
        frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW);
        app.SetShell(frame.get());
        app.InitDocuments();
        CNorvoDoc* doc = app.GetDocs().empty() ? nullptr : app.GetDocs()[0];
        app.SetActiveDoc(doc);
        frame->LoadDialogs();
        frame->MoveWindow(0, 0, 1024, 768);
        frame->ShowWindow(SW_SHOW);
        auto* learn = dynamic_cast<CAutoLearnDlg*>(frame->GetPanel(Panel::AutoLearn));
        if (!doc || !learn) {
            state.SkipWithError("no document or no auto-learn panel");
            finish();
            return;
        }
        frame->watched = doc;
        learn->Start(doc, 1);
        app.StartAcquisition();
        // The first images warm the pipe and the panel; the run counts from the next one.
        const auto serve = [&](const auto& done) {
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (!done() && Clock::now() < deadline) {
                ui::PumpUntilIdle();
                if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            return done();
        };
        if (!serve([&] { return frame->handedOn >= 10; })) {
            state.SkipWithError("no demo images reached the main frame");
            finish();
            return;
        }
        frame->Reset();
        const int countBefore = learn->GetCount();
        const uint64_t handedOnBefore = frame->handedOn;

        // The peer's display: a plain toolkit widget beside the frame.
        PlainReceiver receiver;
        receiver.resize(120, 40);
        receiver.show();
        double peerSeconds = 0;
        uint64_t peerAllocations = 0, images = 0;
        for (auto _ : state) {
            while (images < uint64_t(kImages)) {
                const uint64_t next = frame->handedOn + 1;
                if (!serve([&] { return frame->handedOn >= next; })) {
                    state.SkipWithError("the demo images stopped coming");
                    break;
                }
                for (; images < frame->handedOn - handedOnBefore; ++images) {
                    const uint64_t heap = ThreadHeapAllocations();
                    const auto t0 = Clock::now();
                    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
                    QCoreApplication::sendPostedEvents(&receiver, QEvent::User);
                    peerSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
                    peerAllocations += ThreadHeapAllocations() - heap;
                }
            }
            state.SetIterationTime(frame->handOffSeconds);
        }
        const double perImage = images > 0 ? 1.0 / double(images) : 0.0;
        const double allocs = double(frame->handOffAllocations) * perImage;
        state.counters["images"] = double(images);
        state.counters["counted"] = double(learn->GetCount() - countBefore);
        state.counters["us_handoff"] = frame->handOffSeconds * 1e6 * perImage;
        state.counters["heap_allocs_per_image"] = allocs;
        state.counters["peer_allocs_per_image"] = double(peerAllocations) * perImage;
        state.counters["oldest_ms"] = frame->oldestMs;
        state.counters["us_display"] = frame->displaySeconds * 1e6 * perImage;
        state.counters["display_allocs_per_image"] = double(frame->displayAllocations) * perImage;
        state.counters["vs_toolkit"] = peerSeconds > 0 ? frame->handOffSeconds / peerSeconds : 0;
        if (!HeapCountingActive()) state.SetLabel("heap not counted under a sanitizer");
        if (learn->GetCount() - countBefore != int(images))
            state.SkipWithError("the panel missed images");
        else if (frame->oldestMs > 100)
            state.SkipWithError("a posted image waited more than 100 ms");
        else if (HeapCountingActive() && allocs >= 0.5)
            state.SkipWithError("the hand-off allocates per image");
        // Cancelled: the sample's files stay as they were.
        learn->SendMessage(WM_COMMAND, CAutoLearnDlg::IDC_CANCEL, 0);
        finish();
    }
    SetGuiCore(nullptr);
    guiCore.reset();
    DeleteCore();
}
BENCHMARK(BM_AutoLearnPostingOf10000DemoImages)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);

}  // namespace
