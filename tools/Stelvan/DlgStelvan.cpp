#include "tools/Stelvan/DlgStelvan.h"

#include <cwchar>

#include "imagefile/KQFFolder.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tools/Stelvan/PathDialog.h"
#include "tools/Stelvan/Stelvan.h"

namespace {

constexpr DWORD kNumber = 0x2000, kCentred = 0x0001, kAutoScroll = 0x0080, kVertical = 0x04;

UINT Template() {
    static const bool added = [] {
        using D = DlgStelvan;
        ui::DialogTemplate t;
        t.caption = L"Select KQF-Files";
        t.cx = 355, t.cy = 390;
        auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                        int y, int cx, int cy) {
            t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
        };
        add(L"STATIC", 0xFFFF, L"Choose Directory with KQF-files:", 0, 7, 16, 100, 8);
        add(L"EDIT", D::IDC_FOLDER, L"", WS_BORDER | ES_READONLY | kAutoScroll, 7, 26, 284, 14);
        add(L"BUTTON", D::IDC_BROWSE, L"...", BS_PUSHBUTTON | WS_TABSTOP, 298, 25, 50, 14);
        add(L"STATIC", 0xFFFF, L"Select KQF-file(s) to analyze:", 0, 7, 46, 89, 8);
        add(L"LISTBOX", D::IDC_FILES, L"",
            WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | LBS_MULTIPLESEL |
                    LBS_NOINTEGRALHEIGHT,
            7, 58, 283, 187);
        add(L"BUTTON", D::IDC_SELECT_ALL, L"Select All", BS_PUSHBUTTON | WS_TABSTOP, 298, 57, 50, 14);
        add(L"BUTTON", D::IDC_DESELECT_ALL, L"DeSelect All", BS_PUSHBUTTON | WS_TABSTOP, 298, 73, 50, 14);
        add(L"msctls_progress32", D::IDC_PROGRESS, L"", kVertical, 311, 105, 22, 215);
        add(L"STATIC", 0xFFFF, L"Thresholds for Layer1 image:", 0, 7, 256, 92, 8);
        add(L"STATIC", 0xFFFF, L"Min. Threshold:", 0, 7, 269, 50, 8);
        add(L"EDIT", D::IDC_MIN, L"", WS_BORDER | WS_TABSTOP | kNumber | kCentred, 61, 266, 40, 14);
        add(L"STATIC", 0xFFFF, L"Max. Threshold:", 0, 155, 270, 52, 8);
        add(L"EDIT", D::IDC_MAX, L"", WS_BORDER | WS_TABSTOP | kNumber | kCentred, 210, 266, 40, 14);
        add(L"BUTTON", D::IDC_INVERT, L"Invert Data on Layer1 && Layer2", BS_AUTOCHECKBOX | WS_TABSTOP,
            7, 290, 114, 10);
        add(L"BUTTON", D::IDC_LOG, L"Calc logarithmic composition", BS_AUTOCHECKBOX | WS_TABSTOP,
            155, 289, 105, 10);
        add(L"STATIC", 0xFFFF,
            L"Output File:             ( pls. enter no extension,  csv is the extension )", 0, 7,
            308, 210, 8);
        add(L"EDIT", D::IDC_OUTPUT, L"", WS_BORDER | WS_TABSTOP | kAutoScroll, 7, 320, 282, 14);
        add(L"STATIC", 0xFFFF,
            L"This tool only works with dual energy images in transmission mode.\nIt calculates "
            L"all composition relevant statistics of the images. Gray-values between "
            L"MinThreshold and MaxThreshold in the low energy image are taken for that.",
            0, 7, 344, 282, 25);
        add(L"STATIC", 0xFFFF,
            L"The output data is written into a *.csv file for direct import into Excel.", 0, 7,
            368, 214, 8);
        add(L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 298, 348, 50, 14);
        add(L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 298, 367, 50, 14);
        ui::AppModule().AddDialog(DlgStelvan::IDD, t);
        return true;
    }();
    (void)added;
    return DlgStelvan::IDD;
}

bool Unsigned(const std::wstring& text, uint32_t& out) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    const unsigned long long v = std::wcstoull(text.c_str(), &end, 10);
    if (*end != L'\0' || v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

}  // namespace

DlgStelvan::DlgStelvan(CWnd* parent) : CDialog(Template(), parent) {
    MapCommand(IDC_BROWSE, [this](UINT) { OnBrowse(); });
    MapCommand(IDC_SELECT_ALL, [this](UINT) { OnSelectAll(); });
    MapCommand(IDC_DESELECT_ALL, [this](UINT) { OnDeselectAll(); });
}

