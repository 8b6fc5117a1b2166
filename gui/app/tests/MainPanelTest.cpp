// The main panel as the operator reads it: the counters of the active lane view's run, the
// alternating rate display, and a reset that asks, ends the run and never waits for good.
#include <gtest/gtest.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "gui/screens/panels/MachineDlg.h"
#include "gui/screens/viewers/UpsMonitor.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoApp.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/BalloonHelp.h"
#include "gui/resources/StringTable.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/NorvoStatusBar.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "IniManager/IniManager.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "gui/app/AppResources.h"
#include "Base/testsupport/TestFiles.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/system/Tessaro.h"
#include <filesystem>
#include <fstream>
#include <iterator>
#include "gui/screens/panels/MainDlg.h"
#include "gui/screens/panels/InfoDlg.h"
#include "gui/screens/panels/MenuDlg.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/screens/panels/UserLevelDlg.h"
#include "gui/shell/AboutDlg.h"
#include "gui/screens/viewers/UserConfigDlg.h"
#include "gui/setup/calibration/ValidationDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
// After the test support, whose names Qt's keyword macros would take.
#include "gui/testsupport/XScreen.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/statistics/StatisticFrame.h"
#include "gui/statistics/StatisticTexts.h"
#include "platform/ui/UiTest.h"

namespace {

using doctest::AppFixture;

// The registry's active lane document, as the application's own type.
CNorvoDoc* ActiveDoc() {
    CNorvoAppDocs* docs = GetAppDocs();
    return docs ? docs->GetActiveDoc() : nullptr;
}

class MainPanel : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ui::test::Start();
        static bool resources = false;
        if (!resources) {
            artwork::AddControlArtwork(ui::AppModule());
            statistics::AddStatisticTexts(ui::AppModule());
            resources = true;
        }
        // Other suites put bare panels under these numbers.
        CMainDlg::AddTemplates();
        CMenuDlg::AddTemplate();
        CMachineDlg::AddTemplate();
        CUserLevelDlg::AddTemplate();
        host_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        host_.MoveWindow(0, 0, 1024, 768);
        host_.ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        panel_.reset();
        host_.DestroyWindow();
        CNorvoDoc::SetPipeResetTimeoutForTest(10000);
        AppFixture::TearDown();
    }
    // Lanes of one product each, the statistic on the core, the panel shown.
    void Open(int lanes) {
        Start(std::vector<int>(size_t(lanes), 1));
        core_->statistic = &statistic_;
        app_->InitDocuments();
        Serve(0);
        panel_ = std::make_unique<CMainDlg>();
        ASSERT_TRUE(panel_->CreatePanel(CMainDlg::IDD, &host_));
        panel_->ShowDialog();
    }
    CMainTabDlg& Tab() { return panel_->GetMainTab(); }
    // Answers the next message box with the button; counts the boxes.
    void Answer(UINT button, std::function<void()> meanwhile = nullptr) {
        ui::test::SetModalHandler([this, button, meanwhile](CWnd* w) {
            ++boxes_;
            if (meanwhile) meanwhile();
            auto* box = dynamic_cast<CNorvoMsgBox*>(w);
            ASSERT_NE(box, nullptr);
            box->PostMessage(WM_COMMAND, button,
                             reinterpret_cast<LPARAM>(box->GetButton(button)->GetSafeHwnd()));
        });
    }

    CFrameWnd host_;
    doctest::TestStatistic statistic_;
    std::unique_ptr<CMainDlg> panel_;
    int boxes_ = 0;
};

TEST_F(MainPanel, CountersFollowTheRunAndOneLaneHidesTheViewButtons) {
    statistic_.total = 7, statistic_.passes = 4, statistic_.rejects = 3;
    Open(1);
    EXPECT_EQ(Tab().GetPassesLCD().GetText(), L"4");
    EXPECT_EQ(Tab().GetRejectsLCD().GetText(), L"3");
    EXPECT_EQ(Tab().GetPassesLabel().GetWindowText(), L"Passes");
    EXPECT_FALSE(panel_->GetButton(CMainDlg::IDC_PREVIOUS).IsWindowVisible());
    EXPECT_FALSE(panel_->GetButton(CMainDlg::IDC_NEXT).IsWindowVisible());
    EXPECT_FALSE(panel_->GetButton(CMainDlg::IDC_MENU).IsWindowEnabled());  // no menu panel
    statistic_.total = 8, statistic_.passes = 5;
    panel_->RefreshFromDocument(false);
    EXPECT_EQ(Tab().GetPassesLCD().GetText(), L"5");
}

TEST_F(MainPanel, TwoLaneViewsStepAroundWithTheViewButtons) {
    Open(2);
    CNorvoButton& next = panel_->GetButton(CMainDlg::IDC_NEXT);
    EXPECT_TRUE(panel_->GetButton(CMainDlg::IDC_PREVIOUS).IsWindowVisible());
    ASSERT_TRUE(next.IsWindowVisible());
    CNorvoDoc* first = ActiveDoc();
    ASSERT_NE(first, nullptr);
    panel_->SendMessage(WM_COMMAND, CMainDlg::IDC_NEXT, LPARAM(next.GetSafeHwnd()));
    CNorvoDoc* second = ActiveDoc();
    EXPECT_NE(second, first);
    EXPECT_EQ(panel_->GetViewTitle().GetWindowText(), second->GetProductName());
    panel_->SendMessage(WM_COMMAND, CMainDlg::IDC_NEXT, LPARAM(next.GetSafeHwnd()));
    EXPECT_EQ(ActiveDoc(), first);  // wraps
}

