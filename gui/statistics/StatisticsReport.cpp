/*
 * Draws the printed statistics page: limits, a summary and a table of weight or count zones, or
 * else the reject report with its list of recent rejects. DrawStatisticsReport is the entry; it
 * picks the body from valueId and setupPage. The statistic bodies hand rows of cells to
 * DrawReportRow through Rows, which moves a shared rectangle down after each row, so the order of
 * the calls is the layout. The reject report places its lines itself and gives the rest of its
 * height to a striped grid and the entries drawn over it. Captions are loaded once, in the
 * constructor.
 */
#include "gui/statistics/StatisticsReport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include "gui/statistics/StatisticPainter.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/RejectReport.h"

namespace gp = Gdiplus;

namespace {
// The position in this table decides which caption an id becomes, because the constructor stores
// entry i in texts_[i]. It must follow the order of the caption constants, not that of the ids:
// 3905 stands at position 30, between 3317 and 3320. A shorter list would still compile and leave
// ids of 0 at the end.
constexpr UINT kCaptionIds[ReportCaptions::kCount] = {
        3290, 3291, 3292, 3293, 3294, 3318, 3319, 3295, 3296, 3297, 3298, 3299, 3300, 3301, 3302,
        3303, 3304, 3305, 3306, 3307, 3308, 3309, 3310, 3311, 3312, 3313, 3314, 3315, 3316, 3317,
        3905, 3320, 3321, 3906, 3322, 3323, 3324, 3325, 3869, 3870, 3871, 3872, 3873};

// True for NaN, the infinities and the limits of double in either sign, which count as "no value"
// here. DBL_MIN is the smallest positive normal number, not the most negative one; plain 0 is a
// valid value.
bool Invalid(double v) {
    return !std::isfinite(v) || std::fabs(v) == DBL_MAX || std::fabs(v) == DBL_MIN;
}

// Maps the zero-based k to zone1 to zone6, so k = 4 gives zone5. k must be 0 to 5, as it is not
// checked. The result refers into s and lives no longer than s does.
const StatisticValues::Zone& ZoneOf(const StatisticInfo& s, int k) {
    const StatisticValues::Zone* zones[6] = {&s.zone1, &s.zone2, &s.zone3,
                                             &s.zone4, &s.zone5, &s.zone6};
    return *zones[k];
}

// Short makers for cells aligned left, right and centred, and for an empty one. lines is a set of
// CellLine bits, which may be combined.
ReportCell L(std::wstring t, int lines = 0) { return {CellAlignLeft, std::move(t), lines}; }
ReportCell R(std::wstring t, int lines = 0) { return {CellAlignRight, std::move(t), lines}; }
ReportCell C(std::wstring t, int lines = 0) { return {CellAlignCenter, std::move(t), lines}; }
// An empty cell still takes up a full column, so it pushes the cells after it to the right.
ReportCell E(int lines = 0) { return {CellAlignLeft, L"", lines}; }

// Draws rows one under the other on the body's rectangle.
struct Rows {
    gp::Graphics& g;
    // A reference to the caller's rectangle, so the position carries on from row to row. Only Y
    // changes; Height keeps its start value, and with it the font size that DrawReportRow derives
    // stays the same down the page.
    gp::RectF& rect;
    void operator()(std::vector<ReportCell> cells) {
        rect.Y += ReportCaptions::DrawReportRow(g, rect, cells);
    }
    // One empty cell is enough for a blank line, since DrawReportRow gives empty text the height
    // of a letter.
    void Blank() { (*this)({E()}); }
};

std::wstring Int(int v) {
    // The longest result, "-2147483648", needs 11 characters and the terminator.
    wchar_t out[32];
    std::swprintf(out, 32, L"%d", v);
    return out;
}
}  // namespace

ReportCaptions::ReportCaptions() {
    // Later changes to the string table do not reach an object that is already built.
    for (int i = 0; i < kCount; ++i) texts_[i] = ui::LoadStringRes(kCaptionIds[i]);
}

