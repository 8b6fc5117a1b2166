/*
 * Implements a touch button that paints itself as a bevelled face with a user-level glyph, a
 * picture or a caption. The constructor binds the window messages to its state: latching, key
 * navigation and a long press that shows a tip when the caption cannot be read in full. DrawItem
 * is the one place that turns this state into pixels, and it also records whether the caption was
 * cut, which decides if the next long press starts the tip's timer. Setters change the state and
 * at most request a repaint.
 */
#include "gui/controls/NorvoButton.h"

#include <algorithm>

#include "gui/controls/GuiColors.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {
constexpr DWORD kAlignBits = 0x300, kAlignLeft = 0x100, kAlignRight = 0x200;
}

CNorvoButton::CNorvoButton() {
    // Check states 1 and 2 both latch the button, anything else releases it; BM_GETCHECK reports a
    // latched button as 1 in either case.
    MapMessage(BM_SETCHECK, [this](WPARAM w, LPARAM) -> LRESULT {
        SetPressed(w == 1 || w == 2, false);
        if (m_hWnd) Invalidate(0);
        return 0;
    });
    MapMessage(BM_GETCHECK, [this](WPARAM, LPARAM) -> LRESULT { return latched_ ? 1 : 0; });
    // The key is handed on for navigation and does not reach the default handling, so a key press
    // does not operate the button here.
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM) -> LRESULT {
        touch::PostNavigate(this, w);
        return 0;
    });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        touch::PostNavigate(this, 0);
        // The timer runs only when there is a caption the user cannot read on the button itself.
        if (CaptionHidden()) SetTimer(kHoldTimer, kHoldTipMs);
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
    // The tip goes when the finger lifts; the press still counts as a click where it lifts, as
    // any press does.
    MapMessage(WM_LBUTTONUP, [this](WPARAM w, LPARAM l) -> LRESULT {
        EndHold();
        return DefWindowProc(WM_LBUTTONUP, w, l);
    });
    MapMessage(WM_TIMER, [this](WPARAM w, LPARAM l) -> LRESULT {
        if (w != kHoldTimer) return DefWindowProc(WM_TIMER, w, l);
        // Window timers repeat, so this one is stopped at its first tick.
        KillTimer(kHoldTimer);
        // A pressed button holds the mouse capture. Without it the press has ended some other way,
        // and a tip would come too late.
        if (CWnd::GetCapture() == this) ShowHoldTip();
        return 0;
    });
    // Without these flags a dialog keeps the arrow and Tab keys for its own focus handling, and
    // WM_KEYDOWN above would not see them.
    MapMessage(WM_GETDLGCODE, [this](WPARAM w, LPARAM l) -> LRESULT {
        return DefWindowProc(WM_GETDLGCODE, w, l) | DLGC_WANTARROWS | DLGC_WANTTAB;
    });
    // DrawItem covers the whole area, so erasing first would only cause flicker.
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM) -> LRESULT {
        // A button hidden while pressed may get no button-up message, so the timer and the tip are
        // ended here too.
        if (!shown) EndHold();
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

// The caption counts as hidden when a glyph or picture takes its place or when the last paint had
// to cut it. An empty caption leaves nothing to show.
bool CNorvoButton::CaptionHidden() const {
    const bool picture = !states_.empty() || picture_.GetWidth() || picture_.GetHeight();
    return (m_userLevelGlyph || picture || captionCut_) && !GetWindowText().empty();
}

void CNorvoButton::ShowHoldTip() {
    if (!tip_) {
        tip_ = std::make_unique<CNorvoToolTip>();
        if (!tip_->Create(this)) return;
    }
    tip_->Clear();
    // The help text when the program has it (quietly: many controls have none).
    std::wstring help;
    // The language module's text goes before the program's own; if neither has the id, or the id
    // is not positive, the help part stays empty.
    const auto pack = ui::GetLanguageModule();
    const UINT id = UINT(m_helpTextId);
    if (m_helpTextId <= 0)
        ;
    else if (const std::wstring* t = pack ? pack->FindString(id) : nullptr)
        help = *t;
    else if (const std::wstring* own = ui::AppModule().FindString(id))
        help = *own;
    tip_->AddLine(GetWindowText(), help);
    const CSize size = tip_->GetSize();
    // Beside the button, where the finger does not cover it; on the left near the screen's edge.
    CRect r;
    GetWindowRect(&r);
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // On a screen 1024 wide, a button from 900 to 1000 would put a tip of 200 at 1004 and beyond
    // the edge, so it moves to 900 - 4 - 200 = 696.
    CPoint p(r.right + 4, r.top + (r.Height() - size.cy) / 2);
    if (p.x + size.cx > screenW) p.x = r.left - 4 - size.cx;
    p.x = std::max(0, p.x);
    // The inner maximum matters for a tip higher than the screen: std::clamp requires an upper
    // bound that is not below the lower one.
    p.y = std::clamp(int(p.y), 0, std::max(0, screenH - int(size.cy)));
    tip_->ShowAt(p);
}

void CNorvoButton::EndHold() {
    if (!m_hWnd) return;
    KillTimer(kHoldTimer);
    if (tip_) tip_->Hide();
}

CNorvoButton::~CNorvoButton() {
    picture_.Release();
    for (auto& s : states_) s->Release();
}

// The low four bits hold the button type. They are cleared before owner drawing is set, because
// types are numbers and not flags that can be combined.
void CNorvoButton::PreSubclassWindow() { m_style = (m_style & ~0xFu) | BS_OWNERDRAW; }

BOOL CNorvoButton::SetPngImage(UINT resourceId) {
    picture_.LoadFromResource(resourceId, L"PNG");
    // The grey copy is for the disabled state, the amber one for focus and press; both are made
    // anew for each picture so that they match it.
    picture_.MakeTintedCopy(GuiColorGray2);
    picture_.MakeSecondTintedCopy(GuiColorAmber);
    return 1;
}

// Takes over the bitmap. Null is refused with 0 and leaves the current picture in place.
BOOL CNorvoButton::SetPicture(std::unique_ptr<Gdiplus::Bitmap> image) {
    if (!image) return 0;
    picture_.Assign(std::move(image));
    picture_.MakeTintedCopy(GuiColorGray2);
    picture_.MakeSecondTintedCopy(GuiColorAmber);
    return 1;
}

// Replaces the whole set but keeps the state index. If that index lies beyond the new count,
// DrawItem paints the face without a picture until a valid one is set.
BOOL CNorvoButton::SetStatePictures(const UINT* resourceIds, int count) {
    for (auto& s : states_) s->Release();
    states_.clear();
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<PngBitmap>(resourceIds[i], L"PNG");
        p->MakeTintedCopy(GuiColorGray2);
        p->MakeSecondTintedCopy(GuiColorAmber);
        states_.push_back(std::move(p));
    }
    return 1;
}

