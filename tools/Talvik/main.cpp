// Talvik: watches the bytes a serial port (COM1 to COM4, through the serial port map) receives.
#include "platform/ui/App.h"
#include "tools/Talvik/TalvikForm.h"

namespace {
class TalvikApp : public CWinApp {
public:
    BOOL InitInstance() override {
        talvik::TalvikForm::AddTemplate();
        // The form is the program's only window and has no owner (as main window it would
        // disable itself while it runs).
        talvik::TalvikForm form;
        form.DoModal();
        return 0;
    }
};
}  // namespace

int main(int argc, char** argv) {
    TalvikApp app;
    return app.Run(argc, argv);
}
