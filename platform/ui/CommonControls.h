#pragma once
// Tree control with an image list, date/time picker and tab control. Templates name them by
// their class ("SysTreeView32", "SysDateTimePick32", "SysTabControl32"); they tell their parent
// about changes with WM_NOTIFY.
#include <memory>
#include <string>
#include <vector>

#include "platform/time/Time.h"
#include "platform/ui/Controls.h"

constexpr COLORREF CLR_DEFAULT = 0xFF000000;

struct _TREEITEM;
using HTREEITEM = _TREEITEM*;
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(-0x10000);
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(-0x0FFFF);
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(-0x0FFFE);

constexpr UINT NM_CLICK = UINT(-2), NM_DBLCLK = UINT(-3), NM_RCLICK = UINT(-5);
constexpr UINT TVN_SELCHANGED = UINT(-402), TCN_SELCHANGE = UINT(-551),
               DTN_DATETIMECHANGE = UINT(-759), MCN_SELCHANGE = UINT(-749);
constexpr UINT TVE_COLLAPSE = 1, TVE_EXPAND = 2, TVE_TOGGLE = 3;
constexpr UINT TVGN_ROOT = 0, TVGN_NEXT = 1, TVGN_PARENT = 3, TVGN_CHILD = 4, TVGN_CARET = 9;
constexpr UINT TVHT_ONITEM = 0x46, TVHT_NOWHERE = 0x01;

constexpr UINT LVN_ITEMCHANGED = UINT(-101);
constexpr DWORD LVS_REPORT = 0x0001, LVS_SINGLESEL = 0x0004, LVS_SHOWSELALWAYS = 0x0008,
                LVS_OWNERDRAWFIXED = 0x0400, LVS_NOCOLUMNHEADER = 0x4000;
constexpr int LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2;
constexpr UINT LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2;
constexpr UINT LVNI_ALL = 0, LVNI_SELECTED = 0x2;
constexpr int LVIR_BOUNDS = 0;

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
};

struct NMTREEVIEW {
    NMHDR hdr;
    UINT action = 0;
    HTREEITEM itemOld = nullptr;
    HTREEITEM itemNew = nullptr;
};

class CBitmap;

// Pictures of one size for tree items.
class CImageList {
public:
    CImageList();
    ~CImageList();
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // Cuts the bitmap into pictures of the list's width; `mask` colour becomes transparent.
    int Add(const CBitmap* bitmap, COLORREF mask);
    int GetImageCount() const;
    struct Data;
    Data* Get() const { return data_.get(); }

private:
    std::unique_ptr<Data> data_;
};

class CTreeCtrl : public CControl {
public:
    CTreeCtrl() : CControl(L"SysTreeView32") {}
    HTREEITEM InsertItem(const std::wstring& text, int image, int selectedImage,
                         HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(const std::wstring& text, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST) {
        return InsertItem(text, 0, 0, parent, after);
    }
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    std::wstring GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const std::wstring& text);
    BOOL SetItemData(HTREEITEM item, uintptr_t data);
    uintptr_t GetItemData(HTREEITEM item) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    // The background behind the items; CLR_DEFAULT gives the system's window colour back.
    COLORREF SetBkColor(COLORREF color);
    // The notifications the tree sends its parent (NM_DBLCLK, NM_RCLICK, TVN_SELCHANGED) are
    // offered to the tree itself first: true keeps them from the parent (reflection).
    virtual BOOL OnReflectedNotify(NMHDR* /*hdr*/) { return 0; }
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetSelectedItem() const;
    BOOL SelectItem(HTREEITEM item);
    BOOL ItemHasChildren(HTREEITEM item) const;
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL GetItemRect(HTREEITEM item, RECT* r, BOOL textOnly) const;
    HTREEITEM HitTest(POINT p, UINT* flags = nullptr) const;
    UINT GetCount() const;
    // The list is not owned; it must outlive the control's use of it.
    CImageList* SetImageList(CImageList* list, int which = 0);

private:
    CImageList* images_ = nullptr;
    COLORREF background_ = 0xFF000000;  // CLR_DEFAULT
};

// Report list: columns with headings, rows of texts with item data, selection; owner-drawn with
// LVS_OWNERDRAWFIXED (one DrawItem per row; cells by the column widths).
class CListCtrl : public CControl {
public:
    CListCtrl() : CControl(L"SysListView32") {}
    int InsertColumn(int column, const std::wstring& heading, int format = LVCFMT_LEFT,
                     int width = -1);
    int GetColumnCount() const;
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);
    int InsertItem(int index, const std::wstring& text);
    BOOL SetItemText(int item, int subItem, const std::wstring& text);
    std::wstring GetItemText(int item, int subItem) const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    BOOL SetItemData(int item, uintptr_t data);
    uintptr_t GetItemData(int item) const;
    // The list's background (white) and the unselected rows' text colour (black).
    BOOL SetBkColor(COLORREF color);
    BOOL SetTextColor(COLORREF color);
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    // The next item after `start` (-1: from the top) with the flags (LVNI_SELECTED), or -1.
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;
    BOOL GetItemRect(int item, RECT* r, UINT code = LVIR_BOUNDS) const;
    int HitTest(POINT p) const;
    int GetTopIndex() const;
    BOOL EnsureVisible(int item, BOOL partialOk = 0);
    int GetRowHeight() const;
    int GetHeaderHeight() const;
};

class CDateTimeCtrl : public CControl {
public:
    CDateTimeCtrl() : CControl(L"SysDateTimePick32") {}
    BOOL SetTime(const SYSTEMTIME* t);
    DWORD GetTime(SYSTEMTIME* t) const;  // 0 (GDT_VALID)
    // A display format in the platform's picture letters ("dd.MM.yyyy", "HH:mm").
    BOOL SetFormat(const std::wstring& format);
};

// A month calendar: one month's days in a grid, the month and year named in its title bar.
constexpr int MCSC_BACKGROUND = 0, MCSC_TEXT = 1, MCSC_TITLEBK = 2, MCSC_TITLETEXT = 3,
              MCSC_MONTHBK = 4;
class CMonthCalCtrl : public CControl {
public:
    CMonthCalCtrl() : CControl(L"SysMonthCal32") {}
    BOOL SetCurSel(const SYSTEMTIME* t);
    BOOL GetCurSel(SYSTEMTIME* t) const;  // the selected day, its time of day 0
    // The day marked as the present one.
    BOOL SetToday(const SYSTEMTIME* t);
    // The colour of a part (MCSC_...); the one before, or -1 (CLR_INVALID) for a bad part.
    COLORREF SetColor(int part, COLORREF colour);
};

class CTabCtrl : public CControl {
public:
    CTabCtrl() : CControl(L"SysTabControl32") {}
    int InsertItem(int index, const std::wstring& text);
    BOOL DeleteAllItems();
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetItemCount() const;
};
