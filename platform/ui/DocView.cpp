/*
 * Implements the document/view side of the windowing layer on top of Qt widgets: documents and
 * their views, docked bars, frame windows, child frames inside a main frame, document templates
 * and a fixed splitter. A template creates a document, its frame and its view, binds them and owns
 * them together until the document is removed. Commands reaching a frame are offered to the active
 * view's document before the frame's own message map, and toolbars and dialog bars pass their
 * commands up to the frame. A frame's layout runs from the outside in: the menu bar takes its
 * height, docked bars take strips in list order, and the content window gets the remainder.
 * Frames, bars, children, documents and views refer to one another through raw pointers, so their
 * teardown code unlinks both ends, and the order of those steps matters.
 */
#include "platform/ui/DocView.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

#include "platform/ui/Dc.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"

// --- documents and views ------------------------------------------------------------------------

CDocument::~CDocument() {
    for (CView* v : views_) v->SetDocument(nullptr);
}

// Closing goes through the template, which owns the document and destroys it there, so the caller
// must not touch the object afterwards. A document without a template is left as it is.
void CDocument::OnCloseDocument() {
    if (template_) template_->RemoveDocument(this);
}

// Ignores null and a view that is already listed, so a view gets one OnUpdate per pass. The list
// holds plain pointers and owns nothing.
void CDocument::AddView(CView* view) {
    if (view && std::find(views_.begin(), views_.end(), view) == views_.end())
        views_.push_back(view);
}
void CDocument::RemoveView(CView* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

// Calls OnUpdate on the views other than the sender. It walks a copy but checks each pointer
// against the live list first, because a view removed by an earlier OnUpdate may already be
// deleted. A view added during the pass is not in the copy and is not called.
void CDocument::UpdateAllViews(CView* sender, LPARAM hint, void* hintObject) {
    const std::vector<CView*> views = views_;  // a view may go away in its update
    for (CView* v : views)
        if (v != sender && std::find(views_.begin(), views_.end(), v) != views_.end())
            v->OnUpdate(sender, hint, hintObject);
}

// Unlinks from the document, so that a later UpdateAllViews does not call a dead view.
CView::~CView() {
    if (document_) document_->RemoveView(this);
}

// Moves the view between documents and keeps both lists in step with document_. Passing null
// detaches it; passing the current document does nothing.
void CView::SetDocument(CDocument* doc) {
    if (document_ == doc) return;
    CDocument* old = document_;
    document_ = doc;
    if (old) old->RemoveView(this);
    if (doc) doc->AddView(this);
}

// Finds the nearest enclosing frame by climbing the parent chain, so a view inside a splitter
// still reaches its frame. The result is null when no ancestor is a frame, and depends on the
// windows still having their parents.
CFrameWnd* CView::GetParentFrame() const {
    for (CWnd* p = GetParent(); p; p = p->GetParent())
        if (auto* f = dynamic_cast<CFrameWnd*>(p)) return f;
    return nullptr;
}

void CView::OnPaint() {
    CPaintDC dc(this);
    OnDraw(&dc);
}

// Offers the command to the document when the notification code in the high word is 0. The result
// is false without a document, with another code, or when the document does not take the command.
BOOL CView::OnCommand(WPARAM wParam, LPARAM) {
    return document_ && HIWORD(wParam) == 0 && document_->OnCmdMsg(LOWORD(wParam));
}

CScrollView::CScrollView() = default;

// Sets the extent of the content and the scroll steps. A page whose width is not positive falls
// back to the client size, and such a line to a tenth of the page: a client 300 wide gives a page
// of 300 and a line of 30. The lower bounds of 1 keep a step from becoming zero while the window
// has no size.
void CScrollView::SetScrollSizes(int, CSize total, CSize page, CSize line) {
    total_ = total;
    CRect r;
    GetClientRect(&r);
    page_ = page.cx > 0 ? page : CSize(std::max(1, r.Width()), std::max(1, r.Height()));
    line_ = line.cx > 0 ? line : CSize(std::max(1, page_.cx / 10), std::max(1, page_.cy / 10));
    for (int bar : {SB_HORZ, SB_VERT}) {
        SCROLLINFO si;
        si.fMask = SIF_RANGE | SIF_PAGE;
        // The range is inclusive, hence the minus one. With a total of 1000 and a client width of
        // 300, nMax is 999 and nPage is 300, so the last position is 999 - 300 + 1 = 700, the same
        // limit ScrollToPosition computes as 1000 - 300.
        si.nMax = std::max(0, (bar == SB_HORZ ? total.cx : total.cy) - 1);
        si.nPage = UINT(bar == SB_HORZ ? r.Width() : r.Height());
        SetScrollInfo(bar, &si);
    }
    // The old position may lie beyond the new extent, so it is clamped again; this also sets the
    // thumbs and repaints.
    ScrollToPosition(position_);
}

// All scrolling in this class ends here, so callers may pass positions out of range. Each axis is
// clamped to 0 ... total minus client, and content smaller than the client stays at 0. The bars
// are set from the clamped values, so thumb and content agree.
void CScrollView::ScrollToPosition(POINT p) {
    CRect r;
    GetClientRect(&r);
    position_.x = std::clamp<int>(p.x, 0, std::max(0, total_.cx - r.Width()));
    position_.y = std::clamp<int>(p.y, 0, std::max(0, total_.cy - r.Height()));
    SetScrollPos(SB_HORZ, position_.x);
    SetScrollPos(SB_VERT, position_.y);
    Invalidate();
}

void CScrollView::OnPaint() {
    CPaintDC dc(this);
    // Shifting the origin lets OnDraw work in content coordinates: at position 200, content at y =
    // 250 appears at client y = 50.
    dc.SetViewportOrg(-position_.x, -position_.y);
    OnDraw(&dc);
}

LRESULT CScrollView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HSCROLL || message == WM_VSCROLL) {
        const bool h = message == WM_HSCROLL;
        CPoint p = position_;
        // A reference into the local copy lets one switch serve both axes; the other coordinate
        // keeps its value.
        int& v = h ? p.x : p.y;
        const int line = h ? line_.cx : line_.cy, page = h ? page_.cx : page_.cy;
        switch (LOWORD(wParam)) {
        case SB_LINEUP: v -= line; break;
        case SB_LINEDOWN: v += line; break;
        case SB_PAGEUP: v -= page; break;
        case SB_PAGEDOWN: v += page; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: v = HIWORD(wParam); break;
        case SB_TOP: v = 0; break;
        // This is past the last valid position on purpose of the clamp: ScrollToPosition brings it
        // back to total minus client.
        case SB_BOTTOM: v = h ? total_.cx : total_.cy; break;
        default: break;
        }
        ScrollToPosition(p);
        return 0;
    }
    if (message == WM_MOUSEWHEEL) {
        // HIWORD yields an unsigned value, so the cast restores the sign: 0xFF88 becomes -120.
        // With a line of 20 that gives y + 60, three lines down, while +120 goes three lines up.
        const int delta = int16_t(HIWORD(wParam));
        ScrollToPosition(CPoint(position_.x, position_.y - delta / 120 * 3 * line_.cy));
        return 0;
    }
    return CView::WindowProc(message, wParam, lParam);
}

// --- control bars -------------------------------------------------------------------------------

int CControlBar::GetDepth() const {
    CRect r;
    GetWindowRect(&r);
    return (barStyle_ & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) ? r.Width() : r.Height();
}

// The gripper gets the message first, and what it consumes reaches nothing else. Idle updates are
// answered here in any case, but a hidden bar skips the work of refreshing its commands.
LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (TrackGripper(message, lParam)) return 0;
    if (message == WM_IDLEUPDATECMDUI) {
        if (IsWindowVisible()) OnUpdateCmdUI(BOOL(wParam));
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CControlBar::OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, RGB(240, 240, 240));
    // The gripper: two raised ridges along the band.
    const CRect g = GetGripperRect();
    // An empty rectangle means no gripper. For one at (0, 0) that is 200 wide and lower than that,
    // the ridges run from x = 3 to 197 at y = 2 ... 4 and 5 ... 7; an upright gripper swaps the
    // axes.
    if (!g.IsRectEmpty()) {
        const bool across = g.Width() > g.Height();
        for (int k = 0; k < 2; ++k) {
            CRect ridge = across ? CRect(g.left + 3, g.top + 2 + 3 * k, g.right - 3, g.top + 4 + 3 * k)
                                 : CRect(g.left + 2 + 3 * k, g.top + 3, g.left + 4 + 3 * k, g.bottom - 3);
            dc->Draw3dRect(&ridge, RGB(255, 255, 255), RGB(128, 128, 128));
        }
    }
    // Nonzero reports the background as done.
    return 1;
}

