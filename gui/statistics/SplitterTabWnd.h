#pragma once
// A two-pane static splitter turned into a page switcher: a tab strip on top with one tab per
// page and a caption, the selected page's view below. Only the selected page's view exists;
// selecting another tab destroys it and makes the new page's view in its place.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Dc.h"
#include "platform/ui/DocView.h"

class CSplitterTabWnd;

class CWndTab : public CWnd {
public:
    CWndTab();
    ~CWndTab() override;
    void SetSplitter(CSplitterTabWnd* splitter) { splitter_ = splitter; }
    void MarkWidthsDirty() { widthsDirty_ = 1; }
    int GetTabHeight() const { return tabHeight_; }
    // The page whose tab covers x (walking the overlapping tabs), -1 between or beyond them.
    int HitTest(int x) const;
    // Widths from the last paint, one per page.
    const std::vector<UINT>& GetTabWidths() const { return widths_; }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;

private:
    LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);

    int tabHeight_ = 25, firstTabX_ = 10, textMargin_ = 3, widthsDirty_ = 1;
    CSplitterTabWnd* splitter_ = nullptr;
    std::vector<UINT> widths_;
    std::unique_ptr<CFont> font_;
};

class CSplitterTabWnd : public CSplitterWnd {
public:
    // Makes the view of a page; the same factory is the page's class.
    using ViewFactory = std::function<std::unique_ptr<CView>()>;

    CSplitterTabWnd();
    ~CSplitterTabWnd() override;

    // Pages are added before Create; returns the page count.
    int AddPage(ViewFactory view, const std::wstring& title);
    // The panes in the frame's client area, page 0 showing document's view.
    BOOL Create(CFrameWnd* parentFrame, CDocument* document);
    void SelectPage(int index);
    // Shows page index's view unless it already shows; false when the view cannot be made
    // (the pane then stays empty until the next selection).
    bool SwitchView(int index);
    void RecalcLayout() override;

    void SetCaption(const std::wstring& caption) { caption_ = caption; }
    const std::wstring& GetCaption() const { return caption_; }
    int GetCurrentPage() const { return currentPage_; }
    int GetPageCount() const { return int(titles_.size()); }
    const std::wstring& GetTitle(int index) const { return titles_[size_t(index)]; }
    CView* GetPageView() const;
    CWndTab* GetTabStrip() const { return tab_; }

private:
    std::wstring caption_;
    int currentPage_ = 0;
    CWndTab* tab_ = nullptr;
    std::vector<ViewFactory> views_;
    std::vector<std::wstring> titles_;
    int shownPage_ = -1;  // the page whose view is in row 0
    CFrameWnd* frame_ = nullptr;
    CDocument* document_ = nullptr;
};
