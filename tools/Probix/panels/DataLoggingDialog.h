#pragma once
// Dialog 134 "Data Logging": the limits and the tube-analysis range of a capture, Start, Stop
// and Open, and the running counts. It owns the data logger for the dialog's lifetime; closing
// it during a capture ends the capture first.
#include "platform/ui/Dialog.h"
#include "tools/Probix/data/DataLogger.h"

class DataLoggingDialog : public CDialog {
public:
    static constexpr UINT IDD = 134;
    enum : UINT {
        IdStart = 1006,
        IdCount = 1007,
        IdSize = 1008,
        IdTime = 1009,
        IdCountStatus = 1010,
        IdStop = 1011,
        IdOpen = 1012,
        IdSizeStatus = 1013,
        IdTimeStatus = 1014,
        IdProgress = 1015,
        IdAverage = 1016,
        IdToDiode = 1017,
        IdFromDiode = 1018,
        IdTubeAnalysis = 1023
    };

    // Adds the dialog's template to the program's resources (once).
    static void RegisterTemplate();

    DataLoggingDialog(DiodeLineRings& rings, CVNQ::Detector* detector, CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    // The dialog has no OK button: Enter in a field neither ends it nor the capture.
    void OnOK() override {}
    void OnCancel() override;

    DataLogger Logger;

private:
    void OnStart();
    void OnStop();
    void OnOpen();
    void OnTimer(uintptr_t id);
    void EnableEntry(bool enable);
    int32_t StoreField(UINT id, const char* key);
};
