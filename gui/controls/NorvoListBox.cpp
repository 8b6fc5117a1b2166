#include "gui/controls/NorvoListBox.h"

#include <algorithm>

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"

CNorvoListBox::CNorvoListBox() {
    MapMessage(WM_SETFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        DefWindowProc(WM_SETFOCUS, w, l);
        const CWnd* from = CWnd::FromHandle(reinterpret_cast<HWND>(w));
        cursor_ = below_ && from == below_ ? GetCount() - 1 : 0;
        Invalidate();
        return 0;
    });
    MapMessage(WM_KILLFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        DefWindowProc(WM_KILLFOCUS, w, l);
        cursor_ = -1;
        Invalidate();
        return 0;
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        if (w == VK_UP) {
            DefWindowProc(WM_KEYDOWN, w, l);
            selected_ = std::max(selected_ - 1, 0);
        } else if (w == VK_DOWN) {
            DefWindowProc(WM_KEYDOWN, w, l);
            selected_ = std::min(selected_ + 1, GetCount() - 1);
        } else if (w == VK_LEFT) {
            touch::PostNavigate(this, VK_LEFT);
        }
        Invalidate();
        return 0;
    });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM flags, LPARAM l) -> LRESULT {
        touch::PostNavigate(this, 0);
        // A press that does not come from the mouse takes the keyboard's cursor entry.
        if (flags & MK_SYNTHETIC) {
            selected_ = cursor_;
            Invalidate();
            PostChosen();
            return 0;
        }
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        for (int i = 0, n = GetCount(); i < n; ++i) {
            CRect r;
            GetItemRect(i, &r);
            if (!r.PtInRect(p)) continue;
            selected_ = cursor_ = i;
            Invalidate();
            PostChosen();
        }
        return 0;  // no native selection, no capture
    });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

void CNorvoListBox::PreSubclassWindow() {
    if (!(m_style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) m_style |= LBS_OWNERDRAWFIXED;
    m_style |= LBS_HASSTRINGS;
}

void CNorvoListBox::PostChosen() {
    if (CWnd* p = GetParent())
        p->PostMessage(WM_LIST_CHOSEN, GetDlgCtrlID(), reinterpret_cast<LPARAM>(this));
}

void CNorvoListBox::SetCurSel(int index) {
    if (index >= GetCount()) return;
    selected_ = index;
    CListBox::SetCurSel(index);
    if (m_hWnd) {
        Invalidate();
        UpdateWindow();
    }
}

void CNorvoListBox::SelectCursorEntry() {
    if (cursor_ < GetCount()) {
        selected_ = cursor_;
        CListBox::SetCurSel(cursor_);
    }
    Invalidate();
    PostChosen();
}

bool CNorvoListBox::InArrowRange(int index) const {
    if (arrowLast_ == 0 && arrowFirst_ == -1) return true;
    return arrowFirst_ >= 0 && arrowFirst_ <= index && index <= arrowLast_;
}

void CNorvoListBox::MeasureItem(MEASUREITEMSTRUCT* mis) { mis->itemHeight = UINT(m_itemHeight); }

void CNorvoListBox::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    const int index = int(dis->itemID);
    if (!dc || GetCount() == 0 || index < 0) return;
    const CRect item(dis->rcItem);
    const int w = item.Width(), h = item.Height();
    if (w <= 0 || h <= 0) return;
    Gdiplus::Bitmap canvas(w, h);
    Gdiplus::Graphics g(&canvas);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    g.Clear(Gdiplus::Color(GuiColorWhite));
    Gdiplus::ARGB row = GuiColorWhite, text = GuiColorDark, arrowFill = GuiColorWhite,
                  pen = GuiColorDark;
    if (index == selected_) text = GuiColorWhite, row = GuiColorMedium;
    const Gdiplus::RectF rowRect(0, float(m_margin), float(w - 1), float(h - 2 * m_margin - 1));
    Gdiplus::SolidBrush rowBrush{Gdiplus::Color(row)};
    g.FillRectangle(&rowBrush, rowRect);
    if (index == cursor_) {
        Gdiplus::Pen frame(Gdiplus::Color(GuiColorAmber), 1);
        g.DrawRectangle(&frame, rowRect);
        text = arrowFill = pen = GuiColorAmber;
    }
    Gdiplus::Font font(GUI_FONT_NAME, 16, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisPath);
    Gdiplus::SolidBrush textBrush{Gdiplus::Color(text)};
    g.DrawString(GetText(index), -1, &font, Gdiplus::RectF(0, 0, float(w), float(m_itemHeight)),
                 &format, &textBrush);
    if (InArrowRange(index)) {
        const float ih = float(m_itemHeight);
        Gdiplus::GraphicsPath arrow;
        const Gdiplus::PointF pts[] = {
                {float(w - 15), ih / 2 - 5}, {float(w - 15), ih / 2 + 5}, {float(w - 5), ih / 2}};
        arrow.AddLines(pts, 3);
        arrow.CloseFigure();
        if (index == selected_) {
            Gdiplus::SolidBrush fill{Gdiplus::Color(arrowFill)};
            g.FillPath(&fill, &arrow);
        } else {
            Gdiplus::Pen outline(Gdiplus::Color(pen), 1);
            g.DrawPath(&outline, &arrow);
        }
    }
    Gdiplus::Graphics out(dc);
    out.DrawImage(&canvas, 0, float(item.top));
}

