#pragma once
// The grey-value histogram of an image frame in a child window of its own: one view that
// draws the frame's histogram with a line of statistics. The image frame keeps a pointer to
// the view, which clears it when it goes.
#include <memory>
#include <string>

#include "platform/ui/DocView.h"
#include "util/GraphFrame.h"

class Histogram;
class HistoView;

// What the creator hands the new window for the view's initial update.
struct HistoCreation {
    Histogram* histogram = nullptr;
    HistoView** viewPointer = nullptr;
};

class CHistoChildFrame : public CMDIChildWnd {
public:
    explicit CHistoChildFrame(bool systemMenu = false);
    ~CHistoChildFrame() override;
    // A visible child of the main frame's client titled `title`, with its view; the window
    // deletes itself when it is destroyed. Null when it cannot be made.
    static CHistoChildFrame* Open(CMDIFrameWnd* main, const std::wstring& title,
                                  const HistoCreation& creation);
    const HistoCreation* m_creation = nullptr;
    bool m_systemMenu;

protected:
    void PostNcDestroy() override;

private:
    std::unique_ptr<HistoView> view_;
};

class HistoView : public CView {
public:
    HistoView();
    ~HistoView() override;
    void OnInitialUpdate() override;
    void OnDraw(CDC* dc) override;
    // "#: …   Range: … - …" of the histogram's values.
    static std::wstring StatisticsLine(Histogram& histogram);
    const HistoDiagram& GetDiagram() const { return diagram_; }
    // The creator goes before this view: nothing of it is read or written any more.
    void Detach() {
        histogram_ = nullptr;
        viewPointer_ = nullptr;
    }

private:
    HistoDiagram diagram_;
    Histogram* histogram_ = nullptr;
    HistoView** viewPointer_ = nullptr;
};
