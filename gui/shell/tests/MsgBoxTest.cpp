// The touch message box: layout by button set and text, results, keys and the close timer.
#include <gtest/gtest.h>

#include <functional>
#include <QTimer>

#include "gui/resources/ControlArtwork.h"
#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoButton.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"

namespace {

class MsgBox : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        ASSERT_TRUE(frame_.CreateEx(0, L"frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768),
                                    nullptr, 0));
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        frame_.DestroyWindow();
    }
    // Runs the box; `inside` sees it shown and answers it.
    int Run(CNorvoMsgBox& box, std::function<void(CNorvoMsgBox&)> inside) {
        ui::test::SetModalHandler([&](CWnd*) {
            ui::PumpUntilIdle();
            inside(box);
        });
        return int(box.DoModal());
    }
    // A touch on the button: its command, naming the button.
    static void Press(CNorvoMsgBox& b, UINT id) {
        b.PostMessage(WM_COMMAND, id, reinterpret_cast<LPARAM>(b.GetButton(id)->GetSafeHwnd()));
    }
    static CRect Place(CWnd* w) {
        CRect r;
        w->GetWindowRect(&r);
        return r;
    }

    CWnd frame_;
};

TEST_F(MsgBox, ButtonsAndTextAreLaidOutBySetAndText) {
    const struct {
        int set;
        std::vector<UINT> buttons;
        int gap;
    } cases[] = {
            {0, {IDOK}, 0},
            {4, {CNorvoMsgBox::IDC_YES, CNorvoMsgBox::IDC_NO}, 16},
            {3, {CNorvoMsgBox::IDC_YES, CNorvoMsgBox::IDC_NO, IDCANCEL}, 15},
            {2, {CNorvoMsgBox::IDC_ABORT, CNorvoMsgBox::IDC_RETRY, CNorvoMsgBox::IDC_IGNORE}, 15}};
    for (const auto& c : cases) {
        CNorvoMsgBox box(L"", L"", c.set, &frame_);
        Run(box, [&](CNorvoMsgBox& b) {
            // An empty text still gets a 60-pixel area (plus its 30-pixel margin).
            EXPECT_EQ(Place(&b.GetMessageText()).Height(), 90) << c.set;
            int shown = 0;
            for (UINT id :
                 {UINT(IDOK), UINT(IDCANCEL), CNorvoMsgBox::IDC_YES, CNorvoMsgBox::IDC_NO,
                  CNorvoMsgBox::IDC_ABORT, CNorvoMsgBox::IDC_RETRY, CNorvoMsgBox::IDC_IGNORE})
                shown += b.GetButton(id)->IsWindowVisible();
            EXPECT_EQ(shown, int(c.buttons.size())) << c.set;
            for (size_t i = 1; i < c.buttons.size(); ++i)
                EXPECT_EQ(Place(b.GetButton(c.buttons[i])).left -
                                  Place(b.GetButton(c.buttons[i - 1])).right,
                          c.gap)
                        << c.set;
            const CRect first = Place(b.GetButton(c.buttons[0]));
            EXPECT_EQ(first.Size(), CSize(120, 32));        // 80 x 20 dialog units
            EXPECT_EQ(first.top - Place(&b).top, 60 + 60);  // row at H + 60
            EXPECT_EQ(Place(&b).Height(), 60 + 32 + 80 + 23);
            Press(b, c.buttons[0]);
        });
    }
    // A caption adds its band to the text height and moves the row down by another 24.
    CNorvoMsgBox titled(L"Title", L"", 0, &frame_);
    Run(titled, [&](CNorvoMsgBox& b) {
        EXPECT_EQ(Place(&b.GetMessageText()).Height(), 90);  // 24 taller, still under 60
        EXPECT_EQ(Place(b.GetButton(IDOK)).top - Place(&b).top, 60 + 60 + 24);
        Press(b, IDOK);
    });
    CNorvoMsgBox tall(L"", L"1\n2\n3\n4\n5\n6\n7\n8", 0, &frame_);
    Run(tall, [&](CNorvoMsgBox& b) {
        EXPECT_GT(Place(&b.GetMessageText()).Height(), 90);
        Press(b, IDOK);
    });
}

