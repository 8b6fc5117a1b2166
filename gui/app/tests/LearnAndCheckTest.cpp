// The manual weight check and the learning panels on the weighed product of the sample: the
// real core, its real nodes and the demo products. The check dialog marks the lane's next
// product, the node rejects and flags it, and the dialog shows what the machine weighed; the
// auto-learn panel counts the products while the operators learn, and what it accepts is what
// the files hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "Base/EventCodes.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IniManager/IniFile.h"
#include "gui/setup/limits/AutoLearnDlg.h"
#include "gui/setup/calibration/CheckWeightDlg.h"
#include "gui/setup/limits/LearnWeightDlg.h"
#include "gui/app/AppResources.h"
#include "gui/screens/panels/MainDlg.h"
#include "gui/app/MainFrame.h"
#include "gui/setup/limits/RejectSetupDlg.h"
#include "gui/setup/limits/SensitivityTabDlg.h"
#include "gui/setup/limits/WeightSetupDlg.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/NorvoDoc.h"
#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/setup/limits/RepeatedProductDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/GuiColors.h"
#include "gui/controls/ShellLook.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/PhysicalValueLimits.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "platform/sync/Sync.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/system/Tessaro.h"

namespace {

namespace fs = std::filesystem;

// The core without its statistics stage, as a lane that has none.
class CoreWithoutStatistics : public TessaroGuiCore {
public:
    using TessaroGuiCore::TessaroGuiCore;
    StatisticIfc* GetStatisticProcessor(int, int) override { return nullptr; }
};

class WeighedLane : public cfgtest::ConfigFolderTest {
protected:
    static constexpr int kWeightId = 0;  // the weight node's value

    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        ui::test::Start();
        static bool artwork = false;
        if (!artwork) artwork::AddControlArtwork(ui::AppModule()), artwork = true;
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        fs::copy(fs::path(source) / "samples" / "config", dir_, fs::copy_options::recursive);
        {
            IniFile lane(cfgtest::SystemForm(File("Lane0/Lane0.ini")));
            ASSERT_TRUE(lane.ReadFile());
            lane.WriteInt(L"Lane", L"CurrentSetup", 6);
            ASSERT_TRUE(lane.WriteFile());
        }
        Prepare();
        level_ = GetGuiConfig().GetUserLevel();
        GetGuiConfig().SetUserLevel(3);
        editors_ = GetOpenEditorCount();
        core_ = GetOrCreateCore(Folder());
        ASSERT_NE(core_, nullptr);
        guiCore_ = WithoutStatistics() ? std::make_unique<CoreWithoutStatistics>(*core_)
                                       : std::make_unique<TessaroGuiCore>(*core_);
        SetGuiCore(guiCore_.get());
        shell_ = std::make_unique<doctest::TestShell>();
        app_ = std::make_unique<CNorvoAppDocs>();
        app_->SetShell(shell_.get());
        app_->InitDocuments();
        ASSERT_FALSE(app_->GetDocs().empty());
        doc_ = app_->GetDocs()[0];
        ASSERT_TRUE(app_->SetActiveDoc(doc_));
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        if (app_) {
            app_->StopAcquisition();
            app_->RemoveAllDocs();
        }
        app_.reset();
        shell_.reset();
        SetGuiCore(nullptr);
        guiCore_.reset();
        DeleteCore();
        GetGuiConfig().SetUserLevel(level_);
        cfgtest::ConfigFolderTest::TearDown();
    }
    virtual bool WithoutStatistics() const { return false; }
    // Changes to the copied files before the core reads them.
    virtual void Prepare() {}

    int PendingMark() {
        Pipe* pipe = core_->GetLanePipe(0, 0);
        ImageProcessor* stage = pipe ? pipe->GetImageProcessor() : nullptr;
        return stage ? stage->GetCheckRequest() : -2;
    }
    // The fetch thread's next report handled as the main frame does, one not yet handled first;
    // false after the time-out.
    bool NextImage() {
        if (!xscreen::WaitUntil([&] { return shell_->posts.size() > handled_; }, 60000))
            return false;
        const auto post = shell_->posts[handled_++];
        if (post.first == WM_NEW_DOC_IMAGE && post.second == LPARAM(doc_)) doc_->NewImageEvent();
        return true;
    }
    // A plant interface's request for the client lock, as from its own thread.
    bool PlantCanTakeTheLock() {
        bool taken = false;
        std::thread([&] {
            taken = core_->GetClientLock().TryEnter();
            if (taken) core_->GetClientLock().Leave();
        }).join();
        return taken;
    }
    static void Tap(CWnd& dialog, CWnd& button) {
        dialog.SendMessage(WM_COMMAND, MAKELPARAM(button.GetDlgCtrlID(), BN_CLICKED),
                           LPARAM(button.GetSafeHwnd()));
    }
    // After every case: nothing of the check is left behind.
    void ExpectAllGivenBack() {
        EXPECT_EQ(GetOpenEditorCount(), editors_);
        EXPECT_TRUE(PlantCanTakeTheLock());
        EXPECT_EQ(doc_->GetManualWeightCheck(), nullptr);
        EXPECT_EQ(PendingMark(), -1);
    }

    Tessaro* core_ = nullptr;
    std::unique_ptr<TessaroGuiCore> guiCore_;
    std::unique_ptr<doctest::TestShell> shell_;
    std::unique_ptr<CNorvoAppDocs> app_;
    CNorvoDoc* doc_ = nullptr;
    int level_ = 0, editors_ = 0;
    size_t handled_ = 0;
};

TEST(CheckWeightText, TheWeightStandsIndentedBelowAnEmptyLine) {
    CheckWeightDlg::AddTemplate();
    EXPECT_EQ(CheckedWeightText(2, 512.346, L"g"), L"The weight of the rejected product was:\n\n" +
                                                           std::wstring(23, L' ') + L"512.35 g");
    EXPECT_EQ(CheckedWeightText(0, 99.6, L"kg").substr(64), L"100 kg");
}