// Uses the record's own number of decimals and unit: 12.3 with two decimals and the unit "g" gives
// "12.30 g". A value that Invalid refuses becomes the "out of range" text instead of a number.
std::wstring ReportCaptions::FormatMeasuredValue(double value, const StatisticInfo& info) {
    if (Invalid(value)) return ui::LoadStringRes(3924);
    wchar_t out[512];
    std::swprintf(out, 512, L"%.*f %ls", int(info.decimalPlaces), value, info.unit);
    return out;
}

// Expects a percentage, not a fraction: 2.5 gives "2.5 %".
std::wstring ReportCaptions::FormatPercentValue(double value) {
    if (Invalid(value)) return ui::LoadStringRes(3924);
    wchar_t out[512];
    std::swprintf(out, 512, L"%.1f %%", value);
    return out;
}

std::wstring ReportCaptions::FormatCountValue(double value) {
    // Truncated toward zero; values beyond the 32-bit range are held at its ends.
    const double t = std::trunc(value);
    // NaN has to be tested first: it fails both comparisons and would reach the cast, which is
    // undefined for it and for values outside int. So 7.9 gives 7, -7.9 gives -7, and 3e9 gives
    // 2147483647.
    const int v = std::isnan(t)        ? 0
                  : t >= 2147483647.0  ? INT32_MAX
                  : t <= -2147483648.0 ? INT32_MIN
                                       : int(t);
    return Int(v);
}

// Draws one row of equally wide cells at the top of rect and returns the height by which the
// caller moves on. That is the height measured for the last cell; a row without cells draws
// nothing and returns 0.
float ReportCaptions::DrawReportRow(gp::Graphics& g, const gp::RectF& rect,
                                    const std::vector<ReportCell>& cells) {
    const int n = int(cells.size());
    if (n < 1) return 0;
    // The font follows the shorter side: a body of 900 by 1200 gives 20 pixels.
    const float size = std::min(rect.Width, rect.Height) / 45;
    // The family is only built to ask whether the font is installed; if it is not, the other name
    // is used.
    gp::FontFamily lucida(L"Lucida Console");
    gp::Font font(lucida.GetLastStatus() == gp::Ok ? L"Lucida Console" : L"Sans Serif", size,
                  gp::FontStyleRegular, gp::UnitPixel);
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetLineAlignment(gp::StringAlignmentNear);
    gp::Pen pen(gp::Color(0xFF000000), 1);
    gp::SolidBrush brush(gp::Color(0xFF000000));
    // Column width depends on the number of cells in this row alone. At a width of 900, three
    // cells take 300 each and six take 150, so one heading of a three-cell row spans two columns
    // of a six-cell row.
    gp::RectF cell(rect.X, rect.Y, rect.Width / float(n), rect.Height);
    gp::RectF box;
    for (const ReportCell& c : cells) {
        // A value outside 0 to 2 leaves the alignment of the cell before in force.
        if (c.alignment >= 0 && c.alignment <= 2)
            format.SetAlignment(gp::StringAlignment(c.alignment));
        if (!c.text.empty()) {
            g.MeasureString(c.text, -1, &font, cell, &format, &box);
            g.DrawString(c.text, -1, &font, cell, &format, &brush);
        } else {
            // Nothing is drawn for an empty cell, but a letter is measured so that box has a
            // height for the lines below and for the return value.
            g.MeasureString(L"X", -1, &font, cell, &format, &box);
        }
        // Lines run across the full cell, not just the text, so the same line in neighbouring
        // cells joins into one rule. Their heights come from the measured text box.
        const float x1 = cell.X, x2 = cell.X + cell.Width;
        if (c.lines & CellLineTop) g.DrawLine(&pen, x1, box.Y, x2, box.Y);
        if (c.lines & CellLineBottom)
            g.DrawLine(&pen, x1, box.Y + box.Height, x2, box.Y + box.Height);
        if (c.lines & CellLineMiddle)
            g.DrawLine(&pen, x1, box.Y + 0.5f * box.Height, x2, box.Y + 0.5f * box.Height);
        if (c.lines & CellLineLeft) g.DrawLine(&pen, x1, box.Y, x1, box.Y + box.Height);
        if (c.lines & CellLineRight) g.DrawLine(&pen, x2, box.Y, x2, box.Y + box.Height);
        cell.X += cell.Width;
    }
    return box.Height;
}

