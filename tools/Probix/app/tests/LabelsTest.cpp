// Every label, check box, group title and button of the tool's dialogs shows its text whole at
// the default font: each text measured against its box (run under Xvfb too, with the X
// server's fonts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/app/Dialogs.h"
#include "tools/Probix/app/Settings.h"
#include "tools/Probix/panels/DataLoggingDialog.h"
#include "tools/Probix/viewmodel/Detectors.h"

namespace {

// Runs the dialog until its loop stands, measures it, keeps its picture and closes it.
std::vector<std::string> MeasureModal(const std::string& name, const std::function<void()>& run) {
    std::vector<std::string> clipped{"never shown"};
    ui::test::SetModalHandler([&](CWnd* m) {
        clipped = ui::test::ClippedTexts(m);
        ui::test::SaveGallery(ui::test::Render(m), "probix_labels_" + name);
        m->EndModalLoop(IDCANCEL);
    });
    run();
    ui::test::SetModalHandler(nullptr);
    return clipped;
}

TEST(LabelsTest, TheSettingsAndDataLoggingDialogsShowEveryTextWhole) {
    testsupport::ScratchFolder folder{"probix-labels"};
    setenv("TESSARO_PROFILE_DIR", folder.Path().c_str(), 1);
    ui::test::Start();
    Probix::LoadSettings(Probix::AppSettings(), Probix::SettingsPath());
    Probix::AppSettings().InterfaceSelection = {{"TCP (eth0)", true}, {"USB", true}, {"MX6-USB", false}};
    ViewModel::Detectors model;
    EXPECT_EQ(MeasureModal("Settings", [&] { Probix::RunSettingsDialog(nullptr, model); }),
              std::vector<std::string>{});

    probixtest::RecordingSink unused;
    probixtest::FakeInterface source(&unused);
    CVNQ::Detector* detector = source.Add();
    DiodeLineRings rings;
    DataLoggingDialog::RegisterTemplate();
    DataLoggingDialog logger(rings, detector);
    EXPECT_EQ(MeasureModal("Data_Logging", [&] { logger.DoModal(); }), std::vector<std::string>{});
    unsetenv("TESSARO_PROFILE_DIR");
}

}  // namespace
