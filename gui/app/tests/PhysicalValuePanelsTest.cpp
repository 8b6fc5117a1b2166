// The limits panels of the physical values on the fat-analysis sample: the real core, its real
// chemical-lean node and its files. What a panel accepts is what the files hold and the node
// judges by afterwards, recorded once; what it refuses leaves files and records alone.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <cwchar>
#include <ctime>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "gui/setup/limits/AutoZeroDlg.h"
#include "gui/setup/limits/ZOISetpointsDlg.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/host/GuiCore.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/NorvoDoc.h"
#include "gui/screens/panels/DisplayOptionsDlg.h"
#include "gui/screens/viewers/ImageFileDlgs.h"
#include "gui/screens/panels/LoadImageDlg.h"
#include "gui/repository/ProgramRepository.h"
#include "imagefile/KQFFile.h"
#include "imagefile/KQFFormat.h"
#include "platform/file/File.h"
#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/controls/ControlNavigator.h"
#include "gui/setup/limits/WeightSetupDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/repository/ImageRepository.h"
#include "Base/testsupport/ScratchFolder.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "gui/services/ShiftMinutes.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/testsupport/XScreen.h"
#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/nodes/analysis/ChemicalLean.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/system/Tessaro.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the tests compare exact bytes, UTF-16 text included. A path that cannot
// be opened gives an empty string and no failure, because the stream iterators then stand at the
// end from the start. Use it for files that the sample copy is known to contain.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the whole file, changes one key and writes it back, so the other keys are carried over. An
// ASSERT in a void helper leaves only the helper: the test is marked as failed, but the caller's
// next line still runs.
void SetIni(const fs::path& path, const wchar_t* section, const wchar_t* key, int value) {
    IniFile file(cfgtest::SystemForm(path));
    ASSERT_TRUE(file.ReadFile());
    file.WriteInt(section, key, value);
    ASSERT_TRUE(file.WriteFile());
}

// Lane 0 of a copy of a sample under the real core and its document; the panels on a frame.
class SamplePanels : public cfgtest::ConfigFolderTest {
protected:
    // Names a folder below samples/ in the source tree. SetUp copies its contents into the test's
    // own folder, so tests may change any of the files without touching the sample.
    virtual const char* Sample() const = 0;
    // Changes to the copied files before the core reads them.
    virtual void Prepare() {}

    // The order matters: the files are copied and prepared before the core reads them, the
    // recorder is in place before the core exists, and the document, shell and host window come
    // last because they build on the core. An ASSERT that fails here ends SetUp early, but
    // googletest still runs TearDown, which must cope with members that were not set.
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        testsupport::ClearAll();
        ui::test::Start();
        // The UI module outlives the single tests, so the artwork is added once per process and
        // not once per fixture.
        static bool resources = false;
        if (!resources) {
            artwork::AddControlArtwork(ui::AppModule());
            resources = true;
        }
        // Checked before use, since building a path from a null pointer is undefined. Without the
        // variable the test fails here and creates no core.
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        fs::copy(fs::path(source) / "samples" / Sample(), dir_, fs::copy_options::recursive);
        Prepare();
        // The configuration is shared by the whole process. The level found here is put back in
        // TearDown, so that level 3 does not leak into the next test.
        level_ = GetGuiConfig().GetUserLevel();
        GetGuiConfig().SetUserLevel(3);
        // One recorder stands in for both the repository and the feed. Its events hold the journal
        // texts and its feed holds the records sent out, so a test can check that an accepted
        // change reached both exactly once.
        Repository::SetInstance(&recorder_);
        TraceFeed::SetInstance(&recorder_);
        core_ = GetOrCreateCore(Folder());
        ASSERT_NE(core_, nullptr);
        guiCore_ = std::make_unique<TessaroGuiCore>(*core_);
        SetGuiCore(guiCore_.get());
        shell_ = std::make_unique<doctest::TestShell>();
        app_ = std::make_unique<CNorvoAppDocs>();
        // The shell is set before InitDocuments makes the documents. The application keeps working
        // with it, so TearDown lets the shell go only after the application.
        app_->SetShell(shell_.get());
        app_->InitDocuments();
        ASSERT_FALSE(app_->GetDocs().empty());
        doc_ = app_->GetDocs()[0];
        host_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        host_.MoveWindow(0, 0, 1024, 768);
        host_.ShowWindow(SW_SHOW);
    }
    // The template has to be registered before CreatePanel can find it under the panel's IDD. The
    // panel becomes a child of host_, so it must be gone before the host window is destroyed:
    // panels local to a test end with its body, those kept as members need DropPanels.
    template <typename Panel>
    std::unique_ptr<Panel> Make() {
        Panel::AddTemplate();
        auto panel = std::make_unique<Panel>();
        EXPECT_TRUE(panel->CreatePanel(Panel::IDD, &host_));
        return panel;
    }
    // Takes things down against the order of SetUp. The modal handler goes first because it may
    // hold references to a test's locals, then the panels before their host window, the documents
    // before the application, and the GUI core before the core it refers to. The global pointers
    // to the recorder are cleared because it dies with the fixture.
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        DropPanels();
        host_.DestroyWindow();
        // The application is missing when SetUp stopped before making it, for example without the
        // source folder.
        if (app_) app_->RemoveAllDocs();
        app_.reset();
        shell_.reset();
        SetGuiCore(nullptr);
        guiCore_.reset();
        DeleteCore();
        Repository::SetInstance(nullptr);
        TraceFeed::SetInstance(nullptr);
        GetGuiConfig().SetUserLevel(level_);
        cfgtest::ConfigFolderTest::TearDown();
    }
    // A fixture that keeps panels as members overrides this. Left to the member destructors, they
    // would go only after TearDown had already removed the host window and the core. An override
    // in a further derived class must also call its base.
    virtual void DropPanels() {}
    // What the plant interfaces meet while a panel is open.
    bool OtherThreadTakesTheClientLock() {
        // The attempt is made on a second thread because the panel took the lock on the test's
        // thread, where a re-entrant lock would let it in again. The thread leaves the lock itself
        // if it got it, and the join makes the result readable without a race.
        bool taken = false;
        std::thread([&] {
            taken = core_->GetClientLock().TryEnter();
            if (taken) core_->GetClientLock().Leave();
        }).join();
        return taken;
    }
    // Finds the first chemical-lean node of operator 0 by its dynamic type, or null. The tests
    // call it again after a save and do not keep the pointer, so the check is made on the node
    // that is in use afterwards.
    ChemicalLean* Node() {
        Operator* op = doc_->GetOperator(0);
        if (!op) return nullptr;
        for (OperatorNodeIfc* node : op->GetNodes())
            if (auto* lean = dynamic_cast<ChemicalLean*>(node)) return lean;
        return nullptr;
    }
    // Types the text into the edit as the on-screen keyboard leaves it.
    static void Enter(CWnd& panel, CNorvoEdit& edit, const wchar_t* text) {
        // Setting the text alone is not relied on to tell the panel. EN_CHANGE is sent as well,
        // with the control's id in the low word and the notification in the high word, and the
        // panel has run its checks by the time SendMessage returns.
        edit.SetWindowText(text);
        panel.SendMessage(WM_COMMAND, MAKELPARAM(edit.GetDlgCtrlID(), EN_CHANGE),
                          LPARAM(edit.GetSafeHwnd()));
    }
    // The click goes straight to the panel and not through the button, so nothing here stops a tap
    // on a disabled button. Tests that tap a disabled OK therefore show that the command is
    // refused on the receiving side. Pumping afterwards lets posted messages take effect before
    // the next check.
    static void Tap(CWnd& panel, CWnd& button) {
        panel.SendMessage(WM_COMMAND, MAKELPARAM(button.GetDlgCtrlID(), BN_CLICKED),
                          LPARAM(button.GetSafeHwnd()));
        ui::PumpUntilIdle();
    }
    // A product image as the main frame hands it on, with the value's result (none for a
    // negative id).
    static ImageInfo* Product(double weight, int valueId = 0) {
        ImageInfo* image = doctest::MakeImage(8, 8);
        if (valueId >= 0) {
            auto* result = new ResultInfo();
            result->AddRef();
            result->valueId = valueId;
            result->value = weight;
            image->AddResultInfo(result);
        }
        return image;
    }
    // Sends the product with a reference for the panel and checks that it was given back.
    static void Pass(CWnd& panel, UINT message, ImageInfo* image, CNorvoDoc* doc) {
        // The image starts with one reference and is handed over with a second. A panel that gives
        // its own back leaves 1; a count of 2 would mean that it kept the image. The last Release
        // then frees it, so an image can be passed only once.
        image->AddRef();
        panel.SendMessage(message, WPARAM(image), LPARAM(doc));
        EXPECT_EQ(image->GetRefCount(), 1);
        image->Release();
    }
    // Answers every question with the button and keeps its text.
    void Answer(UINT button) {
        ui::test::SetModalHandler([this, button](CWnd* w) {
            auto* box = dynamic_cast<CNorvoMsgBox*>(w);
            ASSERT_NE(box, nullptr);
            questions_.push_back(box->GetMessageText().GetWindowText());
            box->PostMessage(WM_COMMAND, button, LPARAM(box->GetButton(button)->GetSafeHwnd()));
        });
    }

    // Not owned: the core belongs to GetOrCreateCore and is ended by DeleteCore.
    Tessaro* core_ = nullptr;
    std::unique_ptr<TessaroGuiCore> guiCore_;
    std::unique_ptr<doctest::TestShell> shell_;
    std::unique_ptr<CNorvoAppDocs> app_;
    // The first document of the application, which owns it. It is not to be used after
    // RemoveAllDocs.
    CNorvoDoc* doc_ = nullptr;
    CFrameWnd host_;
    doctest::Recorder recorder_;
    // The texts of the answered boxes in the order they appeared. An empty list proves that
    // nothing was asked, even though an answer stood ready.
    std::vector<std::wstring> questions_;
    int level_ = 0;
};