// Returns the area inside the margin, not the part that was filled. rejects is needed only when
// valueId is negative, and reasonNames and bankCount are used only then.
CRect ReportCaptions::DrawStatisticsReport(gp::Graphics& g, CRect rect, const StatisticInfo& info,
                                           const RejectReport* rejects,
                                           const std::vector<std::wstring>* reasonNames,
                                           int bankCount) const {
    g.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
    // Takes 6 off each side, so the width and the height both shrink by 12.
    rect.DeflateRect(6, 6);
    // A negative valueId selects the reject report; without reject data the page stays empty.
    if (info.valueId < 0) {
        if (rejects) DrawRejectStatisticReport(g, rect, info, *rejects, reasonNames, bankCount);
        return rect;
    }
    // The bodies move this copy down as they draw, which leaves the returned rect untouched.
    gp::RectF r(float(rect.left), float(rect.top), float(rect.Width()), float(rect.Height()));
    // The page number decides the body. Numbers not listed here get the weight report, which
    // itself tells pages 0, 1, 2, 3 and 10 apart.
    switch (info.setupPage) {
    case 5:
    case 6:
    case 7:
    case 8:
    case 11: DrawAnalysisReport(g, r, info); break;
    case 4: DrawObjectCountReport(g, r, info); break;
    default: DrawWeightReport(g, r, info); break;
    }
    return rect;
}

