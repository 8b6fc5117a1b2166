/*
 * Edits line time, generator voltage and current, and belt drive frequency, once as machine-wide
 * defaults and again for individual setups. On opening, Load takes the defaults from the
 * configuration and follows the ini files to collect setups_, and Fill turns those into list rows,
 * with a Record tying a setup to its six rows. Edits stay in memory: LeftDefault takes a default
 * field, OnPropertyChanged takes a row, and both then let Refresh rewrite the row texts. OnOK
 * validates the defaults before it writes machine.ini and the modified setup files. In voltages,
 * currents, their limits and the default frequency, -1 means that no value is known.
 */
#include "gui/editor/ProductSpeedSettingsDlg.h"

#include <algorithm>
#include <cwchar>
#include <set>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/CIniFile.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/NVGenIfc.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace {

// Indexes into Record::rows. The order must match the rows table in Fill, because Refresh
// addresses the rows by these numbers.
enum Row { kUseDefaults = 0, kLineTime, kVoltage, kCurrent, kGain, kVfd };

// Keeps row texts such as "Never set." or "Default parameter active (1500)." from being parsed as
// numbers. Empty and negative input fails the test too, so the setup keeps its old value.
bool StartsWithDigit(const std::wstring& s) { return !s.empty() && s[0] >= L'0' && s[0] <= L'9'; }

// Width 4 pads short numbers on the left: 80 gives "80.0", 5 gives " 5.0". The blank does no harm
// where the default fields are read back, since wcstod skips leading white space.
std::wstring Fmt1(double v) { return plat::FormatWString(L"%4.1lf", v); }
std::wstring Fmt2(double v) { return plat::FormatWString(L"%4.2lf", v); }

}  // namespace

// The edit control handles the message first, so the callback sees it after it has lost the focus.
// For WM_KILLFOCUS, w is the window gaining the focus and can be null, which is why LeftDefault
// tests its `to` before comparing it.
LRESULT LeavingEdit::WindowProc(UINT message, WPARAM w, LPARAM l) {
    const LRESULT r = CEdit::WindowProc(message, w, l);
    if (message == WM_KILLFOCUS && left) left(CWnd::FromHandle(reinterpret_cast<HWND>(w)));
    return r;
}

ProductSpeedSettingsDlg::ProductSpeedSettingsDlg(CWnd* parent, MachineConfig& config,
                                                 const std::wstring& folder, int laneCount,
                                                 bool demoMode)
    : CDialog(IDD, parent), config_(config), folder_(folder), laneCount_(laneCount),
      demo_(demoMode) {
    MapCommand(IDC_ALL_DEFAULTS, [this](UINT) { OnAllDefaults(); });
}

// Takes the window down while list_ and edits_, which subclass its controls, still exist; members
// are destroyed after this body has run.
ProductSpeedSettingsDlg::~ProductSpeedSettingsDlg() {
    if (GetSafeHwnd()) DestroyWindow();
}

// The type number is the index into the 17 names, so a new name belongs at the end and the upper
// bound 16 must grow with it. Load also branches on these numbers (5 to 15, and 16).
std::wstring ProductSpeedSettingsDlg::GeneratorName(int type) {
    static const wchar_t* const kNames[] = {
            L"Vellix 7",          L"Vellix 9",          L"Vellix 9 WF",      L"Vellix 10",
            L"Vellix 11",         L"Norvo 20W 84kV",    L"Norvo 100W 70kV",  L"Norvo 100W 84kV",
            L"Norvo 280W 140kV",  L"Norvo 300W 60kV",   L"Norvo 300W 100kV", L"Norvo 420W 84kV",
            L"Norvo Vellix 7",    L"Norvo Vellix 9",    L"Norvo Vellix 10",  L"Norvo Vellix 11",
            L"Norvo 500W 100kV 8mA"};
    return type >= 0 && type <= 16 ? kNames[type] : L"Not adjustable";
}

// Numbers up to 8 are shown as they are, negative ones included; 9 to 12 are named modes, and from
// 13 on the text asks for a look at the configuration.
std::wstring ProductSpeedSettingsDlg::GainText(int gain) {
    if (gain <= 8) return plat::FormatWString(L"%d", gain);
    switch (gain) {
    case 9: return L"Best Smoothness";
    case 10: return L"Signal/Variance Compromise";
    case 11: return L"Highest Signal";
    case 12: return L"Max Signal/Noise";
    default: return L"Please check configuration!";
    }
}

