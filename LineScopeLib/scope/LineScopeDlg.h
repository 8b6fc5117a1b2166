#pragma once
// The detector line scope: a full-screen modal dialog that takes the machine's line callback
// while it is open and draws every block in its scope window. The view settings are atomics:
// the GUI thread writes them, the callback on the acquisition thread reads them. Closing
// gives the callback back before the windows go.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOBMachine/machine/shared/Machine.h"
#include "LineScopeLib/scope/ScopeWnd.h"
#include "platform/ui/Dialog.h"

class CalibShutter;
class DriftAnalysisDlg;
class IOBTavo;
class MachineConfig;

class CLineScopeDlg : public CDialog {
public:
    static constexpr UINT IDD = 8005;
    enum Control : UINT {
        IDC_SCOPE = 9012,
        IDC_STRIP_LOW = 9013,
        IDC_STRIP_HIGH = 9014,
        IDC_GRID = 9015,
        IDC_INTEGRATE = 9016,
        IDC_START_ACRYL = 9017,
        IDC_START_FE = 9018,
        IDC_SCROLL = 9019,
        IDC_GAIN = 9007,
        IDC_XRAYS_ON = 9009,
        IDC_XRAYS_OFF = 9010,
        IDC_NORMALIZE = 9011,
        IDC_TUBE_ANALYSIS = 9171,
        IDC_CALIB_SHUTTER = 9172,
        IDC_SHOW_MAT = 9309,
        IDC_WARNING = 9480,
        IDC_WRITE_GAIN = 9509,
        IDC_MODE_FIRST = 9513,  // Raw ... Fine, mode = id - 9513
        IDC_MODE_MAT = 9519,
        IDC_MODE_COARSE = 9520,
        IDC_MODE_FINE = 9521,
        IDC_BELT_SPEED = 9522,
        IDC_VJT_LABEL = 9523,
        IDC_ZOOM_IN = 9524,
        IDC_ZOOM_OUT = 9525,
        IDC_ZOOM_TEXT = 9526,
        IDC_SET_MIN = 9527,
        IDC_SET_MAX = 9528,
        IDC_STATUS = 9585,
    };
    enum Mode : int { Raw, Normalized, Vdd, Ramp, Generic, Timestamps, Mat, Coarse, Fine };

    CLineScopeDlg(Machine& machine, CWnd* parent, std::wstring logFolder);
    ~CLineScopeDlg() override;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void OnOK() override { Exit(); }
    void OnCancel() override { Exit(); }

    // Called when a calibration shutter dialog was dismissed (it posts kShutterDlgClosed).
    void OnCalibShutterDlgClosed();
    static constexpr UINT kShutterDlgClosed = WM_APP + 0x398;

    // The machine's line callback while the scope is shown.
    static void OnLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                        uint32_t* stamps, uint32_t photoEye, uint32_t* shutter, const wchar_t* name,
                        const char* text);

    CLScopeWnd& Scope() { return scope_; }
    CErrorWnd& LowStrip() { return lowStrip_; }
    CErrorWnd& HighStrip() { return highStrip_; }
    DriftAnalysisDlg* Drift() const { return drift_.get(); }
    int CurrentMode() const { return mode_; }
    int Zoom() const { return zoom_; }
    scope::MatRecorder& Acryl() { return acryl_; }
    scope::MatRecorder& Fe() { return fe_; }
    CWnd* ShutterDialog() const { return shutterDlg_; }

    // The status line text for the kept words.
    static std::wstring StatusText(uint32_t stamp, uint32_t shutter, uint32_t photoEye);
    // The belt-speed question and the two [Quad] values Yes stores (lo, hi).
    struct BeltSpeedProposal {
        std::wstring text;
        double lo = 0, hi = 0;
    };
    static BeltSpeedProposal ProposeMax(double mean, double oldHi);
    static BeltSpeedProposal ProposeMin(double mean, double oldHi);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Stays where it was placed while shown.
    void OnWindowPosChanging(WINDOWPOS* pos) override {
        if (IsWindowVisible()) pos->flags |= SWP_NOMOVE;
    }
    CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) override;

private:
    void Lines(uint16_t* low, uint16_t* high, uint32_t lines, uint32_t* stamps, uint32_t photoEye,
               uint32_t* shutter);
    void ApplyMode(int mode);
    void OnMode(int mode);
    void OnZoom(bool in);
    void OnScroll(UINT code, int position);
    void OnGain();
    void OnWriteGain();
    void OnXRays(bool on);
    void OnTimer(uintptr_t id);
    void OnRecorder(bool acryl);
    void FinishMaterialTable(scope::MatRecorder& recorder, bool acryl);
    void OnShowMat();
    void OnSetBeltSpeed(bool max);
    void OnCalibShutter();
    void OnTubeAnalysis();
    void Exit();
    // Takes the scope's callback away and gives the machine its state back; once.
    void GiveBack();
    void EnableItem(UINT id, bool on);
    // Writes the sensor-gain table and keeps a copy of its gains.
    void KeepSensorGains();
    scope::CopyView View() const;
    void PresentStrips();

    Machine& machine_;
    MachineConfig* config_;
    IOBTavo* board_;
    std::wstring logFolder_;
    CLScopeWnd scope_;
    CErrorWnd lowStrip_, highStrip_;
    std::unique_ptr<DriftAnalysisDlg> drift_;
    CalibShutter* shutter_ = nullptr;
    CWnd* shutterDlg_ = nullptr;
    bool stepperShutter_ = false;
    LineCallbackPair saved_;
    bool hooked_ = false;
    bool closing_ = false;

    // Geometry.
    int pixels_ = 0, perEnergy_ = 0, visible_ = 0, usable_ = 0, usableStart_ = 0;
    int fixedLeading_ = 0, adjustWidth_ = 0, family_ = 0;
    bool dual_ = false, coarseGrid_ = false;

    // View state, written by the GUI thread and read by the callback.
    std::atomic<int> mode_{Raw}, requested_{Raw};
    // Set as the scope gives the machine back: a mode change still pending is not made then
    // (a block between the stop and the callback's return would leave the machine in it).
    std::atomic<bool> givingBack_{false};
    // Held by the callback while it makes a mode change and by the exit as it sets
    // `givingBack_`: a change begun is made whole before the exit's own commands.
    std::mutex modeLock_;
    std::atomic<int> zoom_{1}, scroll_{0};
    std::atomic<bool> grid_{false}, integrate_{false};
    std::atomic<int> gain_{1};
    int gainAtOpening_ = 1;
    std::vector<int> openingGains_;  // the sensors' gains an unwritten change goes back to

    scope::MatRecorder acryl_, fe_;

    // Status of the last block.
    std::atomic<uint32_t> stamp_{0}, photoEye_{0}, shutterWord_{0};
    std::atomic<uint64_t> lastLineMs_{0};
    uint64_t lastBlinkMs_ = 0;
    bool externalTrigger_ = false;
    bool warningShown_ = false;

    uint32_t beltRing_[20] = {};
    int beltIndex_ = 0, beltFill_ = 0;
    double beltMean_ = 0;

    uint16_t rampStart_ = 0;
    std::unique_ptr<uint16_t[]> synthLow_, synthHigh_;
};

// Runs the line scope modally on the machine; an exception is logged and gives 0.
intptr_t RunLineScope(Machine& machine, const std::wstring& logFolder);
