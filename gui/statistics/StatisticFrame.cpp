#include "gui/statistics/StatisticFrame.h"

#include <algorithm>

#include "gui/statistics/HistogramPainter.h"
#include "gui/statistics/StatisticPainter.h"
#include "gui/statistics/StatisticsReport.h"
#include "gui/statistics/TimelinePainter.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/Histogramm.h"
#include "tessaro/core/statistics/RejectReport.h"
#include "tessaro/core/statistics/Timeline.h"

namespace gp = Gdiplus;

namespace {
constexpr WPARAM kScMinimize = 0xF020;
int lastPageIndex = 0;
}  // namespace

void statistics::AddStatisticMenu() {
    ui::MenuTemplateItem popup{L"Time Frame", 0, MF_POPUP, {}};
    const wchar_t* labels[7] = {L"5 mins", L"15 mins", L"30 mins", L"1h", L"4h", L"12h", L"24h"};
    for (UINT i = 0; i < 7; ++i)
        popup.popup.push_back({labels[i], CStatisticFrame::kFirstRange + i, MF_STRING, {}});
    ui::AddMenuResource(CStatisticFrame::kMenu, {popup});
}

// --- pages -------------------------------------------------------------------------------

CStatisticView::CStatisticView() {
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) {
        if (StatisticSource* source = Source(); source && source->GetUserLevel() < 3)
            source->ActivateDocument();
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
}

void CStatisticView::OnUpdate(CView*, LPARAM hint, void*) {
    if (hint & 5) Invalidate(0);
}

CStatisticFrame* CStatisticView::Frame() const {
    return dynamic_cast<CStatisticFrame*>(GetParentFrame());
}

StatisticSource* CStatisticView::Source() const {
    return dynamic_cast<StatisticSource*>(GetDocument());
}

void CStatisticView::FetchAndPaint(gp::Graphics& g, const CRect& rect) {
    StatisticSource* source = Source();
    CStatisticFrame* frame = Frame();
    if (!source || !frame) return;
    timelineRange_ = frame->GetTimelineRange();
    const int32_t id = frame->GetValueId();
    auto info = std::make_unique<StatisticInfo>();
    auto timeline = WantsTimeline() ? std::make_unique<Timeline>() : nullptr;
    auto histogram = WantsHistogram() ? std::make_unique<Histogramm>() : nullptr;
    auto rejects = id < 0 ? std::make_unique<RejectReport>() : nullptr;
    // The lock is held only for the copies; painting works on them.
    if (!source->CopyStatistics(id, *info, timeline.get(), histogram.get(), rejects.get())) return;
    info_ = std::move(info), timeline_ = std::move(timeline);
    histogram_ = std::move(histogram), rejects_ = std::move(rejects);
    gp::SolidBrush white(gp::Color(0xFFFFFFFF));
    g.FillRectangle(&white, gp::RectF(float(rect.left), float(rect.top), float(rect.Width()),
                                      float(rect.Height())));
    PaintStatistic(g, rect);
}

void CStatisticView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    if (client.IsRectEmpty()) return;
    gp::Bitmap bitmap(client.Width(), client.Height());
    {
        gp::Graphics g(&bitmap);
        FetchAndPaint(g, client);
        if (StatisticSource* source = Source()) {
            const StatisticSource::Message m = source->GetMessage();
            if (m.shown) {
                const gp::ARGB a = gp::ARGB(std::clamp(m.alpha, 0, 255)) << 24;
                gp::ARGB colour = a | 0x162E52;
                if (m.validationMode)
                    colour = a + 0x00FF00;
                else if (m.currentImageRejected)
                    colour = a + 0xFF0000;
                gp::StringFormat format;
                format.SetAlignment(gp::StringAlignmentCenter);
                format.SetLineAlignment(gp::StringAlignmentCenter);
                g.SetSmoothingMode(gp::SmoothingModeAntiAlias);
                gp::FontFamily family(statistics::GuiFontFace());
                gp::GraphicsPath path;
                path.AddString(
                        m.text, -1, &family, gp::FontStyleBold, float(client.Width() / 20 + 9),
                        gp::RectF(0, 0, float(client.Width()), float(client.Height())), &format);
                gp::SolidBrush fill{gp::Color(colour)};
                gp::Pen outline{gp::Color(a | 0xFFFFFF), 1};
                g.FillPath(&fill, &path);
                g.DrawPath(&outline, &path);
            }
        }
    }
    gp::Graphics window(dc);
    window.DrawImage(&bitmap, 0, 0);
}

void CTimelineView::PaintStatistic(gp::Graphics& g, const CRect& rect) {
    if (!info_ || !timeline_) return;
    TimelinePainter painter;
    const StatisticSource* source = Source();
    painter.Paint(g, rect, *info_, *timeline_, timelineRange_,
                  source ? Source()->GetRejectBankCount() : 0);
}

