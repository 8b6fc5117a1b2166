#pragma once
// Windows with ids, styles and message maps by number, posted and sent messages, timers and
// modal loops. Every window lives on the GUI thread; PostMessage and SendMessage may be called
// from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Types.h"

class CBrush;
class CDC;
class CFont;
class CRgn;
class CWnd;

namespace ui {
struct WindowImpl;  // the toolkit side of a window
struct IconPicture;
}

// Handler kinds of a message map.
using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
using RangeHandler = std::function<LRESULT(UINT message, WPARAM, LPARAM)>;
using CommandHandler = std::function<void(UINT id)>;

// One command's state as its update handler decides it. For a menu item or a tool button the
// caller applies the recorded state; for a dialog control (m_pOther) it is applied at once.
class CCmdUI {
public:
    UINT m_nID = 0;
    CWnd* m_pOther = nullptr;
    bool m_enabled = true;
    int m_check = 0;
    bool m_handled = false;
    // Disabling the focused control hands the focus to the next enabled sibling.
    void Enable(BOOL on = 1);
    // Check boxes and radio buttons take the state as BM_SETCHECK (0, 1 or 2).
    void SetCheck(int check = 1);
    void SetRadio(BOOL on = 1) { SetCheck(on ? 1 : 0); }
    void SetText(const std::wstring& text);
};
using UpdateHandler = std::function<void(CCmdUI*)>;

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // --- creation and handles -----------------------------------------------------------
    virtual BOOL CreateEx(DWORD exStyle, const std::wstring& title, DWORD style, const RECT& rect,
                          CWnd* parent, UINT id);
    BOOL Create(const std::wstring& title, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
        return CreateEx(0, title, style, rect, parent, id);
    }
    virtual BOOL DestroyWindow();
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }
    static CWnd* FromHandle(HWND hwnd);  // null for a destroyed or unknown handle
    static BOOL IsWindow(HWND hwnd) { return FromHandle(hwnd) != nullptr; }

    UINT GetDlgCtrlID() const { return m_id; }
    void SetDlgCtrlID(UINT id) { m_id = id; }
    CWnd* GetDlgItem(UINT id) const;
    CWnd* GetParent() const { return m_parent; }
    CWnd* GetTopLevelParent() const;
    std::vector<CWnd*> GetChildren() const;
    DWORD GetStyle() const { return m_style; }
    DWORD GetExStyle() const { return m_exStyle; }
    BOOL ModifyStyle(DWORD remove, DWORD add);
    BOOL ModifyStyleEx(DWORD remove, DWORD add);

    // --- placement and state -----------------------------------------------------------
    BOOL ShowWindow(int cmd);
    BOOL IsWindowVisible() const;
    // A top-level window shown maximized (SW_SHOWMAXIMIZED or by the window manager).
    BOOL IsZoomed() const;
    // A top-level window's rectangle when it is not maximized (its own while it is not).
    CRect GetNormalWindowRect() const;
    BOOL EnableWindow(BOOL enable = 1);
    BOOL IsWindowEnabled() const;
    void MoveWindow(const RECT& rect, BOOL repaint = 1);
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = 1) {
        MoveWindow(CRect(x, y, x + cx, y + cy), repaint);
    }
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void BringWindowToTop();
    // Flashes the caption of the window's top-level window `count` times, `intervalMs` apart.
    // X draws no captions itself: the window asks the window manager for attention (the
    // urgency hint and _NET_WM_STATE_DEMANDS_ATTENTION) for that long, as the caption's flashing
    // lasts. False without a window.
    BOOL FlashCaption(int count, int intervalMs);
    // Centres the window over the other one (its owner when null, else the screen).
    void CenterWindow(CWnd* alternate = nullptr);
    // A message box owned by this window.
    int MessageBox(const std::wstring& text, const std::wstring& caption = L"", UINT type = 0);
    void GetWindowRect(RECT* rect) const;  // screen coordinates
    void GetClientRect(RECT* rect) const;
    void ClientToScreen(POINT* p) const;
    void ScreenToClient(POINT* p) const;
    void ClientToScreen(RECT* r) const;
    void ScreenToClient(RECT* r) const;
    void SetWindowText(const std::wstring& text);
    std::wstring GetWindowText() const;
    // Clips the window to the region (taken over), or removes the clip for null.
    int SetWindowRgn(CRgn* rgn, BOOL redraw = 1);
    // Constant alpha of a layered window (LWA_ALPHA); a colour key is not supported and fails.
    BOOL SetLayeredWindowAttributes(COLORREF key, BYTE alpha, DWORD flags);
    // The window's big or small icon (a copy is kept); the display shows it with the window.
    void SetIcon(const ui::IconPicture& icon, BOOL bigIcon);
    const ui::IconPicture* GetIcon(BOOL bigIcon) const;
    // The font the window's text is drawn in; the font must outlive its use (not owned).
    void SetFont(CFont* font, BOOL redraw = 1);
    // The text the display shows in a tip while the pointer rests over the window; empty: none.
    void SetToolTipText(const std::wstring& text);
    std::wstring GetToolTipText() const;
    CFont* GetFont() const { return font_; }
    // Scroll bars of a window with WS_HSCROLL / WS_VSCROLL: shown at the right and bottom edge
    // (the client area is what they leave); moving one sends WM_HSCROLL / WM_VSCROLL to the window.
    BOOL SetScrollInfo(int bar, const SCROLLINFO* info, BOOL redraw = 1);
    BOOL GetScrollInfo(int bar, SCROLLINFO* info, UINT mask = SIF_ALL) const;
    int SetScrollPos(int bar, int pos, BOOL redraw = 1);
    int GetScrollPos(int bar) const;
    void SetScrollRange(int bar, int minimum, int maximum, BOOL redraw = 1);
    void GetScrollRange(int bar, int* minimum, int* maximum) const;
    void ShowScrollBar(int bar, BOOL show = 1);
    void Invalidate(BOOL erase = 1);
    void InvalidateRect(const RECT* rect, BOOL erase = 1);
    void UpdateWindow();
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* SetCapture();
    static void ReleaseCapture();
    static CWnd* GetCapture();  // the window holding the mouse capture, or null
    void SetRedraw(BOOL redraw = 1);

    // --- messages ----------------------------------------------------------------------
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendDlgItemMessage(UINT id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    uintptr_t SetTimer(uintptr_t id, UINT elapseMs);
    BOOL KillTimer(uintptr_t id);

    // Routed before dispatch (this window, then its parents); true eats the message.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Command-update routing: asks the handlers of this window, then (withParents) its parents.
    BOOL UpdateCommandUI(CCmdUI* cmdUI, bool withParents = true);
    // A command or update handler for the id in this window's map (and its parents').
    BOOL HasCommandHandler(UINT id, bool withParents = true) const;
    // The command-update pass over this window's child controls: each control with an id asks
    // the target's update handlers (and its parents' with withParents). disableIfNoHandler
    // disables a control that has neither an update nor a command handler on that route.
    void UpdateDialogControls(CWnd* target, BOOL disableIfNoHandler, bool withParents = false);

    // Called by the framework for every message of this window.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Ends a modal loop run for this window (CDialog::DoModal, RunModalLoop).
    int RunModalLoop();
    void EndModalLoop(int result);
    BOOL IsInModalLoop() const;

protected:
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);  // WM_COMMAND after the map
    virtual void OnPaint();                                // paints with CPaintDC(this)
    virtual BOOL OnEraseBkgnd(CDC* dc);
    virtual BOOL OnCreate() { return 1; }
    virtual void OnDestroy() {}
    virtual void OnSize(UINT, int, int) {}
    // Before MoveWindow or SetWindowPos places this window: the flags may be changed.
    virtual void OnWindowPosChanging(WINDOWPOS*) {}
    virtual void PostNcDestroy() {}  // after the window is gone; may delete this
    // A colour request of a child control (or of a dialog for itself, child == this): the
    // brush to paint its background with and the text colour set into the context, or null
    // for the default. By default the request goes on to the asking control (reflection).
    virtual CBrush* OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor);

    // Message map: entries added later win over earlier ones, so a derived class's constructor
    // overrides its base's entries.
    void MapMessage(UINT message, MessageHandler handler);
    void MapMessageRange(UINT first, UINT last, RangeHandler handler);
    void MapCommand(UINT id, CommandHandler handler);
    void MapCommandRange(UINT first, UINT last, CommandHandler handler);
    void MapNotify(UINT id, UINT code, MessageHandler handler);  // WM_NOTIFY / WM_COMMAND code
    void MapUpdateCommandUI(UINT first, UINT last, UpdateHandler handler);

