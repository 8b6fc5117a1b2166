/*
 * Tests the push button by drawing it into an image, where single pixels are read or a colour is
 * counted in a rectangle, and by comparing the notices its parent receives. The fixture supplies
 * the screen, the parent panel_ and the access level level_. Dialogs, pictures and strings are
 * registered in ui::AppModule() first, since the controls then ask for them by id. Focus, latch
 * and enabled state all change the look, so the tests move the focus away or reset a state before
 * they check another one. panel_.Take() hands over the notices collected so far and empties the
 * list.
 */
#include <QBuffer>

#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/testsupport/TouchFixture.h"
#include "platform/ui/Resources.h"

using namespace touchtest;

namespace {

// kStates is the first of six ids in a row, 64010 to 64015. Later tests also use kPicture + 50 and
// kPicture + 60, so the picture ids do not overlap.
constexpr UINT kPicture = 64001, kStates = 64010;

// A PNG resource: a red disc with soft edges on transparency.
void AddPicture(UINT id, QColor colour) {
    QImage img(16, 16, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the loop leaves those with d >= 64 alone, so the
    // fill is what makes them transparent.
    img.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Squared distance from (8, 8). Along row 8 the columns 2 to 14 are opaque (d up to
            // 36), columns 1 and 15 are soft (d = 49, alpha 100) and column 0 stays clear (d =
            // 64).
            const int d = (x - 8) * (x - 8) + (y - 8) * (y - 8);
            if (d < 49)
                img.setPixelColor(x, y, colour);
            else if (d < 64)
                img.setPixelColor(x, y, QColor(colour.red(), colour.green(), colour.blue(), 100));
        }
    // The resource holds an encoded PNG, not raw pixels, so the image is saved through a memory
    // buffer and its bytes are copied into the vector.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    ui::AppModule().AddBytes(L"PNG", id, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

class Button : public TouchTest {};

}  // namespace

TEST_F(Button, TemplateButtonTakesItsPlaceAndDrawsItsStates) {
    // A 156 x 20-unit template button at (7, 33).
    ui::DialogTemplate t;
    t.cx = 300, t.cy = 100;
    t.items = {{L"BUTTON", 1001, L"Start", BS_PUSHBUTTON | WS_VISIBLE, 0, 7, 33, 156, 20}};
    ui::AppModule().AddDialog(9421, t);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(9421, &screen()));
    CNorvoButton b;
    ASSERT_TRUE(b.SubclassDlgItem(1001, &dlg));
    dlg.ShowWindow(SW_SHOW);
    CRect r;
    b.GetWindowRect(&r);
    dlg.ScreenToClient(&r);
    // The pixels fit a scale of 1.5 across and 1.625 down, rounded at the edges: 7 gives 10.5 ->
    // 11, 33 gives 53.6 -> 54, the right edge 163 gives 244.5 -> 245 and the bottom edge 53 gives
    // 86.1 -> 86.
    EXPECT_EQ(r, CRect(11, 54, 245, 86));

    const QColor face = Rgb(GuiColorMedium), white = Rgb(GuiColorWhite);
    QImage normal = ui::test::Render(&b);
    EXPECT_TRUE(Same(At(normal, 5, 5), face));
    EXPECT_EQ(At(normal, 5, 5), QColor(57, 98, 158));
    // The rectangle stays well inside the 234 x 32 button, so the bevel cannot add to the count.
    // More than five pixels is enough, because smoothed letter edges have mixed colours.
    EXPECT_GT(Count(normal, white, 40, 8, 200, 26), 5);  // the caption

    b.SetFocus();
    QImage focused = ui::test::Render(&b);
    EXPECT_GT(Count(focused, QColor(255, 198, 0), 40, 8, 200, 26), 5);
    EXPECT_EQ(Count(focused, white, 40, 8, 200, 26), 0);
    ui::test::SaveGallery(focused, "button_focused");

    // The focus leaves the button first, so that the grey caption comes from the disabled state
    // alone.
    dlg.SetFocus();
    b.EnableWindow(0);
    QImage disabled = ui::test::Render(&b);
    EXPECT_GT(Count(disabled, Rgb(GuiColorGray), 40, 8, 200, 26), 5);
    EXPECT_EQ(Count(disabled, white, 40, 8, 200, 26), 0);
    dlg.DestroyWindow();
}

TEST_F(Button, ColourRequestReflectedFromTheParentIsTransparentWithTheNullBrush) {
    // A parent that paints everything it is asked for red: the button's own answer wins.
    struct Red : CDialog {
        CBrush red{RGB(255, 0, 0)};
        // The base class is asked first and red is handed out just when it returns null. Without
        // an answer from the button, the brush check below would meet the red brush.
        CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT kind) override {
            CBrush* own = CDialog::OnCtlColor(dc, child, kind);
            return own ? own : &red;
        }
    };
    ui::DialogTemplate t;
    t.cx = 100, t.cy = 40;
    t.items = {{L"BUTTON", 1001, L"Start", BS_PUSHBUTTON | WS_VISIBLE, 0, 2, 2, 60, 20}};
    ui::AppModule().AddDialog(9422, t);
    Red dlg;
    ASSERT_TRUE(dlg.Create(9422, &screen()));
    CNorvoButton b;
    ASSERT_TRUE(b.SubclassDlgItem(1001, &dlg));
    CDC dc;
    // Here the message carries a CDC pointer in WPARAM and returns a CBrush pointer, where Win32
    // itself uses the handles HDC and HBRUSH. The casts depend on that.
    const auto* brush =
            reinterpret_cast<CBrush*>(dlg.SendMessage(WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(&dc),
                                                      reinterpret_cast<LPARAM>(b.GetSafeHwnd())));
    EXPECT_EQ(brush, GetStockBrush(NULL_BRUSH));
    EXPECT_EQ(dc.GetBkMode(), TRANSPARENT);
    dlg.ShowWindow(SW_SHOW);
    const QImage shown = ui::test::Render(&b);
    EXPECT_EQ(Count(shown, QColor(255, 0, 0), 0, 0, shown.width(), shown.height()), 0);
    EXPECT_EQ(At(shown, 20, 5), Rgb(GuiColorMedium));
    dlg.DestroyWindow();
}

