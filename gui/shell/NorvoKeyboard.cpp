#include "gui/shell/NorvoKeyboard.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Base/Trace.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/ShellLook.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Resources.h"

namespace {

CNorvoKeyboard* g_keyboard = nullptr;

KeyboardPlacement& Placement() {
    static KeyboardPlacement placement;
    return placement;
}

constexpr COLORREF kSilver = ArgbToColorRef(0xFFC0C0C0);

struct KeyDef {
    wchar_t normal, second;
    int width;
    bool sticky;
    int height;
};
KeyDef Char(wchar_t normal, wchar_t second, int width) { return {normal, second, width, false, 1}; }
KeyDef Letter(wchar_t letter, int width) { return {letter, wchar_t(letter - 32), width, false, 1}; }
KeyDef Special(int code, int width, bool sticky = false, int height = 1) {
    return {0, wchar_t(code), width, sticky, height};
}
struct RowDef {
    std::vector<KeyDef> keys;
    std::vector<std::pair<int, int>> neighbours;  // column below, column above
};

std::vector<std::pair<int, int>> Straight(int n) {
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < n; ++i) v.push_back({i, i});
    return v;
}

std::vector<RowDef> FullLayout() {
    using K = CNorvoKeyboard;
    std::vector<RowDef> rows(5);
    rows[0].keys = {Char('`', '~', 6)};
    const wchar_t* shifted = L"!@#$%^&*(";
    for (int i = 0; i < 9; ++i) rows[0].keys.push_back(Char(wchar_t('1' + i), shifted[i], 8));
    rows[0].keys.push_back(Char('0', ')', 8));
    rows[0].keys.push_back(Char('-', '_', 6));
    rows[0].keys.push_back(Char('=', '+', 6));
    rows[0].keys.push_back(Special(K::KEY_BACK, -10));
    rows[0].neighbours = Straight(14);

    for (wchar_t c : std::wstring(L"qwertyuiop")) rows[1].keys.push_back(Letter(c, 8));
    rows[1].keys.push_back(Char('[', '{', 6));
    rows[1].keys.push_back(Char(']', '}', 6));
    rows[1].keys.push_back(Char('\\', '|', 6));
    rows[1].keys.push_back(Special(K::KEY_DEL, -10));
    rows[1].neighbours = {{1, 1}, {2, 2}, {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},
                          {8, 8}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {12, 13}, {10, -1}};

    for (wchar_t c : std::wstring(L"asdfghjkl")) rows[2].keys.push_back(Letter(c, 8));
    rows[2].keys.push_back(Char(';', ':', 6));
    rows[2].keys.push_back(Char('\'', '"', 6));
    rows[2].keys.push_back(Special(K::KEY_ENTER, -24));
    rows[2].neighbours = {{1, 1}, {2, 2}, {3, 3}, {4, 4},   {5, 5},   {6, 6},
                          {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}, {11, 13}};

    rows[3].keys = {Special(K::KEY_CAPS, 16, true)};
    for (wchar_t c : std::wstring(L"zxcvbnm")) rows[3].keys.push_back(Letter(c, 8));
    rows[3].keys.push_back(Char(',', '<', 6));
    rows[3].keys.push_back(Char('.', '>', 6));
    rows[3].keys.push_back(Char('/', '?', 6));
    rows[3].keys.push_back(Special(K::KEY_HOME, 9));
    rows[3].keys.push_back(Special(K::KEY_END, -9));
    rows[3].neighbours = {{0, 0}, {2, 1}, {3, 2}, {3, 3},  {3, 4},   {3, 5}, {3, 6},
                          {3, 7}, {4, 8}, {5, 9}, {6, 10}, {12, 14}, {8, 13}};

    rows[4].keys = {Special(K::KEY_SHIFT, 16, true), Char(' ', ' ', 56),
                    Special(K::KEY_UP, 9),           Special(K::KEY_DOWN, 9),
                    Special(K::KEY_LEFT, 9),         Special(K::KEY_RIGHT, 9)};
    rows[4].neighbours = {{0, 0}, {-1, 5}, {-1, 8}, {-1, 9}, {-1, 10}, {-1, 11}};
    return rows;
}

