#pragma once
// Dialogs from templates by id in dialog units (base units 6 x 13), modal and modeless, the
// controls the templates name (notifying their parent by number), and the message box.
#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

class CBitmap;

// Notification codes and control messages.
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1;
// A button's picture (lParam a CBitmap*, not owned; wParam IMAGE_BITMAP); the old one is returned.
constexpr UINT BM_GETIMAGE = 0x00F6, BM_SETIMAGE = 0x00F7;
constexpr WPARAM IMAGE_BITMAP = 0;
constexpr UINT LB_ADDSTRING = 0x0180, LB_RESETCONTENT = 0x0184, LB_SETCURSEL = 0x0186,
               LB_GETCURSEL = 0x0188, LB_GETCOUNT = 0x018B;
constexpr UINT CB_ADDSTRING = 0x0143, CB_RESETCONTENT = 0x014B, CB_GETCURSEL = 0x0147,
               CB_SETCURSEL = 0x014E, CB_GETCOUNT = 0x0146;
constexpr UINT TBM_GETPOS = 0x0400, TBM_GETRANGEMIN = 0x0401, TBM_GETRANGEMAX = 0x0402,
               TBM_SETPOS = 0x0405, TBM_SETRANGE = 0x0406;
constexpr UINT PBM_SETRANGE = 0x0401, PBM_SETPOS = 0x0402;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT EM_SETSEL = 0x00B1, EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LIMITTEXT = 0x00C5;  // wParam: the most characters, 0 for no limit
// Button styles (low nibble).
constexpr DWORD BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
                BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_GROUPBOX = 0x7,
                BS_AUTORADIOBUTTON = 0x9, BS_OWNERDRAW = 0xB;
// Combo box styles (low two bits): a drop-down with an edit field of its own.
constexpr DWORD CBS_DROPDOWN = 0x2;
constexpr DWORD ES_MULTILINE = 0x0004, ES_READONLY = 0x0800, ES_PASSWORD = 0x0020,
                ES_AUTOHSCROLL = 0x0080, ES_WANTRETURN = 0x1000;

struct DRAWITEMSTRUCT;
struct MEASUREITEMSTRUCT;

// A control made from a template item (or created directly with its class name). Typed classes
// (Controls.h, CommonControls.h) derive from it; owner-drawn buttons and statics and every list
// box use the framework's own widget, the others the toolkit's.
class CControl : public CWnd {
public:
    explicit CControl(std::wstring className);
    ~CControl() override;
    const std::wstring& ClassName() const { return className_; }
    void CreateImpl(CWnd* parent) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool IsOwnerDrawn() const;
    // A class that paints a native kind of control entirely itself (a track bar with its own
    // look) answers true: it gets the framework's own widget, which keeps the control's state.
    virtual bool DrawsItself() const { return false; }
    // Owner drawing: by default the parent draws the item (WM_DRAWITEM) and measures it
    // (WM_MEASUREITEM); a subclass overrides these to draw itself.
    virtual void DrawItem(DRAWITEMSTRUCT* dis);
    virtual void MeasureItem(MEASUREITEMSTRUCT* mis);
    // Takes over the control with this id that the parent's template made: from now on this
    // object gets the control's handle and messages. PreSubclassWindow may change the style
    // (for instance to owner-drawn) before the control is used.
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    virtual void PreSubclassWindow() {}
    // The reflected colour request: the control's own background brush and text colour.
    virtual CBrush* CtlColor(CDC*, UINT) { return nullptr; }

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Notify(UINT code);

private:
    struct ListData;
    int ListItemHeight(int index);
    CRect ListItemRect(int index);
    int ListInsert(int index, const std::wstring& text);
    void PaintList();
    LRESULT ListMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    LRESULT ClassMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

    std::wstring className_;
    std::unique_ptr<ListData> list_;
    int checked_ = 0;
    CBitmap* image_ = nullptr;
    bool pressed_ = false;
    int trackMin_ = 0, trackMax_ = 100, trackPos_ = 0;  // a self-drawn track bar
};

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : m_nIDHelp(templateId), m_pParentWnd(parent) {}
    ~CDialog() override;

    // Runs the dialog modally: IDOK (1) ... IDNO (7), or -1 when the template is missing.
    virtual intptr_t DoModal();
    // Modeless.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog() { return 1; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // Dialog units of the template font to pixels (x: u x 6 / 4, y: u x 13 / 8, rounded).
    static void MapDialogRect(RECT* r);
    void SetDlgItemText(UINT id, const std::wstring& text);
    std::wstring GetDlgItemText(UINT id) const;
    int IsDlgButtonChecked(UINT id) const;
    void CheckDlgButton(UINT id, int check);

    UINT m_nIDHelp = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnEraseBkgnd(CDC* dc) override;  // with the brush of its own colour request
    // asChild: a child window of the parent (pages, child templates), else a pop-up.
    BOOL BuildFromTemplate(UINT templateId, CWnd* parent, bool asChild = false);

private:
    std::vector<std::unique_ptr<CControl>> controls_;
    bool modal_ = false;
    bool placedByInit_ = false;
};

// Message box; the answer is IDOK ... IDNO. Tests answer it through the modal handler.
int MessageBox(CWnd* owner, const std::wstring& text, const std::wstring& caption, UINT type);
int AfxMessageBox(const std::wstring& text, UINT type = MB_OK);
