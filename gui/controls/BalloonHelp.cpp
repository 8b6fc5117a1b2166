/*
 * Draws and runs a popup whose window region is the balloon itself, so body, tail, header and text
 * are all painted by hand. Create stores the inputs, makes fonts and window and calls Layout,
 * which measures with the same functions that later paint and then fixes client_, tail_ and upper_
 * for painting, button places and hit tests. Setters that change the size run Layout again once
 * the window exists. Show starts a timer that counts displayTime_ down to Hide. Button clicks go
 * on to the window given to SetButtons; the password check is shared by all balloons under one
 * lock.
 */
#include "gui/controls/BalloonHelp.h"

#include <algorithm>
#include <mutex>

#include "gui/controls/ShellLook.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

constexpr COLORREF kToolTipBackground = RGB(255, 255, 225);
constexpr COLORREF kToolTipText = RGB(0, 0, 0);
// kButtonRow is the distance from the client's bottom edge up to a button's top: 25 pixels of
// button and 4 of gap.
constexpr int kButtonWidth = 90, kButtonHeight = 25, kButtonRow = 29;
constexpr int kCloseButton = 25;
// kBorder is the margin between the body's edge and client_; kTail is the strip above or below the
// body that the tail needs.
constexpr int kBorder = 8, kTail = 30;
constexpr BYTE kTranslucent = 192;
constexpr const wchar_t* kTranslucentTitle = L"265";

// Function-local statics are built at first use, so a check can be set even while other static
// objects are still being constructed.
std::mutex& PasswordLock() {
    static std::mutex lock;
    return lock;
}
CBalloonHelp::PasswordCheck& PasswordCheckFn() {
    static CBalloonHelp::PasswordCheck check;
    return check;
}
// Whether a balloon password is configured (an empty text asks) and whether it matches.
bool CheckBalloonPassword(const std::wstring& typed) {
    // The check runs while the lock is held, and the mutex is not recursive, so a check must not
    // call SetPasswordCheck or this function. With no check set, an empty text passes and any
    // other fails.
    std::lock_guard<std::mutex> guard(PasswordLock());
    return PasswordCheckFn() ? PasswordCheckFn()(typed) : typed.empty();
}
bool HasBalloonPassword() { return !CheckBalloonPassword(L""); }

// A resource that loads but is empty also gives the fallback, so a button does not end up without
// a caption.
std::wstring Caption(UINT id, const wchar_t* fallback) {
    std::wstring s;
    return CStringLoader::LoadString(s, id) && !s.empty() ? s : fallback;
}

// A memory context to measure text in.
struct MeasureDc {
    // Members go in reverse order, so the context is destroyed before the bitmap that is selected
    // into it; keep bmp declared first.
    CBitmap bmp;
    CDC dc;
    MeasureDc() {
        bmp.CreateBitmap(1, 1);
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bmp);
    }
};

struct Placement {
    // -1 means the button has no place in this set and stays hidden. Places step by 96: a 90-pixel
    // button and a gap of 6, so 100, 196 and 292 from the right.
    int ok = -1, retry = -1, cancel = -1;  // left edge from the client's right edge
    bool password = false;
};

// Where the buttons of a set go, by the first case that matches.
Placement PlaceFor(int set) {
    // The fuller combinations must be tested first, because a set with OK and Cancel would also
    // satisfy the test for OK alone.
    const bool ok = set & CBalloonHelp::BTN_OK, retry = set & CBalloonHelp::BTN_RETRY,
               cancel = set & CBalloonHelp::BTN_CANCEL, pw = set & CBalloonHelp::BTN_PASSWORD;
    Placement p;
    if (ok && retry && cancel)
        p.ok = 292, p.retry = 196, p.cancel = 100;
    else if (ok && cancel)
        p.ok = 196, p.cancel = 100;
    else if (retry && cancel)
        p.retry = 196, p.cancel = 100;
    else if (pw && ok)
        p.password = true, p.ok = 100;
    else if (ok)
        p.ok = 100;
    else if (cancel)
        p.cancel = 100;
    else if (retry)
        p.retry = 100;
    return p;
}

}  // namespace

// --- button ----------------------------------------------------------------------------------

