#include "tools/Harnel/HarnelDialogs.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tools/Harnel/app/ViewLogic.h"

namespace harnel {

namespace {

constexpr UINT kEntryDialog = 133, kGrabberDialog = 130, kLineRateDialog = 129, kLutDialog = 131,
               kDipDialog = 132, kAboutDialog = 103;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

ui::DialogItem Button(UINT id, const wchar_t* text, int x, int y, int cx = 40, DWORD style = BS_PUSHBUTTON) {
    return {L"BUTTON", id, text, style | WS_TABSTOP, 0, x, y, cx, 13};
}
ui::DialogItem Label(UINT id, const wchar_t* text, int x, int y, int cx) {
    return {L"STATIC", id, text, 0, 0, x, y, cx, 10};
}
ui::DialogItem Edit(UINT id, int x, int y, int cx = 50) {
    return {L"EDIT", id, L"", WS_TABSTOP, 0, x, y, cx, 12};
}
ui::DialogItem Group(const wchar_t* text, int x, int y, int cx, int cy) {
    return {L"BUTTON", 0, text, BS_GROUPBOX, 0, x, y, cx, cy};
}

class EntryDialog : public CDialog {
public:
    EntryDialog(CWnd* owner, std::wstring caption, std::wstring prompt, std::wstring text)
        : CDialog(kEntryDialog, owner), caption_(std::move(caption)), prompt_(std::move(prompt)),
          text(std::move(text)) {}
    BOOL OnInitDialog() override {
        SetWindowText(caption_);
        SetDlgItemText(1026, prompt_);
        SetDlgItemText(1027, text);
        GetDlgItem(1027)->SetFocus();
        return 0;
    }
    void OnOK() override {
        text = GetDlgItemText(1027).substr(0, 199);
        if (check && !check(text)) return;
        EndDialog(IDOK);
    }
    std::function<bool(const std::wstring&)> check;

private:
    std::wstring caption_, prompt_;

public:
    std::wstring text;
};

}  // namespace

void AddDialogTemplates() {
    ui::DialogTemplate entry;
    entry.caption = L"Enter a number";
    entry.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    entry.cx = 180, entry.cy = 62;
    entry.items = {Label(1026, L"Enter a name", 7, 7, 166), Edit(1027, 7, 20, 166),
                   Button(IDOK, L"OK", 78, 42, 45, BS_DEFPUSHBUTTON), Button(IDCANCEL, L"Cancel", 128, 42, 45)};
    entry.fitTexts = true;
    ui::AppModule().AddDialog(kEntryDialog, entry);

    ui::DialogTemplate grab;
    grab.caption = L"Grabber";
    grab.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    grab.cx = 200, grab.cy = 150;
    grab.items = {Group(L"Pack Detect", 7, 4, 90, 30), Label(0, L"Threshold", 12, 17, 36), Edit(1001, 50, 15, 40),
                  Group(L"Mode", 103, 4, 90, 62), Button(1002, L"Fixed Length", 108, 15, 80, BS_AUTORADIOBUTTON),
                  Button(1003, L"Pack Gap", 108, 29, 80, BS_AUTORADIOBUTTON), Label(0, L"Length", 108, 47, 30),
                  Edit(1004, 140, 45, 46), Group(L"Blanking", 7, 38, 90, 46), Label(0, L"Left", 12, 51, 30),
                  Edit(1005, 50, 49, 40), Label(0, L"Right", 12, 67, 30), Edit(1006, 50, 65, 40),
                  Group(L"Detector Delay", 103, 70, 90, 30), Label(0, L"Delay", 108, 83, 30), Edit(109, 140, 81, 46),
                  Button(IDOK, L"OK", 98, 128, 45, BS_DEFPUSHBUTTON), Button(IDCANCEL, L"Cancel", 148, 128, 45)};
    grab.fitTexts = true;
    ui::AppModule().AddDialog(kGrabberDialog, grab);

    ui::DialogTemplate lut;
    lut.caption = L"Diode LUT";
    lut.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    lut.cx = 220, lut.cy = 220;
    lut.items = {{L"STATIC", 1011, L"", 0, 0, 24, 7, 180, 180}, Label(0, L"255", 7, 8, 16), Label(0, L"Pixel", 4, 90, 18),
                 Label(0, L"0", 12, 180, 10), Label(0, L"0", 24, 189, 10), Label(0, L"Diode", 100, 189, 24),
                 Edit(1010, 130, 188, 40), Label(0, L"Gamma", 24, 204, 30), Edit(1012, 60, 202, 40),
                 Button(IDOK, L"OK", 120, 203, 40, BS_DEFPUSHBUTTON), Button(IDCANCEL, L"Cancel", 170, 203, 40)};
    lut.fitTexts = true;
    ui::AppModule().AddDialog(kLutDialog, lut);

    ui::DialogTemplate rate;
    rate.caption = L"Detector Line Rate";
    rate.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    rate.cx = 230, rate.cy = 90;
    rate.items = {Label(1011, L"Enter belt speed:", 7, 9, 110), Edit(1002, 120, 7, 60), Label(0, L"m/m", 184, 9, 20),
                  Label(1009, L"Enter line rate:", 7, 27, 110), Edit(1000, 120, 25, 60), Label(0, L"Hz", 184, 27, 20),
                  Label(1010, L"Enter exposure time:", 7, 45, 110), Edit(1001, 120, 43, 60),
                  Label(0, L"\u00b5s", 184, 45, 20), Button(1013, L"Auto", 7, 68, 45),
                  Button(IDOK, L"OK", 128, 68, 45, BS_DEFPUSHBUTTON), Button(IDCANCEL, L"Cancel", 178, 68, 45)};
    rate.fitTexts = true;
    ui::AppModule().AddDialog(kLineRateDialog, rate);

    ui::DialogTemplate dip;
    dip.caption = L"Set Detector Soft DIP Switch";
    dip.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    dip.cx = 250, dip.cy = 160;
    dip.items = {Group(L"Select detector Id", 7, 4, 60, 84)};
    const wchar_t* letters[5] = {L"A", L"B", L"C", L"D", L"E"};
    for (int i = 0; i < 5; ++i) dip.items.push_back(Button(1014 + UINT(i), letters[i], 14, 15 + 14 * i, 40, BS_AUTORADIOBUTTON));
    dip.items.push_back(Group(L"Diode Configuration", 73, 4, 170, 54));
    dip.items.push_back(Label(0, L"Diodes", 78, 17, 30));
    dip.items.push_back({L"COMBOBOX", 1021, L"", WS_TABSTOP, 0, 110, 15, 70, 90});
    dip.items.push_back(Label(1028, L"DPM", 186, 17, 20));
    dip.items.push_back(Edit(1019, 206, 15, 32));
    dip.items.push_back(Label(0, L"Modules", 78, 37, 30));
    dip.items.push_back(Edit(1020, 110, 35, 40));
    dip.items.push_back(Group(L"Options", 73, 60, 170, 78));
    const wchar_t* options[5] = {L"1st Module Slave Mode", L"0.4mm/0.8mm Switchable Pitch", L"Black Level Clamp",
                                 L"Extended Black Level Clamp", L"70% Linearity Fix"};
    for (int i = 0; i < 5; ++i) dip.items.push_back(Button(1022 + UINT(i), options[i], 78, 71 + 13 * i, 160, BS_AUTOCHECKBOX));
    dip.items.push_back(Button(IDOK, L"OK", 148, 142, 45, BS_DEFPUSHBUTTON));
    dip.items.push_back(Button(IDCANCEL, L"Cancel", 198, 142, 45));
    dip.fitTexts = true;
    ui::AppModule().AddDialog(kDipDialog, dip);

    ui::DialogTemplate about;
    about.caption = L"About";
    about.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    about.cx = 160, about.cy = 60;
    about.items = {Label(0, L"Harnel Version 1.27", 10, 8, 140), Label(0, L"Max Detector Firmware v4.01", 10, 22, 140),
                   Button(IDOK, L"OK", 108, 40, 45, BS_DEFPUSHBUTTON)};
    about.fitTexts = true;
    ui::AppModule().AddDialog(kAboutDialog, about);
}

bool AskNumber(CWnd* owner, const std::wstring& caption, const std::wstring& prompt, long& value,
               long low, long high) {
    EntryDialog dialog(owner, caption, prompt, std::to_wstring(value));
    long parsed = value;
    dialog.check = [&](const std::wstring& text) {
        std::string error;
        if (ParseEntry(Narrow(text), low, high, parsed, error)) return true;
        dialog.MessageBox(Wide(error), caption, MB_OK | MB_ICONWARNING);
        return false;
    };
    if (dialog.DoModal() != IDOK) return false;
    value = parsed;
    return true;
}

bool AskText(CWnd* owner, const std::wstring& caption, const std::wstring& prompt,
             std::string& text, size_t maxChars) {
    EntryDialog dialog(owner, caption, prompt, Wide(text));
    if (dialog.DoModal() != IDOK) return false;
    text = Narrow(dialog.text).substr(0, maxChars);
    return true;
}

namespace {

class GrabberBox : public CDialog {
public:
    GrabberBox(CWnd* owner, Settings& s) : CDialog(kGrabberDialog, owner), s_(s) {}
    BOOL OnInitDialog() override {
        SetDlgItemText(1001, std::to_wstring(s_.byPackThreshold));
        SetDlgItemText(1004, std::to_wstring(s_.dwGrabLength));
        SetDlgItemText(1005, std::to_wstring(s_.nLeftBlanking));
        SetDlgItemText(1006, std::to_wstring(s_.nRightBlanking));
        SetDlgItemText(109, std::to_wstring(s_.nDetectorDelay));
        CheckDlgButton(s_.bFixedLengthGrab ? 1002 : 1003, 1);
        GetDlgItem(1001)->SetFocus();
        return 0;
    }
    void OnOK() override {
        struct Field {
            UINT id;
            const wchar_t* name;
            long low, high;
        };
        const Field fields[] = {
                {1001, L"Threshold", kThresholdRange.low, kThresholdRange.high},
                {1004, L"Length", kGrabLengthRange.low, kGrabLengthRange.high},
                {1005, L"Left", kLeftBlankingRange.low, kLeftBlankingRange.high},
                {1006, L"Right", kRightBlankingRange.low, kRightBlankingRange.high},
                {109, L"Delay", kDelayRange.low, kDelayRange.high}};
        long values[5];
        for (int i = 0; i < 5; ++i) {
            std::string error;
            if (!ParseEntry(Narrow(GetDlgItemText(fields[i].id).substr(0, 79)), fields[i].low,
                            fields[i].high, values[i], error)) {
                MessageBox(std::wstring(fields[i].name) + L": " + Wide(error), L"Harnel",
                           MB_OK | MB_ICONWARNING);
                GetDlgItem(fields[i].id)->SetFocus();
                return;
            }
        }
        s_.byPackThreshold = static_cast<uint8_t>(values[0]);
        s_.dwGrabLength = static_cast<int>(values[1]);
        s_.nLeftBlanking = static_cast<int>(values[2]);
        s_.nRightBlanking = static_cast<int>(values[3]);
        s_.nDetectorDelay = static_cast<int>(values[4]);
        s_.bFixedLengthGrab = IsDlgButtonChecked(1002) != 0;
        EndDialog(IDOK);
    }

private:
    Settings& s_;
};

// The gamma curve: one pixel per output level, without vertical scaling.
class LutCurve : public CWnd {
public:
    explicit LutCurve(const DisplayStage& stage) : stage_(stage) {}

protected:
    void OnPaint() override {
        CPaintDC dc(this);
        CRect r;
        GetClientRect(&r);
        dc.FillSolidRect(0, 0, r.Width(), r.Height(), RGB(255, 255, 255));
        if (stage_.lut.empty()) return;
        const int w = r.Width() + 1, bottom = r.Height() - 1;
        const int64_t s = static_cast<int64_t>(stage_.lut.size()) * 65536 / w;
        CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
        CPen* old = dc.SelectObject(&pen);
        dc.MoveTo(0, bottom);
        for (int x = 0; x < w; ++x) {
            const size_t at = std::min(static_cast<size_t>(x * s / 65536), stage_.lut.size() - 1);
            dc.LineTo(x, bottom - stage_.lut[at]);
        }
        dc.SelectObject(old);
    }

private:
    const DisplayStage& stage_;
};

class LutBox : public CDialog {
public:
    LutBox(CWnd* owner, Settings& s, DisplayStage& stage)
        : CDialog(kLutDialog, owner), s_(s), stage_(stage), curve_(stage) {}
    BOOL OnInitDialog() override {
        SetDlgItemText(1010, std::to_wstring(s_.LUTSteps));
        wchar_t gamma[32];
        std::swprintf(gamma, 32, L"%.2f", static_cast<double>(s_.Gamma));
        SetDlgItemText(1012, gamma);
        CRect frame;
        GetDlgItem(1011)->GetWindowRect(&frame);
        ScreenToClient(&frame);
        curve_.Create(L"", WS_CHILD | WS_VISIBLE, CRect(frame.left + 2, frame.top + 2, frame.right, frame.bottom), this, 0);
        GetDlgItem(1012)->SetFocus();
        return 0;
    }
    void OnOK() override {
        long steps = 0;
        double gamma = 0;
        std::string error;
        if (!ParseEntry(Narrow(GetDlgItemText(1010)), kLutStepsRange.low, kLutStepsRange.high, steps, error)) {
            MessageBox(L"Diode: " + Wide(error), L"Harnel", MB_OK | MB_ICONWARNING);
            GetDlgItem(1010)->SetFocus();
            return;
        }
        if (!ParseDecimal(Narrow(GetDlgItemText(1012)), kGammaLow, kGammaHigh, gamma, error)) {
            MessageBox(L"Gamma: " + Wide(error), L"Harnel", MB_OK | MB_ICONWARNING);
            GetDlgItem(1012)->SetFocus();
            return;
        }
        s_.LUTSteps = stage_.LUTSteps = static_cast<int>(steps);
        s_.Gamma = static_cast<float>(gamma);
        stage_.BuildLut(gamma);
        EndDialog(IDOK);
    }

private:
    Settings& s_;
    DisplayStage& stage_;
    LutCurve curve_;
};

class LineRateBox : public CDialog {
public:
    LineRateBox(CWnd* owner, DetectorHub& hub, DetectorSlot& slot,
                const std::function<void(CWnd*, int)>& autoRun)
        : CDialog(kLineRateDialog, owner), hub_(hub), slot_(slot), autoRun_(autoRun) {
        MapNotify(1002, EN_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
            if (!filling_) SetDlgItemText(1000, std::to_wstring(slot_.LineRateForSpeed(Number(1002))));
            return 0;
        });
        MapNotify(1000, EN_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
            if (!filling_ && (Mode() == 0x1000 || Mode() == 0)) Equivalent(Number(1000));
            return 0;
        });
        MapCommand(1013, [this](UINT) {
            autoRun_(this, Number(1000));
            filling_ = true;
            SetDlgItemText(1000, std::to_wstring(slot_.GetLineRate()));
            SetDlgItemText(1001, std::to_wstring(slot_.GetExposure()));
            filling_ = false;
        });
    }
    int Mode() const { return slot_.modeWord & 0x1002; }
    int Number(UINT id) const { return std::atoi(Narrow(GetDlgItemText(id)).c_str()); }
    void Equivalent(int rate) {
        wchar_t text[64];
        std::swprintf(text, 64, L"Enter exposure time (equiv %d)", DetectorSlot::ExposureForRate(rate));
        SetDlgItemText(1010, text);
    }
    BOOL OnInitDialog() override {
        filling_ = true;
        const int rate = slot_.GetLineRate();
        SetDlgItemText(1002, std::to_wstring(slot_.BeltSpeed(rate)));
        wchar_t text[64];
        std::swprintf(text, 64, L"Enter rate (max %dHz)", static_cast<int>(slot_.MaxLineRate()));
        if (Mode() == 0x0002) {
            SetDlgItemText(1000, std::to_wstring(rate));
            SetDlgItemText(1009, text);
            SetDlgItemText(1001, L"N/A");
            SetDlgItemText(1010, L"Exposure Time");
            for (UINT id : {1010u, 1001u, 1013u}) GetDlgItem(id)->EnableWindow(0);
            GetDlgItem(1002)->SetFocus();
        } else if (Mode() == 0) {
            SetDlgItemText(1001, std::to_wstring(slot_.GetExposure()));
            Equivalent(rate);
            SetDlgItemText(1000, L"N/A");
            SetDlgItemText(1009, L"Line Rate");
            for (UINT id : {1000u, 1009u, 1013u}) GetDlgItem(id)->EnableWindow(0);
            GetDlgItem(1001)->SetFocus();
        } else if (Mode() == 0x1000) {
            SetDlgItemText(1000, std::to_wstring(rate));
            SetDlgItemText(1001, std::to_wstring(slot_.GetExposure()));
            SetDlgItemText(1009, text);
            Equivalent(rate);
            GetDlgItem(1000)->SetFocus();
        }
        filling_ = false;
        return 0;
    }
    void OnOK() override {
        const auto rate = static_cast<uint16_t>(Number(1000));
        const auto exposure = static_cast<uint16_t>(Number(1001));
        if (Mode() == 0x0002) {
            hub_.lineRate = rate;
            slot_.StartAcquisition(rate);
        } else if (Mode() == 0) {
            slot_.SetExposure(exposure);
        } else if (Mode() == 0x1000) {
            hub_.lineRate = rate;
            slot_.StartAcquisition(rate);
            slot_.SetExposure(exposure);
        }
        EndDialog(IDOK);
    }

private:
    DetectorHub& hub_;
    DetectorSlot& slot_;
    const std::function<void(CWnd*, int)>& autoRun_;
    bool filling_ = false;
};