// The index is stored unchecked, as DrawItem tests the range. UpdateWindow paints at once instead
// of waiting for the message queue.
void CNorvoButton::SetStateIndex(int index) {
    stateIndex_ = index;
    if (m_hWnd) {
        Invalidate();
        UpdateWindow();
    }
}

void CNorvoButton::NextState() {
    // Wraps after the last picture: with three states, 2 is followed by 0. The test for an empty
    // set also prevents a modulo by zero.
    if (!states_.empty()) SetStateIndex((stateIndex_ + 1) % int(states_.size()));
}

void CNorvoButton::SetPressed(bool latched, bool redraw) {
    latched_ = latched;
    if (redraw && m_hWnd) Invalidate(0);
}

void CNorvoButton::DrawGlyph(Gdiplus::Graphics& g, int W, int H, Gdiplus::ARGB colour) const {
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    // A circle as head above half an ellipse as shoulders. For a button 46 high, h is 40 and d is
    // 18: the head spans 3 to 21 and the shoulders start at 21. The ellipse is 43 high, but only
    // its upper half is filled, which ends at 42.5.
    const float x0 = 3, y0 = 3, w = float(W - 6), h = float(H - 6), d = 0.45f * h;
    Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
    g.FillEllipse(&brush, Gdiplus::RectF(x0 + w / 2 - d / 2, y0, d, d));
    g.FillPie(&brush, Gdiplus::RectF(x0, y0 + d, w - 1, 1.1f * h - 1), 180, 180);
    static const wchar_t* const kNames[] = {L"PM", L"PT", L"QS", L""};
    const int level = touch::UserLevel();
    // Levels outside the table show no text, as does level 3.
    const wchar_t* text = level >= 0 && level < 4 ? kNames[level] : L"";
    Gdiplus::Font font(GUI_FONT_NAME, 12, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush textBrush{Gdiplus::Color(GuiColorDark)};
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    g.DrawString(text, -1, &font, Gdiplus::RectF(x0, y0 + 2 * h / 3 - 1, w, h / 3), &format,
                 &textBrush);
}

CBrush* CNorvoButton::CtlColor(CDC* dc, UINT) {
    dc->SetBkMode(TRANSPARENT);
    return GetStockBrush(NULL_BRUSH);
}

void CNorvoButton::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const CRect item(dis->rcItem);
    const int W = item.Width(), H = item.Height();
    if (W <= 0 || H <= 0) return;
    const UINT s = dis->itemState;
    const bool pressed = (s & ODS_SELECTED) || latched_;
    const bool focused = (s & ODS_FOCUS) != 0, disabled = (s & ODS_DISABLED) != 0;
    const int b = Bevel(W, H, pressed);

    Gdiplus::ARGB lt0 = GuiColorWhite, lt1 = GuiColorMedium, rb0 = GuiColorMedium,
                  rb1 = GuiColorBlack, caption = GuiColorWhite;
    // The order sets the priority: pressed or latched, then focused, then disabled. A pressed
    // button gets its black edge at the upper left, which makes it look sunken.
    if (pressed) {
        lt0 = GuiColorBlack;
        rb1 = focused ? GuiColorAmber : GuiColorSilver;
        caption = GuiColorAmber;
    } else if (focused) {
        lt0 = GuiColorAmber;
        caption = GuiColorAmber;
    } else if (disabled) {
        caption = GuiColorGray;
    }

    // Composed off-screen and copied in one step, so the button never flickers.
    Gdiplus::Bitmap canvas(W, H);
    Gdiplus::Graphics g(&canvas);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighSpeed);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    const float fb = float(b), fw = float(W), fh = float(H);
    // A gradient brush repeats outside its rectangle. Each rectangle therefore begins one pixel
    // before its band, which keeps the repeat off the visible edge and the extent above zero even
    // for a bevel of 0.
    Gdiplus::LinearGradientBrush left(Gdiplus::RectF(-1, 0, fb + 1, fh), lt0, lt1, 0);
    Gdiplus::LinearGradientBrush top(Gdiplus::RectF(0, -1, fw, fb + 1), lt0, lt1, 90);
    Gdiplus::LinearGradientBrush right(Gdiplus::RectF(fw - fb - 1, 0, fb + 1, fh), rb0, rb1, 0);
    Gdiplus::LinearGradientBrush bottom(Gdiplus::RectF(0, fh - fb - 1, fw, fb + 1), rb0, rb1, 90);
    Gdiplus::SolidBrush face{Gdiplus::Color(GuiColorMedium)};
    g.FillRectangle(&face, 1, 1, fw - 2, fh - 2);
    // The four bands are trapezoids that meet along the corner diagonals, so the light and dark
    // edges join without overlapping.
    const Gdiplus::PointF pl[] = {{0, 0}, {0, fh}, {fb, fh - fb}, {fb, fb}};
    const Gdiplus::PointF pt[] = {{0, 0}, {fw, 0}, {fw - fb, fb}, {fb, fb}};
    const Gdiplus::PointF pr[] = {{fw, 0}, {fw, fh}, {fw - fb, fh - fb}, {fw - fb, fb}};
    const Gdiplus::PointF pb[] = {{0, fh}, {fw, fh}, {fw - fb, fh - fb}, {fb, fh - fb}};
    g.FillPolygon(&left, pl, 4);
    g.FillPolygon(&top, pt, 4);
    g.FillPolygon(&right, pr, 4);
    g.FillPolygon(&bottom, pb, 4);

    const PngBitmap* picture = nullptr;
    // State pictures take precedence over the single picture. With an index out of range the
    // pointer stays null, and the caption is not drawn in its place either.
    if (!states_.empty()) {
        if (stateIndex_ >= 0 && stateIndex_ < int(states_.size()))
            picture = states_[size_t(stateIndex_)].get();
    } else if (picture_.GetWidth() || picture_.GetHeight()) {
        picture = &picture_;
    }
    if (m_userLevelGlyph) {
        DrawGlyph(g, W, H, focused ? GuiColorAmber : disabled ? GuiColorGray2 : GuiColorWhite);
    } else if (picture || !states_.empty()) {
        if (picture) {
            const int x = (W - int(picture->GetWidth())) / 2;
            const int y = (H - int(picture->GetHeight())) / 2;
            const int shift = pressed ? 1 : 0;
            // Pressed or latched, an enabled picture turns amber as a caption does: the state
            // shows.
            if (focused || (pressed && !disabled))
                picture->Draw(g, x + shift, y + shift, 2);
            else if (disabled)
                picture->Draw(g, x, y, 1);
            else
                picture->Draw(g, x + shift, y + shift, 0);
        }
    } else {
        Gdiplus::StringFormat format;
        const DWORD align = m_style & kAlignBits;
        format.SetAlignment(align == kAlignLeft    ? Gdiplus::StringAlignmentNear
                            : align == kAlignRight ? Gdiplus::StringAlignmentFar
                                                   : Gdiplus::StringAlignmentCenter);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        Gdiplus::RectF layout(fb, fb, fw - 2 * fb, fh - 2 * fb);
        const std::wstring text = GetWindowText();
        float size = float(fontSize_);
        // Whether the caption at a size fits the layout (wrapped within its width when it may).
        const auto fits = [&](float points) {
            const Gdiplus::Font trial(GUI_FONT_NAME, points, Gdiplus::FontStyleRegular,
                                      Gdiplus::UnitPoint);
            Gdiplus::RectF measured;
            // A layout width of 0 leaves the measurement unbounded, so a single line reports its
            // full width; a multi-line caption is wrapped first and judged by its height too.
            g.MeasureString(text, -1, &trial,
                            Gdiplus::RectF(0, 0, m_multiLine ? layout.Width : 0, 0), &format,
                            &measured);
            return measured.Width <= layout.Width &&
                   (!m_multiLine || measured.Height <= layout.Height + 0.5f);
        };
        if (!m_multiLine) {
            // A caption too wide shrinks (down to 7 points) and then loses whole words, never
            // a part of one.
            format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
            // From size 10 the loop tries 10, 9 and 8 and then accepts 7 untested, which is why
            // the final size is measured once more below.
            format.SetTrimming(Gdiplus::StringTrimmingEllipsisWord);
            while (size > 7 && !fits(size)) size -= 1;
        }
        // Read by CaptionHidden at the next press. Multi-line captions do not shrink, so one that
        // wraps too high is marked as cut at its full size.
        captionCut_ = !fits(size);
        const Gdiplus::Font font(GUI_FONT_NAME, size, Gdiplus::FontStyleRegular,
                                 Gdiplus::UnitPoint);
        // Moved only after the fit was measured, so pressing the button does not change the
        // caption's size.
        if (pressed) layout.X += 1, layout.Y += 2;
        Gdiplus::SolidBrush brush{Gdiplus::Color(caption)};
        g.DrawString(text, -1, &font, layout, &format, &brush);
    }
    Gdiplus::Graphics out(dc);
    out.DrawImage(&canvas, 0, 0);
}
