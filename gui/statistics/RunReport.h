#pragma once
// The printed report of one product run: a title with the product, a table of the run's data
// and up to six statistics reports in a grid of cells, on one page.
#include <ctime>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/RejectReport.h"

struct RunReportData {
    std::wstring product;
    std::wstring lane;  // empty: "n/a"
    time_t now = 0;
    bool shiftTimes = false;
    time_t shiftBegin = 0, shiftEnd = 0;
    bool batchRow = false;
    double batchAmount = 0;
    int batchDecimals = 0;
    int throughput = 0, passes = 0, rejects = 0;
    std::vector<StatisticInfo> statistics;
    RejectReport rejectReport;
    std::vector<std::wstring> reasonNames;
    int bankCount = 0;
};

namespace statistics {
enum class PrintResult { Printed, NoPrinter, FaxPrinter, NoDevice };
// Whether the table has the batch row: a batch size and a batch value.
inline bool HasBatchRow(double batchSize, int batchValueKey) {
    return batchSize > 0 && batchValueKey != -4;
}
// Whether the default printer takes the report: NoPrinter (logged), FaxPrinter or Printed.
PrintResult CheckDefaultPrinter();
// The page on the default printer as a job named documentName. Without a default printer
// the job is logged and dropped; a fax printer prints nothing.
PrintResult PrintRunReport(const RunReportData& data, const std::wstring& documentName);
// Rows and columns of the grid for n statistics (at most six are printed).
void ReportGrid(int n, int& rows, int& columns);
// The whole page into a printable area of w x h pixels.
void DrawRunReport(Gdiplus::Graphics& g, int w, int h, const RunReportData& data);
// One table row: the label in the left third, the value in the rest; odd rows shaded.
// Returns the top of the next row.
float PrintRow(Gdiplus::Graphics& g, const std::wstring& label, const std::wstring& value,
               const Gdiplus::Font& font, const Gdiplus::RectF& row, bool firstRow);
// One statistic in its cell, its report clipped to the cell; returns the cell's bottom.
float PrintStatistic(Gdiplus::Graphics& g, const Gdiplus::RectF& cell, const Gdiplus::Font& font,
                     const StatisticInfo& statistic, const RunReportData& data);
}  // namespace statistics