// Prints limits, summary and zone table in that order. The same four limit fields get different
// captions depending on the page, so a change to one page's captions must be made both in the
// limit list and in the zone table.
void ReportCaptions::DrawWeightReport(gp::Graphics& g, gp::RectF& rect,
                                      const StatisticInfo& s) const {
    Rows row{g, rect};
    const int type = s.setupPage;
    // Caption forms: f1(Nominal) gives "Nominal Weight:", f2(Target) "Target:", f4(TU1) "-TU1:"
    // and f5(AboveNominal) "  -Above Nominal:", with the default texts.
    auto f1 = [&](int c) { return Text(c) + L" " + Text(Weight) + L":"; };
    auto f2 = [&](int c) { return Text(c) + L":"; };
    auto f4 = [&](int c) { return L"-" + Text(c) + L":"; };
    auto f5 = [&](int c) { return L"  -" + Text(c) + L":"; };
    auto w = [&](double v) { return FormatMeasuredValue(v, s); };
    auto n = [&](double v) { return FormatCountValue(v); };

    row({L(f1(Nominal)), R(w(s.nominal))});
    // On page 0 upperWarning is the target, lowerWarning is TU1 and lowerLimit is TU2.
    if (type == 0) {
        row({L(f2(TolerableNegativeError)), R(w(s.GetTolerableNegativeError()))});
        row({L(f1(Target)), R(w(s.upperWarning))});
    }
    if (type == 0 || type == 2 || type == 3 || type == 10)
        row({L(f1(HighReject)), R(w(s.upperLimit))});
    if (type == 0) {
        row({L(f4(TU1)), R(w(s.lowerWarning))});
        row({L(f4(TU2)), R(w(s.lowerLimit))});
        row({L(Text(AutoMeanCorrection)),
             R(Text(s.autoMeanCorrection ? SwitchedOn : SwitchedOff))});
    }
    // On page 3 the two warning fields are the accept limits; on page 10, further down, they are
    // offsets.
    if (type == 3) {
        row({L(f1(HighAccept)), R(w(s.upperWarning))});
        row({L(f1(LowAccept)), R(w(s.lowerWarning))});
    }
    // Page 0 is left out because it has already shown lowerLimit as TU2.
    if (type != 0) row({L(f1(LowReject)), R(w(s.lowerLimit))});
    if (type == 10) {
        row({L(Text(UpperOffset)), R(w(s.upperWarning))});
        row({L(Text(LowerOffset)), R(w(s.lowerWarning))});
    }
    row({L(f1(Tare)), R(w(s.tare))});
    row.Blank();

    row({L(Text(Summary), CellLineBottom), R(Text(Packs), CellLineBottom),
         R(Text(Weight), CellLineBottom)});
    row({L(f2(TotalAccepted)), R(n(s.countAccepted)), R(w(s.sumAccepted))});
    row({L(f2(TotalRejected)), R(n(s.countRejected)), R(w(s.sumRejected))});
    row({L(f5(AboveNominal)), R(n(s.countRejectedAboveNominal)), R(w(s.sumRejectedAboveNominal))});
    row({L(f5(BelowNominal)), R(n(s.countRejectedAtOrBelowNominal)),
         R(w(s.sumRejectedAtOrBelowNominal))});
    row({L(f2(GrandTotal)), R(n(s.countAll)), R(w(s.sumAll))});
    row.Blank();
    row({L(f1(Mean)), R(w(s.meanAccepted))});
    row({L(f2(StandardDeviation)), R(w(s.stdDevAccepted))});
    if (type == 0) {
        // zone5 is the row between TU1 and TU2 in the table below, and count[0] holds its accepted
        // packs. With 5 of 200 accepted packs in that zone the share is 2.5.
        const double share = s.sumAccepted > 0 ? s.zone5.count[0] * 100.0 / s.countAccepted : 0.0;
        row({L(f2(TU1TU2)), R(FormatPercentValue(share))});
        row({L(L"ZOI:"), R(w(s.zoneOfIndecision))});
    }
    row({L(f2(NetGiveaway)), R(w(s.giveaway))});
    row({L(f2(NetGiveawayPercentage)), R(FormatPercentValue(s.giveawayPercent))});
    row.Blank();

    // Three cells here over six in the next row, so each of the two headings stands centred over
    // its own pair of packs and weight columns.
    row({E(), C(Text(Accepted)), C(Text(Rejected))});
    row({E(), E(), R(Text(Packs)), R(Text(Weight)), R(Text(Packs)), R(Text(Weight))});
    // Index 0 of count and sum is the accepted side, index 1 the rejected side. The two leading
    // empty cells keep the place where the boundary rows print caption and value.
    auto zone = [&](int k) {
        const StatisticValues::Zone& z = ZoneOf(s, k);
        row({E(), E(), R(n(z.count[0])), R(w(z.sum[0])), R(n(z.count[1])), R(w(z.sum[1]))});
    };
    const int m = CellLineMiddle;
    // The four empty cells with a middle line form one rule under the number columns, level with
    // the caption, which separates the zone above from the zone below.
    auto boundary = [&](int caption, const std::wstring& value) {
        row({L(Text(caption)), R(value), E(m), E(m), E(m), E(m)});
    };
    // Zones run from the highest weights down, with each boundary between its two neighbours. A
    // page shows only the zones its limits separate: page 1 has Nominal and Low Reject, hence the
    // rows 2, 3 and 5. The zone numbers are fixed, so they are skipped and not renumbered.
    switch (type) {
    case 0:
        // The top zone and its boundary appear only when high weights are rejected, although the
        // limit itself is listed above in either case.
        if (s.rejectHighWeights) {
            zone(0);
            boundary(HighReject, w(s.upperLimit));
        }
        zone(1), boundary(Target, w(s.upperWarning));
        zone(2), boundary(Nominal, w(s.nominal));
        zone(3), boundary(TU1, w(s.lowerWarning));
        zone(4), boundary(TU2, w(s.lowerLimit));
        zone(5);
        break;
    case 1:
        zone(2), boundary(Nominal, w(s.nominal));
        zone(3), boundary(LowReject, w(s.lowerLimit));
        zone(5);
        break;
    case 2:
        zone(0), boundary(HighReject, w(s.upperLimit));
        zone(2), boundary(Nominal, w(s.nominal));
        zone(3), boundary(LowReject, w(s.lowerLimit));
        zone(5);
        break;
    case 3:
        zone(0), boundary(HighReject, w(s.upperLimit));
        zone(1), boundary(HighAccept, w(s.upperWarning));
        zone(2), boundary(Nominal, w(s.nominal));
        zone(3), boundary(LowAccept, w(s.lowerWarning));
        zone(4), boundary(LowReject, w(s.lowerLimit));
        zone(5);
        break;
    case 10:
        zone(0), boundary(HighReject, w(s.upperLimit));
        // The three boundaries around the moving average pass an empty value, so just the caption
        // and the rule appear.
        zone(1), boundary(MovAvgUpper, L"");
        zone(2), boundary(MovingAverage, L"");
        zone(3), boundary(MovAvgLower, L"");
        zone(4), boundary(LowReject, w(s.lowerLimit));
        zone(5);
        break;
    // Other pages get no zone rows, but still the headings and the totals.
    default: break;
    }
    row({E(), E(), E(m), E(m), E(m), E(m)});
    // The totals come from the record's own counters and are not added up from the rows shown.
    row({E(), R(Text(Totals)), R(n(s.countAccepted)), R(w(s.sumAccepted)), R(n(s.countRejected)),
         R(w(s.sumRejected))});
}

