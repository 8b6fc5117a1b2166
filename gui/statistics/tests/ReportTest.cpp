// The statistics report drawn on a PDF page and read back as text, row by row.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "gui/statistics/StatisticTexts.h"
#include "gui/statistics/StatisticsReport.h"
#include "gui/statistics/tests/PdfText.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/RejectReport.h"

namespace gp = Gdiplus;

namespace {

// Fixture for the report tests: Weight builds a statistic with known limits and zero totals, a
// test changes the few fields it is about, and Draw turns the result into text lines whose order
// and wording are then compared.
class Report : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        statistics::AddStatisticTexts(ui::AppModule());
    }
    // Draws the report on an A4 page at 96 dpi and reads the page's text back.
    std::vector<std::string> Draw(const StatisticInfo& s, const RejectReport* rejects = nullptr,
                                  const std::vector<std::wstring>* reasons = nullptr,
                                  int banks = 0) {
        // Capturing by reference is fine here because the callback runs before DrawAndRead
        // returns. Every drawing gets a fresh ReportCaptions, so no state carries over between two
        // Draw calls in one test.
        return pdftext::DrawAndRead([&](gp::Graphics& g, const CRect& page) {
            ReportCaptions().DrawStatisticsReport(g, page, s, rejects, reasons, banks);
        });
    }
    // The limits rise strictly, 485 < 491 < 500 < 505 < 520, so each one can be recognised by its
    // number in the printed rows. Counts, sums and means are set to zero explicitly because the
    // tests expect printed zeros such as "0.0 g", while an extreme value like DBL_MAX would print
    // as "out of range".
    static StatisticInfo Weight(int type) {
        StatisticInfo s;
        s.valueId = 1, s.setupPage = type, s.decimalPlaces = 1;
        wcscpy(s.unit, L"g");
        s.lowerLimit = 485, s.lowerWarning = 491, s.nominal = 500, s.upperWarning = 505;
        s.upperLimit = 520;
        s.countAll = s.countAccepted = s.countRejected = 0;
        s.sumAll = s.sumAccepted = s.sumRejected = 0;
        s.countRejectedAboveNominal = s.countRejectedAtOrBelowNominal = 0;
        s.sumRejectedAboveNominal = s.sumRejectedAtOrBelowNominal = 0;
        s.meanAccepted = s.stdDevAccepted = s.giveaway = s.giveawayPercent = 0;
        s.weightedMeanAccepted = 0;
        return s;
    }
};

TEST_F(Report, EuWeightRowsInOrder) {
    StatisticInfo s = Weight(0);
    s.rejectHighWeights = 1;
    s.autoMeanCorrection = 0x40;  // any non-zero byte
    const std::vector<std::string> lines = Draw(s);
    // From "Packs" on, zone rows alternate with limit rows in falling order: 520, 505, 500, 491,
    // 485. Five limits separate six zones, so there are six "0 0.0 g 0 0.0 g" rows, each holding a
    // count and a weight for accepted and for rejected packs.
    const std::vector<std::string> starts = {"Nominal Weight:",
                                             "Tolerable Negative Error:",
                                             "Target Weight:",
                                             "High Reject Weight:",
                                             "-TU1:",
                                             "-TU2:",
                                             "Auto Mean Correction",
                                             "Tare Weight:",
                                             "Summary",
                                             "Total Accepted:",
                                             "Total Rejected:",
                                             "-Above Nominal:",
                                             "-Below Nominal:",
                                             "Grand Total:",
                                             "Mean Weight:",
                                             "Standard Deviation:",
                                             "TU1 - TU2 (max. 2.5 %):",
                                             "ZOI:",
                                             "Net Giveaway:",
                                             "Net Giveaway Percentage:",
                                             "Accepted",
                                             "Packs",
                                             "0 0.0 g 0 0.0 g",
                                             "High Reject 520.0 g",
                                             "0 0.0 g 0 0.0 g",
                                             "Target 505.0 g",
                                             "0 0.0 g 0 0.0 g",
                                             "Nominal 500.0 g",
                                             "0 0.0 g 0 0.0 g",
                                             "TU1 491.0 g",
                                             "0 0.0 g 0 0.0 g",
                                             "TU2 485.0 g",
                                             "0 0.0 g 0 0.0 g",
                                             "TOTALS"};
    // 38 rows, of which the four blank rows and the closing rule carry no text.
    ASSERT_EQ(lines.size(), starts.size()) << ::testing::PrintToString(lines);
    // rfind with position 0 can only match at the start of the line, so this is a prefix test; the
    // values after most captions are left open, and the rows that matter in full are compared
    // below.
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << i << ": " << lines[i];
    EXPECT_EQ(lines[16], "TU1 - TU2 (max. 2.5 %): 0.0 %");
    EXPECT_EQ(lines[6], "Auto Mean Correction switched on");
    EXPECT_EQ(lines[20], "Accepted Rejected");
}

