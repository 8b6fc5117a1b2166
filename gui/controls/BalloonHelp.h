#pragma once
// A speech-balloon popup: a rounded body with a tail whose tip points at an anchor point, a
// header (icon, title, count-down, optional close box), a word-wrapped text and up to four
// touch buttons plus a password entry. It can hide itself after a display time that it counts
// down visibly and reports its buttons to a notify window with MSG_BALLOON_BUTTON.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gui/controls/NorvoEdit.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"

// The owner-drawn button of the balloon.
class CBalloonButton : public CButton {
public:
    void DrawItem(DRAWITEMSTRUCT* dis) override;
};

class CBalloonHelp : public CWnd {
public:
    // Options given at creation.
    static constexpr unsigned OPT_HOLD = 0x0100;
    static constexpr unsigned OPT_DELETE_THIS_ON_CLOSE = 0x0200;
    static constexpr unsigned OPT_CLOSE_BOX = 0x0400;
    static constexpr unsigned OPT_RAISED_BORDER = 0x0800;
    static constexpr unsigned OPT_TOPMOST = 0x1000;
    static constexpr unsigned OPT_NO_SHADOW = 0x2000;
    static constexpr unsigned OPT_NO_FADE_IN = 0x4000;
    static constexpr unsigned OPT_NO_FADE_OUT = 0x8000;
    // Button set bits (the event flags of the same meaning).
    static constexpr int BTN_CLOSE = 0x004;
    static constexpr int BTN_RETRY = 0x008;
    static constexpr int BTN_OK = 0x010;
    static constexpr int BTN_CANCEL = 0x020;
    static constexpr int BTN_PASSWORD = 0x040;
    static constexpr int BTN_OK_ON_TIMEOUT = 0x100;
    // Child ids, which are also the report codes.
    static constexpr UINT ID_CLOSE = 64444, ID_OK = 64445, ID_RETRY = 64446, ID_CANCEL = 64447;
    static constexpr UINT ID_PASSWORD = 64448;               // the edit
    static constexpr UINT REPORT_OK_PASSWORD = 64448;        // OK with the correct password
    static constexpr UINT MSG_BALLOON_BUTTON = WM_USER + 2;  // 1026, sent to the notify window
    static constexpr UINT TIMER_ID = 1;
    static constexpr UINT TIMER_MS = 100;
    // Captions of the buttons: string resources, with these texts when missing.
    static constexpr UINT IDS_OK = 60998, IDS_RETRY = 60999, IDS_CANCEL = 61000;

    CBalloonHelp();
    ~CBalloonHelp() override;

    // Creates the (hidden) window and its buttons; false without owner, fonts or window.
    // anchorWnd: the anchor is in its client coordinates, else in screen coordinates.
    BOOL Create(const std::wstring& title, const std::wstring& content, POINT anchor,
                unsigned options, CWnd* anchorWnd = nullptr, const std::wstring& link = L"",
                uint64_t displayTimeMs = 0, const Gdiplus::Bitmap* icon = nullptr);
    // One call: a self-deleting balloon with the system icon of that id (Gdiplus::IDI_*).
    static CBalloonHelp* LaunchBalloon(const std::wstring& title, const std::wstring& content,
                                       POINT anchor, UINT iconId, unsigned options,
                                       CWnd* anchorWnd = nullptr, const std::wstring& link = L"",
                                       uint64_t displayTimeMs = 0);

    void SetTitle(const std::wstring& title);
    // Stored as a line feed, the text and two line feeds.
    void SetContent(const std::wstring& text);
    void SetAnchorPoint(POINT anchor, CWnd* anchorWnd = nullptr);
    // The balloon takes the font over (the previous one is deleted).
    void SetTitleFont(std::unique_ptr<CFont> font);
    void SetContentFont(std::unique_ptr<CFont> font);
    void SetIcon(const Gdiplus::Bitmap& icon);
    void SetIconScaled(const Gdiplus::Bitmap& icon, int width, int height);
    // An icon from a picture whose pixels of the mask colour are transparent.
    void SetIconFromBitmap(const CBitmap& picture, COLORREF maskColour);
    void SetLink(const std::wstring& link) { link_ = link; }
    void SetTextColor(COLORREF c);
    void SetForegroundColor(COLORREF c) { SetTextColor(c); }
    void SetBackgroundColor(COLORREF c);
    // Shows the buttons of the set at their places and remembers the notify window.
    void SetButtons(int buttonSet, CWnd* notify);
    void SetEventButtons(int eventFlags, CWnd* notify) { SetButtons(eventFlags, notify); }
    // A non-zero time (ms) starts the visible count-down while the window exists; 0 stops it.
    void SetAutoHide(uint64_t ms);
    void Show();
    void Hide();

    // What the balloon holds now.
    std::wstring GetContent() const { return content_; }
    std::wstring GetTitle() const { return title_; }
    int GetButtonSet() const { return buttonSet_; }
    unsigned GetOptions() const { return options_; }
    uint64_t GetDisplayTime() const { return displayTime_; }
    bool IsCountDownRunning() const { return countDown_; }
    // The count-down as the header shows it: "mm:ss", or "hh:mm:ss" from an hour on.
    static std::wstring CountDownText(uint64_t ms);
    CPoint GetAnchorPointScreen() const;
    CSize GetWindowSize() const;
    // The client area inside the window (the rest is the border and the tail).
    CRect GetBalloonClientRect() const { return client_; }
    // The tail: base point, tip, base point, in window coordinates.
    void GetTail(POINT out[3]) const;
    CBalloonButton* GetButton(UINT id);
    CNorvoEdit* GetPasswordEdit() { return &password_; }

    // Checks a typed text against the balloon password of the operator interface, asked at
    // every OK in password mode. No check, or one that admits an empty text, means no
    // password is configured: the password field is not shown.
    using PasswordCheck = std::function<bool(const std::wstring& typed)>;
    static void SetPasswordCheck(PasswordCheck check);

    virtual void DrawNonClientArea(CDC* dc);
    virtual void DrawClientArea(CDC* dc);
    virtual void DrawHeader(CSize* size, CDC* dc, bool draw);
    virtual void DrawContent(CSize* size, CDC* dc, int top, bool draw);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void PostNcDestroy() override;

private:
    void Layout();
    void MakeShape(CRgn& shape, int w, int h) const;
    void PlaceButtons();
    void StartTimer();
    void StopTimer();
    void OnTimerTick();
    void OnButton(UINT id);
    void Report(UINT code);
    CRect WorkArea();
    CSize ClientSize(CDC* dc);
    CRect CloseBoxRect() const;
    void SelectFonts();

    CNorvoEdit password_;
    int buttonSet_ = 0;
    CBalloonButton close_, ok_, retry_, cancel_;
    CWnd* notify_ = nullptr;
    bool countDown_ = false;
    unsigned options_ = 0;
    uint64_t displayTime_ = 0;
    uintptr_t timer_ = 0;
    std::wstring title_;
    std::wstring content_;
    std::wstring link_;
    HWND anchorWnd_ = nullptr;
    POINT anchor_{};
    std::unique_ptr<Gdiplus::Bitmap> icon_;
    CFont editFont_;
    std::unique_ptr<CFont> titleFont_;
    std::unique_ptr<CFont> contentFont_;
    COLORREF background_;
    COLORREF text_;
    CRect workArea_;
    bool upper_ = true;
    POINT tail_[3]{};
    CRect client_;
    int closeBoxState_ = 0x4000;
    bool closePressed_ = false;
};
