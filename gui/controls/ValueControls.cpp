/*
 * Builds the main panel's value display and the sensitivity rows from smaller child controls, and
 * sends their drawing and commands to one shared value source. ShowValue copies a description,
 * fills and places the children, and sets the button states; later presses return through the
 * command range and act on the value id stored then. A sensitivity row is not a window itself: it
 * arranges sibling controls on a foreign parent and has to destroy them. Create must succeed
 * before a control is laid out or shown.
 */
#include "gui/controls/ValueControls.h"

#include "gui/controls/GuiColors.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

// Shared by all value controls and not owned, so it must outlive their use of it. While it is
// null, bars stay unpainted and commands do nothing.
PhysicalValueSource* g_values = nullptr;

// For children that need no identity of their own; it lies outside the command range, so it cannot
// be taken for a button.
constexpr UINT kNoId = 65535;

std::wstring Resource(UINT id, const wchar_t* fallback) {
    const std::wstring s = ui::LoadStringRes(id);
    return s.empty() ? fallback : s;
}

}  // namespace

void SetPhysicalValueSource(PhysicalValueSource* source) { g_values = source; }

// ---- value bar ---------------------------------------------------------------------------------

BOOL CValueBarControl::Create(DWORD, const CRect& rect, CWnd* parent, UINT id) {
    // Without WS_VISIBLE the bar stays hidden until ShowValue shows it.
    return CButton::Create(L"", WS_CHILD | BS_OWNERDRAW, rect, parent, id + 3);
}

void CValueBarControl::DrawItem(DRAWITEMSTRUCT* dis) {
    if (!dis->pDC || !g_values || !g_values->HasActiveDocument()) return;
    const CRect r(dis->rcItem);
    if (g_values->PaintBar(dis->pDC, r, m_valueId, m_secondValue, m_statisticKind)) return;
    // No statistic processor for the lane: a grey box framed black.
    dis->pDC->FillSolidRect(&r, RGB(128, 128, 128));
    dis->pDC->FrameRect(&r, GetStockBrush(BLACK_BRUSH));
}

// ---- physical value control --------------------------------------------------------------------

CPhysicalValueControl::CPhysicalValueControl() {
    // Ids come in blocks of four from kFirstId: setup, statistic, check, and the control's own
    // window. The base passed to Create must therefore be kFirstId plus a multiple of 4, or a
    // button would run another one's command.
    MapCommandRange(kFirstId, kLastId, [this](UINT id) { OnCommandRange(id); });
}

// Kinds 0 to 18 are valid and others give an empty text. On the setup pages 5, 6, 7 and 11 the
// first three kinds are weighted averages with resources 3900 to 3902; otherwise the resource is
// 3881 + kind, ending at 3899, so the two groups do not overlap. Kind 1 reads 3901 on page 5 and
// 3882 on page 0.
std::wstring CPhysicalValueControl::SecondValueText(int kind, int setupPage) {
    static const wchar_t* const kWeighted[] = {L"weighted avg", L"weighted avg accepted",
                                               L"weighted avg rejected"};
    static const wchar_t* const kOthers[] = {
            L"average",          L"average accepted", L"average rejected", L"sum",
            L"sum accepted",     L"sum rejected",     L"std dev",          L"std dev accepted",
            L"std dev rejected", L"min",              L"min accepted",     L"min rejected",
            L"max",              L"max accepted",     L"max rejected",     L"last accepted",
            L"last rejected",    L"last too low",     L"last too high"};
    if (kind < 0 || kind > 18) return L"";
    const bool weighted = setupPage == 5 || setupPage == 6 || setupPage == 7 || setupPage == 11;
    if (kind <= 2 && weighted) return Resource(UINT(3900 + kind), kWeighted[kind]);
    return Resource(UINT(3881 + kind), kOthers[kind]);
}

