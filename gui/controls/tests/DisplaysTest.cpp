/*
 * Tests the number display, check box, combo, date picker, tab, radio button and static text.
 * Controls are placed on the fixture's panel, or taken from a dialog template for the static text,
 * then drawn into an image whose pixels are checked at fixed places. Touches and keys are checked
 * through the notices in panel_, which Take() returns and clears, so a test calls it beforehand to
 * drop what focus changes left there. Several controls map the BM_SETCHECK values differently,
 * which is why the tests send 2 and 3 and not just 0 and 1.
 */
#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoLCD.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/NorvoTabButton.h"
#include "gui/controls/testsupport/TouchFixture.h"

using namespace touchtest;

namespace {
class Displays : public TouchTest {};
}  // namespace

TEST_F(Displays, LcdTakesItsDigitsHeightAndDrawsThePoint) {
    CNorvoLCD lcd;
    Make(lcd, L"", BS_OWNERDRAW, CRect(10, 10, 210, 70), 4001);  // placed 60 high
    ASSERT_EQ(lcd.GlyphWidth(), 33);
    lcd.SetPercent(12.34);
    // The percentage is cut to one decimal, 12.34 -> 12.3, and a colon follows it in the text.
    EXPECT_EQ(lcd.GetText(), L"12.3:");
    QImage img = ui::test::Render(&lcd);
    CRect r;
    lcd.GetClientRect(&r);
    EXPECT_EQ(r.Height(), 51);
    // R is the client width, 210 - 10. Places are counted back from it because the digits stand at
    // the right edge.
    const int R = 200;
    // The point: a 3 x 6 black block at (R - 69, 43), just left of the 3.
    EXPECT_EQ(Count(img, QColor(0, 0, 0), R - 69, 43, R - 66, 49), 18);
    // The column just left of the block holds no black, which fixes the block's left edge at x
    // 131.
    EXPECT_EQ(Count(img, QColor(0, 0, 0), R - 70, 43, R - 69, 49), 0);
    ui::test::SaveGallery(img, "lcd_percent");

    // A character without a glyph draws nothing: only the 5 stands at the right edge.
    lcd.SetValue(-5);
    img = ui::test::Render(&lcd);
    // One glyph cell of 33 pixels, x 165 to 197. The next check covers the space left of it, where
    // the minus sign would stand.
    EXPECT_GT(Count(img, QColor(0, 0, 0), R - 35, 1, R - 2, 50), 50);
    EXPECT_EQ(Count(img, QColor(0, 0, 0), 1, 1, R - 36, 50), 0);

    lcd.m_greenOverlay =
            true;  // the main tab's half-transparent green: (192, 192, 192) -> (96, 224, 96)
    // Halfway to pure green: red and blue (192 + 0) / 2 = 96, green (192 + 255) / 2 = 223.5,
    // rounded to 224.
    img = ui::test::Render(&lcd);
    EXPECT_EQ(At(img, 20, 20).green(), 224);
    EXPECT_EQ(At(img, 20, 20).red(), 96);
    // The overlay goes off first, as it would change the grey that is counted for the hatch.
    lcd.m_greenOverlay = false;
    lcd.m_pending = true;
    img = ui::test::Render(&lcd);
    EXPECT_GT(Count(img, QColor(128, 128, 128), 1, 1, 100, 50), 1000);  // the hatch

    // A touch neither focuses it nor reaches the panel.
    panel_.SetFocus();
    panel_.Take();
    Tap(&lcd, {20, 20});
    EXPECT_TRUE(panel_.Take().empty());
    EXPECT_NE(CWnd::GetFocus(), &lcd);
}