// The gripper lies along the top edge whichever side the bar is docked to. Create moves the
// controls down by the same kGripper, so the two must stay in step.
CRect CDialogBar::GetGripperRect() const {
    if (!(barStyle_ & CBRS_GRIPPER) || !GetDockStyle()) return CRect();
    CRect r;
    GetClientRect(&r);
    return CRect(0, 0, r.right, kGripper);
}

// Picks the thickness for the new side. Once sized_ is set, the remembered size for that
// orientation applies; until then it is the size Create worked out from the template.
void CDialogBar::OnAlignChanged() {
    const bool upright = barStyle_ & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
    depth_ = sized_ ? (upright ? sizeVert_.cx : sizeHorz_.cy) : (upright ? size_.cx : size_.cy);
}

// Builds the bar and its controls from a dialog template. Template units are converted to pixels
// first: 100 x 40 units become 100 * 6 / 4 = 150 by 40 * 13 / 8 = 65, and a gripper adds its band
// to the height. Returns 0 for an unknown template or a null frame, before any window exists.
BOOL CDialogBar::Create(CWnd* frame, UINT templateId, DWORD barStyle, UINT id) {
    const ui::DialogTemplate* t = ui::FindDialogTemplate(templateId);
    if (!t || !frame) return 0;
    barStyle_ = barStyle;
    CRect r(0, 0, t->cx, t->cy);
    CDialog::MapDialogRect(&r);
    const int band = (barStyle & CBRS_GRIPPER) ? kGripper : 0;
    r.bottom += band;
    size_ = CSize(r.Width(), r.Height());
    depth_ = (barStyle & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) ? r.Width() : r.Height();
    if (!CreateEx(0, t->caption, WS_CHILD | WS_VISIBLE, r, frame, id)) return 0;
    for (const auto& item : t->items) {
        auto c = std::make_unique<CControl>(item.className);
        CRect ir(item.x, item.y, item.x + item.cx, item.y + item.cy);
        CDialog::MapDialogRect(&ir);
        ir.OffsetRect(0, band);
        // A control that cannot be created is left out and the others are still built, so success
        // of Create does not promise that every template item exists.
        if (!c->CreateEx(item.exStyle, L"", item.style | WS_CHILD | WS_VISIBLE, ir, this, item.id))
            continue;
        if (!item.text.empty())
            c->SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
        controls_.push_back(std::move(c));
    }
    if (t->fitTexts) {
        const CSize need = ui::FitControlsToTexts(this);
        // The bar may only grow here. Text that needs less room than the template gives leaves the
        // designed size alone, and depth_ has to be taken again from the result.
        size_.cx = std::max<int>(size_.cx, need.cx), size_.cy = std::max<int>(size_.cy, need.cy);
        depth_ = (barStyle & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) ? size_.cx : size_.cy;
    }
    // Registering comes last because AddControlBar lays the frame out at once and reads the depth,
    // which has to be final by then.
    if (auto* f = dynamic_cast<CFrameWnd*>(frame)) f->AddControlBar(this);
    return 1;
}

// The sizing edge takes its mouse messages before the base class sees them. WM_COMMAND is passed
// on with both parameters unchanged, so the frame can still see the notification code, unlike the
// toolbar's forwarded clicks.
LRESULT CDialogBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (TrackSizingEdge(message, lParam)) return 0;
    // The bar's controls talk to the frame, as the platform routes them.
    if (message == WM_COMMAND && GetParent())
        return GetParent()->SendMessage(message, wParam, lParam);
    return CControlBar::WindowProc(message, wParam, lParam);
}

BOOL CToolBar::Create(CWnd* frame, DWORD barStyle, UINT id) {
    barStyle_ = barStyle;
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, GetDepth()), frame, id)) return 0;
    if (auto* f = dynamic_cast<CFrameWnd*>(frame)) f->AddControlBar(this);
    return 1;
}

// Replaces the buttons with text buttons; a missing entry in texts gives an empty label. Clearing
// pictureButton_ is what switches OnAlignChanged to measuring texts, so it must happen before the
// call at the end.
BOOL CToolBar::SetButtons(const std::vector<UINT>& ids, const std::vector<std::wstring>& texts) {
    buttons_.clear();
    slots_ = ids;
    pictureButton_ = CSize();
    for (size_t i = 0; i < ids.size(); ++i) {
        auto b = std::make_unique<CControl>(L"BUTTON");
        if (!b->CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 72, 28), this, ids[i])) return 0;
        const std::wstring text = i < texts.size() ? texts[i] : L"";
        b->SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // A command with a string has its prompt and tip, as the picture buttons do; like
        // them, a click leaves the keyboard where it was.
        if (auto* button = qobject_cast<QPushButton*>(ui::WidgetOf(b.get()))) {
            button->setFocusPolicy(Qt::NoFocus);
            if (ui::AppModule().FindString(ids[i])) {
                button->setToolTip(QString::fromStdWString(TipOf(ids[i])));
                button->setStatusTip(QString::fromStdWString(PromptOf(ids[i])));
            }
        }
        buttons_.push_back(std::move(b));
    }
    OnAlignChanged();
    MapButtons();
    return 1;
}

// Places the buttons along the bar, starting 2 pixels after the gripper. Text and picture buttons
// share this path, told apart by whether pictureButton_ has a width. Text buttons also set the
// bar's thickness here: 32 lying flat, or the widest text plus 4 when upright.
void CToolBar::OnAlignChanged() {
    const bool vertical = barStyle_ & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
    const CRect g = GetGripperRect();
    int at = 2 + (vertical ? g.Height() : g.Width());
    // Upright, the text buttons are all as wide as the widest text needs, and so is the bar.
    int upright = 28;
    if (!pictureButton_.cx && vertical)
        for (auto& b : buttons_) upright = std::max(upright, ui::TextWidthNeeded(b.get()));
    if (!pictureButton_.cx) depth_ = vertical ? upright + 4 : 32;
    size_t next = 0;
    for (UINT id : slots_) {
        // Id 0 is a separator: it takes 8 pixels and uses up no button, which is why slots_ and
        // buttons_ have separate indexes.
        if (id == 0) {
            at += 8;
            continue;
        }
        // The slots are stored before the buttons are made, so a creation that failed partway
        // leaves fewer buttons than slots.
        if (next >= buttons_.size()) break;
        CRect r;
        if (pictureButton_.cx) {
            const int w = pictureButton_.cx, h = pictureButton_.cy;
            r = vertical ? CRect(3, at, 3 + w, at + h) : CRect(at, 3, at + w, 3 + h);
            at += vertical ? h : w;
        } else if (vertical) {
            r = CRect(2, at, 2 + upright, at + 28);
            at += 30;
        } else {
            // A text button is as wide as its text needs.
            const int w = ui::TextWidthNeeded(buttons_[next].get());
            r = CRect(at, 2, at + w, 30);
            at += w + 2;
        }
        buttons_[next++]->MoveWindow(r);
    }
}

// A command's string holds the prompt and the tip separated by a line break: "Open a file\nOpen"
// gives the prompt "Open a file". Without a break the whole string is the prompt, since find then
// returns npos.
std::wstring CToolBar::PromptOf(UINT id) {
    const std::wstring text = ui::LoadStringRes(id);
    return text.substr(0, text.find(L'\n'));
}

// The part after the line break, so "Open a file\nOpen" gives "Open". A string without a break
// serves as both prompt and tip.
std::wstring CToolBar::TipOf(UINT id) {
    const std::wstring text = ui::LoadStringRes(id);
    const size_t br = text.find(L'\n');
    return br == std::wstring::npos ? text : text.substr(br + 1);
}