class FatPanels : public SamplePanels {
protected:
    const char* Sample() const override { return "fat"; }
    void SetUp() override {
        SamplePanels::SetUp();
        // An ASSERT in the base SetUp returns only from the base, so this must ask whether it
        // failed. Without the check the panel would be created on a host window that may not
        // exist.
        if (!HasFatalFailure()) cl_ = Make<CCLSetupDlg>();
    }
    void DropPanels() override { cl_.reset(); }
    fs::path ValueFile() const { return File("Lane0/Setup0/ChemicalLean.ini"); }
    std::unique_ptr<CCLSetupDlg> cl_;
};

// Fat is 100 minus lean, so the two limits also change places: MaxCL 90 is shown as the minimum 10
// and MinCL 70 as the maximum 30. A typed fat minimum of 12 must therefore reach the file as MaxCL
// 88 and leave MinCL at 70.
TEST_F(FatPanels, FatLimitsShowAsLeanTurnedAroundAndTheNodeJudgesByWhatIsAccepted) {
    ASSERT_NE(Node(), nullptr);
    EXPECT_DOUBLE_EQ(Node()->GetMinCL(), 70.0);
    const std::string before = Bytes(ValueFile());
    Answer(IDOK);
    cl_->ShowForValue(doc_, 0, 1);  // Fat: MinCL 70, MaxCL 90 shown as 10 and 30
    // An open panel counts as one open editor and holds the client lock. Both are given back when
    // it hides, whether by OK or Cancel, and the checks below come in pairs around that.
    EXPECT_EQ(GetOpenEditorCount(), 1);
    EXPECT_FALSE(OtherThreadTakesTheClientLock());
    EXPECT_EQ(cl_->GetValueName().GetWindowText(), L"Fat");
    EXPECT_EQ(cl_->GetValueName().GetForeColor(), 0xFFFF0000u);  // operator 0: entry 1
    EXPECT_EQ(cl_->GetEdit(CCLSetupDlg::IDC_MIN).GetWindowText(), L"10");
    EXPECT_EQ(cl_->GetEdit(CCLSetupDlg::IDC_MAX).GetWindowText(), L"30");
    EXPECT_EQ(cl_->GetEdit(CCLSetupDlg::IDC_OFFSET).GetWindowText(), L"0");
    EXPECT_TRUE(cl_->GetEdit(CCLSetupDlg::IDC_OFFSET).IsWindowEnabled());  // level 3
    // The selected entry is the number stored as CalibrationBody, which must still be 2 after the
    // save below.
    EXPECT_EQ(cl_->GetBody().GetCurSel(), 2);
    // OK without an edit asks, writes and records nothing.
    Tap(*cl_, cl_->GetOk());
    EXPECT_FALSE(cl_->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 0);
    EXPECT_TRUE(OtherThreadTakesTheClientLock());
    cl_->HideDialog();  // hiding a hidden panel gives nothing back twice
    EXPECT_EQ(GetOpenEditorCount(), 0);
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(Bytes(ValueFile()), before);
    EXPECT_TRUE(recorder_.events.empty());

    // Opened afresh, because the first OK closed it. This time a limit really changes, so OK has
    // to ask before it writes.
    cl_->ShowForValue(doc_, 0, 1);
    Enter(*cl_, cl_->GetEdit(CCLSetupDlg::IDC_MIN), L"12");
    Tap(*cl_, cl_->GetOk());
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0],
              L"The changes you made will reset the statistics. Do you want to proceed?");
    EXPECT_FALSE(cl_->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 0);
    // Read from disk once more, so that the check sees what was saved and not what the panel holds
    // in memory.
    IniFile file(cfgtest::SystemForm(ValueFile()));
    ASSERT_TRUE(file.ReadFile());
    EXPECT_EQ(file.ReadDouble(L"Tessaro", L"MaxCL", 0), 88.0);
    EXPECT_EQ(file.ReadDouble(L"Tessaro", L"MinCL", 0), 70.0);
    EXPECT_EQ(file.ReadInt(L"Tessaro", L"CalibrationBody", -1), 2);
    ASSERT_NE(Node(), nullptr);
    EXPECT_DOUBLE_EQ(Node()->GetMaxCL(), 88.0);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0],
              L"Configuration changed for FAT-value 'Fat' of Product 'Beef Trimmings'");
    ASSERT_EQ(recorder_.feed.size(), 1u);
    // The first number of a feed record is the event's code, the same one that the feed's Python
    // reader prints as code=10.
    EXPECT_EQ(recorder_.feed[0][0], 10);
    EXPECT_TRUE(testsupport::HasTraceContaining("Configuration changed for FAT-value 'Fat'"));
}

TEST_F(FatPanels, LimitsThatBreakTheRulesKeepOkDisabledAndChangeNothing) {
    const std::string before = Bytes(ValueFile());
    Answer(IDOK);
    // A limit is bad when it lies outside 0 to 100, and both are bad when the minimum exceeds the
    // maximum. So 0 and 101 mark only the maximum, -1 and 20 only the minimum, and 5 and 4 mark
    // both although each lies in range.
    struct Case {
        const wchar_t *min, *max;
        bool minBad, maxBad;
    } cases[] = {{L"5", L"4", true, true},
                 {L"0", L"101", false, true},
                 {L"101", L"102", true, true},
                 {L"", L"", false, false},  // empty reads 0: 0..0 is a window
                 {L"-1", L"20", true, false}};
    // Each case opens the panel anew on the stored 70 and 90 and leaves by Cancel, so no case
    // starts from the edits of the one before. The highlights are read only after both edits are
    // typed, since the first entry is still judged against the old other limit.
    for (const Case& c : cases) {
        cl_->ShowForValue(doc_, 0, 0);  // CL: 70 .. 90
        Enter(*cl_, cl_->GetEdit(CCLSetupDlg::IDC_MIN), c.min);
        Enter(*cl_, cl_->GetEdit(CCLSetupDlg::IDC_MAX), c.max);
        EXPECT_EQ(cl_->GetEdit(CCLSetupDlg::IDC_MIN).IsHighlighted(), c.minBad) << c.min;
        EXPECT_EQ(cl_->GetEdit(CCLSetupDlg::IDC_MAX).IsHighlighted(), c.maxBad) << c.max;
        EXPECT_EQ(cl_->GetOk().IsWindowEnabled() != 0, !c.minBad && !c.maxBad) << c.min;
        if (c.minBad || c.maxBad) Tap(*cl_, cl_->GetOk());  // a disabled OK does nothing
        EXPECT_TRUE(cl_->IsWindowVisible());
        // The valid case with the empty edits is cancelled too, which is why not a single question
        // may have been asked at the end.
        Tap(*cl_, cl_->GetCancel());
        EXPECT_FALSE(cl_->IsWindowVisible());
    }
    EXPECT_EQ(GetOpenEditorCount(), 0);
    EXPECT_TRUE(questions_.empty());
    EXPECT_EQ(Bytes(ValueFile()), before);
    EXPECT_TRUE(recorder_.events.empty());
    EXPECT_TRUE(recorder_.feed.empty());
}

using doctest::Output;

// The accepted change as independent readers find it: Python's configparser in the UTF-16LE
// value file, sqlite3 in the real repository's journal, the feed's Python reader on loopback.
TEST_F(FatPanels, IndependentReadersFindTheAcceptedChange) {
    // Uses a real repository and a real feed in place of the fixture's recorder. Both are locals,
    // so the global pointers to them are cleared before they go out of scope.
    testsupport::ScratchFolder work("limitpanels");
    ImageRepository repository(work.SystemPath());
    ASSERT_TRUE(repository.IsOpen());
    Repository::SetInstance(&repository);
    // The port is picked free at run time, so that runs side by side do not collide; 0 means that
    // none was found.
    const int port = doctest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    TraceFeed feed;
    feed.SetListenAddress("127.0.0.1");
    feed.SetListenPort(uint16_t(port));
    feed.Start();
    TraceFeed::SetInstance(&feed);

    Answer(IDOK);
    cl_->ShowForValue(doc_, 0, 0);
    Enter(*cl_, cl_->GetEdit(CCLSetupDlg::IDC_MAX), L"87.5");
    Tap(*cl_, cl_->GetOk());
    // The reader connects only after the change was accepted, so the feed must still hand the
    // record to a client that comes late. The error output is joined in, so a failing script shows
    // up in the messages below.
    const std::string records =
            Output("python3 '" TRACE_FEED_PEER "' connect " + std::to_string(port) + " 1 2>&1");
    // Taken out of global use first and stopped second, so that nobody is pointed at a feed that
    // has already stopped.
    TraceFeed::SetInstance(nullptr);
    feed.Stop();
    Repository::SetInstance(nullptr);

    // Python's configparser lowers key names unless optionxform is replaced, and MaxCL would then
    // not be checked as it is written. The utf-16 encoding takes the byte order from the mark at
    // the start of the file. The fraction in 87.5 shows that the value is not cut to a whole
    // number.
    EXPECT_EQ(Output("python3 -c \"import configparser, sys; c = configparser.ConfigParser(); "
                     "c.optionxform = str; c.read(sys.argv[1], encoding='utf-16'); "
                     "print(c['Tessaro']['MaxCL'])\" '" +
                     ValueFile().string() + "'"),
              "87.5\n");
    // The journal keeps its texts as its pages show them (HTML-escaped).
    std::ofstream(work / "events.py") << R"(import html, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
rows = [r for r in con.execute("SELECT * FROM events") if any(
    isinstance(v, str) and v.startswith("Configuration changed for ") for v in r)]
print(len(rows), html.unescape([v for v in rows[0] if isinstance(v, str)][-1]) if rows else "")
)";
    // The script does not depend on column names: it looks for the text in any string column of
    // the events table, and prints the number of matching rows and the last string of the first
    // one. The leading 1 thus proves that the change was journalled once.
    EXPECT_EQ(Output("python3 '" + (work / "events.py").string() + "' '" +
                     (work / "_repository" / "repository.edb").string() + "'"),
              "1 Configuration changed for CL-value 'CL' of Product 'Beef Trimmings'\n");
    // Searching backwards from position 0 can match only at 0, so this asks whether the output
    // starts with the text.
    EXPECT_EQ(records.rfind("DT_EVENT ", 0), 0u) << records;
    EXPECT_NE(records.find(" code=10 "), std::string::npos) << records;
    const std::string ids = " values=(" + std::to_string(doc_->GetLaneId()) + ", " +
                            std::to_string(doc_->GetSetupId()) + ", " +
                            std::to_string(doc_->GetProductId()) + ", 0) ";
    EXPECT_NE(records.find(ids), std::string::npos) << records;
}