std::vector<RowDef> NumericLayout() {
    using K = CNorvoKeyboard;
    std::vector<RowDef> rows(5);
    auto digits = [](const wchar_t* s) {
        std::vector<KeyDef> v;
        for (; *s; ++s) v.push_back(Char(*s, *s, 10));
        return v;
    };
    rows[0].keys = digits(L"789");
    rows[0].keys.push_back(Special(K::KEY_BACK, 10));
    rows[0].neighbours = {{0, -1}, {1, -1}, {2, -1}, {3, -1}};
    rows[1].keys = digits(L"456");
    rows[1].keys.push_back(Special(K::KEY_DEL, 10));
    rows[2].keys = digits(L"123");
    rows[2].keys.push_back(Special(K::KEY_ENTER, 10, false, 2));
    rows[3].keys = digits(L"-0.");
    rows[4].keys = {Special(K::KEY_UP, 10), Special(K::KEY_DOWN, 10), Special(K::KEY_LEFT, 10),
                    Special(K::KEY_RIGHT, 10)};
    for (int r = 1; r < 5; ++r) rows[r].neighbours = Straight(int(rows[r].keys.size()));
    return rows;
}

std::vector<RowDef> SmallLayout() {
    using K = CNorvoKeyboard;
    std::vector<RowDef> rows(1);
    rows[0].keys = {Special(K::KEY_UP, 10), Special(K::KEY_DOWN, 10), Special(K::KEY_LEFT, 10),
                    Special(K::KEY_RIGHT, 10)};
    rows[0].neighbours = Straight(4);
    return rows;
}

CSize WindowSize(int layout) {
    switch (layout) {
    case 1: return {512, 500};
    case 2: return {256, 50};
    default: return {764, 300};
    }
}

// The key a special key sends; 0 for the ones that send nothing.
UINT VirtualKeyOfSpecial(int code) {
    using K = CNorvoKeyboard;
    if (code >= K::KEY_F1) return UINT(code);
    switch (code) {
    case K::KEY_TAB: return VK_TAB;
    case K::KEY_CAPS: return VK_CAPITAL;
    case K::KEY_BACK: return VK_BACK;
    case K::KEY_ALT: return VK_MENU;
    case K::KEY_WND: return VK_LWIN;
    case K::KEY_LEFT: return VK_LEFT;
    case K::KEY_RIGHT: return VK_RIGHT;
    case K::KEY_UP: return VK_UP;
    case K::KEY_DOWN: return VK_DOWN;
    case K::KEY_ESC: return VK_ESCAPE;
    case K::KEY_PGUP: return VK_PRIOR;
    case K::KEY_PGDN: return VK_NEXT;
    case K::KEY_HOME: return VK_HOME;
    case K::KEY_END: return VK_END;
    case K::KEY_INS: return VK_INSERT;
    case K::KEY_DEL: return VK_DELETE;
    default: return 0;
    }
}

std::wstring LabelOf(int code) {
    using K = CNorvoKeyboard;
    if (code >= K::KEY_F1) return L"F" + std::to_wstring(code - 111);
    static const wchar_t* const kLabels[] = {
            L"", L"", L"Tab", L"Caps", L"Shift", L"Ctrl", L"<=",   L"Enter", L"Alt", L"Wnd", L"",
            L"", L"", L"",    L"Esc",  L"PgUp",  L"PgDn", L"Home", L"End",   L"Ins", L"Del", L"OK"};
    return code >= 0 && code <= K::KEY_OK ? kLabels[code] : L"";
}

void SendKey(UINT vk, bool down) {
    INPUT input;
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = WORD(vk);
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, int(sizeof(INPUT)));
}
void TapKey(UINT vk) {
    SendKey(vk, true);
    SendKey(vk, false);
}

}  // namespace

