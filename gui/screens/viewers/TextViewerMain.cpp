// TextViewer: the program's read-only viewer of its log and data files, started by the info
// panel with the file as its only argument.
#include <cstdio>
#include <string>

#include "gui/screens/viewers/TextViewerDlg.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"

namespace {

class TextViewerApp : public CWinApp {
public:
    explicit TextViewerApp(std::wstring path) : path_(std::move(path)) {}
    BOOL InitInstance() override {
        CTextViewerDlg::AddTemplate();
        CTextViewerDlg dialog(path_);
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