TEST_F(WeighedLane, CloseBeforeTheProductArrivesWithdrawsTheMark) {
    app_->StartAcquisition();
    ASSERT_TRUE(NextImage());
    bool heldWhileOpen = true, markedWhileWaiting = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* dialog = dynamic_cast<CheckWeightDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        heldWhileOpen = !PlantCanTakeTheLock() && GetOpenEditorCount() == editors_ + 1;
        Tap(*dialog, dialog->GetRejectNext());
        EXPECT_FALSE(dialog->GetRejectNext().IsWindowVisible());  // never pressed twice
        EXPECT_EQ(dialog->GetMessageText().GetWindowText(),
                  L"Waiting for processing of next product...");
        markedWhileWaiting = PendingMark() == kWeightId;
        dialog->SendMessage(WM_COMMAND, IDCANCEL, 0);  // Escape: nothing
        EXPECT_FALSE(dialog->IsEnded());
        Tap(*dialog, dialog->GetCloseButton());
        EXPECT_TRUE(dialog->IsEnded());
    });
    RunManualWeightCheck(kWeightId);
    // A product may meet the mark while the tap's handler runs (a loaded machine can hold the
    // GUI thread that long): that product is rightly marked, and the case starts again after it.
    for (int again = 0; again < 3 && !markedWhileWaiting; ++again) {
        ASSERT_TRUE(NextImage());
        ASSERT_TRUE(NextImage());
        RunManualWeightCheck(kWeightId);
    }
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_TRUE(markedWhileWaiting);
    ExpectAllGivenBack();
    // The products that follow pass unmarked.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(NextImage());
        if (ImageInfo* image = doc_->GetCurrentImage()) {
            EXPECT_FALSE(image->manualWeightCheck);
        }
    }
}

class WeighedLaneWithoutStatistics : public WeighedLane {
protected:
    bool WithoutStatistics() const override { return true; }
};

TEST_F(WeighedLaneWithoutStatistics, TheMeasuredProductWithoutAStatisticEndsWithTheFailure) {
    std::vector<std::wstring> boxes;
    app_->StartAcquisition();
    ASSERT_TRUE(NextImage());
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
            boxes.push_back(box->GetMessageText().GetWindowText());
            box->PostMessage(WM_COMMAND, IDOK, LPARAM(box->GetButton(IDOK)->GetSafeHwnd()));
            return;
        }
        auto* dialog = dynamic_cast<CheckWeightDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        Tap(*dialog, dialog->GetRejectNext());
        // The dialog ends by itself once the marked product has been shown.
        for (int i = 0; i < 20 && !dialog->IsEnded(); ++i) EXPECT_TRUE(NextImage());
        EXPECT_TRUE(dialog->IsEnded());
        if (!dialog->IsEnded()) dialog->EndDialog(IDCANCEL);
    });
    RunManualWeightCheck(kWeightId);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Retrieval of weight value failed!");
    ExpectAllGivenBack();
}

using XWeightCheck = WeighedLane;
TEST_F(XWeightCheck, TheNextProductIsRejectedAndItsWeightShown) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    app_->StartAcquisition();
    std::wstring shown, expected;
    bool rejected = false;
    const auto steps = [&](CheckWeightDlg* dialog) {
        // The grey caption bar over the dark face, in the middle at the top.
        CRect client;
        dialog->GetClientRect(&client);
        const CPoint corner = xscreen::ScreenOf(dialog, CPoint(0, 0));
        QImage shot;
        ASSERT_TRUE(xscreen::WaitShown(
                dialog,
                [&](const QImage& s) {
                    return (s.pixel(corner.x + client.Width() - 8, corner.y + 12) & 0xFFFFFF) ==
                                   (COLOR_FRAME_GREY & 0xFFFFFF) &&
                           (s.pixel(corner.x + 8, corner.y + client.Height() - 8) & 0xFFFFFF) ==
                                   (COLOR_BG_DARK & 0xFFFFFF);
                },
                &shot));
        ui::test::SaveGallery(shot, "x-check-weight-asked");
        CRect button;
        dialog->GetRejectNext().GetClientRect(&button);
        ASSERT_TRUE(
                xscreen::Click(xscreen::ScreenOf(&dialog->GetRejectNext(), button.CenterPoint())));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return dialog->IsMarkSet(); }));
        for (int i = 0; i < 20 && dialog->GetCloseButton().GetWindowText() != L"Close"; ++i)
            ASSERT_TRUE(NextImage());
        shown = dialog->GetMessageText().GetWindowText();
        {
            // The one marked product among those the GUI stage keeps: rejected, and its weight
            // is the one shown.
            plat::CriticalSectionLock guard(core_->GetCoreLock());
            GuiIfc* gui = doc_->GetGuiProcessor();
            ASSERT_NE(gui, nullptr);
            int marked = 0;
            StatisticInfo info;
            StatisticIfc* stats = doc_->GetStatisticProcessor();
            const bool statistic = stats && stats->GetStatistic(kWeightId, info);
            for (int i = 0; i < gui->GetQueueSize(); ++i) {
                ImageInfo* image = gui->GetImage(i);
                if (!image) continue;
                if (image->manualWeightCheck) {
                    ++marked;
                    rejected = image->rejected;
                    for (const ResultInfo* r : image->GetResultInfos())
                        if (r->valueId == kWeightId && statistic)
                            expected = CheckedWeightText(info.decimalPlaces, r->value, info.unit);
                }
                image->Release();
            }
            EXPECT_EQ(marked, 1);
        }
        // The weight in white on the dark face.
        CRect text;
        dialog->GetMessageText().GetClientRect(&text);
        const CPoint origin = xscreen::ScreenOf(&dialog->GetMessageText(), CPoint(0, 0));
        ASSERT_TRUE(xscreen::WaitForScreen(
                [&](const QImage& s) {
                    int white = 0;
                    for (int y = text.Height() / 2; y < text.Height(); ++y)
                        for (int x = 0; x < text.Width(); ++x)
                            white += qGray(s.pixel(origin.x + x, origin.y + y)) > 200;
                    return white > 20;
                },
                &shot));
        ui::test::SaveGallery(shot, "x-check-weight-result");
        dialog->GetCloseButton().GetClientRect(&button);
        ASSERT_TRUE(
                xscreen::Click(xscreen::ScreenOf(&dialog->GetCloseButton(), button.CenterPoint())));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return dialog->IsEnded(); }));
    };
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* dialog = dynamic_cast<CheckWeightDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        steps(dialog);
        if (!dialog->IsEnded()) dialog->EndDialog(IDCANCEL);  // a failed step
    });
    RunManualWeightCheck(kWeightId);
    EXPECT_TRUE(rejected);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(shown, expected);
    ExpectAllGivenBack();
}