// Builds picture buttons from a toolbar resource and the bitmap with the same id, which holds the
// pictures side by side. Both are found and the bitmap decoded before anything is changed, so a
// failure up to that point leaves the existing buttons in place.
BOOL CToolBar::LoadToolBar(UINT resourceId) {
    ui::ToolBarTemplate bar;
    std::vector<uint8_t> bytes;
    if (!ui::FindToolBarTemplate(resourceId, bar) ||
        !ui::FindResourceBytes(ui::RT_BITMAP_RES, resourceId, bytes))
        return 0;
    QImage strip;
    if (!strip.loadFromData(bytes.data(), int(bytes.size()), "BMP")) return 0;
    // The face colour is replaced by a fully transparent pixel below, which needs a format with an
    // alpha channel.
    strip = strip.convertToFormat(QImage::Format_ARGB32);
    // The pictures' button face is the bar's own.
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            if ((strip.pixel(x, y) & 0xFFFFFF) == 0xC0C0C0) strip.setPixel(x, y, 0);
    buttons_.clear();
    // The button is 7 pixels larger than its picture each way, and the bar 6 thicker than the
    // button: pictures of 16 x 15 give buttons of 23 x 22 and a flat bar 28 high. The thickness is
    // set here because OnAlignChanged computes it for text buttons only.
    const int w = bar.buttonWidth + 7, h = bar.buttonHeight + 7;
    const bool vertical = barStyle_ & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
    depth_ = (vertical ? w : h) + 6;
    slots_ = bar.ids;
    pictureButton_ = CSize(w, h);
    // Counts pictures, not slots, as separators have none in the strip. For ids {a, 0, b} with
    // pictures 16 wide, b is picture 1 and is cut out at x = 16.
    int picture = 0;
    for (UINT id : bar.ids) {
        if (id == 0) continue;
        auto b = std::make_unique<CControl>(L"BUTTON");
        if (!b->CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, w, h), this, id)) return 0;
        if (auto* button = qobject_cast<QPushButton*>(ui::WidgetOf(b.get()))) {
            const QImage image = strip.copy(picture * bar.buttonWidth, 0, bar.buttonWidth,
                                            bar.buttonHeight);
            button->setIcon(QIcon(QPixmap::fromImage(image)));
            button->setIconSize(QSize(bar.buttonWidth, bar.buttonHeight));
            button->setFlat(true);
            button->setFocusPolicy(Qt::NoFocus);
            button->setToolTip(QString::fromStdWString(TipOf(id)));
            button->setStatusTip(QString::fromStdWString(PromptOf(id)));
        }
        ++picture;
        buttons_.push_back(std::move(b));
    }
    OnAlignChanged();
    MapButtons();
    // The bar may already be docked with another thickness, so the frame has to divide its area
    // again.
    if (auto* f = dynamic_cast<CFrameWnd*>(GetParent())) f->RecalcLayout();
    return 1;
}

// Forwards clicks to the parent with just the id and a null lParam. CFrameWnd offers such commands
// to the active document first, so a toolbar button takes the same route as any command that
// carries no control handle.
void CToolBar::MapButtons() {
    MapMessage(WM_COMMAND, [this](WPARAM w, LPARAM) -> LRESULT {
        if (GetParent()) GetParent()->SendMessage(WM_COMMAND, LOWORD(w), 0);
        return 0;
    });
}

// Asks the frame about each button's command and copies the enabled and checked state to the
// button. If no answer comes, the button keeps the state it has.
void CToolBar::UpdateButtons() {
    CWnd* frame = GetParent();
    for (auto& b : buttons_) {
        CCmdUI ui;
        ui.m_nID = b->GetDlgCtrlID();
        if (frame && frame->UpdateCommandUI(&ui)) {
            b->EnableWindow(ui.m_enabled);
            b->SendMessage(BM_SETCHECK, ui.m_check);
        }
    }
}

// An id without a button counts as disabled.
BOOL CToolBar::IsButtonEnabled(UINT id) const {
    CWnd* b = GetDlgItem(id);
    return b && b->IsWindowEnabled();
}

BOOL CStatusBar::Create(CWnd* frame, DWORD barStyle, UINT id) {
    barStyle_ = barStyle;
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, GetDepth()), frame, id)) return 0;
    if (auto* f = dynamic_cast<CFrameWnd*>(frame)) f->AddControlBar(this);
    return 1;
}

// Rebuilds the panes. Id 0 makes a pane that stretches, marked by a width of -1 that GetItemRect
// looks for; the others get a fixed width from their text at this moment. A later SetPaneText
// changes the text but not the width.
BOOL CStatusBar::SetIndicators(const std::vector<UINT>& ids) {
    panes_.clear();
    CDC measure;
    measure.CreateCompatibleDC(nullptr);
    // Measured with the font OnPaint uses, otherwise the text would not match its pane.
    if (GetFont()) measure.SelectObject(GetFont());
    for (UINT id : ids) {
        const std::wstring text = id ? ui::LoadStringRes(id) : L"";
        // The text's width and the pane's inner margin on both sides.
        panes_.push_back({id, text, id ? measure.GetTextExtent(text).cx + 2 * kPaneMargin : -1});
    }
    Invalidate();
    return 1;
}

// An index out of range is refused with 0, so callers need not know how many panes there are.
BOOL CStatusBar::SetPaneText(int index, const std::wstring& text) {
    if (index < 0 || size_t(index) >= panes_.size()) return 0;
    panes_[size_t(index)].text = text;
    Invalidate();
    return 1;
}

std::wstring CStatusBar::GetPaneText(int index) const {
    return index >= 0 && size_t(index) < panes_.size() ? panes_[size_t(index)].text : L"";
}

// Fixed panes keep their width and the stretching ones share what is left equally. Take a gap of
// 2, a client width of 300 and widths -1, 50 and 60: the fixed part is 52 + 62 = 114, the share
// 186, so the panes span 1 ... 185, 187 ... 237 and 239 ... 299. When the fixed panes already fill
// the bar, the share is 0.
CRect CStatusBar::GetItemRect(int index) const {
    if (index < 0 || size_t(index) >= panes_.size()) return CRect();
    CRect r;
    GetClientRect(&r);
    int fixed = 0, stretching = 0;
    for (const Pane& p : panes_) p.width < 0 ? ++stretching : fixed += p.width + kPaneGap;
    const int share = stretching ? std::max(0, r.Width() - fixed) / stretching : 0;
    int x = 0;
    // The loop needs no end condition: index was checked against the pane count above, so it
    // returns at the latest on the last pane.
    for (size_t i = 0;; ++i) {
        const int w = panes_[i].width < 0 ? std::max(0, share - kPaneGap) : panes_[i].width;
        if (i == size_t(index)) return CRect(x + kPaneGap / 2, 2, x + kPaneGap / 2 + w, r.bottom - 2);
        x += w + kPaneGap;
    }
}

