/*
 * Filters what the user types by the bits in mode_, and colours the field by its state. Keystrokes
 * run through OnChar, which either passes them to the native edit or swallows them; numbers set by
 * the program go through SetTrimmed straight into the window text. That text is the only store of
 * the value, so the getters parse it anew on each call. The highlight_ flag links the two sides:
 * OnChar or the owner sets it, and CtlColor picks the brush from it.
 */
#include "gui/controls/NorvoEdit.h"

#include <cfloat>
#include <cwchar>

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"

namespace {
constexpr wchar_t kNumberChars[] = L"1234567890.-";
constexpr wchar_t kRefusedFileChars[] = L"\\/:*?\"<>|";

std::wstring Trim(const std::wstring& s) {
    const size_t a = s.find_first_not_of(L" \t\r\n");
    // Text that is empty or all blanks has no first character to keep, and the substr below would
    // be given npos.
    if (a == std::wstring::npos) return L"";
    const size_t b = s.find_last_not_of(L" \t\r\n");
    return s.substr(a, b - a + 1);
}
}  // namespace

CNorvoEdit::CNorvoEdit()
    : focusBack_(ColorRefOf(GuiColorAmber)), disabledBack_(ColorRefOf(GuiColorSilver)) {
    highlightBrush_.CreateSolidBrush(highlightBack_);
    normalBrush_.CreateSolidBrush(normalBack_);
    focusBrush_.CreateSolidBrush(focusBack_);
    disabledBrush_.CreateSolidBrush(disabledBack_);
    SetTextFont(fontHeight_, fontWeight_);

    MapMessage(WM_SETFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        // The native edit handles the focus change first, then the keyboard is shown; the repaint
        // lets CtlColor choose the focus brush.
        DefWindowProc(WM_SETFOCUS, w, l);
        if (IsWindowVisible()) touch::ShowKeyboard(NumberMode() ? 1 : 0, this, m_keyboardFollowUp);
        Invalidate();
        return 0;
    });
    MapMessage(WM_KILLFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        DefWindowProc(WM_KILLFOCUS, w, l);
        if (!touch::IsKeyboard(CWnd::FromHandle(reinterpret_cast<HWND>(w)))) touch::HideKeyboard();
        Invalidate();
        return 0;
    });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        touch::PostNavigate(this, 0);
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        // Only up and down leave the field; left and right stay with the native edit for moving
        // the caret.
        if (w == VK_UP || w == VK_DOWN) {
            touch::PostNavigate(this, w);
            return 0;
        }
        // A word without any number character, such as "DBL_MAX", is removed whole, not letter by
        // letter. The default handling that follows then finds an empty field.
        if (w == VK_DELETE && NumberMode()) {
            const std::wstring t = GetWindowText();
            if (!t.empty() && t.find_first_of(kNumberChars) == std::wstring::npos)
                SetWindowText(L"");
        }
        return DefWindowProc(WM_KEYDOWN, w, l);
    });
    MapMessage(WM_CHAR, [this](WPARAM w, LPARAM l) { return OnChar(w, l); });
    MapMessage(WM_ERASEBKGND, [this](WPARAM, LPARAM) -> LRESULT {
        // The font is handed over once, at the first erase, when the window surely exists. A size
        // chosen before that is the one applied here.
        if (!fontApplied_) {
            fontApplied_ = true;
            SetFont(&font_, 1);
        }
        return 1;
    });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

void CNorvoEdit::SetHighlight(bool on) {
    highlight_ = on;
    if (m_hWnd) Invalidate(0);
}

void CNorvoEdit::SetTextFont(int height, int weight) {
    fontHeight_ = height, fontWeight_ = weight;
    font_.DeleteObject();
    // A Windows font face name holds at most 31 characters plus the terminating null.
    font_.CreateFont(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                     std::wstring(GUI_FONT_NAME).substr(0, 31));
}

