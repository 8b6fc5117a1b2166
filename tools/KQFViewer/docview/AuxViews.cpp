#include "tools/KQFViewer/docview/AuxViews.h"

#include <algorithm>

#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "tools/KQFViewer/analysis/Analysis.h"
#include "util/Histogram.h"
#include "util/ViewFrame.h"

CHistoChildFrame::~CHistoChildFrame() {
    if (GetSafeHwnd()) DestroyWindow();
}

CHistoChildFrame* CHistoChildFrame::Open(CMDIFrameWnd* main, const std::wstring& title,
                                         CSize size, std::unique_ptr<CView> view,
                                         const AuxCreation& creation) {
    auto frame = std::make_unique<CHistoChildFrame>();
    frame->view_ = std::move(view);
    CView& made = *frame->view_;
    return OpenViewFrame(std::move(frame), creation, main, title, size, made);
}

void CHistoChildFrame::PostNcDestroy() {
    view_.reset();
    delete this;
}

AuxView::~AuxView() {
    if (slot_ && *slot_ == this) *slot_ = nullptr;
}

void AuxView::OnInitialUpdate() {
    auto* frame = dynamic_cast<CHistoChildFrame*>(GetParentFrame());
    if (frame && frame->m_creation) {
        data_ = frame->m_creation->data;
        slot_ = frame->m_creation->slot;
        if (slot_) *slot_ = this;
    }
    CView::OnInitialUpdate();
}

namespace {
void SetUpDiagram(GraphAxes& d, const wchar_t* title, const wchar_t* x, const wchar_t* y) {
    d.title = title;
    d.xCaption = x;
    d.yCaption = y;
    d.SetDecimalsX(0);
    d.SetDecimalsY(0);
    d.titleSize = 16;
    d.footerSize = 12;
    d.captionSize = 12;
    d.tickLabelSize = 10;
}
}  // namespace

HistoView::HistoView() {
    SetUpDiagram(diagram_, L"Histogram", L"Gray value", L"Frequency");
    Latest() = this;
}

HistoView*& HistoView::Latest() {
    static HistoView* latest = nullptr;
    return latest;
}

std::wstring HistoView::StatisticsLine(Histogram& h) {
    // A histogram without values has no smallest value to show.
    const int smallest = h.GetTotal() > 0 ? h.GetMin() : 0;
    return plat::FormatWString(
            L"#: %d   Range: %d - %d   Most freq.: %d   Avg: %.2f   StdDev: %.2f   AutoThres: %d",
            h.GetTotal(), smallest, h.GetMax(), h.GetMode(), h.GetMean(), h.GetStdDev(),
            static_cast<int>(h.GetAutoThreshold()));
}

void HistoView::OnDraw(CDC* dc) {
    auto* h = static_cast<Histogram*>(const_cast<void*>(data_));
    if (!h) return;
    CRect client;
    GetClientRect(&client);
    diagram_.footer = StatisticsLine(*h);
    RECT r = client;
    diagram_.DrawHistogram(dc, r, h);
}

FFTView::FFTView() {
    SetUpDiagram(diagram_, L"FFT", L"Frequency", L"Magnitude");
    Latest() = this;
}

FFTView*& FFTView::Latest() {
    static FFTView* latest = nullptr;
    return latest;
}

std::wstring FFTView::StatisticsLine(const kqfv::Spectrum1D& s) {
    const int n = s.GetLength();
    return plat::FormatWString(L"#: %d   Range: %d - %d   fundamental freq.: %d ", n, 0, n / 2,
                               s.GetPeakIndex());
}

void FFTView::OnDraw(CDC* dc) {
    const auto* s = static_cast<const kqfv::Spectrum1D*>(data_);
    CRect client;
    GetClientRect(&client);
    RECT r = client;
    if (!s || !s->HasPeak()) {  // one sample has no amplitude to plot
        diagram_.SetRangeX(0, 100, 10, 2);
        diagram_.SetRangeY(0, 10, 2, 2);
        diagram_.Draw(dc, r);
        return;
    }
    diagram_.footer = StatisticsLine(*s);
    const kqfv::SpectrumAxis axis = kqfv::AxisOfSpectrum(s->GetLength());
    // A y axis from 0 to 0 has no scale (a row of zeros): it reaches 1 at least.
    const int top = std::max(1, int(s->GetPeakAmplitude()));
    diagram_.SetRangeX(0, axis.end, axis.step, 5);
    diagram_.SetRangeY(0, top, top / 10, 2);
    diagram_.Draw(dc, r);
    if (!diagram_.plotValid) return;
    CPen pen(PS_SOLID, 1, RGB(0, 0, 255));
    CPen* old = dc->SelectObject(&pen);
    const std::vector<double>& a = s->GetAmplitudes();
    for (size_t k = 0; k < a.size(); ++k) {
        diagram_.MoveTo(dc, double(k), 0);
        diagram_.LineTo(dc, double(k), a[k]);
    }
    dc->SelectObject(old);
}