// A save that cannot be made is logged; the panel stays open with its edits, nothing is
// recorded as changed and the file keeps its old bytes.
TEST_F(FatPanels, ASaveThatFailsKeepsTheEditsAndRecordsNothing) {
    const std::string before = Bytes(ValueFile());
    // A directory of that name cannot be opened as a file for writing, so the save fails before
    // the value file is touched. This works whatever rights the test runs with, which removing
    // write permission would not.
    fs::create_directory(File("Lane0/Setup0/ChemicalLean~.ini"));  // the save's writing file
    Answer(IDOK);
    cl_->ShowForValue(doc_, 0, 0);
    Enter(*cl_, cl_->GetEdit(CCLSetupDlg::IDC_MAX), L"85");
    Tap(*cl_, cl_->GetOk());
    // The panel may close only after a save that worked. It still counts as changed, so the user
    // can press OK again or give the edits up with Cancel, which then returns the editor as usual.
    EXPECT_TRUE(cl_->IsWindowVisible());
    EXPECT_EQ(cl_->GetEdit(CCLSetupDlg::IDC_MAX).GetWindowText(), L"85");
    EXPECT_TRUE(cl_->IsChanged());
    EXPECT_TRUE(testsupport::HasTraceContaining("the limits could not be saved"));
    EXPECT_TRUE(recorder_.events.empty());
    EXPECT_TRUE(recorder_.feed.empty());
    EXPECT_EQ(Bytes(ValueFile()), before);
    Tap(*cl_, cl_->GetCancel());
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

// The same on a real X server: the value's caption in its operator's colours, limits typed
// into the edits, OK tapped; the node judges by the typed window.
using XLimitsPanel = FatPanels;
TEST_F(XLimitsPanel, TypedLimitsAreWhatTheNodeJudgesBy) {
    // Real clicks and keys need a running X server, so without one the test is skipped and does
    // not count as failed.
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    Answer(IDOK);
    cl_->ShowForValue(doc_, 0, 0);  // CL 70 .. 90
    CNorvoStatic& name = cl_->GetValueName();
    CRect caption;
    name.GetClientRect(&caption);
    // The picture covers the whole screen, so the caption's client coordinates must be moved by
    // its place on the screen before pixels are read.
    const CPoint origin = xscreen::ScreenOf(&name, CPoint(0, 0));
    // Red text on white: operator 0 takes entry 1 of the palette.
    const auto captionShown = [&](const QImage& screen) {
        // More than half of the caption must be pure white and more than 5 pixels clearly red. A
        // caption of 100 by 20 pixels needs over 1000 white ones. The loose limits for red allow
        // for smoothed letter edges, and the mask drops the alpha byte before the comparison with
        // white.
        int white = 0, red = 0;
        for (int y = 0; y < caption.Height(); ++y)
            for (int x = 0; x < caption.Width(); ++x) {
                const QRgb p = screen.pixel(origin.x + x, origin.y + y);
                white += (p & 0xFFFFFF) == 0xFFFFFF;
                red += qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
            }
        return white > caption.Width() * caption.Height() / 2 && red > 5;
    };
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(cl_.get(), captionShown, &shot));
    // Types as a user would, waiting after each step because X events arrive some time after they
    // are sent. Without the wait for the focus the keys could go to another window, and without
    // ctrl+a the new text would be added to the old. An ASSERT in here leaves only the lambda.
    const auto typeInto = [&](CNorvoEdit& edit, const char* text) {
        CRect r;
        edit.GetClientRect(&r);
        ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&edit, r.CenterPoint())));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return edit.GetFocus() == &edit; }));
        ASSERT_TRUE(xscreen::Key("ctrl+a"));
        ASSERT_TRUE(xscreen::Type(text));
        const std::wstring wanted = plat::Utf8ToWide(text);
        ASSERT_TRUE(xscreen::WaitUntil([&] { return edit.GetWindowText() == wanted; }));
    };
    CNorvoEdit& min = cl_->GetEdit(CCLSetupDlg::IDC_MIN);
    // The maximum is lowered to 85 first, so the minimum 95 is in range but above it and only
    // their order is broken. Typing 72 afterwards mends that without touching the maximum.
    typeInto(cl_->GetEdit(CCLSetupDlg::IDC_MAX), "85");
    typeInto(min, "95");
    EXPECT_TRUE(min.IsHighlighted());
    EXPECT_FALSE(cl_->GetOk().IsWindowEnabled());
    // The condition is true for any picture, so this only takes a fresh screenshot for the
    // gallery.
    xscreen::WaitForScreen([](const QImage&) { return true; }, &shot);
    ui::test::SaveGallery(shot, "x-cl-panel-min-above-max");
    typeInto(min, "72");
    EXPECT_TRUE(cl_->GetOk().IsWindowEnabled());
    CRect ok;
    cl_->GetOk().GetClientRect(&ok);
    // Unlike Tap, this click reaches whatever window lies under the point, so it also shows that
    // the button is visible and can be hit.
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&cl_->GetOk(), ok.CenterPoint())));
    // The panel hides only after the question has been answered and the save made. Its
    // disappearance is therefore the sign that the results can be checked.
    ASSERT_TRUE(xscreen::WaitUntil([&] { return !cl_->IsWindowVisible(); }));
    EXPECT_EQ(questions_.size(), 1u);
    ASSERT_NE(Node(), nullptr);
    EXPECT_EQ(Node()->GetMinCL(), 72.0);
    EXPECT_EQ(Node()->GetMaxCL(), 85.0);
    EXPECT_EQ(recorder_.events.size(), 1u);
}

// The weight value of the sample's setup 6, judged by the page the test gives it.
class WeightPanels : public SamplePanels {
protected:
    const char* Sample() const override { return "config"; }
    // The number written as SetupPage; it decides which panel belongs to the value, as
    // SetupPanelFor does in the last test of the set-up functions.
    virtual int Page() const = 0;
    void Prepare() override {
        // Both keys must be in the files before the core starts: the first makes it open setup 6,
        // the second chooses the page of the weight in that setup.
        SetIni(File("Lane0/Lane0.ini"), L"Lane", L"CurrentSetup", 6);
        SetIni(ValueFile(), L"Weight", L"SetupPage", Page());
    }
    fs::path ValueFile() const { return File("Lane0/Setup6/WeightLin.ini"); }
    // Reads the file again at each call, so it reports what was saved. A missing key gives -12345,
    // which no test expects, whereas a default of 0 could pass for a stored 0. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    double Stored(const wchar_t* section, const wchar_t* key) {
        IniFile file(cfgtest::SystemForm(ValueFile()));
        EXPECT_TRUE(file.ReadFile());
        return file.ReadDouble(section, key, -12345);
    }
};

class ZoneWeight : public WeightPanels {
protected:
    int Page() const override { return 3; }
};
class EUWeight : public WeightPanels {
protected:
    int Page() const override { return 0; }
    // An operator that learns weights over all objects.
    void Prepare() override {
        // The base must run as well, or setup 6 and the page of the weight would not be chosen.
        WeightPanels::Prepare();
        SetIni(File("Lane0/Setup6/Product0.ini"), L"Operator0", L"AutoLearnMode", 2);
    }
};
class MovingWeight : public WeightPanels {
protected:
    int Page() const override { return 10; }
};

