/*
 * Lays out a run report on one page and prints it. PrintRunReport() checks the default printer,
 * opens the job and lets DrawRunReport() fill the page with a title, a table of rows and a grid of
 * up to six statistics. Text and row sizes derive from the shorter page side, so the layout
 * follows the printer's resolution. Each table row returns its lower edge, where the next one
 * starts, and the shading of the rows runs on a counter shared by the whole file.
 */
#include "gui/statistics/RunReport.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "gui/statistics/StatisticPainter.h"
#include "gui/statistics/StatisticsReport.h"
#include "platform/text/Text.h"
#include "Base/Trace.h"
#include "platform/ui/Print.h"
#include "platform/ui/Resources.h"

namespace gp = Gdiplus;

namespace {
// Rows drawn since the last one marked as first. It survives between calls, so a new table has to
// start with firstRow set.
int rowCount = 0;

// Gives local time in the date format of the current C locale; the result is read as UTF-8.
std::wstring TimeText(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    char out[128];
    std::strftime(out, sizeof out, "%c", &local);
    return plat::Utf8ToWide(out);
}
}  // namespace

// Picks the smallest of four grids. Three statistics get 2 by 2 with one cell free, five get 3 by
// 2. Larger numbers also get 3 by 2, so the caller has to stop at six.
void statistics::ReportGrid(int n, int& rows, int& columns) {
    if (n <= 1)
        rows = 1, columns = 1;
    else if (n == 2)
        rows = 2, columns = 1;
    else if (n <= 4)
        rows = 2, columns = 2;
    else
        rows = 3, columns = 2;
}

float statistics::PrintRow(gp::Graphics& g, const std::wstring& label, const std::wstring& value,
                           const gp::Font& font, const gp::RectF& row, bool firstRow) {
    if (firstRow) rowCount = 0;
    // The counter is tested before it is raised, so the first row stays white and the second,
    // fourth and so on are shaded.
    if (rowCount++ % 2 == 1) {
        gp::SolidBrush shade(gp::Color(240, 240, 240));
        g.FillRectangle(&shade, row);
    }
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentNear);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::SolidBrush black(gp::Color(0xFF000000));
    // The label takes the left third of the row, the value the other two.
    g.DrawString(label, -1, &font, gp::RectF(row.X, row.Y, row.Width / 3, row.Height), &format,
                 &black);
    g.DrawString(value, -1, &font,
                 gp::RectF(row.X + row.Width / 3, row.Y, row.Width * 2 / 3, row.Height), &format,
                 &black);
    return row.Y + row.Height;
}

float statistics::PrintStatistic(gp::Graphics& g, const gp::RectF& cell, const gp::Font& font,
                                 const StatisticInfo& s, const RunReportData& data) {
    // The name takes a twelfth of the cell: of 240 pixels, 20 go to the name and 220 to the report
    // below it.
    const float head = cell.Height / 12;
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentNear);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::SolidBrush black(gp::Color(0xFF000000));
    g.DrawString(s.name, -1, &font, gp::RectF(cell.X, cell.Y, cell.Width, head), &format, &black);
    gp::Pen line(gp::Color(0xFF000000), 1);
    g.DrawLine(&line, cell.X, cell.Y + head, cell.X + cell.Width, cell.Y + head);
    const gp::RectF body(cell.X, cell.Y + head, cell.Width, cell.Height - head);
    // The report is clipped to its cell: a long body never runs into the cell below.
    g.SetClip(body);
    ReportCaptions().DrawStatisticsReport(
            g, CRect(int(body.X), int(body.Y), int(body.X + body.Width), int(body.Y + body.Height)),
            s, &data.rejectReport, &data.reasonNames, data.bankCount);
    // The clipping has to end here, or the frame line on its edge and all later cells would be cut
    // by it.
    g.ResetClip();
    gp::Pen frame(gp::Color(128, 128, 128), 1);
    g.DrawRectangle(&frame, body);
    return cell.Y + cell.Height;
}