// "Reject Statistic": the lane's statistics frame with its timeline and report takes the
// place of the image frame; a second tap brings the image frame back.
TEST_F(MainPanel, RejectStatisticReplacesTheImageFrameUntilTappedAgain) {
    GetGuiConfig().SetUserLevel(2);
    Open(1);
    CNorvoDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->GetMainFrame(), nullptr);
    ASSERT_TRUE(doc->GetMainFrame()->IsWindowVisible());
    CWnd* button = Tab().GetDlgItem(CMainTabDlg::IDC_REJECT_STATISTIC);
    auto tap = [&] {
        Tab().SendMessage(WM_COMMAND, CMainTabDlg::IDC_REJECT_STATISTIC,
                          LPARAM(button->GetSafeHwnd()));
        ui::PumpUntilIdle();
    };
    tap();
    ASSERT_TRUE(doc->HasStatisticFrame());
    CStatisticFrame* frame = doc->GetStatisticFrame();
    EXPECT_LT(frame->GetValueId(), 0);
    ASSERT_EQ(frame->GetSplitter().GetPageCount(), 2);
    EXPECT_EQ(frame->GetSplitter().GetTitle(0), L"Timeline");
    EXPECT_EQ(frame->GetSplitter().GetTitle(1), L"Report");
    EXPECT_TRUE(frame->IsWindowVisible());
    EXPECT_FALSE(doc->GetMainFrame()->IsWindowVisible());
    tap();
    EXPECT_FALSE(doc->HasStatisticFrame());
    EXPECT_TRUE(doc->GetMainFrame()->IsWindowVisible());
    // A user-level switch closes the frame and brings the image frame back.
    tap();
    ASSERT_TRUE(doc->HasStatisticFrame());
    app_->ApplyUserLevel(1, false);
    EXPECT_FALSE(doc->HasStatisticFrame());
    EXPECT_TRUE(doc->GetMainFrame()->IsWindowVisible());
    // At level 3 the image frames are left as they are, open or closed.
    GetGuiConfig().SetUserLevel(3);
    for (bool visible : {false, true}) {
        doc->GetMainFrame()->ShowWindow(visible ? SW_SHOW : SW_HIDE);
        doc->ShowStatisticFrame(true, -1);
        EXPECT_EQ(bool(doc->GetMainFrame()->IsWindowVisible()), visible);
        // A movable window with its caption: the histogram icon and the product's name.
        CStatisticFrame* desk = doc->GetStatisticFrame();
        ASSERT_NE(desk, nullptr);
        const CRect caption = desk->GetCaptionRect();
        ASSERT_FALSE(caption.IsRectEmpty());
        EXPECT_EQ(desk->GetWindowText(), doc->GetProductName());
        ASSERT_NE(desk->GetIcon(0), nullptr);
        const QImage shot = ui::test::Render(desk);
        const QRgb bar = shot.pixel(caption.right - 4, caption.top + 2);
        EXPECT_EQ(RGB(qRed(bar), qGreen(bar), qBlue(bar)), CMDIChildWnd::kActiveCaption);
        CRect pages;
        desk->GetSplitter().GetWindowRect(&pages);
        desk->ScreenToClient(&pages);
        EXPECT_EQ(pages, desk->GetInsideRect());
        doc->ShowStatisticFrame(false);
        EXPECT_EQ(bool(doc->GetMainFrame()->IsWindowVisible()), visible);
    }
    GetGuiConfig().SetUserLevel(0);
}

// The program's texts, as the program has them (until SetLanguageModule(nullptr)).
void UseProgramTexts() {
    auto texts = std::make_shared<ui::ResourceModule>("texts");
    strings::AddStringTable(*texts);
    ui::SetLanguageModule(texts);
}

// A printed page's text, runs of blanks between the columns read as one.
std::string PdfText(const std::filesystem::path& pdf) {
    std::string text;
    if (FILE* p = popen(("pdftotext -layout '" + pdf.string() + "' -").c_str(), "r")) {
        char buf[4096];
        for (size_t k; (k = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, k);
        pclose(p);
    }
    std::string squeezed;
    for (char c : text)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    return squeezed;
}

// The run report of the running run on the PDF printer; without a printer a log line, on a
// fax printer nothing.
TEST_F(MainPanel, RunReportGoesToTheDefaultPrinter) {
    statistic_.total = 8, statistic_.passes = 5, statistic_.rejects = 3;
    Open(1);
    CNorvoDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    const std::filesystem::path folder = dir_ / "printed";
    auto files = [&] {
        size_t n = 0;
        if (std::filesystem::exists(folder))
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
        return n;
    };
    UseProgramTexts();
    setenv("TESSARO_DEFAULT_PRINTER", "none", 1);
    testsupport::ClearTrace();
    doc->PrintReport(false);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: Default printer is not configured. Printing aborted."));
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Line Fax:" + folder.string()).c_str(), 1);
    doc->PrintReport(false);
    EXPECT_EQ(files(), 0u);
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Office:" + folder.string()).c_str(), 1);
    doc->PrintReport(false);
    unsetenv("TESSARO_DEFAULT_PRINTER");
    ui::SetLanguageModule(nullptr);
    ASSERT_EQ(files(), 1u);
    const std::string text = PdfText(std::filesystem::directory_iterator(folder)->path());
    EXPECT_NE(text.find("Product : " + plat::WideToUtf8(doc->GetProductName())),
              std::string::npos) << text;
    for (const char* row : {"Throughput 8", "Passes 5", "Rejects 3"})
        EXPECT_NE(text.find(row), std::string::npos) << row;
}

// The info panel's "Print Report...": No prints nothing; Yes prints the report of every lane's
// current view, each with its own product.
TEST_F(MainPanel, InfoPanelPrintsEveryLanesReportOnlyAfterYes) {
    Open(2);
    const std::filesystem::path folder = dir_ / "info_printed";
    std::filesystem::create_directories(folder);
    auto printed = [&] {
        std::vector<std::string> texts;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            texts.push_back(PdfText(e.path()));
        return texts;
    };
    UseProgramTexts();
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Office:" + folder.string()).c_str(), 1);
    CInfoDlg::AddTemplate();
    CInfoDlg info;
    ASSERT_TRUE(info.CreatePanel(CInfoDlg::IDD, &host_));
    GetGuiConfig().SetUserLevel(2);
    info.ShowDialog();
    CNorvoButton& print = info.GetButton(CInfoDlg::IDC_PRINT_REPORT);
    ASSERT_TRUE(print.IsWindowVisible());
    Answer(CNorvoMsgBox::IDC_NO);
    info.SendMessage(WM_COMMAND, CInfoDlg::IDC_PRINT_REPORT, LPARAM(print.GetSafeHwnd()));
    EXPECT_EQ(boxes_, 1);
    EXPECT_TRUE(printed().empty());
    Answer(CNorvoMsgBox::IDC_YES);
    info.SendMessage(WM_COMMAND, CInfoDlg::IDC_PRINT_REPORT, LPARAM(print.GetSafeHwnd()));
    unsetenv("TESSARO_DEFAULT_PRINTER");
    ui::SetLanguageModule(nullptr);
    GetGuiConfig().SetUserLevel(0);
    const std::vector<std::string> texts = printed();
    ASSERT_EQ(texts.size(), 2u);
    for (CNorvoDoc* doc : app_->GetDocs()) {
        const std::string product = "Product : " + plat::WideToUtf8(doc->GetProductName());
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.find(product) != std::string::npos; }),
                  1)
                << product;
    }
}

