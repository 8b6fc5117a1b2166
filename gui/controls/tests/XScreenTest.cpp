// The touch controls on a real X server: a gallery window of the controls in their states,
// grabbed from the screen and probed there, and driven by mouse and keyboard as a person would.
#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoLCD.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoSlider.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/NorvoTabButton.h"
#include "gui/controls/NorvoToolTip.h"
#include "gui/controls/PropList.h"
#include "gui/controls/testsupport/TouchFixture.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"

using namespace touchtest;

namespace {

// The gallery: a screen-sized window on the GUI's dark blue.
class Gallery : public Recorder {
public:
    CBrush back{ColorRefOf(GuiColorDark)};
    CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT kind) override {
        return child == this ? &back : CDialog::OnCtlColor(dc, child, kind);
    }
};

// Two setups of a lane: "Apple" with one view, "Mixed" with two.
struct GalleryCatalog : ProductCatalog {
    void Lock() override {}
    void Unlock() override {}
    int SetupCount(int) override { return 2; }
    bool HasSetup(int, int s) override { return s == 0 || s == 1; }
    int ViewCount(int, int s) override { return s + 1; }
    bool ViewName(int, int s, int v, std::wstring& name) override {
        name = s == 0 ? L"Apple" : v == 0 ? L"Mixed" : L"Pear";
        return true;
    }
    int CurrentSetup(int) override { return -1; }
    std::wstring Barcode(int, int) override { return L""; }
};

bool Has(const std::vector<Note>& notes, const Note& n) {
    return std::find(notes.begin(), notes.end(), n) != notes.end();
}

}  // namespace

