// The module tree in a bare host window: what it shows of a configuration, its context menu,
// copying and pasting setups through the "Tessaro-Module" record, records it refuses, copies
// that fail half way, deleting, and the properties dialog beside it.
#include <gtest/gtest.h>

#include <memory>

#include "IniManager/IniFile.h"
#include "MetaData/Module.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "gui/editor/ModuleTree.h"
#include "gui/editor/ProductSpeedSettingsDlg.h"
#include "gui/editor/SetupRepository.h"
#include "platform/ui/CommonDialogs.h"
#include "gui/editor/TreePropertiesDlg.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/App.h"
#include "platform/ui/Menu.h"
#include "platform/ui/UiTest.h"

using namespace edtest;

namespace {

// A lane with the setups X and Y (Y running); X's product has nodes 1 to 4, its operator
// "Seal" lists 2 and 3.
void WriteLine(const fs::path& dir, int lanes = 1) {
    // Each lane entry names the same Lane0.ini, so a long lane list costs no extra folders: with
    // lanes = 3 the section holds Lane0, Lane1 and Lane2, all ending at Lane0\Lane0.ini, and
    // NextLaneID is 3.
    std::string tessaro = "[Tessaro]\nName=Line\n[Lane]\n";
    for (int i = 0; i < lanes; ++i) tessaro += "Lane" + std::to_string(i) + "=Lane0\\Lane0.ini\n";
    WriteIni(dir / "Tessaro.ini", tessaro + "[SubModuleIDs]\nNextLaneID=" + std::to_string(lanes) + "\n");
    WriteIni(dir / "machine.ini", "[Machine]\nName=Machine\n");
    WriteIni(dir / "gui.ini", "[GuiSettings]\nName=GUI\n");
    // CurrentSetup counts positions in the [Setup] list from 0, so 1 means Y. NextSetupID=2 is the
    // number the next new setup takes; tests that paste or import rely on it when they look for
    // the folders Setup2 and Setup4.
    WriteIni(dir / "Lane0/Lane0.ini", "[Lane]\nName=Lane 1\nCurrentSetup=1\n[Setup]\n"
                                      "Setup0=Setup0\\Setup0.ini\nSetup1=Setup1\\Setup1.ini\n"
                                      "[SubModuleIDs]\nNextSetupID=2\n");
    WriteIni(dir / "Lane0/Setup0/Setup0.ini",
             "[Setup]\nName=X\n[Product]\nProduct0=Product0.ini\n[SubModuleIDs]\nNextProductID=1\n");
    // A product names its nodes in two steps: Node1=Node1 points to the section [Node1], whose
    // IniFile gives the class and then the file. The operator refers to nodes by number, so
    // NodeIDs=2,3 means Median and KernelFilter.
    WriteIni(dir / "Lane0/Setup0/Product0.ini",
             "[Product]\nName=Apple\n[Node]\nNode1=Node1\nNode2=Node2\nNode3=Node3\nNode4=Node4\n"
             "[Node1]\nIniFile=Gauss,Gauss1.ini\n[Node2]\nIniFile=Median,Median2.ini\n"
             "[Node3]\nIniFile=KernelFilter,Kernel3.ini\n[Node4]\nIniFile=EditorTest,Test4.ini\n"
             "[Operator]\nOperator0=Operator\n[Operator0]\nName=Seal\nNodeIDs=2,3\n");
    for (const char* node : {"Gauss1", "Median2", "Kernel3"})
        WriteIni(dir / "Lane0/Setup0" / (std::string(node) + ".ini"), "[TessaroNode]\nVerbose=0\n");
    // 100 is the upper end of Level's range, which is why the properties dialog shows it as MAX
    // and MAX/2 comes to 50.
    WriteIni(dir / "Lane0/Setup0/Test4.ini", "[EditorTest]\nLevel=100\n");
    WriteIni(dir / "Lane0/Setup1/Setup1.ini", "[Setup]\nName=Y\n");
}

// Parent window of the tree that keeps the WPARAM of each notification the tree sends. The
// messages still go on to CWnd, so recording changes nothing in how they are handled.
class Host : public CWnd {
public:
    std::vector<WPARAM> notes;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_COMMAND && HIWORD(w) == ModuleTree::kNotifyCode) notes.push_back(w);
        return CWnd::WindowProc(m, w, l);
    }
};