// With AutoPrintReport a run's end prints its report: seen in the images (not the first run
// end after the start, not a run the operator ended), ended by the operator, or at a shift's
// end with the shift's times. Without the setting nothing is printed.
TEST_F(MainPanel, RunEndsPrintTheirReportsWithAutoPrint) {
    Open(1);
    CNorvoDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    doctest::TestGui& gui = core_->Pipe(0, 0)->gui;
    const std::filesystem::path folder = dir_ / "auto";
    std::filesystem::create_directories(folder);
    auto printed = [&] {
        std::vector<std::filesystem::path> pdfs;
        for (const auto& e : std::filesystem::directory_iterator(folder)) pdfs.push_back(e.path());
        return pdfs;
    };
    UseProgramTexts();
    auto& autoPrint = GetGuiConfig().GetDocSettings().autoPrintReport;
    autoPrint = true;
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Office:" + folder.string()).c_str(), 1);
    std::vector<ImageInfo*> images;
    auto image = [&](int runCounter) {
        images.push_back(doctest::MakeImage(8, 4, 1, false, runCounter));
        gui.Push(images.back());
        doc->Refresh(true);
        return printed().size();
    };
    EXPECT_EQ(image(5), 0u);  // the first run end after the start
    EXPECT_EQ(image(6), 0u);
    EXPECT_EQ(image(1), 1u);  // a new run
    EXPECT_EQ(image(2), 1u);
    EXPECT_TRUE(doc->EndProductRun(true));
    EXPECT_EQ(printed().size(), 2u);
    EXPECT_EQ(image(1), 2u);  // the run the operator ended, already printed
    EXPECT_TRUE(doc->EndProductRun(false));
    EXPECT_EQ(printed().size(), 2u);
    EXPECT_EQ(image(2), 2u);
    // The shift's end: the run ends and its report carries the shift's times.
    EXPECT_EQ(app_->EndShiftRuns(doc->GetLaneIndex(), doc->GetSetupIndex(), 1700000000,
                                 1700028800, autoPrint),
              1);
    ASSERT_EQ(printed().size(), 3u);
    std::filesystem::path shiftPage;
    for (const auto& pdf : printed())
        if (PdfText(pdf).find("Shift Begin") != std::string::npos) shiftPage = pdf;
    ASSERT_FALSE(shiftPage.empty());
    EXPECT_NE(PdfText(shiftPage).find("Shift End"), std::string::npos);
    autoPrint = false;
    EXPECT_EQ(image(1), 3u);
    EXPECT_EQ(image(3), 3u);
    EXPECT_EQ(image(1), 3u);
    EXPECT_EQ(app_->EndShiftRuns(doc->GetLaneIndex(), doc->GetSetupIndex(), 1700000000,
                                 1700028800, autoPrint),
              0);
    EXPECT_EQ(printed().size(), 3u);
    unsetenv("TESSARO_DEFAULT_PRINTER");
    ui::SetLanguageModule(nullptr);
    for (ImageInfo* i : images) i->Release();
}

TEST_F(MainPanel, PassesRateAlternatesWithTheCountEveryFiveSeconds) {
    GetGuiConfig().GetSettings().showPassesRate = true;
    statistic_.total = 8, statistic_.passes = 6, statistic_.rejects = 2;
    Open(1);
    CNorvoLCD probe;
    probe.SetPercent(75.0);
    const std::wstring rate = probe.GetText();
    std::vector<std::pair<std::wstring, std::wstring>> seen;
    for (int i = 0; i < 3; ++i) {
        ui::test::AdvanceClock(CMainTabDlg::RATE_PERIOD_MS, 500);
        seen.push_back({Tab().GetPassesLabel().GetWindowText(), Tab().GetPassesLCD().GetText()});
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::wstring, std::wstring>>{
                            {L"Passes-Rate", rate}, {L"Passes", L"6"}, {L"Passes-Rate", rate}}));
    EXPECT_EQ(Tab().GetRejectsLabel().GetWindowText(), L"Rejects");  // its rate is not asked for
}

TEST_F(MainPanel, ChickenPassesRateWithOnlyKindZeroRejectsIsZero) {
    auto& settings = GetGuiConfig().GetSettings();
    settings.chickenOptionEnabled = true;
    settings.chickenDisplayMode = 1;  // rates only
    statistic_.total = 5, statistic_.passes = 0, statistic_.rejects = 5, statistic_.kind0 = 5;
    Open(1);
    CNorvoLCD probe;
    probe.SetPercent(0.0);
    EXPECT_EQ(Tab().GetPassesLCD().GetText(), probe.GetText());
    probe.SetPercent(100.0);
    EXPECT_EQ(Tab().GetRejectsLCD().GetText(), probe.GetText());
}

// "Validate" (shown from level 2): the validation login, then the lane view in validation mode
// with its running number; wrong credentials leave it off with "Login-Error"; a second touch
// ends it without a question; the time-out ends only the lanes in validation.
TEST_F(MainPanel, ValidateSwitchesTheValidationModeAfterTheLoginAndOffAtOnce) {
    CGuiConfig& config = GetGuiConfig();
    config.SetUserLevel(2);
    config.SetValidationUsers({{L"Anna", L"v1"}});
    config.GetSettings().validationTimeout = 30;
    Open(2);
    CNorvoDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    auto* validate = dynamic_cast<CNorvoButton*>(Tab().GetDlgItem(CMainTabDlg::IDC_VALIDATE));
    ASSERT_NE(validate, nullptr);
    ASSERT_TRUE(validate->IsWindowVisible());
    ASSERT_TRUE(validate->IsWindowEnabled());
    // Shown from level 2 by their rights, and there to be tapped.
    for (UINT id : {CMainTabDlg::IDC_REJECTER_SETUP, CMainTabDlg::IDC_REJECT_STATISTIC}) {
        EXPECT_TRUE(Tab().GetDlgItem(id)->IsWindowVisible());
        EXPECT_TRUE(Tab().GetDlgItem(id)->IsWindowEnabled());
    }
    std::wstring typed;
    int prompts = 0;
    std::vector<std::wstring> boxes;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* prompt = dynamic_cast<CValidationDlg*>(w)) {
            ++prompts;
            prompt->GetNameEdit().SetWindowText(L"Anna");
            prompt->GetPasswordEdit().SetWindowText(typed);
            prompt->PostMessage(WM_COMMAND, CValidationDlg::IDC_OK, 0);
        } else if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
            boxes.push_back(box->GetMessageText().GetWindowText());
            box->PostMessage(WM_COMMAND, IDOK, 0);
        }
    });
    auto touch = [&] {
        Tab().SendMessage(WM_COMMAND, CMainTabDlg::IDC_VALIDATE, LPARAM(validate->GetSafeHwnd()));
        ui::PumpUntilIdle();
    };

    typed = L"v2";
    touch();
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"Login-Error, please check your input."});
    EXPECT_FALSE(doc->IsValidation());
    EXPECT_TRUE(core_->validations.empty());

    typed = L"v1";
    touch();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(doc->IsValidation());
    EXPECT_EQ(core_->validations, (std::vector<doctest::TestCore::Validation>{{0, L"Anna", 1}}));
    EXPECT_TRUE(validate->IsPressed());
    panel_->RefreshFromDocument(true);
    EXPECT_TRUE(Tab().GetPassesLCD().m_greenOverlay);
    EXPECT_TRUE(Tab().GetRejectsLCD().m_greenOverlay);
    IniFile product(File("Lane0/Setup0/Product0.ini").wstring());
    ASSERT_TRUE(product.ReadFile());
    EXPECT_EQ(product.ReadInt(L"GuiSettings", L"NextValidationNumber", 0), 2);
    ASSERT_FALSE(recorder_.events.empty());
    EXPECT_EQ(recorder_.events.back(),
              L"Validation enabled for product 'Product 0.0' by user 'Anna'");
    EXPECT_EQ(recorder_.feed.back(), (std::vector<int>{11, 10, 20, 0}));

    // Off at once, without a question.
    touch();
    EXPECT_EQ(prompts, 2);
    EXPECT_FALSE(doc->IsValidation());
    EXPECT_FALSE(validate->IsPressed());
    EXPECT_EQ(core_->validations.back(), (doctest::TestCore::Validation{0, L"", -1}));
    EXPECT_EQ(recorder_.events.back(), L"Validation disabled for product 'Product 0.0'");
    EXPECT_EQ(recorder_.feed.back()[0], 12);

    // The time-out: only the lane in validation ends it, with the automatic text.
    touch();
    ASSERT_TRUE(doc->IsValidation());
    EXPECT_EQ(core_->validations.back(), (doctest::TestCore::Validation{0, L"Anna", 2}));
    const size_t events = recorder_.events.size();
    app_->EndValidationAll(true);
    EXPECT_FALSE(doc->IsValidation());
    ASSERT_EQ(recorder_.events.size(), events + 1);
    EXPECT_EQ(recorder_.events.back(),
              L"Validation automatically disabled for product 'Product 0.0' after 30 min.");
    config.SetValidationUsers({});
}

