// The module tree on a real X server, on a copy of the sample configuration, as the service
// engineer meets it: a double click on the threshold node opens its properties beside the
// tree (Return opens it too), a value typed as an expression and OK reach the node's file (read back with Python's
// configparser), and Cancel after a change leaves the file as it was.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "IniManager/IniFile.h"
#include "gui/editor/ModuleEditor.h"
#include "gui/editor/ModuleTree.h"
#include "gui/editor/TreePropertiesDlg.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/App.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Print.h"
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
    // The divider dragged 40 pixels right: while the finger is down a line at the pointer
    // inverts the rows beneath it; on release the divider stands there.
    {
        CPropertyList& list = dlg->List();
        CRect row;
        ASSERT_NE(list.GetItemRect(1, &row), LB_ERR);
        const int from = list.GetDivider(), to = from + 40;
        const CPoint press = xscreen::ScreenOf(&list, CPoint(from, row.CenterPoint().y));
        const CPoint line = xscreen::ScreenOf(&list, CPoint(to, row.top + 2));
        const QImage before = xscreen::Grab();
        const auto inverted = [&](const QImage& s) {
            for (int y = line.y; y < line.y + row.Height() - 4; ++y) {
                const QRgb a = before.pixel(line.x, y), b = s.pixel(line.x, y);
                if (qRed(b) != 255 - qRed(a) || qGreen(b) != 255 - qGreen(a) ||
                    qBlue(b) != 255 - qBlue(a))
                    return false;
            }
            return true;
        };
        ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(press.x),
                                                QString::number(press.y), "mousedown", "1",
                                                "mousemove", QString::number(press.x + 40),
                                                QString::number(press.y)}),
                  0);
        QImage dragging;
        EXPECT_TRUE(xscreen::WaitForScreen(inverted, &dragging));
        ui::test::SaveGallery(dragging, "editor-divider-drag");
        EXPECT_EQ(list.GetDragLine(), to);
        ASSERT_EQ(QProcess::execute("xdotool", {"mouseup", "1"}), 0);
        EXPECT_TRUE(xscreen::WaitUntil([&] { return list.GetDivider() == to; }));
        EXPECT_EQ(list.GetDragLine(), -1);
    }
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

namespace {

// The nodes' files and the links of the saved product, as Python reads them.
std::string ProductKeys(const fs::path& dir) {
    std::string out;
    const std::string command =
            "python3 -c \"import configparser,sys,os\nc=configparser.ConfigParser(interpolation=None)\n"
            "c.optionxform=str\nc.read(sys.argv[1]+'/Product0.ini',encoding='utf-16')\n"
            "print(sorted(c['Node']))\n"
            "[print(k, c[k]['IniFile']) for k in sorted(c['Node'])]\n"
            "[print(s, sorted(c[s].values())) for s in sorted(c.sections()) if s.endswith('Successors')]\n"
            "print(c['Node10']['Position'])\n"
            "n=configparser.ConfigParser(interpolation=None)\nn.optionxform=str\n"
            "n.read(sys.argv[1]+'/GreaterThan10.ini',encoding='utf-16')\n"
            "print('uid', any('UniqueID' in n[s] for s in n.sections()))\" '" + dir.string() + "'";
    FILE* p = popen(command.c_str(), "r");
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) pclose(p);
    return out;
}

}  // namespace

