#pragma once
// The page of the TCP high-voltage generator: readbacks, faults, hour counters and the
// seasoning advice every 500 ms while the page is shown; setpoints, X-rays, fault reset and a
// seasoning run by hand. Every exchange goes through the generator's own lock.
#include <string>

#include "platform/ui/CommonDialogs.h"

class Generator;
class SpellmanGenerator;

class SPGenDiag : public CPropertyPage {
public:
    static constexpr UINT IDD = 8021;
    enum Control : UINT {
        IDC_TEMPERATURE = 9565,
        IDC_FILAMENT = 9566,
        IDC_KV_SETPOINT = 9567,
        IDC_KV_READBACK = 9568,
        IDC_MA_SETPOINT = 9569,
        IDC_MA_READBACK = 9570,
        IDC_CHANGE_KV = 9571,
        IDC_CHANGE_MA = 9572,
        IDC_XRAYS_ON = 9573,
        IDC_XRAYS_OFF = 9574,
        IDC_RESET_FAULTS = 9575,
        IDC_START_SEASONING = 9576,
        IDC_SEASONING = 9577,
        IDC_STATUS = 9579,
        IDC_HOURS_ON = 9584,  // to 9587
    };
    // The fault boxes in the order of the flags.
    static constexpr UINT kFaultBoxes[10] = {9555, 9557, 9558, 9559, 9560,
                                             9561, 9562, 9563, 9564, 9578};
    static constexpr UINT kTimer = 1;

    // generatorType: the machine's configured type, which decides the setpoint ranges.
    SPGenDiag(Generator& generator, int generatorType);
    static void AddTemplate();
    SpellmanGenerator* GetSpellman() const { return generator_; }
    // The text of a recommended seasoning profile.
    static const wchar_t* SeasoningAdvice(int profile);
    // A reading as the page shows it: up to 15 significant digits, no trailing zeros.
    static std::wstring Number(double value);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    void Tick();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Show();
    void ChangeSetpoint(int kind);

    SpellmanGenerator* generator_;
    double temperature_ = 0, kVSet_ = 0, kVRead_ = 0, mASet_ = 0, mARead_ = 0;
    int generatorType_;
    int filament_ = 0;
    bool faults_[10] = {};
    std::wstring seasoning_ = L"Unknown";
    std::wstring status_;
    double hours_[4] = {};
};

// The new kV (kind 0) or mA (kind 1) setpoint, checked against the generator's range.
class SPGenChangeSetpoint : public CDialog {
public:
    static constexpr UINT IDD = 8022;
    enum Control : UINT { IDC_TEXT = 9581, IDC_LABEL = 9582, IDC_VALUE = 9160, IDC_UNIT = 9583 };

    explicit SPGenChangeSetpoint(CWnd* parent = nullptr);
    static void AddTemplate();

    int kind = 0;
    int generatorType = 0;
    double value = 0;
    double minimum = 0;
    double maximum = 0;

    BOOL OnInitDialog() override;
    void OnOK() override;
};

// A seasoning run: X-rays on until the generator reports it finished; closing stops it.
class SPGenSeasoning : public CDialog {
public:
    static constexpr UINT IDD = 8023;
    enum Control : UINT { IDC_TEXT = 9581 };
    static constexpr UINT kTimer = 1;

    SPGenSeasoning(SpellmanGenerator* generator, CWnd* parent = nullptr);
    static void AddTemplate();
    static const wchar_t* Advice(int profile);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void Tick();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    SpellmanGenerator* generator_;
    int profile_ = 99;
    bool running_ = false;
};