TEST_F(Report, TwoZoneWeightAndValueTexts) {
    StatisticInfo s = Weight(1);
    const std::vector<std::string> lines = Draw(s);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Nominal Weight: 500.0 g");
    EXPECT_EQ(lines[1], "Low Reject Weight: 485.0 g");
    EXPECT_EQ(lines[2], "Tare Weight: 0.0 g");
    EXPECT_EQ(lines[3].rfind("Summary", 0), 0u);
    // Zone table: zone 2, nominal, zone 3, low reject, zone 5 between the heads and totals.
    size_t packs = 0;
    while (packs < lines.size() && lines[packs].rfind("Packs Weight", 0) != 0) ++packs;
    // If the heading is missing, packs equals lines.size() and this assertion stops the test
    // before any index is used. From the heading, offsets 1, 3 and 5 are the zone rows, 2 and 4
    // the limits, and 6 the totals.
    ASSERT_LT(packs + 6, lines.size());
    EXPECT_EQ(lines[packs + 2], "Nominal 500.0 g");
    EXPECT_EQ(lines[packs + 4], "Low Reject 485.0 g");
    EXPECT_EQ(lines[packs + 6].rfind("TOTALS", 0), 0u);

    // DBL_MIN is the smallest positive normal double, not the most negative one, so both signs of
    // it and of DBL_MAX are listed. Plain zero is an ordinary value and has to keep its number and
    // unit.
    struct Case {
        double v;
        const wchar_t* text;
    } cases[] = {{DBL_MAX, L"out of range"},   {-DBL_MAX, L"out of range"},
                 {DBL_MIN, L"out of range"},   {-DBL_MIN, L"out of range"},
                 {NAN, L"out of range"},       {INFINITY, L"out of range"},
                 {-INFINITY, L"out of range"}, {0.0, L"0.0 g"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ReportCaptions::FormatMeasuredValue(c.v, s), c.text) << c.v;
        // Percentages share the "out of range" text, and only zero differs, since it prints with a
        // percent sign instead of the statistic's unit.
        EXPECT_EQ(ReportCaptions::FormatPercentValue(c.v),
                  c.v == 0.0 ? std::wstring(L"0.0 %") : std::wstring(c.text));
    }
    s.decimalPlaces = 0;
    EXPECT_EQ(ReportCaptions::FormatMeasuredValue(12.4, s), L"12 g");
    // Counts are cut towards zero: -3.9 gives -3, where rounding or flooring would give -4.
    EXPECT_EQ(ReportCaptions::FormatCountValue(-3.9), L"-3");
    // The empty trackers of a run show as text, not as huge numbers.
    s = Weight(2);
    // Only the accepted mean is out of range here; the other totals stay zero. The search below
    // accepts the line at any position but requires its whole text to match.
    s.meanAccepted = DBL_MAX;
    const std::vector<std::string> three = Draw(s);
    bool found = false;
    for (const std::string& l : three) found |= l == "Mean Weight: out of range";
    EXPECT_TRUE(found) << ::testing::PrintToString(three);
}

