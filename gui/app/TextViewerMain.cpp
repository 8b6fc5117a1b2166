// TextViewer: the program's read-only viewer of its log and data files. It offers no file
// dialogs and writes nothing, so a viewed file never becomes a way out of the kiosk.
#include <cstdio>
#include <string>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

namespace {

constexpr UINT kDialog = 100, kText = 101;
// A log grows all day: more than this is cut, and the cut is said.
constexpr size_t kMostBytes = 16u << 20;

std::wstring ReadShown(const std::wstring& path) {
    std::FILE* f = plat::OpenFile(path, "rb");
    if (!f) return L"The file cannot be read: " + path;
    std::string bytes;
    char block[65536];
    size_t n = 0;
    while (bytes.size() < kMostBytes && (n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    const bool cut = bytes.size() >= kMostBytes && std::fread(block, 1, 1, f) == 1;
    std::fclose(f);
    if (bytes.size() > kMostBytes) bytes.resize(kMostBytes);
    std::wstring text;
    for (wchar_t c : plat::Utf8ToWide(bytes))
        if (c != L'\r') text.push_back(c);
    if (cut) text += L"\n[... the rest of the file is not shown]";
    return text;
}

class TextViewerDlg : public CDialog {
public:
    explicit TextViewerDlg(std::wstring path) : CDialog(kDialog, nullptr), path_(std::move(path)) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        const size_t slash = path_.find_last_of(L"/\\");
        SetWindowText(slash == std::wstring::npos ? path_ : path_.substr(slash + 1));
        SetDlgItemText(kText, ReadShown(path_));
        return 1;
    }

private:
    std::wstring path_;
};

class TextViewerApp : public CWinApp {
public:
    explicit TextViewerApp(std::wstring path) : path_(std::move(path)) {}
    BOOL InitInstance() override {
        ui::DialogTemplate t;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.caption = L"Text";
        t.cx = 480, t.cy = 320;
        t.items = {{L"EDIT", kText, L"", WS_BORDER | ES_MULTILINE | ES_READONLY, 0, 4, 4, 472, 290},
                   {L"BUTTON", IDCANCEL, L"Close", BS_DEFPUSHBUTTON, 0, 416, 298, 60, 18}};
        ui::AppModule().AddDialog(kDialog, t);
        TextViewerDlg dialog(path_);
        dialog.DoModal();
        return 0;
    }

private:
    std::wstring path_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: TextViewer <file>\n");
        return 2;
    }
    TextViewerApp app(plat::Utf8ToWide(argv[1]));
    return app.Run(argc, argv);
}