// Serves pages 5, 6, 7, 8 and 11. Page 8 reports weights in a single zone; the others report pack
// counts, and of these only 5 and 11 have reject limits and a totals row.
void ReportCaptions::DrawAnalysisReport(gp::Graphics& g, gp::RectF& rect,
                                        const StatisticInfo& s) const {
    Rows row{g, rect};
    const int type = s.setupPage;
    // Page 11 is the last alternative, so a new page number sent here would be captioned as Fat
    // until it gets its own branch, both here and in the batch caption below.
    const int name = type == 5   ? CL
                     : type == 6 ? Protein
                     : type == 7 ? Water
                     : type == 8 ? Weight
                                 : Fat;
    auto w = [&](double v) { return FormatMeasuredValue(v, s); };
    auto n = [&](double v) { return FormatCountValue(v); };
    const bool limits = type == 5 || type == 11;
    if (limits) {
        row({L(Text(HighReject) + L" " + Text(name) + L":"), R(w(s.upperLimit))});
        row({L(Text(LowReject) + L" " + Text(name) + L":"), R(w(s.lowerLimit))});
        row.Blank();
    }
    row({L(Text(Summary), CellLineBottom), R(Text(Packs), CellLineBottom)});
    row({L(Text(TotalAccepted) + L":"), R(n(s.countAccepted))});
    row({L(Text(TotalRejected) + L":"), R(n(s.countRejected))});
    row({L(Text(GrandTotal) + L":"), R(n(s.countAll))});
    row.Blank();
    // Page 8 shows the plain mean of the accepted packs, the others the weighted mean under a
    // batch caption. The empty middle cell puts the value in the third column.
    if (type == 8) {
        row({L(Text(Mean) + L" " + Text(Weight) + L":"), E(), R(w(s.meanAccepted))});
    } else {
        const int batch = type == 5   ? BatchCL
                          : type == 6 ? BatchProtein
                          : type == 7 ? BatchWater
                                      : BatchFat;
        row({L(Text(batch) + L":"), E(), R(w(s.weightedMeanAccepted))});
    }
    row.Blank();
    // Page 8 ends here with the one zone row at index 2, in the six-column layout of the weight
    // report.
    if (type == 8) {
        const StatisticValues::Zone& z = ZoneOf(s, 2);
        row({E(), C(Text(Accepted)), C(Text(Rejected))});
        row({E(), E(), R(Text(Packs)), R(Text(Weight)), R(Text(Packs)), R(Text(Weight))});
        row({E(), E(), R(n(z.count[0])), R(w(z.sum[0])), R(n(z.count[1])), R(w(z.sum[1]))});
        return;
    }
    const int m = CellLineMiddle;
    // Four columns instead of six: only the pack counts are shown, without sums.
    auto zone = [&](int k) {
        const StatisticValues::Zone& z = ZoneOf(s, k);
        row({E(), E(), R(n(z.count[0])), R(n(z.count[1]))});
    };
    row({E(), E(), R(Text(Accepted)), R(Text(Rejected))});
    row({E(), E(), R(Text(Packs)), R(Text(Packs))});
    // With limits the table has three zones, 0 above High Reject, 2 between the limits and 5 below
    // Low Reject. Without limits only the row of zone 2 remains.
    if (limits) {
        zone(0);
        row({L(Text(HighReject)), R(w(s.upperLimit)), E(m), E(m)});
    }
    zone(2);
    if (limits) {
        row({L(Text(LowReject)), R(w(s.lowerLimit)), E(m), E(m)});
        zone(5);
        row({E(), E(), E(m), E(m)});
        row({E(), R(Text(Totals)), R(n(s.countAccepted)), R(n(s.countRejected))});
    }
}