BOOL CPhysicalValueControl::Create(const std::wstring& title, const CRect& rect, CWnd* parent,
                                   UINT a) {
    idBase_ = a;
    // The rectangle's bottom is ignored: the height is 86, made of 26 for title and buttons and
    // three strips of 20 for bar, caption and second bar. The window must exist before the
    // children, which take it as parent.
    if (!CStatic::Create(L"", WS_CHILD | SS_OWNERDRAW,
                         CRect(rect.left, rect.top, rect.right, rect.top + 86), parent, a + 3))
        return 0;
    const int w = rect.Width();
    title_.SetBackColor(ColorRefOf(GuiColorLight));
    secondCaption_.SetBackColor(ColorRefOf(GuiColorLight));
    secondCaption_.SetFontSize(16);  // 12 points
    bool ok = title_.Create(title, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(0, 0, w - 122, 26),
                            this, kNoId);
    // The id offsets must match the cases in OnCommandRange: setup 0, statistic 1, check 2.
    const struct {
        CNorvoButton& button;
        const wchar_t* caption;
        UINT picture, id;
        CRect at;
    } buttons[] = {{check_, L"Check", 3969, a + 2, CRect(w - 122, 0, w - 86, 26)},
                   {setup_, L"Setup", 3525, a, CRect(w - 79, 0, w - 41, 26)},
                   {statistic_, L"Statistic", 3171, a + 1, CRect(w - 36, 0, w, 26)}};
    for (const auto& b : buttons) {
        // After the first failure ok stays false, the remaining children are not created and
        // Create returns 0.
        ok = ok && b.button.Create(b.caption, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, b.at, this,
                                   b.id);
        if (ok) b.button.SetPngImage(b.picture);
    }
    ok = ok && mainBar_.Create(0, CRect(0, 26, w, 46), this, 60000) &&
         secondBar_.Create(0, CRect(0, 66, w, 86), this, 60001) &&
         secondCaption_.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(0, 46, w, 66),
                               this, kNoId);
    return ok ? 1 : 0;
}

int CPhysicalValueControl::GetHeight() const {
    if (!hasDescription_) return 0;
    return description_.show2ndValueOnMainPage ? kHeightWithSecond : kHeight;
}

// Null hides the control and takes no room. The height returned otherwise is 55 or 95, nine pixels
// more than the strips in use (46 or 86), which leaves a gap below when controls are stacked.
int CPhysicalValueControl::ShowValue(int y, const ValueDescription* d, int scrollOffset) {
    if (!d) {
        hasDescription_ = false;
        if (m_hWnd) ShowWindow(SW_HIDE);
        return 0;
    }
    // Copied, so the caller's description need not live on; GetHeight and the setup command read
    // it later.
    description_ = *d;
    hasDescription_ = true;
    const int page = d->setupPage;
    // The check button belongs to the setup pages 0 to 3 and 8 only; the other two buttons are
    // wanted on every page.
    check_.m_showState = page == 0 || page == 1 || page == 2 || page == 3 || page == 8 ? SW_SHOW
                                                                                        : SW_HIDE;
    setup_.m_showState = statistic_.m_showState = SW_SHOW;
    for (CNorvoButton* b : {&check_, &setup_, &statistic_})
        ShowWindowByAccess(b, b->m_showState);
    title_.SetWindowText(d->name);
    mainBar_.ShowWindow(SW_SHOW);
    ShowWindowByAccess(&title_, SW_SHOW);
    // Both bars paint the same value; the second is set apart by its flag and statistic kind.
    valueId_ = mainBar_.m_valueId = secondBar_.m_valueId = d->uniqueId;
    secondBar_.m_secondValue = true;
    secondBar_.m_statisticKind = d->display2ndValue;
    int height = kHeight;
    if (d->show2ndValueOnMainPage) {
        secondCaption_.SetWindowText(d->name + L" " + SecondValueText(d->display2ndValue, page));
        secondBar_.ShowWindow(SW_SHOW);
        ShowWindowByAccess(&secondCaption_, SW_SHOW);
        height = kHeightWithSecond;
    } else {
        secondBar_.ShowWindow(SW_HIDE);
        secondCaption_.ShowWindow(SW_HIDE);
    }
    MoveWindow(0, y - scrollOffset, kWidth, height);
    Invalidate();
    // Must come after the buttons are shown above, because it hides them again when the active
    // document does not know the value.
    UpdateCommandState();
    ShowWindow(SW_SHOW);
    return height;
}

