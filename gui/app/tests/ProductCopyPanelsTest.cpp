// The copy and create product panels over a scratch tree of two lanes and a standard setups
// file: names refused per destination lane, the copy written and named on the other lane, a
// copy or creation that fails half-way leaving the lanes byte-equal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/app/AppResources.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/setup/products/ProductCopyDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/app/tests/PanelTestSupport.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/GuiConfig.h"
#include "gui/testsupport/XScreen.h"
#include "platform/file/File.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/system/Lane.h"

namespace {

std::string SetupText(const std::string& name, int id) {
    return "[Setup]\nName=" + name + "\nUniqueID=" + std::to_string(id) +
           "\n[Product]\nProduct0=Product0.ini\n";
}

// With a node name the product refers to one further ini file, which the caller must write itself;
// naming one that does not exist is how a copy is made to fail. Without a node the product stands
// alone.
std::string ProductText(const std::string& name, const std::string& node = "") {
    std::string text = "[Product]\nName=" + name + "\n";
    if (!node.empty()) text += "[Node]\nNode1=Node1\n[Node1]\nIniFile=LabelObjects," + node + "\n";
    return text;
}

// Each test gets its own two-lane tree and an application started on it. The helpers drive the
// panels by window messages, and results are read from four places: the loaded configuration, the
// files, the texts of message boxes and the recorder's events and feed.
class ProductCopyPanels : public paneltest::WrittenTreeFixture {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    // The whole tree and the path of the standard setups must be in place before
    // StartOnWrittenTree, which loads what it finds. A failed ASSERT here keeps the test body from
    // running, so the tests use the panel pointers without checking them.
    void SetUp() override {
        doctest::AppFixture::SetUp();
        Write("Tessaro.ini",
              "[Tessaro]\nName=Test Line\n[Lane]\nLane0=Lane0\\Lane.ini\nLane1=Lane1\\Lane.ini\n");
        // Lane A has id 10 and lane B id 11, while their list indexes are 0 and 1. The panels are
        // driven by index, but the feed reports ids.
        Write("Lane0/Lane.ini", "[Lane]\nName=Lane A\nUniqueID=10\nCurrentSetup=0\n[Setup]\n"
                                "Setup0=Setup0\\Setup.ini\nSetup1=Setup1\\Setup.ini\n");
        Write("Lane0/Setup0/Setup.ini", SetupText("Spinach", 20));
        Write("Lane0/Setup0/Product0.ini", ProductText("Spinach", "Label.ini"));
        Write("Lane0/Setup0/Label.ini", "[LabelObjects]\nMinSize=100\n");
        // Its node file is missing: a copy of it breaks off after its first files.
        Write("Lane0/Setup1/Setup.ini", SetupText("Broken", 21));
        Write("Lane0/Setup1/Product0.ini", ProductText("Broken", "Gone.ini"));
        // Lane B starts with Soup alone, so a setup added by a copy or creation lands at index 1,
        // where the tests look it up.
        Write("Lane1/Lane.ini", "[Lane]\nName=Lane B\nUniqueID=11\nCurrentSetup=0\n[Setup]\n"
                                "Setup0=Setup0\\Setup.ini\n[SubModuleIDs]\nNextSetupID=1\n");
        Write("Lane1/Setup0/Setup.ini", SetupText("Soup", 30));
        Write("Lane1/Setup0/Product0.ini", ProductText("Soup"));
        // Three setups, two names: only two entries; the third climbs out of its folder.
        Write("Import/StdSetups.kzr", "[Setup]\nS0=Round\\Setup.ini\nS1=..\\..\\etc\\Setup.ini\n"
                                      "S2=Round\\Setup.ini\n[Name]\nS0=Round Standard\n"
                                      "S1=Escaping\n[Description]\nS0=Round products\n");
        Write("Import/Round/Setup.ini", SetupText("Round Standard", 5));
        Write("Import/Round/Product0.ini", ProductText("Round Standard"));
        GetGuiConfig().GetSettings().stdSetupsFile = Folder() + L"\\Import\\StdSetups.kzr";
        StartOnWrittenTree(work_.Path());
        ASSERT_NE(frame_, nullptr);
        menu_ = frame_->GetPanel(Panel::ProductCreation);
        // The cast gives null both for an absent panel and for one of another class; the ASSERT
        // below catches either.
        copy_ = dynamic_cast<CCopyProductDlg*>(frame_->GetPanel(Panel::CopyProduct));
        create_ = dynamic_cast<CCreateProductDlg*>(frame_->GetPanel(Panel::CreateProduct));
        ASSERT_TRUE(menu_ && copy_ && create_);
        paneltest::AnswerBoxes(asked_, [] { return true; });
        // The flag is global, so it is cleared after the start; a true value at the end of a test
        // then comes from the action under test.
        SetConfigurationTreeRefresh(false);
    }
    // The refresh flag and the standard setup file are static state that outlives the fixture
    // object. Both are reset so that the next test does not inherit them.
    void TearDown() override {
        SetConfigurationTreeRefresh(false);
        Lane::SetStandardSetupFile(L"");
        paneltest::WrittenTreeFixture::TearDown();
    }
    // The menu is shown and hidden again before the panel opens. It is therefore hidden during the
    // test, and finding it visible at the end of the create test shows that the panel brought it
    // back.
    void Show(CNorvoDlg* panel) {
        menu_->ShowDialog();
        ui::PumpUntilIdle();
        menu_->HideDialog();
        panel->ShowDialog();
        ui::PumpUntilIdle();
    }
    // WM_COMMAND carries the control id in the low word and the notification code in the high
    // word, so a code of 1 adds 65536 to the id. SendMessage runs the handler before it returns;
    // the pump then works off what the handler posted.
    static void Command(CWnd* panel, UINT id, UINT code) {
        panel->SendMessage(WM_COMMAND, WPARAM(id) | (WPARAM(code) << 16), 0);
        ui::PumpUntilIdle();
    }
    // The change notice is sent by hand, so the panel judges the new text whether or not the field
    // reports a change made by code.
    void Type(CWnd* panel, CNorvoEdit& field, UINT id, const std::wstring& text) {
        field.SetWindowText(text);
        Command(panel, id, EN_CHANGE);
    }
    // SetCurSel moves the selection without notifying the parent, so the notice has to follow it.
    // Otherwise the panel would go on judging the name against the previous lane.
    void ChooseTarget(int lane) {
        copy_->ToLane().SetCurSel(lane);
        Command(copy_, CCopyProductDlg::IDC_TO, CBN_SELCHANGE);
    }
    // Reads the loaded configuration, not the files, in list order. Tests that care about the disk
    // compare Text or Snapshot as well.
    std::vector<std::wstring> SetupNames(int lane) {
        std::vector<std::wstring> names;
        for (int s = 0; s < app_->GetSetupCount(lane); ++s)
            names.push_back(app_->GetSetupConfig(lane, s)->GetName());
        return names;
    }
    // A record's file as the test reads it.
    static std::string Text(const std::wstring& path) {
        return cfgtest::ReadIniText(plat::NativePath(path));
    }