TEST_F(MsgBox, ResultsKeysAndTimerStayInsideTheSet) {
    const struct {
        int set;
        UINT press;  // a button id, or IDOK / IDCANCEL as the dialog's Enter / Escape
        bool key;
        int result;
    } cases[] = {
            {4, CNorvoMsgBox::IDC_YES, false, IDYES},
            {4, CNorvoMsgBox::IDC_NO, false, IDNO},
            {3, IDCANCEL, false, IDCANCEL},
            {2, CNorvoMsgBox::IDC_RETRY, false, IDRETRY},
            {5, CNorvoMsgBox::IDC_RETRY, false, IDRETRY},
            {4, IDOK, true, IDNO},          // Enter answers the focused No
            {1, IDOK, true, IDCANCEL},      // ... the focused Cancel
            {4, IDCANCEL, true, IDNO},      // Escape: No in set 4
            {0, IDCANCEL, true, IDOK},      // OK in set 0
            {2, IDCANCEL, true, IDIGNORE},  // Ignore in set 2
            {1, IDCANCEL, true, IDCANCEL},
    };
    for (const auto& c : cases) {
        CNorvoMsgBox box(L"", L"Question?", c.set, &frame_);
        const int result = Run(box, [&](CNorvoMsgBox& b) {
            if (c.key)
                b.SendMessage(WM_COMMAND, c.press);
            else
                Press(b, c.press);
        });
        EXPECT_EQ(result, c.result) << c.set << " " << c.press << " " << c.key;
    }
    CNorvoMsgBox timed(L"", L"Closing", 0, &frame_, 5);
    EXPECT_EQ(Run(timed, [](CNorvoMsgBox&) { ui::test::AdvanceClock(5000, 100); }), IDOK);
    // Enter moves with the focus: Right from No goes round to Yes.
    CNorvoMsgBox moved(L"", L"Sure?", 4, &frame_);
    EXPECT_EQ(Run(moved,
                  [](CNorvoMsgBox& b) {
                      b.GetButton(CNorvoMsgBox::IDC_YES)->SetFocus();
                      b.SendMessage(WM_COMMAND, IDOK);
                  }),
              IDYES);
}

TEST_F(MsgBox, PlacedAtTheTopOrOnTheScreensCentre) {
    CNorvoMsgBox top(L"", L"Top", 0, &frame_, 0, false, true, 40);
    Run(top, [&](CNorvoMsgBox& b) {
        EXPECT_EQ(Place(&b).top, 40);
        EXPECT_EQ(Place(&b).CenterPoint().x, 512);
        EXPECT_EQ(CWnd::GetFocus(), b.GetButton(IDOK));
        Press(b, IDOK);
    });
    CNorvoMsgBox centred(L"", L"Centre", 1, &frame_, 0, true);
    Run(centred, [&](CNorvoMsgBox& b) {
        EXPECT_NEAR(Place(&b).CenterPoint().x, 512, 1);
        EXPECT_NEAR(Place(&b).CenterPoint().y, 384, 1);
        EXPECT_EQ(CWnd::GetFocus(), b.GetButton(IDCANCEL));
        Press(b, IDCANCEL);
    });
}