void CNorvoShiftListBox::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    const int index = int(dis->itemID);
    if (!dc || !m_hWnd || GetCount() == 0 || index < 0) return;
    const CRect e(dis->rcItem);
    Gdiplus::Graphics g(dc);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush white{Gdiplus::Color(GuiColorWhite)};
    g.FillRectangle(&white, float(e.left), float(e.top), float(e.Width()), float(e.Height()));
    const int c = (index + 1) % SharedColorTable::kCount;
    const Gdiplus::RectF badge(float(e.left + 1), float(e.top + 1), 30, float(e.Height() - 2));
    Gdiplus::SolidBrush badgeBrush{Gdiplus::Color(SharedColorTable::Color(c))};
    const uintptr_t shape = GetItemData(index);
    if (shape == 0)
        g.FillRectangle(&badgeBrush, badge);
    else if (shape == 1)
        g.FillEllipse(&badgeBrush, badge);
    Gdiplus::Font font(GUI_FONT_NAME, 18, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::StringFormat centred;
    centred.SetAlignment(Gdiplus::StringAlignmentCenter);
    centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush number{Gdiplus::Color(SharedColorTable::TextColor(c))};
    g.DrawString(plat::FormatWString(L"%d", index + 1), -1, &font, badge, &centred, &number);
    const Gdiplus::RectF area(float(e.left + 32), float(e.top), float(e.right - e.left - 32),
                              float(e.Height()));
    Gdiplus::ARGB text = GuiColorBlack;
    if (index == GetCurSel()) {
        Gdiplus::SolidBrush light{Gdiplus::Color(GuiColorLight)};
        g.FillRectangle(&light, area);
        text = GuiColorWhite;
    }
    if (CWnd::GetFocus() == this && index == CListBox::GetCurSel()) {
        Gdiplus::Pen frame(Gdiplus::Color(GuiColorAmber), 1);
        g.DrawRectangle(&frame,
                        Gdiplus::RectF(float(e.left + 32), float(e.top),
                                       float(e.right - 1 - e.left - 32), float(e.Height())));
        text = GuiColorAmber;
    }
    Gdiplus::StringFormat near;
    near.SetAlignment(Gdiplus::StringAlignmentNear);
    near.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush textBrush{Gdiplus::Color(text)};
    g.DrawString(GetText(index), -1, &font, area, &near, &textBrush);
}