// Builds the dialog in code and registers it under IDD. The check at the top makes repeated calls
// harmless, so DoModal can call this each time the dialog is opened.
void ProductSpeedSettingsDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"Product Speed Settings";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = 682, t.cy = 472;
    const auto label = [&](const wchar_t* text, int x, int y, int cx) {
        t.items.push_back({L"STATIC", 0xFFFF, text, 0, 0, x, y, cx, 10});
    };
    t.items.push_back({L"BUTTON", 0xFFFF, L"Default Settings", BS_GROUPBOX, 0, 7, 7, 320, 130});
    label(L"Generator Voltage [kV]", 14, 20, 110);
    t.items.push_back({L"EDIT", IDC_VOLTAGE, L"", WS_BORDER, 0, 130, 18, 80, 12});
    label(L"Generator Current [mA]", 14, 36, 110);
    t.items.push_back({L"EDIT", IDC_CURRENT, L"", WS_BORDER, 0, 130, 34, 80, 12});
    label(L"Line Time [\u00b5s]", 14, 52, 110);
    t.items.push_back({L"EDIT", IDC_LINE_TIME, L"", WS_BORDER, 0, 130, 50, 80, 12});
    label(L"VFD Frequency [Hz]", 14, 68, 110);
    t.items.push_back({L"EDIT", IDC_VFD, L"", WS_BORDER, 0, 130, 66, 80, 12});
    label(L"Detector Gain", 14, 84, 110);
    // This text is a placeholder; ShowDefaults replaces it with the default gain before the user
    // can act on the dialog.
    t.items.push_back({L"STATIC", IDC_GAIN, L"File not found!", 0, 0, 130, 84, 180, 10});
    label(L"Configured Generator (machine.ini):", 14, 100, 130);
    t.items.push_back({L"STATIC", IDC_GENERATOR, L"", 0, 0, 150, 100, 160, 10});
    label(L"kV-Range:", 14, 116, 45);
    t.items.push_back({L"STATIC", IDC_KV_RANGE, L"", 0, 0, 60, 116, 100, 10});
    label(L"mA-Range:", 165, 116, 45);
    t.items.push_back({L"STATIC", IDC_MA_RANGE, L"", 0, 0, 212, 116, 105, 10});
    t.items.push_back({L"STATIC", 0xFFFF,
                       L"IMPORTANT:\n\nWhen changing the line time you have to check the gain in "
                       L"the line scope!\nGain values can only be changed in the line scope. To "
                       L"change the gain for a specific setup first switch to that setup and "
                       L"then change the gain.",
                       0, 0, 335, 12, 340, 70});
    t.items.push_back({L"BUTTON", 0xFFFF, L"Setup-specific settings", BS_GROUPBOX, 0, 7, 142, 668,
                       300});
    t.items.push_back({L"BUTTON", IDC_ALL_DEFAULTS, L"Use Default Settings for all setups",
                       BS_AUTOCHECKBOX, 0, 14, 154, 200, 10});
    // Owner-drawn with variable heights because the list shows both section headings and property
    // rows.
    t.items.push_back({L"LISTBOX", IDC_LIST, L"",
                       LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY |
                               LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER,
                       0, 14, 168, 654, 268});
    t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON, 0, 560, 450, 55, 14});
    t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", 0, 0, 620, 450, 55, 14});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t ProductSpeedSettingsDlg::DoModal() {
    // The template has to be registered before the base class looks it up by IDD.
    AddTemplate();
    return CDialog::DoModal();
}

// The order matters: the controls are subclassed first, Load then fills texts and flags, the
// fields are enabled from those flags, and ShowDefaults comes last because it prints what Load
// found.
BOOL ProductSpeedSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ui::WaitCursor wait;
    MoveWindow(0, 0, 1024, 768);
    list_.SubclassDlgItem(IDC_LIST, this);
    list_.SetOwner(this);
    const UINT ids[4] = {IDC_VOLTAGE, IDC_CURRENT, IDC_LINE_TIME, IDC_VFD};
    for (int i = 0; i < 4; ++i) {
        edits_[i].SubclassDlgItem(ids[i], this);
        // The id is copied into the callback because `ids` is gone once this method returns, while
        // the callback lives as long as the edit field.
        edits_[i].left = [this, id = ids[i]](CWnd* to) { LeftDefault(id, to); };
    }
    Load();
    // One missing limit is enough to lock both generator fields, since OnOK could not check their
    // values against a range.
    const bool ranges = vMin_ != -1 && vMax_ != -1 && iMin_ != -1 && iMax_ != -1;
    GetDlgItem(IDC_VOLTAGE)->EnableWindow(adjustable_ && ranges);
    GetDlgItem(IDC_CURRENT)->EnableWindow(adjustable_ && ranges);
    GetDlgItem(IDC_VFD)->EnableWindow(vfdConfigured_);
    // With more than one lane there is no editing by setup: the list is disabled and Fill puts a
    // single notice row in it. The defaults above it stay editable.
    GetDlgItem(IDC_ALL_DEFAULTS)->EnableWindow(!severalLanes_);
    list_.EnableWindow(!severalLanes_);
    ShowDefaults();
    return 1;
}