    // Created with the fixture object and destroyed after TearDown, so the folder is still there
    // while the application shuts down.
    testsupport::ScratchFolder work_{"productcopy"};
    CNorvoDlg* menu_ = nullptr;
    CCopyProductDlg* copy_ = nullptr;
    CCreateProductDlg* create_ = nullptr;
    std::vector<std::wstring> asked_;
};

TEST_F(ProductCopyPanels, CopyJudgesTheNameOnTheDestinationLaneAndNamesTheCopy) {
    Show(copy_);
    ASSERT_TRUE(copy_->IsWindowVisible());
    EXPECT_TRUE(copy_->ToLane().IsWindowVisible());
    copy_->Source().SelectSetup(0);
    ChooseTarget(1);
    // "SOUP" differs from lane B's Soup only in case. The next two are blank, and a line break
    // would split the Name entry of an ini file into two lines.
    for (const wchar_t* refused : {L"SOUP", L"", L"  ", L"Two\nLines"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(refused)));
        Type(copy_, copy_->Name(), CCopyProductDlg::IDC_NAME, refused);
        EXPECT_FALSE(copy_->CopyButton().IsWindowEnabled());
    }
    // A name used only on the other lane is free here, and judged again when the lane changes.
    Type(copy_, copy_->Name(), CCopyProductDlg::IDC_NAME, L"spinach");
    EXPECT_TRUE(copy_->CopyButton().IsWindowEnabled());
    ChooseTarget(0);
    EXPECT_FALSE(copy_->CopyButton().IsWindowEnabled());
    ChooseTarget(1);
    ASSERT_TRUE(copy_->CopyButton().IsWindowEnabled());
    // Taken before the copy, so the comparison below proves that the source lane is only read.
    const auto source = cfgtest::Snapshot(File("Lane0"));
    Command(copy_, CCopyProductDlg::IDC_COPY, BN_CLICKED);
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(SetupNames(1), (std::vector<std::wstring>{L"Soup", L"spinach"}));
    const SetupInfo* made = app_->GetSetupConfig(1, 1);
    ASSERT_NE(made, nullptr);
    // The search is case-sensitive: the lower-case name cannot match a "Name=Spinach" carried over
    // from the source, so both files must have been renamed.
    EXPECT_NE(Text(made->GetPath()).find("Name=spinach"), std::string::npos);
    EXPECT_NE(Text(made->GetProducts().at(0)->GetPath()).find("Name=spinach"), std::string::npos);
    EXPECT_EQ(cfgtest::Snapshot(File("Lane0")), source);
    EXPECT_EQ(recorder_.events,
              std::vector<std::wstring>{L"Copied product 'Spinach' from lane 'Lane A' as product "
                                        L"'spinach' to lane 'Lane B'"});
    // One event: code 22, source lane id 10, source setup id 20, destination lane id 11. The new
    // setup's own id is not part of it.
    EXPECT_EQ(recorder_.feed, (std::vector<std::vector<int>>{{22, 10, 20, 11}}));
    EXPECT_TRUE(GetConfigurationTreeRefresh());
    // The panel stays for the next copy: empty name, "Copy" off, the copy listed.
    EXPECT_TRUE(copy_->IsWindowVisible());
    EXPECT_EQ(copy_->Name().GetWindowText(), L"");
    EXPECT_FALSE(copy_->CopyButton().IsWindowEnabled());
    EXPECT_EQ(copy_->Target().GetCount(), 2);
}

