#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "platform/ui/CommonControls.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

namespace {

constexpr UINT kPanel = 9301;
constexpr UINT IDC_LIST = 100, IDC_BUTTON = 101, IDC_EDIT = 102;

struct ControlsFixture : ::testing::Test {
    void SetUp() override {
        ui::test::Start();
        ui::DialogTemplate t;
        t.caption = L"Panel";
        t.cx = 200, t.cy = 200;
        t.items = {{L"LISTBOX", IDC_LIST, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY, 0, 0, 0, 100, 80},
                   {L"BUTTON", IDC_BUTTON, L"Start", BS_PUSHBUTTON, 0, 110, 0, 60, 20},
                   {L"EDIT", IDC_EDIT, L"", 0, 0, 110, 30, 60, 14}};
        ui::AppModule().AddDialog(kPanel, t);
    }
    void TearDown() override { ui::test::SetModalHandler(nullptr); }
};

// A touch list: tall rows, its own colours, taps marked synthetic only move the cursor.
struct TouchList : CListBox {
    int synthetic = 0;
    int doubles = 0;
    TouchList() {
        MapMessage(WM_LBUTTONDBLCLK, [this](WPARAM, LPARAM) -> LRESULT { return ++doubles, 0; });
        MapMessage(WM_LBUTTONDOWN, [this](WPARAM flags, LPARAM l) -> LRESULT {
            if (flags & MK_SYNTHETIC) return ++synthetic, 0;
            return DefWindowProc(WM_LBUTTONDOWN, flags, l);
        });
    }
    void MeasureItem(MEASUREITEMSTRUCT* m) override { m->itemHeight = 30; }
    void DrawItem(DRAWITEMSTRUCT* d) override {
        d->pDC->FillSolidRect(&d->rcItem, (d->itemState & ODS_SELECTED) ? RGB(255, 0, 0)
                                                                        : COLORREF(d->itemData));
    }
};

// A button that draws itself, made owner-drawn before it is taken over.
struct TouchButton : CButton {
    std::vector<UINT> states;
    void PreSubclassWindow() override { ModifyStyle(0xF, BS_OWNERDRAW); }
    void DrawItem(DRAWITEMSTRUCT* d) override {
        states.push_back(d->itemState & ODS_SELECTED);
        d->pDC->FillSolidRect(&d->rcItem,
                              (d->itemState & ODS_SELECTED) ? RGB(0, 0, 128) : RGB(0, 128, 0));
    }
};

struct Panel : CDialog {
    TouchList list;
    TouchButton button;
    std::vector<std::pair<UINT, UINT>> notes;  // (id, code)
    Panel() : CDialog(kPanel) {
        MapMessage(WM_COMMAND, [this](WPARAM w, LPARAM) -> LRESULT {
            notes.push_back({LOWORD(w), HIWORD(w)});
            return 0;
        });
    }
    BOOL OnInitDialog() override {
        EXPECT_TRUE(list.SubclassDlgItem(IDC_LIST, this));
        EXPECT_TRUE(button.SubclassDlgItem(IDC_BUTTON, this));
        for (int i = 0; i < 5; ++i) {
            list.AddString(L"Product " + std::to_wstring(i));
            list.SetItemData(i, RGB(0, 40 * i, 200));
        }
        return 1;
    }
};

}  // namespace

