#pragma once
// The built-in calibration shutter found from a live X-ray profile: the shutter is jogged from
// home to its end with the X-rays on, the signal recorded over the position is cut into the
// seven steps, and the shutter told by their pattern. A normal-operation shutter's steps may be
// stored in its controller; a 30/60/90 CL shutter or the gold calibration shutter gets its
// calibration set stored, one image recorded per step and its CL values computed. Runs go on a
// worker of the page; the line hooks run on the line-acquisition thread.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "IOBMachine/machine/shared/Machine.h"
#include "LineScopeLib/shutter/ShutterCL.h"
#include "LineScopeLib/shutter/ShutterProfile.h"
#include "platform/sync/Sync.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"

class CalibShutter;
class GVCalibShutterServo;
class MDriveCalibShutter;
class ShutterPositionGraph;
class ImageData;

namespace shutter {

// Copies a step image out of the line blocks: the first `pixels` values of each low-energy
// line, and of each high-energy line when given, until `lines` are in. Started by the run,
// fed on the line-acquisition thread.
class LineRecorder {
public:
    void Start(uint16_t* low, uint16_t* high, int lines, int pixels, int stride);
    // One block; returns the lines still wanted.
    int Take(const uint16_t* low, const uint16_t* high, uint32_t lines);
    int Left() const { return left_.load(std::memory_order_acquire); }

private:
    std::atomic<int> left_{0};
    size_t pixels_ = 0, stride_ = 0;
    uint16_t* low_ = nullptr;
    uint16_t* high_ = nullptr;
};

}  // namespace shutter

// Which of the three CL shutters is built in: 1, 2, 3 for 30, 60, 90 CL; 0 on Cancel.
class DlgShutterSelect : public CDialog {
public:
    static constexpr UINT IDD = 8003;
    enum Control : UINT { IDC_CL30 = 9375, IDC_CL60 = 9374, IDC_CL90 = 9376 };
    explicit DlgShutterSelect(CWnd* parent = nullptr);
    static void AddTemplate();
    int Choice() const { return choice_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    int choice_ = 0;
};

class ShutterDetectorPage : public CPropertyPage {
public:
    static constexpr UINT IDD = 8002;
    enum Control : UINT {
        IDC_GRAPH = 9368,
        IDC_LOG = 9366,
        IDC_START = 9367,
        IDC_CANCEL = 9372,
        IDC_RELOAD = 9373,
        IDC_POSITION = 9369,
        IDC_STATE = 9370,
        IDC_SIGNAL = 9371,
        IDC_GOLD_OFFSET = 9434,
        IDC_GOLD_SLOPE = 9498,
        IDC_HEADLINE = 9425,
        IDC_STEP = 9426,
        IDC_SAFETY = 9427,
    };
    static constexpr int kMaxSamples = 10000;
    static constexpr int kImageLines = 12000;

    // The wall clock and the sleeps of the runs (tests step them).
    struct Clock {
        std::function<int64_t()> nowSeconds;
        std::function<void(int ms)> sleep;
    };
    static void SetClock(Clock clock);  // an empty clock is the real one
    // How long a CL-image run waits for the acquisition's restart and for a step's lines.
    static void SetWaitLimits(int restartMs, int linesMs);
    // The CL per pixel of the step images; none: the process's own calculator.
    static void SetCLCalculation(shutter::CLEvaluation::PerPixelFn perPixel);

    // The output folder ends with a separator; empty: the program's folder.
    ShutterDetectorPage(CalibShutter& shutter, Machine& machine, std::string outputFolder = "");
    ~ShutterDetectorPage() override;
    ShutterDetectorPage(const ShutterDetectorPage&) = delete;
    ShutterDetectorPage& operator=(const ShutterDetectorPage&) = delete;
    static void AddTemplate();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    void OnStartDetection();
    void OnCancelDetection();
    void OnReloadProfile();
    // The page log (any thread): the list box and log\ShutterDetection.log.
    static void Log(const std::string& text);

    // The controller's positions by step: 0..6 the normal-operation set, 7..13 the
    // calibration set; -1 for one that cannot be read.
    void ReadStoredPositions(double stored[14]);
    void StoreNormalSet();
    void StoreCalibrationSet();

    const shutter::ProfileAnalysis& Analysis() const { return analysis_; }
    shutter::ProfileAnalysis& Analysis() { return analysis_; }
    ShutterPositionGraph* Graph() const { return graph_.get(); }
    int PatternCode() const { return pattern_; }
    int CLValue() const { return clValue_; }
    bool IsRunning() const { return running_; }
    uint16_t Signal() const { return signal_; }
    int WindowFirst() const { return first_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    using Hook = void (*)(uint64_t, uint16_t*, uint16_t*, uint32_t, uint32_t*, uint32_t,
                          uint32_t*, const wchar_t*, const char*);
    static void AveragingHook(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                              uint32_t* stamps, uint32_t bits, uint32_t* flags, const wchar_t*,
                              const char*);
    static void RecordingHook(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                              uint32_t* stamps, uint32_t bits, uint32_t* flags, const wchar_t*,
                              const char*);
    static void RestartHook(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                            uint32_t* stamps, uint32_t bits, uint32_t* flags, const wchar_t*,
                            const char*);
    void Average(const uint16_t* low, uint32_t lines);
    void Install(Hook hook);
    bool FindAveragingRange();
    // From the worker: control texts, buttons and boxes go through the page's window.
    void Text(UINT id, const std::wstring& text);
    void Buttons(bool running);
    void Info(const std::wstring& title, const std::wstring& text);
    bool StartWorker(void (ShutterDetectorPage::*run)(), const char* failure);
    void EndWorker();
    void DetectionRun();
    void CLImageRun();
    bool RecordSteps(IOBTavo* board);
    void SaveStepImage(int step);
    void WriteProfileFiles();
    void MarkPositions();
    void OnTick();
    void Evaluate();
    bool Alive() const;
    void XRaysOff();
    void EndRun(const char* line);
    bool Cancelled() const { return cancel_; }
    double EndOfTravel() const;
    double Tolerance() const;
    shutter::LogFn PageLog() const;
    std::wstring CLSettingsPath();

    CalibShutter& shutter_;
    GVCalibShutterServo* servo_;
    MDriveCalibShutter* stepper_;
    Machine& machine_;
    std::string folder_;
    shutter::ProfileAnalysis analysis_;
    std::unique_ptr<shutter::CLEvaluation> evaluation_;
    std::unique_ptr<ShutterPositionGraph> graph_;
    int pattern_ = shutter::kUnknown;
    int clValue_ = 0;
    std::atomic<uint16_t> signal_{0};
    std::atomic<int> first_{-1}, end_{-1};
    std::atomic<bool> cancel_{false}, done_{false}, restartSeen_{false}, running_{false};
    // Started before the recording hook is installed.
    shutter::LineRecorder recorder_;
    int copyPixels_ = 0;
    std::unique_ptr<ImageData> image_;
    std::unique_ptr<plat::Thread> worker_;
    double goldOffset_ = 0, goldSlope_ = 1;
    LineCallbackPair previous_;
    void (*previousServoLog_)(const char*) = nullptr;
    int previousVerbose_ = 0;
    bool servoHooked_ = false;
    HWND page_ = nullptr;
    CFont headlineFont_, safetyFont_;
};
