/*
 * Runs the PCIe configuration dialog through a modal handler, which plays the user while
 * ConfigureDetector is still waiting. The custom settings point to a temporary folder before
 * anything is loaded. The dialog is filled in, refused once and then accepted, and a second
 * Interface loads the configuration to show that it was really stored.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tools/Probix/panels/PCIEConfigurationDialog.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace {

namespace fs = std::filesystem;
using P = PCIEConfigurationDialog;

TEST(PCIEDialogTest, PresetsFillTheEditsAndOkSavesAndRestarts) {
    ui::test::Start();
    const fs::path folder =
            fs::temp_directory_path() / ("probix_pcie_dialog_" + std::to_string(::getpid()));
    Utils::CustomSettings().Replace({{PCIE::DataFolderKey, (folder / "data").string()}});
    PCIE::Interface pcie(nullptr);
    pcie.LoadConfiguration();
    int restarts = 0, boxes = 0;
    P::Install(pcie, [&] { ++restarts; });
    QImage picture;
    // The handler serves nested boxes too: OK inside the dialog opens a message box, which comes
    // back here before SendMessage returns. Anything that is not the dialog counts as a box and is
    // closed at once.
    ui::test::SetModalHandler([&](CWnd* m) {
        auto* dialog = dynamic_cast<P*>(m);
        if (!dialog) {
            ++boxes;
            m->EndModalLoop(IDOK);
            return;
        }
        EXPECT_EQ(dialog->SendDlgItemMessage(P::IdDiodes, CB_GETCURSEL), 3);  // 64: "0.8mm"
        EXPECT_EQ(dialog->SendDlgItemMessage(P::IdBusWidth, CB_GETCURSEL), 1);
        EXPECT_FALSE(dialog->GetDlgItem(P::IdDiodesPerModule)->IsWindowEnabled());
        dialog->SendDlgItemMessage(P::IdDiodes, CB_SETCURSEL, 6);  // "0.8mm TDI"
        // Setting the selection by message does not notify the parent, so the change notice is
        // sent by hand, with its code in the high word.
        dialog->SendMessage(WM_COMMAND, (CBN_SELCHANGE << 16) | P::IdDiodes);
        EXPECT_EQ(dialog->GetDlgItemText(P::IdDiodesPerModule), L"68");
        EXPECT_EQ(dialog->GetDlgItemText(P::IdTransfers), L"68");
        dialog->SetDlgItemText(P::IdModules, L"4");
        dialog->SendMessage(WM_COMMAND, IDOK);  // no serial number: refused, still open
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(restarts, 0);
        dialog->SetDlgItemText(P::IdSerial, L"SN-9");
        // Drawn before OK, while the dialog's window still exists.
        picture = ui::test::Render(dialog);
        dialog->SendMessage(WM_COMMAND, IDOK);
    });
    EXPECT_TRUE(pcie.ConfigureDetector(nullptr, nullptr));
    // The handler holds references to this test's locals, so it must not outlast them.
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(boxes, 2);  // the refusal and the restart notice
    EXPECT_EQ(restarts, 1);
    ui::test::SaveGallery(picture, "probix_pcie_configuration");
    PCIE::Interface reread(nullptr);
    reread.LoadConfiguration();
    EXPECT_EQ(reread.Config().SerialNumber, "SN-9");
    EXPECT_EQ(reread.Config().DiodesPerModule, 68);
    EXPECT_EQ(reread.Config().ModuleCount, 4);
    EXPECT_EQ(reread.Config().TransfersPerBoard, 68);
    EXPECT_TRUE(reread.Bus32());
    // The settings are shared by the whole process, so they are emptied for the tests that follow.
    Utils::CustomSettings().Replace({});
    fs::remove_all(folder);
}

}  // namespace