// Reads in two stages: the machine-wide values and generator limits first, then the setups found
// through tessaro.ini. If tessaro.ini can't be opened, the defaults are still complete and the
// setup list stays empty.
void ProductSpeedSettingsDlg::Load() {
    IniManager* manager = GetIniManager();
    const std::wstring machinePath = plat::JoinPath(folder_, L"machine.ini");
    IniFile* machine = manager->OpenFile(machinePath);
    // A machine.ini that can't be opened counts as having no frequency drive; the defaults below
    // come from config_ and don't depend on this file.
    vfdConfigured_ = machine && machine->GetKeyCount(L"FrequencyDrive") > 0;
    severalLanes_ = laneCount_ > 1;
    uint8_t options[8] = {};
    config_.GetOptionBytes(options);
    // This option decides whether voltage and current can be set from here at all. Without it the
    // defaults become -1 and show as "pre-set at XRC".
    adjustable_ = options[5] != 0;
    generatorType_ = config_.GetGeneratorType();
    SetDlgItemText(IDC_GENERATOR, GeneratorName(generatorType_));
    // Reset before the branches below, so that a path which finds no limits leaves -1 behind and
    // OnInitDialog locks the generator fields.
    vMin_ = vMax_ = iMin_ = iMax_ = -1;
    if (generatorType_ >= 5 && generatorType_ <= 15) {
        std::set<uint64_t> keys;
        NVGenIfc::Instance().GetDeviceKeys(keys);
        if (!keys.empty()) {
            // The set is ordered, so with several devices the one with the lowest key supplies the
            // limits.
            const uint64_t key = *keys.begin();
            // One reading per range: minimum, maximum and their texts, or "NVGen Error".
            const auto limits = [&](bool voltage, double& mn, double& mx, std::wstring& mnText,
                                    std::wstring& mxText, std::wstring& range) {
                double lo = 0, hi = 0;
                NVGenIfc& boards = NVGenIfc::Instance();
                const int failed = voltage ? boards.GetVoltageLimits(key, lo, hi)
                                           : boards.GetCurrentLimits(key, lo, hi);
                // Any result but 0 is a failure. Leaving early keeps the limits at -1, so voltage
                // and current can fail separately, each showing its own error text.
                if (failed != 0) {
                    TraceText(voltage ? "ERROR: NVGen: Could not retrieve voltage limits!"
                                      : "ERROR: NVGen: Could not retrieve current limits!");
                    mnText = mxText = range = L"NVGen Error";
                    return;
                }
                mn = lo, mx = hi;
                const wchar_t* f = voltage ? L"%3.0lf" : L"%4.2lf";
                mnText = plat::FormatWString(plat::RuntimeFormat(f), lo);
                mxText = plat::FormatWString(plat::RuntimeFormat(f), hi);
                range = voltage ? plat::FormatWString(L"%3.0lf...%3.0lf kV", lo, hi)
                                : plat::FormatWString(L"%4.2lf...%4.2lf mA", lo, hi);
            };
            limits(true, vMin_, vMax_, vMinText_, vMaxText_, vRangeText_);
            limits(false, iMin_, iMax_, iMinText_, iMaxText_, iRangeText_);
        } else {
            // No device answered, so the limits stay -1 and one text fills all six places, in demo
            // mode a milder one.
            const std::wstring text = demo_ ? L"n/a (Demo mode)" : L"NVGen Error";
            vMinText_ = vMaxText_ = vRangeText_ = iMinText_ = iMaxText_ = iRangeText_ = text;
        }
    } else if (generatorType_ == 16) {
        // This type has fixed limits and no device is asked. They read "35.0...100.0 kV" and
        // "0.001...8.000 mA"; three decimals are needed or the lower current limit would show as
        // zero.
        vMin_ = 35, vMax_ = 100, iMin_ = 0.001, iMax_ = 8;
        vMinText_ = plat::FormatWString(L"%3.1lf", vMin_);
        vMaxText_ = plat::FormatWString(L"%3.1lf", vMax_);
        vRangeText_ = plat::FormatWString(L"%3.1lf...%3.1lf kV", vMin_, vMax_);
        iMinText_ = plat::FormatWString(L"%1.3lf", iMin_);
        iMaxText_ = plat::FormatWString(L"%1.3lf", iMax_);
        iRangeText_ = plat::FormatWString(L"%1.3lf...%1.3lf mA", iMin_, iMax_);
    } else {
        vMinText_ = vMaxText_ = iMinText_ = iMaxText_ = L"-";
        vRangeText_ = iRangeText_ = L"Unknown";
    }
    SetDlgItemText(IDC_KV_RANGE, vRangeText_);
    SetDlgItemText(IDC_MA_RANGE, iRangeText_);
    const MachineSettings& global = config_.GetGlobalMachineSettings();
    defVoltage_ = adjustable_ ? global.Voltage : -1;
    defCurrent_ = adjustable_ ? global.Current : -1;
    defLineTime_ = config_.GetLineTime();
    defVfd_ = global.NominalFrequency;
    defGain_ = int(config_.GetMachineLSGain());
    // The configuration stores the opposite sense, whether setups may change machine settings, so
    // the flag is inverted here and again in OnOK.
    allDefaults_ = !config_.IsChangeOfMachineSettingsEnabled();
    if (machine) manager->ReleaseFile(machinePath);
    CheckDlgButton(IDC_ALL_DEFAULTS, allDefaults_ ? 1 : 0);
    // A snapshot for OnOK, which writes a default to machine.ini when it differs from the value
    // here.
    loadedVoltage_ = defVoltage_, loadedCurrent_ = defCurrent_, loadedVfd_ = defVfd_;
    loadedLineTime_ = defLineTime_;

    // Files are followed in a chain: the Lane section of tessaro.ini names lane files, and the
    // Setup section of a lane file names setup files. Each file opened is released again once its
    // part is read.
    const std::wstring mainPath = plat::JoinPath(folder_, L"tessaro.ini");
    IniFile* main = manager->OpenFile(mainPath);
    if (!main) return;
    const int lanes = main->GetKeyCount(L"Lane");
    for (int l = 0; l < lanes; ++l) {
        const wchar_t* key = main->GetKeyName(L"Lane", l);
        const wchar_t* value = key ? main->ReadString(L"Lane", key, L"") : nullptr;
        // Keys without a value are passed over, as are lanes whose file won't open; the remaining
        // lanes still load.
        if (!value || !*value) continue;
        // A lane path may be absolute or relative to the configuration folder, whereas the setup
        // paths below are taken relative to the lane file's own folder.
        const std::wstring lanePath = plat::IsAbsolutePath(value) ? value : plat::JoinPath(folder_, value);
        IniFile* lane = manager->OpenFile(lanePath);
        if (!lane) continue;
        const std::wstring laneName = lane->ReadString(L"Lane", L"Name", L"");
        const std::wstring laneFolder = plat::DirectoryOf(lanePath);
        const int setups = lane->GetKeyCount(L"Setup");
        for (int s = 0; s < setups; ++s) {
            const wchar_t* sk = lane->GetKeyName(L"Setup", s);
            const wchar_t* sv = sk ? lane->ReadString(L"Setup", sk, L"") : nullptr;
            if (sv && *sv) LoadSetup(laneName, plat::JoinPath(laneFolder, sv));
        }
        manager->ReleaseFile(lanePath);
    }
    manager->ReleaseFile(mainPath);
}