// SetUp prepares the folder but creates no window. Each test calls Open itself, which leaves room
// to write other files or hand the tree a machine configuration first.
class ModuleTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        RegisterTestClass();
        // The folder carries the name of the running test, so tests do not work on each other's
        // files.
        dir_ = Folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void Open(int lanes = 1) {
        // A configuration that is already there is kept, and lanes is then ignored. A test can
        // therefore call WriteLine, change a file and still use Open.
        if (!fs::exists(dir_ / "Tessaro.ini")) WriteLine(dir_, lanes);
        ASSERT_TRUE(host_.CreateEx(0, L"Host", WS_POPUP, CRect(0, 0, 400, 700), nullptr, 0));
        // 1001 is the tree's control ID; it comes back in the low word of the notifications that
        // Host collects.
        ASSERT_TRUE(tree_.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 400, 700), &host_, 1001));
        tree_.SetConfigurationFolder(Sys(dir_));
    }
    // The tree goes before the host that is its parent, and the messages still queued are worked
    // off before the next test starts.
    void TearDown() override {
        ui::test::SetMenuHandler(nullptr);
        tree_.DestroyWindow();
        host_.DestroyWindow();
        ui::PumpUntilIdle();
    }
    // Reports a missing text by name and still returns the null, so the test goes on and the
    // caller decides whether that matters. Narrowing the text character by character is enough for
    // the plain ASCII names used here.
    HTREEITEM Item(const std::wstring& text, HTREEITEM under = nullptr) {
        HTREEITEM i = tree_.FindItem(text, under);
        EXPECT_NE(i, nullptr) << std::string(text.begin(), text.end());
        return i;
    }
    // Pictures come in pairs, the selected one right after the normal one, so 4 goes with 5. Both
    // values start at -1, so a call that fills in neither fails the check too, as -1 is not 0.
    int Image(HTREEITEM i) {
        int image = -1, selected = -1;
        tree_.GetItemImage(i, image, selected);
        EXPECT_EQ(selected, image + 1);
        return image;
    }
    // Direct children in the order shown; grandchildren are left out, so a node below an operator
    // does not appear in its product's list.
    std::vector<std::wstring> Children(HTREEITEM i) {
        std::vector<std::wstring> out;
        for (HTREEITEM c = tree_.GetChildItem(i); c; c = tree_.GetNextSiblingItem(c))
            out.push_back(tree_.GetItemText(c));
        return out;
    }
    // Opens the context menu of the item and chooses the command (0: none); the menu's items.
    std::vector<std::pair<std::wstring, UINT>> Menu(HTREEITEM item, UINT choose = 0) {
        std::vector<std::pair<std::wstring, UINT>> items;
        // The handler takes the user's place while the menu is open: it notes the items first and
        // then returns the command to run. It refers to locals of this function, so it has to be
        // taken out again before the return.
        ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
            for (const CMenu::Item& i : menu.Items()) items.push_back({i.text, i.flags});
            return choose;
        });
        // The right click is given no item or position, so the item is selected beforehand.
        tree_.SelectItem(item);
        tree_.OnRightClick();
        ui::test::SetMenuHandler(nullptr);
        return items;
    }
    // Flags of the first item with this text, or 0xFFFF if there is none. That value has the
    // MF_GRAYED bit set, so a missing item also counts as grayed: "& MF_GRAYED == 0" proves an
    // item is present and enabled, while presence alone needs the comparison with 0xFFFF.
    static UINT FlagsOf(const std::vector<std::pair<std::wstring, UINT>>& items,
                        const std::wstring& text) {
        for (const auto& [t, f] : items)
            if (t == text) return f;
        return 0xFFFF;
    }
    // Puts a module record on the clipboard as another program might. The record is encoded whole
    // and then cut or padded to size, so 700 gives one that lacks its last 76 bytes.
    void PutRecord(const std::wstring& path, const std::wstring& cls, size_t size = 776) {
        std::vector<uint8_t> record = editor::EncodeModuleRecord(path, cls);
        record.resize(size);
        ASSERT_TRUE(plat::OpenClipboard(nullptr));
        plat::EmptyClipboard();
        plat::SetClipboardData(editor::ModuleRecordFormat(), record.data(), record.size());
        plat::CloseClipboard();
    }

    fs::path dir_;
    Host host_;
    ModuleTree tree_;
};

