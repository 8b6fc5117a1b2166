#pragma once
// The belt parameter calculator: from the measured belt speed and the encoder pulses the
// diagnostics counted, the pulses per revolution to program into the encoder, the line time
// and the expected pulses per second, so that one pulse and one line match one pixel pitch
// on the belt. Mode 1 is the tall-container machine, mode 2 the four-view machine.
#include <string>

#include "platform/ui/Dialog.h"

class CDlgCalcBrevoNLDV : public CDialog {
public:
    static constexpr UINT IDD = 8015;
    enum Control : UINT {
        IDC_UNIT = 9405,
        IDC_DETECTOR = 9406,
        IDC_SPEED = 9474,
        IDC_CURRENT = 9475,
        IDC_MEASURED = 9476,
        IDC_NEW_PULSES = 9477,
        IDC_LINE_TIME = 9478,
        IDC_RESULT = 9479,
        IDC_LINE_TIME_LABEL = 9510,
        IDC_USEC_LABEL = 9511,
        IDC_SPEED_LABEL = 9512,
    };

    CDlgCalcBrevoNLDV(double measuredPulseRate, int mode, CWnd* parent = nullptr);
    static void AddTemplate();
    intptr_t DoModal() override;
    BOOL OnInitDialog() override;
    // "Calc" (also Enter): the dialog stays open.
    void OnOK() override;

    // The calculation itself; false leaves the results as they were.
    struct Result {
        int pulsesPerRevolution = 0;
        int lineTime = 0;
        bool conflict = false;
        std::wstring text;
    };
    static Result Calculate(int mode, double speed, int unit, double current, double measured,
                            int detector);
    bool HasConflict() const { return conflict_; }

protected:
    CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) override;

private:
    bool TakeNumber(UINT id, double& value, double low, double high);

    double measured_;
    int mode_;
    bool conflict_ = false;
};