// Appends one entry to setups_, or nothing if the file can't be opened. Entries keep the order of
// the ini files, and Fill relies on the setups of a lane being adjacent.
void ProductSpeedSettingsDlg::LoadSetup(const std::wstring& laneName, const std::wstring& file) {
    IniManager* manager = GetIniManager();
    IniFile* ini = manager->OpenFile(file);
    if (!ini) return;
    auto s = std::make_unique<SetupSpeedSettings>();
    if (adjustable_) {
        // The fallback -1 marks a setup that never had a value of its own; Refresh shows it as
        // "Never set.".
        s->voltage = ini->ReadDouble(L"Generator", L"Voltage(kV)", -1);
        s->current = ini->ReadDouble(L"Generator", L"Current(mA)", -1);
    }
    s->lineTime = ini->ReadInt(L"BeltSpeed", L"LineTime", 1500);
    s->vfd = ini->ReadInt(L"BeltSpeed", L"NominalFrequency", 40);
    // A setup without this key follows the defaults, so its own line time and frequency, 1500 and
    // 40 if absent, take no effect until the user switches it to "No".
    s->usesDefaults = ini->ReadInt(L"BeltSpeed", L"UseGlobalFrequency", 1) != 0;
    // The gain lies in a separate file beside the setup file. It is read for display; OnOK does
    // not write it.
    const std::wstring gain = plat::JoinPath(plat::DirectoryOf(file), L"SensorGain.ini");
    s->gainFile = plat::FileExists(gain);
    if (s->gainFile) {
        CIniFile gains(plat::NativePath(gain));
        gains.ReadFile();
        s->gain = gains.GetValueI("Gains", "LSGain", -1);
    }
    s->laneName = laneName;
    s->setupName = ini->ReadString(L"Setup", L"Name", L"");
    s->setupFile = file;
    manager->ReleaseFile(file);
    setups_.push_back(std::move(s));
}