void CBalloonButton::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const bool pressed = (dis->itemState & ODS_SELECTED) != 0;
    CRect r(dis->rcItem);
    const COLORREF outline = pressed ? RGB(0x80, 0x80, 0x80) : ArgbToColorRef(COLOR_BG_MEDIUM);
    // A pressed button gets its fill darkened by a third: 255 becomes 170 and 225 becomes 150.
    const COLORREF fill = pressed ? RGB(int(GetRValue(kToolTipBackground) / 1.5),
                                        int(GetGValue(kToolTipBackground) / 1.5),
                                        int(GetBValue(kToolTipBackground) / 1.5))
                                  : kToolTipBackground;
    Gdiplus::Graphics g(dc);
    // COLORREF keeps red in the lowest byte and GDI+ keeps blue there, so the channels are put
    // together one by one, with full opacity on top.
    const Gdiplus::Color o(0xFF000000u | (GetRValue(outline) << 16) | (GetGValue(outline) << 8) |
                           GetBValue(outline));
    const Gdiplus::Color f(0xFF000000u | (GetRValue(fill) << 16) | (GetGValue(fill) << 8) |
                           GetBValue(fill));
    Gdiplus::SolidBrush brush(f);
    // The GDI+ outline covers one pixel more than the given width and height; the minus one keeps
    // its right and bottom edges inside the button.
    g.FillRectangle(&brush, 0, 0, r.Width() - 1, r.Height() - 1);
    Gdiplus::Pen pen(o, 1);
    g.DrawRectangle(&pen, 0, 0, r.Width() - 1, r.Height() - 1);
    Gdiplus::FontFamily family(GUI_FONT_FACE);
    Gdiplus::Font font(&family, 16, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush textBrush(o);
    g.DrawString(GetWindowText(), -1, &font,
                 Gdiplus::RectF(0, 0, float(r.Width()), float(r.Height())), &format, &textBrush);
}

// --- balloon ---------------------------------------------------------------------------------

CBalloonHelp::CBalloonHelp() : background_(kToolTipBackground), text_(kToolTipText) {}

CBalloonHelp::~CBalloonHelp() {
    if (m_hWnd) DestroyWindow();
}

void CBalloonHelp::SetPasswordCheck(PasswordCheck check) {
    // Takes the same lock as the check itself, so a check is not replaced while it is running.
    std::lock_guard<std::mutex> guard(PasswordLock());
    PasswordCheckFn() = std::move(check);
}

BOOL CBalloonHelp::Create(const std::wstring& title, const std::wstring& content, POINT anchor,
                          unsigned options, CWnd* anchorWnd, const std::wstring& link,
                          uint64_t displayTimeMs, const Gdiplus::Bitmap* icon) {
    // The window does not exist yet, so these values are just stored. The content is kept as given
    // here; the line feeds are added by SetContent alone.
    content_ = content;
    anchor_ = anchor;
    anchorWnd_ = anchorWnd ? anchorWnd->GetSafeHwnd() : nullptr;
    options_ = options;
    link_ = link;
    displayTime_ = displayTimeMs;
    title_ = title;
    if (icon) SetIcon(*icon);
    // The balloon is owned by the anchor's top-level window, or by the main window when there is
    // no anchor window; with neither, creation fails.
    CWnd* owner = anchorWnd ? anchorWnd->GetTopLevelParent() : AfxGetMainWnd();
    if (!owner) return 0;
    // A font handed over before Create is kept. The title font is derived from the content font,
    // so the content font has to exist first.
    if (!contentFont_) {
        auto f = std::make_unique<CFont>();
        if (!f->CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial"))
            return 0;
        contentFont_ = std::move(f);
    }
    if (!titleFont_) {
        LOGFONTW lf;
        contentFont_->GetLogFont(&lf);
        lf.lfWeight = FW_BOLD;
        auto f = std::make_unique<CFont>();
        if (!f->CreateFontIndirect(lf)) return 0;
        titleFont_ = std::move(f);
    }
    // The platform has no window animation: the balloon never fades.
    options_ |= OPT_NO_FADE_IN | OPT_NO_FADE_OUT;
    // WS_EX_NOACTIVATE keeps a touch on the balloon from taking the activation away from the
    // window being worked in.
    DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
    if (options_ & OPT_TOPMOST) exStyle |= WS_EX_TOPMOST;
    // The 10 by 10 rectangle is a placeholder: Layout moves the window and sets its region, and so
    // needs it to exist.
    if (!CreateEx(exStyle, title, WS_POPUP, CRect(0, 0, 10, 10), owner, 0)) return 0;
    Layout();
    const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW;
    // The children start with empty rectangles; SetButtons hides them all and then places and
    // shows those of its set.
    close_.CreateEx(0, L"X", buttonStyle, CRect(), this, ID_CLOSE);
    ok_.CreateEx(0, Caption(IDS_OK, L"OK"), buttonStyle, CRect(), this, ID_OK);
    retry_.CreateEx(0, Caption(IDS_RETRY, L"Retry"), buttonStyle, CRect(), this, ID_RETRY);
    cancel_.CreateEx(0, Caption(IDS_CANCEL, L"Cancel"), buttonStyle, CRect(), this, ID_CANCEL);
    password_.CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_PASSWORD, CRect(), this,
                       ID_PASSWORD);
    editFont_.CreateFont(18, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, GUI_FONT_FACE);
    password_.SetFont(&editFont_);
    password_.SetFollowUp(this);
    return 1;
}

