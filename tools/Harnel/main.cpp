// Harnel: tests a USB detector board or a network detector on the bench. The window shows
// the info panel and the selected letter's latest line as a profile, or the moving test
// pattern while no detector is connected; boards are taken as they are plugged in.
#include <cstdio>
#include <string>

#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"
#include "tools/Harnel/app/Settings.h"
#include "tools/Harnel/detectors/DetectorHub.h"

namespace {

constexpr UINT kDetectorsChanged = WM_USER + 555;
constexpr uintptr_t kDisplayTimer = 101;
constexpr int kInfoHeight = 100;

class HarnelWindow : public CWnd {
public:
    harnel::Settings settings;
    harnel::DisplayStage stage;
    harnel::DetectorHub hub;
    harnel::LineRing ring;
    int detectorLetter = 0;
    int lineLength = 512;

    BOOL OnCreate() override {
        hub.lineRate = settings.wLineRate;
        const HWND self = GetSafeHwnd();
        hub.notify = [self](int removed) {
            ::PostMessage(self, kDetectorsChanged, static_cast<WPARAM>(removed), 0);
        };
        hub.lineCallback = [this](harnel::DetectorHub* h, int group, const uint16_t* lines,
                                  int width, int count) {
            harnel::OnGroupLines(ring, detectorLetter, h->slots[0], group, lines, width, count);
        };
        hub.Open();
        SetTimer(kDisplayTimer, 100);
        return 1;
    }

    void OnDestroy() override {
        hub.Close();
        WriteSettings(settings, stage);
        PostQuitMessage(0);
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TIMER && wParam == kDisplayTimer) {
            TakeLine();
            Invalidate(0);
            return 0;
        }
        if (message == kDetectorsChanged) {
            Invalidate(0);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

    void TakeLine() {
        const int written = ring.writeIndex.load();
        if (hub.DetectorCount() > 0 && ring.lineLength > 0) {
            lineLength = std::min(ring.lineLength, harnel::DisplayStage::kPixels);
            const int latest = (written + harnel::LineRing::kLines - 1) % harnel::LineRing::kLines;
            std::copy_n(ring.lines.data() +
                                static_cast<size_t>(latest) * static_cast<size_t>(ring.lineLength),
                        lineLength, stage.diodeLine);
            ring.readIndex = written;
        } else {
            lineLength = 512;
            stage.MakeTestLine(lineLength);
        }
        stage.MapLineCalibrated(stage.diodeLine, lineLength);
    }

    void OnPaint() override {
        CPaintDC dc(this);
        RECT client;
        GetClientRect(&client);
        const int width = client.right - client.left, height = client.bottom - client.top;
        dc.FillSolidRect(0, 0, width, kInfoHeight, RGB(255, 255, 255));
        dc.FillSolidRect(0, kInfoHeight, width, height - kInfoHeight, RGB(0, 0, 0));
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(0, 0, 0));
        wchar_t text[128];
        std::swprintf(text, 128, L"detectors = %d", hub.DetectorCount());
        dc.TextOut(8, 8, text);
        const harnel::DetectorSlot& slot = hub.slots[static_cast<size_t>(2 * detectorLetter)];
        if (slot.device) {
            const std::string name = slot.Name();
            std::swprintf(text, 128, L"%s  %u diodes  %u Hz  missed %u",
                          std::wstring(name.begin(), name.end()).c_str(), slot.ActiveDiodes(),
                          slot.measuredLineRate, slot.missedLines.load());
            dc.TextOut(8, 30, text);
        }
        // The diode trace: full scale 16383 over the view's height.
        CPen pen(PS_SOLID, 1, RGB(0, 255, 0));
        CPen* old = dc.SelectObject(&pen);
        const int top = kInfoHeight + 10, span = height - kInfoHeight - 20;
        for (int i = 0; i < lineLength; ++i) {
            const int x = lineLength > 1 ? i * (width - 1) / (lineLength - 1) : 0;
            const int y = top + span -
                          static_cast<int>(static_cast<int64_t>(stage.diodeLine[i] & 0x3FFF) *
                                           span / 16383);
            if (i == 0)
                dc.MoveTo(x, y);
            else
                dc.LineTo(x, y);
        }
        dc.SelectObject(old);
    }
};

class HarnelApp : public CWinApp {
public:
    BOOL InitInstance() override {
        window_ = new HarnelWindow;
        ReadSettings(window_->settings, window_->stage);
        const RECT rect{0, 0, 1024, 600};
        if (!window_->CreateEx(0, L"USB Harnel", WS_OVERLAPPEDWINDOW | WS_VISIBLE, rect, nullptr,
                               0))
            return 0;
        m_pMainWnd = window_;
        window_->ShowWindow(SW_SHOW);
        return 1;
    }
    int ExitInstance() override {
        delete window_;
        return 0;
    }

private:
    HarnelWindow* window_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    HarnelApp app;
    return app.Run(argc, argv);
}
