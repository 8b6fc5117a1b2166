#pragma once
// Typed control classes over CControl, owner drawing, and subclassing a template's control by
// an object of the program's own class.
#include <string>

#include "platform/ui/Dialog.h"

class CDC;

constexpr UINT WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C;
constexpr UINT ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4, ODT_STATIC = 5;
constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
constexpr UINT ODS_SELECTED = 0x0001, ODS_GRAYED = 0x0002, ODS_DISABLED = 0x0004,
               ODS_CHECKED = 0x0008, ODS_FOCUS = 0x0010;
constexpr DWORD LBS_NOTIFY = 0x0001, LBS_OWNERDRAWFIXED = 0x0010, LBS_OWNERDRAWVARIABLE = 0x0020,
                LBS_HASSTRINGS = 0x0040, SS_OWNERDRAW = 0x000D, LBS_SORT = 0x0002,
                LBS_MULTIPLESEL = 0x0008, LBS_NOINTEGRALHEIGHT = 0x0100,
                // A click picks one item, with Ctrl it toggles one, with Shift a range.
                LBS_EXTENDEDSEL = 0x0800;
constexpr UINT LBN_DBLCLK = 2;
// Multiple selection (a click toggles an item): LB_SETSEL (on, index; -1 every item).
constexpr UINT LB_SETSEL = 0x0185, LB_GETSEL = 0x0187, LB_GETSELCOUNT = 0x0190,
               LB_GETSELITEMS = 0x0191;
constexpr UINT LB_INSERTSTRING = 0x0181, LB_DELETESTRING = 0x0182, LB_GETTEXT = 0x0189,
               LB_GETTEXTLEN = 0x018A, LB_GETTOPINDEX = 0x018E, LB_SETTOPINDEX = 0x0197,
               LB_GETITEMRECT = 0x0198, LB_GETITEMDATA = 0x0199, LB_SETITEMDATA = 0x019A,
               LB_SETITEMHEIGHT = 0x01A0, LB_GETITEMHEIGHT = 0x01A1, LB_ITEMFROMPOINT = 0x01A9;
constexpr LRESULT LB_ERR = -1;
constexpr UINT CB_GETLBTEXT = 0x0148;
// Whether the drop-down list is open.
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;

struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = ODA_DRAWENTIRE;
    UINT itemState = 0;
    HWND hwndItem = nullptr;
    CDC* pDC = nullptr;
    RECT rcItem;
    uintptr_t itemData = 0;
};
struct MEASUREITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemWidth = 0;
    UINT itemHeight = 0;
    uintptr_t itemData = 0;
};

class CButton : public CControl {
public:
    CButton() : CControl(L"BUTTON") {}
    int GetCheck() const { return int(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, WPARAM(check)); }
    // The picture the button shows in place of its caption; returns the previous one.
    CBitmap* SetBitmap(CBitmap* bitmap) {
        return reinterpret_cast<CBitmap*>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, LPARAM(bitmap)));
    }
    CBitmap* GetBitmap() const {
        return reinterpret_cast<CBitmap*>(const_cast<CButton*>(this)->SendMessage(BM_GETIMAGE, IMAGE_BITMAP));
    }
};

class CStatic : public CControl {
public:
    CStatic() : CControl(L"STATIC") {}
};

class CEdit : public CControl {
public:
    CEdit() : CControl(L"EDIT") {}
    // Multi-line edits: the selection (-1 as the end: the text's end) and its replacement,
    // scrolled into view; SetSel(-1, -1) then ReplaceSel appends.
    void SetSel(int start, int end) { SendMessage(EM_SETSEL, WPARAM(start), LPARAM(end)); }
    void ReplaceSel(const std::wstring& text) {
        SendMessage(EM_REPLACESEL, 0, LPARAM(text.c_str()));
    }
    // Typing beyond the limit is refused; 0 lifts it.
    void SetLimitText(int characters) { SendMessage(EM_LIMITTEXT, WPARAM(characters)); }
};