// The layout is fixed, with no choice by page. Object counts go through the same formatting as
// weights, so they carry the record's decimals and unit; pack numbers are printed as whole
// numbers.
void ReportCaptions::DrawObjectCountReport(gp::Graphics& g, gp::RectF& rect,
                                           const StatisticInfo& s) const {
    Rows row{g, rect};
    auto w = [&](double v) { return FormatMeasuredValue(v, s); };
    auto n = [&](double v) { return FormatCountValue(v); };
    const int m = CellLineMiddle;
    row({L(Text(HighReject) + L" " + Text(Count) + L":"), R(w(s.upperLimit))});
    row({L(Text(LowReject) + L" " + Text(Count) + L":"), R(w(s.lowerLimit))});
    row.Blank();
    row({L(Text(Summary), CellLineBottom), R(Text(Packs), CellLineBottom),
         R(Text(Count), CellLineBottom)});
    row({L(Text(TotalAccepted) + L":"), R(n(s.countAccepted)), R(w(s.sumAccepted))});
    row({L(Text(TotalRejected) + L":"), R(n(s.countRejected)), R(w(s.sumRejected))});
    row({L(Text(GrandTotal) + L":"), R(n(s.countAll)), R(w(s.sumAll))});
    row.Blank();
    row({L(Text(Mean) + L" " + Text(Count) + L":"), E(), R(w(s.meanAccepted))});
    row({L(Text(StandardDeviation)), E(), R(w(s.stdDevAccepted))});
    row.Blank();
    row({E(), C(Text(Accepted)), C(Text(Rejected))});
    row({E(), E(), R(Text(Packs)), R(Text(Count)), R(Text(Packs)), R(Text(Count))});
    auto zone = [&](int k) {
        const StatisticValues::Zone& z = ZoneOf(s, k);
        row({E(), E(), R(n(z.count[0])), R(w(z.sum[0])), R(n(z.count[1])), R(w(z.sum[1]))});
    };
    // Two limits make three zones, so the rows are 0, 2 and 5, as in the analysis report.
    zone(0);
    row({L(Text(HighReject)), R(w(s.upperLimit)), E(m), E(m), E(m), E(m)});
    zone(2);
    row({L(Text(LowReject)), R(w(s.lowerLimit)), E(m), E(m), E(m), E(m)});
    zone(5);
    row({E(), E(), E(m), E(m), E(m), E(m)});
    row({E(), R(Text(Totals)), R(n(s.countAccepted)), R(w(s.sumAccepted)), R(n(s.countRejected)),
         R(w(s.sumRejected))});
}

void ReportCaptions::DrawNoRejecterNotice(gp::Graphics& g, const CRect& rect) const {
    statistics::DrawGreyNotice(g, rect, statistics::GuiFontFace(), gp::UnitPixel);
}

