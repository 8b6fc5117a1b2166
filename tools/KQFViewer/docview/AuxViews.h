#pragma once
// The child windows of an image frame: the value histogram and the amplitude spectrum of one
// row or column, each a view in a frame of its own. The image frame keeps the data and a slot
// for the view, which the view fills when it is made and clears when it goes.
#include <memory>
#include <string>

#include "platform/ui/DocView.h"
#include "util/GraphFrame.h"

class Histogram;

namespace kqfv {
class Spectrum1D;
}

// What the creator hands the new window for the view's initial update.
struct AuxCreation {
    const void* data = nullptr;
    CView** slot = nullptr;
};

class CHistoChildFrame : public CMDIChildWnd {
public:
    ~CHistoChildFrame() override;
    // A visible child of the main frame titled `title` and `size` large, with the view; the
    // window deletes itself when it is destroyed. Null when it cannot be made.
    static CHistoChildFrame* Open(CMDIFrameWnd* main, const std::wstring& title, CSize size,
                                  std::unique_ptr<CView> view, const AuxCreation& creation);
    const AuxCreation* m_creation = nullptr;

protected:
    void PostNcDestroy() override;

private:
    std::unique_ptr<CView> view_;
};

// A view that reads its data and slot from the frame's creation pair.
class AuxView : public CView {
public:
    ~AuxView() override;
    void OnInitialUpdate() override;
    // The creator goes first: nothing of it is read or written any more.
    void Detach() {
        data_ = nullptr;
        slot_ = nullptr;
    }

protected:
    const void* data_ = nullptr;
    CView** slot_ = nullptr;
};

class HistoView : public AuxView {
public:
    HistoView();
    void OnDraw(CDC* dc) override;
    // "#: …   Range: …" of the histogram.
    static std::wstring StatisticsLine(Histogram& histogram);
    const HistoDiagram& GetDiagram() const { return diagram_; }
    // The latest view made.
    static HistoView*& Latest();

private:
    HistoDiagram diagram_;
};

class FFTView : public AuxView {
public:
    FFTView();
    void OnDraw(CDC* dc) override;
    // "#: …   Range: 0 - …   fundamental freq.: …" of the spectrum.
    static std::wstring StatisticsLine(const kqfv::Spectrum1D& spectrum);
    const GraphAxes& GetDiagram() const { return diagram_; }
    static FFTView*& Latest();

private:
    GraphAxes diagram_;
};