TEST(XScreen, GalleryOfTheControlsAsTheScreenShowsThemAndAsTouchesDriveThem) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    artwork::AddControlArtwork(ui::AppModule());
    Gallery g;
    ASSERT_TRUE(
            g.CreateEx(0, L"Touch control gallery", WS_POPUP, CRect(0, 0, 1024, 768), nullptr, 0));
    const auto make = [&](CWnd& c, const wchar_t* text, DWORD style, CRect r, UINT id) {
        ASSERT_TRUE(c.Create(text, WS_CHILD | WS_VISIBLE | style, r, &g, id));
    };
    CNorvoButton normal, latched, disabled;
    make(normal, L"Start", BS_OWNERDRAW, CRect(20, 20, 176, 53), 101);
    make(latched, L"Latched", BS_OWNERDRAW, CRect(200, 20, 356, 53), 102);
    make(disabled, L"Off", BS_OWNERDRAW, CRect(380, 20, 536, 53), 103);
    latched.SetPressed(true, true);
    disabled.EnableWindow(0);
    CNorvoCheckbox unchecked, checked;
    make(unchecked, L"Reject", BS_OWNERDRAW, CRect(20, 80, 220, 104), 104);
    make(checked, L"Reject", BS_OWNERDRAW, CRect(240, 80, 440, 104), 105);
    checked.SetCheck(1, true);
    CNorvoCheckbox greyed;
    make(greyed, L"Reject", BS_OWNERDRAW, CRect(460, 80, 660, 104), 113);
    greyed.EnableWindow(0);
    CNorvoRadio radio;
    make(radio, L"Left", BS_OWNERDRAW, CRect(480, 320, 600, 350), 114);
    radio.SetCheck(1, true);
    CNorvoLCDSmall small;
    make(small, L"", BS_OWNERDRAW, CRect(240, 180, 280, 210), 115);
    small.SetValue(42);
    CNorvoLCD pending;
    make(pending, L"", BS_OWNERDRAW, CRect(520, 180, 620, 240), 116);
    pending.SetValue(7);
    pending.m_pending = true;
    CNorvoTabButton inactive, active;
    make(inactive, L"Values", BS_OWNERDRAW, CRect(20, 130, 120, 160), 106);
    make(active, L"Pictures", BS_OWNERDRAW, CRect(130, 130, 230, 160), 107);
    active.SetState(1, true);
    CNorvoLCD lcd;
    make(lcd, L"", BS_OWNERDRAW, CRect(20, 180, 220, 240), 108);
    lcd.SetPercent(12.34);
    CNorvoSlider slider;
    make(slider, L"", 0, CRect(20, 260, 234, 300), 109);
    slider.SetMaximum(1000);
    slider.SetPos(123);
    CNorvoListBox list;
    make(list, L"", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, CRect(300, 180, 500, 300), 110);
    for (const wchar_t* s : {L"Apple", L"Pear", L"Plum"}) list.AddString(s);
    list.SetCurSel(1);
    CNorvoEdit edit;
    make(edit, L"", 0, CRect(20, 320, 220, 350), 111);
    edit.SetInputMode(CNorvoEdit::kDecimal);
    CNorvoStatic text;
    make(text, L"Static text", SS_OWNERDRAW, CRect(260, 320, 460, 350), 112);
    text.SetBackColor(ColorRefOf(GuiColorMedium));
    // The product list with the badges of the compiled resources.
    GalleryCatalog catalog;
    SetProductCatalog(&catalog);
    CNorvoProductListBox products;
    make(products, L"", LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS, CRect(660, 20, 900, 160), 117);
    products.FillFromLane(0);
    CNorvoToolTip tip;
    ASSERT_TRUE(tip.Create(&g));
    tip.AddLine(L"Seal", L"Left: 12");
    g.ShowWindow(SW_SHOW);
    tip.ShowAt({600, 400});

    // Shown and painted: the probes on the grabbed screen.
    const QColor face(57, 98, 158), white(255, 255, 255), amber(255, 198, 0);
    QImage shot;
    const bool shown = xscreen::WaitShown(
            &g,
            [&](const QImage& s) {
                return Same(At(s, 25, 36), face) && Same(At(s, 60, 335), white) &&
                       Same(At(s, 640, 404), QColor(255, 255, 147));
            },
            &shot);
    ui::test::SaveGallery(shot, "xscreen_gallery");
    ASSERT_TRUE(shown) << "the gallery never showed on the screen";
    EXPECT_GT(Count(shot, white, 25, 25, 171, 48), 5);               // caption
    EXPECT_GT(Count(shot, Rgb(GuiColorGray), 385, 25, 531, 48), 5);  // disabled caption
    EXPECT_EQ(Count(shot, white, 390, 27, 526, 46), 0);
    EXPECT_TRUE(Same(At(shot, 201, 36), face));                          // latched: bevel 1
    EXPECT_EQ(At(shot, 32, 92), Rgb(GuiColorLight));                     // check box
    EXPECT_EQ(At(shot, 252, 92), white);                                 // its cross
    EXPECT_EQ(At(shot, 472, 92), Rgb(GuiColorSilver));                   // disabled box
    EXPECT_EQ(At(shot, 495, 335), white);                                // radio's dot
    EXPECT_GT(Count(shot, white, 240, 181, 280, 204), 10);               // small LCD digits
    EXPECT_GT(Count(shot, Rgb(GuiColorGray), 521, 181, 560, 230), 300);  // pending hatch
    EXPECT_EQ(At(shot, 32, 142), QColor(50, 87, 139));                   // inactive tab
    EXPECT_EQ(At(shot, 142, 142), Rgb(GuiColorLight));                   // active tab
    EXPECT_EQ(Count(shot, QColor(0, 0, 0), 151, 223, 154, 229), 18);     // the LCD's point
    EXPECT_EQ(At(shot, 80, 283), face);                                  // slider bar
    EXPECT_EQ(At(shot, 400, 212), face);                                 // selected entry
    CRect mixed;
    products.GetItemRect(1, &mixed);
    EXPECT_EQ(At(shot, 664, 20 + 11), QColor(0, 160, 0));              // S badge
    EXPECT_EQ(At(shot, 664, 20 + mixed.top + 11), QColor(208, 0, 0));  // D badge
    g.Take();

    // A click on the button: the touch notice first, then the command; the focus mark.
    ASSERT_TRUE(xscreen::FocusWindow(&g));
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&normal, {78, 16})));
    std::vector<Note> notes;
    ASSERT_TRUE(xscreen::WaitUntil([&] {
        for (const Note& n : g.Take()) notes.push_back(n);
        return Has(notes, Clicked(&normal));
    }));
    EXPECT_EQ(notes, (std::vector<Note>{Navigate(&normal, 0), Clicked(&normal)}));
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) { return Count(s, amber, 25, 25, 171, 48) > 5; }, &shot));
    ui::test::SaveGallery(shot, "xscreen_button_focused");

    // A key on the button goes to the panel only.
    ASSERT_TRUE(xscreen::Key("Right"));
    notes.clear();
    ASSERT_TRUE(xscreen::WaitUntil([&] {
        for (const Note& n : g.Take()) notes.push_back(n);
        return !notes.empty();
    }));
    EXPECT_EQ(notes, (std::vector<Note>{Navigate(&normal, VK_RIGHT)}));

    // A touch on the LCD does nothing; a stray touch on the list below its entries only tells
    // the panel (the clicks arrive in order, so the LCD's has been handled by then).
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&lcd, {50, 20})));
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {20, 105})));
    notes.clear();
    ASSERT_TRUE(xscreen::WaitUntil([&] {
        for (const Note& n : g.Take()) notes.push_back(n);
        return Has(notes, Navigate(&list, 0));
    }));
    EXPECT_EQ(notes, (std::vector<Note>{Navigate(&list, 0)}));
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_NE(CWnd::GetFocus(), &lcd);
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {20, 75})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.GetCurSel() == 2; }));

    // A touch on a product chooses its setup.
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&products, {120, mixed.top + 8})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return products.GetSelectedSetup() == 1; }));
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) { return Same(At(s, 800, 20 + mixed.top + 3), face); }, &shot));

    // The number field refuses the letter; Tab moves on through the panel.
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&edit, {100, 15})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return CWnd::GetFocus() == &edit; }));
    ASSERT_TRUE(xscreen::Type("a5x"));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return edit.GetWindowText() == L"5"; }))
            << "text: " << QString::fromStdWString(edit.GetWindowText()).toStdString();
    g.Take();
    ASSERT_TRUE(xscreen::Key("Tab"));
    notes.clear();
    ASSERT_TRUE(xscreen::WaitUntil([&] {
        for (const Note& n : g.Take()) notes.push_back(n);
        return Has(notes, Navigate(&edit, VK_RIGHT));
    }));
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) { return Same(At(s, 170, 335), amber); }, &shot));
    ui::test::SaveGallery(shot, "xscreen_edit_focused");
    tip.DestroyWindow();
    products.DestroyWindow();
    SetProductCatalog(nullptr);
    g.DestroyWindow();
}