TEST_F(ProductCopyPanels, ACopyThatBreaksOffLeavesTheLaneAsItWas) {
    Show(copy_);
    copy_->Source().SelectSetup(1);
    ChooseTarget(1);
    Type(copy_, copy_->Name(), CCopyProductDlg::IDC_NAME, L"Whole");
    // The snapshot comes before the leftover folder is written. Equality afterwards therefore
    // demands that the failed copy removes its own files and the older leftover too.
    const auto before = cfgtest::Snapshot(File("Lane1"));
    // What a copy killed midway left: a folder under the temporary name, listed nowhere.
    Write("Lane1/~SetupCopy0/Setup0/Setup.ini", SetupText("Half", 99));
    Command(copy_, CCopyProductDlg::IDC_COPY, BN_CLICKED);
    EXPECT_EQ(asked_, std::vector<std::wstring>{L"Copying setup failed"});
    EXPECT_EQ(cfgtest::Snapshot(File("Lane1")), before);
    EXPECT_EQ(SetupNames(1), std::vector<std::wstring>{L"Soup"});
    EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(ProductCopyPanels, CreateListsTheNamedEntriesAndRefusesOneOutsideItsFolder) {
    Show(create_);
    ASSERT_TRUE(create_->IsWindowVisible());
    // S2 has no entry under [Name] and is not listed, although its path is good.
    ASSERT_EQ(create_->Standards().GetCount(), 2);
    EXPECT_EQ(create_->Description().GetWindowText(), L"Round products");
    create_->LaneChoice().SetCurSel(1);
    Command(create_, CCreateProductDlg::IDC_LANE, CBN_SELCHANGE);
    Type(create_, create_->Name(), CCreateProductDlg::IDC_NAME, L"soup");
    EXPECT_FALSE(create_->Accept().IsWindowEnabled());

    // The entry that climbs out of the repository: refused, nothing made.
    const auto before = cfgtest::Snapshot(File("Lane1"));
    // As with the lane choice, selecting by code tells the panel nothing, so the list's message is
    // sent by hand.
    create_->Standards().SetCurSel(1);
    create_->SendMessage(WM_LIST_CHOSEN, CCreateProductDlg::IDC_LIST, 0);
    Type(create_, create_->Name(), CCreateProductDlg::IDC_NAME, L"Etc");
    // The button depends on the name alone here; the path of the entry is refused only once
    // creation is tried.
    ASSERT_TRUE(create_->Accept().IsWindowEnabled());
    Command(create_, CCreateProductDlg::IDC_ACCEPT, BN_CLICKED);
    EXPECT_EQ(asked_, std::vector<std::wstring>{L"Creating new product failed."});
    EXPECT_EQ(cfgtest::Snapshot(File("Lane1")), before);
    EXPECT_TRUE(create_->IsWindowVisible());

    // The first entry on lane B; Yes to auto-learn finds no learning operator.
    asked_.clear();
    create_->Standards().SetCurSel(0);
    create_->SendMessage(WM_LIST_CHOSEN, CCreateProductDlg::IDC_LIST, 0);
    Type(create_, create_->Name(), CCreateProductDlg::IDC_NAME, L"Round");
    Command(create_, CCreateProductDlg::IDC_ACCEPT, BN_CLICKED);
    EXPECT_EQ(SetupNames(1), (std::vector<std::wstring>{L"Soup", L"Round"}));
    const SetupInfo* made = app_->GetSetupConfig(1, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(Text(made->GetProducts().at(0)->GetPath()).find("Name=Round"), std::string::npos);
    EXPECT_EQ(recorder_.events,
              std::vector<std::wstring>{L"New product 'Round' created on lane 'Lane B'"});
    ASSERT_EQ(recorder_.feed.size(), 1u);
    // This 20 is the event code, not the id of the Spinach setup, and 11 is lane B's id. The
    // remaining values are left unchecked.
    EXPECT_EQ(recorder_.feed[0][0], 20);
    EXPECT_EQ(recorder_.feed[0][1], 11);
    // The question comes first and is answered with yes; the second box is the result of that
    // answer.
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_NE(asked_[0].find(L"foreign material autolearn"), std::wstring::npos);
    EXPECT_EQ(asked_[1], L"Product contains no contaminant autolearn operator!");
    EXPECT_TRUE(menu_->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

// On a real X server: the copy panel as the operator sees it, "Copy" tapped.
using XProductCopy = ProductCopyPanels;

TEST_F(XProductCopy, CopyIsTappedOnTheScreen) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    frame_->MoveWindow(0, 0, 1024, 768);
    if (CNorvoDlg* main = frame_->GetPanel(Panel::Main)) main->HideDialog();
    Show(copy_);
    copy_->Source().SelectSetup(0);
    ChooseTarget(1);
    Type(copy_, copy_->Name(), CCopyProductDlg::IDC_NAME, L"Spinach B");
    ASSERT_TRUE(copy_->CopyButton().IsWindowEnabled());
    QImage shot;
    // The predicate accepts any picture, so this waits only for the panel to appear and keeps the
    // shot for the gallery.
    ASSERT_TRUE(xscreen::WaitShown(
            copy_, [](const QImage&) { return true; }, &shot));
    ui::test::SaveGallery(shot, "copy-product-panel");
    CRect button;
    copy_->CopyButton().GetWindowRect(&button);
    ASSERT_TRUE(xscreen::Click(button.CenterPoint()));
    // The tap travels through the X server and is handled some time later, so the result has to be
    // awaited, unlike after Command, which returns with the work done.
    ASSERT_TRUE(xscreen::WaitUntil([&] { return SetupNames(1).size() == 2; }));
    EXPECT_EQ(SetupNames(1), (std::vector<std::wstring>{L"Soup", L"Spinach B"}));
    EXPECT_EQ(recorder_.feed, (std::vector<std::vector<int>>{{22, 10, 20, 11}}));
    EXPECT_FALSE(copy_->CopyButton().IsWindowEnabled());
}

}  // namespace