// The tree opens a product's graph; a GreaterThan node is picked, placed and linked in between
// View 1 and the object labelling; a node left with an open input and a node without a
// parameter file are refused at OK; two more nodes of the type are placed, so three new ones
// of one type take files of their own (beside a file of one of their names left on disk);
// the saved graph reads back in Python.
TEST(XModuleTree, ProductGraphEditedAndSaved) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    const fs::path dir = Folder("XProductEditor", "products");
    const fs::path setupDir = dir / "Lane0/Setup0";
    {
        // Node 9 names no parameter file; a file of a new node's name lies on disk.
        IniFile product(Sys(setupDir / "Product0.ini"));
        ASSERT_TRUE(product.ReadFile());
        product.WriteString(L"Node", L"Node9", L"NodeDesc", true);
        product.WriteString(L"Node9", L"IniFile", L"GreaterThan", true);
        product.WriteString(L"Node9", L"Position", L"24,260,168,308", true);
        product.WriteString(L"Node0Successors", L"Successor1", L"0,9,0", true);
        ASSERT_TRUE(product.WriteFile());
        WriteIni(setupDir / "GreaterThan11.ini", "[Threshold]\nMinThreshold0PercentValue=7\n");
    }

    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, L"Configuration", WS_POPUP, CRect(0, 0, 1024, 768), nullptr, 0));
    ModuleTree tree;
    ASSERT_TRUE(tree.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 420, 768), &host, 1001));
    tree.SetConfigurationFolder(Sys(dir));
    tree.SetProductEditor(RunProductEditor);
    HTREEITEM setup = tree.FindItem(L"Object Product");
    ASSERT_NE(setup, nullptr);
    HTREEITEM product = tree.FindItem(L"Object Product", setup);
    ASSERT_NE(product, nullptr);
    for (HTREEITEM i = tree.GetParentItem(product); i; i = tree.GetParentItem(i)) tree.Expand(i, TVE_EXPAND);
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(xscreen::WaitShown(&host, [](const QImage& s) { return !s.isNull(); }));

    bool ran = false;
    Boxes boxes;
    boxes.other = [&](CWnd* w) {
        auto* dlg = dynamic_cast<ModuleEditorDlg*>(w);
        if (!dlg || ran) return;
        ran = true;
        [&] {
        ModuleGraph& graph = dlg->Graph();
        ModuleEditor& editor = dlg->Editor();
        const auto screen = [&](CPoint paper) { return xscreen::ScreenOf(&editor, editor.PaperToClient(paper)); };
        ASSERT_TRUE(xscreen::WaitUntil([&] {
            CRect at;
            dlg->GetWindowRect(&at);
            return at.left == 0 && at.top == 0;
        }));
        ASSERT_TRUE(xscreen::WaitShown(dlg, [](const QImage& s) { return !s.isNull(); }));
        ui::test::SaveGallery(xscreen::Grab(), "product-editor-1-open");
        ModuleNode* start = graph.GetStartNode();
        ModuleNode* label = graph.FindNode(1);
        ASSERT_TRUE(start && label);
        // The sample's link from View 1 goes first: click its line, Delete.
        ModuleConnection* old = start->Successors().at(L"View 1").front();
        const CPoint mid((int(old->GetLeft()) + int(old->GetRight())) / 2, int(old->GetTop()));
        ASSERT_TRUE(xscreen::Click(screen(mid)));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return old->IsSelected(); }));
        ASSERT_TRUE(xscreen::Key("Delete"));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return !label->IsInputConnected(L"LabelObjects Input Image"); }));

        // "GreaterThan" from the node list, then a click on the paper places it.
        CWnd* types = dlg->GetDlgItem(ModuleEditorDlg::IDC_NODE_TYPES);
        CRect r;
        types->GetWindowRect(&r);
        ASSERT_TRUE(xscreen::Click(r.CenterPoint()));
        // The keys go to the list once it is open, not to the closed box before it opens.
        ASSERT_TRUE(xscreen::WaitUntil([&] { return types->SendMessage(CB_GETDROPPEDSTATE) != 0; }))
                << "the node list open";
        ASSERT_TRUE(xscreen::Type("GreaterThan"));
        ASSERT_TRUE(xscreen::Key("Return"));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return editor.GetInteractMode() == MODE_PLACING; }));
        ASSERT_TRUE(xscreen::Click(screen(CPoint(264, 156))));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return graph.FindNode(10) != nullptr; }));
        ModuleNode* gt = graph.FindNode(10);
        EXPECT_EQ(gt->GetTypeName(), L"GreaterThan");
        ui::test::SaveGallery(xscreen::Grab(), "product-editor-2-placed");

        // Links: View 1 into its input, its output into the labelling.
        ASSERT_TRUE(xscreen::Drag(screen(start->GetOutputPoint(L"View 1")),
                                  screen(gt->GetInputPoint(L"GreaterThan Input Image"))));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return gt->IsInputConnected(L"GreaterThan Input Image"); }));
        ASSERT_TRUE(xscreen::Drag(screen(gt->GetOutputPoint(L"GreaterThan Output Image")),
                                  screen(label->GetInputPoint(L"LabelObjects Input Image"))));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return label->IsInputConnected(L"LabelObjects Input Image"); }));
        ui::test::SaveGallery(xscreen::Grab(), "product-editor-3-linked");

        // Two more threshold nodes behind the first one (node 9 refuses any OK meanwhile).
        for (int i = 0; i < 2; ++i) {
            types->GetWindowRect(&r);
            ASSERT_TRUE(xscreen::Click(r.CenterPoint()));
            ASSERT_TRUE(xscreen::WaitUntil([&] { return types->SendMessage(CB_GETDROPPEDSTATE) != 0; }))
                    << "the node list open";
            ASSERT_TRUE(xscreen::Type("GreaterThan"));
            ASSERT_TRUE(xscreen::Key("Return"));
            ASSERT_TRUE(xscreen::WaitUntil([&] { return editor.GetInteractMode() == MODE_PLACING; }));
            ASSERT_TRUE(xscreen::Click(screen(CPoint(528, 156 + 110 * i))));
            ASSERT_TRUE(xscreen::WaitUntil([&] { return graph.FindNode(11 + i) != nullptr; }));
            ModuleNode* more = graph.FindNode(11 + i);
            ASSERT_TRUE(xscreen::Drag(screen(gt->GetOutputPoint(L"GreaterThan Output Image")),
                                      screen(more->GetInputPoint(L"GreaterThan Input Image"))));
            ASSERT_TRUE(xscreen::WaitUntil([&] { return more->IsInputConnected(L"GreaterThan Input Image"); }));
        }
        ui::test::SaveGallery(xscreen::Grab(), "product-editor-4-three-new");

        // A node left with an open input is refused, and the files stay as they were.
        const auto before = Snapshot(setupDir);
        boxes.texts.clear();  // Return in the node list reached OK too, refused then as well
        ModuleNode* loose = graph.AddNode(L"GreaterThan", 264, 300);
        editor.Redraw();
        CWnd* ok = dlg->GetDlgItem(IDOK);
        ok->GetWindowRect(&r);
        ASSERT_TRUE(xscreen::Click(r.CenterPoint()));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return !boxes.texts.empty(); }));
        EXPECT_EQ(boxes.texts.back(), L"Input 'GreaterThan Input Image' of node 'GreaterThan (13)' has no link.");
        EXPECT_EQ(Snapshot(setupDir), before);
        EXPECT_TRUE(dlg->IsWindowVisible());
        graph.Container().Remove(loose);
        editor.Redraw();

        // Node 9 has no parameter file: the lane would leave it out and reject every image.
        const std::wstring noFile = L"Node 'GreaterThan (9)' has no parameter file: the lane would reject every image.";
        ASSERT_TRUE(xscreen::Click(r.CenterPoint()));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return !boxes.texts.empty() && boxes.texts.back() == noFile; }));
        EXPECT_EQ(Snapshot(setupDir), before);
        EXPECT_TRUE(dlg->IsWindowVisible());
        ui::test::SaveGallery(xscreen::Grab(), "product-editor-5-no-parameter-file");
        // It goes: a click on its box, Delete.
        ModuleNode* bare = graph.FindNode(9);
        ASSERT_TRUE(bare);
        ASSERT_TRUE(xscreen::Click(screen(bare->GetRect().CenterPoint())));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return bare->IsSelected(); }));
        ASSERT_TRUE(xscreen::Key("Delete"));
        ASSERT_TRUE(xscreen::WaitUntil([&] { return graph.FindNode(9) == nullptr; }));

        boxes.texts.clear();
        ok->GetWindowRect(&r);
        ASSERT_TRUE(xscreen::Click(r.CenterPoint()));
        // The dialog ends when this handler returns; the files are written by then.
        ASSERT_TRUE(xscreen::WaitUntil([&] { return Snapshot(setupDir) != before; }));
        // No refusal this time (a box answered on the press may see the release too).
        for (const std::wstring& text : boxes.texts) EXPECT_EQ(text, noFile);
        }();
        // A failed step must not leave the modal loop running.
        if (!dlg->LastRefusal().empty() || Snapshot(setupDir).empty()) dlg->EndDialog(IDCANCEL);
    };
    CRect item;
    ASSERT_TRUE(tree.GetItemRect(product, &item, 1));
    ASSERT_TRUE(xscreen::Taps(xscreen::ScreenOf(&tree, CPoint(item.left + 30, item.CenterPoint().y)), 2, 60));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return ran; }));
    const std::string keys = ProductKeys(setupDir);
    for (const char* line : {"['Node1', 'Node10', 'Node11', 'Node12', 'Node2']\n",
                             "Node10 GreaterThan,GreaterThan10.ini\n",
                             "Node11 GreaterThan,GreaterThan12.ini\n",
                             "Node12 GreaterThan,GreaterThan13.ini\n",
                             "Node0Successors ['0,10,0']\n",
                             "Node10Successors ['0,1,0', '0,11,0', '0,12,0']\n",
                             "264,156,408,204\n", "uid False\n"})
        EXPECT_NE(keys.find(line), std::string::npos) << line << keys;
    // The file that lay there keeps what it held.
    EXPECT_EQ(ReadKey(setupDir / "GreaterThan11.ini", L"Threshold", L"MinThreshold0PercentValue"), L"7");
    ui::test::SaveGallery(xscreen::Grab(), "product-editor-6-saved");
}