// The property list on the screen, driven by touches: a group folds by its box only, the
// divider follows a drag and stops short of the edges, a choice row's drop-down and a text
// row's typing tell the owner, the colour row takes the dialog's colour.
TEST(XScreen, PropertyListAsTouchesDriveIt) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    artwork::AddControlArtwork(ui::AppModule());
    Gallery g;
    ASSERT_TRUE(g.CreateEx(0, L"Property list", WS_POPUP, CRect(0, 0, 1024, 768), nullptr, 0));
    CPropList list;
    ASSERT_TRUE(list.Create(L"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_NOTIFY,
                            CRect(100, 100, 500, 400), &g, 3625));
    list.PreSubclassWindow();
    auto* group = new CPropListItem(L"Reject Bank Nr. 1", 0, CPropListItem::kGroup, L"");
    list.AddProperty(group);
    auto* enable = new CPropListItem(L"Enable", 0, CPropListItem::kChoice, L"No|Yes|", group);
    list.AddProperty(enable);
    auto* name = new CPropListItem(L"Name", L"", CPropListItem::kText, L"", 0, group);
    list.AddProperty(name);
    auto* colour = new CPropListItem(L"Colour", L"RGB(0,0,0)", CPropListItem::kColor, L"");
    list.AddProperty(colour);
    g.ShowWindow(SW_SHOW);
    const QColor medium(57, 98, 158), white(255, 255, 255);
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(
            &g, [&](const QImage& s) { return Same(At(s, 300, 115), medium); }, &shot));
    ui::test::SaveGallery(shot, "xscreen_proplist");
    const auto row = [&](int entry) {
        CRect r;
        list.GetItemRect(entry, &r);
        return r;
    };
    ASSERT_TRUE(xscreen::FocusWindow(&g));

    // Beside the box: selected, not folded; in the box: folded, the colour row moves up.
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {120, 15})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.GetCurSel() == 0; }));
    EXPECT_EQ(list.GetCount(), 4);
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {15, 15})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.GetCount() == 2; }));
    EXPECT_EQ(list.GetRecord(1), colour);
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) { return Same(At(s, 115, 100 + 13), white); }, &shot));  // plus
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {15, 15})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.GetCount() == 4; }));

    // The divider: dragged to 120, then as far left as it goes.
    ASSERT_EQ(list.GetDivider(), 200);
    ASSERT_TRUE(xscreen::Drag(xscreen::ScreenOf(&list, {201, row(1).top + 10}),
                              xscreen::ScreenOf(&list, {120, row(1).top + 10})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.GetDivider() == 120; }));
    ASSERT_TRUE(xscreen::Drag(xscreen::ScreenOf(&list, {121, row(1).top + 10}),
                              xscreen::ScreenOf(&list, {-50, row(1).top + 10})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.GetDivider() == 10; }));
    ASSERT_TRUE(xscreen::Drag(xscreen::ScreenOf(&list, {11, row(1).top + 10}),
                              xscreen::ScreenOf(&list, {200, row(1).top + 10})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.GetDivider() == 200; }));

    // The choice row: its drop-down at the value cell; a key picks "Yes" and tells the owner.
    g.Take();
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {300, row(1).top + 15})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.Combo() && list.Combo()->IsWindowVisible(); }));
    CRect drop;
    list.Combo()->GetWindowRect(&drop);
    list.ScreenToClient(&drop);
    EXPECT_EQ(drop.TopLeft(), CPoint(200, row(1).top));
    ASSERT_TRUE(xscreen::Key("Down"));
    std::vector<Note> notes;
    ASSERT_TRUE(xscreen::WaitUntil([&] {
        for (const Note& n : g.Take()) notes.push_back(n);
        return Has(notes, Note{WM_PROPLIST_CHOICE, WPARAM(enable), 0});
    }));
    EXPECT_EQ(enable->selectedIndex, 1);

    // The text row: every typed character stores the text and tells the owner.
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {300, row(2).top + 15})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return CWnd::GetFocus() == list.Edit(); }));
    g.Take();
    ASSERT_TRUE(xscreen::Type("Left"));
    notes.clear();
    ASSERT_TRUE(xscreen::WaitUntil([&] {
        for (const Note& n : g.Take()) notes.push_back(n);
        return name->value == L"Left";
    }));
    ui::PumpUntilIdle();
    for (const Note& n : g.Take()) notes.push_back(n);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), Note{WM_PROPLIST_TEXT, WPARAM(name), 0}), 4);

    // The colour row: "..." opens the colour dialog, whose choice becomes the text.
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {300, row(3).top + 15})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return list.Button() && list.Button()->IsWindowVisible(); }));
    ui::test::SetModalHandler([](CWnd* m) {
        if (auto* dlg = dynamic_cast<CColorDialog*>(m)) dlg->Accept(RGB(255, 128, 0));
    });
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&list, {388, row(3).top + 12})));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return colour->value == L"RGB(255,128,0)"; }));
    ui::test::SetModalHandler(nullptr);
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) {
                return Count(s, QColor(0, 0, 0), 300, 100 + row(3).top, 490, 100 + row(3).bottom) > 20;
            },
            &shot));
    ui::test::SaveGallery(shot, "xscreen_proplist_edited");
    list.DestroyWindow();
    g.DestroyWindow();
}