TEST_F(ModuleTreeTest, ShowsTheConfigurationWithItsPictures) {
    Open();
    std::vector<std::wstring> roots;
    for (HTREEITEM i = tree_.GetRootItem(); i; i = tree_.GetNextSiblingItem(i))
        roots.push_back(tree_.GetItemText(i));
    EXPECT_EQ(roots, (std::vector<std::wstring>{L"GUI", L"Machine", L"Product Speed Settings",
                                                 L"Line"}));
    EXPECT_EQ(Image(Item(L"GUI")), ModuleTree::kImageGui);
    EXPECT_EQ(Image(Item(L"Machine")), ModuleTree::kImageMachine);
    EXPECT_EQ(Image(Item(L"Product Speed Settings")), ModuleTree::kImageSpecial);
    EXPECT_EQ(Image(Item(L"Line")), ModuleTree::kImageTessaro);
    // CurrentSetup 1: the second setup is the running one.
    EXPECT_EQ(Image(Item(L"X")), 4);
    EXPECT_EQ(Image(Item(L"Y")), 10);
    // Nodes 4 and 1 above the operator, 2 and 3 below it.
    HTREEITEM product = Item(L"Apple");
    EXPECT_EQ(Image(product), ModuleTree::kImageProduct);
    // The list has to match exactly, which also shows that nodes 2 and 3 are not repeated directly
    // under the product.
    EXPECT_EQ(Children(product),
              (std::vector<std::wstring>{L"EditorTest", L"Gauss", L"Seal"}));
    EXPECT_EQ(Children(Item(L"Seal")), (std::vector<std::wstring>{L"Median", L"KernelFilter"}));
    EXPECT_EQ(Image(Item(L"Seal")), ModuleTree::kImageOperator);
    // 32 pictures of the roles, then two per operator colour.
    EXPECT_EQ(tree_.Images().GetImageCount(), 62);
}

TEST_F(ModuleTreeTest, PastedSetupsAreNamedAsCopiesAndTheRunningSetupStays) {
    Open();
    HTREEITEM lane = Item(L"Lane 1");
    // Two setups: the one not running may go, the running one not.
    EXPECT_EQ(FlagsOf(Menu(Item(L"X")), L"Delete") & MF_GRAYED, 0u);
    EXPECT_NE(FlagsOf(Menu(Item(L"Y")), L"Delete") & MF_GRAYED, 0u);
    // Choosing Copy here puts X on the clipboard; the lane's Paste below is enabled because of it,
    // and the three pastes in the loop all use this one record.
    const auto setupMenu = Menu(Item(L"X"), ModuleTree::ID_COPY);
    EXPECT_NE(FlagsOf(setupMenu, L"Export Setup"), 0xFFFFu);
    const auto laneMenu = Menu(lane);
    EXPECT_EQ(FlagsOf(laneMenu, L"Paste") & MF_GRAYED, 0u);
    EXPECT_NE(FlagsOf(laneMenu, L"Import Setup"), 0xFFFFu);
    for (const wchar_t* name : {L"Copy of X", L"Copy (2) of X", L"Copy (3) of X"}) {
        Menu(lane, ModuleTree::ID_PASTE);
        // A paste leaves the new item selected, which is how the copy is found without searching
        // for its name.
        HTREEITEM copy = tree_.GetSelectedItem();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(tree_.GetItemText(copy), name);
        ModuleTreeItem* r = tree_.Record(copy);
        ASSERT_TRUE(r && r->module);
        // The name must also stand in the copy's own file, not just in the tree's text.
        EXPECT_EQ(r->module->GetFile()->ReadString(L"Setup", L"Name", L""), std::wstring(name));
    }
    // The counter stood at 2, so the three pastes made Setup2, Setup3 and Setup4.
    EXPECT_TRUE(fs::is_directory(dir_ / "Lane0/Setup4"));
    // The modules inside a copied setup are renamed along with it.
    EXPECT_NE(tree_.FindItem(L"Copy (3) of Apple"), nullptr);
    // A separate IniFile reads the lane from disk, so this checks what was saved and not what the
    // tree holds in memory: 2 setups + 3 copies = 5 keys.
    IniFile lanefile(Sys(dir_ / "Lane0/Lane0.ini"));
    lanefile.ReadFile();
    EXPECT_EQ(lanefile.GetKeyCount(L"Setup"), 5);
    // No temporary folder is left behind.
    for (const auto& e : fs::directory_iterator(dir_ / "Lane0"))
        EXPECT_NE(e.path().filename().string().front(), '~');
    // Copying a copy takes its prefix off again; with "Copy of X" gone that name is free.
    Boxes yes(IDYES);
    Menu(Item(L"Copy of X"), ModuleTree::ID_DELETE);
    Menu(Item(L"Copy (2) of X"), ModuleTree::ID_COPY);
    Menu(lane, ModuleTree::ID_PASTE);
    // The search for a free name begins at the lowest again, so "Copy (3) of X", which is still
    // there, does not push the number up.
    EXPECT_EQ(tree_.GetItemText(tree_.GetSelectedItem()), L"Copy of X");
}