TEST_F(Button, BevelWidthFollowsSizeAndPressedLook) {
    struct Case {
        int w, h;
        bool latched;
        int bevel;
    };
    const QColor face = Rgb(GuiColorMedium);
    // Both sides at 31 give a bevel of 3, while one side at 30 already gives 2 even though the
    // other is 40. A latched button has a bevel of 1 at 31 and at 60 alike.
    for (const Case& c : {Case{31, 31, false, 3}, Case{30, 40, false, 2}, Case{31, 31, true, 1},
                          Case{60, 60, true, 1}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " latched " << c.latched);
        CNorvoButton b;
        Make(b, L"", BS_OWNERDRAW, CRect(0, 0, c.w, c.h), 1002);
        b.SetPressed(c.latched, true);
        const QImage img = ui::test::Render(&b);
        // The left edge ends where the face begins.
        EXPECT_TRUE(Same(At(img, c.bevel, c.h / 2), face));
        // Together with the check before it this fixes the exact width: for a bevel of 3, x = 3 is
        // face and x = 2 is not.
        EXPECT_FALSE(Same(At(img, c.bevel - 1, c.h / 2), face));
        // The rounds share the id 1002, so this button goes before the next one is made.
        b.DestroyWindow();
    }
}

TEST_F(Button, PicturesTakeTheirSilhouettesAndStatesWrap) {
    AddPicture(kPicture, QColor(200, 0, 0));
    CNorvoButton b;
    Make(b, L"", BS_OWNERDRAW, CRect(0, 0, 40, 40), 1003);
    b.SetPngImage(kPicture);
    const QImage plain = ui::test::Render(&b);
    EXPECT_EQ(At(plain, 20, 20), QColor(200, 0, 0));  // centred: (40 - 16) / 2 = 12 .. 28

    // A focused button shows its picture as an amber silhouette, not in the picture's own red.
    b.SetFocus();
    EXPECT_EQ(At(ui::test::Render(&b), 20, 20), QColor(255, 198, 0));

    // The focus goes back to the panel, so the amber below can come just from the latch.
    panel_.SetFocus();
    b.SetPressed(true, true);  // latched: amber like a latched caption
    EXPECT_EQ(At(ui::test::Render(&b), 21, 21), QColor(255, 198, 0));
    b.EnableWindow(0);
    const QImage grey = ui::test::Render(&b);
    // The button is still latched here: the disabled grey wins over the latched amber.
    EXPECT_EQ(At(grey, 20, 20), Rgb(GuiColorGray2));
    EXPECT_EQ(Count(grey, QColor(200, 0, 0), 0, 0, 40, 40), 0);
    // The rectangle is exactly the picture's place. The check after it would notice a shift: x 14
    // is picture column 2, which is opaque, but moved one pixel right and down the same spot would
    // show picture pixel (1, 7), with d = 50, which is soft.
    EXPECT_EQ(Count(grey, QColor(255, 198, 0), 12, 12, 28, 28), 0);  // never the amber one
    // Not moved when pressed: the disc's leftmost opaque column stays at x 14.
    EXPECT_EQ(At(grey, 14, 20), Rgb(GuiColorGray2));

    // Six state pictures: the single picture is ignored, the index wraps.
    for (UINT i = 0; i < 6; ++i) AddPicture(kStates + i, QColor(0, 40 * int(i), 200));
    const UINT ids[] = {kStates, kStates + 1, kStates + 2, kStates + 3, kStates + 4, kStates + 5};
    // The button is enabled and unlatched again, because either state would show a silhouette
    // instead of the picture's own colours.
    b.EnableWindow(1);
    b.SetPressed(false, true);
    b.SetStatePictures(ids, 6);
    // Green tells the pictures apart at 40 per index: index 5 shows 200, and after the wrap index
    // 0 shows 0.
    b.SetStateIndex(5);
    EXPECT_EQ(At(ui::test::Render(&b), 20, 20), QColor(0, 200, 200));
    b.NextState();
    EXPECT_EQ(b.GetStateIndex(), 0);
    EXPECT_EQ(At(ui::test::Render(&b), 20, 20), QColor(0, 0, 200));
}