void CStatusBar::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(240, 240, 240));
    dc.SetBkMode(TRANSPARENT);
    if (GetFont()) dc.SelectObject(GetFont());
    for (size_t i = 0; i < panes_.size(); ++i) {
        const CRect pane = GetItemRect(int(i));
        dc.Draw3dRect(&pane, RGB(160, 160, 160), RGB(255, 255, 255));
        CRect text = pane;
        text.DeflateRect(kPaneMargin, 0);
        dc.DrawText(panes_[i].text, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
}

// --- frames -------------------------------------------------------------------------------------

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
    std::wstring title;
    CStringLoader::LoadString(title, resourceId);
    CRect r(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    if (!CreateEx(0, title, style, r, parent, resourceId)) return 0;
    // The menu comes before the layout because the menu bar takes its height from the client area.
    LoadFrameMenu(resourceId);
    RecalcLayout();
    return 1;
}

// Docks a bar here. A bar listed by another frame is taken out there first, so no two frames place
// the same bar. Adding a bar again keeps its place in the list, and that place decides which strip
// it gets.
void CFrameWnd::AddControlBar(CControlBar* bar) {
    if (bar->dockFrame_ && bar->dockFrame_ != this) bar->dockFrame_->ForgetControlBar(bar);
    bar->dockFrame_ = this;
    if (std::find(bars_.begin(), bars_.end(), bar) == bars_.end()) bars_.push_back(bar);
    RecalcLayout();
}
void CFrameWnd::RemoveControlBar(CControlBar* bar) {
    ForgetControlBar(bar);
    RecalcLayout();
}
// Unlinks without a new layout, because a bar's destructor calls it too. RemoveControlBar is the
// variant that also gives the space back at once.
void CFrameWnd::ForgetControlBar(CControlBar* bar) {
    if (bar->dockFrame_ == this) bar->dockFrame_ = nullptr;
    bars_.erase(std::remove(bars_.begin(), bars_.end(), bar), bars_.end());
}
// Bars may outlive the frame. Clearing their pointer here keeps ~CControlBar from calling into a
// destroyed frame; the reverse case is handled by that destructor.
CFrameWnd::~CFrameWnd() {
    for (CControlBar* bar : bars_) bar->dockFrame_ = nullptr;
}
CControlBar::~CControlBar() {
    if (dockFrame_) dockFrame_->ForgetControlBar(this);
}

void CFrameWnd::RecalcLayout() {
    CRect r;
    GetClientRect(&r);
    r.top += ui::PlaceMenuBar(this, r);
    LayoutBarsIn(r);
}

// Cuts a strip off the remaining rectangle for each docked bar, in list order, so earlier bars get
// the longer edges. From 800 x 600, a top bar of 32, a bottom bar of 20 and then a left bar of 100
// leave (100, 32) ... (800, 580). Hidden and floating bars take no space, and a bar without an
// alignment bit is not moved.
void CFrameWnd::LayoutBarsIn(CRect r) {
    for (CControlBar* bar : bars_) {
        // A bar counts when it is not hidden itself, also while the frame is not yet shown.
        QWidget* w = ui::WidgetOf(bar);
        if (!bar->GetSafeHwnd() || !w || w->isHidden() || bar->IsFloating()) continue;
        const int d = bar->GetDepth();
        const DWORD s = bar->GetBarStyle();
        if (s & CBRS_ALIGN_TOP)
            bar->MoveWindow(CRect(r.left, r.top, r.right, r.top + d)), r.top += d;
        else if (s & CBRS_ALIGN_BOTTOM)
            bar->MoveWindow(CRect(r.left, r.bottom - d, r.right, r.bottom)), r.bottom -= d;
        else if (s & CBRS_ALIGN_LEFT)
            bar->MoveWindow(CRect(r.left, r.top, r.left + d, r.bottom)), r.left += d;
        else if (s & CBRS_ALIGN_RIGHT)
            bar->MoveWindow(CRect(r.right - d, r.top, r.right, r.bottom)), r.right -= d;
    }
    inner_ = r;
    // content_ wins over the active view, so in a main frame with a client window the client fills
    // the area.
    CWnd* content = content_ ? content_ : activeView_;
    if (content && content->GetSafeHwnd()) content->MoveWindow(r);
}

void CFrameWnd::SetActiveView(CView* view) {
    activeView_ = view;
    if (view) view->SetFocus();
}

CDocument* CFrameWnd::GetActiveDocument() const {
    return activeView_ ? activeView_->GetDocument() : nullptr;
}

BOOL CFrameWnd::OnCommand(WPARAM, LPARAM) { return 0; }

// Shows a prompt in the first pane of the status bar and puts the old text back when given an
// empty string. The pane is saved on the first prompt only: with "Ready" showing, the prompts
// "Open" and "Save" followed by "" bring back "Ready", not "Open". If several status bars have a
// window, the last one is used. Returns 0 without one.
BOOL CFrameWnd::SetMessageText(const std::wstring& text) {
    CStatusBar* status = nullptr;
    for (CControlBar* bar : bars_)
        if (auto* s = dynamic_cast<CStatusBar*>(bar); s && s->GetSafeHwnd()) status = s;
    if (!status) return 0;
    if (text.empty()) {
        if (prompting_) status->SetPaneText(0, beforePrompt_);
        prompting_ = false;
        return 1;
    }
    if (!prompting_) beforePrompt_ = status->GetPaneText(0);
    prompting_ = true;
    status->SetPaneText(0, text);
    return 1;
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETMESSAGESTRING) {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        return SetMessageText(text ? text : L"");
    }
    // Just commands with code 0 and no control handle are offered to the document; what it
    // declines, and all other messages, go on to the frame's own handling.
    if (message == WM_COMMAND && HIWORD(wParam) == 0 && lParam == 0) {
        // Command routing: the active view's document first, then the frame's own map.
        if (activeView_ && activeView_->GetSafeHwnd()) {
            CDocument* doc = activeView_->GetDocument();
            if (doc && doc->OnCmdMsg(LOWORD(wParam))) return 0;
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// Runs the first update for those of the document's views that live in this frame, as other frames
// may show the same document. The first one found becomes active if there is no active view yet.
void CFrameWnd::InitialUpdateFrame(CDocument* doc, BOOL makeVisible) {
    if (doc)
        for (CView* v : doc->GetViews())
            if (v->GetParentFrame() == this) {
                if (!activeView_) SetActiveView(v);
                v->OnInitialUpdate();
            }
    RecalcLayout();
    if (makeVisible) ShowWindow(SW_SHOW);
}

// Like the plain frame, but with a client window between the frame and its children. content_ has
// to point at it before RecalcLayout, which then sizes it to the area inside the bars; client_
// keeps the ownership.
BOOL CMDIFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
    std::wstring title;
    CStringLoader::LoadString(title, resourceId);
    CRect r(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    if (!CreateEx(0, title, style, r, parent, resourceId)) return 0;
    client_ = OnCreateClient();
    client_->CreateEx(0, L"", WS_CHILD | WS_VISIBLE, r, this, 0xE900);
    content_ = client_.get();
    LoadFrameMenu(resourceId);
    RecalcLayout();
    return 1;
}

std::unique_ptr<CWnd> CMDIFrameWnd::OnCreateClient() {
    // The client's empty area has the application-workspace grey.
    struct Client : CWnd {
        BOOL OnEraseBkgnd(CDC* dc) override {
            CRect r;
            GetClientRect(&r);
            dc->FillSolidRect(&r, RGB(171, 171, 171));
            return 1;
        }
    };
    return std::make_unique<Client>();
}

// Surviving children lose their frame pointer, which makes their OnDestroy return at once and not
// reach into a destroyed list.
CMDIFrameWnd::~CMDIFrameWnd() {
    for (CMDIChildWnd* c : children_) c->frame_ = nullptr;
}

void CMDIFrameWnd::RecalcLayout() {
    CFrameWnd::RecalcLayout();
    // The maximized child and the icons follow the client's size.
    if (!client_ || !client_->GetSafeHwnd()) return;
    CRect r;
    client_->GetClientRect(&r);
    for (CMDIChildWnd* c : children_)
        if (c->IsZoomed() && c->GetSafeHwnd()) {
            CRect now;
            c->GetWindowRect(&now);
            client_->ScreenToClient(&now);
            // Moving a window to the place it already has is skipped. The comparison needs both
            // rectangles in client coordinates, hence the conversion above.
            if (now != r) c->MoveWindow(r);
        }
    MDIIconArrange();
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive() const { return active_; }

CMDIChildWnd* CMDIFrameWnd::MDIGetActive(BOOL* maximized) const {
    if (maximized) *maximized = active_ && active_->IsZoomed();
    return active_;
}

namespace {
CRect RectInParent(CWnd* w) {
    CRect r;
    w->GetWindowRect(&r);
    if (CWnd* parent = w->GetParent()) parent->ScreenToClient(&r);
    return r;
}
}  // namespace

// Makes the child fill the client area. Its rectangle is saved when it comes from the normal state
// but not from an icon, so normalRect_ keeps the place to return to. state_ must change before
// RecalcLayout, because a maximized child shows no caption and its content then gets the whole
// client.
void CMDIFrameWnd::MDIMaximize(CMDIChildWnd* child) {
    if (!child || !client_ || child->IsZoomed()) return;
    // Only one child is maximized.
    for (CMDIChildWnd* c : children_)
        if (c != child && c->IsZoomed()) MDIRestore(c);
    if (child->state_ == CMDIChildWnd::State::normal) child->normalRect_ = RectInParent(child);
    child->state_ = CMDIChildWnd::State::maximized;
    child->restoreToMaximized_ = false;
    CRect r;
    client_->GetClientRect(&r);
    child->MoveWindow(r);
    child->RecalcLayout();
    child->BringWindowToTop();
    child->CWnd::ShowWindow(SW_SHOW);
    child->Invalidate();
    MDIIconArrange();
    ui::UpdateChildButtons(this);
}

// Leads an icon or a maximized child back. An icon that was maximized before becomes maximized
// again, and needs a second restore to reach its normal rectangle.
void CMDIFrameWnd::MDIRestore(CMDIChildWnd* child) {
    if (!child || child->state_ == CMDIChildWnd::State::normal) return;
    if (child->IsIconic() && child->restoreToMaximized_) {
        MDIMaximize(child);  // its normal rectangle stays the one from before
        return;
    }
    child->state_ = CMDIChildWnd::State::normal;
    child->MoveWindow(child->normalRect_);
    child->RecalcLayout();
    child->Invalidate();
    MDIIconArrange();
    ui::UpdateChildButtons(this);
}

void CMDIFrameWnd::MDIMinimize(CMDIChildWnd* child) {
    if (!child || child->IsIconic()) return;
    if (child->state_ == CMDIChildWnd::State::normal) child->normalRect_ = RectInParent(child);
    // Read before state_ changes on the next line, as afterwards the child no longer counts as
    // maximized.
    child->restoreToMaximized_ = child->IsZoomed() != 0;
    child->state_ = CMDIChildWnd::State::minimized;
    child->CWnd::ShowWindow(SW_SHOW);
    MDIIconArrange();
    child->Invalidate();
    ui::UpdateChildButtons(this);
}

// Lines the icons up from the bottom left and starts a new row above when the next one would not
// fit. With icons 160 wide in a client of 400, two fit, since 320 + 160 exceeds 400. The x > 0
// test puts at least one icon in a row even if the client is narrower than an icon.
void CMDIFrameWnd::MDIIconArrange() {
    if (!client_ || !client_->GetSafeHwnd()) return;
    CRect r;
    client_->GetClientRect(&r);
    int x = 0, y = r.bottom;
    for (CMDIChildWnd* c : children_) {
        if (!c->IsIconic() || !c->GetSafeHwnd()) continue;
        const int h = CMDIChildWnd::kCaptionHeight + 2 * CMDIChildWnd::kThinBorder;
        if (x > 0 && x + kIconWidth > r.right) x = 0, y -= h;
        const CRect icon(x, y - h, x + kIconWidth, y);
        if (RectInParent(c) != icon) c->MoveWindow(icon);
        x += kIconWidth;
    }
}

// Makes the child active, tells both children, moves the maximized state over, and then brings up
// window, menu and focus. The old child's state is read first, because the message handlers below
// may change it. An icon does not take over the maximized state.
void CMDIFrameWnd::MDIActivate(CMDIChildWnd* child) {
    if (!child) return;
    CMDIChildWnd* old = active_;
    // A maximized active child hands its state to the one that becomes active.
    const bool handOver = old && old != child && old->IsZoomed() && !child->IsIconic();
    active_ = child;
    if (old != child) {
        // Both children hear of the change, the one losing first.
        const WPARAM losing = reinterpret_cast<WPARAM>(old ? old->GetSafeHwnd() : nullptr);
        const LPARAM gaining = reinterpret_cast<LPARAM>(child->GetSafeHwnd());
        if (old && old->GetSafeHwnd()) old->SendMessage(WM_MDIACTIVATE, losing, gaining);
        // The handler may have activated or destroyed a child, so the rest runs only while this
        // one is still the active one. active_ is compared first, so child is not dereferenced
        // once it has been replaced; the second message gets the same check.
        if (active_ != child || !child->GetSafeHwnd()) return;
        child->SendMessage(WM_MDIACTIVATE, losing, gaining);
        if (active_ != child || !child->GetSafeHwnd()) return;
    }
    // The captions show which child is active.
    if (old && old != child && old->GetSafeHwnd()) old->Invalidate();
    // MDIMaximize restores the previously maximized child itself, so there is no separate step for
    // the old one.
    if (handOver) MDIMaximize(child);
    child->Invalidate();
    child->BringWindowToTop();
    child->CWnd::ShowWindow(SW_SHOW);
    UpdateFrameMenu();
    if (child->GetActiveView()) child->GetActiveView()->SetFocus();
}

std::vector<CMDIChildWnd*> CMDIFrameWnd::GetChildFrames() const { return children_; }

// Divides the client among the visible children that are not icons: side by side if vertical, else
// one above the other. Maximized ones are restored first so that they can take part. The last tile
// takes the rounding rest: three in a width of 400 get 133, 133 and 134.
void CMDIFrameWnd::MDITile(bool vertical) {
    // Icons keep their row, which the tiles leave free.
    std::vector<CMDIChildWnd*> shown;
    bool icons = false;
    for (CMDIChildWnd* c : children_) {
        if (c->IsZoomed()) MDIRestore(c);
        if (c->IsIconic()) icons = true;
        else if (c->IsWindowVisible()) shown.push_back(c);
    }
    if (shown.empty() || !client_) return;
    CRect r;
    client_->GetClientRect(&r);
    if (icons) r.bottom = std::max(r.top, r.bottom - CMDIChildWnd::kCaptionHeight - 2);
    const int n = int(shown.size());
    for (int i = 0; i < n; ++i) {
        if (vertical) {
            const int w = r.Width() / n;
            shown[size_t(i)]->MoveWindow(
                    CRect(i * w, 0, i == n - 1 ? r.right : (i + 1) * w, r.bottom));
        } else {
            const int h = r.Height() / n;
            shown[size_t(i)]->MoveWindow(
                    CRect(0, i * h, r.right, i == n - 1 ? r.bottom : (i + 1) * h));
        }
    }
}

// Places the children at two thirds of the client size, each 24 pixels further right and down. k
// counts the placed ones only, so hidden children and icons leave no gap in the steps.
void CMDIFrameWnd::MDICascade() {
    if (!client_) return;
    CRect r;
    client_->GetClientRect(&r);
    int k = 0;
    for (CMDIChildWnd* c : children_) {
        if (c->IsZoomed()) MDIRestore(c);
        if (!c->IsWindowVisible() || c->IsIconic()) continue;
        c->MoveWindow(
                CRect(k * 24, k * 24, k * 24 + r.Width() * 2 / 3, k * 24 + r.Height() * 2 / 3));
        c->BringWindowToTop();
        ++k;
    }
}

// OnDestroy returns at once if the child was already unlinked from its frame, so running it again
// here does no harm to the list.
CMDIChildWnd::~CMDIChildWnd() { OnDestroy(); }

// Creates the window inside the frame's client area, not in the frame itself. The child joins the
// list after its window exists, so a failed creation leaves the frame unchanged. Without
// WS_VISIBLE it is not activated, and the caller does that later.
BOOL CMDIChildWnd::Create(CMDIFrameWnd* frame, const std::wstring& title, const RECT& rect,
                          DWORD style) {
    if (!frame || !frame->GetClient()) return 0;
    if (!CreateEx(0, title, style | WS_CHILD, rect, frame->GetClient(), 0)) return 0;
    frame_ = frame;
    frame->children_.push_back(this);
    frame->OnMDIChildCreated(this);
    if (style & WS_VISIBLE) frame->MDIActivate(this);
    return 1;
}

// Sends the state commands through the frame, which keeps the rectangles and the one-maximized
// rule. As in the platform call, the result is whether the window was visible before. A child
// without a frame is handled as an ordinary window.
BOOL CMDIChildWnd::ShowWindow(int cmd) {
    const BOOL was = IsWindowVisible();
    if (!frame_) return CWnd::ShowWindow(cmd);
    switch (cmd) {
    case SW_SHOWMAXIMIZED: frame_->MDIMaximize(this); return was;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED: frame_->MDIMinimize(this); return was;
    case SW_RESTORE:
        frame_->MDIRestore(this);
        // MDIRestore returns early for a child that is already normal, so a hidden one still has
        // to be shown here.
        CWnd::ShowWindow(SW_SHOW);
        return was;
    default: return CWnd::ShowWindow(cmd);
    }
}

// For an icon or a maximized child this is the saved rectangle, not the one it occupies now.
CRect CMDIChildWnd::GetNormalRect() const {
    if (state_ != State::normal) return normalRect_;
    return RectInParent(const_cast<CMDIChildWnd*>(this));
}

void CMDIChildWnd::MDIActivate() {
    if (frame_) frame_->MDIActivate(this);
}

namespace {
// WS_CAPTION consists of two bits, one of them the plain border, so both must be present; a
// nonzero test would take a bordered window for a captioned one.
bool HasCaption(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION; }
int BorderOf(DWORD style) {
    return style & WS_THICKFRAME ? CMDIChildWnd::kSizingBorder : CMDIChildWnd::kThinBorder;
}
}  // namespace

bool CMDIChildWnd::ShowsCaption() const { return HasCaption(GetStyle()) && !IsZoomed(); }

// The area left for bars and content. A child without a visible caption, such as a maximized one,
// gives its whole client area. The top is limited to the bottom, so a very low window yields an
// empty area and not an inverted one.
CRect CMDIChildWnd::GetInsideRect() const {
    CRect r;
    GetClientRect(&r);
    if (!ShowsCaption()) return r;
    const int b = BorderOf(GetStyle());
    r.DeflateRect(b, b);
    r.top = std::min(r.bottom, r.top + kCaptionHeight);
    return r;
}

CRect CMDIChildWnd::GetCaptionRect() const {
    if (!ShowsCaption()) return CRect();
    CRect r;
    GetClientRect(&r);
    const int b = IsIconic() ? kThinBorder : BorderOf(GetStyle());
    return CRect(r.left + b, r.top + b, r.right - b, r.top + b + kCaptionHeight);
}

// Rectangle of button 0 (minimize) or 1 (maximize), empty if the style lacks it or no caption
// shows. With the caption ending at x = 300, maximize spans 279 ... 297 and minimize 259 ... 277;
// without a maximize box, minimize moves to 279 ... 297. Drawing and hit testing both use this, so
// they agree.
CRect CMDIChildWnd::GetCaptionButtonRect(int button) const {
    const DWORD want = button == 0 ? WS_MINIMIZEBOX : WS_MAXIMIZEBOX;
    if (!(GetStyle() & want) || button < 0 || button > 1) return CRect();
    const CRect c = GetCaptionRect();
    if (c.IsRectEmpty()) return CRect();
    // From the right: maximize, then minimize.
    const int w = 18, h = 16, top = c.top + (c.Height() - h) / 2;
    const int right = c.right - 3 - (button == 0 && (GetStyle() & WS_MAXIMIZEBOX) ? w + 2 : 0);
    return CRect(right - w, top, right, top + h);
}

void CMDIChildWnd::RecalcLayout() {
    // An icon keeps its content as it was: only the caption shows.
    if (!IsIconic()) LayoutBarsIn(GetInsideRect());
}

LRESULT CMDIChildWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (ShowsCaption() && TrackNonClient(message, lParam)) return 0;
    // The handler may destroy this object, so the handle is kept in a local and looked up again
    // before any member is touched.
    const HWND self = GetSafeHwnd();
    const LRESULT result = CFrameWnd::WindowProc(message, wParam, lParam);
    // Drawn over what the frame painted: the caption and border lie outside every child.
    if (message == WM_PAINT && CWnd::FromHandle(self) == this && ShowsCaption()) {
        CPaintDC dc(this);
        DrawNonClient(dc);
    }
    return result;
}

void CMDIChildWnd::DrawNonClient(CDC& dc) {
    CRect r;
    GetClientRect(&r);
    const int b = IsIconic() ? kThinBorder : BorderOf(GetStyle());
    const CRect caption = GetCaptionRect();
    // The border strips around the caption and the inside.
    dc.FillSolidRect(r.left, r.top, r.Width(), b, kBorderFace);
    dc.FillSolidRect(r.left, r.bottom - b, r.Width(), b, kBorderFace);
    dc.FillSolidRect(r.left, r.top, b, r.Height(), kBorderFace);
    dc.FillSolidRect(r.right - b, r.top, b, r.Height(), kBorderFace);
    if (b > 1)
        dc.Draw3dRect(&r, RGB(255, 255, 255), RGB(64, 64, 64));
    else
        dc.Draw3dRect(&r, RGB(64, 64, 64), RGB(64, 64, 64));
    // Depends on the frame's active child, which is why MDIActivate invalidates both the old and
    // the new one.
    const bool active = frame_ && frame_->MDIGetActive() == this;
    dc.FillSolidRect(&caption, active ? kActiveCaption : kInactiveCaption);
    int textLeft = caption.left + 4;
    // The icon's pixels are copied into an image and drawn at the system's small icon size,
    // centred in the caption; the title then starts to its right.
    if (const ui::IconPicture* icon = GetIcon(0); icon && !icon->Empty()) {
        QImage image(icon->width, icon->height, QImage::Format_ARGB32);
        for (int y = 0; y < icon->height; ++y)
            for (int x = 0; x < icon->width; ++x)
                image.setPixel(x, y, icon->argb[size_t(y * icon->width + x)]);
        const int size = GetSystemMetrics(SM_CXSMICON);
        if (QPainter* p = ui::PainterOf(dc))
            p->drawImage(QRect(caption.left + 3, caption.top + (caption.Height() - size) / 2, size,
                               size),
                         image);
        textLeft = caption.left + 3 + size + 4;
    }
    CFont font;
    font.CreateFont(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"");
    CFont* old = dc.SelectObject(&font);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.SetBkMode(TRANSPARENT);
    CRect text(textLeft, caption.top, caption.right - 2, caption.bottom);
    // The title ends 2 pixels before the leftmost button present; longer text gets an ellipsis.
    for (int button = 0; button < 2; ++button)
        if (const CRect b2 = GetCaptionButtonRect(button); !b2.IsRectEmpty())
            text.right = std::min(text.right, b2.left - 2);
    dc.DrawText(GetWindowText(), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
    // The font is a local object, so the previous one is selected again before it goes away.
    dc.SelectObject(old);
    // The buttons: a bar (minimize), a box (maximize), two boxes (restore).
    for (int button = 0; button < 2; ++button) {
        const CRect k = GetCaptionButtonRect(button);
        if (k.IsRectEmpty()) continue;
        dc.FillSolidRect(&k, kBorderFace);
        dc.Draw3dRect(&k, RGB(255, 255, 255), RGB(64, 64, 64));
        const COLORREF ink = RGB(0, 0, 0);
        // The same two positions serve for restoring: minimize on an icon, maximize on a maximized
        // child. TrackNonClient makes the same choice when the button is pressed.
        const bool restore = (button == 0 && IsIconic()) || (button == 1 && IsZoomed());
        if (button == 0 && !restore) {
            dc.FillSolidRect(k.left + 4, k.bottom - 5, k.Width() - 9, 2, ink);
        } else if (!restore) {
            const CRect box(k.left + 4, k.top + 3, k.right - 5, k.bottom - 4);
            dc.FillSolidRect(box.left, box.top, box.Width(), 2, ink);
            CBrush pen(ink);
            dc.FrameRect(&box, &pen);
        } else {
            CBrush pen(ink);
            const CRect back(k.left + 7, k.top + 3, k.right - 4, k.bottom - 7);
            const CRect front(k.left + 4, k.top + 6, k.right - 7, k.bottom - 4);
            dc.FrameRect(&back, &pen);
            dc.FillSolidRect(&front, kBorderFace);
            dc.FrameRect(&front, &pen);
            dc.FillSolidRect(front.left, front.top, front.Width(), 2, ink);
        }
    }
}

// Handles the mouse on caption and border, since these are drawn in the client area and get
// ordinary client messages. True means the message is used up. A press on a button acts at once,
// one on the caption or an edge starts a drag, and moves and the release count only while
// dragging_ is set.
bool CMDIChildWnd::TrackNonClient(UINT message, LPARAM lParam) {
    CPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    // A double click on the caption maximizes a normal child and restores the others.
    if (message == WM_LBUTTONDBLCLK && frame_ && GetCaptionRect().PtInRect(at) &&
        GetCaptionButtonRect(0).PtInRect(at) == 0 && GetCaptionButtonRect(1).PtInRect(at) == 0) {
        if (state_ == State::normal && (GetStyle() & WS_MAXIMIZEBOX))
            frame_->MDIMaximize(this);
        else
            frame_->MDIRestore(this);
        return true;
    }
    if (message != WM_LBUTTONDOWN && message != WM_MOUSEMOVE && message != WM_LBUTTONUP)
        return false;
    if (message == WM_LBUTTONDOWN) {
        // The inside belongs to the content. An icon has no inside, so its whole surface is tested
        // as caption and buttons.
        if (!IsIconic() && GetInsideRect().PtInRect(at)) return false;
        for (int button = 0; button < 2 && frame_; ++button)
            if (GetCaptionButtonRect(button).PtInRect(at)) {
                CMDIFrameWnd* frame = frame_;
                if (button == 0)
                    IsIconic() ? frame->MDIRestore(this) : frame->MDIMinimize(this);
                else
                    IsZoomed() ? frame->MDIRestore(this) : frame->MDIMaximize(this);
                MDIActivate();
                return true;
            }
        // One bit per edge: left 1, top 2, right 4, bottom 8. A corner sets two, so top left is 3,
        // and 0 means that the window is moved and not resized.
        int edges = 0;
        if ((GetStyle() & WS_THICKFRAME) && !IsIconic()) {
            CRect r;
            GetClientRect(&r);
            if (at.x < r.left + kSizingBorder) edges |= 1;
            if (at.y < r.top + kSizingBorder) edges |= 2;
            if (at.x >= r.right - kSizingBorder) edges |= 4;
            if (at.y >= r.bottom - kSizingBorder) edges |= 8;
        }
        if (!edges && !GetCaptionRect().PtInRect(at)) return false;
        MDIActivate();
        dragging_ = true;
        dragEdges_ = edges;
        // The drag is measured in screen coordinates, because client coordinates shift along with
        // the window being moved. The start rectangle is held in the parent's coordinates, which
        // MoveWindow takes.
        ClientToScreen(&at);
        dragFrom_ = at;
        GetWindowRect(&dragStart_);
        if (CWnd* parent = GetParent()) parent->ScreenToClient(&dragStart_);
        // With the capture, moves and the release still arrive when the pointer leaves the child.
        SetCapture();
        return true;
    }
    if (!dragging_) return false;
    if (message == WM_LBUTTONUP) {
        dragging_ = false;
        ReleaseCapture();
        return true;
    }
    ClientToScreen(&at);
    const int dx = at.x - dragFrom_.x, dy = at.y - dragFrom_.y;
    // Computed from the start rectangle and the total distance, so rounding or limits of earlier
    // moves do not add up.
    CRect r = dragStart_;
    if (dragEdges_ == 0) {
        r.OffsetRect(dx, dy);
    } else {
        // Never smaller than the caption and borders.
        const int minW = 2 * kSizingBorder + 40, minH = 2 * kSizingBorder + kCaptionHeight;
        // The limit holds the opposite edge still. With a border of 4, minW is 48: dragging the
        // left edge of 100 ... 300 by 300 gives min(400, 252) = 252, and the right edge stays at
        // 300.
        if (dragEdges_ & 1) r.left = std::min(r.left + dx, r.right - minW);
        if (dragEdges_ & 4) r.right = std::max(r.right + dx, r.left + minW);
        if (dragEdges_ & 2) r.top = std::min(r.top + dy, r.bottom - minH);
        if (dragEdges_ & 8) r.bottom = std::max(r.bottom + dy, r.top + minH);
    }
    MoveWindow(r);
    return true;
}

BOOL CMDIChildWnd::PreTranslateMessage(MSG* msg) {
    // A click into a child frame activates it.
    if (frame_ && (msg->message == WM_LBUTTONDOWN || msg->message == WM_RBUTTONDOWN) &&
        frame_->MDIGetActive() != this)
        frame_->active_ = this;
    return 0;
}

// Takes the child out of its frame and picks a successor. It can run more than once; clearing
// frame_ makes the later runs do nothing.
void CMDIChildWnd::OnDestroy() {
    if (!frame_) return;
    frame_->OnMDIChildDestroying(this);
    // The frame's hook runs foreign code that may already have unlinked this child, so frame_ is
    // tested again.
    if (!frame_) return;
    auto& kids = frame_->children_;
    // Removed from the list before anything is arranged or maximized, so that the frame no longer
    // moves or restores the child that is going away.
    kids.erase(std::remove(kids.begin(), kids.end(), this), kids.end());
    CMDIFrameWnd* frame = frame_;
    frame_ = nullptr;
    if (frame->active_ != this) {
        frame->MDIIconArrange();
        return;
    }
    // The child created last among the remaining ones becomes active, or none if the list is
    // empty.
    frame->active_ = kids.empty() ? nullptr : kids.back();
    if (frame->GetSafeHwnd()) frame->UpdateFrameMenu();
    // The next active child keeps the frame's maximized look.
    if (IsZoomed() && frame->active_ && !frame->active_->IsIconic()) frame->MDIMaximize(frame->active_);
    frame->MDIIconArrange();
}

// --- document templates ---------------------------------------------------------------------------

CDocTemplate::CDocTemplate(UINT resourceId, DocFactory doc, FrameFactory frame, ViewFactory view)
    : resourceId_(resourceId), docFactory_(std::move(doc)), frameFactory_(std::move(frame)),
      viewFactory_(std::move(view)) {}

// Each round removes one entry through RemoveDocument, so the teardown order of views, frames and
// document applies here as well.
CDocTemplate::~CDocTemplate() {
    while (!entries_.empty()) RemoveDocument(entries_.back().doc.get());
}

// Makes a document with its frame and view, or the document alone if a factory for either is
// missing. On failure the early returns clean up by themselves: locals die in reverse order of
// declaration, the view first, then the frame, then the document in e.
CDocument* CDocTemplate::OpenDocumentFile(const wchar_t*, BOOL makeVisible) {
    Entry e;
    e.doc = docFactory_ ? docFactory_() : nullptr;
    if (!e.doc) return nullptr;
    e.doc->template_ = this;
    if (!e.doc->OnNewDocument()) return nullptr;
    std::unique_ptr<CFrameWnd> frame = frameFactory_ ? frameFactory_() : nullptr;
    std::unique_ptr<CView> view = viewFactory_ ? viewFactory_() : nullptr;
    if (frame && view) {
        auto* main = dynamic_cast<CMDIFrameWnd*>(AfxGetMainWnd());
        bool made = false;
        // Under a main frame with child support the new frame becomes its child, otherwise a
        // top-level window. The menu resource is set before Create, because a child created
        // visible is activated there and the frame's menu is updated.
        if (auto* child = dynamic_cast<CMDIChildWnd*>(frame.get()); child && main)
            made = (child->SetMenuResource(resourceId_),
                    child->Create(main, e.doc->GetTitle(), m_defaultRect, m_childStyle) != 0);
        else
            made = frame->CreateEx(0, e.doc->GetTitle(), WS_OVERLAPPEDWINDOW, m_defaultRect,
                                   nullptr, 0) != 0;
        if (!made) return nullptr;
        CWnd* parent = frame->OnCreateViewParent();
        CRect r;
        if (parent) parent->GetClientRect(&r);
        if (!parent || !view->Create(L"", WS_CHILD | WS_VISIBLE, r, parent, 0xE900))
            return nullptr;
        // The document is bound before the first update, since InitialUpdateFrame finds the views
        // through the document's list.
        view->SetDocument(e.doc.get());
        frame->SetActiveView(view.get());
        frame->OnDocumentBound();
        frame->InitialUpdateFrame(e.doc.get(), makeVisible);
        if (makeVisible)
            if (auto* child = dynamic_cast<CMDIChildWnd*>(frame.get())) child->MDIActivate();
        e.frames.push_back(std::move(frame));
        e.views.push_back(std::move(view));
    }
    CDocument* doc = e.doc.get();
    // The entry is added last, so GetFrameOf does not find this document while the hooks and the
    // initial update above are running.
    entries_.push_back(std::move(e));
    return doc;
}

CDocTemplate::Entry* CDocTemplate::Find(CDocument* doc) {
    for (Entry& e : entries_)
        if (e.doc.get() == doc) return &e;
    return nullptr;
}

// Makes a document without a window; CreateNewFrame can add one or more later. A document whose
// OnNewDocument fails is deleted and not listed.
CDocument* CDocTemplate::CreateNewDocument() {
    std::unique_ptr<CDocument> doc = docFactory_ ? docFactory_() : nullptr;
    if (!doc) return nullptr;
    doc->template_ = this;
    if (!doc->OnNewDocument()) return nullptr;
    CDocument* made = doc.get();
    AddDocument(std::move(doc));
    return made;
}

// Adds another frame and view to a document this template already holds. Unlike OpenDocumentFile
// it does no initial update and does not activate, so the caller has to call InitialUpdateFrame.
// Null is returned for a foreign document, a missing main frame, or a factory that does not give a
// child frame and a view.
CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc, CMDIFrameWnd* main) {
    Entry* e = Find(doc);
    if (!e || !main) return nullptr;
    std::unique_ptr<CFrameWnd> frame = frameFactory_ ? frameFactory_() : nullptr;
    std::unique_ptr<CView> view = viewFactory_ ? viewFactory_() : nullptr;
    auto* child = dynamic_cast<CMDIChildWnd*>(frame.get());
    if (!child || !view) return nullptr;
    child->SetMenuResource(resourceId_);
    if (!child->Create(main, doc->GetTitle(), m_defaultRect, m_childStyle)) return nullptr;
    CWnd* parent = frame->OnCreateViewParent();
    CRect r;
    if (parent) parent->GetClientRect(&r);
    if (!parent || !view->Create(L"", WS_CHILD | WS_VISIBLE, r, parent, 0xE900)) {
        frame->DestroyWindow();
        return nullptr;
    }
    view->SetDocument(doc);
    frame->SetActiveView(view.get());
    frame->OnDocumentBound();
    CFrameWnd* made = frame.get();
    e->frames.push_back(std::move(frame));
    e->views.push_back(std::move(view));
    return made;
}

// Closes one frame with its view and leaves the document open, even if this was its last window.
// The view is recognised by its parent frame, so it must be found while the frame's window still
// exists. A frame this template does not own is ignored.
void CDocTemplate::DestroyFrame(CFrameWnd* frame) {
    for (Entry& e : entries_)
        for (size_t i = 0; i < e.frames.size(); ++i) {
            if (e.frames[i].get() != frame) continue;
            // The frame's view goes first, then the frame.
            for (auto v = e.views.begin(); v != e.views.end(); ++v)
                if ((*v)->GetParentFrame() == frame) {
                    if ((*v)->GetSafeHwnd()) (*v)->DestroyWindow();
                    e.views.erase(v);
                    break;
                }
            if (frame->GetSafeHwnd()) frame->DestroyWindow();
            e.frames.erase(e.frames.begin() + static_cast<long>(i));
            return;
        }
}

// Takes ownership and lists the document without frames; null is ignored.
void CDocTemplate::AddDocument(std::unique_ptr<CDocument> doc) {
    if (!doc) return;
    doc->template_ = this;
    Entry e;
    e.doc = std::move(doc);
    entries_.push_back(std::move(e));
}

void CDocTemplate::RemoveDocument(CDocument* doc) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->doc.get() != doc) continue;
        // The entry is moved out of the list first, so a nested call for the same document during
        // the teardown finds nothing and returns.
        Entry e = std::move(*it);
        entries_.erase(it);
        // The views let go of the document while it is still alive, then views, frames and finally
        // the document are destroyed. This way no view outlives the frame it sits in.
        for (auto& v : e.views) v->SetDocument(nullptr);
        e.views.clear();
        e.frames.clear();
        return;
    }
}

