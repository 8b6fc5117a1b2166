// The statistics window on a lane's records: its pages, the page it opens on, the time frame
// and its context menu, as a person sees and taps them.
#include <gtest/gtest.h>

#include "gui/statistics/StatisticFrame.h"
#include "gui/statistics/StatisticTexts.h"
#include "platform/sync/Sync.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/Histogramm.h"
#include "tessaro/core/statistics/RejectReport.h"
#include "tessaro/core/statistics/Timeline.h"

namespace {

// A lane document with one weight value (id 4) and its reject statistic, copied under a lock
// as the core hands them out.
struct LaneDoc : CDocument, StatisticSource {
    StatisticInfo value, rejectInfo;
    Timeline timeline;
    Histogramm histogram;
    RejectReport rejects;
    plat::CriticalSection lock;
    int level = 0, copies = 0, activated = 0;

    LaneDoc() {
        value.valueId = 4, value.setupPage = 3, value.decimalPlaces = 0;
        value.lowerLimit = 90, value.lowerWarning = 95, value.nominal = 100;
        value.upperWarning = 105, value.upperLimit = 110;
        histogram.SetRange(90, 110, 0);
        rejectInfo.valueId = -1, rejectInfo.setupPage = 9;
    }
    bool CopyStatistics(int32_t id, StatisticInfo& info, Timeline* t, Histogramm* h,
                        RejectReport* r) override {
        plat::CriticalSectionLock hold(lock);
        if (id != 4 && id >= 0) return false;
        ++copies;
        info = id < 0 ? rejectInfo : value;
        if (t) *t = timeline;
        if (h) *h = histogram;
        if (r) *r = rejects;
        return true;
    }
    int GetRejectBankCount() override { return 2; }
    std::vector<std::wstring> GetObjectReasonNames() override { return {L"Glass"}; }
    int GetUserLevel() override { return level; }
    void ActivateDocument() override { ++activated; }
};

class StatisticFrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        statistics::AddStatisticTexts(ui::AppModule());
        statistics::AddStatisticMenu();
        ASSERT_TRUE(main_.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
        CStatisticFrame::SetLastPageIndex(0);
    }
    void TearDown() override { ui::test::SetMenuHandler(nullptr); }
    std::unique_ptr<CStatisticFrame> Open(int32_t id) {
        auto frame = std::make_unique<CStatisticFrame>(id, L"Timeline", L"Histogram", L"Report");
        EXPECT_TRUE(frame->Create(&main_, L"Product A", CRect(0, 0, 720, 565), &doc_));
        return frame;
    }
    CMDIFrameWnd main_;
    LaneDoc doc_;
};

TEST_F(StatisticFrameFixture, OpensOnThePageTheLastFrameClosedOn) {
    struct Step {
        int32_t id;
        int pages;
        int opensOn;
        int closeOn;
    } steps[] = {{4, 3, 0, 1}, {4, 3, 1, 2}, {4, 3, 2, 2}, {-1, 2, 0, 1}, {4, 3, 1, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        std::unique_ptr<CStatisticFrame> frame = Open(s.id);
        CSplitterTabWnd& tabs = frame->GetSplitter();
        ASSERT_EQ(tabs.GetPageCount(), s.pages);
        EXPECT_EQ(tabs.GetTitle(s.pages - 1), L"Report");
        EXPECT_EQ(tabs.GetCurrentPage(), s.opensOn);
        EXPECT_EQ(tabs.GetCaption(), L"Product A");
        tabs.SelectPage(s.closeOn);
        frame->DestroyWindow();
        EXPECT_EQ(CStatisticFrame::GetLastPageIndex(), s.closeOn);
    }
}

TEST_F(StatisticFrameFixture, PagesPaintTheLanesCopies) {
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    doc_.timeline.Add(now, 100, 0, false, 0, true);
    std::unique_ptr<CStatisticFrame> frame = Open(4);
    CSplitterTabWnd& tabs = frame->GetSplitter();
    QImage shot = ui::test::Render(&tabs);
    ui::test::SaveGallery(shot, "statistic_frame_timeline");
    // Bands of the five-zone value in the timeline page below the strip.
    int green = 0, red = 0;
    for (int y = 30; y < shot.height(); ++y) {
        green += (shot.pixel(360, y) & 0xFFFFFF) == 0xC0FFC0u;
        red += (shot.pixel(360, y) & 0xFFFFFF) == 0xFFC0C0u;
    }
    EXPECT_GT(green, 50);
    EXPECT_GT(red, 20);
    EXPECT_GT(doc_.copies, 0);
    // The histogram page: the zone boxes over the plot.
    tabs.SelectPage(CStatisticFrame::HistogramPage);
    shot = ui::test::Render(&tabs);
    ui::test::SaveGallery(shot, "statistic_frame_histogram");
    EXPECT_EQ(shot.pixel(60, 25 + 540 / 10) & 0xFFFFFF, 0xFFC0C0u);
    // The report page: the value's limits from the first rows on.
    tabs.SelectPage(CStatisticFrame::ReportPage);
    shot = ui::test::Render(&tabs);
    ui::test::SaveGallery(shot, "statistic_frame_report");
    int ink = 0;
    for (int y = 30; y < 120; ++y)
        for (int x = 0; x < 360; ++x) ink += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(ink, 100);  // the report's first rows
}

TEST_F(StatisticFrameFixture, TimeFrameAndItsContextMenu) {
    std::unique_ptr<CStatisticFrame> frame = Open(4);
    for (int i = 0; i < 3; ++i) frame->DecreaseTimelineRange();
    EXPECT_TRUE(frame->IsShortestTimelineRange());
    for (int i = 0; i < 10; ++i) frame->IncreaseTimelineRange();
    EXPECT_TRUE(frame->IsLongestTimelineRange());
    for (int i = 0; i < 6; ++i) frame->DecreaseTimelineRange();
    EXPECT_EQ(frame->GetTimelineRange(), 0);

    std::vector<std::wstring> seen;
    UINT checked = 0;
    ui::test::SetMenuHandler([&](const CMenu& m) {
        for (UINT id = CStatisticFrame::kFirstRange; id <= CStatisticFrame::kLastRange; ++id) {
            seen.push_back(m.GetMenuString(id, MF_BYCOMMAND));
            if (m.GetMenuState(id, MF_BYCOMMAND) & MF_CHECKED) checked = id;
        }
        return UINT(CStatisticFrame::kFirstRange + 3);  // "1h"
    });
    // Below the service level a right click does nothing.
    doc_.level = 2;
    frame->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(100, 100));
    EXPECT_TRUE(seen.empty());
    doc_.level = 3;
    // The right button released over the page asks its frame.
    CWnd* page = frame->GetSplitter().GetPane(0, 0);
    ASSERT_NE(page, nullptr);
    page->SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100));
    page->SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(100, 100));
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0], L"5 mins");
    EXPECT_EQ(seen[6], L"24h");
    EXPECT_EQ(checked, CStatisticFrame::kFirstRange);
    EXPECT_EQ(frame->GetContextMenu().GetMenuString(0, MF_BYPOSITION), L"Time Frame");
    ui::test::AdvanceClock(20);  // the chosen command arrives
    EXPECT_EQ(frame->GetTimelineRange(), 3);
    // Close, minimise and maximise from the system command are ignored.
    frame->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(frame->GetSafeHwnd());
}

}  // namespace