BOOL DlgStelvan::OnInitDialog() {
    files_.SubclassDlgItem(IDC_FILES, this);
    progress_.SubclassDlgItem(IDC_PROGRESS, this);
    WriteFields();
    progress_.ShowWindow(SW_HIDE);
    EnableOk(false);
    return 1;
}

LRESULT DlgStelvan::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_FILES && HIWORD(wParam) == LBN_SELCHANGE) {
        OnFileSelectionChanged();
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

bool DlgStelvan::ReadFields() {
    m_strOutputName = GetDlgItemText(IDC_OUTPUT);
    m_strFolder = GetDlgItemText(IDC_FOLDER);
    m_bLogComposition = IsDlgButtonChecked(IDC_LOG) == 1;
    m_bInvertData = IsDlgButtonChecked(IDC_INVERT) == 1;
    uint32_t lo = 0, hi = 0;
    if (!Unsigned(GetDlgItemText(IDC_MIN), lo) || !Unsigned(GetDlgItemText(IDC_MAX), hi)) return false;
    m_nMinThreshold = lo, m_nMaxThreshold = hi;
    return true;
}

void DlgStelvan::WriteFields() {
    SetDlgItemText(IDC_OUTPUT, m_strOutputName);
    SetDlgItemText(IDC_FOLDER, m_strFolder);
    SetDlgItemText(IDC_MAX, std::to_wstring(m_nMaxThreshold));
    SetDlgItemText(IDC_MIN, std::to_wstring(m_nMinThreshold));
    CheckDlgButton(IDC_LOG, m_bLogComposition ? 1 : 0);
    CheckDlgButton(IDC_INVERT, m_bInvertData ? 1 : 0);
}

void DlgStelvan::EnableOk(bool on) {
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(on);
}

void DlgStelvan::OnBrowse() {
    CPathDialog dialog(L"Select Directory...", L"Select *.kqf directory",
                       m_strFolder.empty() ? std::wstring(L"C:") : m_strFolder, this);
    if (dialog.DoModal() != IDOK) return;
    ReadFields();
    m_strFolder = dialog.GetPathName();
    WriteFields();
    OnFolderChanged();
}

void DlgStelvan::OnFolderChanged() {
    // The folder is kept as a path to join with, never as the process's working folder.
    files_.ResetContent();
    for (const std::wstring& name : kqffolder::ListImageFiles(m_strFolder)) files_.AddString(name);
    EnableOk(files_.GetCount() > 0);
}

void DlgStelvan::OnFileSelectionChanged() { EnableOk(files_.GetSelCount() > 0); }

void DlgStelvan::OnSelectAll() {
    files_.SetSel(-1, 1);
    EnableOk(files_.GetCount() > 0);
}

void DlgStelvan::OnDeselectAll() {
    files_.SetSel(-1, 0);
    EnableOk(false);
}

void DlgStelvan::OnOK() {
    if (!ReadFields()) {
        ::MessageBox(this, L"Please enter the thresholds as whole numbers.", L"Stelvan",
                     MB_OK | MB_ICONERROR);
        return;
    }
    const std::wstring output = kqffolder::JoinPath(m_strFolder, m_strOutputName + L".csv");
    const int selected = files_.GetSelCount();
    if (selected <= 0) return;
    std::vector<int> indices(static_cast<size_t>(selected));
    files_.GetSelItems(selected, indices.data());
    std::vector<std::wstring> names;
    for (int i : indices) names.push_back(files_.GetText(i));
    stelvan::Settings settings;
    settings.minThreshold = m_nMinThreshold, settings.maxThreshold = m_nMaxThreshold;
    settings.logComposition = m_bLogComposition != 0, settings.invertData = m_bInvertData != 0;
    progress_.SetRange(0, selected);
    progress_.SetPos(0);
    progress_.ShowWindow(SW_SHOW);
    int done = 0;
    const stelvan::RunResult r = stelvan::Run(m_strFolder, names, output, settings,
                                              [this, &done] { progress_.SetPos(++done); });
    progress_.ShowWindow(SW_HIDE);
    if (!r.opened) {
        ::MessageBox(this, plat::FormatWString(L"Can't open %s for writing !", output.c_str()),
                     L"Stelvan", MB_OK | MB_ICONERROR);
        return;
    }
    if (!r.unreadable.empty()) {
        std::wstring list;
        for (const std::wstring& n : r.unreadable) list += L"\n" + n;
        ::MessageBox(this, L"These files could not be read:" + list, L"Stelvan",
                     MB_OK | MB_ICONWARNING);
    }
    EndDialog(IDOK);
}

void Stelvan::PerformCompositionAnalyzing() {
    DlgStelvan dialog(nullptr);
    dialog.DoModal();
}
