/*
 * Lists the image files of one folder in a modal dialog and remembers the name last picked.
 * DoModal registers the template if needed, OnInitDialog attaches and fills the list, and the
 * selection handler copies the row's text to chosen_. That member stays empty until a row is
 * picked and is not cleared on Cancel, so callers should look at DoModal's result too.
 */
#include "gui/editor/SelectProductPhotoDlg.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cwctype>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

SelectProductPhotoDlg::SelectProductPhotoDlg(const std::wstring& photoFolder, CWnd* parent)
    : CDialog(IDD, parent), folder_(photoFolder) {
    MapNotify(IDC_FILES, LBN_SELCHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        const int index = files_.GetCurSel();
        if (index >= 0) chosen_ = files_.GetText(index);
        return 0;
    });
}

intptr_t SelectProductPhotoDlg::DoModal() {
    if (!ui::AppModule().FindDialog(IDD)) {
        ui::DialogTemplate t;
        t.caption = L"Select Image...";
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.cx = 200, t.cy = 180;
        t.items.push_back({L"LISTBOX", IDC_FILES, L"",
                           LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER, 0,
                           7, 7, 186, 146});
        t.items.push_back({L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON, 0, 80, 159, 55, 14});
        t.items.push_back({L"BUTTON", IDCANCEL, L"Cancel", 0, 0, 138, 159, 55, 14});
        ui::AppModule().AddDialog(IDD, t);
    }
    return CDialog::DoModal();
}

BOOL SelectProductPhotoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    files_.SubclassDlgItem(IDC_FILES, this);
    files_.ResetContent();
    // Listed in place: the process's working folder stays as it is.
    namespace fs = std::filesystem;
    std::error_code error;
    for (const wchar_t* ext : {L".jpg", L".gif", L".png", L".bmp"}) {
        // The error_code overloads keep a missing or unreadable folder from throwing; the list
        // then simply stays empty.
        for (fs::directory_iterator it(plat::NativePath(folder_), error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_regular_file(error)) continue;
            std::wstring name = plat::Utf8ToWide(it->path().filename().string());
            std::wstring lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
            // The lowercase copy is used just for comparing, so "A.JPG" matches and is listed as
            // written. The length test leaves out a file named ".jpg" alone.
            if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0) files_.AddString(name);
        }
        error.clear();
    }
    return 1;
}
