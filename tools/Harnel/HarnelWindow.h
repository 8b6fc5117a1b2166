#pragma once
// Harnel's main window: the menu bar with its accelerators, the info panel and title line,
// the 100 ms timers that drain the selected letter's lines into the current view, the
// calibration step and the grabber, the views (profile, scope, spectrum, surface, line ids,
// captured image with its selection) and the debug-message monitor.
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"
#include "tools/Harnel/app/Calibration.h"
#include "tools/Harnel/app/Grabber.h"
#include "tools/Harnel/app/Numerics.h"
#include "tools/Harnel/app/Settings.h"
#include "tools/Harnel/app/ShellLogic.h"
#include "tools/Harnel/detectors/DetectorHub.h"

namespace harnel {

enum class DisplayMode { Profile, ScrollingImage, CapturedImage, Spectrum, Scope, Blended, LineId, Surface };

class HarnelWindow : public CWnd {
public:
    HarnelWindow();
    ~HarnelWindow() override;

    Settings settings;
    DisplayStage stage;
    Calibration calibration{stage};
    Grabber grabber{settings};
    DetectorHub hub;
    LineRing ring;
    std::unique_ptr<SpectrumTransform> spectrum = std::make_unique<SpectrumTransform>();

    int selectedSlotIndex = 0, detectorLetter = 0;
    DetectorSlot* currentSlot = nullptr;
    DisplayMode displayMode = DisplayMode::Profile;
    int traceStyle = 0;  // Line, Point, Bar
    int zoom = 1;
    bool paused = false, grabNow = false;
    int sequenceNumber = 0;
    RECT selection{};
    int horizontalScroll = 0, verticalScroll = 0;
    float scaleMax = 2000;
    uint32_t peakFifo = 0;
    bool lineNoiseCancelling = false;
    int lineLength = 512;
    int widestSeen = 1024;  // calibration.csv keeps a row per pixel of the widest line

    BOOL OnCreate() override;
    void OnDestroy() override;
    void OnPaint() override;
    void OnSize(UINT type, int cx, int cy) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void MakeMenuBar();
    // Places the bar over the client area's top; the views and the info panel lie below it.
    void PlaceMenuBar();
    // The client area below the bar, from 0, 0.
    void ViewClientRect(RECT* r) const;
    MenuFacts Facts() const;
    void MenuRefresh();
    void RefreshTitle();
    DetectorSlot& Selected() { return hub.slots[static_cast<size_t>(selectedSlotIndex)]; }
    void ModeCommand(UINT id);
    void ControlCommand(UINT id);
    void ToggleDebugMonitor();
    void AppendDebugText(const char* text);
    void MapCommands();
    void SetMode(DisplayMode mode);
    void Tick();
    void ScrollUp(int k);
    void DrawScrolling(CDC& dc, int top, int width, int height, bool blend);
    void ProcessLine(const uint16_t* line, int n);
    void CheckDetectorGone();
    void Tell(const std::string& text, const std::wstring& caption);
    void SelectSlot(int index, int letter, bool combined);
    void RefreshForLetter();
    void PaintInfo(CDC& dc, int width);
    void PaintView(CDC& dc, int width, int height);
    void DrawProfile(CDC& dc, int top, int width, int height, bool lineStyleOnly = false);
    void DrawScope(CDC& dc, int top, int width, int height);
    void DrawSpectrum(CDC& dc, int top, int width, int height);
    void DrawSurface(CDC& dc, int top, int width, int height);
    void DrawLineIds(CDC& dc);
    void PaintCaptured(CDC& dc, int top, int width, int height);
    void Connect();
    void RunCalibrationCommand(UINT id);
    void RunPolyCal();
    void SaveFile(UINT id);
    void AutoExposure(CWnd* dialog, int rate);
    int Top() const { return settings.InfoPanel ? 100 : 0; }
    int WidestLine() const;

    int bar_ = 0;  // the menu bar's height
    std::vector<uint16_t> scopeTrace_ = std::vector<uint16_t>(4097, 0);
    int scopePos_ = 0;
    std::vector<uint16_t> surface16_;
    std::vector<uint8_t> surface8_;
    int surfaceRow_ = 0;
    std::deque<std::pair<std::string, std::wstring>> messages_;
    bool telling_ = false;
    bool dragging_ = false;
    std::vector<uint32_t> scrolling_;  // the scrolling image, grey, newest line at the bottom
    int scrollWidth_ = 0, scrollHeight_ = 0, scrollRow_ = 0;
    bool stepSlotWasThere_ = false;
    bool grabSlotWasThere_ = false;
    std::vector<uint16_t> maxEnvelope_ = std::vector<uint16_t>(4096, 0);
    std::vector<uint16_t> minEnvelope_ = std::vector<uint16_t>(4096, 16384);
    double xScale_ = 1;
    std::vector<uint16_t> lineIdStrip_ = std::vector<uint16_t>(4097, 0);
    int stripPos_ = 0;
    int viewWidth_ = 1024;  // of the last paint: the strip and the scope wrap after it
    std::unique_ptr<CBitmap> held_;  // the last profile or scrolling picture, copied while paused
    int heldWidth_ = 0, heldHeight_ = 0;
    DisplayMode heldMode_ = DisplayMode::Profile;
    bool heldDrawn_ = false;
    std::unique_ptr<CWnd> debugWindow_;
    std::unique_ptr<CEdit> debugEdit_;
    std::atomic<DetectorSlot*> debugSlot_{nullptr};  // the slot whose texts the monitor shows
};

}  // namespace harnel