TEST_F(ModuleTreeTest, TheLastSetupAndAFullListOfferNothingToDeleteOrCreate) {
    Open(12);
    // CreateEntries and DeleteAllowed answer for the menu opened last, so each check here has to
    // follow the Menu call for its item.
    const auto main = Menu(Item(L"Line"));
    EXPECT_EQ(FlagsOf(main, L"Copy") & MF_GRAYED, 0u);
    for (const TreeCreateEntry& e : tree_.CreateEntries()) EXPECT_NE(e.name, L"Lane");
    EXPECT_FALSE(tree_.CreateEntries().empty());  // OPCServer is still offered
    // A section item offers no Copy and no Create entries.
    const auto op = Menu(Item(L"Seal"));
    EXPECT_NE(FlagsOf(op, L"Copy") & MF_GRAYED, 0u);
    EXPECT_TRUE(tree_.CreateEntries().empty());
    // Nodes and root modules cannot be deleted.
    Menu(Item(L"Gauss"));
    EXPECT_FALSE(tree_.DeleteAllowed());
    Menu(Item(L"Machine"));
    EXPECT_FALSE(tree_.DeleteAllowed());
}

TEST_F(ModuleTreeTest, RecordsFromOutsideAndHalfCopiesLeaveTheTreeAsItWas) {
    Open();
    HTREEITEM lane = Item(L"Lane 1");
    // Setup9 and Setup8 are not entered in Lane0.ini, so the tree does not show them; they serve
    // as sources for the records below. Product0 of Setup9 exists and Product1 does not, so its
    // copy breaks off after something has been written.
    WriteIni(dir_ / "Lane0/Setup9/Setup9.ini",
             "[Setup]\nName=Broken\n[Product]\nProduct0=Product0.ini\n"
             "Product1=Missing.ini\n");
    WriteIni(dir_ / "Lane0/Setup9/Product0.ini", "[Product]\nName=P\n");
    // From Lane0/Setup8 two of the five steps up reach the configuration folder, and the other
    // three lead above it.
    WriteIni(dir_ / "Lane0/Setup8/Setup8.ini",
             "[Setup]\nName=Escape\n[Product]\nProduct0=..\\..\\..\\..\\..\\outside.ini\n");
    // Taken after the source files are written, so any difference later on comes from a paste.
    const auto before = Snapshot(dir_);
    Boxes boxes;
    // offered says whether the menu leaves Paste enabled. That depends on the record's size and on
    // whether its class fits under a lane; the path is judged when the paste runs, which is why
    // /etc/passwd is offered and then refused.
    struct Case {
        std::wstring path, cls;
        size_t size;
        bool offered;
    } cases[] = {
            {L"/etc/passwd", L"Setup", 776, true},
            {Sys(dir_ / "Lane0/Setup0/Product0.ini"), L"Product", 776, false},
            {Sys(dir_ / "Lane0/Setup8/Setup8.ini"), L"Setup", 776, true},
            {Sys(dir_ / "Lane0/Setup9/Setup9.ini"), L"Setup", 776, true},  // fails after a file
            {Sys(dir_ / "Lane0/Setup0/Setup0.ini"), L"Setup", 700, false},
    };
    size_t expectedBoxes = 0;
    for (const Case& c : cases) {
        PutRecord(c.path, c.cls, c.size);
        const auto menu = Menu(lane);
        EXPECT_EQ((FlagsOf(menu, L"Paste") & MF_GRAYED) == 0, c.offered)
                << std::string(c.path.begin(), c.path.end());
        // Chosen anyway (the Paste key of another host): refused all the same.
        tree_.OnMenuCommand(ModuleTree::ID_PASTE);
        // A record of full size that is refused brings up a message, even the product whose Paste
        // was grayed. The short one is dropped silently, so the five cases end with 4 messages.
        if (c.size == 776) ++expectedBoxes;
        EXPECT_EQ(boxes.texts.size(), expectedBoxes);
        EXPECT_EQ(Snapshot(dir_), before) << std::string(c.path.begin(), c.path.end());
    }
    // Into a folder shared with other files (a product into a setup): what a copy that fails
    // at its node had made there goes again.
    WriteIni(dir_ / "Lane0/Setup0/Bad.ini",
             "[Product]\nName=Bad\n[Node]\nNode1=Node1\n[Node1]\nIniFile=Gauss,Nowhere.ini\n");
    // Bad.ini has changed the folder, so the earlier snapshot no longer serves.
    const auto withBad = Snapshot(dir_);
    PutRecord(Sys(dir_ / "Lane0/Setup0/Bad.ini"), L"Product");
    // Y's folder already holds Setup1.ini, so the clearing up must take away just what the copy
    // made and not the whole folder.
    Menu(Item(L"Y"), ModuleTree::ID_PASTE);
    EXPECT_EQ(boxes.texts.size(), expectedBoxes + 1);
    EXPECT_EQ(Snapshot(dir_), withBad);
    for (const auto& t : boxes.texts) EXPECT_EQ(t, L"Error copying module!");
}