class DipBox : public CDialog {
public:
    DipBox(CWnd* owner, DetectorSlot& slot, int index) : CDialog(kDipDialog, owner), slot_(slot), index_(index) {
        MapNotify(1021, CBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
            const int choice = static_cast<int>(SendDlgItemMessage(1021, CB_GETCURSEL));
            const bool custom = choice == 8;
            if (choice >= 0 && !custom) SetDlgItemText(1019, std::to_wstring(kDiodeConfigs[choice].shownDpm));
            GetDlgItem(1019)->EnableWindow(custom);
            GetDlgItem(1028)->EnableWindow(custom);
            return 0;
        });
    }
    BOOL OnInitDialog() override {
        if (!slot_.inUse) {
            MessageBox(L"Please select the detector to change from the Detector menu FIRST!",
                       L"Change Detector Id", MB_OK | MB_ICONWARNING);
            return 1;
        }
        if (index_ % 2 == 0 && index_ <= 6) CheckDlgButton(1014 + UINT(index_ / 2), 1);
        for (const DiodeConfig& c : kDiodeConfigs)
            SendDlgItemMessage(1021, CB_ADDSTRING, 0, LPARAM(Wide(c.text).c_str()));
        GetDlgItem(1028)->EnableWindow(0);
        GetDlgItem(1019)->EnableWindow(0);
        SendDlgItemMessage(1021, CB_SETCURSEL, WPARAM(PresetConfig(slot_.PitchMm(), slot_.tdiRemap)));
        SetDlgItemText(1020, std::to_wstring(slot_.modules));
        SetDlgItemText(1019, std::to_wstring(slot_.binning ? slot_.diodesPerModule / 2 : slot_.diodesPerModule));
        const bool options = slot_.firmwareVersion > 0x0300;
        for (UINT id = 1022; id <= 1025; ++id) GetDlgItem(id)->EnableWindow(options);
        if (options) {
            uint8_t bytes[8] = {};
            const uint8_t option = slot_.ReadEeprom(bytes, 16, 8) ? bytes[7] : slot_.extendedFlags;
            if (option != 0xAA) {
                CheckDlgButton(1022, option & 0x01 ? 1 : 0);
                CheckDlgButton(1023, option & 0x02 ? 1 : 0);
                CheckDlgButton(1026, option & 0x04 ? 1 : 0);
                CheckDlgButton(1024, option & 0x40 ? 1 : 0);
                CheckDlgButton(1025, (option & 0xC0) == 0xC0 ? 1 : 0);
            }
        }
        return 1;
    }
    void OnOK() override {
        if (!slot_.inUse) return EndDialog(IDOK);
        uint8_t code = 0, dpm = 0;
        ConfigToWrite(static_cast<int>(SendDlgItemMessage(1021, CB_GETCURSEL)),
                      std::atol(Narrow(GetDlgItemText(1019)).c_str()), code, dpm);
        const auto modules = static_cast<uint8_t>(std::atoi(Narrow(GetDlgItemText(1020)).c_str()));
        const uint8_t option = OptionByte(IsDlgButtonChecked(1022), IsDlgButtonChecked(1023),
                                          IsDlgButtonChecked(1024), IsDlgButtonChecked(1025),
                                          IsDlgButtonChecked(1026));
        for (int i = 0; i < 5; ++i)
            if (IsDlgButtonChecked(1014 + UINT(i))) {
                slot_.WriteConfig(kDetectorIds[i], code, dpm, modules, option);
                break;
            }
        if (option != 0)
            MessageBox(L"Please power cycle the detector to make the change.", L"Change Detector Options",
                       MB_OK | MB_ICONWARNING);
        else
            MessageBox(L"Please disconnect and then reconnect the detector to make the change.",
                       L"Change Detector Id", MB_OK | MB_ICONWARNING);
        EndDialog(IDOK);
    }

private:
    DetectorSlot& slot_;
    int index_;
};

}  // namespace

bool GrabberDialog(CWnd* owner, Settings& settings) {
    GrabberBox box(owner, settings);
    return box.DoModal() == IDOK;
}

void LineRateDialog(CWnd* owner, DetectorHub& hub, DetectorSlot& slot,
                    const std::function<void(CWnd*, int)>& autoRun) {
    LineRateBox box(owner, hub, slot, autoRun);
    box.DoModal();
}

bool LutDialog(CWnd* owner, Settings& settings, DisplayStage& stage) {
    LutBox box(owner, settings, stage);
    return box.DoModal() == IDOK;
}

void DipSwitchDialog(CWnd* owner, DetectorSlot& slot, int slotIndex) {
    DipBox box(owner, slot, slotIndex);
    box.DoModal();
}

void AboutDialog(CWnd* owner) {
    CDialog box(kAboutDialog, owner);
    box.DoModal();
}

}  // namespace harnel
