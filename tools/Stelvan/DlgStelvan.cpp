/*
 * Takes a threshold window, two options and an output name from a dialog and hands the selected
 * files to the composition analysis. The base class runs the folder, list and progress handling;
 * this class adds its own controls to the shared template, which must be registered before the
 * base constructor uses its identifier. On OK the controls are first copied into the members, the
 * settings are built from those, and RunBatch then calls stelvan::Run with them.
 */
#include "tools/Stelvan/DlgStelvan.h"

#include <cwchar>

#include "imagefile/KQFFolder.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tools/Stelvan/Stelvan.h"

namespace {

constexpr DWORD kNumber = 0x2000, kCentred = 0x0001, kAutoScroll = 0x0080;

// The static initialiser registers the template on the first call and is skipped on later ones, so
// building several dialogs adds it once.
UINT Template() {
    static const bool added = [] {
        using D = DlgStelvan;
        ui::DialogTemplate t = CFolderFilesDialog::BatchTemplate(L"Select KQF-file(s) to analyze:", 187);
        auto add = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                        int y, int cx, int cy) { CFolderFilesDialog::Add(t, cls, id, text, style, x, y, cx, cy); };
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
        ui::AppModule().AddDialog(DlgStelvan::IDD, t);
        return true;
    }();
    (void)added;
    return DlgStelvan::IDD;
}

// The whole text must be a decimal number that fits 32 bits: "12a" stops at the "a" and 4294967296
// is one too large, so both give false. An overflow in wcstoull returns its largest value and
// fails the same range check. On failure `out` keeps its value.
bool Unsigned(const std::wstring& text, uint32_t& out) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    const unsigned long long v = std::wcstoull(text.c_str(), &end, 10);
    if (*end != L'\0' || v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

}  // namespace

DlgStelvan::DlgStelvan(CWnd* parent) : CFolderFilesDialog(Template(), parent, false) {}

// The name, folder and options are stored before the thresholds are parsed, so they are up to date
// even when this returns false. The two thresholds change together or not at all.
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

void DlgStelvan::OnOK() {
    if (!ReadFields()) {
        ::MessageBox(this, L"Please enter the thresholds as whole numbers.", L"Stelvan",
                     MB_OK | MB_ICONERROR);
        return;
    }
    stelvan::Settings settings;
    settings.minThreshold = m_nMinThreshold, settings.maxThreshold = m_nMaxThreshold;
    settings.logComposition = m_bLogComposition != 0, settings.invertData = m_bInvertData != 0;
    // The captures are by reference, which holds because RunBatch calls the work before it
    // returns. The line count of the run is dropped; only the opened flag and the unreadable names
    // decide what the user is told.
    RunBatch(m_strOutputName, L"Stelvan", [&](const auto& names, const auto& output, const auto& step) {
        const stelvan::RunResult r = stelvan::Run(m_strFolder, names, output, settings, step);
        return BatchResult{r.opened, r.unreadable};
    });
}

void Stelvan::PerformCompositionAnalyzing() {
    DlgStelvan dialog(nullptr);
    dialog.DoModal();
}
