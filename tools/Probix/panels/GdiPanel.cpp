/*
 * Hosts a derived page in a child window that a timer invalidates, so that Paint runs at the
 * page's refresh rate. Create makes the window and starts the timer, and Close undoes both.
 * PanelWindow turns window messages into the virtual calls OnResize, OnMessage and Paint.
 */
#include "tools/Probix/panels/GdiPanel.h"

#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"

namespace {
constexpr uintptr_t RefreshTimer = 101;
constexpr UINT IdPanelWindow = 101;
}  // namespace

class GdiPanel::PanelWindow : public CWnd {
public:
    explicit PanelWindow(GdiPanel& p) : panel(p) {}
    GdiPanel& panel;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SIZE: panel.OnResize(LOWORD(lParam), HIWORD(lParam)); return 0;
        case WM_TIMER: Invalidate(0); return 0;
        default:
            // WM_PAINT is never offered to the panel, so it cannot be swallowed before OnPaint
            // validates the window.
            if (message != WM_PAINT && panel.OnMessage(message, wParam, lParam)) return 0;
            return CWnd::WindowProc(message, wParam, lParam);
        }
    }
    void OnPaint() override {
        CPaintDC dc(this);
        panel.Paint(&dc);
    }
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
};

GdiPanel::GdiPanel(std::wstring windowName, UINT refreshMs)
    : windowName_(std::move(windowName)), refreshMs_(refreshMs) {}

// The derived part is already gone here, and with it the overrides that messages sent during
// destruction need. After an earlier Close this call does nothing.
GdiPanel::~GdiPanel() { Close(); }

CWnd* GdiPanel::Window() const { return window_ && window_->GetSafeHwnd() ? window_.get() : nullptr; }

void GdiPanel::Create(CWnd* parent) {
    window_ = std::make_unique<PanelWindow>(*this);
    if (!window_->CreateEx(0, windowName_, WS_CHILD | WS_VISIBLE, CRect(0, 0, 32, 32), parent, IdPanelWindow)) {
        window_.reset();
        return;
    }
    window_->SetTimer(RefreshTimer, refreshMs_);
}

void GdiPanel::Close() {
    if (!window_) return;
    if (window_->GetSafeHwnd()) {
        window_->KillTimer(RefreshTimer);
        window_->DestroyWindow();
    }
    window_.reset();
}

void GdiPanel::Move(const RECT& r) {
    if (window_) window_->MoveWindow(r, 1);
    // MoveWindow can also bring a WM_SIZE, so OnResize must accept the same size twice. This
    // direct call also serves a page without a window.
    OnResize(int32_t(r.right - r.left), int32_t(r.bottom - r.top));
}

void GdiPanel::Show(bool shown) {
    visible = shown;
    if (window_) window_->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}
