// The parameter properties dialog and its property list on a module of a test class: values
// shown as MIN and MAX, expressions stored only when whole and within the range, the
// modification count, repeatable sections, the transparency slider.
#include <gtest/gtest.h>

#include <memory>

#include "IniManager/IniFile.h"
#include "MetaData/Module.h"
#include "gui/editor/PropertiesDlg.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"

using namespace edtest;

namespace {

class PropertiesDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        RegisterTestClass();
        dir_ = Folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        file_ = dir_ / "test.ini";
        WriteIni(file_, "[EditorTest]\nLevel=100\nGain=0.5\nLabel=abc\n"
                        "[Zone]\nZone1=EditorZone\n[Zone1]\nWidth=10\n"
                        "[RepeatableSectionIDs]\nNextZoneID=2\n");
        module_ = std::make_unique<Module>(L"EditorTest", Sys(file_).c_str(), false);
        PropertiesDlg::AddTemplate();
        dlg_ = std::make_unique<PropertiesDlg>(PropertiesDlg::IDD, module_.get(), L"", L"",
                                               nullptr, true, false);
        ASSERT_TRUE(dlg_->Create(PropertiesDlg::IDD, nullptr));
        dlg_->ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        dlg_.reset();
        module_.reset();
        ui::PumpUntilIdle();
    }
    int Index(const std::wstring& name, int nth = 0) {
        CPropertyList& list = dlg_->List();
        for (int i = 0; i < list.GetCount(); ++i)
            if (list.GetRow(i)->name == name && nth-- == 0) return i;
        return -1;
    }
    CPropertyRow* Row(const std::wstring& name) { return dlg_->List().GetRow(Index(name)); }
    bool Commit(const std::wstring& name, const std::wstring& text) {
        CPropertyRow* row = Row(name);
        row->value = text;
        return dlg_->OnPropertyChanged(row);
    }
    int Stored(const wchar_t* key) { return module_->GetFile()->ReadInt(L"EditorTest", key, -1); }
    std::wstring Header() { return dlg_->GetDlgItemText(PropertiesDlg::IDC_HEADER); }

    fs::path dir_, file_;
    std::unique_ptr<Module> module_;
    std::unique_ptr<PropertiesDlg> dlg_;
};

TEST_F(PropertiesDlgTest, NumbersAreStoredOnlyWhenTheyParseWholeWithinTheRange) {
    const auto before = Snapshot(dir_);
    EXPECT_EQ(Row(L"Level")->value, L"MAX");
    EXPECT_EQ(Row(L"Gain")->value, L"MIN");
    EXPECT_EQ(Row(L"Label")->value, L"abc");
    EXPECT_EQ(Row(L"Enabled")->value, L"Yes");
    Boxes boxes;
    EXPECT_TRUE(Commit(L"Level", L"MAX/2"));
    EXPECT_EQ(Stored(L"Level"), 50);
    EXPECT_EQ(Row(L"Level")->value, L"50");
    EXPECT_EQ(dlg_->ModificationCount(), 1);
    EXPECT_EQ(Header(), L"EditorTest (Modified)");
    EXPECT_TRUE(Commit(L"Level", L"0"));
    EXPECT_EQ(Row(L"Level")->value, L"MIN");
    EXPECT_TRUE(Commit(L"Level", L"2.7"));
    EXPECT_EQ(Stored(L"Level"), 2);
    EXPECT_EQ(Row(L"Level")->value, L"2");
    EXPECT_TRUE(boxes.texts.empty());
    // Out of range, not a number, or not an expression as a whole: refused, the stored
    // value shown again.
    for (const wchar_t* bad : {L"150", L"1/0", L"sqrt(-1)", L"abc", L"1 2", L"1e3", L"2)", L""}) {
        EXPECT_FALSE(Commit(L"Level", bad)) << std::string(bad, bad + std::wcslen(bad));
        EXPECT_EQ(Row(L"Level")->value, L"2");
        EXPECT_EQ(Stored(L"Level"), 2);
    }
    ASSERT_EQ(boxes.texts.size(), 8u);
    EXPECT_EQ(boxes.texts[0], L"Parameter Level out of range!");
    // Back to the loaded value: nothing counts as changed any more.
    EXPECT_TRUE(Commit(L"Level", L"100"));
    EXPECT_EQ(dlg_->ModificationCount(), 0);
    EXPECT_EQ(Header(), L"EditorTest");
    EXPECT_FALSE(dlg_->GetDlgItem(PropertiesDlg::IDC_APPLY)->IsWindowEnabled());
    // Texts and choices.
    EXPECT_TRUE(Commit(L"Label", L"new"));
    EXPECT_TRUE(Commit(L"Enabled", L"No"));
    EXPECT_EQ(Stored(L"Enabled"), 0);
    EXPECT_EQ(dlg_->ModificationCount(), 2);
    EXPECT_TRUE(dlg_->GetDlgItem(PropertiesDlg::IDC_APPLY)->IsWindowEnabled());
    // Nothing reached the disk; Apply saves.
    EXPECT_EQ(Snapshot(dir_), before);
    dlg_->Apply();
    EXPECT_EQ(ReadKey(file_, L"EditorTest", L"Label"), L"new");
    EXPECT_EQ(dlg_->ModificationCount(), 0);
    EXPECT_TRUE(Commit(L"Label", L"abc"));
    EXPECT_EQ(dlg_->ModificationCount(), 1);  // the loaded value is the applied one now
}