TEST_F(ControlsFixture, OwnerDrawnListKeepsItemsRectanglesAndSelection) {
    Panel panel;
    ui::test::SetModalHandler([&](CWnd*) {
        TouchList& l = panel.list;
        EXPECT_EQ(panel.GetDlgItem(IDC_LIST), &l);  // the handle now leads to the subclass
        EXPECT_EQ(l.GetCount(), 5);
        CRect r;
        l.GetItemRect(2, &r);
        EXPECT_EQ(r.top, 60);
        EXPECT_EQ(r.Height(), 30);
        ui::InjectMouse(&l, WM_LBUTTONDOWN, MK_LBUTTON, {5, 65});
        EXPECT_EQ(l.GetCurSel(), 2);
        ui::InjectMouse(&l, WM_LBUTTONDOWN, MK_LBUTTON | MK_SYNTHETIC, {5, 5});
        EXPECT_EQ(l.synthetic, 1);
        EXPECT_EQ(l.GetCurSel(), 2);  // the class's own handler took it
        const QImage img = ui::test::Render(&l);
        EXPECT_EQ(img.pixelColor(3, 65), QColor(255, 0, 0));
        EXPECT_EQ(img.pixelColor(3, 35), QColor(0, 40, 200));  // item 1: its data colour
        l.SetTopIndex(1);
        l.GetItemRect(2, &r);
        EXPECT_EQ(r.top, 30);
        BOOL outside = 1;
        EXPECT_EQ(l.ItemFromPoint(CPoint(5, 35), outside), 2u);
        EXPECT_FALSE(outside);
        EXPECT_EQ(l.DeleteString(0), 4);
        EXPECT_EQ(l.GetCurSel(), 1);
        EXPECT_EQ(l.GetText(0), L"Product 1");
        EXPECT_EQ(l.SetCurSel(9), LB_ERR);
        panel.EndDialog(IDOK);
    });
    panel.DoModal();
    EXPECT_EQ(panel.notes, (std::vector<std::pair<UINT, UINT>>{{IDC_LIST, LBN_SELCHANGE}}));
}

TEST_F(ControlsFixture, SubclassedButtonDrawsItselfAndClicksOnRelease) {
    Panel panel;
    ui::test::SetModalHandler([&](CWnd*) {
        TouchButton& b = panel.button;
        ui::test::Render(&b);
        ui::InjectMouse(&b, WM_LBUTTONDOWN, MK_LBUTTON, {5, 5});
        const QImage pressed = ui::test::Render(&b);
        EXPECT_EQ(pressed.pixelColor(5, 5), QColor(0, 0, 128));
        ui::InjectMouse(&b, WM_LBUTTONUP, 0, {5, 5});
        ui::InjectMouse(&b, WM_LBUTTONDOWN, MK_LBUTTON, {5, 5});
        ui::InjectMouse(&b, WM_LBUTTONUP, 0, {500, 5});  // released outside: no click
        EXPECT_EQ(b.GetWindowText(), L"Start");
        panel.SetDlgItemText(IDC_EDIT, L"42");
        EXPECT_EQ(panel.GetDlgItem(IDC_EDIT)->GetWindowText(), L"42");
        panel.EndDialog(IDOK);
    });
    panel.DoModal();
    // Drawn, drawn pressed, and released again (the subclassed button stays shown).
    EXPECT_EQ(panel.button.states, (std::vector<UINT>{0, ODS_SELECTED, 0}));
    EXPECT_EQ(panel.notes, (std::vector<std::pair<UINT, UINT>>{{IDC_BUTTON, BN_CLICKED}}));
}

// The toolkit pairs quick presses anywhere on the top-level window and delivers the second
// only as a double click, also to a window that appeared under the finger in between.
TEST_F(ControlsFixture, QuickSecondTapIsAPressUnlessTheSameWindowTookTheFirst) {
    Panel panel;
    auto send = [](CWnd* wnd, QEvent::Type type, QPoint p) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                                                         : Qt::LeftButton;
        QWidget* w = ui::WidgetOf(wnd);
        QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    ui::test::SetModalHandler([&](CWnd*) {
        TouchList& l = panel.list;
        send(&panel.button, QEvent::MouseButtonPress, {5, 5});
        send(&panel.button, QEvent::MouseButtonRelease, {5, 5});
        send(&l, QEvent::MouseButtonDblClick, {5, 35});
        send(&l, QEvent::MouseButtonRelease, {5, 35});
        EXPECT_EQ(l.GetCurSel(), 1);
        EXPECT_EQ(l.doubles, 0);
        send(&l, QEvent::MouseButtonPress, {5, 35});
        send(&l, QEvent::MouseButtonRelease, {5, 35});
        send(&l, QEvent::MouseButtonDblClick, {5, 35});
        EXPECT_EQ(l.doubles, 1);
        panel.EndDialog(IDOK);
    });
    panel.DoModal();
    EXPECT_EQ(panel.notes, (std::vector<std::pair<UINT, UINT>>{{IDC_BUTTON, BN_CLICKED},
                                                               {IDC_LIST, LBN_SELCHANGE}}));
}