LRESULT CNorvoEdit::OnChar(WPARAM ch, LPARAM l) {
    std::wstring text = GetWindowText();
    if (NumberMode() && !text.empty() && text.find_first_of(kNumberChars) == std::wstring::npos) {
        SetWindowText(L"");  // a name such as "DBL_MAX" gives way to the first digit
        // Keeps the local copy in step with the window, so the length check below counts the
        // emptied field. With a limit of 5, a digit typed over "DBL_MAX" is accepted.
        text.clear();
    }
    // Each character first takes back an earlier warning; a refused one raises it again below. The
    // red colour and the hint thus last until the next acceptable character.
    if (mode_ & kFileName) {
        highlight_ = false;
        if (m_hWnd) Invalidate(0);
        if (hint_) hint_->ShowWindow(SW_HIDE);
    }
    // A negative maxLength_ means no limit. The count is taken before the character goes in: with
    // a limit of 3, "12" accepts another and "123" does not. Backspace (8) passes so that a full
    // field can be shortened.
    if (maxLength_ >= 0 && int(text.size()) >= maxLength_ && ch != 8) return 0;
    // Before the characters that always pass: the double quote is one of them.
    if ((mode_ & kFileName) && ch > 32 && std::wcschr(kRefusedFileChars, wchar_t(ch))) {
        highlight_ = true;
        if (m_hWnd) Invalidate(0);
        if (hint_) ShowWindowByAccess(hint_, SW_SHOWNORMAL);
        return 0;
    }
    const auto pass = [&] { return DefWindowProc(WM_CHAR, ch, l); };
    if (ch == 8 || ch == 12 || ch == 13 || ch == 27 || ch == 30 || ch == 31 ||
        (ch >= 33 && ch <= 41) || (ch >= '0' && ch <= '9'))
        return pass();
    if (ch == 9) {
        touch::PostNavigate(this, (GetKeyState(VK_SHIFT) & 0x8000) ? VK_LEFT : VK_RIGHT);
        return 0;
    }
    if (ch == '-') {
        if (!NumberMode()) return pass();
        // In a number mode the minus needs kSigned and may occur once; other modes take it as
        // plain text.
        if ((mode_ & kSigned) && text.find(L'-') == std::wstring::npos) return pass();
        return 0;
    }
    if (ch == '.') {
        // kDecimal is tested before kWhole, so with both bits set one point is allowed: "15"
        // accepts it, "1.5" refuses a second.
        if (mode_ & kDecimal) return text.find(L'.') == std::wstring::npos ? pass() : 0;
        if (mode_ & kWhole) return 0;
        return pass();
    }
    // What is left, letters and the space among them, is refused in a number mode.
    if (NumberMode()) return 0;
    return pass();
}

CBrush* CNorvoEdit::CtlColor(CDC* dc, UINT) {
    // The order sets the priority: disabled hides a highlight, and a highlight hides the focus
    // colour. The brushes are members because they are still needed after this call returns.
    if (!IsWindowEnabled()) {
        dc->SetTextColor(RGB(255, 255, 255));
        return &disabledBrush_;
    }
    if (highlight_) {
        dc->SetTextColor(RGB(255, 255, 255));
        return &highlightBrush_;
    }
    dc->SetTextColor(ColorRefOf(GuiColorMedium));
    return CWnd::GetFocus() == this ? &focusBrush_ : &normalBrush_;
}

void CNorvoEdit::FinishKeyboardInput() {
    touch::HideKeyboard();
    touch::PostNavigate(this, VK_DOWN);
}

// Setting the window text sends no WM_CHAR, so neither the input mode nor the length limit is
// applied here.
void CNorvoEdit::SetTrimmed(std::wstring text) { SetWindowText(Trim(text)); }

void CNorvoEdit::SetDouble(double v) {
    // The limits are written as names because %g keeps six significant digits: DBL_MAX would
    // become "1.79769e+308" and read back as a smaller number. Other values are rounded likewise,
    // 1234567 to "1.23457e+06".
    if (v == DBL_MAX)
        SetTrimmed(L"DBL_MAX");
    else if (v == -DBL_MAX)
        SetTrimmed(L"-DBL_MAX");
    else if (v == DBL_MIN)
        SetTrimmed(L"DBL_MIN");
    else if (v == -DBL_MIN)
        SetTrimmed(L"-DBL_MIN");
    else
        SetTrimmed(plat::FormatWString(L"%g", v));
}

bool CNorvoEdit::GetDouble(double& out) const {
    const std::wstring t = GetWindowText();
    out = 0;
    // False means only that the field is empty. Text that does not start with a number gives 0 and
    // true.
    if (t.empty()) return false;
    if (t == L"DBL_MAX")
        out = DBL_MAX;
    else if (t == L"-DBL_MAX")
        out = -DBL_MAX;
    else if (t == L"DBL_MIN")
        out = DBL_MIN;
    else if (t == L"-DBL_MIN")
        out = -DBL_MIN;
    else
        out = std::wcstod(t.c_str(), nullptr);
    return true;
}

void CNorvoEdit::SetInt(int v) { SetTrimmed(plat::FormatWString(L"%d", v)); }
void CNorvoEdit::SetUInt(unsigned v) { SetTrimmed(plat::FormatWString(L"%u", v)); }
void CNorvoEdit::SetFloat(float v) { SetTrimmed(plat::FormatWString(L"%g", double(v))); }

bool CNorvoEdit::GetInt(int& out) const {
    const std::wstring t = GetWindowText();
    // Parsing stops at the first character that does not fit, so "12.7" gives 12.
    out = t.empty() ? 0 : int(std::wcstol(t.c_str(), nullptr, 10));
    return !t.empty();
}
bool CNorvoEdit::GetUInt(unsigned& out) const {
    const std::wstring t = GetWindowText();
    out = t.empty() ? 0u : unsigned(std::wcstol(t.c_str(), nullptr, 10));
    return !t.empty();
}
bool CNorvoEdit::GetFloat(float& out) const {
    const std::wstring t = GetWindowText();
    out = t.empty() ? 0.f : float(std::wcstod(t.c_str(), nullptr));
    return !t.empty();
}