// Shows the defaults in the upper fields and then rebuilds the list. The texts for -1 are not
// numbers, so code that reads these fields back checks first that the field is enabled or the
// drive configured.
void ProductSpeedSettingsDlg::ShowDefaults() {
    SetDlgItemText(IDC_VOLTAGE, defVoltage_ == -1 ? L"pre-set at XRC" : Fmt1(defVoltage_));
    SetDlgItemText(IDC_CURRENT, defCurrent_ == -1 ? L"pre-set at XRC" : Fmt2(defCurrent_));
    SetDlgItemText(IDC_LINE_TIME, plat::FormatWString(L"%d", defLineTime_));
    SetDlgItemText(IDC_GAIN, GainText(defGain_));
    SetDlgItemText(IDC_VFD, !vfdConfigured_ ? L"No VFD configured"
                            : defVfd_ == -1 ? L"Not set"
                                            : plat::FormatWString(L"%.0f", defVfd_));
    Fill();
}

void ProductSpeedSettingsDlg::Fill() {
    list_.ResetContent();
    // The list is emptied before the records go, because rows hold raw pointers to their Record as
    // user data.
    records_.clear();
    if (severalLanes_) {
        list_.AddRow(new CPropertyRow(kMultiLaneRow, L"", L"", L"", CPropertyRow::kSection, L"",
                                      nullptr, nullptr, 0));
        return;
    }
    std::wstring lastLane;
    CPropertyRow* laneRow = nullptr;
    for (size_t i = 0; i < setups_.size(); ++i) {
        SetupSpeedSettings* s = setups_[i].get();
        // A lane heading is added when the name differs from the setup before. Setups named A, A,
        // B give two headings; A, B, A would give three.
        if (i == 0 || s->laneName != lastLane) {
            laneRow = new CPropertyRow(s->laneName, L"", L"", L"", CPropertyRow::kSection, L"",
                                       nullptr, nullptr, 0);
            list_.AddRow(laneRow);
            lastLane = s->laneName;
        }
        auto* setupRow = new CPropertyRow(s->setupName, L"", L"", L"", CPropertyRow::kSection, L"",
                                          laneRow, nullptr, 0);
        list_.AddRow(setupRow);
        auto record = std::make_unique<Record>();
        record->setup = s;
        // The names are more than captions: OnPropertyChanged compares them to tell which value
        // was edited, so a renamed row must be renamed there too. The order follows the Row enum.
        const struct {
            const wchar_t* name;
            int kind;
            std::wstring options, min, max;
            int check;
        } rows[6] = {
                {L"Use default settings for this setup", CPropertyRow::kChoice, L"Yes|No|", L"", L"", 0},
                {L"Line Time", CPropertyRow::kText, L"", L"100", L"100000", 2},
                {L"Generator Voltage [kV]", CPropertyRow::kText, L"", vMinText_, vMaxText_, 1},
                {L"Generator Current [mA]", CPropertyRow::kText, L"", iMinText_, iMaxText_, 1},
                {L"Detector Gain", CPropertyRow::kText, L"", L"", L"", 0},
                {L"VFD Frequency", CPropertyRow::kText, L"", L"10", L"400", 2},
        };
        for (int r = 0; r < 6; ++r) {
            record->rows[r] = new CPropertyRow(rows[r].name, L"", rows[r].min, rows[r].max,
                                               rows[r].kind, rows[r].options, setupRow,
                                               record.get(), rows[r].check);
            list_.AddRow(record->rows[r]);
        }
        // The rows were created with empty values; this gives them their texts and decides which
        // can be edited.
        Refresh(*record, true);
        records_.push_back(std::move(record));
    }
}