TEST_F(ZoneWeight, EachLimitKeepsItsPlaceInTheOrderAndOnlyAnOrderIsStored) {
    auto panel = Make<CWeight5ZoneDlg>();
    const std::string before = Bytes(ValueFile());
    Answer(IDOK);
    panel->ShowForValue(doc_, 0, 0);
    EXPECT_EQ(panel->GetCaption().GetWindowText(), L"5-Zone Weight Setup");
    EXPECT_FALSE(panel->GetLearnWeight().IsWindowVisible());  // the operator learns nothing
    // The edits run from the highest limit to the lowest, so each value must be below the one
    // before it.
    const wchar_t* limits[5] = {L"510", L"505", L"500", L"495", L"490"};
    for (int i = 0; i < 5; ++i)
        Enter(*panel, panel->GetEdit(CWeight5ZoneDlg::kEdits[i]), limits[i]);
    EXPECT_TRUE(panel->GetOk().IsWindowEnabled());
    // Only the pair of 500 and 501 is now out of order, while 505 above 500 and 501 above 490
    // still hold. So exactly the two edits of that pair are marked and the outer ones stay plain.
    Enter(*panel, panel->GetEdit(3593), L"501");  // low accept above the nominal
    const bool highlighted[5] = {false, false, true, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(panel->GetEdit(CWeight5ZoneDlg::kEdits[i]).IsHighlighted(), highlighted[i]) << i;
    EXPECT_FALSE(panel->GetOk().IsWindowEnabled());
    EXPECT_FALSE(panel->GetLearnWeight().IsWindowEnabled());
    EXPECT_FALSE(panel->GetAutoZero().IsWindowEnabled());
    Tap(*panel, panel->GetOk());
    EXPECT_TRUE(panel->IsWindowVisible());
    EXPECT_EQ(Bytes(ValueFile()), before);
    EXPECT_TRUE(recorder_.events.empty());

    Enter(*panel, panel->GetEdit(3593), L"495.25");
    Tap(*panel, panel->GetOk());
    EXPECT_FALSE(panel->IsWindowVisible());
    // The five limits do not share one section: the outermost pair goes to the container's weight
    // sum and the accept pair to the weight itself, so a save must reach both.
    EXPECT_EQ(Stored(L"Container", L"MaxAllObjectsSumWeight"), 510);
    EXPECT_EQ(Stored(L"Container", L"MinAllObjectsSumWeight"), 490);
    EXPECT_EQ(Stored(L"Weight", L"UpperAcceptWeight"), 505);
    EXPECT_EQ(Stored(L"Weight", L"LowerAcceptWeight"), 495.25);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0],
              L"Configuration changed for 5-zone weight 'Weight' of product 'Weighed Product'");
    ASSERT_EQ(recorder_.feed.size(), 1u);
    EXPECT_EQ(recorder_.feed[0][0], 10);
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

TEST_F(EUWeight, ANominalSuggestsTheDirectivesLimitsAndATooSmallOneBlocksOk) {
    auto panel = Make<CWeightEUDlg>();
    Answer(IDOK);
    panel->ShowForValue(doc_, 0, 0);
    // Shown for an operator that learns, usable only where a learning panel exists.
    EXPECT_TRUE(panel->GetLearnWeight().IsWindowVisible());
    EXPECT_FALSE(panel->GetLearnWeight().IsWindowEnabled());
    Enter(*panel, panel->GetEdit(CWeightEUDlg::IDC_NOMINAL), L"500");
    // The tolerable error for 500 is 15. The target takes the nominal, TU1 lies one error below it
    // (485), TU2 two errors below (470) and the high reject one above (515).
    const std::pair<UINT, const wchar_t*> suggested[] = {{CWeightEUDlg::IDC_TARGET, L"500"},
                                                         {CWeightEUDlg::IDC_TU1, L"485"},
                                                         {CWeightEUDlg::IDC_TU2, L"470"},
                                                         {CWeightEUDlg::IDC_HIGH_REJECT, L"515"}};
    for (const auto& [id, text] : suggested) EXPECT_EQ(panel->GetEdit(id).GetWindowText(), text);
    const wchar_t* bounds[6] = {L"500", L"500", L"485", L"500", L"470", L"485"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(panel->GetBound(i).GetWindowText(), bounds[i]) << i;
    // A new target moves the limits derived from it and still uses the error of the nominal: 505
    // less 15, 505 less 30 and 505 plus 15.
    Enter(*panel, panel->GetEdit(CWeightEUDlg::IDC_TARGET), L"505");
    EXPECT_EQ(panel->GetEdit(CWeightEUDlg::IDC_TU1).GetWindowText(), L"490");
    EXPECT_EQ(panel->GetEdit(CWeightEUDlg::IDC_TU2).GetWindowText(), L"475");
    EXPECT_EQ(panel->GetEdit(CWeightEUDlg::IDC_HIGH_REJECT).GetWindowText(), L"520");
    EXPECT_TRUE(panel->GetOk().IsWindowEnabled());
    // Below 5 the tolerable error is 0, so no limits can be derived from 4. The panel marks the
    // nominal and leaves the other edits as they are, without filling in new suggestions.
    Enter(*panel, panel->GetEdit(CWeightEUDlg::IDC_NOMINAL), L"4");
    EXPECT_TRUE(panel->GetEdit(CWeightEUDlg::IDC_NOMINAL).IsHighlighted());
    EXPECT_EQ(panel->GetEdit(CWeightEUDlg::IDC_TARGET).GetWindowText(), L"505");
    EXPECT_FALSE(panel->GetOk().IsWindowEnabled());
    // A valid nominal suggests the target anew as 500, so the 505 has to be typed once more before
    // OK.
    Enter(*panel, panel->GetEdit(CWeightEUDlg::IDC_NOMINAL), L"500");
    Enter(*panel, panel->GetEdit(CWeightEUDlg::IDC_TARGET), L"505");
    Tap(*panel, panel->GetOk());
    EXPECT_FALSE(panel->IsWindowVisible());
    EXPECT_EQ(Stored(L"EUWeight", L"NominalWeight"), 500);
    EXPECT_EQ(Stored(L"EUWeight", L"TargetWeight"), 505);
    EXPECT_EQ(Stored(L"EUWeight", L"TU2RejectWeight"), 475);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0],
              L"Configuration changed for EU-weight 'Weight' of product 'Weighed Product'");
}

TEST_F(MovingWeight, APositiveLowerOffsetIsRefusedAndTheOptionalEditsFollowTheirBoxes) {
    auto panel = Make<CWeightMovingAvgDlg>();
    const std::string before = Bytes(ValueFile());
    Answer(IDOK);
    panel->ShowForValue(doc_, 0, 0);
    EXPECT_EQ(panel->GetEdit(CWeightMovingAvgDlg::IDC_LOWER_OFFSET).GetWindowText(), L"-5");
    EXPECT_TRUE(panel->GetEdit(CWeightMovingAvgDlg::IDC_UPPER_OFFSET).IsWindowEnabled());
    EXPECT_FALSE(panel->GetEdit(CWeightMovingAvgDlg::IDC_INITIAL).IsWindowEnabled());
    // These three are in order, 520 above 500 above 480, so whatever disables OK below can only
    // come from the offsets.
    Enter(*panel, panel->GetEdit(CWeightMovingAvgDlg::IDC_HIGH_REJECT), L"520");
    Enter(*panel, panel->GetEdit(CWeightMovingAvgDlg::IDC_NOMINAL), L"500");
    Enter(*panel, panel->GetEdit(CWeightMovingAvgDlg::IDC_LOW_REJECT), L"480");
    // The smallest step over the boundary: 0.1 is refused here, while 0 is accepted further down
    // and stored.
    Enter(*panel, panel->GetEdit(CWeightMovingAvgDlg::IDC_LOWER_OFFSET), L"0.1");
    EXPECT_TRUE(panel->GetEdit(CWeightMovingAvgDlg::IDC_LOWER_OFFSET).IsHighlighted());
    EXPECT_FALSE(panel->GetOk().IsWindowEnabled());
    Tap(*panel, panel->GetOk());
    EXPECT_EQ(Bytes(ValueFile()), before);
    Enter(*panel, panel->GetEdit(CWeightMovingAvgDlg::IDC_LOWER_OFFSET), L"0");
    // The upper offset has the opposite rule and may not be negative. The lower one was just made
    // valid, so this edit alone blocks OK.
    Enter(*panel, panel->GetEdit(CWeightMovingAvgDlg::IDC_UPPER_OFFSET), L"-1");
    EXPECT_FALSE(panel->GetOk().IsWindowEnabled());
    Tap(*panel, panel->GetUseUpper());  // an unused upper offset is no rule
    EXPECT_FALSE(panel->GetEdit(CWeightMovingAvgDlg::IDC_UPPER_OFFSET).IsHighlighted());
    EXPECT_FALSE(panel->GetEdit(CWeightMovingAvgDlg::IDC_UPPER_OFFSET).IsWindowEnabled());
    EXPECT_TRUE(panel->GetOk().IsWindowEnabled());
    Tap(*panel, panel->GetOk());
    EXPECT_FALSE(panel->IsWindowVisible());
    EXPECT_EQ(Stored(L"MovingAvgWeight", L"LowerAverageOffset"), 0);
    // The box is stored along with the values, so the unused offset stays unused when the file is
    // read again.
    EXPECT_EQ(Stored(L"MovingAvgWeight", L"UseUpperAvgOffset"), 0);
    EXPECT_EQ(Stored(L"MovingAvgWeight", L"NominalWeight"), 500);
    EXPECT_EQ(Stored(L"Container", L"MaxAllObjectsSumWeight"), 520);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

// A count value beside the weight: the objects of one image between two limits.
class CountValue : public MovingWeight {
protected:
    void Prepare() override {
        // The base changes the same file through its own read and write. It must be finished
        // before this copy is read, or writing the copy back would undo its change.
        MovingWeight::Prepare();
        IniFile file(cfgtest::SystemForm(ValueFile()));
        ASSERT_TRUE(file.ReadFile());
        // Adds a second value to the node's result list. Its UniqueID 1 is the id the test opens
        // the panel with, and page 4 belongs to the count panel.
        file.WriteInt(L"WeightResult", L"Count", 1);
        file.WriteString(L"Count", L"Name", L"Count", true);
        file.WriteString(L"Count", L"Unit", L"pcs", true);
        file.WriteInt(L"Count", L"Type", 6);
        file.WriteInt(L"Count", L"SetupPage", 4);
        file.WriteInt(L"Count", L"UniqueID", 1);
        ASSERT_TRUE(file.WriteFile());
    }
};

TEST_F(CountValue, ALowAboveTheHighIsRefusedAndAPairIsStored) {
    auto panel = Make<CCountSetupDlg>();
    const std::string before = Bytes(ValueFile());
    Answer(IDOK);
    panel->ShowForValue(doc_, 0, 1);
    EXPECT_EQ(panel->GetValueName().GetWindowText(), L"Count");
    // A low of 4 over a high of 3 marks both edits, since either could be the wrong one. Equal
    // limits are a valid window that accepts exactly 3 objects, and mending one edit clears the
    // mark of the other.
    Enter(*panel, panel->GetHigh(), L"3");
    Enter(*panel, panel->GetLow(), L"4");
    EXPECT_TRUE(panel->GetHigh().IsHighlighted());
    EXPECT_TRUE(panel->GetLow().IsHighlighted());
    EXPECT_FALSE(panel->GetOk().IsWindowEnabled());
    Tap(*panel, panel->GetOk());
    EXPECT_EQ(Bytes(ValueFile()), before);
    EXPECT_TRUE(recorder_.events.empty());
    Enter(*panel, panel->GetLow(), L"3");
    EXPECT_FALSE(panel->GetLow().IsHighlighted());
    Tap(*panel, panel->GetOk());
    EXPECT_FALSE(panel->IsWindowVisible());
    EXPECT_EQ(Stored(L"Container", L"MinAllObjectsCount"), 3);
    EXPECT_EQ(Stored(L"Container", L"MaxAllObjectsCount"), 3);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0],
              L"Configuration changed for count 'Count' of Product 'Weighed Product'");
    ASSERT_EQ(recorder_.feed.size(), 1u);
    EXPECT_EQ(recorder_.feed[0][0], 10);
}