std::vector<CDocument*> CDocTemplate::GetDocuments() const {
    std::vector<CDocument*> out;
    for (const auto& e : entries_) out.push_back(e.doc.get());
    return out;
}

// With several frames, this is the one opened first; a document without any gives null.
CFrameWnd* CDocTemplate::GetFrameOf(CDocument* doc) const {
    for (const auto& e : entries_)
        if (e.doc.get() == doc && !e.frames.empty()) return e.frames.front().get();
    return nullptr;
}

// --- static splitter ------------------------------------------------------------------------------

BOOL CSplitterWnd::CreateStatic(CWnd* parent, int rows, int cols, DWORD style, UINT id) {
    if (rows < 1 || cols < 1 || rows > 16 || cols > 16) return 0;
    CRect r;
    if (parent) parent->GetClientRect(&r);
    if (!CreateEx(0, L"", style | WS_CHILD, r, parent, id)) return 0;
    rows_ = rows, cols_ = cols;
    widths_.assign(size_t(cols), 0);
    heights_.assign(size_t(rows), 0);
    panes_.resize(size_t(rows * cols));
    return 1;
}

// Takes ownership of the pane and puts it into the cell, replacing what was there. The old pane
// goes before the new window is created, so a failure leaves the cell empty. A pane that already
// has a window is not created again.
BOOL CSplitterWnd::CreateView(int row, int col, std::unique_ptr<CWnd> pane, CSize size) {
    if (!pane || row < 0 || col < 0 || row >= rows_ || col >= cols_) return 0;
    DeleteView(row, col);
    if (!pane->GetSafeHwnd() &&
        !pane->Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, size.cx, size.cy), this,
                      UINT(0xE900 + row * 16 + col)))
        return 0;
    // The first positive size given for a column or row counts; later panes in it do not change
    // it, but SetColumnInfo and SetRowInfo do.
    if (size.cx > 0 && widths_[size_t(col)] == 0) widths_[size_t(col)] = size.cx;
    if (size.cy > 0 && heights_[size_t(row)] == 0) heights_[size_t(row)] = size.cy;
    panes_[size_t(row * cols_ + col)] = std::move(pane);
    RecalcLayout();
    return 1;
}