CNorvoKeyboard::CNorvoKeyboard() {
    largeFont_.CreateFont(48, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, GUI_FONT_FACE);
    mediumFont_.CreateFont(36, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, GUI_FONT_FACE);
    smallFont_.CreateFont(24, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, GUI_FONT_FACE);

    MapMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, ArgbToColorRef(COLOR_BG_DARK));
        LayOutKeys();
        for (int r = 0; r < rowCount_; ++r)
            for (int c = 0; c < kColumns; ++c)
                if (keys_[r][c].Used()) DrawKey(dc, keys_[r][c]);
        return 0;
    });
    // Taps never take the focus from the input control.
    MapMessage(WM_MOUSEACTIVATE, [](WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATE; });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        OnPress({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM l) -> LRESULT {
        OnRelease({GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return 0;
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        OnKeyDown(w, l);
        return 0;
    });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM) -> LRESULT {
        if (!shown) return 0;
        keys_[selectedRow_][selectedColumn_].selected = false;
        RedrawKey(keys_[selectedRow_][selectedColumn_]);
        const POINT start[] = {{8, 5}, {3, 3}, {0, 0}};
        Select(start[layout_].y, start[layout_].x);
        return 0;
    });
    MapMessage(WM_SETCURSOR, [](WPARAM, LPARAM) -> LRESULT {
        ui::SetCursorShape(ui::IDC_HAND);
        return 1;
    });
}

CNorvoKeyboard::~CNorvoKeyboard() {
    if (GetSafeHwnd()) DestroyWindow();
}

bool CNorvoKeyboard::CreateKeyboard() {
    layout_ = 0;
    const CSize size = WindowSize(0);
    if (!CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"", WS_POPUP, CRect(0, 0, size.cx, size.cy),
                  nullptr, 0)) {
        TraceText("Failed to create Onscreen-Keyboard!");
        return false;
    }
    BuildKeyTable();
    return true;
}

void CNorvoKeyboard::BuildKeyTable() {
    for (auto& row : keys_)
        for (auto& key : row) key = KeyboardKey{};
    const std::vector<RowDef> rows = layout_ == 1   ? NumericLayout()
                                     : layout_ == 2 ? SmallLayout()
                                                    : FullLayout();
    rowCount_ = int(rows.size());
    columnCount_ = 0;
    int widest = 0;
    for (int r = 0; r < rowCount_; ++r) {
        int sum = 0;
        const RowDef& def = rows[size_t(r)];
        for (size_t c = 0; c < def.keys.size(); ++c) {
            KeyboardKey& k = keys_[r][c];
            const KeyDef& d = def.keys[c];
            k.normal = d.normal;
            k.second = d.second;
            k.width = d.width;
            k.sticky = d.sticky;
            k.height = d.height;
            k.columnBelow = def.neighbours[c].first;
            k.columnAbove = def.neighbours[c].second;
            sum += std::abs(d.width);
        }
        columnCount_ = std::max(columnCount_, int(def.keys.size()));
        widest = std::max(widest, sum);
    }
    if (layout_ == 0) {
        selectedRow_ = 4, selectedColumn_ = 8;
        keys_[4][8].selected = true;
    } else if (layout_ == 1) {
        selectedRow_ = 3, selectedColumn_ = 3;
        keys_[3][3].selected = true;
    } else {
        selectedRow_ = 0, selectedColumn_ = 0;
    }
    CRect client;
    GetClientRect(&client);
    keyUnit_ = widest ? int(double(client.Width()) / (double(widest) / 10.0)) : 0;
    keyHeight_ = client.Height() / std::max(rowCount_, 1);
    LayOutKeys();
}

