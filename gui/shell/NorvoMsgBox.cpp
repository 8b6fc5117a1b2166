#include "gui/shell/NorvoMsgBox.h"

#include <algorithm>
#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/controls/GuiColors.h"
#include "gui/controls/ShellLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

struct ButtonSet {
    std::vector<UINT> buttons;  // left to right
    UINT focus;
    UINT escape;  // what Escape answers
};
const ButtonSet& SetOf(int set) {
    static const ButtonSet kSets[] = {
            {{IDOK}, IDOK, IDOK},
            {{IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
            {{CNorvoMsgBox::IDC_ABORT, CNorvoMsgBox::IDC_RETRY, CNorvoMsgBox::IDC_IGNORE},
             CNorvoMsgBox::IDC_IGNORE,
             CNorvoMsgBox::IDC_IGNORE},
            {{CNorvoMsgBox::IDC_YES, CNorvoMsgBox::IDC_NO, IDCANCEL}, IDCANCEL, IDCANCEL},
            {{CNorvoMsgBox::IDC_YES, CNorvoMsgBox::IDC_NO},
             CNorvoMsgBox::IDC_NO,
             CNorvoMsgBox::IDC_NO},
            {{CNorvoMsgBox::IDC_RETRY, IDCANCEL}, IDCANCEL, IDCANCEL},
    };
    return kSets[set >= 0 && set <= 5 ? set : 0];
}

constexpr UINT kPlaceMessage = WM_USER + 0x7F0;

std::function<CRect()>& ViewArea() {
    static std::function<CRect()> source;
    return source;
}

// Template 3029, made once: all seven buttons hidden until the layout shows a set.
void AddTemplate() {
    if (ui::AppModule().FindDialog(CNorvoMsgBox::IDD)) return;  // a probe, never logged
    ui::DialogTemplate t;
    t.style = WS_POPUP;  // the grey outline is painted
    t.cx = 268, t.cy = 281;
    auto button = [&](UINT id, const wchar_t* text, int x, int y) {
        t.items.push_back({L"BUTTON", id, text, BS_OWNERDRAW, 0, x, y, 80, 20});
    };
    button(IDOK, L"OK", 181, 206);
    button(IDCANCEL, L"Cancel", 7, 206);
    button(CNorvoMsgBox::IDC_YES, L"Yes", 181, 230);
    button(CNorvoMsgBox::IDC_ABORT, L"Abort", 7, 230);
    button(CNorvoMsgBox::IDC_IGNORE, L"Ignore", 7, 254);
    button(CNorvoMsgBox::IDC_NO, L"No", 94, 206);
    button(CNorvoMsgBox::IDC_RETRY, L"Retry", 94, 230);
    t.items.push_back({L"STATIC", CNorvoMsgBox::IDC_MESSAGE, L"Message", 0, 0, 7, 7, 254, 79});
    ui::AppModule().AddDialog(CNorvoMsgBox::IDD, t);
}

}  // namespace

void CNorvoMsgBox::SetViewAreaSource(std::function<CRect()> source) {
    ViewArea() = std::move(source);
}

CNorvoMsgBox::CNorvoMsgBox(std::wstring caption, std::wstring message, int buttonSet, CWnd* parent,
                           int closeAfterSeconds, bool centreOnScreen, bool atTop, int top)
    : CDialog(IDD, parent), caption_(std::move(caption)), message_(std::move(message)),
      buttonSet_(buttonSet >= 0 && buttonSet <= 5 ? buttonSet : 0), closeAfter_(closeAfterSeconds),
      centreOnScreen_(centreOnScreen), atTop_(atTop), top_(top) {
    AddTemplate();
}

int CNorvoMsgBox::Show(const std::wstring& caption, const std::wstring& message, int buttonSet,
                       CWnd* parent, bool centreOnScreen, bool atTop, int top) {
    CNorvoMsgBox box(caption, message, buttonSet, parent, 0, centreOnScreen, atTop, top);
    return int(box.DoModal());
}

CNorvoButton* CNorvoMsgBox::GetButton(UINT id) {
    switch (id) {
    case IDOK: return &ok_;
    case IDCANCEL: return &cancel_;
    case IDC_YES: return &yes_;
    case IDC_NO: return &no_;
    case IDC_ABORT: return &abort_;
    case IDC_RETRY: return &retry_;
    case IDC_IGNORE: return &ignore_;
    default: return nullptr;
    }
}

int CNorvoMsgBox::ResultOf(UINT id) const {
    switch (id) {
    case IDC_YES: return IDYES;
    case IDC_NO: return IDNO;
    case IDC_ABORT: return IDABORT;
    case IDC_RETRY: return IDRETRY;
    case IDC_IGNORE: return IDIGNORE;
    default: return int(id);  // IDOK, IDCANCEL
    }
}

BOOL CNorvoMsgBox::OnInitDialog() {
    CDialog::OnInitDialog();
    for (UINT id : {IDC_RETRY, IDC_IGNORE, IDC_ABORT, UINT(IDCANCEL), IDC_YES, UINT(IDOK), IDC_NO})
        GetButton(id)->SubclassDlgItem(id, this);
    text_.SubclassDlgItem(IDC_MESSAGE, this);
    SetWindowText(caption_);
    text_.SetWindowText(message_);
    for (UINT id : {IDC_RETRY, IDC_IGNORE, IDC_ABORT, UINT(IDCANCEL), IDC_YES, UINT(IDOK), IDC_NO})
        GetButton(id)->ShowWindow(SW_HIDE);
    const ButtonSet& set = SetOf(buttonSet_);
    for (UINT id : set.buttons) ShowWindowByAccess(GetButton(id), SW_SHOW);
    Layout();
    // The shown buttons as a ring from left to right.
    std::vector<CWnd*> shown;
    for (UINT id : set.buttons)
        if (GetButton(id)->IsWindowVisible()) shown.push_back(GetButton(id));
    const size_t n = shown.size();
    if (n > 1)
        for (size_t i = 0; i < n; ++i)
            navigator_.AddControl(shown[i], shown[(i + n - 1) % n], nullptr, shown[(i + 1) % n],
                                  nullptr);
    navigator_.SetFirstControl(GetButton(set.focus));
    if (closeAfter_ > 0) SetTimer(kCloseTimer, UINT(closeAfter_) * 1000);
    return 1;
}

void CNorvoMsgBox::Layout() {
    CRect button;
    ok_.GetClientRect(&button);
    const int bw = button.Width(), bh = button.Height();
    const ButtonSet& set = SetOf(buttonSet_);
    const int count = int(set.buttons.size());
    const int minimum = count == 1 ? bw + 60 : count == 2 ? 2 * bw + 15 : 3 * bw + 30;
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    Gdiplus::Graphics g(&dc);
    Gdiplus::Font font(GUI_FONT_NAME, 14.f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::StringFormat near;
    Gdiplus::RectF bounds;
    g.MeasureString(message_, -1, &font, Gdiplus::RectF(0, 0, 0, 0), &near, &bounds);
    const int captionBand = caption_.empty() ? 0 : 24;
    const int w = std::max(int(bounds.Width + 0.5f), minimum);
    const int h = std::max(int(bounds.Height + 0.5f) + captionBand, 60);
    text_.SetWindowPos(nullptr, 10, 25, w + 30, h + 30, SWP_NOZORDER | SWP_NOACTIVATE);
    const int row = h + 60 + captionBand;
    CRect r;
    GetWindowRect(&r);
    SetWindowPos(nullptr, r.left, r.top, w + 60, h + bh + 80 + GetSystemMetrics(SM_CYCAPTION),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    const int c = (w + 60) / 2;
    std::vector<int> xs;
    if (count == 1) xs = {c - bw / 2};
    if (count == 2) xs = {c - bw - 8, c + 8};
    if (count == 3) xs = {c - bw / 2 - bw - 15, c - bw / 2, c - bw / 2 + bw + 15};
    for (int i = 0; i < count; ++i)
        GetButton(set.buttons[size_t(i)])
                ->SetWindowPos(nullptr, xs[size_t(i)], row, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CNorvoMsgBox::Place() {
    ControlNavigator::SetFocusedControl(navigator_.GetFirstControl());
    CRect r;
    GetWindowRect(&r);
    const int w = r.Width(), h = r.Height();
    int x = 0, y = 0;
    if (atTop_) {
        CRect main(0, 0, 1024, 768);
        if (CWnd* wnd = AfxGetMainWnd()) wnd->GetWindowRect(&main);
        x = main.Width() / 2 - w / 2, y = top_;
    } else if (centreOnScreen_) {
        x = 512 - w / 2, y = 384 - h / 2;
    } else {
        CRect area(0, 0, 768, 770);
        if (ViewArea())
            area = ViewArea()();
        else if (CWnd* wnd = AfxGetMainWnd())
            wnd->GetWindowRect(&area);
        x = area.left + (area.Width() - w) / 2;
        y = std::max(area.top + (area.Height() - h) / 2, area.top + 10);
    }
    SetWindowPos(nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CNorvoMsgBox::OnOK() {
    // The focused button of the set answers; without one, the set's default does.
    const ButtonSet& set = SetOf(buttonSet_);
    UINT answer = set.focus;
    for (UINT id : set.buttons)
        if (CWnd::GetFocus() == GetButton(id)) answer = id;
    EndDialog(ResultOf(answer));
}

void CNorvoMsgBox::OnCancel() { EndDialog(ResultOf(SetOf(buttonSet_).escape)); }

LRESULT CNorvoMsgBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        // Placed once the modal run has shown (and centred) the box.
        if (wParam && !placed_) {
            placed_ = true;
            PostMessage(kPlaceMessage, 0, 0);
        }
        break;
    case kPlaceMessage: Place(); return 0;
    case WM_TIMER:
        if (wParam == kCloseTimer) {
            KillTimer(kCloseTimer);
            const ButtonSet& set = SetOf(buttonSet_);
            const bool hasOk = std::find(set.buttons.begin(), set.buttons.end(), UINT(IDOK)) !=
                               set.buttons.end();
            EndDialog(hasOk ? IDOK : ResultOf(set.focus));
            return 0;
        }
        break;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        const ButtonSet& set = SetOf(buttonSet_);
        // A button's own command names it in lParam; Enter and Escape come without one.
        if (lParam && std::find(set.buttons.begin(), set.buttons.end(), id) != set.buttons.end()) {
            EndDialog(ResultOf(id));
            return 0;
        }
        if (id == IDOK) return OnOK(), 0;
        if (id == IDCANCEL) return OnCancel(), 0;
        break;
    }
    default: break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CNorvoMsgBox::PaintPopupFace(Gdiplus::Graphics& g, const CRect& r) {
    Gdiplus::SolidBrush dark{Gdiplus::Color(COLOR_BG_DARK)};
    g.FillRectangle(&dark, 0, 0, r.Width(), r.Height());
    Gdiplus::Pen grey{Gdiplus::Color(GuiColorGray), 4};
    g.DrawRectangle(&grey, 0, 0, r.Width(), r.Height());
}

void CNorvoMsgBox::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    Gdiplus::Graphics g(&dc);
    PaintPopupFace(g, r);
    if (!caption_.empty()) {
        Gdiplus::SolidBrush band{Gdiplus::Color(GuiColorGray)};
        g.FillRectangle(&band, 0, 0, r.Width(), 24);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        Gdiplus::Font font(GUI_FONT_NAME, 16.f, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
        Gdiplus::StringFormat format;
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        Gdiplus::SolidBrush white{Gdiplus::Color(GuiColorWhite)};
        g.DrawString(caption_, -1, &font, Gdiplus::RectF(4, 0, float(r.Width() - 8), 24), &format,
                     &white);
    }
}