// Derives texts and editability of a setup's six rows from the setup, the defaults and
// allDefaults_. The machine-wide flag wins over the setup's own choice: while it is set, even the
// Yes/No row is closed.
void ProductSpeedSettingsDlg::Refresh(Record& r, bool filling) {
    const SetupSpeedSettings& s = *r.setup;
    const bool D = allDefaults_, S = s.usesDefaults;
    CPropertyRow** rows = r.rows;
    rows[kUseDefaults]->value = D ? L"Default parameter active." : S ? L"Yes" : L"No";
    rows[kUseDefaults]->open = !D;
    if (D || S) {
        // The row shows the value in force, not the setup's own. With a default of 1500 it reads
        // "Default parameter active (1500)."; the stored own value is untouched and comes back
        // when the defaults are switched off.
        rows[kLineTime]->value = plat::FormatWString(L"Default parameter active (%d).", defLineTime_);
        rows[kLineTime]->open = false;
    } else {
        rows[kLineTime]->value = plat::FormatWString(L"%d", s.lineTime);
        rows[kLineTime]->open = true;
    }
    const auto generator = [&](CPropertyRow* row, double def, double own, bool twoDigits,
                               bool rangeKnown) {
        // A generator that can't be adjusted always shows the default, whatever the setup says,
        // and that default is -1 there, so the text is "pre-set at XRC".
        if (D || S || !adjustable_) {
            row->value = def == -1 ? L"Default parameter active (pre-set at XRC)."
                                   : L"Default parameter active (" +
                                             (twoDigits ? Fmt2(def) : Fmt1(def)) + L").";
        } else {
            row->value = own == -1 ? L"Never set." : twoDigits ? Fmt2(own) : Fmt1(own);
        }
        row->open = filling ? (!D && !S && adjustable_ && rangeKnown)
                            : (!D && !S && adjustable_ && !demo_);
    };
    generator(rows[kVoltage], defVoltage_, s.voltage, false, vMin_ != -1 && vMax_ != -1);
    generator(rows[kCurrent], defCurrent_, s.current, true, iMin_ != -1 && iMax_ != -1);
    if (D || S)
        rows[kGain]->value = L"Default parameter active (" + GainText(defGain_) + L").";
    else
        rows[kGain]->value = s.gainFile && s.gain > 0 ? GainText(s.gain) : L"Never set.";
    // Gain is for reading here; as the note in the dialog says, it is changed in the line scope.
    rows[kGain]->open = false;
    if (!vfdConfigured_) {
        rows[kVfd]->value = L"No VFD configured";
        rows[kVfd]->open = false;
    } else if (D || S) {
        // A default that isn't set is shown as 0 rather than as -1.
        rows[kVfd]->value = plat::FormatWString(L"Default parameter active (%.0f).",
                                                defVfd_ == -1 ? 0.0 : defVfd_);
        rows[kVfd]->open = false;
    } else {
        rows[kVfd]->value = plat::FormatWString(L"%.0f", s.vfd);
        rows[kVfd]->open = true;
    }
}

// Updates the existing rows in place instead of calling Fill, so rows and records stay valid. The
// values are assigned directly, which is why the list must be told to repaint.
void ProductSpeedSettingsDlg::RefreshAll() {
    for (auto& r : records_) Refresh(*r, false);
    list_.Invalidate();
}

// The lowest belt drive frequency in Hz: 40 for machine types 13 to 15, 20 for the others. Setup
// rows, the default field and OnOK share this limit.
double ProductSpeedSettingsDlg::MinimumVfd() const {
    const int type = config_.GetMachineType();
    return type >= 13 && type <= 15 ? 40 : 20;
}

