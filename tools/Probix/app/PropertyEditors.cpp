#include "tools/Probix/app/PropertyEditors.h"

#include <cwchar>
#include <cwctype>

#include "platform/host/Host.h"
#include "platform/text/Text.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Resources.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace Probix {

namespace {

constexpr UINT InputDialogId = 129, ChoiceDialogId = 138, SliderDialogId = 137, CommandDialogId = 2028;
constexpr UINT IdInputText = 1000, IdChoices = 1020;
constexpr UINT IdSliderEdit = 1019, IdSliderUnits = 1021, IdSliderMin = 1018, IdSliderMax = 1017, IdSlider = 1016;
constexpr UINT IdCommand = 2029, IdSend = 2027, IdResponse = 2030;

void RegisterTemplates() {
    ui::ResourceModule& m = ui::AppModule();
    if (!m.FindDialog(InputDialogId)) {
        ui::DialogTemplate t;
        t.caption = L"Input", t.cx = 173, t.cy = 63, t.fontFace = L"MS Shell Dlg";
        t.items = {{L"COMBOBOX", IdInputText, L"", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 0, 7, 14, 159, 94},
                   {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 62, 42, 50, 14},
                   {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 116, 42, 50, 14}};
        m.AddDialog(InputDialogId, t);
    }
    if (!m.FindDialog(ChoiceDialogId)) {
        ui::DialogTemplate t;
        t.caption = L"Dialog", t.cx = 309, t.cy = 176, t.fontFace = L"MS Shell Dlg";
        t.items = {{L"LISTBOX", IdChoices, L"", LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP, 0, 7, 7, 295, 143},
                   {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 198, 155, 50, 14},
                   {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 252, 155, 50, 14}};
        m.AddDialog(ChoiceDialogId, t);
    }
    if (!m.FindDialog(SliderDialogId)) {
        ui::DialogTemplate t;
        t.caption = L"Slider", t.cx = 190, t.cy = 104, t.fontFace = L"MS Shell Dlg";
        t.items = {{L"EDIT", IdSliderEdit, L"", WS_TABSTOP, 0, 68, 7, 48, 14},
                   {L"STATIC", IdSliderUnits, L"%", 0, 0, 122, 9, 30, 10},
                   {L"STATIC", IdSliderMin, L"0", 0, 0, 6, 30, 30, 10},
                   {L"STATIC", IdSliderMax, L"100", 0, 0, 156, 30, 30, 10},
                   {L"msctls_trackbar32", IdSlider, L"", WS_TABSTOP, 0, 12, 42, 168, 30},
                   {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 72, 84, 50, 14},
                   {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 126, 84, 50, 14}};
        m.AddDialog(SliderDialogId, t);
    }
    if (!m.FindDialog(CommandDialogId)) {
        ui::DialogTemplate t;
        t.caption = L"Send Detector Command", t.cx = 312, t.cy = 176, t.fontFace = L"MS Shell Dlg";
        t.items = {{L"STATIC", 0xFFFF, L"Command:", 0, 0, 12, 14, 50, 10},
                   {L"EDIT", IdCommand, L"", WS_TABSTOP | ES_AUTOHSCROLL, 0, 66, 12, 180, 14},
                   {L"BUTTON", IdSend, L"->", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 252, 12, 48, 14},
                   {L"STATIC", 0xFFFF, L"Response:", 0, 0, 12, 42, 50, 10},
                   {L"EDIT", IdResponse, L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 66, 42, 234, 108},
                   {L"BUTTON", IDCANCEL, L"Close", BS_PUSHBUTTON | WS_TABSTOP, 0, 252, 155, 50, 14}};
        m.AddDialog(CommandDialogId, t);
    }
}

std::wstring& InputCaption() {
    static std::wstring caption = L"Input";
    return caption;
}

std::vector<std::wstring>& InputChoices() {
    static std::vector<std::wstring> choices;
    return choices;
}

class InputDialog : public CDialog {
public:
    InputDialog(std::wstring value, CWnd* parent) : CDialog(InputDialogId, parent), value(std::move(value)) {}
    BOOL OnInitDialog() override {
        SetWindowText(InputCaption());
        // The suggestions first: the first one added would otherwise replace the text.
        for (const std::wstring& choice : InputChoices())
            SendDlgItemMessage(IdInputText, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.c_str()));
        SetDlgItemText(IdInputText, value);
        if (CWnd* edit = GetDlgItem(IdInputText)) edit->SetFocus();
        return 0;
    }
    void OnOK() override {
        value = GetDlgItemText(IdInputText);
        if (value.size() > 1023) value.resize(1023);
        EndDialog(IDOK);
    }
    std::wstring value;
};