// Works down the page with a running y: totals, one line per bank, then the reasons if there are
// names for them. The list of recent rejects takes whatever height is left, so more banks or
// reasons make its rows lower.
void ReportCaptions::DrawRejectStatisticReport(gp::Graphics& g, const CRect& rect,
                                               const StatisticInfo& s, const RejectReport& rj,
                                               const std::vector<std::wstring>* reasonNames,
                                               int bankCount) const {
    g.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
    // Without banks the notice replaces the whole report, totals included.
    if (bankCount <= 0) {
        DrawNoRejecterNotice(g, rect);
        return;
    }
    // Keeps the bank index within the number of banks a RejectReport holds.
    bankCount = std::min(bankCount, int(RejectReport::kBanks));
    const float w = float(rect.Width()), h = float(rect.Height());
    gp::Font font(L"Lucida Console", std::min(w, h) / 45, gp::FontStyleRegular, gp::UnitPixel);
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentNear);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::SolidBrush black{gp::Color(0xFF000000)};
    // Line pitch: a height of 900 gives 30 pixels per line.
    const float d = h / 30;
    float y = float(rect.top);
    // Puts the caption in the left half and the value in the right half, then moves y, which it
    // holds by reference, to the next line.
    auto line = [&](const std::wstring& caption, const std::wstring& value) {
        g.DrawString(caption, -1, &font, gp::RectF(float(rect.left), y, w / 2, d), &format, &black);
        g.DrawString(value, -1, &font, gp::RectF(float(rect.left) + w / 2, y, w / 2, d), &format,
                     &black);
        y += d;
    };
    line(ui::LoadStringRes(3059), Int(s.countAccepted));
    line(ui::LoadStringRes(3061), Int(s.countRejected));
    for (int i = 0; i < bankCount; ++i)
        line(std::wstring(L"    - ") + s.GetText(i) + L":", Int(rj.GetBankCount(i)));
    y += d;
    if (reasonNames && !reasonNames->empty()) {
        gp::Pen pen(gp::Color(0xFF000000), 1);
        g.DrawLine(&pen, float(rect.left), y, float(rect.right), y);
        y += d;
        for (size_t i = 0; i < reasonNames->size(); ++i) {
            // The position of a name in reasonNames is the key of its reason, so the names must
            // keep that order.
            const auto it = rj.GetReasons().find(int32_t(i));
            // The -1 makes a reason without an entry appear with a count of 0. A reason with an
            // entry is left out when its missingObjects is 0, whatever its objectCount.
            int shown = -1, count = 0;
            if (it != rj.GetReasons().end())
                shown = it->second.missingObjects, count = it->second.objectCount;
            if (shown) line((*reasonNames)[i], Int(count));
        }
        y += d;
    }
    // list covers the 20 data rows only; the heading is drawn one row above its top edge.
    const CRect list(rect.left, int(y), rect.right, rect.bottom);
    // The grid has to come first, because its filled rows would cover the texts.
    DrawRecentRejectsGrid(g, list);
    DrawRecentRejects(g, list, s, rj);
}

// Paints the heading bar and 20 striped rows whether or not there are entries to fill them. The
// row height of list.Height() / 20 must match the one in DrawRecentRejects, or the texts drift off
// the stripes.
void ReportCaptions::DrawRecentRejectsGrid(gp::Graphics& g, const CRect& list) const {
    const float W = float(list.Width()), r = float(list.Height()) / 20;
    const float left = float(list.left);
    gp::SolidBrush grey{gp::Color(0xFF808080)}, even{gp::Color(0xFFEBEBEB)},
            odd{gp::Color(0xFFF5F5F5)};
    gp::Pen pen(gp::Color(0xFF000000), 1);
    g.FillRectangle(&grey, gp::RectF(left, float(list.top) - r, W, r));
    g.DrawLine(&pen, left, float(list.top) - r, left + W, float(list.top) - r);
    for (int i = 0; i < 20; ++i) {
        const float y = float(list.top) + float(i) * r;
        g.FillRectangle(i % 2 ? &odd : &even, gp::RectF(left, y, W, r));
        g.DrawLine(&pen, left, y, left + W, y);
    }
}