CBalloonHelp* CBalloonHelp::LaunchBalloon(const std::wstring& title, const std::wstring& content,
                                          POINT anchor, UINT iconId, unsigned options,
                                          CWnd* anchorWnd, const std::wstring& link,
                                          uint64_t displayTimeMs) {
    auto* b = new CBalloonHelp();
    const int size = std::max(GetSystemMetrics(SM_CXSIZE), GetSystemMetrics(SM_CXSMICON));
    std::unique_ptr<Gdiplus::Bitmap> icon = Gdiplus::Bitmap::FromSystemIcon(iconId, size);
    // The flag makes PostNcDestroy free the object, so the returned pointer is valid only as long
    // as the window. Hide and WM_CLOSE merely hide the window and do not free anything.
    if (!b->Create(title, content, anchor, options | OPT_DELETE_THIS_ON_CLOSE, anchorWnd, link,
                   displayTimeMs, icon.get())) {
        delete b;
        return nullptr;
    }
    b->Show();
    return b;
}

void CBalloonHelp::PostNcDestroy() {
    // This must stay the last thing done with the object, as its members are gone afterwards.
    if (options_ & OPT_DELETE_THIS_ON_CLOSE) delete this;
}

// --- contents --------------------------------------------------------------------------------

void CBalloonHelp::SetTitle(const std::wstring& title) {
    title_ = title;
    if (m_hWnd) {
        SetWindowText(title);
        Layout();
    }
}

void CBalloonHelp::SetContent(const std::wstring& text) {
    // GetContent returns this padded text, so handing its result back to SetContent would pad it a
    // second time.
    content_ = L"\n" + text + L"\n\n";
    if (m_hWnd) Layout();
}

void CBalloonHelp::SetAnchorPoint(POINT anchor, CWnd* anchorWnd) {
    anchor_ = anchor;
    // The handle is kept, not the pointer, and is looked up again whenever the anchor is needed.
    anchorWnd_ = anchorWnd ? anchorWnd->GetSafeHwnd() : nullptr;
    if (m_hWnd) Layout();
}

void CBalloonHelp::SetTitleFont(std::unique_ptr<CFont> font) {
    titleFont_ = std::move(font);
    if (m_hWnd) Layout();
}

void CBalloonHelp::SetContentFont(std::unique_ptr<CFont> font) {
    contentFont_ = std::move(font);
    if (m_hWnd) Layout();
}

void CBalloonHelp::SetIcon(const Gdiplus::Bitmap& icon) {
    // A copy is kept, so the caller's bitmap may go right after the call.
    icon_ = icon.Clone();
    if (m_hWnd) Layout();
}

void CBalloonHelp::SetIconScaled(const Gdiplus::Bitmap& icon, int width, int height) {
    auto scaled = std::make_unique<Gdiplus::Bitmap>(width, height);
    {
        // The inner block ends the graphics object before its bitmap is handed to icon_ and
        // measured.
        Gdiplus::Graphics g(scaled.get());
        g.DrawImage(const_cast<Gdiplus::Bitmap*>(&icon),
                    Gdiplus::RectF(0, 0, float(width), float(height)));
    }
    icon_ = std::move(scaled);
    if (m_hWnd) Layout();
}

void CBalloonHelp::SetIconFromBitmap(const CBitmap& picture, COLORREF maskColour) {
    const CSize size = picture.GetBitmapDimension();
    auto icon = std::make_unique<Gdiplus::Bitmap>(size.cx, size.cy);
    for (int y = 0; y < size.cy; ++y)
        for (int x = 0; x < size.cx; ++x) {
            const COLORREF c = picture.GetPixel(x, y);  // 0x00RRGGBB
            // GetPixel gives red in the high byte while maskColour has it in the low one, so the
            // channels are swapped before comparing: a pure red pixel 0xFF0000 becomes 0x0000FF,
            // which equals RGB(255, 0, 0).
            const bool masked = RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF) == maskColour;
            icon->SetPixel(x, y, Gdiplus::Color(masked ? 0u : 0xFF000000u | (c & 0xFFFFFFu)));
        }
    icon_ = std::move(icon);
    if (m_hWnd) Layout();
}