TEST_F(Report, FatLimitsAndAnalysisTable) {
    // CL 70 to 85 gives fat limits 100 - 70 and 100 - 85.
    StatisticInfo s = Weight(11);
    wcscpy(s.unit, L"%");
    s.upperLimit = 30, s.lowerLimit = 15, s.decimalPlaces = 0;
    // Index 0 counts accepted packs and index 1 rejected ones. The zones add up to 2 + 5 = 7
    // accepted and 1 rejected, in step with the totals set on the next line, so the "TOTALS 7 1"
    // row agrees with both.
    s.zone1.count[0] = 2, s.zone3.count[0] = 5, s.zone6.count[1] = 1;
    s.countAccepted = 7, s.countRejected = 1, s.countAll = 8;
    const std::vector<std::string> lines = Draw(s);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "High Reject Fat: 30 %");
    EXPECT_EQ(lines[1], "Low Reject Fat: 15 %");
    EXPECT_EQ(lines[5], "Grand Total: 8");
    EXPECT_EQ(lines[6], "Batch Fat: 0 %");
    EXPECT_EQ(lines.back(), "TOTALS 7 1");
    // Water content: no limits, one class row.
    s.setupPage = 7;
    // The same counts are drawn again with another type. The summary now comes first because no
    // limit rows precede it, and the last row is zone 3 alone, 5 accepted and 0 rejected; the
    // packs in zones 1 and 6 do not appear in it.
    const std::vector<std::string> water = Draw(s);
    EXPECT_EQ(water[0].rfind("Summary", 0), 0u);
    EXPECT_EQ(water.back(), "5 0");
}

TEST_F(Report, RejectStatistic) {
    StatisticInfo s;
    s.valueId = -1, s.setupPage = 9;
    s.countAccepted = 100, s.countRejected = 25;
    // The text slots supply the bank names, slot 0 for bank 0 and slot 1 for bank 1, and the
    // report prints them in both the totals and the reject rows.
    s.SetText(0, L"Air jet");
    s.SetText(1, L"Pusher");
    RejectReport r;
    SYSTEMTIME t{};
    t.wYear = 2026, t.wMonth = 12, t.wDay = 19, t.wHour = 12;
    // Alternating banks over 25 rejects puts the even steps, 13 of them, in bank 0 and the other
    // 12 in bank 1. The last step, 24, is even, so the newest reject belongs to bank 0.
    for (int i = 0; i < 25; ++i) r.AddReject(i % 2, t);
    // The first number matches the position of "Bone" in the list below, and that name is the one
    // absent from the expected rows: "Metal" follows "Glass" directly.
    r.AddReason({1, 0, 4});  // hidden reason
    const std::vector<std::wstring> reasons = {L"Glass", L"Bone", L"Metal"};
    const std::vector<std::string> lines = Draw(s, &r, &reasons, 2);
    // Seven lines come before the rejects, namely two totals, two banks, two reasons and the table
    // heading; 20 reject rows bring the minimum to 27.
    ASSERT_GE(lines.size(), 27u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Total Passed: 100");
    EXPECT_EQ(lines[1], "Total Rejected: 25");
    EXPECT_EQ(lines[2], "- Air jet: 13");
    EXPECT_EQ(lines[3], "- Pusher: 12");
    EXPECT_EQ(lines[4], "Glass 0");
    EXPECT_EQ(lines[5], "Metal 0");
    EXPECT_EQ(lines[6].rfind("# Time Bank", 0), 0u) << lines[6];
    // The newest 20 rejects, 25 down to 6, each with its time, bank and bank name (the text
    // reader may put the bank columns on a line of their own).
    std::vector<int> numbers;
    std::vector<std::string> banks;
    for (size_t i = 7; i < lines.size(); ++i) {
        // The year set above marks a reject row. stoi reads the leading reject number and stops at
        // the first character that is not part of it.
        if (lines[i].find("2026") != std::string::npos) numbers.push_back(std::stoi(lines[i]));
        for (const char* name : {"0 Air jet", "1 Pusher"})
            if (lines[i].find(name) != std::string::npos) banks.push_back(name);
    }
    ASSERT_EQ(numbers.size(), 20u) << ::testing::PrintToString(lines);
    // Rows run from newest to oldest, so i = 0 is reject 25 and i = 19 is reject 6; the five
    // oldest are not listed.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(numbers[i], 25 - i);
    ASSERT_EQ(banks.size(), 20u);
    EXPECT_EQ(banks[0], "0 Air jet");
    EXPECT_EQ(banks[1], "1 Pusher");
    // Without a rejecter the notice stands alone.
    const std::vector<std::string> none = Draw(s, &r, &reasons, 0);
    // Comparing the whole list proves that nothing else is printed, although the same rejects and
    // reasons are passed in and only the bank count is 0.
    EXPECT_EQ(none, std::vector<std::string>{"No Rejecter configured"});
}

}  // namespace