// A window that takes no double clicks (a button, a plain window) gets the second of two quick
// taps as a press: three taps, three clicks.
TEST_F(ControlsFixture, AQuickSecondTapOnAButtonIsAnotherClick) {
    Panel panel;
    ui::test::SetModalHandler([&](CWnd*) {
        QWidget* w = ui::WidgetOf(&panel.button);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held =
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)), Qt::LeftButton, held,
                          Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        }
        panel.EndDialog(IDOK);
    });
    panel.DoModal();
    EXPECT_EQ(panel.notes, (std::vector<std::pair<UINT, UINT>>(3, {IDC_BUTTON, BN_CLICKED})));
}

TEST_F(ControlsFixture, TreeDateAndTabControlsNotifyTheirParent) {
    ui::DialogTemplate t;
    t.cx = 200, t.cy = 160;
    t.items = {{L"SysTreeView32", 200, L"", 0, 0, 0, 0, 120, 100},
               {L"SysDateTimePick32", 201, L"", 0, 0, 130, 0, 60, 14},
               {L"SysTabControl32", 202, L"", 0, 0, 0, 110, 190, 14}};
    ui::AppModule().AddDialog(9302, t);
    struct Page : CDialog {
        CTreeCtrl tree;
        CDateTimeCtrl date;
        CTabCtrl tabs;
        CImageList images;
        CBitmap strip;
        std::vector<UINT> codes;
        HTREEITEM selectedNow = nullptr;
        Page() : CDialog(9302) {
            MapMessage(WM_NOTIFY, [this](WPARAM, LPARAM l) -> LRESULT {
                const auto* hdr = reinterpret_cast<const NMHDR*>(l);
                codes.push_back(hdr->code);
                if (hdr->code == TVN_SELCHANGED)
                    selectedNow = reinterpret_cast<const NMTREEVIEW*>(l)->itemNew;
                return 0;
            });
        }
        BOOL OnInitDialog() override {
            tree.SubclassDlgItem(200, this);
            date.SubclassDlgItem(201, this);
            tabs.SubclassDlgItem(202, this);
            strip.CreateBitmap(48, 16);
            images.Create(16, 16, 0, 3, 1);
            EXPECT_EQ(images.Add(&strip, RGB(255, 0, 255)), 0);
            EXPECT_EQ(images.GetImageCount(), 3);
            tree.SetImageList(&images);
            return 1;
        }
    } page;
    ui::test::SetModalHandler([&](CWnd*) {
        CTreeCtrl& tr = page.tree;
        HTREEITEM machine = tr.InsertItem(L"Machine", 0, 1);
        HTREEITEM lane = tr.InsertItem(L"Lane 1", 1, 1, machine);
        HTREEITEM setup = tr.InsertItem(L"Setup", 2, 2, lane);
        HTREEITEM lane0 = tr.InsertItem(L"Lane 0", 1, 1, machine, TVI_FIRST);
        tr.SetItemData(setup, 776);
        EXPECT_EQ(tr.GetRootItem(), machine);
        EXPECT_EQ(tr.GetChildItem(machine), lane0);
        EXPECT_EQ(tr.GetNextSiblingItem(lane0), lane);
        EXPECT_EQ(tr.GetParentItem(setup), lane);
        EXPECT_EQ(tr.GetItemData(setup), 776u);
        EXPECT_EQ(tr.GetCount(), 4u);
        EXPECT_TRUE(tr.ItemHasChildren(lane));
        tr.Expand(machine, TVE_EXPAND);
        tr.Expand(lane, TVE_EXPAND);
        tr.SelectItem(setup);
        EXPECT_EQ(page.selectedNow, setup);
        EXPECT_EQ(tr.GetSelectedItem(), setup);
        RECT r;
        ASSERT_TRUE(tr.GetItemRect(setup, &r, 1));
        EXPECT_EQ(tr.HitTest(CPoint(r.left + 2, (r.top + r.bottom) / 2)), setup);
        tr.DeleteItem(lane);
        EXPECT_EQ(tr.GetCount(), 2u);

        SYSTEMTIME in{2026, 12, 0, 17, 8, 30, 15, 0}, out{};
        EXPECT_TRUE(page.date.SetTime(&in));
        EXPECT_EQ(page.date.GetTime(&out), 0u);
        EXPECT_EQ(out.wYear, 2026);
        EXPECT_EQ(out.wDay, 17);
        EXPECT_EQ(out.wMinute, 30);
        EXPECT_EQ(out.wDayOfWeek, 4);  // a Thursday

        page.tabs.InsertItem(0, L"Inputs");
        page.tabs.InsertItem(1, L"Outputs");
        EXPECT_EQ(page.tabs.SetCurSel(1), 0);
        page.EndDialog(IDOK);
    });
    page.DoModal();
    EXPECT_NE(std::find(page.codes.begin(), page.codes.end(), TVN_SELCHANGED), page.codes.end());
}