void CBalloonHelp::SetTextColor(COLORREF c) {
    text_ = c;
    // A colour does not change the size, so a repaint without erasing is enough and no Layout is
    // needed.
    if (m_hWnd) Invalidate(0);
}

void CBalloonHelp::SetBackgroundColor(COLORREF c) {
    background_ = c;
    if (m_hWnd) Invalidate(1);
}

CBalloonButton* CBalloonHelp::GetButton(UINT id) {
    switch (id) {
    case ID_CLOSE: return &close_;
    case ID_OK: return &ok_;
    case ID_RETRY: return &retry_;
    case ID_CANCEL: return &cancel_;
    default: return nullptr;
    }
}

std::wstring CBalloonHelp::CountDownText(uint64_t ms) {
    // Parts of a second are cut off: 59,999 ms shows 00:59, and 3,661,000 ms shows 01:01:01.
    const unsigned long long s = ms / 1000;
    return s < 3600 ? plat::FormatWString(L"%02llu:%02llu", s / 60, s % 60)
                    : plat::FormatWString(L"%02llu:%02llu:%02llu", s / 3600, (s / 60) % 60, s % 60);
}

CPoint CBalloonHelp::GetAnchorPointScreen() const {
    POINT p = anchor_;
    // When no window is found for the handle, the anchor is taken as screen coordinates already.
    if (CWnd* w = CWnd::FromHandle(anchorWnd_)) w->ClientToScreen(&p);
    return p;
}

CSize CBalloonHelp::GetWindowSize() const {
    CRect r;
    if (m_hWnd) GetWindowRect(&r);
    return r.Size();
}

void CBalloonHelp::GetTail(POINT out[3]) const {
    for (int i = 0; i < 3; ++i) out[i] = tail_[i];
}

// --- measuring and drawing -------------------------------------------------------------------