class ListChoiceDialog : public CDialog {
public:
    ListChoiceDialog(Property* p, int start, CWnd* parent) : CDialog(ChoiceDialogId, parent), property_(p), start_(start) {
        MapNotify(IdChoices, LBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
            if (list_.GetSafeHwnd()) property_->SetValue(list_.GetCurSel());
            return 0;
        });
    }
    BOOL OnInitDialog() override {
        SetWindowText(property_->Name);
        if (!list_.SubclassDlgItem(IdChoices, this)) return 1;
        for (const std::wstring& v : property_->Values) list_.AddString(v);
        list_.SetCurSel(start_);
        list_.SetFocus();
        return 0;
    }
    void OnCancel() override {
        property_->SetValue(start_);
        EndDialog(IDCANCEL);
    }

private:
    Property* property_;
    int start_;
    CListBox list_;
};

class SliderDialog : public CDialog {
public:
    SliderDialog(Property* p, int value, CWnd* parent) : CDialog(SliderDialogId, parent), property_(p), start_(value) {
        MapNotify(IdSliderEdit, EN_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
            if (!ready_) return 0;
            std::wstring text = GetDlgItemText(IdSliderEdit);
            if (text.size() > 1023) text.resize(1023);
            const int v = int(std::wcstol(text.c_str(), nullptr, 10));
            property_->SetValue(v);
            if (slider_.GetSafeHwnd() && slider_.GetPos() != v) slider_.SetPos(v);
            return 0;
        });
        MapMessage(WM_HSCROLL, [this](WPARAM, LPARAM) -> LRESULT {
            if (ready_ && slider_.GetSafeHwnd()) {
                const int v = slider_.GetPos();
                const std::wstring text = plat::FormatWString(L"%d", v);
                if (text != GetDlgItemText(IdSliderEdit)) SetDlgItemText(IdSliderEdit, text);
                // a text set by the program raises no change of its own here
                property_->SetValue(v);
            }
            return 0;
        });
    }
    BOOL OnInitDialog() override {
        SetWindowText(property_->Name);
        const SliderRange r = SliderRangeOf(*property_);
        slider_.SubclassDlgItem(IdSlider, this);
        slider_.SetRange(r.minimum, r.maximum, 1);
        slider_.SetPos(start_);
        const std::wstring units = property_->GetUnits();
        const int maximum = int(std::wcstol(property_->Meta(L"MaxValue").empty() ? L"100" : property_->Meta(L"MaxValue").c_str(), nullptr, 10));
        const int minimum = int(std::wcstol(property_->Meta(L"MinValue").empty() ? L"0" : property_->Meta(L"MinValue").c_str(), nullptr, 10));
        SetDlgItemText(IdSliderMax, plat::FormatWString(L"%d%ls", maximum, units.c_str()));
        SetDlgItemText(IdSliderMin, plat::FormatWString(L"%d%ls", minimum, units.c_str()));
        SetDlgItemText(IdSliderUnits, units);
        SetDlgItemText(IdSliderEdit, plat::FormatWString(L"%d", start_));
        if (CWnd* edit = GetDlgItem(IdSliderEdit)) edit->SetFocus();
        ready_ = true;
        return 0;
    }
    void OnCancel() override {
        ready_ = false;
        property_->SetValue(start_);
        EndDialog(IDCANCEL);
    }

private:
    Property* property_;
    int start_;
    bool ready_ = false;
    CSliderCtrl slider_;
};