// A lane view whose product file cannot be had never claims validation: the lane counts on.
TEST_F(MainPanel, ValidationWithoutTheProductFileStaysOff) {
    Start({0});
    CNorvoDoc doc;
    EXPECT_FALSE(doc.SetValidation(true, false, false, L"Anna"));
    EXPECT_FALSE(doc.IsValidation());
    EXPECT_TRUE(core_->validations.empty());
    EXPECT_TRUE(recorder_.events.empty());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "CNorvoDoc: SetValidation: Failed to get product ini-file"));
}

TEST_F(MainPanel, ResetAsksThenEndsTheRunOfTheSameProduct) {
    Open(1);
    // Nothing counted: no question, no reset.
    Answer(CNorvoMsgBox::IDC_YES);
    Tab().OnReset();
    EXPECT_EQ(boxes_, 0);
    EXPECT_EQ(core_->resets, 0);
    statistic_.total = 9, statistic_.passes = 9;
    Answer(CNorvoMsgBox::IDC_NO);
    Tab().OnReset();
    EXPECT_EQ(boxes_, 1);
    EXPECT_EQ(core_->resets, 0);
    Answer(CNorvoMsgBox::IDC_YES);
    Tab().OnReset();
    EXPECT_EQ(core_->resets, 1);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0].rfind(L"Statistics and Counters reset for Product '", 0), 0u);
    ASSERT_EQ(recorder_.feed.size(), 1u);
    EXPECT_EQ(recorder_.feed[0][0], 9);
    EXPECT_EQ(Tab().GetPassesLCD().GetText(), L"0");  // refreshed after the reset
}

TEST_F(MainPanel, ResetOfAViewThatWentMeanwhileIsAborted) {
    statistic_.total = 3;
    Open(1);
    Answer(CNorvoMsgBox::IDC_YES, [this] { app_->RemoveAllDocs(); });
    Tab().OnReset();
    EXPECT_EQ(core_->resets, 0);
    EXPECT_TRUE(testsupport::HasTraceContaining("Reset aborted for active document [10/20/0]"));
}

// The lane view goes while the validation prompt is open: OK switches nothing.
TEST_F(MainPanel, ValidationOfAViewThatWentMeanwhileSwitchesNothing) {
    Open(1);
    ui::test::SetModalHandler([this](CWnd* w) {
        app_->RemoveAllDocs();
        w->PostMessage(WM_COMMAND, CValidationDlg::IDC_OK, 0);
    });
    Tab().ToggleValidationMode();
    EXPECT_TRUE(core_->validations.empty());
    EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(MainPanel, ARefusedOrHangingPipeResetNeverHoldsTheScreen) {
    Open(1);
    CNorvoDoc* doc = ActiveDoc();
    ASSERT_NE(doc, nullptr);
    core_->resetAccepted = false;
    EXPECT_FALSE(doc->EndProductRun(true));
    EXPECT_TRUE(testsupport::HasTraceContaining("pipe reset refused for lane 0"));
    core_->resetAccepted = true;
    core_->resetAnswers = false;
    CNorvoDoc::SetPipeResetTimeoutForTest(20);
    EXPECT_FALSE(doc->EndProductRun(true));
    EXPECT_TRUE(testsupport::HasTraceContaining("not done within 20 ms"));
}

}  // namespace