void CBalloonHelp::DrawHeader(CSize* size, CDC* dc, bool draw) {
    // Measuring and drawing share this path so that they cannot drift apart. The size adds up the
    // widths of the parts with 8 pixels between them and takes the tallest height: an icon of 32
    // and a title of 100 give 140. The rectangle r loses the space of icon and close box and
    // matters for drawing only.
    CSize s(0, 0);
    CRect r(0, 0, client_.Width(), client_.Height());
    if (icon_) {
        const int iw = int(icon_->GetWidth()), ih = int(icon_->GetHeight());
        s.cx += iw;
        s.cy = std::max<int>(s.cy, ih);
        if (draw) {
            Gdiplus::Graphics g(dc);
            g.DrawImage(icon_.get(), 0.0f, 0.0f);
        }
        r.left += iw;
    }
    if (options_ & OPT_CLOSE_BOX) {
        const int c = GetSystemMetrics(SM_CXSIZE), ch = GetSystemMetrics(SM_CYSIZE);
        if (s.cx > 0) s.cx += 8;
        s.cx += c;
        s.cy = std::max<int>(s.cy, ch);
        if (draw) {
            CRect box(r.right - c, 0, r.right, ch);
            // The state values are set in WindowProc: 0x1200 is pressed with the pointer inside,
            // 0x1000 is pointed at, and 0x4000 is neither, which draws no frame.
            const bool pushed = (closeBoxState_ & 0x200) != 0;
            dc->FillSolidRect(&box, pushed ? RGB(0xC0, 0xC0, 0xC0) : background_);
            if (closeBoxState_ != 0x4000) dc->Draw3dRect(&box, text_, text_);
            CPen pen(PS_SOLID, 2, text_);
            CPen* old = dc->SelectObject(&pen);
            box.DeflateRect(c / 4, ch / 4);
            dc->MoveTo(box.left, box.top);
            dc->LineTo(box.right, box.bottom);
            dc->MoveTo(box.right, box.top);
            dc->LineTo(box.left, box.bottom);
            dc->SelectObject(old);
        }
        r.right -= c;
    } else {
        r.right -= 25;
    }
    // The title font also serves the count-down. The old font is selected back at the end, so the
    // context does not hold on to a font the balloon owns.
    CFont* oldFont = dc->SelectObject(titleFont_.get());
    if (!title_.empty()) {
        CRect m(0, 0, 0, 0);
        dc->DrawText(title_, &m, DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS | DT_CALCRECT);
        if (s.cx > 0) s.cx += 8;
        s.cx += m.Width();
        s.cy = std::max<int>(s.cy, m.Height());
        if (draw) {
            dc->SetBkMode(TRANSPARENT);
            // The title has a fixed colour; SetTextColor reaches the count-down, the text, the
            // close box and the borders, but not the title.
            dc->SetTextColor(ArgbToColorRef(COLOR_BG_MEDIUM));
            if (icon_) {
                CRect t = r;
                t.left += 8;
                // The rectangle is made as tall as the icon so that DT_VCENTER sets the title
                // level with the icon's middle.
                t.bottom = t.top + int(icon_->GetHeight());
                dc->DrawText(title_, &t, DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS | DT_VCENTER);
            } else {
                CRect t = r;
                dc->DrawText(title_, &t, DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
            }
        }
    }
    if (countDown_) {
        const std::wstring text = CountDownText(displayTime_);
        CRect m(0, 0, 0, 0);
        dc->DrawText(text, &m, DT_SINGLELINE | DT_CALCRECT);
        if (s.cx > 0) s.cx += 8;
        s.cx += m.Width();
        s.cy = std::max<int>(s.cy, m.Height());
        if (draw) {
            dc->SetBkMode(TRANSPARENT);
            dc->SetTextColor(text_);
            CRect t = r;
            dc->DrawText(text, &t, DT_SINGLELINE | DT_RIGHT);
        }
    }
    dc->SelectObject(oldFont);
    *size = s;
}

void CBalloonHelp::DrawContent(CSize* size, CDC* dc, int top, bool draw) {
    const CRect work = WorkArea();
    // Text wraps at half the screen width, rounded up: 1280 gives 640 and 1025 gives 513.
    CRect r(0, top, work.Width() - work.Width() / 2, work.Height());
    *size = CSize(0, 0);
    if (content_.empty()) return;
    CFont* oldFont = dc->SelectObject(contentFont_.get());
    const UINT format = DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS;
    // The measured rectangle is also the one drawn into, so the lines break at the same places
    // both times.
    CRect m = r;
    dc->DrawText(content_, &m, format | DT_CALCRECT);
    if (draw) {
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(text_);
        dc->DrawText(content_, &m, format);
    }
    dc->SelectObject(oldFont);
    *size = CSize(m.Width(), m.Height());
}

CSize CBalloonHelp::ClientSize(CDC* dc) {
    CSize header, content;
    DrawHeader(&header, dc, false);
    DrawContent(&content, dc, 0, false);
    // The 8 is the gap between header and text and must match the one in DrawClientArea. A header
    // of 200 by 32 and a text of 300 by 60 give 300 by 100.
    return CSize(std::max(header.cx, content.cx), header.cy + content.cy + 8);
}

void CBalloonHelp::DrawClientArea(CDC* dc) {
    CSize header, content;
    DrawHeader(&header, dc, true);
    DrawContent(&content, dc, header.cy + 8, true);
}

void CBalloonHelp::MakeShape(CRgn& shape, int w, int h) const {
    // The body, a round rectangle, and the tail.
    CRgn body, tail;
    // The tail's base lies a pixel or two inside the body, so the union has no seam. At a height
    // of 146 the body spans 30 to 146 with the tail on top, or 0 to 116 with it below. tail_ and
    // upper_ must be set before.
    body.CreateRoundRectRgn(0, upper_ ? kTail : 0, w, upper_ ? h : h - kTail, 24, 24);
    tail.CreatePolygonRgn(tail_, 3, 1);
    // CombineRgn needs an existing region to write into, hence the empty one.
    shape.CreateRectRgn(0, 0, 0, 0);
    shape.CombineRgn(&body, &tail, RGN_OR);
}

void CBalloonHelp::DrawNonClientArea(CDC* dc) {
    CRgn shape;
    const CSize size = GetWindowSize();
    MakeShape(shape, size.cx, size.cy);
    CBrush fill(background_);
    dc->FillRgn(&shape, &fill);
    if (options_ & OPT_RAISED_BORDER) {
        // A third of the colour plus 170 moves it towards white without passing 255: 225 becomes
        // 245. The dark edge mixes one third text with two thirds background.
        const CBrush light(RGB(GetRValue(background_) / 3 + 170, GetGValue(background_) / 3 + 170,
                               GetBValue(background_) / 3 + 170));
        const CBrush dark(RGB(GetRValue(text_) / 3 + 2 * (GetRValue(background_) / 3),
                              GetGValue(text_) / 3 + 2 * (GetGValue(background_) / 3),
                              GetBValue(text_) / 3 + 2 * (GetBValue(background_) / 3)));
        // The offsets 1, -2 and 1 add up to zero, so the outline below is drawn at the true
        // position, over both edges.
        shape.OffsetRgn(1, 1);
        dc->FrameRgn(&shape, const_cast<CBrush*>(&light), 2, 2);
        shape.OffsetRgn(-2, -2);
        dc->FrameRgn(&shape, const_cast<CBrush*>(&dark), 2, 2);
        shape.OffsetRgn(1, 1);
    }
    CBrush outline(text_);
    dc->FrameRgn(&shape, &outline, 1, 1);
}

void CBalloonHelp::OnPaint() {
    CPaintDC dc(this);
    // The order counts: the shape is painted in window coordinates, and then the origin moves to
    // client_ so that header and text can draw from 0, 0.
    DrawNonClientArea(&dc);
    dc.FillSolidRect(&client_, background_);
    dc.SetViewportOrg(client_.left, client_.top);
    DrawClientArea(&dc);
}

BOOL CBalloonHelp::OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, background_);
    // Non-zero tells the system that the background is done.
    return 1;
}