public:
    HWND m_hWnd = nullptr;
    ui::WindowImpl* Impl() const { return impl_.get(); }
    // Dispatches one message through the map (used by the framework's loop).
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void LayoutScrollBarsNow() { LayoutScrollBars(); }
    // Where the toolkit window is made; controls override it to make their own widget.
    virtual void CreateImpl(CWnd* parent);

protected:
    std::unique_ptr<ui::WindowImpl> impl_;
    CWnd* m_parent = nullptr;
    DWORD m_style = 0;
    DWORD m_exStyle = 0;
    UINT m_id = 0;
    CFont* font_ = nullptr;
    SCROLLINFO scroll_[2];
    std::shared_ptr<const ui::IconPicture> icons_[2];  // small, big

private:
    void LayoutScrollBars();
    struct MapEntry;
    std::vector<MapEntry> map_;
    friend struct ui::WindowImpl;
};

// Free functions over handles, usable from any thread.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts with a release for the parameters: called (on the GUI thread or, if the window is
// already gone, at once) when the message is dropped instead of handled, so references the
// parameters hold go back to where they came from.
using MessageRelease = void (*)(UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageOwned(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                      MessageRelease release);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Broadcasts reach the process's own top-level windows only; a broadcast's result is the
// windows' answers ORed together.
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
// Returns 0 on a time-out (then *result is untouched; plat::GetLastError() gives ETIMEDOUT) or
// for a window that does not exist (EINVAL), else non-zero.
LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, uintptr_t* result);
// The top-level windows, oldest first, to `proc` until it returns false. Only the process's
// own windows are known here, so every one enumerated is the caller's.
using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// The GUI thread's id (plat::GetCurrentThreadId numbering) and the owning process's id; 0 and
// *processId untouched for a window that does not exist.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// Numbers from 0xC000 on, the same for the same name (case ignored) within the process.
UINT RegisterWindowMessage(const std::wstring& name);
int GetSystemMetrics(int index);
// The mouse pointer's position on the screen; setting it moves the pointer on the display.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// Keeps the pointer inside the screen rectangle (right and bottom outside it): a pointer
// moved beyond it is put back on its edge. Null lifts the clip. GetClipCursor gives the
// clip, or the whole screen without one.
BOOL ClipCursor(const RECT* rect);
BOOL GetClipCursor(RECT* rect);
// The GUI thread's key state as keys reached the program's windows: 0x8000 while the key is
// down, bit 1 toggled by each press (Caps Lock on).
short GetKeyState(int virtualKey);
// Keyboard input as if typed, to the window with the focus; other input types are not served.
constexpr DWORD INPUT_KEYBOARD = 1;
constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
struct KEYBDINPUT {
    WORD wVk = 0;
    WORD wScan = 0;
    DWORD dwFlags = 0;
    DWORD time = 0;
    uintptr_t dwExtraInfo = 0;
};
struct INPUT {
    DWORD type = INPUT_KEYBOARD;
    KEYBDINPUT ki;
};
// The number of inputs sent.
UINT SendInput(UINT count, const INPUT* inputs, int size);
// The key typing the character on the program's keyboard layout (US): the virtual key in the
// low byte, 1 in the high byte when Shift is needed; -1 for a character no key types.
short VkKeyScanW(wchar_t ch);
