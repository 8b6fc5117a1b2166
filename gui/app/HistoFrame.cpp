#include "gui/app/HistoFrame.h"

#include "platform/text/Text.h"
#include "util/Histogram.h"
#include "util/ViewFrame.h"

CHistoChildFrame::CHistoChildFrame(bool systemMenu) : m_systemMenu(systemMenu) {}

CHistoChildFrame::~CHistoChildFrame() {
    if (GetSafeHwnd()) DestroyWindow();
}

CHistoChildFrame* CHistoChildFrame::Open(CMDIFrameWnd* main, const std::wstring& title,
                                         const HistoCreation& creation) {
    auto frame = std::make_unique<CHistoChildFrame>(true);
    frame->view_ = std::make_unique<HistoView>();
    CView& view = *frame->view_;
    const bool systemMenu = frame->m_systemMenu;
    return OpenViewFrame(std::move(frame), creation, main, title, CSize(764, 420), view,
                         systemMenu);
}

void CHistoChildFrame::PostNcDestroy() {
    view_.reset();
    delete this;
}

HistoView::HistoView() {
    diagram_.title = L"Histogram";
    diagram_.xCaption = L"Gray value";
    diagram_.yCaption = L"Frequency";
    diagram_.SetDecimalsX(0);
    diagram_.SetDecimalsY(0);
    diagram_.titleSize = 16;
    diagram_.footerSize = 12;
    diagram_.captionSize = 12;
    diagram_.tickLabelSize = 10;
}

HistoView::~HistoView() {
    if (viewPointer_ && *viewPointer_ == this) *viewPointer_ = nullptr;
}

void HistoView::OnInitialUpdate() {
    auto* frame = dynamic_cast<CHistoChildFrame*>(GetParentFrame());
    if (frame && frame->m_creation) {
        histogram_ = frame->m_creation->histogram;
        viewPointer_ = frame->m_creation->viewPointer;
        if (viewPointer_) *viewPointer_ = this;
    }
    CView::OnInitialUpdate();
}

std::wstring HistoView::StatisticsLine(Histogram& h) {
    const int mode = h.GetMode();
    std::wstring line = plat::FormatWString(
            L"#: %d   Range: %d - %d   Most freq.: %d (%d)  Avg: %.2f   StdDev: %.2f   "
            L"AutoThres: %d",
            h.GetTotal(), h.GetMin(), h.GetMax(), mode, static_cast<int>(h.GetPeakCount()),
            h.GetMean(), h.GetStdDev(), static_cast<int>(h.GetAutoThreshold()));
    if (line.size() > 511) line.resize(511);
    return line;
}

void HistoView::OnDraw(CDC* dc) {
    if (!histogram_) return;
    CRect client;
    GetClientRect(&client);
    diagram_.footer = StatisticsLine(*histogram_);
    RECT r = client;
    diagram_.DrawHistogram(dc, r, histogram_);
}