TEST_F(Displays, CheckBoxGeometryAndLooks) {
    CNorvoCheckbox box;
    Make(box, L"Reject", BS_AUTOCHECKBOX, CRect(10, 10, 210, 34), 4002);
    ASSERT_EQ(box.GetStyle() & 0xF, 0u + BS_AUTOCHECKBOX);  // made directly: owner-draw by subclass
    CNorvoCheckbox drawn;
    Make(drawn, L"Reject", BS_OWNERDRAW, CRect(10, 40, 210, 64), 4003);
    // On black, the white frame, cross and caption can be counted without the background adding to
    // them.
    drawn.SetBackColor(RGB(0, 0, 0));
    QImage img = ui::test::Render(&drawn);
    EXPECT_EQ(At(img, 12, 12), Rgb(GuiColorLight));    // the box (2, 2)-(22, 22)
    EXPECT_EQ(At(img, 2, 12), QColor(255, 255, 255));  // its frame
    // The gap between the box, which ends at x 22, and the caption at x 28 stays empty.
    EXPECT_EQ(Count(img, QColor(255, 255, 255), 24, 0, 28, 24), 0);
    EXPECT_GT(Count(img, QColor(255, 255, 255), 28, 0, 80, 24), 5);  // the caption from x 28

    // The message and the method differ: BM_SETCHECK turns 2 into 1, while SetCheck keeps the 2.
    drawn.SendMessage(BM_SETCHECK, 2);
    EXPECT_EQ(drawn.GetCheck(), 1);
    drawn.SetCheck(2, true);
    EXPECT_EQ(drawn.GetCheck(), 2);
    img = ui::test::Render(&drawn);
    // (12, 12) is the centre of the box, (2 + 22) / 2. It was the light fill before and is now
    // covered by the cross.
    EXPECT_EQ(At(img, 12, 12), QColor(255, 255, 255));  // the cross through the middle

    // Keys on a focused box go to the panel only; a tap tells the panel first.
    drawn.SetFocus();
    panel_.Take();
    Key(VK_UP);
    Key(VK_SPACE);
    EXPECT_EQ(panel_.Take(),
              (std::vector<Note>{Navigate(&drawn, VK_UP), Navigate(&drawn, VK_SPACE)}));
    Tap(&drawn, {5, 5});
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&drawn, 0), Clicked(&drawn)}));
    EXPECT_EQ(drawn.GetCheck(), 2);  // the owner toggles it, not the box

    // Disabled and focused at once: a grey frame, an amber caption.
    ui::test::Canvas canvas(200, 24, RGB(0, 0, 0));
    DRAWITEMSTRUCT dis;
    // The window itself is enabled, so DrawItem gets both state bits by hand. The look has to
    // follow itemState, not the window.
    dis.CtlType = ODT_BUTTON, dis.itemState = ODS_DISABLED | ODS_FOCUS, dis.pDC = &canvas.dc;
    dis.rcItem = CRect(0, 0, 200, 24);
    drawn.DrawItem(&dis);
    EXPECT_EQ(canvas.dc.GetPixel(2, 12), ColorRefOf(GuiColorGray2));
    EXPECT_GT(canvas.Count(ColorRefOf(GuiColorAmber), CRect(28, 0, 80, 24)), 5);
}

TEST_F(Displays, ComboTakesItsFontAtTheFirstEraseAndDatePickerBringsTheNumberPad) {
    CNorvoCombo combo;
    Make(combo, L"", 0, CRect(10, 10, 210, 40), 4010);
    // Creating the combo does not set the font yet; the first drawing does, since it erases the
    // background.
    EXPECT_FALSE(combo.FontApplied());
    ui::test::Render(&combo);
    EXPECT_TRUE(combo.FontApplied());
    EXPECT_NE(combo.GetFont(), nullptr);

    std::vector<int> layouts;
    int hidden = 0;
    // The hooks record which layout is asked for and how often the keyboard is hidden. The last
    // one reports no keyboard window.
    touch::SetKeyboardHooks({[&](int layout, CWnd*, CWnd*) { layouts.push_back(layout); },
                             [&] { ++hidden; }, [] { return nullptr; }});
    CNorvoDateTimeCtrl date;
    Make(date, L"", 0, CRect(10, 50, 210, 80), 4011);
    date.SetFocus();
    panel_.SetFocus();
    EXPECT_EQ(layouts, std::vector<int>{1});
    EXPECT_EQ(hidden, 1);
    panel_.Take();
    date.FinishKeyboardInput();
    // Finishing hides the keyboard once more, though the focus has already left, and then asks the
    // panel to move down.
    EXPECT_EQ(hidden, 2);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&date, VK_DOWN)}));
}

TEST_F(Displays, TabsCutTheirCornerAndShadeWhenInactive) {
    const QColor inactive(50, 87, 139);
    EXPECT_EQ(Rgb(CNorvoTabButton::InactiveFill()), inactive);
    // A wide tab and a tall one, since both have to cut the same corner and draw the same seam
    // along the bottom.
    for (CSize s : {CSize(100, 30), CSize(30, 100)}) {
        SCOPED_TRACE(s.cx);
        CNorvoTabButton tab;
        Make(tab, L"", BS_OWNERDRAW, CRect(0, 0, s.cx, s.cy), 4004);
        QImage img = ui::test::Render(&tab);
        EXPECT_EQ(At(img, 12, 12), inactive);
        // (2, 2) lies in the cut corner. (2, 12) is just as far left but below the 10 pixels, so
        // it has the fill.
        EXPECT_FALSE(Same(At(img, 2, 2), inactive));  // the 10-pixel corner is cut
        EXPECT_TRUE(Same(At(img, 2, 12), inactive));
        EXPECT_EQ(At(img, 12, s.cy - 1), Rgb(GuiColorSilver));  // the seam to the page
        // 2 selects the tab and 3 clears it, but GetState reports 1 and 0.
        tab.SendMessage(BM_SETCHECK, 2);
        EXPECT_EQ(tab.GetState(), 1);
        EXPECT_EQ(At(ui::test::Render(&tab), 12, 12), Rgb(GuiColorLight));
        tab.SendMessage(BM_SETCHECK, 3);
        EXPECT_EQ(tab.GetState(), 0);
    }
    CNorvoTabButton tab;
    Make(tab, L"Page", BS_OWNERDRAW, CRect(0, 0, 120, 30), 4005);
    Tap(&tab, {50, 10});
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&tab, 0), Clicked(&tab)}));
    // No SetFocus is needed: the tap has already given the tab the focus, so the key arrives
    // there.
    Key(VK_DOWN);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&tab, VK_DOWN)}));
}