TEST_F(Button, TintedCopiesKeepEveryAlpha) {
    AddPicture(kPicture + 50, QColor(10, 200, 30));
    // Image(0) is the decoded picture and Image(1) the tinted copy, which exists after
    // MakeTintedCopy.
    PngBitmap p(kPicture + 50, L"PNG");
    Gdiplus::Bitmap canvas(1, 1);
    Gdiplus::Graphics g(&canvas);
    p.Draw(g, 0, 0, 1);  // no copy yet: nothing, no crash
    p.MakeTintedCopy(GuiColorAmber);
    int opaque = 0, soft = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            Gdiplus::Color base, tint;
            p.Image(0)->GetPixel(x, y, &base);
            p.Image(1)->GetPixel(x, y, &tint);
            // An ASSERT, so the first differing pixel ends the test and the message names its
            // place.
            ASSERT_EQ(base.GetA(), tint.GetA()) << x << "," << y;
            // A fully transparent pixel shows no colour, so its RGB part is not compared.
            if (base.GetA() == 0) continue;
            // GetValue packs the pixel as ARGB. The mask drops the alpha, which has just been
            // compared.
            EXPECT_EQ(tint.GetValue() & 0xFFFFFF, GuiColorAmber & 0xFFFFFF);
            (base.GetA() == 255 ? opaque : soft)++;
        }
    // Shows that the loop met both kinds of pixel, the solid disc and its rim of alpha 100. With
    // an empty picture the checks inside the loop would pass without testing anything.
    EXPECT_GT(opaque, 0);
    EXPECT_GT(soft, 0);
    p.Release();
    EXPECT_EQ(p.GetWidth(), 0u);
}