void CNorvoKeyboard::LayOutKeys() {
    CRect client;
    GetClientRect(&client);
    for (int r = 0; r < rowCount_; ++r) {
        const int top = r * keyHeight_;
        if (r == 4) {
            // The last row fills the keyboard: the slack widens its second key (the space bar).
            int sum = 0;
            for (const KeyboardKey& k : keys_[r])
                if (k.Used()) sum += std::abs(k.width) * keyUnit_ / 10;
            if (sum < client.Width()) keys_[r][1].extraWidth = client.Width() - sum;
        }
        int x = 0;
        for (KeyboardKey& k : keys_[r]) {
            if (!k.Used()) continue;
            k.left = x;
            k.right = k.width < 0 ? client.right : x + std::abs(k.width) * keyUnit_ / 10;
            k.right += k.extraWidth;
            k.top = top;
            k.bottom = top + k.height * keyHeight_;
            x = k.right;
        }
    }
}

void CNorvoKeyboard::DrawKey(CDC& dc, const KeyboardKey& key) {
    dc.SetTextColor(ArgbToColorRef(COLOR_BG_DARK));
    dc.SetBkMode(TRANSPARENT);
    CFont* oldFont = dc.SelectObject(&smallFont_);
    CRect r(key.left + 1, key.top + 1, key.right - 1, key.bottom - 1);
    CBrush face(key.pressed    ? kSilver
                : key.selected ? ArgbToColorRef(COLOR_BG_LIGHT)
                               : ArgbToColorRef(COLOR_FOCUS));
    CBrush* oldBrush = dc.SelectObject(&face);
    dc.RoundRect(r.left, r.top, r.right, r.bottom, 10, 10);
    dc.SelectObject(oldBrush);
    CRect area(r.left + 3, r.top + 1, r.right - 3, r.bottom - 1);
    // No prefix: the "&" of the 7 key is shown, not taken as a mnemonic mark.
    const UINT centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    if (key.normal != 0) {
        const std::wstring second(1, key.second);
        if (key.second >= 'A' && key.second <= 'Z') {
            dc.SelectObject(&mediumFont_);
            dc.DrawText(second, &area, centred);
        } else if (layout_ == 1) {
            dc.SelectObject(&largeFont_);
            dc.DrawText(second, &area, centred);
        } else {
            dc.DrawText(second, &area, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
            dc.SelectObject(&mediumFont_);
            const CSize m = dc.GetTextExtent(L"M");
            dc.TextOut(area.right - m.cx, area.bottom - m.cy, std::wstring(1, key.normal));
        }
    } else if (key.second >= KEY_LEFT && key.second <= KEY_DOWN) {
        DrawArrow(dc, area, key.second);
    } else if (const std::wstring label = LabelOf(key.second); !label.empty()) {
        if (key.second != KEY_HOME && key.second != KEY_END) dc.SelectObject(&mediumFont_);
        dc.DrawText(label, &area, centred);
    }
    dc.SelectObject(oldFont);
}

void CNorvoKeyboard::DrawArrow(CDC& dc, const CRect& area, int code) {
    const bool horizontal = code == KEY_LEFT || code == KEY_RIGHT;
    const int t = (horizontal ? area.Width() : area.Height()) / 3;
    const int a = horizontal ? t * 4 / 5 : t;
    const CPoint c((area.left + area.right) / 2, (area.top + area.bottom) / 2);
    // Direction of the arrow.
    const int dx = code == KEY_LEFT ? -1 : code == KEY_RIGHT ? 1 : 0;
    const int dy = code == KEY_UP ? -1 : code == KEY_DOWN ? 1 : 0;
    const COLORREF dark = ArgbToColorRef(COLOR_BG_DARK);
    CPen shaft(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, 3, dark);
    CPen* oldPen = dc.SelectObject(&shaft);
    dc.MoveTo(c.x, c.y);
    dc.LineTo(c.x - dx * t, c.y - dy * t);
    CPen outline(PS_SOLID, 1, dark);
    CBrush fill(dark);
    dc.SelectObject(&outline);
    CBrush* oldBrush = dc.SelectObject(&fill);
    const POINT tri[] = {{c.x + dy * a, c.y + dx * a},
                         {c.x - dy * a, c.y - dx * a},
                         {c.x + dx * a, c.y + dy * a}};
    dc.Polygon(tri, 3);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

void CNorvoKeyboard::RedrawKey(const KeyboardKey& key) {
    if (!GetSafeHwnd() || !key.Used()) return;
    CRect r(key.left, key.top, key.right, key.bottom);
    InvalidateRect(&r, 0);
}

KeyboardKey* CNorvoKeyboard::KeyAt(POINT p) {
    for (int r = 0; r < rowCount_; ++r)
        for (KeyboardKey& k : keys_[r])
            if (k.Used() && p.x >= k.left && p.x < k.right && p.y >= k.top && p.y < k.bottom)
                return &k;
    return nullptr;
}

KeyboardKey* CNorvoKeyboard::FindSpecial(int code) {
    for (int r = 0; r < rowCount_; ++r)
        for (KeyboardKey& k : keys_[r])
            if (k.Special(code)) return &k;
    return nullptr;
}

void CNorvoKeyboard::Select(int row, int column) {
    keys_[selectedRow_][selectedColumn_].selected = false;
    RedrawKey(keys_[selectedRow_][selectedColumn_]);
    selectedRow_ = row, selectedColumn_ = column;
    keys_[row][column].selected = true;
    RedrawKey(keys_[row][column]);
}

void CNorvoKeyboard::OnPress(POINT p) {
    CWnd* target = GetTarget();
    if (!target) {
        ShowWindow(SW_HIDE);  // its control went away: nothing to type into
        return;
    }
    target->SetFocus();
    KeyboardKey* key = KeyAt(p);
    if (!key) return;
    key->pressed = key->sticky ? !key->pressed : true;
    RedrawKey(*key);
    if (key->Special(KEY_SHIFT) || key->Special(KEY_CTRL)) return;
    if (key->normal != 0) {
        PressCharacter(*key);
    } else if (key->Special(KEY_ENTER) || key->Special(KEY_OK)) {
        FinishEntry();
        key->pressed = false;
        RedrawKey(*key);
    } else {
        if (const UINT vk = VirtualKeyOfSpecial(key->second)) TapKey(vk);
        if (key->Special(KEY_WND) || key->Special(KEY_UP) || key->Special(KEY_DOWN)) {
            key->pressed = false;
            RedrawKey(*key);
        }
    }
}

void CNorvoKeyboard::PressCharacter(const KeyboardKey& key) {
    const UINT vk = UINT(VkKeyScanW(key.normal)) & 0xFF;
    KeyboardKey* shift = layout_ == 0 ? FindSpecial(KEY_SHIFT) : nullptr;
    KeyboardKey* ctrl = layout_ == 0 ? FindSpecial(KEY_CTRL) : nullptr;
    const bool ctrlLatched = ctrl && ctrl->pressed;
    if (shift && shift->pressed) SendKey(VK_SHIFT, true);
    if (ctrlLatched) SendKey(VK_CONTROL, true);
    const bool dateTime = dynamic_cast<CDateTimeCtrl*>(GetTarget()) != nullptr;
    if (dateTime && lastDateTimeKey_) TapKey(lastDateTimeKey_);
    TapKey(vk);
    if (dateTime) lastDateTimeKey_ = uint8_t(vk);
    if (layout_ != 0) return;
    if (shift) {
        shift->pressed = shift->selected = false;
        RedrawKey(*shift);
        SendKey(VK_SHIFT, false);
    }
    if (ctrl) {
        ctrl->pressed = ctrl->selected = false;
        RedrawKey(*ctrl);
        if (ctrlLatched) SendKey(VK_CONTROL, false);
    }
}

void CNorvoKeyboard::FinishEntry() {
    CWnd* target = GetTarget();
    if (!target) return;
    if (auto* edit = dynamic_cast<CNorvoEdit*>(target))
        edit->FinishKeyboardInput();
    else if (auto* dateTime = dynamic_cast<CNorvoDateTimeCtrl*>(target))
        dateTime->FinishKeyboardInput();
    if (CWnd* next = CWnd::FromHandle(followOn_)) next->SetFocus();
}

void CNorvoKeyboard::OnRelease(POINT p) {
    if (CWnd* target = GetTarget()) target->SetFocus();
    KeyboardKey* key = KeyAt(p);
    if (!key || key->sticky) return;
    key->pressed = false;
    RedrawKey(*key);
    if (layout_ == 0)
        if (KeyboardKey* shift = FindSpecial(KEY_SHIFT)) RedrawKey(*shift);
}

void CNorvoKeyboard::OnKeyDown(WPARAM key, LPARAM flags) {
    int row = selectedRow_, column = selectedColumn_;
    const KeyboardKey& current = keys_[row][column];
    switch (key) {
    case VK_LEFT:
        if (column > 0) --column;
        break;
    case VK_RIGHT:
        if (column + 1 < columnCount_ && keys_[row][column + 1].Used()) ++column;
        break;
    case VK_UP:
        if (row > 0 && current.columnAbove >= 0) --row, column = current.columnAbove;
        break;
    case VK_DOWN:
        if (row + 1 < rowCount_ && current.columnBelow >= 0) ++row, column = current.columnBelow;
        break;
    default: break;
    }
    if (row != selectedRow_ || column != selectedColumn_) Select(row, column);
    if (CWnd* target = GetTarget()) target->PostMessage(WM_KEYDOWN, key, flags);
}

void CNorvoKeyboard::Show(int layout, CWnd* target, CWnd* followOn) {
    if (!GetSafeHwnd() || !target) return;
    const CSize size = WindowSize(layout);
    SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (layout != layout_) {
        layout_ = layout;
        BuildKeyTable();
    }
    CRect client;
    GetClientRect(&client);
    CPoint at;
    if (layout == 0) {
        const int bar = Placement().statusBarHeight ? Placement().statusBarHeight() : 0;
        at = CPoint(0, 770 - bar - client.Height());
    } else if (layout == 1) {
        CRect r(0, 0, size.cx, size.cy);
        if (Placement().centerInMainWindow) {
            r = Placement().centerInMainWindow(r);
        } else {
            const int left = (1024 - size.cx) / 2;
            r.OffsetRect(left, std::max((768 - size.cy) / 2, 10));
        }
        at = r.TopLeft();
    } else {
        CRect t;
        target->GetWindowRect(&t);
        at = CPoint(t.right, t.top);
        if (at.x + size.cx > 1024) at.x = t.left - size.cx;
        if (at.y + size.cy > 768) at.y = 768 - size.cy;
    }
    target_ = target->GetSafeHwnd();
    followOn_ = followOn ? followOn->GetSafeHwnd() : nullptr;
    SetWindowPos(nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(SW_SHOWNA);
    target->SetFocus();
}

void SetKeyboardPlacement(KeyboardPlacement placement) { Placement() = std::move(placement); }

void ShowOnScreenKeyboard(int layout, CWnd* target, CWnd* followOn) {
    if (!g_keyboard) {
        g_keyboard = new CNorvoKeyboard;
        g_keyboard->CreateKeyboard();
    }
    if (!target) return;
    g_keyboard->Show(layout, target, followOn);
}

void HideOnScreenKeyboard() {
    if (g_keyboard && g_keyboard->GetSafeHwnd()) g_keyboard->ShowWindow(SW_HIDE);
}

void DestroyOnScreenKeyboard() {
    delete g_keyboard;
    g_keyboard = nullptr;
}

CNorvoKeyboard* GetOnScreenKeyboard() { return g_keyboard; }

void InstallOnScreenKeyboard() {
    touch::SetKeyboardHooks(
            {ShowOnScreenKeyboard, HideOnScreenKeyboard, []() -> CWnd* { return g_keyboard; }});
}
