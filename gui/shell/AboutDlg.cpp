/*
 * Provides two framed pop-ups, the about box and the progress window, and a panel that scrolls its
 * child windows. Both pop-ups register their template in the constructor, attach their controls in
 * OnInitDialog and paint their whole client area through PaintFramed, which is why they suppress
 * the background erase. The progress window is driven from outside by Start and then SetPos. The
 * scroll panel takes its page height in Create and its range in SetContentHeight, and Scroll then
 * shifts the children to match the scroll bar.
 */
#include "gui/controls/GuiColors.h"
#include "gui/shell/AboutDlg.h"

#include <algorithm>
#include <ctime>

#include "gui/controls/ShellLook.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

constexpr uint32_t kFrameGrey = 0xFF808080;
constexpr DWORD kEtched = 0x0010;  // SS_ETCHEDHORZ

// The dark fill with the 4-pixel grey frame of the shell's pop-ups.
void PaintFramed(CDC* dc, const CRect& client) {
    // A bitmap needs at least one pixel each way, so an empty client area is raised to 1 by 1.
    // Drawing goes to this bitmap first and reaches the screen in one copy, which avoids flicker.
    const int w = std::max(1, client.Width()), h = std::max(1, client.Height());
    Gdiplus::Bitmap canvas(w, h);
    Gdiplus::Graphics g(&canvas);
    g.Clear(Gdiplus::Color(COLOR_BG_DARK));
    Gdiplus::Pen frame(Gdiplus::Color(kFrameGrey), 4);
    // The pen is centred on its path, so the path lies half its width inside. At a width of 100
    // the path runs from 2 to 98 and the strokes cover 0 to 4 and 96 to 100.
    g.DrawRectangle(&frame, Gdiplus::RectF(2, 2, float(w - 4), float(h - 4)));
    Gdiplus::Graphics out(dc);
    out.DrawImage(&canvas, 0.0f, 0.0f);
}

// Gives 0 when the clock or the conversion to local time fails. tm_year counts from 1900.
int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == std::time_t(-1) || !localtime_r(&now, &local)) return 0;
    return local.tm_year + 1900;
}

}  // namespace

// ---- about box ---------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(CWnd* parent, bool development, const CGuiConfig::MachineFacts* machine,
                     std::function<CRect(CRect)> centre)
    : CDialog(IDD, parent), development_(development), machine_(machine),
      centre_(std::move(centre)) {
    AddTemplate();
}

void CAboutDlg::AddTemplate() {
    // Each about box runs through here from its constructor; the template is added the first time
    // and found after that.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 270, t.cy = 281;
    auto item = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                     int w, int h) { t.items.push_back({cls, id, text, style, 0, x, y, w, h}); };
    item(L"STATIC", IDC_LOGO, L"LOGO", SS_OWNERDRAW, 164, 7, 99, 50);
    item(L"STATIC", IDC_DATE, L"Date", SS_OWNERDRAW, 7, 7, 256, 12);
    item(L"STATIC", IDC_PRODUCT, L"Tessaro\u2122", SS_OWNERDRAW, 7, 41, 120, 15);
    item(L"STATIC", 3804, L"", kEtched, 7, 61, 256, 1);
    item(L"STATIC", IDC_INFO, L"Version Info", SS_OWNERDRAW, 52, 71, 163, 125);
    item(L"STATIC", 3805, L"", kEtched, 7, 204, 256, 1);
    item(L"STATIC", IDC_SUPPORT_LABEL, L"Support", SS_OWNERDRAW, 7, 211, 66, 15);
    item(L"STATIC", IDC_SUPPORT, L"Support", SS_OWNERDRAW, 69, 211, 194, 35);
    item(L"STATIC", IDC_NOTICE, L"", SS_OWNERDRAW, 7, 252, 181, 22);
    item(L"BUTTON", IDC_OK, L"OK", BS_OWNERDRAW, 193, 256, 70, 18);
    ui::AppModule().AddDialog(IDD, t);
}

// Ties a control id to its member, so that OnInitDialog can attach the texts in a loop. An id not
// named here yields support_.
CNorvoStatic& CAboutDlg::Text(UINT id) {
    switch (id) {
    case IDC_DATE: return date_;
    case IDC_PRODUCT: return product_;
    case IDC_INFO: return info_;
    case IDC_NOTICE: return notice_;
    case IDC_SUPPORT_LABEL: return supportLabel_;
    default: return support_;
    }
}

// Writes one line per contact, with no line break after the last. "Service" and "Service:" with
// the number 12 both give "Service: 12", and an empty name gives just "12".
std::wstring CAboutDlg::SupportText(
        const std::vector<std::pair<std::wstring, std::wstring>>& contacts) {
    std::wstring out;
    for (size_t i = 0; i < contacts.size(); ++i) {
        const auto& [name, phone] = contacts[i];
        if (i) out += L"\n";
        out += name;
        if (!name.empty()) out += name.back() == L':' ? L" " : L": ";
        out += phone;
    }
    return out;
}