TEST_F(Button, GlyphNamesTheUserLevel) {
    CNorvoButton b;
    Make(b, L"", BS_OWNERDRAW, CRect(0, 0, 60, 60), 1004);
    b.m_userLevelGlyph = true;
    const QColor dark = Rgb(GuiColorDark);
    QImage byLevel[4];
    // The fixture's level_ is itself the loop variable, so the button is drawn once at each level
    // from 0 to 3.
    for (level_ = 0; level_ < 4; ++level_) byLevel[level_] = ui::test::Render(&b);
    // Levels 0 to 2 put dark pixels in the lower part of the button, and level 3 draws none there.
    for (int i = 0; i < 3; ++i) EXPECT_GT(Count(byLevel[i], dark, 3, 38, 57, 57), 3) << i;
    EXPECT_EQ(Count(byLevel[3], dark, 3, 38, 57, 57), 0);
    EXPECT_NE(byLevel[0], byLevel[1]);
    EXPECT_NE(byLevel[1], byLevel[2]);
}

TEST_F(Button, TouchNotifiesBeforeTheClickAndKeysGoToTheParentOnly) {
    CNorvoButton b;
    Make(b, L"Go", BS_OWNERDRAW, CRect(10, 10, 110, 50), 1005);
    Tap(&b, {20, 20});
    // The order matters: the notice with key 0 stands for the touch and reaches the parent before
    // the click.
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&b, 0), Clicked(&b)}));

    b.SetFocus();
    // Space would click a native button. Here it becomes a notice like the other keys, with no
    // click, and the focus stays where it is.
    for (UINT vk : {VK_RIGHT, VK_TAB, UINT(VK_SPACE), UINT('A')}) Key(vk);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&b, VK_RIGHT), Navigate(&b, VK_TAB),
                                                Navigate(&b, VK_SPACE), Navigate(&b, 'A')}));
    EXPECT_EQ(CWnd::GetFocus(), &b);

    // Through BM_SETCHECK, 2 latches and 3 releases. BM_GETCHECK answers 1 for a latched button,
    // not the 2 that was sent.
    b.SendMessage(BM_SETCHECK, 2);
    EXPECT_TRUE(b.IsPressed());
    EXPECT_EQ(b.SendMessage(BM_GETCHECK), 1);
    b.SendMessage(BM_SETCHECK, 3);
    EXPECT_FALSE(b.IsPressed());
}

TEST_F(Button, AccessRightsDisableAtEveryShowAndHideThroughTheAccessCalls) {
    CNorvoButton b;
    Make(b, L"Go", BS_OWNERDRAW, CRect(0, 0, 50, 30), 1006);
    // m_rights is indexed by the user level, so changing level_ selects another entry for the same
    // button.
    b.m_rights[1] = 1;  // disabled for level 1
    b.m_rights[2] = 2;  // hidden for level 2
    level_ = 1;
    b.ShowWindow(SW_HIDE);
    b.EnableWindow(1);  // an owner enables it while hidden
    // Showing applies the right again and so undoes the owner's EnableWindow(1). Without that, an
    // enable made while hidden would get past the right.
    b.ShowWindow(SW_SHOW);
    EXPECT_FALSE(b.IsWindowEnabled());
    EnableWindowByAccess(&b, 1);
    EXPECT_FALSE(b.IsWindowEnabled());
    ShowWindowByAccess(&b, SW_SHOW);
    EXPECT_TRUE(b.IsWindowVisible());

    // The button is still visible from the step before. Asking to show it through the access call
    // hides it at this level.
    level_ = 2;
    ShowWindowByAccess(&b, SW_SHOW);
    EXPECT_FALSE(b.IsWindowVisible());
    EnableWindowByAccess(&b, 1);  // hidden keeps its enabled state as asked
    EXPECT_TRUE(b.IsWindowEnabled());
    b.ShowWindow(SW_SHOW);  // a plain show shows it again
    EXPECT_TRUE(b.IsWindowVisible());

    level_ = 3;
    b.m_rights[3] = 3;  // left to the panel: requests pass unchanged
    EnableWindowByAccess(&b, 0);
    EXPECT_FALSE(b.IsWindowEnabled());
    ShowWindowByAccess(&b, SW_HIDE);
    EXPECT_FALSE(b.IsWindowVisible());
}