// Auto-zero of the 5-zone weight: tare 20, current offset 2, one decimal place.
class AutoZero : public ZoneWeight {
protected:
    void Prepare() override {
        // The base chooses setup 6 and page 3 in the same file, so its change must be on disk
        // before the file is read here.
        ZoneWeight::Prepare();
        IniFile file(cfgtest::SystemForm(ValueFile()));
        ASSERT_TRUE(file.ReadFile());
        file.WriteDouble(L"Weight", L"TareWeight", 20.0);
        file.WriteDouble(L"WeightCalculation", L"WeightOffset", 2.0);
        file.WriteInt(L"Weight", L"DecimalPlaces", 1);
        ASSERT_TRUE(file.WriteFile());
    }
    // This overload hides the base's Pass, hence the qualified call. It only fills in the message
    // that this panel listens to.
    void Pass(CAutoZeroDlg& panel, ImageInfo* image, CNorvoDoc* doc) {
        SamplePanels::Pass(panel, CAutoZeroDlg::WM_AUTO_ZERO_IMAGE, image, doc);
    }
};

TEST_F(AutoZero, MeasuredProductsAndTheGrossWeightGiveTheOffsetThatIsStored) {
    auto zones = Make<CWeight5ZoneDlg>();
    auto panel = Make<CAutoZeroDlg>();
    // The weight panel is handed over as the caller but is not open itself, so the count of 1
    // below is the auto-zero panel's own editor. Edit mode lasts from here until the panel is
    // left.
    panel->Start(doc_, 0, 0, zones.get());
    EXPECT_EQ(GetOpenEditorCount(), 1);
    EXPECT_TRUE(app_->IsEditMode());
    Pass(*panel, Product(480.0), doc_);
    Pass(*panel, Product(481.0), doc_);
    Pass(*panel, Product(0, -1), doc_);     // not measured: not counted
    Pass(*panel, Product(999.0, 7), doc_);  // another value's result
    Pass(*panel, Product(999.0), nullptr);  // another document
    EXPECT_EQ(panel->GetCount(), 2);
    EXPECT_FALSE(panel->GetStep2().IsWindowVisible());
    // The third counted product opens step 2. The three products ignored above must not have
    // brought it forward.
    Pass(*panel, Product(482.0), doc_);
    EXPECT_EQ(panel->GetCount(), 3);
    EXPECT_TRUE(panel->GetStep2().IsWindowVisible());
    // The gross weight must be at least the tare of 20: 10 is refused, 20 itself is allowed, and
    // an empty edit does not count as a weight. The last case leaves 500.0 in the edit, and Set
    // uses it below, so the order of the cases matters.
    struct Case {
        const wchar_t* gross;
        bool set;
    } cases[] = {{L"", false}, {L"-5", false}, {L"10", false}, {L"20", true}, {L"500.0", true}};
    for (const Case& c : cases) {
        Enter(*panel, panel->GetGross(), c.gross);
        EXPECT_EQ(panel->GetSet().IsWindowEnabled() != 0, c.set) << c.gross;
    }
    // The present offset 2 is taken off each measured weight first: 480, 481 and 482 become 478,
    // 479 and 480 with mean 479. The proposal thus replaces the old offset and is not added to it.
    // It is written with the one decimal place set in the file.
    Tap(*panel, panel->GetSet());
    EXPECT_EQ(panel->GetProposal().GetWindowText(), L"1.0");  // 500 - 20 - mean(478, 479, 480)
    ASSERT_TRUE(panel->GetAccept().IsWindowEnabled());
    Tap(*panel, panel->GetAccept());
    EXPECT_FALSE(panel->IsWindowVisible());
    // After Accept no editor is left open, not even the caller's; Cancel, in the next test, brings
    // the caller back.
    EXPECT_EQ(GetOpenEditorCount(), 0);
    EXPECT_FALSE(app_->IsEditMode());
    EXPECT_EQ(Stored(L"WeightCalculation", L"WeightOffset"), 1.0);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0],
              L"Configuration changed for weight offset 'Weight' of product 'Weighed Product'");
    ASSERT_EQ(recorder_.feed.size(), 1u);
    EXPECT_EQ(recorder_.feed[0][0], 10);
}

// Cancel goes back to the panel that started it, writing nothing.
TEST_F(AutoZero, CancelReturnsToTheCallerAndWritesNothing) {
    auto moving = Make<CWeightMovingAvgDlg>();
    auto panel = Make<CAutoZeroDlg>();
    const std::string before = Bytes(ValueFile());
    // A panel of another type is the caller here, so the way back does not depend on the 5-zone
    // panel.
    panel->Start(doc_, 0, 0, moving.get());
    Pass(*panel, Product(480.0), doc_);
    Tap(*panel, panel->GetCancel());
    EXPECT_FALSE(panel->IsWindowVisible());
    EXPECT_TRUE(moving->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 1);  // the moving-average panel's own
    Tap(*moving, moving->GetCancel());
    EXPECT_EQ(GetOpenEditorCount(), 0);
    EXPECT_EQ(Bytes(ValueFile()), before);
    EXPECT_TRUE(recorder_.events.empty());
}

// The zone of indecision of the EU weight: nominal 500 (TNE 15), TU1 485, TU2 470, tare 20,
// offset 1.5, no zone yet.
class ZoneOfIndecision : public EUWeight {
protected:
    void Prepare() override {
        EUWeight::Prepare();
        // Read after the base has written, so that the page and setup chosen there are kept. The
        // zone starts at 0, which lets the first run widen the limits from their plain values.
        IniFile file(cfgtest::SystemForm(ValueFile()));
        ASSERT_TRUE(file.ReadFile());
        const std::pair<const wchar_t*, double> keys[] = {
                {L"NominalWeight", 500},   {L"TargetWeight", 500},    {L"HighRejectWeight", 515},
                {L"TU1RejectWeight", 485}, {L"TU2RejectWeight", 470}, {L"TareWeight", 20},
                {L"ZoneOfIndecision", 0}};
        for (const auto& [key, v] : keys) file.WriteDouble(L"EUWeight", key, v);
        file.WriteDouble(L"WeightCalculation", L"WeightOffset", 1.5);
        file.WriteInt(L"Weight", L"DecimalPlaces", 3);
        ASSERT_TRUE(file.WriteFile());
    }
    // Ten passes whose raw weights (less the offset 1.5) have mean 478.2 and deviation 1.0.
    void TenPasses(CZOISetpointsDlg& panel) {
        // Five weights lie a below the mean and five above it. The squares add up to 10 times 0.9,
        // which is 9, and divided by n - 1 = 9 they give a sample deviation of exactly 1.0.
        const double a = std::sqrt(0.9);
        for (int i = 0; i < 10; ++i)
            Pass(panel, CZOISetpointsDlg::WM_ZOI_IMAGE, Product(1.5 + 478.2 + (i % 2 ? a : -a)),
                 doc_);
    }
};