std::wstring CAboutDlg::Notice(int year) {
    return plat::FormatWString(L"Copyright \u00a9 2004-%d\nTessaro Inspection Systems", year);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    logo_.SubclassDlgItem(IDC_LOGO, this);
    for (UINT id : {IDC_DATE, IDC_PRODUCT, IDC_INFO, IDC_NOTICE, IDC_SUPPORT_LABEL, IDC_SUPPORT})
        Text(id).SubclassDlgItem(id, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    using VA = CNorvoStatic::VAlign;
    product_.SetFontSize(24), product_.SetVerticalAlignment(VA::Bottom);
    // The program's name with its version, and the system information, always whole.
    product_.SetShrinkToFit(true);
    info_.SetShrinkToFit(true);
    date_.SetFontSize(16), date_.ShowWindow(SW_HIDE);
    notice_.SetFontSize(16), notice_.SetVerticalAlignment(VA::Bottom);
    supportLabel_.SetFontSize(16), supportLabel_.SetVerticalAlignment(VA::Top);
    support_.SetFontSize(16), support_.SetVerticalAlignment(VA::Top);
    ok_.SetFontSize(11);
    CGuiConfig& config = GetGuiConfig();
    config.RegisterControlAccess(this, IDD, IDC_SUPPORT_LABEL, 0, 0, 0, 0, 0);
    config.RegisterControlAccess(this, IDD, IDC_SUPPORT, 0, 0, 0, 0, 0);
    const auto contacts = config.GetSupportContacts();
    // Label and text appear or vanish together: a missing contact list, or a right of 2 on either
    // control, hides both. The rights are read after the two controls are registered above.
    const bool shown = !contacts.empty() && supportLabel_.CurrentRight() != 2 &&
                       support_.CurrentRight() != 2;
    supportLabel_.ShowWindow(shown ? SW_SHOW : SW_HIDE);
    support_.ShowWindow(shown ? SW_SHOW : SW_HIDE);
    support_.SetWindowText(SupportText(contacts));
    notice_.SetWindowText(Notice(CurrentYear()));
    product_.SetWindowText(L"Tessaro\u2122 " + config.GetFileVersionString(development_ ? 4 : 3));
    info_.SetWindowText(config.GetSystemInfoText(machine_));
    // The caller may supply the placement: centre_ receives the current window rectangle and
    // returns the one to move to. Without it the box stays where it was created.
    if (centre_) {
        CRect at;
        GetWindowRect(&at);
        MoveWindow(centre_(at));
    }
    return 1;
}

LRESULT CAboutDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_OK) {
        // The OK button also ends the dialog with IDCANCEL, so a caller must not wait for IDOK.
        EndDialog(IDCANCEL);
        return 0;
    }
    if (message == WM_SHOWWINDOW && wParam) {
        // The base class handles the showing first; the focus is then put on the product text
        // instead of the OK button.
        const LRESULT r = CDialog::WindowProc(message, wParam, lParam);
        product_.SetFocus();
        return r;
    }
    // Reports the background as erased, since OnPaint covers the whole client area.
    if (message == WM_ERASEBKGND) return 1;
    return CDialog::WindowProc(message, wParam, lParam);
}

void CAboutDlg::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    PaintFramed(&dc, client);
}

// ---- progress window ---------------------------------------------------------------------------

CProgressDlg::CProgressDlg() : CDialog(IDD, nullptr) {
    AddTemplate();
    // bar_ is a member, so the captured pointer stays valid for as long as the bar can ask to be
    // drawn.
    bar_.draw = [this](DRAWITEMSTRUCT* dis) { DrawBar(dis); };
}

void CProgressDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 233, t.cy = 96;
    t.items.push_back({L"STATIC", IDC_TEXT, L"Text", SS_OWNERDRAW, 0, 7, 7, 219, 30});
    t.items.push_back({L"STATIC", IDC_BAR, L"", SS_OWNERDRAW, 0, 7, 54, 219, 35});
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CProgressDlg::Create(CWnd* parent) { return CDialog::Create(IDD, parent); }

BOOL CProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    text_.SubclassDlgItem(IDC_TEXT, this);
    bar_.SubclassDlgItem(IDC_BAR, this);
    text_.SetBackColor(ColorRefOf(COLOR_BG_DARK));
    CenterWindow();
    return 1;
}

// The handle checks allow a call before the window exists; the maximum and position are kept then
// and used at the first drawing.
void CProgressDlg::Start(const std::wstring& text, int maximum) {
    if (text_.GetSafeHwnd()) text_.SetWindowText(text);
    maximum_ = maximum;
    position_ = 0;
    if (bar_.GetSafeHwnd()) bar_.Invalidate();
}

void CProgressDlg::SetPos(int position) {
    position_ = position;
    if (!bar_.GetSafeHwnd()) return;
    bar_.Invalidate();
    // Paints at once instead of waiting for the message loop, so the bar advances even while the
    // caller is busy with its work.
    bar_.UpdateWindow();
}

