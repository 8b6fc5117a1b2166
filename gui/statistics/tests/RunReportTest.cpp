// The printed run report on the PDF printer: the file it writes read back as text and as a
// rendered page.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Base/testsupport/TestSinks.h"
#include "gui/statistics/RunReport.h"
#include "gui/statistics/StatisticTexts.h"
#include "gui/statistics/tests/PdfText.h"
#include "platform/ui/DcQt.h"
#include "platform/ui/UiTest.h"

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and returns what it wrote to standard output. If popen fails
// the result is empty, and the exit status is not passed on, so a caller has to check the
// command's effect itself.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t k; (k = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, k);
        pclose(p);
    }
    return out;
}

// Each test prints into a folder of its own process, chosen through an environment variable, and
// reads the PDF back from there.
class RunReportPrint : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        statistics::AddStatisticTexts(ui::AppModule());
        // The report's labels are looked up by these numbers. The tests match printed lines by
        // these words, so a changed text here changes the expected lines too.
        ui::AppModule().AddString(3235, L"Product");
        ui::AppModule().AddString(3231, L"Lane");
        ui::AppModule().AddString(3021, L"Time");
        ui::AppModule().AddString(3025, L"Shift Begin");
        ui::AppModule().AddString(3027, L"Shift End");
        ui::AppModule().AddString(3029, L"Batch Size");
        ui::AppModule().AddString(3031, L"Throughput");
        ui::AppModule().AddString(3035, L"Passes");
        ui::AppModule().AddString(3022, L"Rejects");
        // The process id keeps test programs running at the same time apart. Leftovers under the
        // same id are removed, because Printed() expects exactly one file.
        folder_ = fs::temp_directory_path() / ("runreport_" + std::to_string(getpid()));
        fs::remove_all(folder_);
        Printer("Office");
    }
    void TearDown() override {
        unsetenv("TESSARO_DEFAULT_PRINTER");
        fs::remove_all(folder_);
    }
    void Printer(const std::string& name) {
        // The setting reads "pdf:name:folder", for example "pdf:Office:/tmp/runreport_42". The
        // final 1 overwrites an earlier value, which lets a test change printers halfway.
        setenv("TESSARO_DEFAULT_PRINTER", ("pdf:" + name + ":" + folder_.string()).c_str(), 1);
    }
    static RunReportData Data(int statistics) {
        RunReportData d;
        d.product = L"Pralines 250 g", d.lane = L"Lane 1", d.now = 1766140000;
        // Passes and rejects add up to the throughput: 90 + 30 = 120.
        d.throughput = 120, d.passes = 90, d.rejects = 30;
        for (int i = 0; i < statistics; ++i) {
            StatisticInfo s;
            s.valueId = i, s.setupPage = 1, s.decimalPlaces = 1;
            const std::wstring name = L"Value " + std::to_wstring(i + 1);
            wcsncpy(s.name, name.c_str(), 127);
            d.statistics.push_back(s);
        }
        return d;
    }
    // The one PDF the printer wrote, as text lines (blank runs squeezed).
    std::vector<std::string> Printed(std::string* pdfPath = nullptr) {
        std::vector<fs::path> files;
        // Iterating a missing folder would throw, so a folder that was never created counts as no
        // files.
        if (fs::exists(folder_))
            for (const auto& e : fs::directory_iterator(folder_)) files.push_back(e.path());
        // An ASSERT macro returns without a value and cannot be used in this function, hence
        // EXPECT and the separate return for the empty case.
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) return {};
        if (pdfPath) *pdfPath = files[0].string();
        return pdftext::Read(files[0].string());
    }
    // Index of the first line that begins with the given text, or -1. A match further along a line
    // does not count.
    static int Find(const std::vector<std::string>& lines, const std::string& start) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0) return int(i);
        return -1;
    }
    fs::path folder_;
};