// --- layout ----------------------------------------------------------------------------------

CRect CBalloonHelp::WorkArea() {
    // One monitor: the whole screen is the work area.
    if (workArea_.IsRectEmpty())
        workArea_ = CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return workArea_;
}

void CBalloonHelp::Layout() {
    // Emptying the cached area makes WorkArea read the screen size again, so a changed resolution
    // takes effect at the next layout.
    workArea_ = CRect();
    MeasureDc m;
    const CSize c = ClientSize(&m.dc);
    // 46 is two borders of 8 and the tail's 30. Contents of 300 by 100 give a window of 346 by 146
    // and a client area of 330 by 100; the width keeps the 30 as spare room.
    const int w = c.cx + 46, h = c.cy + 46;
    const CRect work = WorkArea();
    const CPoint anchor = GetAnchorPointScreen();
    // An anchor in the upper half puts the tail on top and the body below it; one in the left half
    // puts the tail near the left end, so the body reaches towards the screen's middle.
    upper_ = anchor.y < work.top + work.Height() / 2;
    const bool left = anchor.x < work.left + work.Width() / 2;
    // For a width of 346, q is 79: with the anchor at the upper right, the tail's base runs from x
    // 237 to 267 and its tip is at 267, 1.
    const int q = (w - 30) / 4;
    POINT a, t, b;
    if (upper_ && !left)
        a = {3 * q, 31}, t = {3 * q + 30, 1}, b = {3 * q + 30, 31};
    else if (upper_)
        a = {q + 30, 31}, t = {q, 1}, b = {q, 31};
    else if (!left)
        a = {3 * q, h - 32}, t = {3 * q + 30, h - 2}, b = {3 * q + 30, h - 32};
    else
        a = {q + 30, h - 32}, t = {q, h - 2}, b = {q, h - 32};
    // The width is at least 46, so the lower bound stays below the upper one, as std::clamp
    // requires. In a very narrow balloon this keeps the tail off the edges.
    for (POINT* p : {&a, &t, &b}) p->x = std::clamp<int>(p->x, 8, w - 8);

    // Placing the window this way puts the tail's tip exactly on the anchor; dx and dy then push
    // the window back onto the screen.
    const int x = anchor.x - t.x, y = anchor.y - t.y;
    int dx = 0, dy = 0;
    if (x < work.left)
        dx = work.left - x;
    else if (x + w >= work.right)
        dx = work.right - x - w;
    if (y + kTail < work.top)
        dy = work.top - y - kTail;
    else if (y + h - kTail >= work.bottom)
        dy = work.bottom - y - h + kTail;
    // Example: screen width 1024, window width 346, anchor x 1000 and tip 267 give x 733 and dx
    // -55. The window moves to 678 and the tip to 322, which is 1000 on the screen again.
    t.x -= dx;  // only the tip follows the anchor
    tail_[0] = a, tail_[1] = t, tail_[2] = b;
    client_ = CRect(kBorder, kBorder + (upper_ ? kTail : 0), w - kBorder,
                    h - kBorder - (upper_ ? 0 : kTail));
    MoveWindow(x + dx, y + dy, w, h);

    CRgn shape;
    // Needs the tail_ and upper_ set above; the region then clips the window to the balloon's
    // outline.
    MakeShape(shape, w, h);
    SetWindowRgn(&shape, 1);
    Invalidate();
    // Comes last because the places are counted from the new client_.
    PlaceButtons();
}