// The control keeps its width, so the children give up 17 pixels when a scroll bar covers the
// right edge. At the width of 234 the title then ends at 95, exactly where the check button starts
// (234 - 122 - 17).
void CPhysicalValueControl::Layout(bool scrollBarShown) {
    const int b = scrollBarShown ? 17 : 0;
    CRect r;
    GetClientRect(&r);
    title_.MoveWindow(r.left, r.top, 112 - b, 26);
    check_.MoveWindow(r.right - 122 - b, r.top, 36, 26);
    setup_.MoveWindow(r.right - 79 - b, r.top, 36, 26);
    statistic_.MoveWindow(r.right - 36 - b, r.top, 36, 26);
    const int w = r.Width() - b;
    mainBar_.MoveWindow(r.left, r.top + 26, w, 20);
    secondCaption_.MoveWindow(r.left, r.top + 46, w, 20);
    secondBar_.MoveWindow(r.left, r.top + 66, w, 20);
}

void CPhysicalValueControl::InvalidateBars(BOOL erase) {
    mainBar_.Invalidate(erase);
    secondBar_.Invalidate(erase);
}

void CPhysicalValueControl::DrawItem(DRAWITEMSTRUCT* dis) {
    if (dis->pDC) dis->pDC->FillSolidRect(&dis->rcItem, ColorRefOf(GuiColorLight));
}

void CPhysicalValueControl::UpdateCommandState() {
    if (!g_values || !g_values->HasActiveDocument()) return;
    if (!g_values->KnowsValue(valueId_)) {
        // Nothing in this method shows the buttons again; that takes another ShowValue.
        check_.ShowWindow(SW_HIDE), setup_.ShowWindow(SW_HIDE), statistic_.ShowWindow(SW_HIDE);
        return;
    }
    statistic_.SetPressed(g_values->StatisticShows(valueId_), true);
    setup_.EnableWindow(g_values->SetupEnabled(valueId_) ? 1 : 0);
}

// The offset within the block of four picks the command: id 2329 gives 5 % 4 = 1, the statistic.
// The fourth id is no button and returns without a report.
void CPhysicalValueControl::OnCommandRange(UINT id) {
    if (!g_values || !g_values->HasActiveDocument()) return;
    switch ((int(id) - kFirstId) % 4) {
    // Page -1 stands for no current description.
    case 0: g_values->OpenSetup(valueId_, hasDescription_ ? description_.setupPage : -1); break;
    case 1: g_values->ToggleStatistic(valueId_); break;
    case 2: g_values->RunCheck(valueId_); break;
    default: return;
    }
    // The command may have changed what is shown or enabled, so this control refreshes first and
    // then lets the source refresh the others.
    UpdateCommandState();
    g_values->CommandDone();
}

// ---- sensitivity row ---------------------------------------------------------------------------

SensitivityRow::~SensitivityRow() {
    // The controls are children of the caller's parent and would otherwise stay on screen after
    // the row is gone. The handle test covers a row never created or only partly created.
    for (CWnd* w : std::initializer_list<CWnd*>{&m_label, &m_enable, &m_rejects, &m_slider,
                                                &m_reset, &m_strip})
        if (w->GetSafeHwnd()) w->DestroyWindow();
}

