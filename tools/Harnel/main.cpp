// Harnel: tests a USB detector board or a network detector on the bench. The window shows
// the info panel and the selected letter's lines in the chosen view, or the moving test
// pattern while no detector is connected; boards are taken as they are plugged in.
#include <cstdio>
#include <cstdlib>

#include "platform/ui/App.h"
#include "tools/Harnel/HarnelDialogs.h"
#include "tools/Harnel/HarnelWindow.h"
#include "tools/Harnel/app/Trace.h"

namespace {

class HarnelApp : public CWinApp {
public:
    BOOL InitInstance() override {
        // The trace lines go to the file HARNEL_TRACE_FILE names, else to stderr.
        if (const char* path = std::getenv("HARNEL_TRACE_FILE"); path && *path && !harnel::TraceToFile(path))
            std::fprintf(stderr, "Harnel: cannot write the trace file %s\n", path);
        harnel::AddDialogTemplates();
        window_ = new harnel::HarnelWindow;
        window_->calibration.InitTables();
        ReadSettings(window_->settings, window_->stage);
        // Limits never survive a restart, whatever calibration.csv holds.
        for (auto& limit : window_->stage.partialLimit) std::fill(limit.begin(), limit.end(), 0);
        window_->stage.MultiCal = window_->settings.MultiCal;
        window_->calibration.useDiodeLut = window_->settings.UseDiodeLUT;
        const RECT rect{0, 0, 1024, 600};
        if (!window_->CreateEx(0, L"USB Harnel", WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL | WS_VISIBLE, rect,
                               nullptr, 0))
            return 0;
        m_pMainWnd = window_;
        window_->ShowWindow(SW_SHOW);
        return 1;
    }
    int ExitInstance() override {
        if (window_) {
            window_->hub.Close();
            WriteSettings(window_->settings, window_->stage, window_->widestSeen);
        }
        delete window_;
        return 0;
    }

private:
    harnel::HarnelWindow* window_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    HarnelApp app;
    return app.Run(argc, argv);
}