void CHistogramView::PaintStatistic(gp::Graphics& g, const CRect& rect) {
    if (!info_ || !histogram_) return;
    HistogramPainter().Paint(g, rect, *info_, *histogram_);
}

void CReportView::PaintStatistic(gp::Graphics& g, const CRect& rect) {
    if (!info_) return;
    StatisticSource* source = Source();
    const std::vector<std::wstring> names =
            source ? source->GetObjectReasonNames() : std::vector<std::wstring>{};
    ReportCaptions().DrawStatisticsReport(g, rect, *info_, rejects_.get(), &names,
                                          source ? source->GetRejectBankCount() : 0);
}

// --- frame -------------------------------------------------------------------------------

CStatisticFrame::CStatisticFrame(int32_t valueId, const std::wstring& timelineTitle,
                                 const std::wstring& histogramTitle,
                                 const std::wstring& reportTitle)
    : CStatisticFrame() {
    valueId_ = valueId;
    timelineTitle_ = timelineTitle, histogramTitle_ = histogramTitle, reportTitle_ = reportTitle;
}

CStatisticFrame::CStatisticFrame() {
    MapMessage(WM_CONTEXTMENU, [this](WPARAM w, LPARAM l) { return OnContextMenu(w, l); });
    MapMessage(WM_SYSCOMMAND, [this](WPARAM w, LPARAM l) { return OnSysCommand(w, l); });
    MapCommandRange(kFirstRange, kLastRange, [this](UINT id) { OnRange(id); });
}

CStatisticFrame::~CStatisticFrame() = default;

int CStatisticFrame::GetLastPageIndex() { return lastPageIndex; }
void CStatisticFrame::SetLastPageIndex(int index) { lastPageIndex = index; }

BOOL CStatisticFrame::Create(CMDIFrameWnd* main, const std::wstring& title, const RECT& rect,
                             CDocument* document, DWORD style) {
    // No system menu while the flag is off (it never is set).
    if (!systemMenu_) style &= ~WS_SYSMENU;
    if (!CMDIChildWnd::Create(main, title, rect, style)) return 0;
    // The histogram icon: the caption shows it at the service level.
    if (ui::IconPicture icon; ui::LoadIconPicture(kIcon, GetSystemMetrics(SM_CXSMICON), icon))
        SetIcon(icon, 0);
    splitter_.SetCaption(title);
    splitter_.AddPage([] { return std::make_unique<CTimelineView>(); }, timelineTitle_);
    if (valueId_ >= 0)
        splitter_.AddPage([] { return std::make_unique<CHistogramView>(); }, histogramTitle_);
    splitter_.AddPage([] { return std::make_unique<CReportView>(); }, reportTitle_);
    if (!splitter_.Create(this, document)) return 0;
    SetContent(&splitter_);
    RecalcLayout();
    ActivatePane(0);
    // A reject statistic has two pages: a value frame's report reopens it on the timeline.
    if (valueId_ < 0 && lastPageIndex > 1) lastPageIndex = 0;
    splitter_.SelectPage(lastPageIndex);
    return 1;
}

void CStatisticFrame::ActivatePane(int column) {
    if (auto* view = dynamic_cast<CView*>(splitter_.GetPane(0, column))) SetActiveView(view);
}

void CStatisticFrame::OnDestroy() {
    lastPageIndex = splitter_.GetCurrentPage();
    CMDIChildWnd::OnDestroy();
}

LRESULT CStatisticFrame::OnSysCommand(WPARAM wParam, LPARAM lParam) {
    const WPARAM command = wParam & ~WPARAM(0xF);
    if (command == kScMinimize || command == SC_MAXIMIZE || command == SC_CLOSE) return 0;
    return DefWindowProc(WM_SYSCOMMAND, wParam, lParam);
}

LRESULT CStatisticFrame::OnContextMenu(WPARAM, LPARAM lParam) {
    auto* source = dynamic_cast<StatisticSource*>(GetActiveDocument());
    if (!source || source->GetUserLevel() != 3) return 0;
    menu_.DestroyMenu();
    if (!menu_.LoadMenu(kMenu)) return 0;
    CMenu* popup = menu_.GetSubMenu(0);
    if (!popup) return 0;
    for (UINT id = kFirstRange; id <= kLastRange; ++id)
        popup->CheckMenuItem(
                id, MF_BYCOMMAND | (id == kFirstRange + UINT(timelineRange_) ? MF_CHECKED : 0));
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, GET_X_LPARAM(lParam),
                          GET_Y_LPARAM(lParam), this);
    return 0;
}

void CStatisticFrame::OnRange(UINT id) {
    timelineRange_ = int32_t(id - kFirstRange);
    if (CDocument* doc = GetActiveDocument()) doc->UpdateAllViews(nullptr, 5);
}