TEST_F(ModuleTreeTest, DeleteRemovesTheBranchAfterTheQuestion) {
    Open();
    // The same Boxes object answers both questions: first No, which must leave the files alone,
    // then Yes once its answer is changed.
    Boxes no(IDNO);
    Menu(Item(L"X"), ModuleTree::ID_DELETE);
    EXPECT_EQ(no.texts, std::vector<std::wstring>{L"Do you really want to delete this node?"});
    EXPECT_TRUE(fs::exists(dir_ / "Lane0/Setup0/Product0.ini"));
    no.answer = IDYES;
    Menu(Item(L"X"), ModuleTree::ID_DELETE);
    EXPECT_EQ(tree_.FindItem(L"X"), nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "Lane0/Setup0/Product0.ini"));
    EXPECT_FALSE(fs::exists(dir_ / "Lane0/Setup0/Test4.ini"));
    EXPECT_EQ(ReadKey(dir_ / "Lane0/Lane0.ini", L"Setup", L"Setup0"), L"");
    EXPECT_TRUE(fs::exists(dir_ / "Lane0/Setup1/Setup1.ini"));
    // The lane still runs Y, now the first of its list.
    EXPECT_EQ(ReadKey(dir_ / "Lane0/Lane0.ini", L"Lane", L"CurrentSetup"), L"0");
    EXPECT_EQ(Image(Item(L"Y")), ModuleTree::kImageCurrentSetup);
    // The last setup stays.
    Menu(Item(L"Y"));
    EXPECT_FALSE(tree_.DeleteAllowed());
}

