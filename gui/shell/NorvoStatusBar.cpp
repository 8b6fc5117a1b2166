#include "gui/shell/NorvoStatusBar.h"

#include <cstring>

#include "gui/controls/BalloonHelp.h"
#include "gui/controls/ShellLook.h"
#include "gui/shell/EventTable.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

constexpr POINT kInitialAnchor{278, 10};
constexpr int kAnchorOffset = 38;
constexpr int kAutoAcknowledge = 0x100;  // the balloon acknowledges itself with OK

void EnsureStatusBarTemplate() {
    if (ui::AppModule().FindDialog(CNorvoStatusBar::IDD_STATUSBAR)) return;
    ui::DialogTemplate t;
    t.cx = 582, t.cy = 30;
    ui::AppModule().AddDialog(CNorvoStatusBar::IDD_STATUSBAR, t);
}

// What the bar needs of the event on screen, copied under the event lock.
struct TopEvent {
    int index = -1;
    int code = 0;
    int flags = 0;
    int acknowledgeSeconds = 0;
    EventCallbackFn ok = nullptr, retry = nullptr, cancel = nullptr;
    void* context = nullptr;
    std::wstring text;
};

bool TakeTopEvent(TopEvent& top) {
    plat::CriticalSectionLock lock(EventLock());
    EventTable* table = CurrentEventTable();
    if (!table) return false;
    const int index = table->FirstActiveIndex();
    if (index < 0) return false;
    const EventEntry& e = *table->At(index);
    top.index = index;
    top.code = e.code;
    top.flags = e.flags;
    top.acknowledgeSeconds = e.value;
    // With a literal text the OK slot holds that text, never an action.
    top.ok = (e.flags & EVENT_LITERAL_TEXT) ? nullptr : e.okAction;
    top.retry = e.retryAction;
    top.cancel = e.cancelAction;
    top.context = e.context;
    top.text = e.text;
    return true;
}

}  // namespace

CNorvoStatusBar::CNorvoStatusBar() = default;

CNorvoStatusBar::~CNorvoStatusBar() {
    SetStatusBarPostHook(nullptr);
    balloon_.reset();
    if (m_hWnd) DestroyWindow();
}

void CNorvoStatusBar::SetSystemId(const uint32_t id[4]) {
    std::memcpy(systemId_, id, sizeof systemId_);
}

BOOL CNorvoStatusBar::CreateBar(CWnd* frame) {
    EnsureStatusBarTemplate();
    if (!Create(frame, IDD_STATUSBAR, CBRS_ALIGN_BOTTOM, IDD_STATUSBAR)) return 0;
    if (!CreateBalloon()) return 0;
    const HWND bar = GetSafeHwnd();
    SetStatusBarPostHook([bar](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        ::PostMessage(bar, message, wParam, lParam);
    });
    return 1;
}

BOOL CNorvoStatusBar::CreateBalloon() {
    titleFont_ = std::make_unique<CFont>();
    contentFont_ = std::make_unique<CFont>();
    titleFont_->CreateFont(BALLOON_FONT_HEIGHT, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0,
                           GUI_FONT_FACE);
    contentFont_->CreateFont(BALLOON_FONT_HEIGHT, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                             0, 0, GUI_FONT_FACE);
    const int iconSize = std::max(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXSIZE));
    std::unique_ptr<Gdiplus::Bitmap> icon =
            Gdiplus::Bitmap::FromSystemIcon(Gdiplus::IDI_EXCLAMATION, iconSize);
    balloon_ = std::make_unique<CBalloonHelp>();
    balloon_->SetTextColor(RGB(255, 0, 0));
    balloon_->SetTitleFont(std::move(titleFont_));
    balloon_->SetContentFont(std::move(contentFont_));
    return balloon_->Create(L"", L"", kInitialAnchor, CBalloonHelp::OPT_TOPMOST, this, L"", 0,
                            icon.get());
}

void CNorvoStatusBar::ShowTopEvent() {
    TopEvent top;
    if (!balloon_ || !TakeTopEvent(top)) return;
    balloon_->SetContent(top.text);
    balloon_->SetEventButtons(top.flags, this);
    balloon_->SetAutoHide((top.flags & kAutoAcknowledge)
                                  ? uint64_t(std::max(0, top.acknowledgeSeconds)) * 1000
                                  : 0);
    balloon_->SetTitle(std::to_wstring(top.code));
    if (popupOpen_) {
        balloon_->SetAnchorPoint(CPoint(warningCellX_ + kAnchorOffset, 0), this);
        balloon_->Show();
        balloon_->UpdateWindow();
    }
    eventShown_ = true;
    okAction_ = top.ok;
    retryAction_ = top.retry;
    cancelAction_ = top.cancel;
    context_ = top.context;
    if (top.index != shownIndex_) {
        if (journal_) journal_(top.text);
        TraceFormatW(L"Display Balloon (%d)", top.code);
        if (TraceFeed* feed = TraceFeed::GetInstance())
            feed->SendEvent(TRACE_FEED_BALLOON, top.text, systemId_, top.code, 0, 0, 0, 0.0);
    }
    shownIndex_ = top.index;
}

void CNorvoStatusBar::HideBalloon() {
    eventShown_ = false;
    if (!balloon_) return;
    balloon_->SetAutoHide(0);
    balloon_->Hide();
    CRect cell(warningCellX_, 0, warningCellX_ + WARNING_CELL_WIDTH, GetDepth());
    if (m_hWnd) InvalidateRect(&cell);
}

void CNorvoStatusBar::OnBalloonButton(UINT id) {
    EventCallbackFn action = nullptr;
    switch (id) {
    case CBalloonHelp::ID_CLOSE:
    case CBalloonHelp::ID_CANCEL: action = cancelAction_; break;
    case CBalloonHelp::ID_OK:
    case CBalloonHelp::REPORT_OK_PASSWORD: action = okAction_; break;
    case CBalloonHelp::ID_RETRY: action = retryAction_; break;
    default: return;
    }
    {
        plat::CriticalSectionLock lock(EventLock());
        EventTable* table = CurrentEventTable();
        if (table && shownIndex_ >= 0)
            if (EventEntry* e = table->At(shownIndex_)) e->active = 0;
    }
    HideBalloon();
    if (action) action(context_);
    ShowTopEvent();
}

void CNorvoStatusBar::OnWarningCellTouch(int x) {
    if (warningCellX_ < 1 || x < warningCellX_ || x >= warningCellX_ + WARNING_CELL_WIDTH) return;
    if (!popupOpen_) {
        popupOpen_ = true;
        ShowTopEvent();
    } else {
        balloon_->SetAutoHide(0);
        balloon_->Hide();
        popupOpen_ = false;
    }
}

LRESULT CNorvoStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_BALLOON_BUTTON: OnBalloonButton(UINT(wParam)); return 0;
    case MSG_EVENT_RAISED: ShowTopEvent(); return 0;
    case MSG_EVENT_CLEARED:
        HideBalloon();
        ShowTopEvent();
        return 0;
    case WM_LBUTTONDOWN: OnWarningCellTouch(GET_X_LPARAM(lParam)); return 0;
    case WM_DESTROY:
        SetStatusBarPostHook(nullptr);
        return CDialogBar::WindowProc(message, wParam, lParam);
    default: return CDialogBar::WindowProc(message, wParam, lParam);
    }
}

void CNorvoStatusBar::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, ArgbToColorRef(COLOR_BG_DARK));
}