TEST_F(ZoneOfIndecision, TheSpreadWidensTu1AndTu2OnceAndTheOffsetMeetsTheGrossWeight) {
    auto eu = Make<CWeightEUDlg>();
    auto panel = Make<CZOISetpointsDlg>();
    // Runs the whole learning twice on the same products to show that the widening does not pile
    // up. If the second run started from the stored 486.125 without taking the old share out, it
    // would end at 487.25.
    for (int run = 0; run < 2; ++run) {
        panel->ShowForLearning(doc_, 0, 0, eu.get());
        EXPECT_TRUE(app_->IsEditMode());
        TenPasses(*panel);
        EXPECT_EQ(panel->GetCount(), 10);
        // Ten products alone are not enough: Accept waits until Set has combined them with the
        // gross weight. Set also ends edit mode, although the panel stays open for the decision.
        EXPECT_FALSE(panel->GetAccept().IsWindowEnabled());
        Enter(*panel, panel->GetGross(), L"499.0");
        Tap(*panel, panel->GetSet());
        EXPECT_FALSE(app_->IsEditMode());
        // The limits are addressed by number: 4 is TU1, 5 is TU2, 7 the weight offset and 8 the
        // zone. A deviation of 1.0 gives the zone 6.0 and raises both TU limits by 1.125. The
        // reference points into the panel and is valid only while that lives.
        const PhysicalValueLimits& l = panel->GetNewLimits();
        EXPECT_NEAR(l.Value(4), 486.125, 1e-9) << run;  // the second run took out 1.125 first
        EXPECT_NEAR(l.Value(5), 471.125, 1e-9) << run;
        EXPECT_NEAR(l.Value(8), 6.0, 1e-9);
        // The offset is 499 - 20 - 478.2 = 0.8. It is checked in the first run only: once it is
        // stored in place of 1.5, the same products no longer have the raw mean 478.2, and the
        // second run finds another offset.
        if (run == 0) {
            EXPECT_NEAR(l.Value(7), 0.8, 1e-9);
            EXPECT_EQ(panel->GetOld(1).GetWindowText(), L"485.000");
            EXPECT_EQ(panel->GetNew(1).GetWindowText(), L"486.125");
        }
        Tap(*panel, panel->GetAccept());
        EXPECT_FALSE(panel->IsWindowVisible());
        EXPECT_TRUE(eu->IsWindowVisible());  // back to the EU panel
        EXPECT_EQ(GetOpenEditorCount(), 1);
        // The EU panel is closed before the next run, so that each run starts with no editor open.
        Tap(*eu, eu->GetEuCancel());
        EXPECT_EQ(GetOpenEditorCount(), 0);
    }
    EXPECT_NEAR(Stored(L"EUWeight", L"TU1RejectWeight"), 486.125, 1e-9);
    EXPECT_NEAR(Stored(L"EUWeight", L"ZoneOfIndecision"), 6.0, 1e-9);
    // One record for each accepted run, even though the second left the TU limits where they were.
    ASSERT_EQ(recorder_.events.size(), 2u);
    EXPECT_EQ(recorder_.events[0], L"Configuration changed for zone of indecision 'Weight' of "
                                   L"product 'Weighed Product'");
}

TEST(PhysicalValueSetup, TolerableNegativeErrorAndNumbersThatReadBack) {
    // The cases sit at the edges of the steps: nothing below 5, then 9 percent (5 gives 0.45), a
    // flat 4.5 from 50 to 100, then 4.5 percent (101 gives 4.545), and a flat 150 up to 15000
    // followed by 1 percent.
    const double cases[][2] = {{50, 4.5}, {100, 4.5},   {101, 4.545},    {200, 9},
                               {4.99, 0}, {15000, 150}, {15001, 150.01}, {5, 0.45}};
    for (const auto& c : cases) EXPECT_NEAR(TolerableNegativeError(c[0]), c[1], 1e-9) << c[0];
    // The text must read back as exactly the same double, so the comparison has no tolerance. One
    // third and 1e-300 need many digits or an exponent, while the checks below keep simple values
    // short, as in 500 without decimals.
    for (double v : {1234.5678, 0.1, 500.0, 1.0 / 3.0, -2.0, 1e-300}) {
        const std::wstring text = FormatLimit(v);
        EXPECT_EQ(std::wcstod(text.c_str(), nullptr), v) << v;
    }
    EXPECT_EQ(FormatLimit(500), L"500");
    EXPECT_EQ(FormatLimit(DBL_MAX), L"DBL_MAX");
    EXPECT_EQ(FormatLimit(1234.5678), L"1234.5678");
    // Evaluated by the compiler. 1439 is the last minute of a day and 10079 the last of a week, so
    // both are minute 59.
    static_assert(MinuteOfHour(0) == 0 && MinuteOfHour(1439) == 59 && MinuteOfHour(10079) == 59);
    // The remainder of -1 by 60 is -1 in C++, so the function has to wrap a negative minute round
    // to 59 by itself.
    static_assert(MinuteOfHour(-1) == 59);
    // Several pages share a panel. Panel::Count is not the count panel, which is CountSetup, but
    // the answer for a number that belongs to none of the panels listed here.
    const std::pair<int, Panel> pages[] = {{0, Panel::WeightEU},    {1, Panel::Weight5Zone},
                                           {3, Panel::Weight5Zone}, {4, Panel::CountSetup},
                                           {5, Panel::CLSetup},     {8, Panel::CLSetup},
                                           {11, Panel::CLSetup},    {10, Panel::WeightMovingAvg},
                                           {9, Panel::Count},       {99999, Panel::Count}};
    for (const auto& [page, panel] : pages) EXPECT_EQ(SetupPanelFor(page), panel) << page;
    // With the second argument set the display options are chosen, whatever set-up panel the page
    // has.
    EXPECT_EQ(SetupPanelFor(7, true), Panel::DisplayOptions);
}

}  // namespace

// The display options of the fat sample's values: CL (page 5) offers no sums, the weight
// (page 8) all 19; what is stored comes back through Python's configparser.
class DisplayOptions : public FatPanels {
protected:
    // Plants two stored choices that their lists cannot show, before the core reads the file. The
    // test follows what each becomes after an OK.
    void Prepare() override {
        IniFile file(cfgtest::SystemForm(ValueFile()));
        ASSERT_TRUE(file.ReadFile());
        file.WriteInt(L"ChemicalLeanResult", L"Display2ndValue", 3);  // a sum: not offered
        file.WriteInt(L"WeightResult", L"Display2ndValue", 25);       // out of range
        ASSERT_TRUE(file.WriteFile());
    }
    void SetUp() override {
        FatPanels::SetUp();
        if (!HasFatalFailure()) options_ = Make<CDisplayOptionsDlg>();
    }
    void DropPanels() override {
        // The panel of this class goes first, then the base drops its own. Without the base call
        // that one would outlive the host window.
        options_.reset();
        FatPanels::DropPanels();
    }
    // Returns the text as Python prints it, with the newline at the end, so the expected values
    // carry one too. Section and key go in as arguments and need no quoting inside the script.
    std::string Stored(const char* section, const char* key) {
        return Output("python3 -c \"import configparser, sys; c = configparser.ConfigParser(); "
                      "c.optionxform = str; c.read(sys.argv[1], encoding='utf-16'); "
                      "print(c[sys.argv[2]][sys.argv[3]])\" '" +
                      ValueFile().string() + "' " + section + " " + key);
    }
    // Tried from a second thread for the same reason as the client lock: the test's own thread is
    // the one that opened the panel.
    bool CoreLockFree() {
        bool taken = false;
        std::thread([&] {
            taken = core_->GetCoreLock().TryEnter();
            if (taken) core_->GetCoreLock().Leave();
        }).join();
        return taken;
    }
    std::unique_ptr<CDisplayOptionsDlg> options_;
};

TEST_F(DisplayOptions, ListsByPageStoresWhatWasChosenAndCancelWritesNothing) {
    const fs::path file = ValueFile();
    // The file goes in through standard input, so the output holds no file name and two results
    // can be compared as they are.
    const std::string before = doctest::Output("md5sum < '" + file.string() + "'");
    // Weight: 19 lines, 25 shown as the first and Cancel leaves the file alone.
    options_->ShowForValue(doc_, 0, 2);
    EXPECT_EQ(options_->GetStatistic().GetCount(), 19);
    EXPECT_EQ(options_->GetStatistic().GetCurSel(), 0);
    // The editors' lock: plant interfaces wait, the lanes do not.
    EXPECT_FALSE(OtherThreadTakesTheClientLock());
    EXPECT_TRUE(CoreLockFree());
    // The tick is made only to be thrown away: after Cancel the file must be unchanged and the
    // list disabled again on the next opening.
    Tap(*options_, options_->GetCheck(CDisplayOptionsDlg::IDC_SECOND_ON_FRONT));
    Tap(*options_, options_->GetCancel());
    EXPECT_FALSE(options_->IsWindowVisible());
    EXPECT_EQ(doctest::Output("md5sum < '" + file.string() + "'"), before);
    EXPECT_TRUE(OtherThreadTakesTheClientLock());
    // Again, OK: 25 is saved as 0; the ticked box opens the list.
    options_->ShowForValue(doc_, 0, 2);
    EXPECT_FALSE(options_->GetStatistic().IsWindowEnabled());
    Tap(*options_, options_->GetCheck(CDisplayOptionsDlg::IDC_SECOND_ON_IMAGE));
    EXPECT_TRUE(options_->GetStatistic().IsWindowEnabled());
    // The list stood at its first line because 25 is out of range, so OK stores that line as 0 and
    // the bad number is gone from the file.
    Tap(*options_, options_->GetOk());
    EXPECT_EQ(Stored("WeightResult", "Display2ndValue"), "0\n");
    EXPECT_EQ(Stored("WeightResult", "Show2ndValueOnXRaysImage"), "1\n");
    // CL: 16 lines with the weighted texts, the stored 3 selects nothing and stays 3.
    options_->ShowForValue(doc_, 0, 0);
    // Three lines fewer than for the weight. With nothing selected there is no choice to store, so
    // OK must leave the 3 in the file and not replace it with the -1 of an empty selection.
    EXPECT_EQ(options_->GetStatistic().GetCount(), 16);
    EXPECT_EQ(options_->GetStatistic().GetCurSel(), -1);
    EXPECT_EQ(options_->GetStatistic().GetLBText(0), ui::LoadStringRes(3900));
    Tap(*options_, options_->GetOk());
    EXPECT_EQ(Stored("ChemicalLeanResult", "Display2ndValue"), "3\n");
}