TEST_F(PropertiesDlgTest, TheListsEditFieldCommitsWhenReturnMovesOn) {
    CPropertyList& list = dlg_->List();
    const int level = Index(L"Level");
    list.SetCurSel(level);
    list.SelectNextRow(false);  // refused without the flag
    dlg_->List().SetCurSel(level - 1);
    ASSERT_TRUE(list.SelectNextRow(true));
    ASSERT_NE(list.Edit(), nullptr);
    EXPECT_TRUE(list.Edit()->IsWindowVisible());
    EXPECT_EQ(list.Edit()->GetWindowText(), L"MAX");
    list.Edit()->SetWindowText(L"MAX/4");
    ASSERT_TRUE(list.SelectNextRow(true));
    EXPECT_EQ(Stored(L"Level"), 25);
    EXPECT_EQ(list.GetCurSel(), level + 1);
    // After the last row comes the first.
    list.SetCurSel(list.GetCount() - 1);
    ASSERT_TRUE(list.SelectNextRow(true));
    EXPECT_EQ(list.GetCurSel(), 0);
}

TEST_F(PropertiesDlgTest, SectionsAreAddedAndDeletedAndTheSliderSetsTheAlpha) {
    CPropertyList& list = dlg_->List();
    list.SetCurSel(Index(L"Zone"));
    dlg_->SendMessage(WM_COMMAND, MAKELPARAM(PropertiesDlg::IDC_ADD_SECTION, 0), 0);
    EXPECT_EQ(module_->GetKeyCount(L"Zone"), 2);
    EXPECT_EQ(module_->GetFile()->ReadInt(L"Zone2", L"Width", 0), 10);
    EXPECT_EQ(dlg_->ModificationCount(), 1);
    // The instance rows read "Zone"; deleting the second counts up once more.
    list.SetCurSel(Index(L"Zone", 2));
    dlg_->DeleteSection();
    EXPECT_EQ(module_->GetKeyCount(L"Zone"), 1);
    EXPECT_EQ(dlg_->ModificationCount(), 2);
    EXPECT_EQ(Header(), L"EditorTest (Modified)");
    EXPECT_EQ(list.GetCurSel(), Index(L"Zone", 1));  // the last row named Zone
    // At the minimum the last instance stays.
    dlg_->DeleteSection();
    EXPECT_EQ(module_->GetKeyCount(L"Zone"), 1);

    EXPECT_EQ(dlg_->Alpha(), -1);
    dlg_->SendMessage(WM_HSCROLL, MAKELPARAM(SB_THUMBTRACK, 100), 0);
    EXPECT_EQ(dlg_->Alpha(), 255);
    dlg_->SendMessage(WM_HSCROLL, MAKELPARAM(SB_THUMBPOSITION, 0), 0);
    EXPECT_EQ(dlg_->Alpha(), 127);
    dlg_->SendMessage(WM_HSCROLL, MAKELPARAM(SB_LINEDOWN, 50), 0);
    EXPECT_EQ(dlg_->Alpha(), 127);
    EXPECT_TRUE(dlg_->GetExStyle() & WS_EX_LAYERED);
}

