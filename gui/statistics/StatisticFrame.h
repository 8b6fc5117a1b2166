#pragma once
// The statistics window of one lane document: a child frame whose client is a tabbed splitter
// with the timeline, histogram (physical values only) and report pages of one statistic, or of
// the lane's reject statistic (negative value id). Each page copies its records from the
// document at every paint and draws the copies off screen.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/statistics/SplitterTabWnd.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Menu.h"

class Histogramm;
class RejectReport;
class StatisticInfo;
class Timeline;

// What the statistics pages read of their lane document.
class StatisticSource {
public:
    struct Message {
        bool shown = false;
        int alpha = 0;  // 0 to 255
        std::wstring text;
        bool validationMode = false;
        bool currentImageRejected = false;
    };
    virtual ~StatisticSource() = default;
    // Copies the value's records (those asked for) under the core's lock, taking the stage's
    // lock inside it; false when the lane has no stage or no such statistic.
    virtual bool CopyStatistics(int32_t valueId, StatisticInfo& info, Timeline* timeline,
                                Histogramm* histogram, RejectReport* rejects) = 0;
    virtual int GetRejectBankCount() = 0;
    virtual std::vector<std::wstring> GetObjectReasonNames() = 0;
    virtual int GetUserLevel() = 0;
    // Makes the document the application's active one.
    virtual void ActivateDocument() {}
    virtual Message GetMessage() { return {}; }
};

class CStatisticFrame;

class CStatisticView : public CView {
public:
    CStatisticView();
    void OnUpdate(CView* sender, LPARAM hint, void* object) override;
    void OnDraw(CDC* dc) override;
    // Copies the records under the document's lock and paints them; nothing when one is missing.
    void FetchAndPaint(Gdiplus::Graphics& g, const CRect& rect);
    virtual void PaintStatistic(Gdiplus::Graphics& g, const CRect& rect) = 0;

protected:
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
    virtual bool WantsTimeline() const { return false; }
    virtual bool WantsHistogram() const { return false; }
    CStatisticFrame* Frame() const;
    StatisticSource* Source() const;

    std::unique_ptr<StatisticInfo> info_;
    std::unique_ptr<Timeline> timeline_;
    std::unique_ptr<Histogramm> histogram_;
    std::unique_ptr<RejectReport> rejects_;
    int timelineRange_ = 0;
};

class CTimelineView : public CStatisticView {
public:
    void PaintStatistic(Gdiplus::Graphics& g, const CRect& rect) override;

protected:
    bool WantsTimeline() const override { return true; }
};

class CHistogramView : public CStatisticView {
public:
    void PaintStatistic(Gdiplus::Graphics& g, const CRect& rect) override;

protected:
    bool WantsHistogram() const override { return true; }
};

class CReportView : public CStatisticView {
public:
    void PaintStatistic(Gdiplus::Graphics& g, const CRect& rect) override;
};

class CStatisticFrame : public CMDIChildWnd {
public:
    static constexpr UINT kMenu = 3194, kFirstRange = 3686, kLastRange = 3692, kIcon = 3540;
    // Page indexes of a physical value's frame.
    enum Page { TimelinePage = 0, HistogramPage = 1, ReportPage = 2 };

    CStatisticFrame(int32_t valueId, const std::wstring& timelineTitle,
                    const std::wstring& histogramTitle, const std::wstring& reportTitle);
    CStatisticFrame();
    ~CStatisticFrame() override;

    // The frame in the multiple-document client with its pages on the document.
    BOOL Create(CMDIFrameWnd* main, const std::wstring& title, const RECT& rect,
                CDocument* document, DWORD style = WS_CHILD | WS_VISIBLE);

    int32_t GetValueId() const { return valueId_; }
    int GetTimelineRange() const { return timelineRange_; }
    void IncreaseTimelineRange() { timelineRange_ = std::min(timelineRange_ + 1, 6); }
    void DecreaseTimelineRange() { timelineRange_ = std::max(timelineRange_ - 1, 0); }
    bool IsLongestTimelineRange() const { return timelineRange_ == 6; }
    bool IsShortestTimelineRange() const { return timelineRange_ == 0; }
    virtual void ActivatePane(int column);
    CSplitterTabWnd& GetSplitter() { return splitter_; }
    // The page the next frame opens on (the one the last frame closed on).
    static int GetLastPageIndex();
    static void SetLastPageIndex(int index);
    // The context menu as last opened (for a look at its state).
    const CMenu& GetContextMenu() const { return menu_; }

protected:
    void OnDestroy() override;

private:
    LRESULT OnContextMenu(WPARAM wParam, LPARAM lParam);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    void OnRange(UINT id);

    CMenu menu_;
    CSplitterTabWnd splitter_;
    int32_t valueId_ = -1;
    int32_t systemMenu_ = 0;
    int32_t timelineRange_ = 0;
    std::wstring timelineTitle_, histogramTitle_, reportTitle_;
};

namespace statistics {
// The frame's context menu: "Time Frame" with one item per time frame.
void AddStatisticMenu();
}  // namespace statistics