namespace {

// The machine panel on the registry's core: what the operator's taps start, stop and log.
class MachinePanel : public MainPanel {
protected:
    void OpenMachine() {
        Open(1);
        machine_ = std::make_unique<CMachineDlg>();
        ASSERT_TRUE(machine_->CreatePanel(CMachineDlg::IDD, &host_));
    }
    void Tap(UINT id) {
        machine_->SendMessage(WM_COMMAND, id, LPARAM(machine_->GetButton(id).GetSafeHwnd()));
    }
    void TearDown() override {
        machine_.reset();
        MasterPasswordLogin = SecondMasterPasswordLogin = false;
        MainPanel::TearDown();
    }
    std::unique_ptr<CMachineDlg> machine_;
};

TEST_F(MachinePanel, StopAndStartAreJournalledOnceAndARepeatDoesNothing) {
    OpenMachine();
    core_->hold = true;  // acquisition runs
    machine_->ShowDialog();
    EXPECT_FALSE(machine_->GetButton(CMachineDlg::IDC_START).IsWindowEnabled());
    Tap(CMachineDlg::IDC_START);  // running: nothing at all
    EXPECT_TRUE(recorder_.events.empty());
    Tap(CMachineDlg::IDC_STOP);
    EXPECT_FALSE(core_->hold);
    Tap(CMachineDlg::IDC_STOP);
    Tap(CMachineDlg::IDC_START);
    EXPECT_TRUE(core_->hold);
    EXPECT_EQ(recorder_.events,
              (std::vector<std::wstring>{L"Acquisition stopped", L"Acquisition started"}));
    ASSERT_EQ(recorder_.feed.size(), 2u);
    EXPECT_EQ(recorder_.feed[0][0], 15);
    EXPECT_EQ(recorder_.feed[1][0], 14);
    EXPECT_TRUE(testsupport::HasTraceContaining("'Stop Acquisition' clicked"));
    EXPECT_TRUE(testsupport::HasTraceContaining("'Start Acquisition' clicked"));
}

TEST_F(MachinePanel, OnlyTheMasterLoginsOfferTheQualityTest) {
    OpenMachine();
    GetGuiConfig().SetUserLevel(3);
    machine_->ShowDialog();
    // No machine in this program run, and no master login: never offered.
    EXPECT_FALSE(machine_->GetButton(CMachineDlg::IDC_QUALITY_TEST).IsWindowVisible());
    // Without a machine the machine's own tools are not offered; the UPS page is the
    // computer's, offered to every level by its rights.
    for (UINT id : {CMachineDlg::IDC_LINESCOPE, CMachineDlg::IDC_DIAGNOSTICS})
        EXPECT_FALSE(machine_->GetButton(id).IsWindowEnabled()) << id;
    EXPECT_TRUE(machine_->GetButton(CMachineDlg::IDC_UPS_MONITOR).IsWindowEnabled());
    for (UINT id : {CMachineDlg::IDC_CALIBRATION, CMachineDlg::IDC_QUAD_SETUP,
                    CMachineDlg::IDC_RADSHUTTER_SETUP})
        EXPECT_FALSE(machine_->GetButton(id).IsWindowVisible()) << id;
}

// On the X display, at level 0: a tap on "UPS Monitor..." hands the address of tessaro.ini
// [UPSMonitor] (the agent's local page when unset) to the opener of [UPSMonitor] Command, once
// a tap and without a shell; the opener's failing end is not looked at. An opener that is not
// there is a line in the log, and no box.
using XMachinePanel = MachinePanel;

TEST_F(XMachinePanel, UpsMonitorHandsTheAddressToTheOpenerOnceATap) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    testsupport::ScratchFolder scratch("ups_monitor");
    const std::filesystem::path ini =
            plat::NativePath(GetGuiConfig().GetConfigFolder() + L"tessaro.ini");
    const auto configure = [&](const std::string& keys) {
        cfgtest::WriteIni(ini, "[UPSMonitor]\n" + keys);
        if (cfgtest::SharedIni file(ini); file.get()) file->Reload();
    };
    struct Remove {
        std::filesystem::path ini;
        ~Remove() {
            std::filesystem::remove(ini);
            if (cfgtest::SharedIni file(ini); file.get()) file->Reload();
        }
    } remove{ini};
    configure("");
    EXPECT_EQ(UpsMonitorOpener(), L"xdg-open");
    // The stand-in opener notes its arguments in brackets, a line a start, and fails.
    const std::filesystem::path opener = scratch.Path() / "opener";
    const std::filesystem::path calls = opener.string() + ".calls";
    std::ofstream(opener)
            << "#!/bin/sh\n{ for a; do printf '[%s]' \"$a\"; done; echo; } >> \"$0.calls\"\n"
               "exit 3\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const auto noted = [&] {
        std::ifstream in(calls);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    Answer(IDOK);
    // The panel alone on the frame: no lane view covers it.
    machine_ = std::make_unique<CMachineDlg>();
    ASSERT_TRUE(machine_->CreatePanel(CMachineDlg::IDD, &host_));
    machine_->ShowDialog();
    host_.BringWindowToTop();
    CNorvoButton& ups = machine_->GetButton(CMachineDlg::IDC_UPS_MONITOR);
    ASSERT_TRUE(ups.IsWindowVisible());
    ASSERT_TRUE(ups.IsWindowEnabled());
    CRect box;
    ups.GetClientRect(&box);
    const CPoint centre = xscreen::ScreenOf(&ups, box.CenterPoint());
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(
            machine_.get(),
            [&](const QImage& s) {
                const QRgb c = s.pixel(centre.x, centre.y);
                return qBlue(c) > qRed(c) + 40;
            },
            &shot))
            << "the button on the screen";
    ui::test::SaveGallery(shot, "machine-panel-ups-monitor");
    // Each tap a little to the right: xdotool's synchronous move stalls on the spot it is at.
    int taps = 0;
    const auto tap = [&] { return xscreen::Click(CPoint(centre.x + 8 * taps++, centre.y)); };
    const struct {
        std::string keys, address;
    } cases[] = {
            {"Command=" + opener.string() + "\n", "https://localhost:6547/"},
            {"Command=\"" + opener.string() + "\"\nAddress=https://127.0.0.1:6547/ups a\n",
             "https://127.0.0.1:6547/ups a"},
    };
    std::string expected;
    for (const auto& c : cases) {
        configure(c.keys);
        ASSERT_TRUE(tap());
        expected += "[" + c.address + "]\n";
        // A second start of an earlier tap would have noted its line by now as well.
        EXPECT_TRUE(xscreen::WaitUntil([&] { return noted().size() >= expected.size(); }))
                << "the opener's line for " << c.address << "; noted: " << noted();
        EXPECT_EQ(noted(), expected);
    }
    EXPECT_FALSE(testsupport::HasTraceContaining("UPS monitor"));

    const std::string missing = (scratch.Path() / "no-such-opener").string();
    configure("Command=" + missing + "\n");
    ASSERT_TRUE(tap());
    EXPECT_TRUE(xscreen::WaitUntil([&] {
        return testsupport::HasTraceContaining("ERROR: UPS monitor: cannot start \"" + missing +
                                               "\" for https://localhost:6547/");
    })) << "the log line of the missing opener";
    ui::PumpUntilIdle();
    EXPECT_EQ(boxes_, 0);
    EXPECT_EQ(noted(), expected);
}

// The sample machine in demo mode, made a four-view machine: the set-up buttons start the
// automatic set-ups on the lanes of the real core, the status bar's balloon shows the event,
// and its Cancel or its time-out ends the set-up.
class SetupPanel : public MachinePanel {
protected:
    void SetUp() override {
        MachinePanel::SetUp();
        IniManager* manager = GetIniManager();
        config_ = std::filesystem::path(
                          plat::NativePath(manager->GetDirectory(manager->NormalizePath(L"x")))) /
                  "setup_panel_config";
        std::filesystem::remove_all(config_);
        std::filesystem::copy(std::string(std::getenv("TESSARO_SOURCE_DIR")) + "/samples/config",
                              config_, std::filesystem::copy_options::recursive);
        const std::wstring machineIni = testsupport::SystemFolder(config_) + L"\\machine.ini";
        IniFile* ini = manager->OpenFile(machineIni);
        ASSERT_NE(ini, nullptr);
        ini->WriteString(L"MachineIdentification", L"MachineType", L"12", true);
        ini->WriteFile();
        manager->ReleaseFile(machineIni);
        RegisterAppResources();
        for (int code : {187, 189, 190, 192, 193, 194})
            table_.SetText(61000 + code, strings::LoadFormatText(UINT(61000 + code)));
        SetEventTable(&table_);
        ASSERT_NE(GetOrCreateCore(testsupport::SystemFolder(config_)), nullptr);
        ASSERT_TRUE(bar_.CreateBar(&host_));
        host_.RecalcLayout();
        bar_.UpdateWindow();
        GetGuiConfig().SetUserLevel(3);
        touch::SetUserLevelSource([] { return GetGuiConfig().GetUserLevel(); });
        OpenMachine();
        // The panel reaches the real core as the program's panels do.
        testCore_ = GetGuiCore();
        guiCore_ = std::make_unique<TessaroGuiCore>(*GetCore());
        SetGuiCore(guiCore_.get());
        machine_->ShowDialog();
    }
    void TearDown() override {
        machine_.reset();
        touch::SetUserLevelSource(nullptr);
        bar_.DestroyWindow();
        SetGuiCore(testCore_);
        guiCore_.reset();
        DeleteCore();
        SetEventTable(nullptr);
        std::filesystem::remove_all(config_);
        MachinePanel::TearDown();
    }
    CNorvoButton& Button(UINT id) { return machine_->GetButton(id); }
    std::wstring BalloonText() {
        ui::PumpUntilIdle();
        return bar_.IsEventShown() ? bar_.GetBalloon()->GetContent() : L"";
    }

    std::filesystem::path config_;
    GuiCore* testCore_ = nullptr;
    std::unique_ptr<TessaroGuiCore> guiCore_;
    OrderedEventTable table_{{187, 189, 190, 192, 193, 194}};
    testsupport::SinkOverride<EventSinkFn> sink_{EventSink, &StatusBarEventHandler};
    CNorvoStatusBar bar_;
};