// The image browser on the sample configuration's first lane view, with the program's
// repository on a scratch folder.
class LoadImagePanel : public SamplePanels {
protected:
    const char* Sample() const override { return "config"; }
    // The document is made active and the repository started before the browser is created,
    // because it lists the images of the active view from that repository.
    void SetUp() override {
        SamplePanels::SetUp();
        if (HasFatalFailure()) return;
        doctest::UseProgramTextsAndArtwork();
        ASSERT_TRUE(app_->SetActiveDoc(doc_));
        StartProgramRepository(work_.SystemPath());
        panel_ = Make<CLoadImageDlg>();
        // Hidden again so that a test can store its images first. Showing the panel is then the
        // moment at which it fills its list.
        panel_->ShowWindow(SW_HIDE);
    }
    void DropPanels() override {
        // The panel works on the repository, so it goes first. The repository is closed before the
        // scratch folder, a member of this fixture, is removed.
        panel_.reset();
        DeleteProgramRepository();
        ui::SetLanguageModule(nullptr);
    }
    // Stored images of the view's product, one a second apart on the manual clock's day.
    void Store(int count, bool reject) {
        ImageRepository* repo = GetProgramRepository();
        for (int i = 0; i < count; ++i) {
            // Each image is 10 pixels wider than the one before, so two stored images are not
            // alike. The caller's reference is released once the image is stored.
            ImageInfo* image = doctest::MakeImage(60 + 10 * i, 40);
            if (reject)
                EXPECT_TRUE(repo->StoreRejectImage(doc_->GetLaneId(), doc_->GetSetupId(),
                                                   doc_->GetProductId(), i + 1, image, L"Metal"));
            else
                EXPECT_TRUE(repo->StoreImage(doc_->GetLaneId(), doc_->GetSetupId(),
                                             doc_->GetProductId(), image));
            image->Release();
        }
    }
    // The product run the stored images belong to.
    bool OpenRun() {
        return GetProgramRepository()->StoreProductRun(doc_->GetLaneId(), doc_->GetSetupId(),
                                                       doc_->GetProductId(), L"Lane 1",
                                                       doc_->GetProductName(), L"");
    }
    std::vector<std::wstring> boxes_;
    // Presses OK on message boxes only and passes over any other modal window, which would then
    // stay open. The texts are kept so that a test can prove that no box came up.
    void AnswerBoxes() {
        ui::test::SetModalHandler([this](CWnd* w) {
            if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
                boxes_.push_back(box->GetMessageText().GetWindowText());
                box->PostMessage(WM_COMMAND, IDOK, 0);
            }
        });
    }

    testsupport::ScratchFolder work_{"load_image_work"};
    std::unique_ptr<CLoadImageDlg> panel_;
};

