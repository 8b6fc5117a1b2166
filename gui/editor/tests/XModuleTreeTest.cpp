// The module tree on a real X server, on a copy of the sample configuration, as the service
// engineer meets it: a double click on the threshold node opens its properties beside the
// tree (Return opens it too), a value typed as an expression and OK reach the node's file (read back with Python's
// configparser), and Cancel after a change leaves the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "gui/editor/ModuleTree.h"
#include "gui/editor/TreePropertiesDlg.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/App.h"
#include "platform/ui/Menu.h"
#include "platform/ui/UiTest.h"

using namespace edtest;

namespace {

std::string Threshold(const fs::path& file) {
    std::string out;
    const std::string command =
            "python3 -c \"import configparser,sys\nc=configparser.ConfigParser()\n"
            "c.optionxform=str\nc.read(sys.argv[1],encoding='utf-16')\n"
            "print(c['Threshold']['MinThreshold0PercentValue'])\" '" + file.string() + "'";
    FILE* p = popen(command.c_str(), "r");
    char buffer[64] = {};
    if (p) {
        if (std::fgets(buffer, sizeof buffer, p)) out = buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Grey where the tree is greyed for an open dialog.
bool GreyAt(const QImage& shot, CPoint p) {
    return !shot.isNull() && shot.pixel(p.x, p.y) == qRgb(192, 192, 192);
}

}  // namespace

TEST(XModuleTree, ThresholdNodeEditedByExpressionOkSavesCancelKeeps) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    const fs::path dir = Folder("XModuleTree", "config");
    const fs::path node = dir / "Lane0/Setup5/GreaterThan.ini";
    ASSERT_EQ(Threshold(node), "100");

    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, L"Configuration", WS_POPUP, CRect(0, 0, 1024, 768), nullptr, 0));
    ModuleTree tree;
    ASSERT_TRUE(tree.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 420, 768), &host, 1001));
    tree.SetConfigurationFolder(Sys(dir));
    HTREEITEM setup = tree.FindItem(L"Material Product");
    ASSERT_NE(setup, nullptr);
    HTREEITEM threshold = tree.FindItem(L"GreaterThan", setup);
    ASSERT_NE(threshold, nullptr);
    // The node sits under its operator.
    EXPECT_EQ(tree.GetItemText(tree.GetParentItem(threshold)), L"Material Check");
    // Opened down to the node, as the engineer would.
    for (HTREEITEM i = tree.GetParentItem(threshold); i; i = tree.GetParentItem(i))
        tree.Expand(i, TVE_EXPAND);
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(xscreen::WaitShown(&host, [](const QImage& s) { return !s.isNull(); }));
    ui::test::SaveGallery(xscreen::Grab(), "editor-tree");
    // A double click, or a click and Return.
    const auto openDialog = [&](bool byKey) -> TreePropertiesDlg* {
        CRect r;
        EXPECT_TRUE(tree.GetItemRect(threshold, &r, 1));
        const CPoint at = xscreen::ScreenOf(&tree, CPoint(r.left + 30, r.CenterPoint().y));
        if (byKey) {
            EXPECT_TRUE(xscreen::Click(at));
            EXPECT_TRUE(xscreen::WaitUntil([&] { return tree.GetSelectedItem() == threshold; }));
            EXPECT_TRUE(xscreen::Key("Return"));
        } else {
            EXPECT_TRUE(xscreen::Taps(at, 2, 60));
        }
        EXPECT_TRUE(xscreen::WaitUntil([&] { return tree.OpenProperties() != nullptr; }));
        TreePropertiesDlg* dlg = tree.OpenProperties();
        if (dlg) {
            EXPECT_TRUE(xscreen::WaitShown(dlg, [](const QImage& s) { return !s.isNull(); }));
        }
        return dlg;
    };
    const auto typeIntoRow = [&](TreePropertiesDlg* dlg, const char* text) {
        CPropertyList& list = dlg->List();
        int row = -1;
        for (int i = 0; i < list.GetCount(); ++i)
            if (list.GetRow(i)->name == L"MinThreshold0PercentValue") row = i;
        ASSERT_GE(row, 0);
        CRect r;
        list.GetItemRect(row, &r);
        ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, CPoint(r.right - 30, r.CenterPoint().y))));
        ASSERT_TRUE(xscreen::WaitUntil(
                [&] { return list.Edit() && list.Edit()->IsWindowVisible(); }));
        ASSERT_TRUE(xscreen::Key("ctrl+a"));
        ASSERT_TRUE(xscreen::Type(text));
        ASSERT_TRUE(xscreen::Key("Return"));  // commits and moves on
        ASSERT_TRUE(xscreen::WaitUntil([&] { return dlg->IsModified(); }));
    };
    const auto press = [&](TreePropertiesDlg* dlg, UINT id) {
        CRect r;
        dlg->GetDlgItem(id)->GetClientRect(&r);
        ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(dlg->GetDlgItem(id), r.CenterPoint())));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return tree.OpenProperties() == nullptr; }));
    };

    // OK: the expression's value is in the file; the item keeps its text.
    TreePropertiesDlg* dlg = openDialog(false);
    ASSERT_NE(dlg, nullptr);
    QImage shot;
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) { return GreyAt(s, xscreen::ScreenOf(&tree, CPoint(400, 700))); },
            &shot));
    typeIntoRow(dlg, "MAX/2");
    shot = xscreen::Grab();
    ui::test::SaveGallery(shot, "editor-tree-properties");
    press(dlg, IDOK);
    EXPECT_EQ(Threshold(node), "32767");
    EXPECT_EQ(tree.GetItemText(threshold), L"GreaterThan");
    EXPECT_TRUE(tree.IsWindowEnabled());

    // Cancel after a change: the file byte for byte as it was.
    const auto before = Snapshot(dir);
    dlg = openDialog(true);
    ASSERT_NE(dlg, nullptr);
    typeIntoRow(dlg, "MIN+1");
    press(dlg, IDCANCEL);
    EXPECT_EQ(Snapshot(dir), before);
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) { return !GreyAt(s, xscreen::ScreenOf(&tree, CPoint(400, 700))); },
            &shot));
    ui::test::SaveGallery(shot, "editor-tree-after-cancel");
    // A right click on another item offers that item's commands: the setup its export.
    std::vector<std::wstring> items;
    ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
        for (const CMenu::Item& i : menu.Items()) items.push_back(i.text);
        return 0;
    });
    CRect r;
    ASSERT_TRUE(tree.GetItemRect(setup, &r, 1));
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&tree, CPoint(r.left + 30, r.CenterPoint().y)), 3));
    EXPECT_TRUE(xscreen::WaitUntil([&] { return !items.empty(); }));
    ui::test::SetMenuHandler(nullptr);
    EXPECT_NE(std::find(items.begin(), items.end(), L"Export Setup"), items.end());
    tree.DestroyWindow();
    host.DestroyWindow();
    ui::PumpUntilIdle();
}
