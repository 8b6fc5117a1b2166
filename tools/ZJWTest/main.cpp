// ZJWTest: drives, reads and tests the ZJW shutter control board through the board library.
#include "platform/ui/App.h"
#include "tools/ZJWTest/ZjwTestDlg.h"

namespace {
class CZJWTestApp : public CWinApp {
public:
    BOOL InitInstance() override {
        SetRegistryKey(L"ZJWTest");
        zjw::ZjwTestDlg::AddTemplate();
        zjw::ZjwTestDlg dialog;
        dialog.DoModal();
        return 0;
    }
};
}  // namespace

int main(int argc, char** argv) {
    CZJWTestApp app;
    return app.Run(argc, argv);
}