class SendCommandDialog : public CDialog {
public:
    SendCommandDialog(CVNQ::Detector* d, CWnd* parent) : CDialog(CommandDialogId, parent), detector_(d) {
        MapCommand(IdSend, [this](UINT) { Send(); });
    }
    BOOL OnInitDialog() override {
        shown_.clear();
        for (const std::string& part : SplitCommandHistory(Utils::CustomSettings().Get("DetectorCommands", "")))
            shown_.insert(shown_.begin(), part);
        if (CWnd* edit = GetDlgItem(IdCommand)) edit->SetFocus();
        return 0;
    }
    // The Enter key sends, as the default button does.
    void OnOK() override { Send(); }

private:
    void Send() {
        const std::string text = plat::WideToUtf8(GetDlgItemText(IdCommand));
        if (text.empty()) return;
        if (RememberCommand(shown_, text)) {
            std::string& history = Utils::CustomSettings()["DetectorCommands"];
            history += ";" + text;
        }
        std::string reply = detector_->Interface->SendCommand(detector_, text);
        if (reply.empty()) reply = "TIMED OUT!";
        const std::string line = text + " -> " + reply;
        WriteLog(0, "DETECTOR", "%s: SendCommand %s", detector_->Info.Name.c_str(), line.c_str());
        response_ = plat::Utf8ToWide(line) + L"\r\n" + response_;
        SetDlgItemText(IdResponse, response_);
    }

    CVNQ::Detector* detector_;
    std::vector<std::string> shown_;
    std::wstring response_;
};

}  // namespace

std::vector<std::string> SplitCommandHistory(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(';', from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return parts;
}

bool RememberCommand(std::vector<std::string>& shown, const std::string& command) {
    for (const std::string& s : shown) {
        if (s.size() < command.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < command.size(); ++i)
            same = std::towlower(wint_t(uint8_t(s[i]))) == std::towlower(wint_t(uint8_t(command[i])));
        if (same) return false;
    }
    shown.insert(shown.begin(), command);
    return true;
}

SliderRange SliderRangeOf(const Property& property) {
    const std::wstring maxText = property.Meta(L"MaxValue"), minText = property.Meta(L"MinValue");
    const long maximum = std::wcstol(maxText.empty() ? L"100" : maxText.c_str(), nullptr, 10);
    const long minimum = std::wcstol(minText.empty() ? L"0" : minText.c_str(), nullptr, 10);
    SliderRange r;
    // Both ends travel in one message as 16-bit words.
    r.minimum = int(uint16_t(minimum));
    r.maximum = int(uint16_t(maximum));
    r.page = int((maximum - minimum) / 10);
    return r;
}

bool ShowInputDialog(const std::wstring& caption, std::wstring& value, CWnd* parent) {
    InputChoices().clear();
    return RunInputDialog(caption, value, parent);
}

void SetInputChoices(const std::vector<std::wstring>& choices) { InputChoices() = choices; }

bool RunInputDialog(const std::wstring& caption, std::wstring& value, CWnd* parent) {
    if (!caption.empty()) InputCaption() = caption;
    RegisterTemplates();
    InputDialog dialog(value, parent);
    if (dialog.DoModal() != IDOK) return false;
    value = dialog.value;
    return true;
}

void RunListChoiceDialog(Property* property, int startIndex, CWnd* parent) {
    RegisterTemplates();
    ListChoiceDialog dialog(property, startIndex, parent);
    dialog.DoModal();
}

void RunSliderDialog(Property* property, int value, CWnd* parent) {
    RegisterTemplates();
    SliderDialog dialog(property, value, parent);
    dialog.DoModal();
}

void RunSendCommandDialog(CVNQ::Detector* detector, CWnd* parent) {
    RegisterTemplates();
    SendCommandDialog dialog(detector, parent);
    dialog.DoModal();
}

std::vector<HWND> GetProcessWindows() {
    std::vector<HWND> windows;
    const BOOL ok = EnumWindows(
            [](HWND hwnd, LPARAM list) -> BOOL {
                DWORD owner = 0;
                GetWindowThreadProcessId(hwnd, &owner);
                if (owner == DWORD(plat::CurrentProcessId())) reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
                return 1;
            },
            reinterpret_cast<LPARAM>(&windows));
    if (!ok) windows.clear();
    return windows;
}

}  // namespace Probix