// The row uses ids a, a + 1, a + 2 and a + 4, so bases must lie at least kIdStep apart. From the
// top come 17 pixels of enable box and reset button, 23 of label and reject count and 30 of
// slider, 70 in all, which the rectangle should provide.
BOOL SensitivityRow::Create(const std::wstring& text, const CRect& rect, CWnd* parent, UINT a,
                            int n) {
    m_rect = rect;
    m_row = n;
    const int L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
    // Half the width inside the margins, where the reject count starts: a row 234 wide with margin
    // 2 gives 115.
    const int h = (R - L - 2 * m_margin) / 2;
    const int entry = ColorEntry(n);
    const COLORREF back = ColorRefOf(SharedColorTable::Color(entry));
    m_strip.SetBackColor(back);
    m_enable.SetBackColor(back);
    m_enable.SetTextColor(ColorRefOf(SharedColorTable::TextColor(entry)));
    bool ok = m_strip.Create(L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, CRect(L, T + 16, L + 17, B),
                             parent, 0);
    ok = ok && m_enable.Create(text, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                               CRect(L, T, R - 20, T + 17), parent, a);
    ok = ok && m_label.Create(Resource(3022, L"Rejects"), WS_CHILD | WS_VISIBLE | SS_OWNERDRAW,
                              CRect(L + 17, T + 17, L + h, T + 40), parent, kNoId);
    ok = ok && m_rejects.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                                CRect(L + h, T + 17, R, T + 40), parent, a + 1);
    if (ok) m_rejects.SetValue(0);
    ok = ok && m_slider.Create(L"", WS_CHILD | WS_VISIBLE, CRect(L + 17, T + 40, R, T + 70),
                               parent, a + 2);
    if (ok) m_slider.SetMaximum(100), m_slider.SetPos(50);
    ok = ok && m_reset.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                              CRect(R - 20, T, R, T + 17), parent, a + 4);
    if (ok) m_reset.SetPngImage(3185);
    return ok ? 1 : 0;
}

// The reject count is shown whatever the access rights, while the others go through them. The
// slider also needs m_sliderVisible, which has to be set before this call.
void SensitivityRow::ApplyAccess() {
    ShowWindowByAccess(&m_label, SW_SHOW);
    ShowWindowByAccess(&m_enable, SW_SHOW);
    ShowWindowByAccess(&m_strip, SW_SHOW);
    m_rejects.ShowWindow(SW_SHOW);
    if (m_sliderVisible) ShowWindowByAccess(&m_slider, SW_SHOW);
    const int width = m_rect.Width();
    CRect box;
    m_enable.GetWindowRect(&box);
    // GetWindowRect gives screen coordinates, but MoveWindow expects the parent's.
    if (CWnd* parent = m_enable.GetParent()) parent->ScreenToClient(&box);
    // Only user level 3 gets the reset button, so there the enable box leaves 20 pixels free at
    // the right; at other levels it fills the row.
    if (touch::UserLevel() == 3) {
        m_enable.MoveWindow(box.left, box.top, width - 20, 17);
        ShowWindowByAccess(&m_reset, SW_SHOW);
    } else {
        m_enable.MoveWindow(box.left, box.top, width, 17);
    }
}

void SensitivityRow::HideAll() {
    for (CWnd* w : std::initializer_list<CWnd*>{&m_label, &m_enable, &m_rejects, &m_slider,
                                                &m_reset, &m_strip})
        w->ShowWindow(SW_HIDE);
}

// Marks the function as on and unlocks its controls as far as allowed: the slider must be visible,
// not locked and its right not 1, and the reset button is touched only at user level 3.
void SensitivityRow::ShowEnabled() {
    m_enable.SetCheck(1, true);
    if (m_sliderVisible) m_slider.EnableWindow(!m_sliderLocked && m_slider.CurrentRight() != 1);
    if (touch::UserLevel() == 3) {
        m_reset.EnableWindow(m_reset.CurrentRight() != 1);
        m_reset.Invalidate();
    }
}

// Locks slider and reset button whatever the level or rights; ShowEnabled works the conditions out
// again.
void SensitivityRow::ShowDisabled() {
    m_enable.SetCheck(0, true);
    m_slider.EnableWindow(0);
    m_reset.EnableWindow(0);
    m_reset.Invalidate();
}