// An owned pane is destroyed, while an attached one is merely forgotten, because someone else owns
// it.
void CSplitterWnd::DeleteView(int row, int col) {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return;
    auto& pane = panes_[size_t(row * cols_ + col)];
    if (pane) pane->DestroyWindow();
    pane.reset();
    if (!attached_.empty()) attached_[size_t(row * cols_ + col)] = nullptr;
}

CWnd* CSplitterWnd::GetPane(int row, int col) const {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return nullptr;
    if (CWnd* owned = panes_[size_t(row * cols_ + col)].get()) return owned;
    // An attached pane may be gone before the splitter: it is looked up by its handle.
    const HWND attached = attached_.empty() ? nullptr : attached_[size_t(row * cols_ + col)];
    return attached ? CWnd::FromHandle(attached) : nullptr;
}

// Shows a pane owned elsewhere; it must already have a window that is a child of this splitter.
// The handle is stored and not the pointer, and attached_ gets its size on first use, which is why
// the other methods test it for empty.
BOOL CSplitterWnd::AttachPane(int row, int col, CWnd* pane) {
    if (!pane || !pane->GetSafeHwnd() || pane->GetParent() != this || row < 0 || col < 0 ||
        row >= rows_ || col >= cols_)
        return 0;
    DeleteView(row, col);
    attached_.resize(panes_.size(), nullptr);
    attached_[size_t(row * cols_ + col)] = pane->GetSafeHwnd();
    RecalcLayout();
    return 1;
}