// The product editor's layout commands on the sample's graph: the two nodes aligned left
// stand at one x on the screen, zoom to fit shows every box inside the window after a zoom
// that had pushed them out, and the graph printed on the PDF printer reads back with
// pdftotext. Cancel leaves the files as they were.
TEST(XModuleTree, ProductGraphAlignedFittedAndPrinted) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    const fs::path dir = Folder("XProductLayout", "products");
    const fs::path printed = dir / "printed";
    fs::create_directories(printed);
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Layout:" + printed.string()).c_str(), 1);
    const auto before = Snapshot(dir / "Lane0/Setup0");

    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, L"Configuration", WS_POPUP, CRect(0, 0, 1024, 768), nullptr, 0));
    ModuleTree tree;
    ASSERT_TRUE(tree.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 420, 768), &host, 1001));
    tree.SetConfigurationFolder(Sys(dir));
    tree.SetProductEditor(RunProductEditor);
    HTREEITEM setup = tree.FindItem(L"Object Product");
    ASSERT_NE(setup, nullptr);
    HTREEITEM product = tree.FindItem(L"Object Product", setup);
    ASSERT_NE(product, nullptr);
    for (HTREEITEM i = tree.GetParentItem(product); i; i = tree.GetParentItem(i)) tree.Expand(i, TVE_EXPAND);
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(xscreen::WaitShown(&host, [](const QImage& s) { return !s.isNull(); }));

    bool ran = false;
    std::string pdfText;
    Boxes boxes;
    boxes.other = [&](CWnd* w) {
        auto* dlg = dynamic_cast<ModuleEditorDlg*>(w);
        if (!dlg || ran) return;
        ran = true;
        [&] {
            ModuleGraph& graph = dlg->Graph();
            ModuleEditor& editor = dlg->Editor();
            ASSERT_TRUE(xscreen::WaitShown(dlg, [](const QImage& s) { return !s.isNull(); }));
            ModuleNode* label = graph.FindNode(1);
            ModuleNode* analyser = graph.FindNode(2);
            ASSERT_TRUE(label && analyser);
            ASSERT_NE(int(label->GetLeft()), int(analyser->GetLeft()));
            // The screen rectangle of a box as the editor shows it now.
            const auto onScreen = [&](CDiagramEntity* e) {
                const CPoint a = xscreen::ScreenOf(&editor, editor.PaperToClient(CPoint(int(e->GetLeft()), int(e->GetTop()))));
                const CPoint b = xscreen::ScreenOf(&editor, editor.PaperToClient(CPoint(int(e->GetRight()), int(e->GetBottom()))));
                return CRect(a.x, a.y, b.x, b.y);
            };
            // A box is drawn where it stands: its left edge column holds its frame's dark pixels.
            const auto framedAt = [](const QImage& shot, const CRect& r) {
                int dark = 0;
                for (int y = r.top + 2; y < r.bottom - 2; ++y)
                    for (int x = r.left - 1; x <= r.left + 1; ++x)
                        if (x >= 0 && y >= 0 && x < shot.width() && y < shot.height() &&
                            qGray(shot.pixel(x, y)) < 100) {
                            ++dark;
                            break;
                        }
                return dark > (r.Height() - 4) * 3 / 4;
            };
            // The labelling a row lower first, so that the aligned boxes stand one above the other.
            editor.MoveObject(label, CRect(int(label->GetLeft()), int(label->GetTop()) + 160,
                                           int(label->GetRight()), int(label->GetBottom()) + 160));
            editor.UnselectAll();
            label->Select(true);
            analyser->Select(true);  // the reference: the highest index
            const int x = int(analyser->GetLeft());
            editor.LeftAlignSelected();
            EXPECT_EQ(int(label->GetLeft()), x);
            EXPECT_EQ(onScreen(label).left, onScreen(analyser).left);
            QImage shot;
            EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) {
                return framedAt(s, onScreen(label)) && framedAt(s, onScreen(analyser));
            }, &shot)) << "both boxes drawn with their left edge at x " << onScreen(label).left;
            ui::test::SaveGallery(shot, "product-editor-aligned-left");

            // Zoomed in until boxes leave the window, then fitted: every box inside it.
            CRect client;
            editor.GetClientRect(&client);
            const CPoint topLeft = xscreen::ScreenOf(&editor, CPoint(client.left, client.top));
            const CPoint bottomRight = xscreen::ScreenOf(&editor, CPoint(client.right, client.bottom));
            const CRect window(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
            std::vector<CDiagramEntity*> all;
            for (CDiagramEntity* e : graph.Container().GetData())
                if (dynamic_cast<ModuleNode*>(e) || e == graph.GetStartNode()) all.push_back(e);
            ASSERT_GE(all.size(), 3u);
            editor.SetZoom(4.0);
            const auto inside = [&](CDiagramEntity* e) {
                const CRect r = onScreen(e);
                return r.left >= window.left && r.top >= window.top && r.right <= window.right &&
                       r.bottom <= window.bottom;
            };
            EXPECT_FALSE(std::all_of(all.begin(), all.end(), inside));
            editor.ZoomToFitScreen();
            for (CDiagramEntity* e : all) EXPECT_TRUE(inside(e)) << onScreen(e).left << "," << onScreen(e).top;
            EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) {
                return std::all_of(all.begin(), all.end(),
                                   [&](CDiagramEntity* e) { return framedAt(s, onScreen(e)); });
            }, &shot)) << "every box drawn inside the window";
            ui::test::SaveGallery(shot, "product-editor-zoomed-to-fit");

            // Printed: one page on the PDF printer, the boxes at the zoom that fills it.
            ui::PrintJob job;
            ASSERT_TRUE(job.Start(L"Object Product"));
            const CSize total = graph.Container().GetTotalSize();
            const CPoint start = graph.Container().GetStartPoint();
            const double zoom = std::min(job.GetPageWidth() / double(start.x + total.cx + 16),
                                         job.GetPageHeight() / double(start.y + total.cy + 16));
            editor.Print(job.GetDC(), CRect(0, 0, job.GetPageWidth(), job.GetPageHeight()), zoom);
            EXPECT_FALSE(label->IsSelected());
            ASSERT_TRUE(job.End());
            const std::string pdf = fs::path(job.GetOutputPath()).string();
            QProcess p;
            p.start("pdftotext", {QString::fromStdString(pdf), "-"});
            ASSERT_TRUE(p.waitForFinished(30000));
            pdfText = p.readAllStandardOutput().toStdString();

            CWnd* cancel = dlg->GetDlgItem(2000);
            ASSERT_NE(cancel, nullptr);
            cancel->SendMessage(WM_COMMAND, 2000, 0);
        }();
        if (dlg->IsWindowVisible()) dlg->EndDialog(IDCANCEL);
    };
    CRect item;
    ASSERT_TRUE(tree.GetItemRect(product, &item, 1));
    ASSERT_TRUE(xscreen::Taps(xscreen::ScreenOf(&tree, CPoint(item.left + 30, item.CenterPoint().y)), 2, 60));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return ran; }));
    unsetenv("TESSARO_DEFAULT_PRINTER");
    EXPECT_NE(pdfText.find("LabelObjects"), std::string::npos) << pdfText;
    EXPECT_NE(pdfText.find("ObjectAnalyser"), std::string::npos) << pdfText;
    EXPECT_EQ(Snapshot(dir / "Lane0/Setup0"), before);
}