TEST_F(SetupPanel, QuadSetupRunsUntilTheBalloonIsCancelled) {
    ASSERT_NE(GetMachine(), nullptr);
    ASSERT_EQ(GetMachine()->GetMachineConfig()->GetMachineType(), 12);
    // A four-view machine without radiation shutter offers the quad set-up only.
    EXPECT_TRUE(Button(CMachineDlg::IDC_QUAD_SETUP).IsWindowVisible());
    EXPECT_TRUE(Button(CMachineDlg::IDC_QUAD_SETUP).IsWindowEnabled());
    EXPECT_FALSE(Button(CMachineDlg::IDC_RADSHUTTER_SETUP).IsWindowVisible());

    Tap(CMachineDlg::IDC_QUAD_SETUP);
    EXPECT_TRUE(machine_->IsQuadSetupRunning());
    EXPECT_TRUE(GetCore()->IsAutoSetupActive());
    EXPECT_TRUE(testsupport::HasTraceContaining("QuadAutoSetup: AutoSetup started."));
    EXPECT_NE(BalloonText().find(L"Please insert one product into the machine."),
              std::wstring::npos);
    EXPECT_EQ(bar_.GetBalloon()->GetTitle(), L"194");
    // Disabled while it runs; the handshake keeps it so while a lane measures.
    EXPECT_FALSE(Button(CMachineDlg::IDC_QUAD_SETUP).IsWindowEnabled());
    machine_->OnHandshake();
    EXPECT_FALSE(Button(CMachineDlg::IDC_QUAD_SETUP).IsWindowEnabled());

    bar_.SendMessage(CNorvoStatusBar::MSG_BALLOON_BUTTON, CBalloonHelp::ID_CANCEL, 0);
    ui::PumpUntilIdle();
    EXPECT_FALSE(machine_->IsQuadSetupRunning());
    EXPECT_FALSE(GetCore()->IsAutoSetupActive());
    EXPECT_TRUE(testsupport::HasTraceContaining("QuadAutoSetup: AutoSetup stopped."));
    EXPECT_TRUE(Button(CMachineDlg::IDC_QUAD_SETUP).IsWindowEnabled());
    EXPECT_EQ(BalloonText().find(L"Please insert one product"), std::wstring::npos);

    // A set-up that the lanes end by themselves: the handshake releases the button.
    Tap(CMachineDlg::IDC_QUAD_SETUP);
    GetCore()->StopQuadAutoSetup();
    machine_->OnHandshake();
    EXPECT_FALSE(machine_->IsQuadSetupRunning());
    EXPECT_TRUE(Button(CMachineDlg::IDC_QUAD_SETUP).IsWindowEnabled());
    EXPECT_EQ(BalloonText().find(L"Please insert one product"), std::wstring::npos);
}

TEST_F(SetupPanel, ShutterSetupEndsWhenItsBalloonTimesOut) {
    // No shutter board in demo mode: never offered, whatever the type.
    EXPECT_FALSE(Button(CMachineDlg::IDC_RADSHUTTER_SETUP).IsWindowVisible());
    // As the handshake enables it on a machine whose shutter board is ready.
    Button(CMachineDlg::IDC_RADSHUTTER_SETUP).EnableWindow(1);
    Tap(CMachineDlg::IDC_RADSHUTTER_SETUP);
    EXPECT_TRUE(machine_->IsShutterSetupRunning());
    EXPECT_FALSE(Button(CMachineDlg::IDC_RADSHUTTER_SETUP).IsWindowEnabled());
    EXPECT_TRUE(GetCore()->IsAutoSetupActive());
    EXPECT_TRUE(testsupport::HasTraceContaining("RadShutterAutoSetup: AutoSetup started."));
    EXPECT_NE(BalloonText().find(L"Hurry up! Feed in one container."), std::wstring::npos);
    ASSERT_FALSE(recorder_.feed.empty());
    EXPECT_EQ(recorder_.feed[0][0], 32);  // then the balloon's own

    // The balloon acknowledges itself when its eight seconds run out.
    EXPECT_EQ(bar_.GetBalloon()->GetDisplayTime(), 8000u);
    ui::test::AdvanceClock(7900, 100);
    EXPECT_TRUE(machine_->IsShutterSetupRunning());
    ui::test::AdvanceClock(100, 100);
    ui::PumpUntilIdle();
    EXPECT_FALSE(machine_->IsShutterSetupRunning());
    EXPECT_FALSE(GetCore()->IsAutoSetupActive());
    EXPECT_TRUE(testsupport::HasTraceContaining("RadShutterAutoSetup: AutoSetup stopped."));
    EXPECT_EQ(BalloonText().find(L"Hurry up!"), std::wstring::npos);
    // Meanwhile the handshake found no shutter board ready: the button stays off.
    EXPECT_FALSE(Button(CMachineDlg::IDC_RADSHUTTER_SETUP).IsWindowEnabled());
}

TEST_F(SetupPanel, APanelThatGoesEndsItsSetupAndItsBalloon) {
    Tap(CMachineDlg::IDC_QUAD_SETUP);
    ASSERT_FALSE(BalloonText().empty());
    machine_.reset();
    // Nothing is left that would call back into the panel.
    EXPECT_FALSE(GetCore()->IsAutoSetupActive());
    ui::PumpUntilIdle();
    EXPECT_FALSE(table_.Find(194)->active);
    EXPECT_EQ(BalloonText().find(L"Please insert one product"), std::wstring::npos);
}

TEST_F(MachinePanel, LevelZeroMenuOffersOnlyTheLoginAndBack) {
    Open(1);
    CMenuDlg menu;
    ASSERT_TRUE(menu.CreatePanel(CMenuDlg::IDD, &host_));
    menu.ShowDialog();
    std::vector<UINT> shown;
    for (UINT id :
         {3407u, 3408u, 3409u, 3356u, 3358u, 3364u, 3360u, 3363u, 3365u, 3366u, 6105u, 3399u})
        if (menu.GetButton(id).IsWindowVisible()) shown.push_back(id);
    EXPECT_EQ(shown, (std::vector<UINT>{CMenuDlg::IDC_USER_LEVEL, CMenuDlg::IDC_BACK}));
    GetGuiConfig().SetUserLevel(1);
    menu.HideDialog();
    menu.ShowDialog();
    EXPECT_TRUE(menu.GetButton(CMenuDlg::IDC_MACHINE).IsWindowVisible());
}

