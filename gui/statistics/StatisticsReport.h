#pragma once
// The statistics report of one lane's statistic: limits, summary with means and giveaway, and
// a table per value class for a physical value; totals, banks, reasons and the newest rejects
// for the reject statistic. One set of drawing operations for the report page, the printed run
// report and the repository's report picture.
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

class RejectReport;
class StatisticInfo;

enum CellAlign { CellAlignLeft = 0, CellAlignCenter = 1, CellAlignRight = 2 };
enum CellLine {
    CellLineTop = 1,
    CellLineBottom = 2,
    CellLineMiddle = 4,
    CellLineLeft = 8,
    CellLineRight = 16
};

struct ReportCell {
    int32_t alignment = CellAlignLeft;
    std::wstring text;
    int32_t lines = 0;
};

class ReportCaptions {
public:
    static constexpr int kCount = 43;
    // Caption indexes by their English text.
    enum Index {
        Nominal,
        HighReject,
        HighAccept,
        LowAccept,
        LowReject,
        AboveNominal,
        BelowNominal,
        TolerableNegativeError,
        Target,
        TU1,
        TU2,
        AutoMeanCorrection,
        SwitchedOn,
        SwitchedOff,
        Summary,
        TotalAccepted,
        TotalRejected,
        GrandTotal,
        Mean,
        StandardDeviation,
        TU1TU2,
        NetGiveaway,
        NetGiveawayPercentage,
        Accepted,
        Rejected,
        Packs,
        Totals,
        Weight,
        Count,
        CL,
        Fat,
        Tare,
        BatchCL,
        BatchFat,
        BatchWater,
        BatchProtein,
        Water,
        Protein,
        UpperOffset,
        LowerOffset,
        MovAvgUpper,
        MovingAverage,
        MovAvgLower
    };

    ReportCaptions();
    const std::wstring& Text(int index) const { return texts_[index]; }

    // Draws the report for the statistic into rect (surface pixels) and returns rect less the
    // 6-pixel margin. The reject statistic (negative id) reads rejects, bankCount (the lane's
    // reject banks) and the product's reason names (may be null).
    CRect DrawStatisticsReport(Gdiplus::Graphics& g, CRect rect, const StatisticInfo& info,
                               const RejectReport* rejects,
                               const std::vector<std::wstring>* reasonNames,
                               int bankCount = 0) const;

    static std::wstring FormatMeasuredValue(double value, const StatisticInfo& info);
    static std::wstring FormatPercentValue(double value);
    static std::wstring FormatCountValue(double value);
    // One row of equal cells at rect's X and Y; the height of the last measured text box.
    static float DrawReportRow(Gdiplus::Graphics& g, const Gdiplus::RectF& rect,
                               const std::vector<ReportCell>& cells);

    void DrawWeightReport(Gdiplus::Graphics& g, Gdiplus::RectF& rect,
                          const StatisticInfo& info) const;
    void DrawAnalysisReport(Gdiplus::Graphics& g, Gdiplus::RectF& rect,
                            const StatisticInfo& info) const;
    void DrawObjectCountReport(Gdiplus::Graphics& g, Gdiplus::RectF& rect,
                               const StatisticInfo& info) const;
    void DrawRejectStatisticReport(Gdiplus::Graphics& g, const CRect& rect,
                                   const StatisticInfo& info, const RejectReport& rejects,
                                   const std::vector<std::wstring>* reasonNames,
                                   int bankCount) const;
    void DrawNoRejecterNotice(Gdiplus::Graphics& g, const CRect& rect) const;
    void DrawRecentRejectsGrid(Gdiplus::Graphics& g, const CRect& listRect) const;
    void DrawRecentRejects(Gdiplus::Graphics& g, const CRect& listRect, const StatisticInfo& info,
                           const RejectReport& rejects) const;

private:
    std::wstring texts_[kCount];
};