// Gives the filled part in pixels, one less than the exact share so that a full bar ends with the
// outline. With a width of 200, 50 of 100 gives 99 and 100 of 100 gives 199; position 0 would give
// -1 and is raised to 0. A maximum of 0 counts as empty and avoids the division.
int CProgressDlg::FilledWidth(int position, int maximum, int width) {
    if (maximum == 0) return 0;
    const double fraction = double(position) / double(maximum);
    return std::max(0, int(fraction * width) - 1);
}

LRESULT CProgressDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) return 1;
    return CDialog::WindowProc(message, wParam, lParam);
}

void CProgressDlg::DrawBar(DRAWITEMSTRUCT* dis) {
    if (!dis || !dis->pDC) return;
    const CRect r(dis->rcItem);
    dis->pDC->FillSolidRect(&r, ColorRefOf(COLOR_BG_DARK));
    Gdiplus::Graphics g(dis->pDC);
    Gdiplus::Pen outline(Gdiplus::Color(0xFFFFFFFF), 1);
    // One pixel narrower than the control, or the right-hand line would fall outside it.
    g.DrawRectangle(&outline, Gdiplus::RectF(0, 0, float(std::max(0, r.Width() - 1)), 20));
    Gdiplus::SolidBrush fill(Gdiplus::Color(0xFFFFFFFF));
    g.FillRectangle(&fill,
                    Gdiplus::RectF(0, 0, float(FilledWidth(position_, maximum_, r.Width())), 20));
}

void CProgressDlg::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    PaintFramed(&dc, client);
}

// ---- value scroll panel ------------------------------------------------------------------------

BOOL CValueScrollPanel::Create(CWnd* parent, const CRect& rect) {
    const BOOL ok = CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, rect, parent, 0);
    // The window has a scroll bar from its style, but it stays hidden until SetContentHeight finds
    // content taller than a page.
    if (ok) ShowScrollBar(SB_VERT, 0);
    // An empty or inverted rectangle gives no usable height, so kPage takes its place.
    page_ = rect.bottom > rect.top ? rect.bottom - rect.top : kPage;
    needsScrolling_ = false;
    return ok;
}

// Call after Create, which sets page_. Content exactly as high as the page needs no scroll bar.
void CValueScrollPanel::SetContentHeight(int height) {
    height_ = height;
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE;
    // With this range and page, Windows lets the thumb go no further than nMax - nPage + 1, which
    // is height - page_. For a height of 500 and a page of 200 that is 300, the same end that
    // Scroll uses.
    info.nMin = 0, info.nMax = height - 1, info.nPage = UINT(page_);
    SetScrollInfo(SB_VERT, &info, 1);
    needsScrolling_ = height > page_;
    ShowScrollBar(SB_VERT, needsScrolling_ ? 1 : 0);
}

// Children are really moved, not drawn with an offset, so d must equal p - n in every case;
// otherwise the content and the scroll bar drift apart. Returns the new position.
int CValueScrollPanel::Scroll(int request, int thumb) {
    const int p = GetScrollPos(SB_VERT), H = height_;
    int d = 0, n = p;  // d > 0 moves the content down
    switch (request) {
    case SB_LINEUP: d = std::min(p, kLine), n = p - d; break;
    case SB_LINEDOWN:
        if (p < H - page_) {
            // The last step is shortened to what is left: 5 pixels before the end it moves 5, if
            // kLine is larger.
            const int s = std::min(H - p - page_, kLine);
            d = -s, n = p + s;
        }
        break;
    case SB_PAGEUP:
        if (p > 0) d = std::min(p, page_), n = p - d;
        break;
    case SB_PAGEDOWN:
        // A whole page if one still fits, else just the rest. With H = 500 and page_ = 200,
        // position 50 goes to 250, 150 goes to 300, and 300 stays.
        if (p < H - 2 * page_)
            d = -page_, n = p + page_;
        else if (p < H - page_)
            d = -(H - page_ - p), n = H - page_;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: d = p - thumb, n = thumb; break;
    default: break;
    }
    if (d != 0)
        for (CWnd* child : GetChildren()) {
            CRect r;
            child->GetWindowRect(&r);
            // GetWindowRect gives screen coordinates, but MoveWindow places a child in its
            // parent's client coordinates.
            ScreenToClient(&r);
            child->MoveWindow(r.left, r.top + d, r.Width(), r.Height());
        }
    // The thumb does not stay at a new place by itself; the window has to set the position after
    // handling the request.
    SetScrollPos(SB_VERT, n, 1);
    return n;
}

LRESULT CValueScrollPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_VSCROLL) {
        // The high word carries a position only for the two thumb requests; Scroll does not use it
        // for the others.
        Scroll(int(LOWORD(wParam)), int(int16_t(HIWORD(wParam))));
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