class CListBox : public CControl {
public:
    CListBox() : CControl(L"LISTBOX") {}
    int AddString(const std::wstring& s) {
        return int(SendMessage(LB_ADDSTRING, 0, LPARAM(s.c_str())));
    }
    int InsertString(int index, const std::wstring& s) {
        return int(SendMessage(LB_INSERTSTRING, WPARAM(index), LPARAM(s.c_str())));
    }
    int DeleteString(int index) { return int(SendMessage(LB_DELETESTRING, WPARAM(index))); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    int GetCount() { return int(SendMessage(LB_GETCOUNT)); }
    int GetCurSel() { return int(SendMessage(LB_GETCURSEL)); }
    int SetCurSel(int index) { return int(SendMessage(LB_SETCURSEL, WPARAM(index))); }
    std::wstring GetText(int index);
    int SetItemData(int index, uintptr_t data) {
        return int(SendMessage(LB_SETITEMDATA, WPARAM(index), LPARAM(data)));
    }
    uintptr_t GetItemData(int index) {
        return uintptr_t(SendMessage(LB_GETITEMDATA, WPARAM(index)));
    }
    int GetItemRect(int index, RECT* r) {
        return int(SendMessage(LB_GETITEMRECT, WPARAM(index), LPARAM(r)));
    }
    int SetTopIndex(int index) { return int(SendMessage(LB_SETTOPINDEX, WPARAM(index))); }
    int GetTopIndex() { return int(SendMessage(LB_GETTOPINDEX)); }
    int SetItemHeight(int index, int h) {
        return int(SendMessage(LB_SETITEMHEIGHT, WPARAM(index), LPARAM(h)));
    }
    int GetItemHeight(int index) { return int(SendMessage(LB_GETITEMHEIGHT, WPARAM(index))); }
    int SetSel(int index, BOOL on = 1) { return int(SendMessage(LB_SETSEL, WPARAM(on), LPARAM(index))); }
    int GetSel(int index) { return int(SendMessage(LB_GETSEL, WPARAM(index))); }
    int GetSelCount() { return int(SendMessage(LB_GETSELCOUNT)); }
    // The selected items' indices, ascending, into `out` (at most `max`); the count.
    int GetSelItems(int max, int* out) { return int(SendMessage(LB_GETSELITEMS, WPARAM(max), LPARAM(out))); }
    // Low word: the item; high word 1 when the point lies outside every item.
    UINT ItemFromPoint(POINT p, BOOL& outside);
};

class CComboBox : public CControl {
public:
    CComboBox() : CControl(L"COMBOBOX") {}
    int AddString(const std::wstring& s) {
        return int(SendMessage(CB_ADDSTRING, 0, LPARAM(s.c_str())));
    }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() { return int(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() { return int(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) { return int(SendMessage(CB_SETCURSEL, WPARAM(index))); }
    BOOL GetDroppedState() { return BOOL(SendMessage(CB_GETDROPPEDSTATE)); }
    std::wstring GetLBText(int index) {
        std::wstring s;
        SendMessage(CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&s));
        return s;
    }
};

class CSliderCtrl : public CControl {
public:
    CSliderCtrl() : CControl(L"msctls_trackbar32") {}
    void SetRange(int lo, int hi, BOOL redraw = 0) {
        SendMessage(TBM_SETRANGE, WPARAM(redraw), MAKELPARAM(lo, hi));
    }
    void SetPos(int pos) { SendMessage(TBM_SETPOS, 1, LPARAM(pos)); }
    int GetPos() { return int(SendMessage(TBM_GETPOS)); }
};

class CProgressCtrl : public CControl {
public:
    CProgressCtrl() : CControl(L"msctls_progress32") {}
    void SetRange(int lo, int hi) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lo, hi)); }
    int SetPos(int pos) { return int(SendMessage(PBM_SETPOS, WPARAM(pos))); }
};

namespace ui {
// The width the control needs to show its text whole at its font, the style's frame, margins and
// indicator included; 0 for a control without a text of its own.
int TextWidthNeeded(CWnd* control);
// Widens each child control of the window that is narrower than its text needs, by what it
// lacks: what stands right of it moves along, what reaches across its right edge (a group
// around it) widens, and the window grows by as much. Returns the size the children need, with
// their left and top margin again at the right and bottom.
CSize FitControlsToTexts(CWnd* parent);
}  // namespace ui
