/*
 * Drives the data logging dialog and the CSV replay prompts without a user, through a handler that
 * is called for each modal window. The first test starts a capture from inside the dialog's modal
 * loop, feeds it more lines than its limit and then checks the buttons, the stored settings and
 * the written file. The second feeds a good and a bad replay file through the file chooser and
 * counts the message boxes. Time for the dialogs is moved by hand, while the capture's writer runs
 * on a real thread, so the first test mixes clock steps with a real wait.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Base/testsupport/WaitUntil.h"
#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/UiTest.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/data/CSVInterface.h"
#include "tools/Probix/panels/CSVDesktopPrompts.h"
#include "tools/Probix/panels/DataLoggingDialog.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace {

namespace fs = std::filesystem;
using D = DataLoggingDialog;

TEST(DataLoggingDialogTest, ALimitOfThousandLinesWritesThemAndGoesIdleByItself) {
    ui::test::Start();
    D::RegisterTemplate();
    // Starts from empty settings, so the values checked at the end were stored by this run.
    Utils::CustomSettings().Replace({});
    probixtest::RecordingSink unused;
    probixtest::FakeInterface source(&unused);
    CVNQ::Detector* detector = source.Add();
    detector->Info.NumberOfModules = 2;
    detector->Info.DiodesPerModule = 64;
    detector->Info.ApplyModuleGeometry();
    DiodeLineRings rings;
    // The process id in the name keeps test processes running side by side out of each other's
    // folder.
    const fs::path folder =
            fs::temp_directory_path() / ("probix_dialog_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "capture.csv";

    D dialog(rings, detector);
    // DoModal blocks until the dialog closes, so the handler records what it sees in these
    // variables and the checks follow afterwards.
    bool stopEnabledWhileRunning = false, startDisabledWhileRunning = false;
    std::wstring countStatus;
    QImage running, idle;
    bool returnLeftToTheSaveDialog = false, returnKeepsTheCapture = false;
    // The handler is entered again while it is still running: the dialog's own call presses Start,
    // and the save dialog then arrives as a nested call. Any other modal window is answered with
    // IDOK.
    ui::test::SetModalHandler([&](CWnd* m) {
        if (auto* save = dynamic_cast<CFileDialog*>(m)) {
            // Enter typed in the save dialog is the save dialog's, not the logger dialog's.
            MSG enter{save->GetSafeHwnd(), WM_KEYDOWN, VK_RETURN, 1, 0, {}};
            // A false result means the logger dialog did not consume the key.
            returnLeftToTheSaveDialog = !static_cast<CWnd&>(dialog).PreTranslateMessage(&enter);
            save->Accept(plat::Utf8ToWide(file.string()));
            return;
        }
        if (m != &dialog) {
            m->EndModalLoop(IDOK);
            return;
        }
        EXPECT_EQ(dialog.GetDlgItemText(D::IdCountStatus), L"-");
        EXPECT_FALSE(dialog.GetDlgItem(D::IdStop)->IsWindowEnabled());
        EXPECT_FALSE(dialog.GetDlgItem(D::IdFromDiode)->IsWindowEnabled());
        dialog.SetDlgItemText(D::IdCount, L"1000");
        // SendMessage returns after the command was handled, so the file has been chosen and the
        // capture is running when the next lines look at it.
        dialog.SendMessage(WM_COMMAND, D::IdStart);
        // Enter in a field of the dialog (it has no OK button) ends neither it nor the capture.
        MSG enter{dialog.GetDlgItem(D::IdTime)->GetSafeHwnd(), WM_KEYDOWN, VK_RETURN, 1, 0, {}};
        static_cast<CWnd&>(dialog).PreTranslateMessage(&enter);
        returnKeepsTheCapture = dialog.IsInModalLoop() && dialog.Logger.IsRunning();
        stopEnabledWhileRunning = dialog.GetDlgItem(D::IdStop)->IsWindowEnabled();
        startDisabledWhileRunning = !dialog.GetDlgItem(D::IdStart)->IsWindowEnabled();
        // One value per diode: 2 modules of 64.
        std::vector<uint16_t> values(128);
        // 1200 lines against a limit of 1000, so the last 200 must not reach the file. Values
        // differ by diode and line: k = 10, i = 33 gives 1000 + 10 + 3 = 1013.
        for (int k = 0; k < 1200; ++k) {
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<uint16_t>(1000 + 10 * (i % 32) + k % 7);
            rings.LineReceived(detector, static_cast<uint16_t>(k), values);
            // Steps the clock after each 200 lines, six times in all, so the dialog's timers run
            // during the capture.
            if (k % 200 == 199) ui::test::AdvanceClock(100);
        }
        running = ui::test::Render(&dialog);
        // The writer reaches the limit on its own thread; the dialog notices on its timer.
        bool first = true;
        testsupport::WaitUntil(
                [&] {
                    // The first check is made before any clock step; each later one moves the
                    // clock so the dialog's timer can see that the writer has finished.
                    if (!first) ui::test::AdvanceClock(100);
                    first = false;
                    return dialog.GetDlgItem(D::IdStart)->IsWindowEnabled();
                },
                std::chrono::seconds(20));
        // A further step gives the count display time to refresh before it is read.
        ui::test::AdvanceClock(500);
        countStatus = dialog.GetDlgItemText(D::IdCountStatus);
        idle = ui::test::Render(&dialog);
        dialog.SendMessage(WM_COMMAND, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The handler holds references to this test's locals, so it is removed before they go away.
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(returnLeftToTheSaveDialog);
    EXPECT_TRUE(returnKeepsTheCapture);
    EXPECT_TRUE(stopEnabledWhileRunning);
    EXPECT_TRUE(startDisabledWhileRunning);
    EXPECT_EQ(countStatus, L"1000");
    EXPECT_EQ(Utils::CustomSettings().Get("DataLoggerEndCount", ""), "1000");
    EXPECT_EQ(Utils::CustomSettings().Get("DataLoggerAverageCount", ""), "1");
    ASSERT_FALSE(running.isNull());
    ASSERT_FALSE(idle.isNull());
    ui::test::SaveGallery(running, "probix_data_logging_running");
    ui::test::SaveGallery(idle, "probix_data_logging_idle");
    EXPECT_NE(running, idle);  // counts, progress and buttons changed

    // Binary mode keeps the line ends as written, which the search for "\r\n" needs.
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t rows = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
    EXPECT_EQ(rows, 1001u);  // the header and exactly 1000 lines
    fs::remove_all(folder);
}

TEST(DataLoggingDialogTest, ReplayFilesAreChosenAndQuestionedThroughTheDesktop) {
    ui::test::Start();
    const fs::path folder =
            fs::temp_directory_path() / ("probix_prompts_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::string row = "1,";
    for (int i = 0; i < 32; ++i) row += std::to_string(i) + ",";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is opened for replay. It has two sections, each with one row of 32 values, which
    // brings up the section question.
    std::ofstream(folder / "log.csv")
            << "<?xml version=\"1.0\"?> <root><device><Name>R</Name></device></root>,D0,\r\n"
            << row << "\r\nMODULES,M1,\r\n"
            << row << "\r\n";
    std::ofstream(folder / "bad.csv") << "nothing here\r\n";
    probixtest::RecordingSink sink;
    CSV::Interface csv(&sink);
    csv.Prompt = CSV::DesktopPrompts();
    std::wstring choose;
    int boxes = 0;
    // The path is captured by reference: setting choose before each PromptAddDetector decides
    // which file the chooser returns.
    ui::test::SetModalHandler([&](CWnd* m) {
        if (auto* open = dynamic_cast<CFileDialog*>(m)) {
            open->Accept(choose);
            return;
        }
        ++boxes;  // the section question (answered No) or the error
        m->EndModalLoop(IDNO);
    });
    choose = plat::Utf8ToWide((folder / "log.csv").string());
    csv.PromptAddDetector();
    EXPECT_EQ(boxes, 1);
    ASSERT_EQ(csv.Detectors.size(), 1u);
    // The address is the file's name without its extension.
    EXPECT_EQ(csv.GetAddress(csv.Detectors[0]), "log");
    choose = plat::Utf8ToWide((folder / "bad.csv").string());
    csv.PromptAddDetector();
    // The bad file adds one more box, and the detector list stays as it was.
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(csv.Detectors.size(), 1u);
    ui::test::SetModalHandler(nullptr);
    fs::remove_all(folder);
}

}  // namespace