void CBalloonHelp::PlaceButtons() {
    // With client_ starting at 8 and 330 wide, a lone OK gets x 238 and ends 10 pixels before the
    // client's right edge. The buttons lie over the bottom of the text area; Layout adds no height
    // for them.
    const int R = client_.Width(), B = client_.Height();
    const Placement p = PlaceFor(buttonSet_);
    auto place = [&](CWnd& wnd, int fromRight) {
        if (fromRight >= 0)
            wnd.MoveWindow(client_.left + R - fromRight, client_.top + B - kButtonRow, kButtonWidth,
                           kButtonHeight);
    };
    place(ok_, p.ok);
    place(retry_, p.retry);
    place(cancel_, p.cancel);
    if (buttonSet_ & BTN_CLOSE)
        close_.MoveWindow(client_.left + R - 29, client_.top + 4, kCloseButton, kCloseButton);
}

void CBalloonHelp::SetButtons(int buttonSet, CWnd* notify) {
    buttonSet_ = buttonSet;
    if (m_hWnd) {
        // Everything is hidden first, so a change to a smaller set leaves no button of the old one
        // behind.
        for (CWnd* c : std::initializer_list<CWnd*>{&close_, &ok_, &retry_, &cancel_, &password_})
            c->ShowWindow(SW_HIDE);
        const Placement p = PlaceFor(buttonSet);
        PlaceButtons();
        if (p.ok >= 0) ok_.ShowWindow(SW_SHOW);
        if (p.retry >= 0) retry_.ShowWindow(SW_SHOW);
        if (p.cancel >= 0) cancel_.ShowWindow(SW_SHOW);
        if (p.password && HasBalloonPassword()) {
            const int R = client_.Width(), B = client_.Height();
            // The field starts 4 pixels from the left and ends 8 pixels before the OK button,
            // which begins 100 from the right.
            password_.MoveWindow(client_.left + 4, client_.top + B - kButtonRow, R - 112,
                                 kButtonHeight);
            password_.ShowWindow(SW_SHOW);
        }
        if (buttonSet & BTN_CLOSE) close_.ShowWindow(SW_SHOW);
    }
    // This is a plain pointer that the balloon does not own: the window must outlive the balloon's
    // use of it or be replaced by another call. Null means that nothing is reported.
    notify_ = notify;
}

// --- count-down, show and hide ---------------------------------------------------------------

void CBalloonHelp::StartTimer() {
    timer_ = SetTimer(TIMER_ID, TIMER_MS);
    countDown_ = true;
}

void CBalloonHelp::StopTimer() {
    if (timer_) KillTimer(timer_);
    timer_ = 0;
    countDown_ = false;
}

void CBalloonHelp::SetAutoHide(uint64_t ms) {
    // The time is kept even without a window, and Show picks it up later. With 0 the balloon stays
    // until something hides it.
    displayTime_ = ms;
    if (!m_hWnd) return;
    if (ms)
        StartTimer();
    else
        StopTimer();
}

void CBalloonHelp::Show() {
    if (!m_hWnd) return;
    ShowWindow(SW_SHOWNOACTIVATE);
    // A held balloon does not start counting when shown; its first Hide does that.
    if (!(options_ & OPT_HOLD)) SetAutoHide(displayTime_);
}

void CBalloonHelp::Hide() {
    if (!m_hWnd) return;
    // The first Hide of a held balloon leaves it visible: it drops the hold and starts the display
    // time. With a time of 0 it stays until Hide is called again.
    if (options_ & OPT_HOLD) {
        options_ &= ~OPT_HOLD;
        SetAutoHide(displayTime_);
        return;
    }
    ShowWindow(SW_HIDE);
    if (GetCapture() == this) ReleaseCapture();
}

void CBalloonHelp::OnTimerTick() {
    // Testing before subtracting keeps the unsigned time from wrapping below zero. From 250 ms the
    // ticks leave 150, then 50, and the third one is the last.
    const bool last = displayTime_ <= TIMER_MS;
    displayTime_ = last ? 0 : displayTime_ - TIMER_MS;
    if (last) {
        StopTimer();
        Hide();
        // The receiver runs inside this call and may destroy the balloon, so no member is touched
        // after it.
        if (buttonSet_ & BTN_OK_ON_TIMEOUT) Report(ID_OK);
        return;
    }
    const int R = client_.Width();
    // Just the top right corner, where the count-down is drawn, is repainted on each tick, which
    // spares the rest of the balloon ten repaints a second.
    CRect area(client_.left + R - 100, client_.top, client_.left + R, client_.top + 40);
    InvalidateRect(&area, 1);
}

// --- buttons and mouse -----------------------------------------------------------------------