// The threshold and weight nodes' operator learns foreign material; its sensitivity was moved.
class AutoLearnLane : public WeighedLane {
protected:
    void Prepare() override {
        IniFile product(cfgtest::SystemForm(ProductFile()));
        ASSERT_TRUE(product.ReadFile());
        product.WriteInt(L"Operator0", L"AutoLearnMode", 1);
        product.WriteDouble(L"Operator0", L"Sensitivity", 30);
        ASSERT_TRUE(product.WriteFile());
    }
    void SetUp() override {
        WeighedLane::SetUp();
        if (HasFatalFailure()) return;
        host_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        host_.MoveWindow(0, 0, 1024, 768);
        host_.ShowWindow(SW_SHOW);
        CAutoLearnDlg::AddTemplate();
        ASSERT_TRUE(panel_.CreatePanel(CAutoLearnDlg::IDD, &host_));
        panel_.ShowWindow(SW_HIDE);
    }
    void TearDown() override {
        if (panel_.GetSafeHwnd()) panel_.DestroyWindow();
        host_.DestroyWindow();
        WeighedLane::TearDown();
    }
    fs::path ProductFile() const { return File("Lane0/Setup6/Product0.ini"); }
    static void Type(CWnd& panel, CNorvoEdit& edit, const wchar_t* text) {
        edit.SetWindowText(text);
        panel.SendMessage(WM_COMMAND, MAKELPARAM(edit.GetDlgCtrlID(), EN_CHANGE),
                          LPARAM(edit.GetSafeHwnd()));
    }
    // A real product through the pipe, reported to the panel as the main frame does.
    void Product() {
        ASSERT_TRUE(NextImage());
        panel_.SendMessage(CAutoLearnDlg::WM_AUTO_LEARN, 0, LPARAM(doc_));
    }
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                all[e.path().string()] = {std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            }
        return all;
    }
    CFrameWnd host_;
    CAutoLearnDlg panel_;
};

TEST_F(AutoLearnLane, TheThirdProductEnablesAcceptWhichStoresWhatWasLearned) {
    app_->StartAcquisition();
    panel_.Start(doc_, 1);
    EXPECT_TRUE(panel_.IsWindowVisible());
    EXPECT_TRUE(app_->IsEditMode());
    EXPECT_EQ(GetOpenEditorCount(), editors_ + 1);
    EXPECT_FALSE(PlantCanTakeTheLock());
    EXPECT_FALSE(panel_.GetStep2().IsWindowVisible());
    Product();
    // Another lane's document counts nothing.
    int otherDocument = 0;
    panel_.SendMessage(CAutoLearnDlg::WM_AUTO_LEARN, 0, LPARAM(&otherDocument));
    Product();
    EXPECT_EQ(panel_.GetCount(), 2);
    EXPECT_FALSE(panel_.GetAccept().IsWindowEnabled());
    Product();
    EXPECT_EQ(panel_.GetCount(), 3);
    EXPECT_TRUE(panel_.GetAccept().IsWindowEnabled());
    EXPECT_TRUE(panel_.GetStep2().IsWindowVisible());
    EXPECT_EQ(panel_.GetStep1().GetForeColor(), uint32_t(GuiColorGray));
    Product();
    EXPECT_EQ(panel_.GetCount(), 4);
    ui::test::SaveGallery(ui::test::Render(&panel_), "auto-learn-four-products");
    Tap(panel_, panel_.GetAccept());
    EXPECT_FALSE(panel_.IsWindowVisible());
    EXPECT_FALSE(app_->IsEditMode());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    EXPECT_TRUE(PlantCanTakeTheLock());
    EXPECT_EQ(doctest::Output(
                      "python3 -c \"import configparser, sys; c = configparser.ConfigParser(); "
                      "c.optionxform = str; c.read(sys.argv[1], encoding='utf-16'); "
                      "print(c['Operator0']['Sensitivity'])\" '" +
                      ProductFile().string() + "'"),
              "50\n");
}

TEST_F(AutoLearnLane, AcceptAfterTheDocumentWentAwayCancels) {
    app_->StartAcquisition();
    ASSERT_TRUE(NextImage());
    const auto before = Files();
    panel_.Start(doc_, 1);
    for (int i = 0; i < 3; ++i) Product();
    ASSERT_TRUE(panel_.GetAccept().IsWindowEnabled());
    // The lanes are rebuilt meanwhile: the panel's document is gone.
    app_->StopAcquisition();
    app_->RemoveDoc(doc_);
    doc_ = nullptr;
    Tap(panel_, panel_.GetAccept());
    EXPECT_FALSE(panel_.IsWindowVisible());
    EXPECT_FALSE(app_->IsEditMode());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    EXPECT_TRUE(PlantCanTakeTheLock());
    const auto after = Files();
    for (const auto& [path, bytes] : after) {
        const auto it = before.find(path);
        EXPECT_TRUE(it != before.end() && it->second == bytes) << path;
    }
}

TEST_F(AutoLearnLane, BottomAlignedStepsSit340PixelsLowerOnEveryShowingOnce) {
    const auto top = [](CWnd& w) {
        CRect r;
        w.GetWindowRect(&r);
        return int(r.top);
    };
    panel_.Start(doc_, 1);
    const int plain = top(panel_.GetCounter());
    Tap(panel_, panel_.GetCancel());
    GetGuiConfig().GetSettings().bottomAlignedControls = true;
    for (int i = 0; i < 2; ++i) {
        panel_.Start(doc_, 1);
        EXPECT_EQ(top(panel_.GetCounter()) - plain, 340);
        Tap(panel_, panel_.GetCancel());
    }
    GetGuiConfig().GetSettings().bottomAlignedControls = false;
    EXPECT_EQ(GetOpenEditorCount(), editors_);
}

TEST_F(AutoLearnLane, CancelAfterTenProductsLeavesEveryFileAsItWas) {
    app_->StartAcquisition();
    ASSERT_TRUE(NextImage());
    const auto before = Files();
    panel_.Start(doc_, 1);
    for (int i = 0; i < 10; ++i) Product();
    EXPECT_EQ(panel_.GetCount(), 10);
    panel_.SendMessage(WM_COMMAND, IDCANCEL, 0);  // Escape cancels
    EXPECT_FALSE(panel_.IsWindowVisible());
    EXPECT_FALSE(app_->IsEditMode());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    EXPECT_TRUE(PlantCanTakeTheLock());
    app_->StopAcquisition();
    const auto after = Files();
    for (const auto& [path, bytes] : after) {
        const auto it = before.find(path);
        EXPECT_TRUE(it != before.end() && it->second == bytes) << path;
    }
    EXPECT_EQ(after.size(), before.size());
    // Shown again, every step starts afresh.
    panel_.Start(doc_, 1);
    EXPECT_EQ(panel_.GetCount(), 0);
    EXPECT_FALSE(panel_.GetAccept().IsWindowEnabled());
    EXPECT_EQ(panel_.GetStep1().GetForeColor(), 0xFFFFFFFFu);
    Tap(panel_, panel_.GetCancel());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
}

