/*
 * Shows the quality log as a list and lets the user copy it, eject a drive or delete it. Load
 * reads the file line by line, Cells splits each line into display fields, and the list takes them
 * by position. Reading, copying and deleting all get the file from LogPath. The three file buttons
 * are set by whether the log exists when the dialog opens, and are switched off again after a
 * successful deletion.
 */
#include "gui/setup/calibration/GVQualityDlg.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "IniManager/IniManager.h"
#include "gui/setup/calibration/SaveRepositoryAsDlg.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/ShellLook.h"
#include "gui/shell/EjectDriveDlg.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/CLValidationResultSet.h"

namespace {

constexpr int kQualityYesNo = 4, kQualityOkOnly = 0;
constexpr const wchar_t* kQualityCopyFailed = L"ERROR: Failed to copy GV Quality Log!";

struct QualityColumn {
    const wchar_t* heading;
    int format;
    int extra;  // added to a tenth of the list's width
};

// The order must match the fields of a log line, since Cells assigns them by position. The extras
// add up to -19, so the columns together stay 19 pixels below ten tenths of the width. For a list
// 1000 wide, the date gets 95 and the lane name 140.
constexpr QualityColumn kQualityColumns[GVQualityDlg::kColumns] = {
        {L"Date/Time", LVCFMT_LEFT, -5},      {L"Lane Name", LVCFMT_LEFT, 40},
        {L"Operation", LVCFMT_LEFT, -12},     {L"Low Target", LVCFMT_RIGHT, -12},
        {L"Low Average", LVCFMT_RIGHT, -12},  {L"High Target", LVCFMT_RIGHT, -12},
        {L"High Average", LVCFMT_RIGHT, -12}, {L"CL Offset", LVCFMT_RIGHT, -12},
        {L"CLSlope", LVCFMT_RIGHT, -12},      {L"Calibration Recommended", LVCFMT_CENTER, 30},
};

}  // namespace

GVQualityDlg::GVQualityDlg(CWnd* parent) : CDialog(IDD, parent) {}

void GVQualityDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 683, t.cy = 474;
    t.items = {
            {L"STATIC", IDC_HEADING, L"GV Quality Log", SS_OWNERDRAW, 0, 10, 10, 318, 22},
            {L"SysListView32", IDC_LOG, L"", LVS_REPORT | LVS_SHOWSELALWAYS, 0, 10, 60, 660, 354},
            {L"BUTTON", IDC_SAVE_AS, L"Save As...", BS_OWNERDRAW, 0, 320, 442, 80, 20},
            {L"BUTTON", IDC_EJECT, L"Eject Drive...", BS_OWNERDRAW, 0, 410, 442, 80, 20},
            {L"BUTTON", IDC_DELETE, L"Delete...", BS_OWNERDRAW, 0, 500, 442, 80, 20},
            {L"BUTTON", IDC_CLOSE, L"Close", BS_OWNERDRAW, 0, 590, 442, 80, 20},
    };
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t GVQualityDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

std::wstring GVQualityDlg::LogPath() {
    IniManager* manager = GetIniManager();
    // Without a manager the configured path is used as it is.
    return manager ? manager->NormalizePath(GetGVQualityLogPath()) : GetGVQualityLogPath();
}