TEST_F(ControlsFixture, InjectedKeysTypeIntoNativeControlsThroughTheFilters) {
    Panel panel;
    std::vector<WPARAM> seen;
    ui::SetInputFilter([&](MSG& m) {
        if (m.message == WM_KEYDOWN) seen.push_back(m.wParam);
        return m.message == WM_KEYDOWN && m.wParam == '9';  // the application filter eats 9
    });
    std::wstring typed;
    ui::test::SetModalHandler([&](CWnd*) {
        panel.GetDlgItem(IDC_EDIT)->SetFocus();
        for (UINT vk : {UINT('4'), UINT('9'), UINT(VK_SHIFT), UINT('A'), UINT('2')}) {
            ui::InjectKey(vk, true);
            ui::InjectKey(vk, false);
        }
        typed = panel.GetDlgItemText(IDC_EDIT);
        ui::InjectKey(VK_RETURN, true);  // the dialog's filter: OK
    });
    EXPECT_EQ(panel.DoModal(), IDOK);
    ui::SetInputFilter(nullptr);
    EXPECT_EQ(typed, L"4a2");  // Shift went down and up again before A
    EXPECT_EQ(seen, (std::vector<WPARAM>{'4', '9', VK_SHIFT, 'A', '2', VK_RETURN}));
}

TEST_F(ControlsFixture, SentInputTypesByTheKeyboardLayout) {
    // Each character through its key and, where the layout asks, Shift; Caps Lock changes
    // letters only; Backspace and Home are editing keys.
    const struct {
        wchar_t ch;
        short scan;
    } keys[] = {{'a', 'A'},
                {'A', 0x100 | 'A'},
                {'!', 0x100 | '1'},
                {';', VK_OEM_1},
                {'"', 0x100 | VK_OEM_7},
                {'|', 0x100 | VK_OEM_5},
                {' ', VK_SPACE},
                {'\xe4', -1}};
    for (const auto& k : keys) EXPECT_EQ(VkKeyScanW(k.ch), k.scan) << int(k.ch);

    Panel panel;
    std::wstring typed;
    ui::test::SetModalHandler([&](CWnd*) {
        panel.GetDlgItem(IDC_EDIT)->SetFocus();
        auto tap = [](UINT vk) {
            INPUT in[2];
            in[0].ki.wVk = in[1].ki.wVk = WORD(vk);
            in[1].ki.dwFlags = KEYEVENTF_KEYUP;
            EXPECT_EQ(SendInput(2, in, int(sizeof(INPUT))), 2u);
        };
        for (wchar_t ch : std::wstring(L"a!;\"|")) {
            const short scan = VkKeyScanW(ch);
            INPUT shift;
            shift.ki.wVk = WORD(VK_SHIFT);
            if (scan & 0x100) SendInput(1, &shift, int(sizeof(INPUT)));
            tap(UINT(scan & 0xFF));
            shift.ki.dwFlags = KEYEVENTF_KEYUP;
            if (scan & 0x100) SendInput(1, &shift, int(sizeof(INPUT)));
        }
        tap(VK_CAPITAL);
        EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
        for (UINT vk : {UINT('B'), UINT('4'), UINT(VK_HOME), UINT(VK_DELETE), UINT(VK_CAPITAL),
                        UINT('C'), UINT(VK_END), UINT(VK_BACK)})
            tap(vk);
        EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
        typed = panel.GetDlgItemText(IDC_EDIT);
        panel.EndDialog(IDOK);
    });
    panel.DoModal();
    EXPECT_EQ(typed, L"c!;\"|B");
}