// A weight learning panel on the weighed product, fed each product as the main frame does.
template <class P, UINT kMessage>
class WeightPanelLane : public AutoLearnLane {
protected:
    void SetUp() override {
        AutoLearnLane::SetUp();
        if (HasFatalFailure()) return;
        P::AddTemplate();
        ASSERT_TRUE(learn_.CreatePanel(P::IDD, &host_));
        learn_.ShowWindow(SW_HIDE);
    }
    void TearDown() override {
        if (learn_.GetSafeHwnd()) learn_.DestroyWindow();
        AutoLearnLane::TearDown();
    }
    // A product measured after this call: the reports already in are served first. A backlog
    // of earlier reports would let the panel count a group whose products the node never saw
    // (its weight refused for want of a learning image, the old line kept).
    void Weighed() {
        while (shell_->posts.size() > handled_) ASSERT_TRUE(NextImage());
        ASSERT_TRUE(NextImage());
        learn_.SendMessage(kMessage, 0, LPARAM(doc_));
    }
    // The tare of 20 set; the gross weight is asked for at the third product, and one below
    // the tare (a negative net weight) is refused.
    void TareAndThreeProducts() {
        Type(learn_, learn_.GetTare(), L"20");
        SetTare();
        EXPECT_TRUE(app_->IsEditMode());
        Weighed();
        Weighed();
        EXPECT_FALSE(learn_.GetGross(1).IsWindowVisible());
        Weighed();
        EXPECT_EQ(learn_.GetCount(1), 3);
        EXPECT_TRUE(learn_.GetGross(1).IsWindowVisible());
        Type(learn_, learn_.GetGross(1), L"19.5");
        EXPECT_FALSE(learn_.GetSetGross(1).IsWindowEnabled());
    }
    // The tare in the moving-average value's limits; -1 without the value.
    double StoredTare() {
        plat::CriticalSectionLock guard(GetGuiCore()->GetCoreLock());
        PhysicalValueDescription* value = pvpanel::FindValue(doc_, kWeightId);
        int tare = 0, offset = 0;
        if (!value || !WeightTareAndOffsetSlots(10, tare, offset)) return -1;
        PhysicalValueLimits limits;
        value->ReadLimits(limits);
        return limits.Value(tare);
    }
    // The set tare starts the node's learning: the trace lines before it are of images the
    // node does not count.
    void SetTare() {
        learningFrom_ = testsupport::TraceLineCount();
        Tap(learn_, learn_.GetSetTare());
    }
    P learn_;
    size_t learningFrom_ = 0;
};

// The weighed product's operator learns its weight line from two groups.
class WeightLearningLane
    : public WeightPanelLane<CLearnWeightDlg, CLearnWeightDlg::WM_LEARN_WEIGHT> {
protected:
    void Prepare() override {
        IniFile product(cfgtest::SystemForm(ProductFile()));
        ASSERT_TRUE(product.ReadFile());
        product.WriteInt(L"Operator0", L"AutoLearnMode", 2);
        ASSERT_TRUE(product.WriteFile());
    }
    // The grey-value sums of the images the node has taken since the tare was set, from its
    // trace lines.
    std::vector<double> TakenSums() const {
        constexpr std::string_view kTaken = "GrayValueSum: ";
        std::vector<double> sums;
        for (const std::string& line : testsupport::TraceLinesFrom(learningFrom_)) {
            const size_t at = line.find(kTaken);
            if (at != std::string::npos)
                sums.push_back(std::strtod(line.c_str() + at + kTaken.size(), nullptr));
        }
        return sums;
    }
    static double Mean(const std::vector<double>& v, size_t from, size_t to) {
        double total = 0;
        for (size_t i = from; i < to; ++i) total += v[i];
        return to > from ? total / double(to - from) : 0;
    }
    // True where every split the node may have made between the groups leaves the second
    // group images, and a mean grey-value sum that is not the first group's.
    bool GroupsApart(const std::vector<double>& sums) const {
        for (size_t split = splitFrom_; split <= splitTo_; ++split)
            if (split >= sums.size() || Mean(sums, 0, split) == Mean(sums, split, sums.size()))
                return false;
        return true;
    }
    // Sets the group's gross weight once the node has taken images of it, and for the second
    // group ones whose mean grey-value sum is not the first group's. The reports the panel
    // counts may be of images that entered the pipe before the learning began, and the demo
    // lane's images repeat a cycle of six sums (whole cycles have one mean): on a loaded
    // machine a group could have no image in the node or the first group's very mean, and the
    // node refuses such a weight (the old line kept). An image the node takes while the
    // weight is set may fall in either group: the split lies between the counts before and
    // after.
    void SetGross(int group) {
        EXPECT_TRUE(xscreen::WaitUntil(
                [&] {
                    const std::vector<double> sums = TakenSums();
                    return group == 1 ? !sums.empty() : GroupsApart(sums);
                },
                60000))
                << "the node takes images of group " << group
                << (group == 1 ? "" : " whose mean is not the first group's");
        const size_t before = TakenSums().size();
        Tap(learn_, learn_.GetSetGross(group));
        if (group == 1) splitFrom_ = before, splitTo_ = TakenSums().size();
    }
    size_t splitFrom_ = 0, splitTo_ = 0;
    double Stored(const wchar_t* key) {
        IniFile file(cfgtest::SystemForm(File("Lane0/Setup6/WeightLin.ini")));
        EXPECT_TRUE(file.ReadFile());
        return file.ReadDouble(L"WeightCalculation", key, -12345);
    }
};

TEST_F(WeightLearningLane, TwoGroupsFitTheLineAndTheTareIsStored) {
    app_->StartAcquisition();
    learn_.ShowForLearning(doc_, 0, kWeightId);
    EXPECT_EQ(GetOpenEditorCount(), editors_ + 1);
    EXPECT_FALSE(learn_.GetSetTare().IsWindowEnabled());  // an empty tare is none
    Type(learn_, learn_.GetTare(), L"0");
    EXPECT_TRUE(learn_.GetSetTare().IsWindowEnabled());
    TareAndThreeProducts();
    // Another lane's product counts into no group.
    int otherDocument = 0;
    learn_.SendMessage(CLearnWeightDlg::WM_LEARN_WEIGHT, 0, LPARAM(&otherDocument));
    EXPECT_EQ(learn_.GetCount(1), 3);
    Type(learn_, learn_.GetGross(1), L"500");
    SetGross(1);
    for (int i = 0; i < 10; ++i) Weighed();
    EXPECT_EQ(learn_.GetCount(1), 3);
    EXPECT_EQ(learn_.GetCount(2), 10);
    EXPECT_TRUE(learn_.GetCounter(2).m_pending);  // ten: the group is complete
    EXPECT_FALSE(learn_.GetCounter(1).m_pending);
    ui::test::SaveGallery(ui::test::Render(&learn_), "learn-weight-second-group");
    Type(learn_, learn_.GetGross(2), L"600");
    EXPECT_FALSE(learn_.GetAccept().IsWindowEnabled());
    SetGross(2);
    EXPECT_TRUE(learn_.GetAccept().IsWindowEnabled());
    Tap(learn_, learn_.GetAccept());
    EXPECT_FALSE(learn_.IsWindowVisible());
    EXPECT_FALSE(app_->IsEditMode());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    EXPECT_TRUE(PlantCanTakeTheLock());
    // The fitted line, not the sample's gram per 1000 of grey sum.
    EXPECT_NE(Stored(L"WeightM"), 0.001);
    EXPECT_NE(Stored(L"WeightM"), -12345);
    // The moving-average value keeps the tare in its limits as the zone values do.
    EXPECT_EQ(StoredTare(), 20.0);
}