std::vector<std::wstring> GVQualityDlg::Cells(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A data line starts with the digit of its date; blank lines and headings give no cells. The
    // cast matters because isdigit is undefined for negative char values.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) return {};
    // An empty field keeps its column: the fields after it stay under their headings.
    std::vector<std::wstring> cells;
    size_t start = 0;
    while (cells.size() < size_t(kColumns)) {
        const size_t end = line.find(';', start);
        // "1;;2" gives "1", "" and "2". For the last field end is npos, and the huge length makes
        // substr run to the end of the line. Fields past the tenth are dropped.
        cells.push_back(plat::Utf8ToWide(line.substr(start, end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A target the run did not have: no target, no average.
    if (cells.size() > 3 && cells[3] == L"-1.00") {
        // The match is on the text, so "-1.00" is recognised but "-1" is not. The average after it
        // is blanked whatever it holds.
        cells[3] = L"-";
        if (cells.size() > 4) cells[4] = L"-";
    }
    if (cells.size() > 5 && cells[5] == L"-1.00") {
        cells[5] = L"-";
        if (cells.size() > 6) cells[6] = L"-";
    }
    return cells;
}

std::wstring GVQualityDlg::CopyTarget(const std::wstring& root, const std::wstring& name) {
    std::wstring target = root + name;
    // The size test keeps size() - 4 from wrapping on a short name. The comparison respects case:
    // "log" becomes "log.csv", and "log.CSV" becomes "log.CSV.csv".
    if (target.size() < 4 || target.compare(target.size() - 4, 4, L".csv") != 0) target += L".csv";
    return target;
}

bool GVQualityDlg::CopyLog(const std::wstring& from, const std::wstring& to) {
    FILE* in = plat::OpenFile(from, "rb");
    if (!in) return false;
    // The data goes to a neighbouring file first, so an existing target keeps its content until
    // the copy is complete.
    const std::wstring part = to + L".part";
    FILE* out = plat::CreateFileAnew(part);
    // If the part file could not be created, the loop is skipped and out is not written to.
    bool ok = out != nullptr;
    char buffer[16384];
    while (ok) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n > 0 && std::fwrite(buffer, 1, n, out) != n) ok = false;
        // A short read is either the end or an error, and ferror tells which. A file of exactly
        // 16384 bytes takes a second read, which returns 0 and ends the loop.
        if (n < sizeof buffer) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    // The file is closed even after an error. A failed flush also counts as a failed copy, since
    // buffered data may reach the drive only now.
    if (out && !plat::FlushAndClose(out)) ok = false;
    ok = ok && plat::MoveFileReplace(part, to);
    if (!ok) plat::DeleteFile(part);
    return ok;
}

// An id other than the first three gives the close button.
CNorvoButton& GVQualityDlg::GetButton(UINT id) {
    switch (id) {
    case IDC_SAVE_AS: return saveAs_;
    case IDC_EJECT: return eject_;
    case IDC_DELETE: return delete_;
    default: return close_;
    }
}

BOOL GVQualityDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    heading_.SubclassDlgItem(IDC_HEADING, this);
    list_.SubclassDlgItem(IDC_LOG, this);
    saveAs_.SubclassDlgItem(IDC_SAVE_AS, this);
    eject_.SubclassDlgItem(IDC_EJECT, this);
    delete_.SubclassDlgItem(IDC_DELETE, this);
    close_.SubclassDlgItem(IDC_CLOSE, this);
    heading_.SetFontSize(36);
    CRect r;
    list_.GetWindowRect(&r);
    const int w = r.Width() / 10;
    for (int i = 0; i < kColumns; ++i)
        list_.InsertColumn(i, kQualityColumns[i].heading, kQualityColumns[i].format,
                           w + kQualityColumns[i].extra);
    Load();
    EnableFileButtons(plat::FileExists(LogPath()));
    return 1;
}

void GVQualityDlg::Load() {
    // Cleared before the file is opened, so a missing log shows an empty list.
    list_.DeleteAllItems();
    FILE* f = plat::OpenFile(LogPath(), "r");
    if (!f) return;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        const std::vector<std::wstring> cells = Cells(line);
        if (cells.empty()) continue;
        const int row = list_.InsertItem(0, cells[0]);  // the newest line on top
        for (size_t c = 1; c < cells.size(); ++c) list_.SetItemText(row, int(c), cells[c]);
    }
    std::fclose(f);
}

void GVQualityDlg::EnableFileButtons(bool on) {
    for (CNorvoButton* b : {&saveAs_, &eject_, &delete_}) EnableWindowByAccess(b, on);
}

void GVQualityDlg::OnSaveAs() {
    CSaveRepositoryAsDlg drive(ui::LoadStringRes(61257), this);
    if (drive.DoModal() != IDOK) return;
    const DriveInfo chosen = drive.GetResult();
    // The drive dialog can end with OK and still give no root path; then there is nowhere to copy
    // to.
    if (chosen.rootPath.empty()) {
        ui::SetCursorShape(ui::IDC_ARROW);
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3174), kQualityOkOnly, this);
        return;
    }
    const std::wstring target = CopyTarget(chosen.rootPath, drive.name);
    // The question comes up only for an existing file, and any answer but Yes leaves that file
    // alone.
    if (plat::FileExists(target) &&
        CNorvoMsgBox::Show(L"", ui::LoadStringRes(3215), kQualityYesNo, this) != IDYES)
        return;
    if (!CopyLog(LogPath(), target)) {
        TraceFormat(L"ERROR: GVQualityDlg: Could not copy file %s to %s!", LogPath().c_str(),
                    target.c_str());
        CNorvoMsgBox::Show(L"", kQualityCopyFailed, kQualityOkOnly, this);
    }
}

void GVQualityDlg::OnDelete() {
    if (CNorvoMsgBox::Show(L"", ui::LoadStringRes(3202), kQualityYesNo, this) != IDYES) return;
    const std::wstring path = LogPath();
    // Once the file is gone there is nothing left to copy or delete, so rows and buttons follow.
    // After a failure both stay as they were.
    if (plat::DeleteFile(path)) {
        list_.DeleteAllItems();
        EnableFileButtons(false);
        return;
    }
    TraceFormat(L"ERROR: GVQualityDlg: Could not remove file %s (%d)!", path.c_str(),
                int(plat::GetLastError()));
    CNorvoMsgBox::Show(L"", ui::LoadStringRes(3209), kQualityOkOnly, this);
}

void GVQualityDlg::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, ArgbToColorRef(COLOR_BG_DARK));
}

LRESULT GVQualityDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_SAVE_AS: OnSaveAs(); return 0;
        case IDC_EJECT: {
            CEjectDriveDlg eject(this);
            eject.DoModal();
            return 0;
        }
        case IDC_DELETE: OnDelete(); return 0;
        case IDC_CLOSE: EndDialog(IDCANCEL); return 0;
        default: break;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