void CBalloonHelp::Report(UINT code) {
    // SendMessage returns after the receiver has handled the report. A button does not hide the
    // balloon by itself; that is left to the receiver.
    if (notify_) notify_->SendMessage(MSG_BALLOON_BUTTON, code, 0);
}

void CBalloonHelp::OnButton(UINT id) {
    switch (id) {
    case ID_CLOSE:
    case ID_RETRY:
    case ID_CANCEL: Report(id); break;
    case ID_OK:
        if (buttonSet_ & BTN_PASSWORD) {
            // With no password configured the field stays hidden and its empty text passes, so OK
            // still reports REPORT_OK_PASSWORD and not ID_OK.
            const bool match = CheckBalloonPassword(password_.GetWindowText());
            // The entry is cleared whatever the result, and before the highlight is set, because a
            // change of the text takes the highlight off again in WindowProc.
            password_.SetWindowText(L"");
            if (match)
                Report(REPORT_OK_PASSWORD);
            else
                password_.SetHighlight(true);
        } else {
            Report(ID_OK);
        }
        break;
    default: break;
    }
}

CRect CBalloonHelp::CloseBoxRect() const {
    // Must stay the same rectangle that DrawHeader paints, here in window coordinates, or touches
    // would miss the visible box.
    const int c = GetSystemMetrics(SM_CXSIZE), ch = GetSystemMetrics(SM_CYSIZE);
    return CRect(client_.right - c, client_.top, client_.right, client_.top + ch);
}

LRESULT CBalloonHelp::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The point has meaning for the mouse messages only. The macros keep the sign, which matters
    // under capture, when the pointer can be left of or above the window.
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == EN_CHANGE && LOWORD(wParam) == ID_PASSWORD)
            password_.SetHighlight(false);
        else if (HIWORD(wParam) == BN_CLICKED)
            OnButton(LOWORD(wParam));
        return 0;
    case WM_TIMER:
        // A tick still in the queue after StopTimer finds timer_ at 0 and is dropped.
        if (wParam == timer_ && timer_) OnTimerTick();
        return 0;
    case WM_SHOWWINDOW:
        if (wParam) {
            // This one title makes the balloon about 75 percent opaque (192 of 255). It is tested
            // when the window is shown, so a title changed while visible takes effect at the next
            // showing.
            if (title_ == kTranslucentTitle) {
                ModifyStyleEx(0, WS_EX_LAYERED);
                SetLayeredWindowAttributes(0, kTranslucent, LWA_ALPHA);
            } else if (GetExStyle() & WS_EX_LAYERED) {
                SetLayeredWindowAttributes(0, 255, LWA_ALPHA);
                ModifyStyleEx(WS_EX_LAYERED, 0);
            }
        }
        return CWnd::WindowProc(message, wParam, lParam);
    case WM_LBUTTONDOWN:
        if ((options_ & OPT_CLOSE_BOX) && CloseBoxRect().PtInRect(p)) {
            closePressed_ = true;
            closeBoxState_ = 0x1200;
            // The capture makes sure that the release arrives even when the pointer has left the
            // box or the window.
            SetCapture();
            Invalidate(0);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (options_ & OPT_CLOSE_BOX) {
            // Leaving the box with the button down flattens it but keeps closePressed_, so moving
            // back in shows it pressed again. It repaints only when the state changes.
            const bool inside = CloseBoxRect().PtInRect(p);
            const int state =
                    closePressed_ ? (inside ? 0x1200 : 0x4000) : (inside ? 0x1000 : 0x4000);
            if (state != closeBoxState_) closeBoxState_ = state, Invalidate(0);
        }
        return 0;
    case WM_LBUTTONUP:
        if (closePressed_) {
            closePressed_ = false;
            closeBoxState_ = 0x4000;
            ReleaseCapture();
            // Releasing outside the box cancels the press, and such a release does not open the
            // link either.
            if (CloseBoxRect().PtInRect(p)) Hide();
        } else if (!link_.empty() && client_.PtInRect(p)) {
            // A click anywhere in the client area opens the link, not just one on the text.
            ui::ShellOpen(link_);
            Hide();
        }
        return 0;
    case WM_CLOSE: Hide(); return 0;
    case WM_DESTROY:
        // The timer stops and the child windows go while their parent still exists; a child that
        // was not created is skipped.
        StopTimer();
        for (CWnd* c : std::initializer_list<CWnd*>{&close_, &ok_, &retry_, &cancel_, &password_})
            if (c->GetSafeHwnd()) c->DestroyWindow();
        return CWnd::WindowProc(message, wParam, lParam);
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}