// Stores the size without moving anything; RecalcLayout has to follow for it to show. The last
// column ignores its value, as it takes the rest.
void CSplitterWnd::SetColumnInfo(int col, int ideal, int) {
    if (col >= 0 && col < cols_) widths_[size_t(col)] = std::max(0, ideal);
}
void CSplitterWnd::SetRowInfo(int row, int ideal, int) {
    if (row >= 0 && row < rows_) heights_[size_t(row)] = std::max(0, ideal);
}

// Places the panes row by row. With a gap of 4, a client width of 300 and a first column of 100,
// the second column runs from 104 to 300. When the earlier ones already use up the room, the last
// gets 0 and not a negative size. Empty cells keep their space.
void CSplitterWnd::RecalcLayout() {
    CRect r;
    GetClientRect(&r);
    // Columns and rows take their ideal sizes; the last one takes the rest.
    int y = 0;
    for (int row = 0; row < rows_; ++row) {
        const int h = row == rows_ - 1 ? std::max(0, r.Height() - y) : heights_[size_t(row)];
        int x = 0;
        for (int col = 0; col < cols_; ++col) {
            const int w = col == cols_ - 1 ? std::max(0, r.Width() - x) : widths_[size_t(col)];
            if (CWnd* p = GetPane(row, col); p && p->GetSafeHwnd())
                p->MoveWindow(CRect(x, y, x + w, y + h));
            x += w + m_cxSplitterGap;
        }
        y += h + m_cySplitterGap;
    }
}