TEST(PropertyList, RowsWithARangeTakeNumbersOnlyAndChoicesNeedTheirBar) {
    ui::test::Start();
    struct Owner : CPropertyListOwner {
        int calls = 0;
        bool OnPropertyChanged(CPropertyRow*) override { return ++calls, true; }
    } owner;
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, L"", WS_POPUP, CRect(0, 0, 300, 300), nullptr, 0));
    host.ShowWindow(SW_SHOW);
    CPropertyList list;
    ASSERT_TRUE(list.Create(L"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_NOTIFY,
                            CRect(0, 0, 300, 300), &host, 2081));
    list.SetOwner(&owner);
    auto* section = new CPropertyRow(L"S", L"", L"", L"", CPropertyRow::kSection, L"", nullptr,
                                     nullptr, 0);
    auto* text = new CPropertyRow(L"Line Time", L"5", L"0", L"10", CPropertyRow::kText, L"",
                                  section, nullptr, 1);
    auto* choice = new CPropertyRow(L"C", L"z", L"", L"", CPropertyRow::kChoice, L"a|b", section,
                                    nullptr, 0);
    EXPECT_EQ(list.AddRow(section), 0);
    EXPECT_EQ(list.AddRow(text), 1);
    EXPECT_EQ(list.AddRow(choice), 2);
    EXPECT_EQ(list.AddRow(nullptr), -1);
    EXPECT_EQ(text->depth, 1);
    EXPECT_EQ(choice->Choices(), std::vector<std::wstring>{L"a"});
    Boxes boxes;
    const auto type = [&](const wchar_t* value) {
        list.SetCurSel(1);
        list.SelectNextRow(true);  // onto the choice: leaves the text row
        list.SetCurSel(0);
        list.SelectNextRow(true);  // onto the text row
        list.Edit()->SetWindowText(value);
        list.SelectNextRow(true);  // commits
    };
    type(L"10");
    EXPECT_EQ(text->value, L"10");
    type(L"10.5");
    type(L"abc");
    EXPECT_EQ(text->value, L"10");
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], L"Parameter Line Time out of range!\n\nValid range: 0 .. 10");
    // The choice opened on the first option, as its value is none of them; nothing committed.
    EXPECT_EQ(list.Combo()->GetCount(), 1);
    EXPECT_EQ(choice->value, L"z");
    // Collapsed: the rows stay, the list shows the section only; a row added then is kept.
    const auto click = [&](POINT p) {
        ui::InjectMouse(&list, WM_LBUTTONDOWN, MK_LBUTTON, p);
        ui::InjectMouse(&list, WM_LBUTTONUP, 0, p);
        ui::PumpUntilIdle();
    };
    click(list.ExpandBox(0).CenterPoint());
    EXPECT_EQ(list.GetCount(), 1);
    auto* late = new CPropertyRow(L"Late", L"", L"", L"", CPropertyRow::kText, L"", section,
                                  nullptr, 0);
    EXPECT_EQ(list.AddRow(late), -1);
    click(CPoint(list.ExpandBox(0).right + 30, 10));  // beside the box: nothing
    EXPECT_EQ(list.GetCount(), 1);
    click(list.ExpandBox(0).CenterPoint());
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_GT(owner.calls, 0);
}

}  // namespace
