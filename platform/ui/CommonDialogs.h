#pragma once
// Property sheets with pages from dialog templates; file dialogs with filters and an optional
// child template; colour and font dialogs. All run as modal loops that tests can answer.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, const std::wstring& caption = L"")
        : CDialog(templateId), caption_(caption) {}
    // False keeps the page (and the sheet) where it is.
    virtual BOOL OnSetActive() { return 1; }
    virtual BOOL OnKillActive() { return 1; }
    virtual BOOL OnApply() {
        OnOK();
        return 1;
    }
    void OnOK() override {}
    void OnCancel() override {}
    // A modified page enables its sheet's Apply button; it is disabled again once no page is.
    void SetModified(BOOL modified = 1);
    bool IsModified() const { return modified_; }
    const std::wstring& Caption() const { return caption_; }
    CPropertySheet* GetSheet() const { return sheet_; }

private:
    friend class CPropertySheet;
    BOOL CreatePage(CWnd* host, const CRect& at);
    std::wstring caption_;
    bool modified_ = false;
    CPropertySheet* sheet_ = nullptr;
};

constexpr UINT ID_APPLY_NOW = 0x3021;

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(const std::wstring& caption, CWnd* parent = nullptr, UINT startPage = 0)
        : caption_(caption), parent_(parent), start_(startPage) {}
    ~CPropertySheet() override;
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return int(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return active_; }
    BOOL SetActivePage(int index);
    // The tab text of a page, also while the sheet is shown.
    void SetPageTitle(int index, const std::wstring& title);
    // The tabs below the pages instead of above them (before DoModal).
    void SetTabsBelow(bool below) { tabsBelow_ = below; }
    // Where the tabs and the pages lie in the sheet (while it is shown).
    CRect GetTabRect() const { return tabRect_; }
    CRect GetPageRect() const { return pageRect_; }
    // IDOK after every created page applied, IDCANCEL otherwise.
    intptr_t DoModal();
    void PressButton(UINT id);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class CPropertyPage;
    void UpdateApplyButton();
    std::wstring caption_;
    CWnd* parent_;
    UINT start_;
    std::vector<CPropertyPage*> pages_;
    std::vector<std::unique_ptr<CControl>> controls_;
    int active_ = -1;
    CRect pageRect_;
    CRect tabRect_;
    bool tabsBelow_ = false;
};

// Open and save dialogs.
constexpr DWORD OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4,
                OFN_PATHMUSTEXIST = 0x800, OFN_FILEMUSTEXIST = 0x1000, OFN_ENABLETEMPLATE = 0x40,
                OFN_SHOWHELP = 0x10, OFN_EXPLORER = 0x80000;  // the toolkit dialog has no help button

class CFileDialog : public CWnd {
public:
    // filter: "Text (*.txt)|*.txt|All files (*.*)|*.*||"
    CFileDialog(BOOL open, const std::wstring& defaultExt = L"", const std::wstring& fileName = L"",
                DWORD flags = 0, const std::wstring& filter = L"", CWnd* parent = nullptr);
    ~CFileDialog() override;
    // A dialog template whose controls are shown below the file list (its own CDialog).
    void SetChildTemplate(UINT templateId) { childTemplate_ = templateId; }
    CDialog* GetChildDialog() const { return child_.get(); }
    void SetInitialFolder(const std::wstring& folder) { folder_ = folder; }
    // The caption in place of "Open" or "Save As" (the platform's lpstrTitle).
    void SetTitle(const std::wstring& title) { title_ = title; }
    // Chooses a folder (only folders are listed); the path is the folder's.
    void SetFolderPicker(bool on) { folderPicker_ = on; }
    intptr_t DoModal();
    std::wstring GetPathName() const { return path_; }
    std::wstring GetFileName() const;
    std::wstring GetFileExt() const;
    std::wstring GetFolderPath() const;
    int GetFilterIndex() const { return filterIndex_; }
    // The answer: chooses the path and ends the dialog with IDOK (what a click on Open does).
    void Accept(const std::wstring& path);
    // Called once the dialog and its child template exist.
    virtual void OnInitDone() {}
    // Called when the selection in the list changes (the path, empty for none).
    virtual void OnFileNameChange(const std::wstring& /*path*/) {}
    // Called when a name was confirmed, before the dialog ends; nonzero keeps it open.
    virtual BOOL OnFileNameOK() { return 0; }
    // The keyboard focus into the dialog's file name box.
    void FocusFileNameBox();
    void CreateImpl(CWnd* parent) override;
    // Toolkit name filters made from the platform's filter text.
    static std::vector<std::wstring> NameFilters(const std::wstring& filter);

private:
    BOOL open_;
    std::wstring defaultExt_, fileName_, filter_, folder_, path_, title_;
    bool folderPicker_ = false;
    DWORD flags_;
    CWnd* parent_;
    UINT childTemplate_ = 0;
    std::unique_ptr<CDialog> child_;
    int filterIndex_ = 1;
};

class CColorDialog : public CWnd {
public:
    explicit CColorDialog(COLORREF initial = 0, DWORD flags = 0, CWnd* parent = nullptr)
        : color_(initial), parent_(parent) {
        (void)flags;
    }
    intptr_t DoModal();
    COLORREF GetColor() const { return color_; }
    void Accept(COLORREF c);
    void CreateImpl(CWnd* parent) override;

private:
    COLORREF color_;
    CWnd* parent_;
};

class CFontDialog : public CWnd {
public:
    explicit CFontDialog(const LOGFONTW* initial = nullptr, DWORD flags = 0,
                         CWnd* parent = nullptr);
    intptr_t DoModal();
    void GetCurrentFont(LOGFONTW* lf) const { *lf = font_; }
    std::wstring GetFaceName() const { return font_.lfFaceName; }
    int GetSize() const;  // tenths of a point
    BOOL IsBold() const { return font_.lfWeight >= FW_BOLD; }
    void Accept(const LOGFONTW& lf);
    void CreateImpl(CWnd* parent) override;

private:
    LOGFONTW font_;
    CWnd* parent_;
};