// "About...": offered from level 1 on, it opens the about box with the machine's type and
// serial number.
TEST_F(MachinePanel, AboutOpensTheAboutBox) {
    testsupport::ScratchFolder machineFolder("about_machine");
    const std::wstring folder = testsupport::SystemFolder(machineFolder.Path());
    {
        IniManager* manager = GetIniManager(folder);
        IniFile* ini = manager->OpenFile(folder + L"machine.ini");
        ASSERT_NE(ini, nullptr);
        ini->WriteString(L"MachineIdentification", L"MachineType", L"1", true);
        ini->WriteString(L"MachineIdentification", L"SerialNumber", L"DEMO-0001", true);
        ini->WriteFile();
        manager->ReleaseFile(folder + L"machine.ini");
    }
    CreateMachine(folder);
    ASSERT_NE(GetMachine(), nullptr);
    Open(1);
    CMenuDlg menu;
    ASSERT_TRUE(menu.CreatePanel(CMenuDlg::IDD, &host_));
    GetGuiConfig().SetUserLevel(1);
    menu.ShowDialog();
    CNorvoButton& about = menu.GetButton(CMenuDlg::IDC_ABOUT);
    ASSERT_TRUE(about.IsWindowVisible());
    ASSERT_TRUE(about.IsWindowEnabled());
    std::wstring product, info;
    ui::test::SetModalHandler([&product, &info](CWnd* w) {
        auto* box = dynamic_cast<CAboutDlg*>(w);
        ASSERT_NE(box, nullptr);
        product = box->Text(CAboutDlg::IDC_PRODUCT).GetWindowText();
        info = box->Text(CAboutDlg::IDC_INFO).GetWindowText();
        box->SendMessage(WM_COMMAND, CAboutDlg::IDC_OK, 0);
    });
    menu.SendMessage(WM_COMMAND, CMenuDlg::IDC_ABOUT, LPARAM(about.GetSafeHwnd()));
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(product.rfind(L"Tessaro\u2122 ", 0), 0u);
    EXPECT_NE(info.find(L"- Type: Veska A (Demo)\n"), std::wstring::npos) << info;
    EXPECT_NE(info.find(L"- Serial-Nr.: DEMO-0001\n"), std::wstring::npos) << info;
    GetGuiConfig().SetUserLevel(0);
    DeleteMachine();
}

}  // namespace

namespace {

class LoginPanel : public MainPanel {
protected:
    void SetUp() override {
        MainPanel::SetUp();
        CGuiConfig& config = GetGuiConfig();
        config.SetUserLevelPassword(1, L"pt1");
        config.SetUserLevelPassword(2, L"qs2");
        config.SetUserLevelPassword(3, L"svc3");
        config.SetMasterPassword(0, L"first");
        config.SetMasterPassword(1, L"second");
        Open(1);
        login_ = std::make_unique<CUserLevelDlg>();
        ASSERT_TRUE(login_->CreatePanel(CUserLevelDlg::IDD, &host_));
    }
    void TearDown() override {
        login_.reset();
        CGuiConfig& config = GetGuiConfig();
        for (int level = 1; level < 4; ++level) config.SetUserLevelPassword(level, L"");
        config.SetMasterPassword(0, L"");
        config.SetMasterPassword(1, L"");
        MasterPasswordLogin = SecondMasterPasswordLogin = false;
        MainPanel::TearDown();
    }
    std::vector<std::wstring> Lines() {
        std::vector<std::wstring> lines;
        CNorvoListBox& list = login_->GetLevels();
        for (int i = 0; i < list.GetCount(); ++i) { lines.push_back(list.GetText(i)); }
        return lines;
    }
    // Shows the panel at `level`, picks the line, types and logs in.
    void Login(int level, int line, const std::wstring& typed) {
        GetGuiConfig().SetUserLevel(level);
        login_->ShowDialog();
        login_->GetLevels().SetCurSel(line);
        login_->OnLevelSelected();
        login_->GetPassword().SetWindowText(typed);
        login_->OnLogin();
        login_->HideDialog();
    }
    std::unique_ptr<CUserLevelDlg> login_;
};

TEST_F(LoginPanel, TheListLeavesOutTheCurrentLevelAndLevelZeroNeedsNoPassword) {
    CGuiConfig& config = GetGuiConfig();
    config.SetUserLevel(2);
    login_->ShowDialog();
    EXPECT_EQ(Lines(),
              (std::vector<std::wstring>{config.GetUserLevelName(0), config.GetUserLevelName(1),
                                         config.GetUserLevelName(3)}));
    EXPECT_EQ(login_->GetCurrent().GetWindowText(), config.GetUserLevelName(2));
    EXPECT_FALSE(login_->GetPassword().IsWindowVisible());  // line 0 is level 0
    login_->GetLevels().SetCurSel(2);
    login_->OnLevelSelected();
    EXPECT_TRUE(login_->GetPassword().IsWindowVisible());
    login_->GetPassword().SetWindowText(L"typed");
    login_->HideDialog();
    EXPECT_EQ(login_->GetPassword().GetWindowText(), L"");  // every hide empties it
}

TEST_F(LoginPanel, PasswordsAndTheTwoMasterPasswords) {
    struct Case {
        int line;  // from level 0: line i is level i + 1
        const wchar_t* typed;
        int level;
        bool master, second, refused;
    };
    const Case cases[] = {
            {0, L"pt1", 1, false, false, false},   {0, L"first", 0, false, false, true},
            {1, L"second", 0, false, false, true}, {2, L"first", 3, true, false, false},
            {2, L"second", 3, true, true, false},  {2, L"svc3", 3, false, false, false},
            {2, L"wrong", 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.typed));
        int boxes = 0;
        ui::test::SetModalHandler([&boxes](CWnd* w) {
            ++boxes;
            auto* box = dynamic_cast<CNorvoMsgBox*>(w);
            ASSERT_NE(box, nullptr);
            box->PostMessage(WM_COMMAND, IDOK, 0);
        });
        MasterPasswordLogin = SecondMasterPasswordLogin = false;
        Login(0, c.line, c.typed);
        EXPECT_EQ(GetGuiConfig().GetUserLevel(), c.level);
        EXPECT_EQ(MasterPasswordLogin.load(), c.master);
        EXPECT_EQ(SecondMasterPasswordLogin.load(), c.second);
        EXPECT_EQ(boxes, c.refused ? 1 : 0);
    }
}

// A level whose password was never set is closed: an empty field is a wrong password, and the
// level stays as it was; level 0 needs none.
TEST_F(LoginPanel, LevelsWithoutAPasswordRefuseTheEmptyField) {
    CGuiConfig& config = GetGuiConfig();
    config.SetUserLevelPassword(2, L"");
    config.SetUserLevelPassword(3, L"");
    std::vector<std::wstring> texts;
    ui::test::SetModalHandler([&texts](CWnd* w) {
        auto* box = dynamic_cast<CNorvoMsgBox*>(w);
        ASSERT_NE(box, nullptr);
        texts.push_back(box->GetMessageText().GetWindowText());
        box->PostMessage(WM_COMMAND, IDOK, 0);
    });
    Login(0, 1, L"");
    Login(0, 2, L"");
    EXPECT_EQ(config.GetUserLevel(), 0);
    EXPECT_EQ(texts, (std::vector<std::wstring>(2, L"Wrong Password!")));
    Login(1, 0, L"");
    EXPECT_EQ(config.GetUserLevel(), 0);
    EXPECT_EQ(texts.size(), 2u);
}