TEST_F(WeightLearningLane, CancelAfterTheFirstGroupLeavesEveryFileAsItWas) {
    app_->StartAcquisition();
    ASSERT_TRUE(NextImage());
    const auto before = Files();
    learn_.ShowForLearning(doc_, 0, kWeightId);
    Type(learn_, learn_.GetTare(), L"20");
    SetTare();
    for (int i = 0; i < 3; ++i) Weighed();
    Type(learn_, learn_.GetGross(1), L"500");
    SetGross(1);
    learn_.SendMessage(WM_COMMAND, IDCANCEL, 0);  // Escape cancels
    EXPECT_FALSE(learn_.IsWindowVisible());
    EXPECT_FALSE(app_->IsEditMode());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    app_->StopAcquisition();
    const auto after = Files();
    for (const auto& [path, bytes] : after) {
        const auto it = before.find(path);
        EXPECT_TRUE(it != before.end() && it->second == bytes) << path;
    }
}

// The weighed product on the logarithmic weight node: one group teaches its absorption factor.
class LogWeightLearningLane
    : public WeightPanelLane<CLearnWeightLnDlg, CLearnWeightLnDlg::WM_LEARN_WEIGHT_LN> {
protected:
    static constexpr double kStartFactor = 1234.5;
    void Prepare() override {
        {
            IniFile product(cfgtest::SystemForm(ProductFile()));
            ASSERT_TRUE(product.ReadFile());
            product.WriteInt(L"Operator0", L"AutoLearnMode", 4);
            ASSERT_TRUE(product.WriteString(L"Node3", L"IniFile", L"WeightLn,WeightLn.ini", true));
            ASSERT_TRUE(product.WriteFile());
        }
        fs::copy_file(File("Lane0/Setup6/WeightLin.ini"), NodeFile());
        IniFile node(cfgtest::SystemForm(NodeFile()));
        ASSERT_TRUE(node.ReadFile());
        ASSERT_TRUE(node.WriteFormat(L"WeightCalculation", L"WeightMyRho", L"%.20g", kStartFactor));
        ASSERT_TRUE(node.WriteFile());
    }
    fs::path NodeFile() const { return File("Lane0/Setup6/WeightLn.ini"); }
    // The weight of the product the document shows.
    double ShownWeight() {
        plat::CriticalSectionLock guard(core_->GetCoreLock());
        ImageInfo* image = doc_->GetCurrentImage();
        if (!image) return -1;
        for (const ResultInfo* r : image->GetResultInfos())
            if (r->valueId == kWeightId) return r->value;
        return -1;
    }
};

TEST_F(LogWeightLearningLane, OneGroupTeachesTheFactorAndTheNextProductsWeighOnIt) {
    app_->StartAcquisition();
    learn_.ShowForLearning(doc_, 0, kWeightId);
    EXPECT_EQ(GetOpenEditorCount(), editors_ + 1);
    CWnd* finished = learn_.GetDlgItem(3613);
    ASSERT_NE(finished, nullptr);
    EXPECT_FALSE(finished->IsWindowVisible());
    TareAndThreeProducts();
    Type(learn_, learn_.GetGross(1), L"520");
    EXPECT_FALSE(learn_.GetAccept().IsWindowEnabled());
    Tap(learn_, learn_.GetSetGross(1));
    EXPECT_TRUE(finished->IsWindowVisible());
    EXPECT_TRUE(learn_.GetAccept().IsWindowEnabled());
    ui::test::SaveGallery(ui::test::Render(&learn_), "learn-weight-ln-finished");
    Tap(learn_, learn_.GetAccept());
    EXPECT_FALSE(learn_.IsWindowVisible());
    EXPECT_FALSE(app_->IsEditMode());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    EXPECT_TRUE(PlantCanTakeTheLock());
    IniFile node(cfgtest::SystemForm(NodeFile()));
    ASSERT_TRUE(node.ReadFile());
    const double factor = node.ReadDouble(L"WeightCalculation", L"WeightMyRho", kStartFactor);
    EXPECT_NE(factor, kStartFactor);
    EXPECT_EQ(node.ReadDouble(L"WeightCalculation", L"WeightOffset", -1), 0.0);
    // The demo products are alike: the next ones weigh what was taught, 520 less the tare.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(NextImage());
        EXPECT_NEAR(ShownWeight(), 500.0, 1.0) << i;
    }
    EXPECT_EQ(StoredTare(), 20.0);
    app_->StopAcquisition();
}

// The main panel on the weighed product; `Operators` detection functions, the first learning
// foreign material at a sensitivity of 37.5 in tenths.
class SensitivityLane : public AutoLearnLane {
protected:
    virtual int Operators() const { return 1; }
    void Prepare() override {
        IniFile product(cfgtest::SystemForm(ProductFile()));
        ASSERT_TRUE(product.ReadFile());
        product.WriteInt(L"Operator0", L"AutoLearnMode", 1);
        product.WriteInt(L"Operator0", L"SensitivityResolution", 1000);
        product.WriteDouble(L"Operator0", L"Sensitivity", 37.5);
        for (int i = 1; i < Operators(); ++i) {
            const std::wstring name = L"Operator" + std::to_wstring(i);
            product.WriteString(L"Operator", name, name, true);
            product.WriteString(name, L"Name", L"Check " + std::to_wstring(i), true);
            product.WriteInt(name.c_str(), L"UniqueID", i);
        }
        ASSERT_TRUE(product.WriteFile());
    }
    void SetUp() override {
        AutoLearnLane::SetUp();
        if (HasFatalFailure()) return;
        touch::SetUserLevelSource([] { return GetGuiConfig().GetUserLevel(); });
        CMainDlg::AddTemplates();
        main_ = std::make_unique<CMainDlg>();
        ASSERT_TRUE(main_->CreatePanel(CMainDlg::IDD, &host_));
        main_->ShowDialog();
        main_->SendMessage(WM_COMMAND, CMainDlg::IDC_TAB_SENSITIVITY, 0);
    }
    void TearDown() override {
        if (main_ && main_->GetSafeHwnd()) main_->DestroyWindow();
        main_.reset();
        touch::SetUserLevelSource(nullptr);
        AutoLearnLane::TearDown();
    }
    double StoredSensitivity() {
        IniFile product(cfgtest::SystemForm(ProductFile()));
        EXPECT_TRUE(product.ReadFile());
        return product.ReadDouble(L"Operator0", L"Sensitivity", -1);
    }
    std::unique_ptr<CMainDlg> main_;
};

