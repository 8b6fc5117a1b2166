#pragma once
// The on-screen keyboard: one top-most pop-up for the whole program that the touch input
// controls bring up with the focus. A tap gives the focus back to the control and types the key
// as system keyboard input; Enter finishes the entry and moves the focus on.
#include <cstdint>
#include <functional>

#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"

struct KeyboardKey {
    wchar_t normal = 0;  // 0 for a special key
    wchar_t second = 0;  // the Shift character, or a special key's code
    int width = 0;       // tenths of the key unit; negative reaches the right edge
    bool selected = false;
    int left = 0, top = 0, right = 0, bottom = 0;  // client pixels, as last laid out
    int columnBelow = 0, columnAbove = 0;
    bool pressed = false;
    bool sticky = false;
    int height = 0;  // rows
    int extraWidth = 0;

    bool Used() const { return normal != 0 || second != 0; }
    bool Special(int code) const { return normal == 0 && second == code; }
};

class CNorvoKeyboard : public CWnd {
public:
    enum SpecialKey {
        KEY_TAB = 2,
        KEY_CAPS,
        KEY_SHIFT,
        KEY_CTRL,
        KEY_BACK,
        KEY_ENTER,
        KEY_ALT,
        KEY_WND,
        KEY_LEFT,
        KEY_RIGHT,
        KEY_UP,
        KEY_DOWN,
        KEY_ESC,
        KEY_PGUP,
        KEY_PGDN,
        KEY_HOME,
        KEY_END,
        KEY_INS,
        KEY_DEL,
        KEY_OK,
        KEY_F1 = 112
    };
    static constexpr int kRows = 6, kColumns = 15;

    CNorvoKeyboard();
    ~CNorvoKeyboard() override;

    // Makes the window; false (logged) when it cannot be made.
    bool CreateKeyboard();
    void Show(int layout, CWnd* target, CWnd* followOn);

    int GetLayout() const { return layout_; }
    int GetKeyUnit() const { return keyUnit_; }
    int GetKeyHeight() const { return keyHeight_; }
    const KeyboardKey& GetKey(int row, int column) const { return keys_[row][column]; }
    POINT GetSelection() const { return {selectedColumn_, selectedRow_}; }
    // Null once the control is gone.
    CWnd* GetTarget() const { return CWnd::FromHandle(target_); }

private:
    void BuildKeyTable();
    void LayOutKeys();
    void DrawKey(CDC& dc, const KeyboardKey& key);
    void DrawArrow(CDC& dc, const CRect& area, int code);
    void RedrawKey(const KeyboardKey& key);
    KeyboardKey* KeyAt(POINT p);
    KeyboardKey* FindSpecial(int code);
    void Select(int row, int column);
    void OnPress(POINT p);
    void OnRelease(POINT p);
    void PressCharacter(const KeyboardKey& key);
    void FinishEntry();
    void OnKeyDown(WPARAM key, LPARAM flags);

    int layout_ = 0;
    int keyUnit_ = 0;
    int keyHeight_ = 0;
    KeyboardKey keys_[kRows][kColumns];
    int selectedRow_ = 0, selectedColumn_ = 0;
    // By handle: a control destroyed while the keyboard shows is never reached again.
    HWND target_ = nullptr;
    HWND followOn_ = nullptr;
    int rowCount_ = 0, columnCount_ = 0;
    uint8_t lastDateTimeKey_ = 0;
    CFont largeFont_, mediumFont_, smallFont_;
};

// Where the full keyboard and the numeric pad stand: the status bar's client height and the
// main window's centring of a rectangle (screen pixels), given by the main frame.
struct KeyboardPlacement {
    std::function<int()> statusBarHeight;
    std::function<CRect(const CRect&)> centerInMainWindow;
};
void SetKeyboardPlacement(KeyboardPlacement placement);

void ShowOnScreenKeyboard(int layout, CWnd* target, CWnd* followOn);
void HideOnScreenKeyboard();
void DestroyOnScreenKeyboard();
// The keyboard, null before its first use.
CNorvoKeyboard* GetOnScreenKeyboard();
// Lets the touch input controls bring up this keyboard.
void InstallOnScreenKeyboard();