TEST_F(ControlsFixture, ColourRequestsPaintDialogsAndControls) {
    struct Amber : CEdit {
        CBrush back{RGB(255, 200, 0)};
        CBrush* CtlColor(CDC* dc, UINT kind) override {
            EXPECT_EQ(kind, CTLCOLOR_EDIT);
            dc->SetTextColor(RGB(200, 0, 0));
            return &back;
        }
    };
    struct Blue : CDialog {
        Amber edit;
        CBrush panel{RGB(0, 0, 160)};
        Blue() : CDialog(kPanel) {}
        BOOL OnInitDialog() override { return edit.SubclassDlgItem(IDC_EDIT, this); }
        CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT kind) override {
            if (child == this) return &panel;             // the panel itself
            return CDialog::OnCtlColor(dc, child, kind);  // the controls: their own answer
        }
    } dlg;
    QImage picture;
    ui::test::SetModalHandler([&](CWnd*) {
        picture = ui::test::Render(&dlg);
        picture = ui::test::Render(&dlg);  // the palette set by the first paint shows now
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    EXPECT_EQ(picture.pixelColor(290, 300), QColor(0, 0, 160));
    // The edit sits at (165, 48) pixels from the template's (110, 30) dialog units.
    EXPECT_EQ(picture.pixelColor(200, 58), QColor(255, 200, 0));
}

TEST_F(ControlsFixture, OwnerDrawnControlsAskTheirParentForColoursBeforeTheyDraw) {
    // A button that draws only a small mark: what its colour answer paints shows around it.
    struct Marked : CButton {
        CBrush red{RGB(220, 0, 0)};
        bool nullBrush = false;
        int bkMode = 0;
        void PreSubclassWindow() override { m_style = (m_style & ~0xFu) | BS_OWNERDRAW; }
        BOOL OnEraseBkgnd(CDC*) override { return 0; }  // the colour answer is the background
        CBrush* CtlColor(CDC* dc, UINT kind) override {
            EXPECT_EQ(kind, CTLCOLOR_BTN);
            dc->SetBkMode(TRANSPARENT);
            return nullBrush ? GetStockBrush(NULL_BRUSH) : &red;
        }
        void DrawItem(DRAWITEMSTRUCT* d) override {
            bkMode = d->pDC->GetBkMode();
            d->pDC->FillSolidRect(0, 0, 4, 4, RGB(0, 200, 0));
        }
    };
    // A native edit answering the null brush keeps its own background.
    struct Clear : CEdit {
        CBrush* CtlColor(CDC*, UINT) override { return GetStockBrush(NULL_BRUSH); }
    };
    struct Blue : CDialog {
        Marked button;
        Clear edit;
        CBrush panel{RGB(0, 0, 160)};
        Blue() : CDialog(kPanel) {}
        BOOL OnInitDialog() override {
            return button.SubclassDlgItem(IDC_BUTTON, this) && edit.SubclassDlgItem(IDC_EDIT, this);
        }
        CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT kind) override {
            return child == this ? &panel : CDialog::OnCtlColor(dc, child, kind);
        }
    } dlg;
    QImage filled, clear;
    ui::test::SetModalHandler([&](CWnd*) {
        filled = ui::test::Render(&dlg);
        dlg.button.nullBrush = true;
        dlg.button.Invalidate();
        clear = ui::test::Render(&dlg);
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    // The button sits at (165, 0) pixels; its mark in its corner, the answer's brush elsewhere.
    EXPECT_EQ(filled.pixelColor(166, 1), QColor(0, 200, 0));
    EXPECT_EQ(filled.pixelColor(200, 20), QColor(220, 0, 0));
    EXPECT_EQ(clear.pixelColor(200, 20), QColor(0, 0, 160));  // the panel shows through
    EXPECT_EQ(dlg.button.bkMode, TRANSPARENT);
    EXPECT_NE(clear.pixelColor(200, 58), QColor(0, 0, 0));
}

TEST_F(ControlsFixture, FocusShowAndDialogCodeMessagesReachTheControls) {
    struct Watched : CEdit {
        std::vector<std::string> seen;
        Watched() {
            MapMessage(WM_SETFOCUS,
                       [this](WPARAM, LPARAM) -> LRESULT { return seen.push_back("set"), 0; });
            MapMessage(WM_KILLFOCUS,
                       [this](WPARAM, LPARAM) -> LRESULT { return seen.push_back("kill"), 0; });
            MapMessage(WM_SHOWWINDOW, [this](WPARAM show, LPARAM) -> LRESULT {
                seen.push_back(show ? "show" : "hide");
                EnableWindow(
                        0);  // the shared show handler disables a control the level may not use
                return 0;
            });
            MapMessage(WM_GETDLGCODE, [](WPARAM, LPARAM) -> LRESULT { return DLGC_WANTALLKEYS; });
        }
    };
    struct Form : CDialog {
        Watched edit;
        Form() : CDialog(kPanel) {}
        BOOL OnInitDialog() override { return edit.SubclassDlgItem(IDC_EDIT, this); }
    } form;
    bool enabledAfterShow = true, stillOpen = false;
    ui::test::SetModalHandler([&](CWnd*) {
        form.edit.SetFocus();
        form.GetDlgItem(IDC_BUTTON)->SetFocus();
        form.edit.ShowWindow(SW_HIDE);
        form.edit.ShowWindow(SW_SHOW);
        enabledAfterShow = form.edit.IsWindowEnabled();
        form.edit.EnableWindow(1);
        form.edit.SetFocus();
        ui::InjectKey(VK_RETURN, true);  // the edit wants every key: the dialog does not close
        stillOpen = form.IsInModalLoop();
        form.EndDialog(IDCANCEL);
    });
    form.DoModal();
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(enabledAfterShow);
    EXPECT_EQ(form.edit.seen, (std::vector<std::string>{"set", "kill", "hide", "show", "set"}));
}

TEST_F(ControlsFixture, ReportListKeepsRowsColumnsAndSelection) {
    ui::DialogTemplate t;
    t.cx = 300, t.cy = 160;
    t.items = {{L"SysListView32", 300, L"", LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 0, 0, 300, 150}};
    ui::AppModule().AddDialog(9303, t);
    struct Striped : CListCtrl {
        void DrawItem(DRAWITEMSTRUCT* d) override {
            // Every second row grey, as the quality log draws it.
            d->pDC->FillSolidRect(&d->rcItem, (d->itemState & ODS_SELECTED) ? RGB(0, 0, 200)
                                              : d->itemID % 2               ? RGB(0xDE, 0xDE, 0xDE)
                                                                            : RGB(255, 255, 255));
            CRect cell = d->rcItem;
            cell.right = cell.left + GetColumnWidth(0);
            d->pDC->DrawText(GetItemText(int(d->itemID), 0), &cell, DT_SINGLELINE);
        }
    };
    struct Log : CDialog {
        Striped list;
        std::vector<int> changed;
        Log() : CDialog(9303) {
            MapMessage(WM_NOTIFY, [this](WPARAM, LPARAM l) -> LRESULT {
                const auto* nm = reinterpret_cast<const NMLISTVIEW*>(l);
                if (nm->hdr.code == LVN_ITEMCHANGED && (nm->uNewState & LVIS_SELECTED))
                    changed.push_back(nm->iItem);
                return 0;
            });
        }
        BOOL OnInitDialog() override {
            list.SubclassDlgItem(300, this);
            const int w = 450 / 10;
            list.InsertColumn(0, L"Date/Time", LVCFMT_LEFT, w - 5);
            list.InsertColumn(1, L"Lane Name", LVCFMT_LEFT, w + 40);
            list.InsertColumn(2, L"Calibration Recommended", LVCFMT_CENTER, w + 30);
            for (int i = 0; i < 30; ++i) {
                list.InsertItem(i, L"2026-12-17 08:" + std::to_wstring(10 + i));
                list.SetItemText(i, 1, L"Lane " + std::to_wstring(i % 3));
                list.SetItemText(i, 2, i % 5 ? L"no" : L"yes");
            }
            return 1;
        }
    } log;
    ui::test::SetModalHandler([&](CWnd*) {
        CListCtrl& l = log.list;
        EXPECT_EQ(l.GetItemCount(), 30);
        EXPECT_EQ(l.GetColumnCount(), 3);
        EXPECT_EQ(l.GetItemText(5, 2), L"yes");
        CRect r;
        ASSERT_TRUE(l.GetItemRect(3, &r));
        EXPECT_EQ(r.top, l.GetHeaderHeight() + 3 * l.GetRowHeight());
        ui::InjectMouse(&l, WM_LBUTTONDOWN, MK_LBUTTON, {10, r.top + 2});
        EXPECT_EQ(l.GetNextItem(-1, LVNI_SELECTED), 3);
        EXPECT_EQ(l.GetSelectedCount(), 1u);
        const QImage img = ui::test::Render(&l);
        EXPECT_EQ(img.pixelColor(200, r.top + 2), QColor(0, 0, 200));
        l.GetItemRect(1, &r);
        EXPECT_EQ(img.pixelColor(200, r.top + 2), QColor(0xDE, 0xDE, 0xDE));
        l.EnsureVisible(29);
        EXPECT_GT(l.GetTopIndex(), 0);
        l.SendMessage(WM_VSCROLL, SB_TOP, 0);
        EXPECT_EQ(l.GetTopIndex(), 0);
        l.SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
        EXPECT_GT(l.GetTopIndex(), 1);
        EXPECT_TRUE(l.DeleteItem(0));
        EXPECT_EQ(l.GetItemText(0, 0), L"2026-12-17 08:11");
        log.EndDialog(IDOK);
    });
    log.DoModal();
    EXPECT_EQ(log.changed, (std::vector<int>{3}));
}

TEST_F(ControlsFixture, NativeControlsGiveInputToTheirMapFirstAndEatingAnswersDropPresses) {
    // An edit that refuses "x" and keeps Up from the toolkit; a button that never activates.
    struct NoX : CEdit {
        NoX() {
            MapMessage(WM_CHAR, [this](WPARAM ch, LPARAM l) -> LRESULT {
                return ch == 'x' ? 0 : DefWindowProc(WM_CHAR, ch, l);
            });
        }
    };
    struct Inert : CButton {
        Inert() {
            MapMessage(WM_MOUSEACTIVATE,
                       [](WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATEANDEAT; });
        }
        void PreSubclassWindow() override { ModifyStyle(0xF, BS_OWNERDRAW); }
        void DrawItem(DRAWITEMSTRUCT*) override {}
    };
    struct Page : CDialog {
        NoX edit;
        Inert button;
        std::vector<UINT> clicks;
        Page() : CDialog(kPanel) {
            MapMessage(WM_COMMAND, [this](WPARAM w, LPARAM) -> LRESULT {
                if (HIWORD(w) == BN_CLICKED) clicks.push_back(LOWORD(w));
                return 0;
            });
        }
        BOOL OnInitDialog() override {
            return edit.SubclassDlgItem(IDC_EDIT, this) && button.SubclassDlgItem(IDC_BUTTON, this);
        }
    } page;
    std::wstring typed;
    CWnd* focus = nullptr;
    ui::test::SetModalHandler([&](CWnd*) {
        page.edit.SetFocus();
        for (UINT vk : {UINT('A'), UINT('X'), UINT('B')}) {
            ui::InjectKey(vk, true);
            ui::InjectKey(vk, false);
        }
        typed = page.GetDlgItemText(IDC_EDIT);
        ui::InjectMouse(&page.button, WM_LBUTTONDOWN, MK_LBUTTON, {5, 5});
        ui::InjectMouse(&page.button, WM_LBUTTONUP, 0, {5, 5});
        ui::PumpUntilIdle();
        focus = CWnd::GetFocus();
        page.EndDialog(IDOK);
    });
    page.DoModal();
    EXPECT_EQ(typed, L"ab");
    EXPECT_EQ(focus, &page.edit);  // the press was eaten: no focus, no click
    EXPECT_TRUE(page.clicks.empty());
}