void statistics::DrawRunReport(gp::Graphics& g, int w, int h, const RunReportData& d) {
    const float m = float(std::min(w, h));
    g.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
    gp::Font table(GuiFontFace(), m / 50, gp::FontStyleRegular, gp::UnitPixel);
    gp::Font title(GuiFontFace(), m / 40, gp::FontStyleBold, gp::UnitPixel);
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentNear);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::SolidBrush black(gp::Color(0xFF000000));
    const gp::RectF head(0, 0, float(w), m / 20);
    g.DrawString(ui::LoadStringRes(3235) + L" : " + d.product, -1, &title, head, &format, &black);
    gp::Pen rule(gp::Color(0xFF000000), m / 400);
    g.DrawLine(&rule, 0, head.Height, float(w), head.Height);

    float y = head.Height;
    const float rowHeight = m / 30;
    // Moves y down by one row with each call, so the rows close up when the shift times or the
    // batch amount are left out.
    auto row = [&](UINT label, const std::wstring& value, bool first = false) {
        y = PrintRow(g, ui::LoadStringRes(label), value, table,
                     gp::RectF(0, y, float(w), rowHeight), first);
    };
    // Marked as first to restart the shading for this page.
    row(3231, d.lane.empty() ? std::wstring(L"n/a") : d.lane, true);
    row(3021, TimeText(d.now));
    if (d.shiftTimes) {
        row(3025, TimeText(d.shiftBegin));
        row(3027, TimeText(d.shiftEnd));
    }
    if (d.batchRow) {
        wchar_t amount[64];
        // The number of decimals comes with the data: 12.5 with two decimals prints as "12.50".
        std::swprintf(amount, 64, L"%.*f", d.batchDecimals, d.batchAmount);
        row(3029, amount);
    }
    row(3031, ReportCaptions::FormatCountValue(d.throughput));
    row(3035, ReportCaptions::FormatCountValue(d.passes));
    row(3022, ReportCaptions::FormatCountValue(d.rejects));
    y += rowHeight;

    // The largest grid has six cells; further statistics are left out.
    const int n = std::min<int>(int(d.statistics.size()), 6);
    if (n == 0) return;
    int rows, columns;
    ReportGrid(n, rows, columns);
    // The cells share the page width and the height left under the table, so optional rows make
    // them lower.
    const float cw = float(w) / float(columns), ch = (float(h) - y) / float(rows);
    for (int i = 0; i < n; ++i) {
        // Fills the grid row by row: with two columns, index 3 goes to column 1 of row 1, counted
        // from 0.
        const gp::RectF cell(float(i % columns) * cw, y + float(i / columns) * ch, cw, ch);
        PrintStatistic(g, cell, table, d.statistics[size_t(i)], d);
    }
}

// Printed means here that a usable printer was found; nothing has been sent to it yet.
statistics::PrintResult statistics::CheckDefaultPrinter() {
    std::wstring printer = ui::DefaultPrinterName();
    if (printer.empty()) {
        TraceText("ERROR: Default printer is not configured. Printing aborted.");
        return PrintResult::NoPrinter;
    }
    // Lower case lets the search find "Fax" and "FAX" too.
    for (wchar_t& c : printer) c = wchar_t(std::towlower(c));
    return printer.find(L"fax") != std::wstring::npos ? PrintResult::FaxPrinter
                                                      : PrintResult::Printed;
}

statistics::PrintResult statistics::PrintRunReport(const RunReportData& data,
                                                   const std::wstring& documentName) {
    // Any result other than Printed ends the call before a job is opened, and the caller gets the
    // reason.
    if (const PrintResult checked = CheckDefaultPrinter(); checked != PrintResult::Printed)
        return checked;
    ui::PrintJob job;
    if (!job.Start(documentName)) return PrintResult::NoDevice;
    {
        // The inner block destroys the Graphics object, and with it its hold on the device
        // context, before the job ends.
        gp::Graphics g(job.GetDC());
        DrawRunReport(g, job.GetPageWidth(), job.GetPageHeight(), data);
    }
    job.End();
    return PrintResult::Printed;
}
