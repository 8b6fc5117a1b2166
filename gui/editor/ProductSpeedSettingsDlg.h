#pragma once
// The product speed settings: the machine's default generator voltage and current, line time
// and belt drive frequency, and for every setup of every lane whether it runs with them or
// with its own, in one property list. OK writes what changed into machine.ini and the setups.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/editor/PropertyList.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class MachineConfig;

// An edit field that tells when the focus leaves it, and where to.
class LeavingEdit : public CEdit {
public:
    std::function<void(CWnd* to)> left;
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override;
};

struct SetupSpeedSettings {
    double voltage = -1, current = -1;
    int lineTime = -1;
    double vfd = -1;
    bool usesDefaults = true;
    bool gainFile = false;
    int gain = -1;
    std::wstring laneName, setupName, setupFile;
    bool modified = false;
};

class ProductSpeedSettingsDlg : public CDialog, public CPropertyListOwner {
public:
    static constexpr UINT IDD = 2120;
    enum : UINT {
        IDC_VOLTAGE = 2120, IDC_CURRENT = 2121, IDC_LINE_TIME = 2122, IDC_VFD = 2123,
        IDC_GAIN = 2124, IDC_ALL_DEFAULTS = 2125, IDC_LIST = 2127, IDC_GENERATOR = 2128,
        IDC_KV_RANGE = 2129, IDC_MA_RANGE = 2130
    };
    static constexpr const wchar_t* kMultiLaneRow =
            L"All setups use default parameters (due to multi lane mode)!";

    // The machine's configuration, its configuration folder, the core's lane count and
    // whether the machine runs in demo mode.
    ProductSpeedSettingsDlg(CWnd* parent, MachineConfig& config, const std::wstring& folder,
                            int laneCount, bool demoMode);
    ~ProductSpeedSettingsDlg() override;
    static void AddTemplate();
    intptr_t DoModal() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    bool OnPropertyChanged(CPropertyRow* row) override;
    // The check box's action.
    void OnAllDefaults();

    CPropertyList& List() { return list_; }
    const std::vector<std::unique_ptr<SetupSpeedSettings>>& Setups() const { return setups_; }
    static std::wstring GeneratorName(int type);
    static std::wstring GainText(int gain);

protected:
    BOOL PreTranslateMessage(MSG* msg) override;

private:
    struct Record {
        SetupSpeedSettings* setup;
        CPropertyRow* rows[6];
    };
    void Load();
    void LoadSetup(const std::wstring& laneName, const std::wstring& file);
    void ShowDefaults();
    void Fill();
    void Refresh(Record& r, bool filling);
    void RefreshAll();
    double MinimumVfd() const;
    void LeftDefault(UINT id, CWnd* to);

    MachineConfig& config_;
    std::wstring folder_;
    int laneCount_;
    bool demo_;
    bool vfdConfigured_ = false, severalLanes_ = false, adjustable_ = false;
    int generatorType_ = -1;
    double vMin_ = -1, vMax_ = -1, iMin_ = -1, iMax_ = -1;
    std::wstring vMinText_, vMaxText_, vRangeText_, iMinText_, iMaxText_, iRangeText_;
    double defVoltage_ = -1, defCurrent_ = -1, defVfd_ = -1;
    int defLineTime_ = 0, defGain_ = -1;
    bool allDefaults_ = false;
    double loadedVoltage_ = -1, loadedCurrent_ = -1, loadedVfd_ = -1;
    int loadedLineTime_ = 0;
    std::vector<std::unique_ptr<SetupSpeedSettings>> setups_;
    std::vector<std::unique_ptr<Record>> records_;
    CPropertyList list_;
    LeavingEdit edits_[4];  // voltage, current, line time, VFD
};
