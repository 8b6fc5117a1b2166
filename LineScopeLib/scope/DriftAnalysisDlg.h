#pragma once
// The drift analysis of the line scope: while shown it takes the line callback, averages a
// pixel range per sample, keeps the last 465 samples for the chart in the scope window and
// appends one record per sample to its log ("TubeAnalysis.csv" in the log folder).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "IOBMachine/machine/shared/Machine.h"
#include "LineScopeLib/scope/ScopeWnd.h"
#include "platform/ui/Dialog.h"

class DriftAnalysisDlg : public CDialog {
public:
    static constexpr UINT IDD = 8004;
    enum Control : UINT {
        IDC_FROM = 9173,
        IDC_TO = 9174,
        IDC_START = 9175,
        IDC_STOP = 9176,
        IDC_BACK = 9177,
        IDC_SIGNAL = 9178,
        IDC_LOG_PATH = 9179,
        IDC_SAVE_AS = 9180,
        IDC_WRITE = 9181,
        IDC_COMMENT = 9182,
        IDC_XRAYS_OFF = 9183,
        IDC_XRAYS_ON = 9184,
        IDC_INTERVAL = 9185,
    };
    enum RunState : int { Running = 0, Suspended = 1, Stopped = 2 };

    DriftAnalysisDlg(Machine& machine, CLScopeWnd& scope, CWnd* parent, std::wstring logFolder);
    ~DriftAnalysisDlg() override;
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override { Show(false); }
    // "Tube Analysis..." and "Back": the callback and the chart follow.
    void Show(bool shown);

    static void OnLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                        uint32_t* stamps, uint32_t photoEye, uint32_t* shutter, const wchar_t* name,
                        const char* text);
    // Gives the callback it holds back (the scope closes).
    void ReleaseCallback();

    void Start();
    void Stop();
    void WriteComment();
    void SetLogPath(const std::wstring& path);
    const std::wstring& LogPath() const { return logPath_; }
    int State() const { return state_; }
    int LinesPerSample() const { return linesPerSample_; }
    double Period() const { return chart_.period; }
    scope::DriftChart ChartCopy() const;
    // The pixels per energy the range is checked against.
    int PixelsPerEnergy() const;
    // The lines seen since the last sample (acquisition thread only).
    static void ResetLineCounter();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static constexpr UINT kStoppedMessage = WM_APP + 0x397;
    void Lines(const uint16_t* low, const uint16_t* high, uint32_t lines);
    bool RangeOk();
    bool TakeControls();
    void OnShown(bool shown);
    void OnXRays(bool on);
    void OnSaveAs();
    void ShowButtons(bool running);
    double LineTimeSeconds() const;
    // Under streamLock_.
    bool OpenStream();
    void CloseStream();
    bool StreamUsable();
    void Record(double low, double high);

    Machine& machine_;
    CLScopeWnd& scope_;
    std::wstring logFolder_, logPath_;
    std::atomic<int> from_{0}, to_{0};
    int signal_ = 1;  // 0 normalized, 1 raw
    int interval_ = 0;
    std::atomic<int> state_{Stopped};
    std::atomic<int> linesPerSample_{0};
    scope::DriftChart chart_;
    std::mutex streamLock_;
    FILE* stream_ = nullptr;
    LineCallbackPair saved_;
    bool hooked_ = false;
    bool dual_ = false;
    int perEnergy_ = 0;
};