TEST_F(Displays, RadioIsAFilledCircleItsDotAmberWhenFocusedAndTapsOnlyClick) {
    CNorvoRadio radio;
    Make(radio, L"Left", BS_OWNERDRAW, CRect(0, 0, 120, 30), 4006);
    QImage off = ui::test::Render(&radio);
    EXPECT_EQ(At(off, 15, 15), Rgb(GuiColorLight));  // the circle's middle, no dot
    EXPECT_EQ(Count(off, Rgb(GuiColorAmber), 0, 0, 120, 30), 0);
    radio.SendMessage(BM_SETCHECK, 2);  // indeterminate checks
    EXPECT_EQ(radio.SendMessage(BM_GETCHECK), 1);
    // The dot sits in the circle's middle, white without the focus and amber with it.
    EXPECT_EQ(At(ui::test::Render(&radio), 15, 15), Rgb(GuiColorWhite));
    radio.SetFocus();
    QImage focused = ui::test::Render(&radio);
    ui::test::SaveGallery(focused, "radio_focused");
    EXPECT_EQ(At(focused, 15, 15), Rgb(GuiColorAmber));
    EXPECT_GT(Count(focused, Rgb(GuiColorAmber), 34, 5, 120, 25), 5);  // the caption from x 34
    // The strip between circle and caption holds no amber, so the pixels counted from x 34 belong
    // to the caption.
    EXPECT_EQ(Count(focused, Rgb(GuiColorAmber), 30, 0, 34, 30), 0);
    radio.SendMessage(BM_SETCHECK, 3);
    EXPECT_EQ(radio.GetCheck(), 0);

    // No touch notice of its own: a tap is the native click; keys go to the panel only.
    panel_.Take();
    Tap(&radio, {15, 15});
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Clicked(&radio)}));
    EXPECT_EQ(radio.GetCheck(), 0);  // the panel's group routine checks it
    Key(VK_RIGHT);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&radio, VK_RIGHT)}));
}

TEST_F(Displays, StaticTextTakesItsModeFromTheTemplateAndReadsNumbers) {
    ui::DialogTemplate t;
    t.cx = 300, t.cy = 100;
    // The low bits of the style choose the text mode: 2 is SS_RIGHT and 12 is SS_LEFTNOWORDWRAP.
    // The controls take them over when they are subclassed below.
    t.items = {{L"STATIC", 4101, L"12", 2 | WS_VISIBLE, 0, 0, 0, 100, 20},  // right
               {L"STATIC", 4102, L"a long text that stays on one line", 12 | WS_VISIBLE, 0, 0, 30,
                60, 20}};
    ui::AppModule().AddDialog(9422, t);
    CDialog dlg;
    ASSERT_TRUE(dlg.Create(9422, &screen()));
    dlg.ShowWindow(SW_SHOW);
    CNorvoStatic right, line;
    ASSERT_TRUE(right.SubclassDlgItem(4101, &dlg));
    ASSERT_TRUE(line.SubclassDlgItem(4102, &dlg));
    EXPECT_EQ(right.GetHorizontalMode(), CNorvoStatic::kFar);
    EXPECT_EQ(line.GetHorizontalMode(), CNorvoStatic::kNearNoWrap);
    // A dark background makes the white text countable: none in the left half, some in the right.
    right.SetBackColor(RGB(0, 0, 128));
    QImage img = ui::test::Render(&right);
    const int w = img.width();
    EXPECT_EQ(Count(img, QColor(255, 255, 255), 0, 0, w / 2, img.height()), 0);  // right-aligned
    EXPECT_GT(Count(img, QColor(255, 255, 255), w / 2, 0, w, img.height()), 3);
    line.SetBackColor(RGB(0, 0, 0));
    const QImage one = ui::test::Render(&line);
    int lowest = 0;  // one line: nothing drawn in the lower part of a 33-pixel field
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixelColor(x, y).lightness() > 200) lowest = std::max(lowest, y);
    // lowest is the last row with a bright pixel. A wrapped second line would push it further
    // down.
    EXPECT_LT(lowest, 26);

    double d = -1;
    right.SetWindowText(L"abc");
    // Text that is no number still counts as read and gives 0; just the empty field reports
    // failure.
    EXPECT_TRUE(right.GetDouble(d));
    EXPECT_EQ(d, 0);
    right.SetWindowText(L"");
    EXPECT_FALSE(right.GetDouble(d));
    right.SetDouble(0.5);
    EXPECT_EQ(right.GetWindowText(), L"0.5");
    right.SetDouble(1e20);
    EXPECT_EQ(right.GetWindowText(), L"1e+20");
    dlg.DestroyWindow();
}