void ReportCaptions::DrawRecentRejects(gp::Graphics& g, const CRect& list, const StatisticInfo& s,
                                       const RejectReport& rj) const {
    const int newest = rj.GetPosition();
    // A negative position means there is no newest entry; the grid then stays without texts, the
    // column headings included.
    if (newest < 0) return;
    const float W = float(list.Width()), r = float(list.Height()) / 20;
    gp::Font font(statistics::GuiFontFace(), r / 1.8f, gp::FontStyleBold, gp::UnitPixel);
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    // Shares of the list width. Each offset is the sum of the widths before it (0.2 + 0.3 = 0.5,
    // then 0.575), and the widths add up to 1, so a changed width moves the offsets after it.
    const float offsets[4] = {0, 0.2f, 0.5f, 0.575f}, widths[4] = {0.2f, 0.3f, 0.075f, 0.425f};
    const gp::StringAlignment aligns[4] = {gp::StringAlignmentNear, gp::StringAlignmentNear,
                                           gp::StringAlignmentCenter, gp::StringAlignmentNear};
    // Shared by the heading and the entries, so both use the same columns and alignment. Text
    // order is number, time, bank, bank name.
    auto cells = [&](const std::wstring(&texts)[4], float y, gp::ARGB colour) {
        gp::SolidBrush brush{gp::Color(colour)};
        for (int c = 0; c < 4; ++c) {
            format.SetAlignment(aligns[c]);
            g.DrawString(texts[c], -1, &font,
                         gp::RectF(float(list.left) + offsets[c] * W, y, widths[c] * W, r), &format,
                         &brush);
        }
    };
    const std::wstring header[4] = {ui::LoadStringRes(3332), ui::LoadStringRes(3333),
                                    ui::LoadStringRes(3335), ui::LoadStringRes(3334)};
    cells(header, float(list.top) - r, 0xFFFFFFFF);
    // Entries lie in a ring, and the list runs from the newest back. With the newest at 2, row 3
    // gives -1, which wraps to the last slot; adding kEntries once is enough because i stays below
    // it.
    for (int i = 0; i < rj.GetEntriesInUse() && i < RejectReport::kEntries; ++i) {
        int index = newest - i;
        if (index < 0) index += RejectReport::kEntries;
        const RejectReport::Entry& e = rj.GetEntry(index);
        time_t t = 0;
        // An entry with an earlier year, such as one with no time set, keeps t at 0 and shows the
        // start of the Unix epoch in local time.
        if (e.time.wYear >= 1900) {
            struct tm tmv {};
            // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
            // The -1 lets mktime work out whether daylight saving time applies.
            tmv.tm_year = e.time.wYear - 1900, tmv.tm_mon = e.time.wMonth - 1;
            tmv.tm_mday = e.time.wDay, tmv.tm_hour = e.time.wHour;
            tmv.tm_min = e.time.wMinute, tmv.tm_sec = e.time.wSecond, tmv.tm_isdst = -1;
            t = mktime(&tmv);
        }
        struct tm local {};
        // Converting back fills in fields the entry does not supply here, such as the weekday,
        // which "%c" may print.
        localtime_r(&t, &local);
        char when[128];
        std::strftime(when, sizeof when, "%c", &local);
        const std::wstring texts[4] = {Int(e.serial), plat::Utf8ToWide(when), Int(e.bank),
                                       s.GetText(e.bank)};
        // The last two rows of the grid, 18 and 19, fade to grey to show the list running out.
        const gp::ARGB colour = i == 18 ? 0xFF555555 : i == 19 ? 0xFFAAAAAA : 0xFF000000;
        cells(texts, float(list.top) + float(i) * r, colour);
    }
}