// Takes the edited row text into its setup, corrected to the allowed range, and lets Refresh write
// the result back, so the row shows what was really stored. Heading rows have no record and are
// passed over.
bool ProductSpeedSettingsDlg::OnPropertyChanged(CPropertyRow* row) {
    auto* r = row ? static_cast<Record*>(row->userData) : nullptr;
    if (!r) return true;
    SetupSpeedSettings& s = *r->setup;
    const std::wstring& v = row->value;
    if (row->name == L"Line Time") {
        // Values below 240 are raised, so 150 is stored as 240.
        if (StartsWithDigit(v)) s.lineTime = std::max(240, int(std::wcstol(v.c_str(), nullptr, 10)));
    } else if (row->name == L"VFD Frequency") {
        // The limit depends on the machine: 15 becomes 40 on type 14 and 20 on type 5.
        if (StartsWithDigit(v)) s.vfd = std::max(MinimumVfd(), std::wcstod(v.c_str(), nullptr));
    } else if (row->name == L"Use default settings for this setup") {
        if (v == L"Yes") s.usesDefaults = true;
        if (v == L"No") s.usesDefaults = false;
    } else if (row->name == L"Generator Voltage [kV]") {
        // Out-of-range input moves to the nearer limit: with 35 to 100 kV, 120 is stored as 100.
        // The default field differs, since OnOK refuses such a value with a message.
        if (StartsWithDigit(v)) s.voltage = std::clamp(std::wcstod(v.c_str(), nullptr), vMin_, vMax_);
    } else if (row->name == L"Generator Current [mA]") {
        if (StartsWithDigit(v)) s.current = std::clamp(std::wcstod(v.c_str(), nullptr), iMin_, iMax_);
    }
    // Only marked setups are written by OnOK. `v` refers to the row's own text, which Refresh
    // overwrites, so all parsing has to be done before the next call.
    s.modified = true;
    Refresh(*r, false);
    list_.Invalidate();
    return true;
}

// Takes a default as soon as its field loses the focus, so rows that follow the defaults show the
// new number at once.
void ProductSpeedSettingsDlg::LeftDefault(UINT id, CWnd* to) {
    const std::wstring text = GetDlgItemText(id);
    const double value = std::wcstod(text.c_str(), nullptr);
    if (id == IDC_LINE_TIME) {
        // Someone on the way to Cancel is giving up the edit, so the line time is not taken.
        if (to && to == GetDlgItem(IDCANCEL)) return;
        wchar_t* end = nullptr;
        const long line = std::wcstol(text.c_str(), &end, 10);
        // Out of range: OK refuses it with the message; nothing is taken meanwhile.
        if (end == text.c_str() || *end || line < 100 || line > 100000) return;
        defLineTime_ = int(line);
    } else if (id == IDC_VFD) {
        // Without a drive the field holds "No VFD configured", which would be read as 0.
        if (!vfdConfigured_) return;
        defVfd_ = value;
        if (defVfd_ < MinimumVfd()) {
            // The field is rewritten too, so the user sees the correction. Text that isn't a
            // number reads as 0 and ends up at the minimum as well.
            defVfd_ = MinimumVfd();
            SetDlgItemText(IDC_VFD, plat::FormatWString(L"%.0f", defVfd_));
        }
    } else if (GetDlgItem(id)->IsWindowEnabled()) {
        (id == IDC_VOLTAGE ? defVoltage_ : defCurrent_) = value;
    }
    RefreshAll();
}

BOOL ProductSpeedSettingsDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
        // Walks up from the focused window, so Return is caught in the list and also in a child
        // window of it. There it moves to the next row; otherwise it would reach the dialog and
        // trigger the default OK button.
        for (CWnd* w = CWnd::GetFocus(); w; w = w->GetParent())
            if (w == &list_) {
                list_.SelectNextRow(true);
                return 1;
            }
    }
    return CDialog::PreTranslateMessage(msg);
}

// Changes the flag and the display but no setup. Their own Yes/No choices survive, so clearing the
// box brings them back.
void ProductSpeedSettingsDlg::OnAllDefaults() {
    allDefaults_ = IsDlgButtonChecked(IDC_ALL_DEFAULTS) != 0;
    RefreshAll();
}