TEST_F(ModuleTreeTest, ThePropertiesDialogOpensBesideTheTreeOnceAndCancelKeepsTheFile) {
    Open();
    const fs::path node = dir_ / "Lane0/Setup0/Test4.ini";
    const auto before = Snapshot(dir_);
    tree_.SelectItem(Item(L"EditorTest"));
    // The double click returns while the dialog is still open; in the meantime the tree is
    // disabled. The host is notified once now and once more when the dialog closes.
    tree_.OnDoubleClick();
    TreePropertiesDlg* dlg = tree_.OpenProperties();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(tree_.IsWindowEnabled());
    ASSERT_EQ(host_.notes.size(), 1u);
    EXPECT_EQ(LOWORD(host_.notes[0]), 1001);
    // A second double click only flashes the open dialog.
    tree_.OnDoubleClick();
    EXPECT_EQ(tree_.OpenProperties(), dlg);
    EXPECT_EQ(tree_.FlashCount(), 4);
    CPropertyList& list = dlg->List();
    CPropertyRow* level = nullptr;
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetRow(i)->name == L"Level") level = list.GetRow(i);
    ASSERT_NE(level, nullptr);
    level->value = L"MAX/2";
    // Accepting the value changes the module in memory. The file is written on OK, so Cancel must
    // leave the folder as it was.
    EXPECT_TRUE(dlg->OnPropertyChanged(level));
    dlg->OnCancel();
    EXPECT_EQ(tree_.OpenProperties(), nullptr);
    EXPECT_TRUE(tree_.IsWindowEnabled());
    EXPECT_EQ(host_.notes.size(), 2u);
    EXPECT_EQ(Snapshot(dir_), before);
    // Again, and OK: the value is on disk.
    tree_.OnDoubleClick();
    // The first dialog is closed, so the dialog and its Level row are both looked up anew.
    dlg = tree_.OpenProperties();
    ASSERT_NE(dlg, nullptr);
    for (int i = 0; i < dlg->List().GetCount(); ++i)
        if (dlg->List().GetRow(i)->name == L"Level") level = dlg->List().GetRow(i);
    // MAX stands for the 100 from the file: Cancel also dropped the 50 that had been accepted in
    // memory.
    EXPECT_EQ(level->value, L"MAX");
    level->value = L"MAX/2";
    EXPECT_TRUE(dlg->OnPropertyChanged(level));
    dlg->OnOK();
    ui::PumpUntilIdle();
    // MAX/2 is worked out before it is stored, so the file holds the number 50 and not the
    // expression.
    EXPECT_EQ(ReadKey(node, L"EditorTest", L"Level"), L"50");
    EXPECT_EQ(tree_.GetItemText(Item(L"EditorTest")), L"EditorTest");
}

TEST_F(ModuleTreeTest, AFatAnalysisMachineShowsCLSettingsAndTheSpeedSettingsOpen) {
    // Written ahead of Open so that machine.ini can be replaced; Open then finds Tessaro.ini and
    // keeps these files. The machine configuration is likewise handed over before the tree loads
    // the folder.
    WriteLine(dir_);
    WriteIni(dir_ / "machine.ini", "[MachineIdentification]\nMachineType=13\n");
    MachineConfig config(Sys(dir_) + L"\\");
    tree_.SetMachineConfig(&config, true);
    Open();
    EXPECT_NE(tree_.FindItem(L"CLSettings"), nullptr);
    std::vector<std::wstring> rows;
    Boxes boxes;
    // Runs while the double click below is still waiting for the dialog. It collects the section
    // rows and must end the dialog, or that call would not return.
    boxes.other = [&](CWnd* w) {
        auto* dlg = dynamic_cast<ProductSpeedSettingsDlg*>(w);
        ASSERT_NE(dlg, nullptr);
        for (int i = 0; i < dlg->List().GetCount(); ++i)
            if (dlg->List().GetRow(i)->kind == CPropertyRow::kSection)
                rows.push_back(dlg->List().GetRow(i)->name);
        dlg->EndDialog(IDCANCEL);
    };
    tree_.SelectItem(Item(L"Product Speed Settings"));
    tree_.OnDoubleClick();
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"Lane 1", L"X", L"Y"}));
}