// The screen-sized owner window of the X cases, with the controls' pictures.
bool OpenXFrame(CWnd& frame) {
    ui::test::Start();
    artwork::AddControlArtwork(ui::AppModule());
    return frame.CreateEx(0, L"frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768), nullptr, 0);
}

// On a real X server: the box in the shell's dark blue with its buttons, answered by a touch
// on Yes and, in a second box, by the Return key on the focused No.
TEST(XScreen, MessageBoxAnsweredByTouchAndKey) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    CWnd frame;
    ASSERT_TRUE(OpenXFrame(frame));
    const QColor dark = QColor::fromRgb(GuiColorDark & 0xFFFFFF);
    auto shownAt = [&](CNorvoMsgBox& b) {
        CRect r;
        b.GetWindowRect(&r);
        return [r, dark](const QImage& s) {
            return s.pixelColor(r.left + 8, r.bottom - 8).toRgb() == dark;
        };
    };
    CNorvoMsgBox touched(L"", L"Start production?", 4, &frame, 0, true);
    ui::test::SetModalHandler([&](CWnd*) {
        QImage shot;
        ASSERT_TRUE(xscreen::WaitShown(&touched, shownAt(touched), &shot));
        ui::test::SaveGallery(shot, "xscreen_message_box");
        CRect yes;
        touched.GetButton(CNorvoMsgBox::IDC_YES)->GetClientRect(&yes);
        xscreen::Click(
                xscreen::ScreenOf(touched.GetButton(CNorvoMsgBox::IDC_YES), yes.CenterPoint()));
    });
    EXPECT_EQ(touched.DoModal(), IDYES);
    CNorvoMsgBox keyed(L"", L"Delete the repository?", 4, &frame, 0, true);
    ui::test::SetModalHandler([&](CWnd*) {
        ASSERT_TRUE(xscreen::WaitShown(&keyed, shownAt(keyed)));
        xscreen::FocusWindow(&keyed);
        xscreen::WaitUntil(
                [&] { return CWnd::GetFocus() == keyed.GetButton(CNorvoMsgBox::IDC_NO); });
        xscreen::Key("Return");
    });
    EXPECT_EQ(keyed.DoModal(), IDNO);
    ui::test::SetModalHandler(nullptr);
    frame.DestroyWindow();
}

// On a real X server, as the login panel shows "Wrong Password!" while a button of the main
// window had the keyboard: the box takes the keyboard, the focus mark (amber) is on its OK and
// nowhere else, and the Return key answers it.
TEST(XScreen, MessageBoxTakesTheKeyboardFromItsOwner) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    CWnd frame;
    ASSERT_TRUE(OpenXFrame(frame));
    CNorvoButton tool;
    ASSERT_TRUE(tool.Create(L"Tool", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(4, 4, 160, 40),
                            &frame, 7));
    ASSERT_TRUE(xscreen::FocusWindow(&frame));
    tool.SetFocus();
    // The focus mark's amber (255, 198, 0) in the caption and the bevel, antialiased.
    auto amberIn = [&](const QImage& s, CWnd* w) {
        CRect r;
        w->GetWindowRect(&r);
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const QColor c = s.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 140 && c.green() < 220 && c.blue() < 90;
            }
        return n;
    };
    QImage before;
    const bool marked = xscreen::WaitShown(
            &tool, [&](const QImage& s) { return amberIn(s, &tool) > 20; }, &before, 10000);
    ui::test::SaveGallery(before, "xscreen_message_box_owner");
    ASSERT_TRUE(marked) << (CWnd::GetFocus() == &tool);

    CNorvoMsgBox box(L"", L"Wrong Password!", 0, &frame);
    int shownMark = -1, ownerMark = -1;
    ui::test::SetModalHandler([&](CWnd*) {
        CWnd* ok = box.GetButton(IDOK);
        QImage shot;
        xscreen::WaitShown(
                &box, [&](const QImage& s) { return amberIn(s, ok) > 20 && amberIn(s, &tool) == 0; },
                &shot, 10000);
        ui::test::SaveGallery(shot, "xscreen_message_box_focus");
        shownMark = amberIn(shot, ok);
        ownerMark = amberIn(shot, &tool);
        xscreen::Key("Return");
        // Not answered by the key: ended later, so the test fails instead of hanging.
        QTimer::singleShot(10000, [&] {
            if (box.IsInModalLoop()) box.EndDialog(-7);
        });
    });
    EXPECT_EQ(box.DoModal(), IDOK);
    EXPECT_GT(shownMark, 20);
    EXPECT_EQ(ownerMark, 0);
    ui::test::SetModalHandler(nullptr);
    tool.DestroyWindow();
    frame.DestroyWindow();
}

}  // namespace