TEST_F(LoadImagePanel, NewestFirstWithTheFilesPreviewAndFields) {
    ASSERT_TRUE(GetProgramRepository()->StoreProductRun(doc_->GetLaneId(), doc_->GetSetupId(),
                                                        doc_->GetProductId(), L"Lane 1",
                                                        doc_->GetProductName(), L""));
    Store(2, false);
    // The last image is a reject, so the stored list must show 2 entries and not 3.
    Store(1, true);
    AnswerBoxes();
    panel_->ShowWindow(SW_SHOW);
    ASSERT_EQ(panel_->GetList().GetCount(), 2);
    ASSERT_EQ(panel_->GetList().GetCurSel(), 0);
    std::vector<ImageEntry> stored;
    // The last argument chooses the kind: false gives the stored images, true the rejects. The
    // list is asked for separately, so the panel's order is checked against the repository's own.
    GetProgramRepository()->GetImageList(stored, doc_->GetLaneId(), doc_->GetSetupId(),
                                         doc_->GetProductId(), false);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(panel_->GetSelectedPath(), stored[0].path);  // the repository's newest
    // The preview is the file's own, byte for byte; the fields come from its header.
    KQFFile file;
    std::wstring customer, product, reject, time, comment;
    std::vector<uint8_t> preview(KQF_PREVIEW_BYTES);
    char bar[64] = {}, code[64] = {};
    // A return of 0 means that the header was read. The buffers must have the full size of their
    // fields, and the preview is compared as raw bytes with what the panel draws.
    ASSERT_EQ(file.ReadHeader(stored[0].path, &customer, &product, &reject, &time, &comment,
                              preview.data(), bar, code),
              0);
    EXPECT_TRUE(panel_->HasPreview());
    EXPECT_EQ(std::memcmp(panel_->GetPreview().GetBits(), preview.data(), preview.size()), 0);
    EXPECT_EQ(panel_->GetDlgItem(CLoadImageDlg::IDC_TIME)->GetWindowText(), time);
    EXPECT_EQ(panel_->GetDlgItem(CLoadImageDlg::IDC_CUSTOMER)->GetWindowText(), customer);
    EXPECT_TRUE(panel_->GetLoadButton().IsWindowEnabled());
    // The reject list from what was read, and back.
    panel_->SendMessage(WM_COMMAND, CLoadImageDlg::IDC_REJECTED, 0);
    EXPECT_EQ(panel_->GetList().GetCount(), 1);
    EXPECT_EQ(panel_->GetDlgItem(CLoadImageDlg::IDC_REASON)->GetWindowText(), L"Metal");
    // Back to the stored images, so that the load below takes a stored one and not the reject.
    panel_->SendMessage(WM_COMMAND, CLoadImageDlg::IDC_STORED, 0);
    // Loaded into the view with its notice.
    panel_->SendMessage(WM_COMMAND, CLoadImageDlg::IDC_LOAD, 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(doc_->GetNotice(), L"Image loaded");
    // A file gone: a blank preview, no fields and the load refused.
    fs::remove(plat::NativePath(stored[0].path));
    // The entry is still in the list although its file is gone. UpdatePreview reads the file again
    // and has to clear what it showed before, or the old picture would stand for a missing file.
    panel_->UpdatePreview();
    EXPECT_FALSE(panel_->HasPreview());
    EXPECT_EQ(panel_->GetDlgItem(CLoadImageDlg::IDC_TIME)->GetWindowText(), L"");
    panel_->SendMessage(WM_COMMAND, CLoadImageDlg::IDC_LOAD, 0);
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Couldn't load the image!"});
}

// Enter acts on the focused control: a tab refills the list with its kind, the list takes its
// cursor's entry, "Load Image" loads and "Back" leaves the panel.
TEST_F(LoadImagePanel, EnterActsOnTheFocusedControl) {
    ASSERT_TRUE(OpenRun());
    Store(2, false);
    Store(1, true);
    AnswerBoxes();
    panel_->ShowWindow(SW_SHOW);
    ASSERT_EQ(panel_->GetList().GetCount(), 2);
    // Enter reaches a dialog as IDOK, whichever control has the focus. The panel therefore asks
    // the navigator which control is meant, and that is why the focus is set there first.
    const auto enterOn = [this](CWnd* control) {
        ControlNavigator::SetFocusedControl(control);
        panel_->SendMessage(WM_COMMAND, IDOK, 0);
        ui::PumpUntilIdle();
    };
    enterOn(&panel_->GetTab(true));
    EXPECT_TRUE(panel_->ShowsRejects());
    EXPECT_EQ(panel_->GetList().GetCount(), 1);
    EXPECT_EQ(panel_->GetDlgItem(CLoadImageDlg::IDC_REASON)->GetWindowText(), L"Metal");
    enterOn(&panel_->GetTab(false));
    EXPECT_FALSE(panel_->ShowsRejects());
    ASSERT_EQ(panel_->GetList().GetCount(), 2);
    // The list's Enter: the entry under its cursor is chosen and its preview shown.
    const std::wstring newest = panel_->GetSelectedPath();
    enterOn(&panel_->GetList());
    EXPECT_EQ(panel_->GetList().GetCurSel(), panel_->GetList().GetCursor());
    EXPECT_TRUE(panel_->GetSelectedPath().empty() || panel_->HasPreview());
    // The selection is set from code here, so the preview is brought up to date by hand before the
    // path is compared and the image loaded.
    panel_->GetList().SetCurSel(0);
    panel_->UpdatePreview();
    EXPECT_EQ(panel_->GetSelectedPath(), newest);
    enterOn(&panel_->GetLoadButton());
    EXPECT_EQ(doc_->GetNotice(), L"Image loaded");
    EXPECT_TRUE(boxes_.empty());
    enterOn(&panel_->GetBackButton());
    EXPECT_FALSE(panel_->IsWindowVisible());
}

// The lane view's file dialogs on the repository's image files: the open dialog shows a file's
// header, nothing for another spelling of the extension and names a reader's error; the save
// dialog keeps its texts to what the header holds and hands back what was typed.
TEST_F(LoadImagePanel, ImageFileDialogsShowTheHeaderAndKeepTheTextsToTheirFields) {
    ASSERT_TRUE(OpenRun());
    {
        // A barcode that fills the file's whole field.
        ImageInfo* made = doctest::MakeImage(60, 40);
        // The field holds 64 bytes and the writer ends it with a NUL, so 63 of these 64 digits are
        // stored. The missing last one is put into the file by hand below.
        made->barcode = std::wstring(64, L'7');
        EXPECT_TRUE(GetProgramRepository()->StoreRejectImage(doc_->GetLaneId(), doc_->GetSetupId(),
                                                             doc_->GetProductId(), 1, made,
                                                             L"Metal"));
        made->Release();
    }
    std::vector<ImageEntry> rejects;
    GetProgramRepository()->GetImageList(rejects, doc_->GetLaneId(), doc_->GetSetupId(),
                                         doc_->GetProductId(), true);
    ASSERT_EQ(rejects.size(), 1u);
    const fs::path image = plat::NativePath(rejects[0].path);
    {
        // Our writer keeps a NUL in the field; another one may fill all 64 bytes.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Finds the field by its 63 digits, so the test needs no fixed offset. The byte after them
        // must be the NUL that is about to be replaced.
        const size_t at = bytes.find(std::string(63, '7'));
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes[at + 63], '\0');
        // A file stream open for both reading and writing needs a seek between the two. One byte
        // is overwritten in place, so the file keeps its length and only the terminator is lost.
        f.seekp(std::streamoff(at + 63));
        f.put('7');
    }
    KQFFile file;
    std::wstring customer, product, reject, time, comment;
    // Null is passed for the parts that are not wanted here: the preview and the two 64-byte
    // texts.
    ASSERT_EQ(file.ReadHeader(rejects[0].path, &customer, &product, &reject, &time, &comment,
                              nullptr, nullptr, nullptr),
              0);
    testsupport::ScratchFolder dir("image_file_dialogs");
    fs::copy_file(image, dir / "mixed.Kqf");
    {
        // A file cut after its header's first bytes.
        std::ifstream in(image, std::ios::binary);
        std::string head(200, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        std::ofstream(dir / "cut.kqf", std::ios::binary) << head;
    }
    // What the dialog shows after each file. It is copied inside the handler because the dialog's
    // controls are gone once DoModal returns.
    struct Seen {
        std::wstring customer, reject, time, barcode;
        bool preview;
    };
    std::vector<Seen> seen;
    std::vector<std::wstring> messages;
    std::wstring caption;
    // Serves two windows: the open dialog itself, and the error box that the cut file raises while
    // OnFileNameChange is still running. For that box the handler is entered a second time, from
    // within its own loop.
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* d = dynamic_cast<CImageOpenDlg*>(w)) {
            caption = d->GetWindowText();
            // A whole file, no selection, the other spelling of the extension and the cut file.
            // The order matters, since the checks on the second and fourth depend on what the
            // files before them left on show.
            for (const fs::path& p : {image, fs::path(), dir / "mixed.Kqf", dir / "cut.kqf"}) {
                d->OnFileNameChange(p.wstring());
                seen.push_back({d->GetPanelText(CImageOpenDlg::IDC_CUSTOMER),
                                d->GetPanelText(CImageOpenDlg::IDC_REJECT),
                                d->GetPanelText(CImageOpenDlg::IDC_TIME),
                                d->GetPanelText(CImageOpenDlg::IDC_BARCODE),
                                d->GetPreview().HasImage()});
            }
            d->Accept(image.wstring());
            return;
        }
        auto* box = dynamic_cast<CDialog*>(w);
        // 0xFFFF is the id that Windows gives to static controls without one of their own, here
        // the text of a message box.
        CWnd* text = box ? box->GetDlgItem(0xFFFF) : nullptr;
        messages.push_back(text ? text->GetWindowText() : L"");
        if (box) box->EndDialog(IDOK);
    });
    CImageOpenDlg open(L"kqf", L"", 0, L"KQF Files (*.kqf)|*.kqf|All Files (*.*)|*.*||", nullptr);
    EXPECT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(caption, L"Retrieve Image");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].customer, customer);
    EXPECT_EQ(seen[0].reject, L"Metal");
    EXPECT_EQ(seen[0].time, time);
    // All 64 digits must appear although no NUL follows them, so the reader has to stop at the end
    // of the field and not search for a terminator.
    EXPECT_EQ(seen[0].barcode, std::wstring(64, L'7'));
    panel_->ShowWindow(SW_SHOW);
    panel_->SendMessage(WM_COMMAND, CLoadImageDlg::IDC_REJECTED, 0);
    EXPECT_EQ(panel_->GetDlgItem(CLoadImageDlg::IDC_BARCODE)->GetWindowText(),
              std::wstring(64, L'7'));
    EXPECT_TRUE(seen[0].preview);
    EXPECT_EQ(seen[1].customer, customer);  // nothing selected: the texts stay
    EXPECT_EQ(seen[2].customer, L"");       // "Kqf" is no image file here
    EXPECT_EQ(seen[3].customer, L"");
    EXPECT_TRUE(seen[3].preview);  // the last good one stays
    EXPECT_EQ(messages,
              std::vector<std::wstring>{L"Failed to read KQF file info.\n\nError: FAIL_FILE_CORRUPT_KQF"});

    // Save: the presets are cut to the header's fields, a typed 33rd character is refused, the
    // ROI box never shows, and OK hands back what the edits hold.
    std::wstring typedCustomer, typedDescription;
    // Starts as true, so that the check below would fail if the handler were not called at all.
    bool roiVisible = true;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* d = dynamic_cast<CDlgImageSave*>(w);
        ASSERT_NE(d, nullptr);
        CDialog* panel = d->GetChildDialog();
        ASSERT_NE(panel, nullptr);
        roiVisible = panel->GetDlgItem(CDlgImageSave::IDC_ROI)->IsWindowVisible();
        // The product was preset with 40 characters and has already been cut to 32 when the dialog
        // appears.
        EXPECT_EQ(panel->GetDlgItemText(CDlgImageSave::IDC_PRODUCT).size(), 32u);
        // One character more than each field holds, 33 for 32 and 201 for 200, so the limit is
        // tested right at its edge. The texts are read back from the edits and show where they
        // were cut.
        panel->SetDlgItemText(CDlgImageSave::IDC_CUSTOMER, std::wstring(33, L'c'));
        panel->SetDlgItemText(CDlgImageSave::IDC_DESCRIPTION, std::wstring(201, L'd'));
        typedCustomer = panel->GetDlgItemText(CDlgImageSave::IDC_CUSTOMER);
        typedDescription = panel->GetDlgItemText(CDlgImageSave::IDC_DESCRIPTION);
        panel->SetDlgItemText(CDlgImageSave::IDC_REJECT, L"Stone");
        // The name is given without an extension, so the dialog has to add its default one; the
        // path at the end therefore ends in .KQF, in the spelling passed to the constructor.
        d->Accept((dir / "saved").wstring());
    });
    CDlgImageSave save(L"KQF", L"", 0, OFN_OVERWRITEPROMPT, L"Norvo KQF Files (*.kqf)|*.kqf||",
                       nullptr);
    EXPECT_EQ(save.product, L"");  // not from a lane view's frame
    save.product = std::wstring(40, L'p');
    EXPECT_EQ(save.DoModal(), IDOK);
    // The handler refers to locals of this test, so it is removed as soon as the last dialog has
    // closed.
    ui::test::SetModalHandler(nullptr);
    EXPECT_FALSE(roiVisible);
    EXPECT_EQ(typedCustomer, std::wstring(32, L'c'));
    EXPECT_EQ(typedDescription, std::wstring(200, L'd'));
    EXPECT_EQ(save.customer, std::wstring(32, L'c'));
    EXPECT_EQ(save.reject, L"Stone");
    EXPECT_EQ(save.product, std::wstring(32, L'p'));
    EXPECT_EQ(save.GetPathName(), (dir / "saved.KQF").wstring());
}

TEST_F(LoadImagePanel, AnEmptyRepositoryListsNothingAndLoadsNothing) {
    panel_->ShowWindow(SW_SHOW);
    EXPECT_EQ(panel_->GetList().GetCount(), 0);
    EXPECT_FALSE(panel_->GetLoadButton().IsWindowEnabled());
    EXPECT_FALSE(panel_->HasPreview());
    // Enter on the disabled button loads nothing either.
    AnswerBoxes();
    // The command goes to the panel and not to the button, so the disabled state does not stop it
    // by itself. The panel has to refuse, and does so without a message or a notice.
    ControlNavigator::SetFocusedControl(&panel_->GetLoadButton());
    panel_->SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(doc_->GetNotice(), L"");
    // A time before 1970 cannot be counted from the epoch, so its line shows time zero.
    SYSTEMTIME old{};
    old.wYear = 1601;
    const std::time_t zero = 0;
    std::tm t{};
    // The expected text is made in the machine's own time zone and locale, as the panel's is. West
    // of Greenwich it falls on the last day of 1969, so a fixed text would not do.
    localtime_r(&zero, &t);
    wchar_t text[128] = {};
    std::wcsftime(text, 128, L"%c", &t);
    EXPECT_EQ(CLoadImageDlg::LineText(old), text);
}