// A finger held on a button whose caption does not show: the caption (and its help text) shows
// beside the button until the finger lifts; a tap shows nothing and a fitting caption needs no
// tip; lifted on the button the press is still a click, slid off it none.
TEST_F(Button, AHeldButtonShowsTheCaptionItsPictureOrCutHides) {
    AddPicture(kPicture + 60, QColor(200, 0, 0));
    ui::AppModule().AddString(64990, L"Toggle between images and product photo");
    struct Case {
        const wchar_t* caption;
        bool picture;
        int width;
        // Compared with kHoldTipMs below to tell a hold from a tap.
        uint64_t heldMs;
        // Relative to the button, as the press is: x 200 lies outside a button 36 wide, so that
        // lift gives no click.
        POINT lift;
        bool hidden;
        bool click;
    } cases[] = {
            {L"Product Photo", true, 36, 700, {10, 10}, true, true},
            {L"Product Photo", true, 36, 300, {10, 10}, true, true},   // a tap
            {L"Product Photo", true, 36, 700, {200, 10}, true, false},  // slid off
            {L"Go", false, 100, 700, {10, 10}, false, true},           // fits
            {L"Show only rejected Images", false, 60, 700, {10, 10}, true, true},  // cut
    };
    UINT id = 1100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.caption << " held " << c.heldMs);
        CNorvoButton b;
        Make(b, c.caption, BS_OWNERDRAW, CRect(4, 60, 4 + c.width, 96), ++id);
        // -1 stands for no help text, and the tip then holds the caption alone.
        b.m_helpTextId = c.picture ? 64990 : -1;
        if (c.picture) b.SetPngImage(kPicture + 60);
        ui::test::Render(&b);  // drawn once, as on the screen
        EXPECT_EQ(b.CaptionHidden(), c.hidden);
        // Drops earlier notices, so that the clicks counted at the end belong to this press.
        panel_.Take();
        ui::InjectMouse(&b, WM_LBUTTONDOWN, MK_LBUTTON, {10, 10});
        // The test moves the clock itself, so a hold of 700 ms needs no real waiting.
        ui::test::AdvanceClock(c.heldMs);
        // No tip may exist yet, hence the null checks. The pointer is read again after the lift,
        // so the button has to hide its tip there and keep the object.
        const CNorvoToolTip* tip = b.HoldTip();
        const bool shown = tip && tip->IsVisible();
        EXPECT_EQ(shown, c.hidden && c.heldMs >= CNorvoButton::kHoldTipMs);
        if (shown) {
            // Right of the button, on the pale yellow of the tips: the caption in red bold
            // above the help text in black.
            CRect t, r;
            const_cast<CNorvoToolTip*>(tip)->GetWindowRect(&t);
            b.GetWindowRect(&r);
            EXPECT_EQ(t.left, r.right + 4);
            const QImage picture = ui::test::Render(const_cast<CNorvoToolTip*>(tip));
            EXPECT_GT(Count(picture, QColor(255, 255, 147), 0, 0, picture.width(),
                            picture.height()),
                      picture.width() * picture.height() / 2);
            int red = 0, black = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor p = At(picture, x, y);
                    // Each comparison adds 0 or 1. The limits are loose, so that smoothed letter
                    // edges near pure red or black count too.
                    red += p.red() > 200 && p.green() < 80 && p.blue() < 80;
                    black += p.red() < 60 && p.green() < 60 && p.blue() < 60;
                }
            EXPECT_GT(red, 20);
            EXPECT_EQ(black > 20, c.picture);  // the help text, where there is one
            ui::test::SaveGallery(picture, c.picture ? "button_hold_tip" : "button_hold_tip_cut");
        }
        ui::InjectMouse(&b, WM_LBUTTONUP, 0, c.lift);
        ui::PumpUntilIdle();
        EXPECT_FALSE(tip && tip->IsVisible());
        const std::vector<Note> notes = panel_.Take();
        // Just the click is counted, as a touch also sends its own notice.
        EXPECT_EQ(std::count(notes.begin(), notes.end(), Clicked(&b)), c.click ? 1 : 0);
    }
}