TEST_F(SensitivityLane, TheSliderWorksInTenthsAndEveryChangeReachesTheOperatorAndTheImage) {
    CSensitivityTabDlg& tab = main_->GetSensitivityTab();
    ASSERT_TRUE(tab.IsWindowVisible());
    EXPECT_FALSE(main_->GetMainTab().IsWindowVisible());
    EXPECT_EQ(tab.GetRowCount(), 1);
    EXPECT_FALSE(tab.IsScrollBarShown());
    SensitivityRow& row = *tab.GetRow(0);
    EXPECT_EQ(row.m_slider.GetMaximum(), 1000);
    EXPECT_EQ(row.m_slider.GetPos(), 375);
    CNorvoButton& autoLearn = main_->GetButton(CMainDlg::IDC_AUTO_LEARN);
    EXPECT_TRUE(autoLearn.IsWindowVisible());
    EXPECT_TRUE(autoLearn.IsWindowEnabled());
    // A shown image, then the slider one tenth on: stored, and the image judged again.
    app_->StartAcquisition();
    ASSERT_TRUE(NextImage());
    app_->StopAcquisition();
    row.m_slider.SetPos(376);
    tab.SendMessage(WM_SLIDER_VALUE, 0, LPARAM(&row.m_slider));
    EXPECT_DOUBLE_EQ(StoredSensitivity(), 37.6);
    // The judged copy reaches the GUI stage (other products may still follow it there).
    const auto rejudged = [&] {
        plat::CriticalSectionLock guard(core_->GetCoreLock());
        GuiIfc* gui = doc_->GetGuiProcessor();
        bool copy = false;
        for (int i = 0; gui && i < gui->GetQueueSize(); ++i)
            if (ImageInfo* image = gui->GetImage(i)) {
                copy = copy || image->reprocessedCopy;
                image->Release();
            }
        return copy;
    };
    EXPECT_TRUE(xscreen::WaitUntil(rejudged, 60000));
    ui::test::SaveGallery(ui::test::Render(main_.get()), "sensitivity-tab-one-operator");
    // The only operator that learns switched off: nothing left to learn.
    Tap(tab, row.m_enable);
    EXPECT_FALSE(row.m_enable.GetCheck());
    EXPECT_FALSE(row.m_slider.IsWindowEnabled());
    EXPECT_FALSE(autoLearn.IsWindowEnabled());
    EXPECT_FALSE(doc_->GetOperator(0)->IsEnabled());
    Tap(tab, row.m_enable);
    EXPECT_TRUE(row.m_slider.IsWindowEnabled());
    EXPECT_TRUE(autoLearn.IsWindowEnabled());
    // The service level's reset: 50, the slider at 500.
    ASSERT_TRUE(row.m_reset.IsWindowVisible());
    Tap(tab, row.m_reset);
    EXPECT_EQ(row.m_slider.GetPos(), 500);
    EXPECT_DOUBLE_EQ(StoredSensitivity(), 50);
    // "Auto-Learn..." opens nothing without the learning panel of the main frame, and the main
    // tab takes the tab's place again.
    main_->SendMessage(WM_COMMAND, CMainDlg::IDC_TAB_MAIN, 0);
    EXPECT_FALSE(tab.IsWindowVisible());
    EXPECT_FALSE(autoLearn.IsWindowVisible());
}

class NineOperators : public SensitivityLane {
protected:
    int Operators() const override { return 9; }
};
TEST_F(NineOperators, MoreThanAPageShowTheScrollBarAndScrollByRows) {
    CSensitivityTabDlg& tab = main_->GetSensitivityTab();
    EXPECT_EQ(tab.GetRowCount(), 9);
    EXPECT_TRUE(tab.IsScrollBarShown());
    CRect before, after;
    tab.GetRow(8)->m_slider.GetWindowRect(&before);
    tab.SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);  // only two rows below the page
    EXPECT_EQ(tab.GetPosition(), 2);
    tab.GetRow(8)->m_slider.GetWindowRect(&after);
    EXPECT_EQ(before.top - after.top, 2 * SensitivityRow::kRowPitch);
    tab.SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);  // already at the last page
    EXPECT_EQ(tab.GetPosition(), 2);
    tab.SendMessage(WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(tab.GetPosition(), 1);
}

class ManyOperators : public SensitivityLane {
protected:
    int Operators() const override { return 300; }
};
TEST_F(ManyOperators, AtMost256RowsAreShown) {
    CSensitivityTabDlg& tab = main_->GetSensitivityTab();
    EXPECT_EQ(tab.GetRowCount(), CSensitivityTabDlg::kMaxRows);
    EXPECT_EQ(tab.GetRow(CSensitivityTabDlg::kMaxRows), nullptr);
    EXPECT_TRUE(tab.GetRow(255)->m_enable.IsWindowVisible());
}

// The rejecter setup of the weighed product's reject stage.
class RejecterSetup : public AutoLearnLane {
protected:
    // Two banks for the lane, and a reject stage for the product.
    void Prepare() override {
        const auto write = [this](const char* path,
                                  std::initializer_list<std::array<const wchar_t*, 3>> keys) {
            IniFile file(cfgtest::SystemForm(File(path)));
            file.ReadFile();
            for (const auto& k : keys) ASSERT_TRUE(file.WriteString(k[0], k[1], k[2], true));
            ASSERT_TRUE(file.WriteFile());
        };
        write("Lane0/Lane0.ini", {{L"RejectSystem", L"RS", L"RejectSystem.ini"}});
        write("Lane0/RejectSystem.ini", {{L"RejectBank", L"Bank0", L"1"},
                                         {L"RejectBank", L"Bank1", L"1"},
                                         {L"Bank0", L"Name", L"Glass"},
                                         {L"Bank0", L"FirstRejecter", L"1"},
                                         {L"Bank1", L"Name", L"Metal"},
                                         {L"Bank1", L"FirstRejecter", L"3"}});
        write("Lane0/Setup6/Reject.ini", {{L"Rejecter", L"Verbose", L"0"}});
        write("Lane0/Setup6/Product0.ini", {{L"Rejecter", L"Rejecter", L"Reject.ini"}});
    }
    void SetUp() override {
        AutoLearnLane::SetUp();
        if (HasFatalFailure()) return;
        CRejectSetupDlg::AddTemplate();
        ASSERT_TRUE(setup_.CreatePanel(CRejectSetupDlg::IDD, &host_));
        setup_.ShowWindow(SW_HIDE);
    }
    void TearDown() override {
        if (setup_.GetSafeHwnd()) setup_.DestroyWindow();
        AutoLearnLane::TearDown();
    }
    RejectIfc* Stage() { return doc_->GetRejectProcessor(); }
    void Edit(CPropListItem* row, const wchar_t* text) {
        row->value = text;
        row->edited = true;
        setup_.SendMessage(WM_PROPLIST_TEXT, WPARAM(row), 0);
    }
    CRejectSetupDlg setup_;
};

