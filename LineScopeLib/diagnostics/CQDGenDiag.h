#pragma once
// The page of the generator controller board on USB: identification, demands, readbacks and
// status every 250 ms; demands, conveyor speeds, X-rays and AP2 by hand; echo test, dumps,
// the serial status, tube formatting and a temperature log. Behind the access code the
// board's identification is written. A board unplugged blanks the page, one plugged in is
// taken up again.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/time/Time.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/CommonDialogs.h"

class Generator;
class IOBTavo;
class Machine;
class NVGenIfc;

namespace diag {
// Whether a typed access code is the configured one; an unset code admits nobody.
using AccessCheck = std::function<bool(const std::wstring& typed)>;
}  // namespace diag

class CQDGenDiag : public CPropertyPage {
public:
    static constexpr UINT IDD = 8012;
    enum Control : UINT {
        IDC_ECHO = 9437,
        IDC_KV = 9439,
        IDC_KV_WRITE = 9440,
        IDC_MA = 9441,
        IDC_MA_WRITE = 9442,
        IDC_CLEAR_LOG = 9444,
        IDC_VFD1 = 9445,
        IDC_VFD2 = 9447,
        IDC_VFD1_WRITE = 9448,
        IDC_VFD2_WRITE = 9449,
        IDC_NUMBER = 9450,
        IDC_DUMP = 9453,
        IDC_SERIAL = 9454,
        IDC_LOGIN = 9458,
        IDC_SET_INFO = 9459,
        IDC_KV_DEMAND = 9460,
        IDC_KV_ACTUAL = 9461,
        IDC_KV_MAX = 9462,
        IDC_MA_MAX = 9463,
        IDC_MA_DEMAND = 9464,
        IDC_MA_ACTUAL = 9465,
        IDC_FAULT = 9466,
        IDC_HEATER = 9467,
        IDC_LOG = 9470,
        IDC_FORMAT = 9471,
        IDC_PROGRESS = 9472,
        IDC_XRAY_ON_STATE = 9481,
        IDC_MEASURE = 9482,
        IDC_DK_VALUE = 9483,
        IDC_DK_XRAY = 9485,
        IDC_VERSION = 9486,
        IDC_SPARE1 = 9487,  // 9487 to 9492: general status bits 4, 5, 2, 3, 0, 1
        IDC_TEMP1 = 9493,
        IDC_TEMP2 = 9494,
        IDC_XRAY_ON = 9495,
        IDC_XRAY_OFF = 9496,
        IDC_DK_UNIT = 9497,
        IDC_TEMP_LOG = 9499,
        IDC_DEVICE = 9500,
        IDC_TYPE = 9501,
        IDC_AP2 = 9502,
        IDC_INSTALL = 9504,
        IDC_LIBRARY = 9505,
        IDC_WRITE_CONFIG = 9507,
        IDC_SERIAL_INFO = 9508,
    };
    static constexpr UINT kTimer = 1;

    // ifc: the board manager (the process's one on the machine); machine: where the demands
    // are written as configuration (may be null); access: the check of the page's access code.
    CQDGenDiag(IOBTavo* board, Generator& generator, NVGenIfc& ifc, Machine* machine,
               diag::AccessCheck access);
    ~CQDGenDiag() override;
    static void AddTemplate();
    // A typed number as the page takes it: digits with at most one run of points.
    static bool ValidNumber(const std::wstring& text, double& value);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    void Tick();
    uint64_t Key() const { return key_; }
    const std::wstring& LogText() const { return log_; }
    // The temperature log's file dialog; tests give the path.
    std::function<bool(std::wstring& path)> chooseLogFile;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Log(const std::wstring& line);
    void ReadIdentification();
    void Blank();
    void Update();
    void WriteDemand(bool kV);
    void WriteVfd(int n);
    void XRays(bool on);
    void ToggleAP2();
    void Dump();
    void SerialInfo();
    void Format();
    void WriteConfig();
    void TempLogging();
    void WriteTemperatureLine();
    void CloseTemperatureLog();
    void Login();
    void SetInfo();
    void Enable(UINT id, bool on);

    Generator& generator_;
    NVGenIfc& ifc_;
    Machine* machine_;
    diag::AccessCheck access_;
    uint64_t key_ = 0;
    std::wstring log_;
    CFont logFont_;
    double kVMin_ = 0, kVMax_ = 0, mAMin_ = 0, mAMax_ = 0;
    double kVDemand_ = 0, mADemand_ = 0;
    double restoreKV_ = 0, restoreMA_ = 0;
    bool haveRestore_ = false;
    bool ap2_ = false;
    bool formattingHere_ = false;
    bool large_ = false;
    int typeIndex_ = 0;
    FILE* tempLog_ = nullptr;
    uint64_t lastTempLine_ = 0;
};

// The access code prompt.
class CQDGenPasswordDlg : public CDialog {
public:
    static constexpr UINT IDD = 8013;
    enum Control : UINT { IDC_PASSWORD = 9436 };
    CQDGenPasswordDlg(std::wstring& text, CWnd* parent = nullptr);
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    std::wstring& text_;
};

// Writes the generator's identification into the board's EEPROM, or erases it.
class CNVGenProgramDlg : public CDialog {
public:
    static constexpr UINT IDD = 8017;
    enum Control : UINT {
        IDC_NUMBER = 9451,
        IDC_DATE = 9452,
        IDC_ERASE = 9455,
        IDC_TYPE = 9456,
        IDC_SERIAL = 9454,
    };
    CNVGenProgramDlg(NVGenIfc& ifc, uint64_t key, CWnd* parent = nullptr);
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void OnOK() override;
    const std::wstring& Result() const { return result_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Erase();
    void Limit(UINT id, size_t n);

    NVGenIfc& ifc_;
    uint64_t key_;
    std::wstring result_;
    CDateTimeCtrl date_;
};
