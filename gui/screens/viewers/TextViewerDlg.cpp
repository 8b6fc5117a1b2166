#include "gui/screens/viewers/TextViewerDlg.h"

#include <cstdio>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

CTextViewerDlg::CTextViewerDlg(std::wstring path) : CDialog(IDD, nullptr), path_(std::move(path)) {}

void CTextViewerDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.caption = L"Text";
    t.cx = 480, t.cy = 320;
    t.items = {{L"EDIT", IDC_TEXT, L"", WS_BORDER | ES_MULTILINE | ES_READONLY, 0, 4, 4, 472, 290},
               {L"BUTTON", IDCANCEL, L"Close", BS_DEFPUSHBUTTON, 0, 416, 298, 60, 18}};
    ui::AppModule().AddDialog(IDD, t);
}

std::wstring CTextViewerDlg::ReadShown(const std::wstring& path, size_t most) {
    std::FILE* f = plat::OpenFile(path, "rb");
    if (!f) return L"The file cannot be read: " + path;
    std::string bytes;
    char block[65536];
    size_t n = 0;
    while (bytes.size() <= most && (n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    std::fclose(f);
    const bool cut = bytes.size() > most;
    if (cut) bytes.resize(most);
    std::wstring text;
    for (wchar_t c : plat::Utf8ToWide(bytes))
        if (c != L'\r') text.push_back(c);
    if (cut) text += L"\n[... the rest of the file is not shown]";
    return text;
}

BOOL CTextViewerDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const size_t slash = path_.find_last_of(L"/\\");
    SetWindowText(slash == std::wstring::npos ? path_ : path_.substr(slash + 1));
    SetDlgItemText(IDC_TEXT, ReadShown(path_));
    return 1;
}