TEST_F(RejecterSetup, BanksAndAcceptSignalAreListedAndDistancesStoredInRange) {
    RejectIfc* stage = Stage();
    ASSERT_NE(stage, nullptr);
    const int banks = stage->GetBankCount();
    ASSERT_EQ(banks, 2);
    setup_.ShowDialog();
    EXPECT_EQ(GetOpenEditorCount(), editors_ + 1);
    EXPECT_FALSE(PlantCanTakeTheLock());
    EXPECT_FALSE(setup_.GetSecondaryLearn().IsWindowVisible());
    ASSERT_EQ(setup_.GetList().Records().size(), size_t(4 * banks + 3));
    ASSERT_EQ(setup_.GetRows().size(), size_t(banks + 1));
    EXPECT_EQ(setup_.GetRows().back().name, nullptr);
    EXPECT_TRUE(setup_.GetOk().IsWindowEnabled());
    // Text is refused and marked; the number outside the range is stored as the stage keeps it.
    CPropListItem* first = setup_.GetRows()[0].distance;
    Edit(first, L"abc");
    EXPECT_TRUE(first->highlighted);
    EXPECT_FALSE(setup_.GetOk().IsWindowEnabled());
    Edit(first, L"50");
    EXPECT_FALSE(first->highlighted);
    Edit(setup_.GetRows().back().distance, L"20000");
    Tap(setup_, setup_.GetOk());
    EXPECT_FALSE(setup_.IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    EXPECT_TRUE(PlantCanTakeTheLock());
    EXPECT_EQ(stage->BankDistance(0, -1), 100);
    EXPECT_EQ(stage->GetAcceptSignalDistance(), 12000);
    // Shown again: what the stage keeps.
    setup_.ShowDialog();
    EXPECT_EQ(setup_.GetRows()[0].distance->value, L"100");
    Tap(setup_, setup_.GetCancel());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
}

TEST_F(RejecterSetup, WithoutADocumentNoRejecterIsConfigured) {
    app_->SetActiveDoc(nullptr);
    setup_.ShowDialog();
    EXPECT_TRUE(setup_.GetNoneText().IsWindowVisible());
    EXPECT_FALSE(setup_.GetList().IsWindowVisible());
    EXPECT_FALSE(setup_.GetOk().IsWindowEnabled());
    ui::test::SaveGallery(ui::test::Render(&setup_), "rejecter-setup-none");
    Tap(setup_, setup_.GetCancel());
    EXPECT_FALSE(setup_.IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
}

// The lane's box detect bank on rejecter 3: its rows stand between the banks and the accept
// signal, and its button arms the learn, which the status bar shows until the rejecter reports.
class RejecterSetupWithBoxDetect : public RejecterSetup {
protected:
    void Prepare() override {
        RejecterSetup::Prepare();
        IniFile system(cfgtest::SystemForm(File("Lane0/RejectSystem.ini")));
        ASSERT_TRUE(system.ReadFile());
        for (const auto& [key, value] : {std::pair{L"Name", L"Check"},
                                         {L"FirstRejecter", L"5"},
                                         {L"Type", L"2"},
                                         {L"Distance", L"2000"}})
            ASSERT_TRUE(system.WriteString(L"BoxDetectBank", key, value, true));
        ASSERT_TRUE(system.WriteFile());
    }
    void SetUp() override {
        for (int code :
             {EVENT_SECONDARY_CHECK_AUTOLEARN_FEED, EVENT_SECONDARY_CHECK_AUTOLEARN_DONE})
            table_.SetText(EVENT_TEXT_BASE_ID + code, L"Secondary Check Auto-Learn");
        SetEventTable(&table_);
        RejecterSetup::SetUp();
    }
    void TearDown() override {
        RejecterSetup::TearDown();
        SetEventTable(nullptr);
    }
    bool Active(int code) {
        plat::CriticalSectionLock guard(EventLock());
        const EventEntry* entry = table_.Find(code);
        return entry && entry->active;
    }
    OrderedEventTable table_{
            {EVENT_SECONDARY_CHECK_AUTOLEARN_FEED, EVENT_SECONDARY_CHECK_AUTOLEARN_DONE}};
    testsupport::SinkOverride<EventSinkFn> sink_{EventSink, &StatusBarEventHandler};
};

TEST_F(RejecterSetupWithBoxDetect, TheButtonAppliesTheRowsAndTheReportedDistanceIsStored) {
    RejectIfc* stage = Stage();
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(stage->HasBoxDetect());
    setup_.ShowDialog();
    EXPECT_TRUE(setup_.GetSecondaryLearn().IsWindowVisible());
    ASSERT_EQ(setup_.GetList().Records().size(), size_t(4 * 3 + 3));
    ASSERT_EQ(setup_.GetRows().size(), 4u);
    const auto& box = setup_.GetRows()[2];
    ASSERT_NE(box.name, nullptr);
    EXPECT_EQ(box.name->value, L"Check");
    EXPECT_EQ(box.distance->value, L"2000");
    Edit(box.distance, L"1500");
    Tap(setup_, setup_.GetSecondaryLearn());
    EXPECT_FALSE(setup_.IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
    EXPECT_TRUE(PlantCanTakeTheLock());
    EXPECT_EQ(stage->BoxDetectDistance(-1), 1500);
    Rejecter* rejecter = GetMachine()->GetRejecter();
    ASSERT_NE(rejecter, nullptr);
    EXPECT_TRUE(rejecter->GetRejecterFlag(4));
    EXPECT_TRUE(Active(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED));
    EXPECT_FALSE(Active(EVENT_SECONDARY_CHECK_AUTOLEARN_DONE));

    // The rejecter measured the product to the check's photo eye.
    const Rejecter::RejecterUser user = rejecter->GetRejecterUser(4);
    ASSERT_NE(user.AutoLearnCallback, nullptr);
    user.AutoLearnCallback(640, user.CallbackUser);
    EXPECT_FALSE(Active(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED));
    EXPECT_TRUE(Active(EVENT_SECONDARY_CHECK_AUTOLEARN_DONE));
    EXPECT_EQ(stage->BoxDetectDistance(-1), 640);
    IniFile system(cfgtest::SystemForm(File("Lane0/RejectSystem.ini")));
    ASSERT_TRUE(system.ReadFile());
    EXPECT_EQ(system.ReadInt(L"BoxDetectBank", L"Distance", -1), 640);
    // Shown again: the learned distance.
    setup_.ShowDialog();
    EXPECT_EQ(setup_.GetRows()[2].distance->value, L"640");
    Tap(setup_, setup_.GetCancel());
    EXPECT_EQ(GetOpenEditorCount(), editors_);
}

// Learn Weight follows the operator's learning: foreign material has no weight panel.
bool LearnWeightShown(CFrameWnd& host, CNorvoDoc* doc) {
    CWeightMovingAvgDlg::AddTemplate();
    CWeightMovingAvgDlg panel;
    EXPECT_TRUE(panel.CreatePanel(CWeightMovingAvgDlg::IDD, &host));
    panel.ShowForValue(doc, 0, 0);
    const bool shown = panel.GetLearnWeight().IsWindowVisible();
    panel.HideDialog();
    panel.DestroyWindow();
    return shown;
}
TEST_F(AutoLearnLane, ForeignMaterialLearningHidesLearnWeight) {
    EXPECT_FALSE(LearnWeightShown(host_, doc_));
    EXPECT_EQ(GetOpenEditorCount(), editors_);
}
TEST_F(WeightLearningLane, WeightLearningShowsLearnWeight) {
    EXPECT_TRUE(LearnWeightShown(host_, doc_));
}

// The program's main frame on the learning product: its panels, its lane views, the fetch
// threads' reports, as the operator has them on the screen.
using XAutoLearn = AutoLearnLane;
TEST_F(XAutoLearn, TheMainPanelsButtonOpensThePanelThatCountsAndAcceptsTheLearning) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    RegisterAppResources();
    touch::SetUserLevelSource([] { return GetGuiConfig().GetUserLevel(); });
    app_->RemoveAllDocs();
    testsupport::ScratchFolder scratch{"xautolearn"};
    MainFrameSettings settings;
    settings.upsPipePath = (scratch / "NorvoUpsPipe").string();
    auto frame = std::make_unique<CMainFrame>(settings);
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
    app_->SetShell(frame.get());
    app_->InitDocuments();
    ASSERT_FALSE(app_->GetDocs().empty());
    doc_ = app_->GetDocs()[0];
    app_->SetActiveDoc(doc_);
    frame->LoadDialogs();
    frame->MoveWindow(0, 0, 1024, 768);
    frame->ShowWindow(SW_SHOW);
    const auto finish = [&] {
        app_->StopAcquisition();
        app_->RemoveAllDocs();
        app_->SetShell(shell_.get());
        frame->DestroyWindow();
        frame.reset();
        touch::SetUserLevelSource(nullptr);
    };
    auto* main = dynamic_cast<CMainDlg*>(frame->GetPanel(Panel::Main));
    auto* learn = dynamic_cast<CAutoLearnDlg*>(frame->GetPanel(Panel::AutoLearn));
    if (!main || !learn) {
        ADD_FAILURE() << "no main or auto-learn panel";
        return finish();
    }
    const auto tap = [](CWnd& w) {
        CRect r;
        w.GetClientRect(&r);
        return xscreen::Click(xscreen::ScreenOf(&w, r.CenterPoint()));
    };
    const auto steps = [&] {
        ASSERT_TRUE(xscreen::WaitShown(main, [](const QImage&) { return true; }));
        CWnd* sensitivity = main->GetDlgItem(CMainDlg::IDC_TAB_SENSITIVITY);
        ASSERT_NE(sensitivity, nullptr);
        ASSERT_TRUE(tap(*sensitivity));
        ASSERT_TRUE(
                xscreen::WaitUntil([&] { return main->GetSensitivityTab().IsWindowVisible(); }));
        CNorvoButton& autoLearn = main->GetButton(CMainDlg::IDC_AUTO_LEARN);
        ASSERT_TRUE(xscreen::WaitUntil([&] { return autoLearn.IsWindowEnabled(); }));
        QImage shot;
        xscreen::WaitForScreen([](const QImage&) { return true; }, &shot);
        ui::test::SaveGallery(shot, "x-sensitivity-tab");
        ASSERT_TRUE(tap(autoLearn));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return learn->IsWindowVisible(); }));
        EXPECT_FALSE(main->IsWindowVisible());
        app_->StartAcquisition();
        ASSERT_TRUE(xscreen::WaitUntil([&] { return learn->GetCount() >= 3; }, 60000));
        app_->StopAcquisition();
        ASSERT_TRUE(xscreen::WaitUntil([&] { return learn->GetAccept().IsWindowEnabled(); }));
        // The step 2 text on the panel, in white on its blue face, below the count's display
        // (light grey with dark digits).
        CRect step, count;
        learn->GetStep2().GetClientRect(&step);
        learn->GetCounter().GetClientRect(&count);
        const CPoint origin = xscreen::ScreenOf(&learn->GetStep2(), CPoint(0, 0));
        const CPoint lcd = xscreen::ScreenOf(&learn->GetCounter(), CPoint(0, 0));
        ASSERT_TRUE(xscreen::WaitForScreen(
                [&](const QImage& s) {
                    int white = 0, grey = 0, dark = 0;
                    for (int y = 0; y < step.Height(); ++y)
                        for (int x = 0; x < step.Width(); ++x)
                            white += qGray(s.pixel(origin.x + x, origin.y + y)) > 220;
                    for (int y = 0; y < count.Height(); ++y)
                        for (int x = 0; x < count.Width(); ++x) {
                            const QRgb p = s.pixel(lcd.x + x, lcd.y + y);
                            grey += (p & 0xFFFFFF) == 0xC0C0C0;
                            dark += qGray(p) < 60;
                        }
                    return white > 20 && grey > count.Width() && dark > 20;
                },
                &shot));
        ui::test::SaveGallery(shot, "x-auto-learn-accept");
        ASSERT_TRUE(tap(learn->GetAccept()));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return main->IsWindowVisible(); }));
        EXPECT_FALSE(learn->IsWindowVisible());
        EXPECT_FALSE(app_->IsEditMode());
        EXPECT_EQ(GetOpenEditorCount(), editors_);
        IniFile product(cfgtest::SystemForm(ProductFile()));
        ASSERT_TRUE(product.ReadFile());
        EXPECT_EQ(product.ReadDouble(L"Operator0", L"Sensitivity", -1), 50.0);
    };
    steps();
    if (learn->IsWindowVisible()) learn->SendMessage(WM_COMMAND, CAutoLearnDlg::IDC_CANCEL, 0);
    finish();
}

}  // namespace