// Checks line time, voltage and current before anything is written; a refusal returns early with
// the dialog still open and the files unchanged.
void ProductSpeedSettingsDlg::OnOK() {
    ui::WaitCursor wait;
    const std::wstring lineText = GetDlgItemText(IDC_LINE_TIME);
    wchar_t* end = nullptr;
    const long line = std::wcstol(lineText.c_str(), &end, 10);
    // The whole text must be a number: "1500x" stops before the end, and an empty field leaves
    // `end` at the start, so both are refused.
    if (end == lineText.c_str() || *end || line < 100 || line > 100000) {
        ::MessageBox(this, L"Please enter an integer between 100 and 100000.", L"", MB_ICONWARNING);
        return;
    }
    defLineTime_ = int(line);
    // A disabled field may hold text instead of a number, so its default is kept as loaded, and
    // the range checks are skipped.
    const bool voltageOn = GetDlgItem(IDC_VOLTAGE)->IsWindowEnabled() != 0;
    const bool currentOn = GetDlgItem(IDC_CURRENT)->IsWindowEnabled() != 0;
    // Refused values stay in their fields only, not in the defaults the rows show.
    const double voltage =
            voltageOn ? std::wcstod(GetDlgItemText(IDC_VOLTAGE).c_str(), nullptr) : defVoltage_;
    const double current =
            currentOn ? std::wcstod(GetDlgItemText(IDC_CURRENT).c_str(), nullptr) : defCurrent_;
    if (voltageOn && (voltage < vMin_ || voltage > vMax_)) {
        ::MessageBox(this, L"Generator Voltage out of range!\nPlease check your settings.",
                     L"Parameter validation", MB_ICONWARNING);
        return;
    }
    if (currentOn && (current < iMin_ || current > iMax_)) {
        ::MessageBox(this, L"Generator Current out of range!\nPlease check your settings.",
                     L"Parameter validation", MB_ICONWARNING);
        return;
    }
    defVoltage_ = voltage, defCurrent_ = current;
    if (GetDlgItem(IDC_VFD)->IsWindowEnabled())
        defVfd_ = std::wcstod(GetDlgItemText(IDC_VFD).c_str(), nullptr);
    // Frequency is corrected instead of refused: 15 becomes 20 or 40 depending on the machine,
    // with a trace line, and 500 becomes 400.
    if (defVfd_ < MinimumVfd()) {
        TraceText(MinimumVfd() == 40
                          ? "WARNING: ProductSpeedSettingsDlg: Minimal VFD frequency for GV machines is 40Hz!"
                          : "WARNING: ProductSpeedSettingsDlg: Minimal VFD frequency is 20Hz!");
        defVfd_ = MinimumVfd();
    }
    if (defVfd_ > 400) defVfd_ = 400;
    IniManager* manager = GetIniManager();
    const std::wstring machinePath = plat::JoinPath(folder_, L"machine.ini");
    if (IniFile* machine = manager->OpenFile(machinePath)) {
        // Comparing with the loaded values leaves keys alone that the user didn't change.
        if (defLineTime_ != loadedLineTime_)
            machine->WriteInt(L"Acquisition", L"LineTime", defLineTime_);
        if (defVoltage_ != loadedVoltage_)
            machine->WriteDouble(L"Generator", L"Voltage(kV)", defVoltage_);
        if (defCurrent_ != loadedCurrent_)
            machine->WriteDouble(L"Generator", L"Current(mA)", defCurrent_);
        if (defVfd_ != loadedVfd_)
            machine->WriteDouble(L"BeltSpeed", L"NominalFrequency", defVfd_);
        config_.SetEnableChangeOfMachineSettings(!allDefaults_);
        machine->WriteFile();
        manager->ReleaseFile(machinePath);
    }
    // Setups not edited are skipped, and so is one whose file can't be opened; the others are
    // still saved.
    for (const auto& s : setups_) {
        if (!s->modified) continue;
        IniFile* ini = manager->OpenFile(s->setupFile);
        if (!ini) continue;
        ini->WriteInt(L"BeltSpeed", L"UseGlobalFrequency", s->usesDefaults ? 1 : 0);
        // The fraction is cut off, so 45.7 is saved as 45; LoadSetup reads this key as an integer.
        ini->WriteInt(L"BeltSpeed", L"NominalFrequency", int(s->vfd));
        ini->WriteInt(L"BeltSpeed", L"LineTime", s->lineTime);
        ini->WriteDouble(L"Generator", L"Voltage(kV)", s->voltage);
        ini->WriteDouble(L"Generator", L"Current(mA)", s->current);
        ini->WriteFile();
        manager->ReleaseFile(s->setupFile);
    }
    EndDialog(IDOK);
}