TEST_F(RunReportPrint, GridOfAtMostSixStatistics) {
    struct Case {
        int statistics;
        // Cells side by side come back as one text line, so the lines reveal the grid: 7
        // statistics are cut to three rows of two, 3 leave the fourth cell empty, and 2 stand one
        // above the other.
        std::vector<std::string> cellLines;  // the statistics' names, row by row
    } cases[] = {
            {7, {"Value 1 Value 2", "Value 3 Value 4", "Value 5 Value 6"}},
            {3, {"Value 1 Value 2", "Value 3"}},
            {2, {"Value 1", "Value 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statistics);
        // Without this the second case would find two PDFs in the folder.
        fs::remove_all(folder_);
        ASSERT_EQ(statistics::PrintRunReport(Data(c.statistics), L"Tessaro"),
                  statistics::PrintResult::Printed);
        const std::vector<std::string> lines = Printed();
        std::vector<std::string> names;
        for (const std::string& l : lines)
            if (l.rfind("Value ", 0) == 0) names.push_back(l);
        EXPECT_EQ(names, c.cellLines);
        EXPECT_EQ(Find(lines, "Product : Pralines 250 g"), 0);
    }
    int rows, columns;
    statistics::ReportGrid(4, rows, columns);
    // Rows and columns packed into one number: 22 is two rows of two, 11 a single cell.
    EXPECT_EQ(rows * 10 + columns, 22);
    statistics::ReportGrid(1, rows, columns);
    EXPECT_EQ(rows * 10 + columns, 11);
}

TEST_F(RunReportPrint, TableRowsAndTheirShading) {
    RunReportData d = Data(1);
    d.shiftTimes = true, d.shiftBegin = d.now - 3600, d.shiftEnd = d.now;
    // Batch value key -4 (none): no batch row even with a batch size.
    d.batchRow = statistics::HasBatchRow(500.0, -4);
    EXPECT_TRUE(statistics::HasBatchRow(500.0, 3));
    EXPECT_FALSE(statistics::HasBatchRow(0.0, 3));
    ASSERT_EQ(statistics::PrintRunReport(d, L"Tessaro"), statistics::PrintResult::Printed);
    std::string pdf;
    const std::vector<std::string> lines = Printed(&pdf);
    const std::vector<std::string> order = {"Lane Lane 1", "Time",           "Shift Begin",
                                            "Shift End",   "Throughput 120", "Passes 90",
                                            "Rejects 30"};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(lines[1 + i].rfind(order[i], 0), 0u) << lines[1 + i];
    EXPECT_EQ(Find(lines, "Batch Size"), -1);

    // The page rendered: walking down beside the texts, the table shows three shaded bands
    // (240, 240, 240) between white ones: rows 1, 3 and 5 of seven, "Lane" unshaded.
    const std::string png = (folder_ / "page").string();
    // With -singlefile the output is page.png, without a page number in its name. The quotes hold
    // paths with spaces together.
    Shell("pdftoppm -r 50 -png -singlefile '" + pdf + "' '" + png + "'");
    QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    ui::test::SaveGallery(page, "run_report_page");
    // Four fifths across lies to the right of the texts, so no glyph interrupts a band.
    const int x = page.width() * 4 / 5;
    std::vector<std::pair<int, int>> bands;  // first and last y of each shaded run
    for (int y = 0; y < page.height() / 4; ++y) {
        if ((page.pixel(x, y) & 0xFFFFFF) != 0xF0F0F0u) continue;
        // A gap starts a new band: shaded rows 10, 11, 12 and 16 give {10, 12} and {16, 16}.
        if (bands.empty() || bands.back().second != y - 1)
            bands.push_back({y, y});
        else
            bands.back().second = y;
    }
    ASSERT_EQ(bands.size(), 3u);
    // Both ends belong to the band, hence the + 1. Its height serves as the height of one table
    // row.
    const int row = bands[0].second - bands[0].first + 1;
    EXPECT_NEAR(bands[1].first - bands[0].first, 2 * row, 2);  // every other row
    EXPECT_NEAR(bands[2].first - bands[1].first, 2 * row, 2);
    // Half a row above the first band is the middle of the row before it.
    EXPECT_EQ(page.pixel(x, bands[0].first - row / 2) & 0xFFFFFF, 0xFFFFFFu);  // "Lane"
}

TEST_F(RunReportPrint, NoPrinterAndFaxPrintNothing) {
    // A setting that names no PDF printer: there is no default printer.
    setenv("TESSARO_DEFAULT_PRINTER", "none", 1);
    // Emptied first, so that the message found below comes from this print call.
    testsupport::ClearTrace();
    EXPECT_EQ(statistics::PrintRunReport(Data(1), L"Tessaro"), statistics::PrintResult::NoPrinter);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: Default printer is not configured. Printing aborted."));
    Printer("Line Fax");
    EXPECT_EQ(statistics::PrintRunReport(Data(1), L"Tessaro"), statistics::PrintResult::FaxPrinter);
    EXPECT_FALSE(fs::exists(folder_) && !fs::is_empty(folder_));
    // A job's name never leaves the printer's folder.
    Printer("Office");
    ASSERT_EQ(statistics::PrintRunReport(Data(1), L"../../escape"),
              statistics::PrintResult::Printed);
    // Printed() also expects exactly one file in the folder, which fails if the job was written
    // elsewhere.
    ASSERT_EQ(Printed().size() > 0, true);
    for (const auto& e : fs::directory_iterator(folder_))
        EXPECT_EQ(e.path().parent_path(), folder_);
}

}  // namespace

namespace {
// A report longer than its cell is cut at the cell's edge: nothing of it below the cell.
TEST_F(RunReportPrint, ACellClipsItsReport) {
    RunReportData d = Data(0);
    StatisticInfo s;
    s.valueId = 1, s.setupPage = 0, s.rejectHighWeights = 1, s.decimalPlaces = 1;
    wcscpy(s.name, L"EU weight");
    QImage image(450, 400, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The block destroys the Graphics and then the DC before the image's pixels are read.
        CDC dc;
        ui::AttachImage(dc, &image);
        Gdiplus::Graphics g(&dc);
        Gdiplus::Font font(L"Sans Serif", 8, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        // The cell is 40 high and the report needs more, so the returned height stops at 40.
        EXPECT_EQ(statistics::PrintStatistic(g, Gdiplus::RectF(0, 0, 450, 40), font, s, d), 40);
    }
    ui::test::SaveGallery(image, "run_report_clipped_cell");
    // Pixels darker than grey 200 count as ink. The cell covers rows 0 to 39; rows 40 and 41 still
    // count as inside, a small tolerance at the edge.
    int inkInside = 0, inkBelow = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200) ++(y <= 41 ? inkInside : inkBelow);
    // Proves that something was drawn; a blank image would pass the check below.
    EXPECT_GT(inkInside, 100);
    EXPECT_EQ(inkBelow, 0);
}
}  // namespace