// "User Settings...": hidden at level 0, else it opens the sheet with a page per level up to
// the user's own.
TEST_F(LoginPanel, UserSettingsOpensTheSheetOfTheUsersLevels) {
    CGuiConfig& config = GetGuiConfig();
    CWnd* button = login_->GetDlgItem(CUserLevelDlg::IDC_USER_SETTINGS);
    ASSERT_NE(button, nullptr);
    config.SetUserLevel(0);
    login_->ShowDialog();
    EXPECT_FALSE(button->IsWindowVisible());
    login_->HideDialog();
    config.SetUserLevel(1);
    login_->ShowDialog();
    EXPECT_TRUE(button->IsWindowVisible());
    EXPECT_TRUE(button->IsWindowEnabled());
    int pages = 0;
    ui::test::SetModalHandler([&pages](CWnd* w) {
        auto* sheet = dynamic_cast<CUserConfigDlg*>(w);
        ASSERT_NE(sheet, nullptr);
        pages = sheet->GetPageCount();
        sheet->PressButton(IDCANCEL);
    });
    login_->SendMessage(WM_COMMAND, CUserLevelDlg::IDC_USER_SETTINGS, LPARAM(button->GetSafeHwnd()));
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(pages, 2);
    login_->HideDialog();
    config.SetUserLevel(0);
}

}  // namespace

namespace {

// The validation prompt without validation users: a plain question whose check box is stored
// whatever the answer.
TEST(ValidationPrompt, WithoutUsersOnlyTheQuestionAndTheCheckBoxWhichCancelStillKeeps) {
    ui::test::Start();
    auto& settings = GetGuiConfig().GetSettings();
    const bool saved = settings.saveValidationImages;
    settings.saveValidationImages = false;
    CValidationDlg prompt;
    prompt.ShowSaveImagesOption(SW_SHOWNORMAL);
    bool nameShown = true, boxShown = false;
    std::wstring question;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* dlg = dynamic_cast<CValidationDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        nameShown = dlg->GetNameEdit().IsWindowVisible();
        boxShown = dlg->GetSaveImagesBox().IsWindowVisible();
        question = dlg->GetDlgItemText(CValidationDlg::IDC_QUESTION);
        dlg->SendMessage(WM_COMMAND, CValidationDlg::IDC_SAVE_IMAGES, 0);
        dlg->PostMessage(WM_COMMAND, CValidationDlg::IDC_CANCEL, 0);
    });
    EXPECT_EQ(prompt.Run(L"Validation Mode", L"Sure?"), IDCANCEL);
    ui::test::SetModalHandler(nullptr);
    EXPECT_FALSE(nameShown);
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(question, L"Sure?");
    EXPECT_TRUE(settings.saveValidationImages);  // toggled, then Cancel: kept
    settings.saveValidationImages = saved;
}

}  // namespace

namespace {

// The fat sample on the real core at level 1: the main tab's value rows list the product's
// physical values in name order, each with its bar; the scroll panel holds their height.
TEST(MainTabOnTheFatSample, ValueRowsListTheProductsValuesInNameOrder) {
    ui::test::Start();
    artwork::AddControlArtwork(ui::AppModule());
    IniManager* manager = GetIniManager();
    const std::filesystem::path config =
            std::filesystem::path(
                    plat::NativePath(manager->GetDirectory(manager->NormalizePath(L"x")))) /
            "main_tab_fat";
    std::filesystem::remove_all(config);
    std::filesystem::copy(std::string(std::getenv("TESSARO_SOURCE_DIR")) + "/samples/fat", config,
                          std::filesystem::copy_options::recursive);
    Tessaro* core = GetOrCreateCore(testsupport::SystemFolder(config));
    ASSERT_NE(core, nullptr);
    TessaroGuiCore guiCore(*core);
    SetGuiCore(&guiCore);
    GetGuiConfig().SetUserLevel(1);
    CMainDlg::AddTemplates();
    {
        doctest::TestShell shell;
        CNorvoAppDocs app;
        app.SetShell(&shell);
        app.InitDocuments();
        ASSERT_FALSE(app.GetDocs().empty());
        CNorvoDoc* doc = app.GetActiveDoc();
        ASSERT_NE(doc, nullptr);
        std::set<PhysicalValueDescription*> values;
        doc->CollectPhysicalValues(values);
        std::vector<std::pair<std::wstring, int>> expected;
        for (const PhysicalValueDescription* d : values)
            expected.emplace_back(d->Name, d->GetUniqueID());
        std::sort(expected.begin(), expected.end());
        ASSERT_FALSE(expected.empty());
        CFrameWnd host;
        host.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        host.MoveWindow(0, 0, 1024, 768);
        host.ShowWindow(SW_SHOW);
        {
            CMainDlg panel;
            ASSERT_TRUE(panel.CreatePanel(CMainDlg::IDD, &host));
            panel.ShowDialog();
            CMainTabDlg& tab = panel.GetMainTab();
            tab.RefreshValues();
            int height = 0;
            for (int k = 0; k < CMainTabDlg::kValueRows; ++k) {
                CPhysicalValueControl& row = tab.GetValueRow(k);
                if (size_t(k) >= expected.size()) {
                    EXPECT_FALSE(row.IsWindowVisible()) << k;
                    continue;
                }
                EXPECT_TRUE(row.IsWindowVisible()) << k;
                EXPECT_EQ(row.Title().GetWindowText(), expected[size_t(k)].first);
                EXPECT_EQ(row.GetValueId(), expected[size_t(k)].second);
                EXPECT_TRUE(row.MainBar().IsWindowVisible());
                height += row.GetHeight();
            }
            EXPECT_EQ(tab.GetValuePanel().GetContentHeight(), height);
            CValueScrollPanel& scroll = tab.GetValuePanel();
            EXPECT_EQ(scroll.NeedsScrolling(), height > scroll.GetPage());
            // The rows lie below the tab's buttons, which stay reachable.
            CRect rows, button;
            scroll.GetWindowRect(&rows);
            tab.GetDlgItem(CMainTabDlg::IDC_REJECT_STATISTIC)->GetWindowRect(&button);
            EXPECT_GE(rows.top, button.bottom);
            ui::test::SaveGallery(ui::test::Render(&tab), "main_tab_fat_values");
            // The first row's Statistic button opens the value's statistics and closes them.
            CNorvoButton& statistic = tab.GetValueRow(0).Statistic();
            tab.GetValueRow(0).SendMessage(WM_COMMAND, statistic.GetDlgCtrlID(),
                                           LPARAM(statistic.GetSafeHwnd()));
            ASSERT_TRUE(doc->HasStatisticFrame());
            EXPECT_EQ(doc->GetStatisticFrame()->GetValueId(), expected[0].second);
            EXPECT_TRUE(statistic.IsPressed());
            tab.GetValueRow(0).SendMessage(WM_COMMAND, statistic.GetDlgCtrlID(),
                                           LPARAM(statistic.GetSafeHwnd()));
            EXPECT_FALSE(doc->HasStatisticFrame());
        }
        host.DestroyWindow();
        app.RemoveAllDocs();
    }
    GetGuiConfig().SetUserLevel(0);
    SetGuiCore(nullptr);
    DeleteCore();
    std::filesystem::remove_all(config);
}

}  // namespace