TEST_F(ModuleTreeTest, ASetupGoesOutToARepositoryAndComesBackUnderItsName) {
    Open();
    // The repository lies in a folder of its own, outside the configuration.
    const fs::path repo = Folder("ExportImportRepository") / "repo.kzr";
    Boxes boxes;
    std::vector<std::wstring> titles;
    // Plays the user for both commands: export shows the file dialog and then SetupExportDlg,
    // import the file dialog and then SetupImportDlg. Both times the same repository file is
    // chosen, which is why titles ends up with two entries.
    boxes.other = [&](CWnd* w) {
        if (auto* files = dynamic_cast<CFileDialog*>(w)) {
            titles.push_back(files->GetWindowText());
            files->Accept(Sys(repo));
        } else if (auto* out = dynamic_cast<SetupExportDlg*>(w)) {
            EXPECT_EQ(out->GetDlgItemText(SetupExportDlg::IDC_NAME), L"X");  // proposed
            out->SetDlgItemText(SetupExportDlg::IDC_DESCRIPTION, L"first\nsecond");
            out->OnOK();
        } else if (auto* in = dynamic_cast<SetupImportDlg*>(w)) {
            EXPECT_EQ(in->List().GetCount(), 1);
            in->OnOK();
        }
    };
    Menu(Item(L"X"), ModuleTree::ID_EXPORT_SETUP);
    const auto entries = editor::ReadRepository(Sys(repo));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, L"X");
    // A description takes one line in the repository, so the line break has become a blank.
    EXPECT_EQ(entries[0].description, L"first second");
    Menu(Item(L"Lane 1"), ModuleTree::ID_IMPORT_SETUP);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"Select Setup Repository",
                                                  L"Select Setup Repository"}));
    // The lane now has two setups named X, so the imported one is taken from the selection and not
    // looked up by its text.
    HTREEITEM imported = tree_.GetSelectedItem();
    EXPECT_EQ(tree_.GetItemText(imported), L"X");  // no copy prefix
    EXPECT_EQ(tree_.GetParentItem(imported), Item(L"Lane 1"));
    // The import takes its number from the lane's counter, just as a paste does: 2.
    EXPECT_TRUE(fs::exists(dir_ / "Lane0/Setup2"));
}

TEST(ModuleRecord, HoldsPathAndClassInFixedFields) {
    // Longer than the path field, which has 520 bytes, or 260 units of two bytes. 259 characters
    // and the closing zero fit, so 300 are cut to 259; the class starts at byte 520 and has the
    // remaining 776 - 520 = 256 bytes.
    const std::wstring longPath(300, L'a');
    const auto record = editor::EncodeModuleRecord(longPath, L"Setup");
    ASSERT_EQ(record.size(), 776u);
    EXPECT_EQ(record[520], 'S');
    EXPECT_EQ(record[518], 0);  // the path's zero in its last unit
    std::wstring path, cls;
    ASSERT_TRUE(editor::DecodeModuleRecord(record, path, cls));
    EXPECT_EQ(path, std::wstring(259, L'a'));
    EXPECT_EQ(cls, L"Setup");
    // One byte short of a whole record is enough for a refusal.
    EXPECT_FALSE(editor::DecodeModuleRecord(std::vector<uint8_t>(775), path, cls));
    // Blanks around the number and between the words are tolerated, but the brackets must hold a
    // number: "(x)" makes the text an ordinary name that is kept whole.
    for (auto [in, out] : {std::pair<const wchar_t*, const wchar_t*>{L"Copy of X", L"X"},
                           {L"Copy (12) of X", L"X"}, {L"Copy ( 3 )  of  X", L"X"},
                           {L"Copy (x) of X", L"Copy (x) of X"}, {L"X", L"X"}})
        EXPECT_EQ(editor::StripCopyPrefix(in), out);
}

}  // namespace
