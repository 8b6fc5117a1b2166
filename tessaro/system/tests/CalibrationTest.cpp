// Chemical-lean calibration and validation: the quality log and its feed records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/CLValidationResultSet.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"

namespace {

CLValidationResult Result(const wchar_t* lane, double offset, double slope,
                          double offsetInUse = 0.0, double slopeInUse = 1.0) {
    CLValidationResult r;
    r.lowTarget = 30.0;
    r.lowAverage = 31.25;
    r.highTarget = 70.0;
    r.highAverage = 69.5;
    r.correctionOffset = offset;
    r.slope = slope;
    r.offsetInUse = offsetInUse;
    r.slopeInUse = slopeInUse;
    plat::WideToField(lane, r.laneName, 256);
    return r;
}

std::filesystem::path QualityLog() { return cfgtest::RootFolder() / "log" / "gv_quality_log.csv"; }

}  // namespace

TEST(QualityLog, RecommendationFollowsOffsetAndSlopes) {
    struct Case {
        double offset, offsetInUse, slope, slopeInUse;
        bool recommended;
    } cases[] = {
            {0.5, 0.0, 1.0, 1.0, false},   {1.0, 0.0, 1.0, 1.0, true}, {-1.0, 0.0, 1.0, 1.0, true},
            {-0.99, 5.0, 1.0, 1.0, false}, {0.0, 0.0, 1.1, 1.0, true}, {0.0, 0.0, -1.0, 1.0, true},
            {0.0, 0.0, 0.0, 1.0, true},    {0.0, 0.0, 1.0, 0.0, true}, {0.5, 0.2, 1.01, 1.0, false},
            {NAN, 0.0, 1.0, 1.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCalibrationRecommended(c.offset, c.offsetInUse, c.slope, c.slopeInUse, 30.0,
                                           70.0),
                  c.recommended)
                << c.offset << " " << c.slope;
}

TEST(QualityLog, ResultOutOfRangeIsTheDefaultRecord) {
    CLValidationResultSet set;
    set.Add(Result(L"Lane 1", 0.25, 1.0));
    EXPECT_EQ(set.GetCount(), 1);
    EXPECT_EQ(set.GetResult(0).correctionOffset, 0.25);
    for (int index : {1, -1}) {
        const CLValidationResult r = set.GetResult(index);
        EXPECT_EQ(r.lowTarget, -1.0);
        EXPECT_EQ(r.offsetInUse, -1.0);
        EXPECT_EQ(r.slope, 1.0);
        EXPECT_EQ(r.slopeInUse, 1.0);
        EXPECT_TRUE(IsCalibrationRecommended(r.correctionOffset, r.offsetInUse, r.slope,
                                             r.slopeInUse, r.lowTarget, r.highTarget));
    }
}

// The first run writes the header and column lines, later runs append; Python's csv module
// reads the lines back, and every line reaches a feed client as one record.
TEST(QualityLog, RunsAppendLinesAndFeedRecords) {
    testsupport::ClearAll();
    std::filesystem::remove_all(cfgtest::RootFolder() / "log");
    TraceFeed feed;
    TraceFeed* saved = TraceFeed::GetInstance();
    TraceFeed::SetInstance(&feed);
    const uint16_t port = feedtest::FreeLoopbackPort();
    feed.SetListenAddress("127.0.0.1");
    feed.SetListenPort(port);
    feed.Start();

    const SYSTEMTIME march5{2024, 3, 2, 5, 14, 7, 9, 0};
    CLValidationResultSet calibration(CLValidationResultSet::KindCalibration, 4);
    calibration.Add(Result(L"Lane 1", 5.0, 1.3));
    calibration.WriteQualityLogAt(march5);
    CLValidationResultSet validation(CLValidationResultSet::KindValidation, 1);
    validation.Add(Result(L"Lane 1", 0.5, 1.0));
    validation.Add(Result(L"Lane 2", 1.0, 1.0));
    validation.Add(Result(L"Lane 3", 0.0, 1.1));
    validation.WriteQualityLogAt(march5);

    std::ifstream in(QualityLog());
    std::vector<std::string> text;
    for (std::string line; std::getline(in, line);) text.push_back(line);
    ASSERT_EQ(text.size(), 9u);
    EXPECT_EQ(text[0], "GV Quality Log");
    EXPECT_EQ(text[1].rfind(" Machine: ", 0), 0u);
    EXPECT_EQ(text[2].rfind(" SerialNo.: ", 0), 0u);
    EXPECT_EQ(text[3], "");

    const std::string script = "import csv,sys\n"
                               "rows=list(csv.reader(open(sys.argv[1]),delimiter=';'))\n"
                               "for r in rows[4:]: print('|'.join(r))\n";
    const std::string py = (std::filesystem::temp_directory_path() / "qlog_read.py").string();
    std::ofstream(py) << script;
    const std::vector<std::string> rows =
            feedtest::RunLines("python3 " + py + " " + QualityLog().string());
    const std::vector<std::string> expected = {
            "Date/Time|Lane Name|Operation|Low Target|Low Avg|High Target|High Avg|Correction "
            "Offset|CLSlope|Calibration Recommended",
            "03/05/24 14:07:09|Lane 1|Calibration|30.00|31.25|70.00|69.50|5.00|1.30|-",
            "03/05/24 14:07:09|Lane 1|Validation|30.00|31.25|70.00|69.50|0.50|1.00|no",
            "03/05/24 14:07:09|Lane 2|Validation|30.00|31.25|70.00|69.50|1.00|1.00|yes",
            "03/05/24 14:07:09|Lane 3|Validation|30.00|31.25|70.00|69.50|0.00|1.10|yes",
    };
    EXPECT_EQ(rows, expected);

    int status = -1;
    const std::vector<std::string> records = feedtest::RunLines(
            feedtest::Peer() + " connect " + std::to_string(port) + " 4", &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(records.size(), 4u);
    const char* const tails[] = {
            "calibration=1 values=(30.0, 31.25, 70.0, 69.5, 5.0, 1.3) recommended=0 lane='Lane 1'",
            "calibration=0 values=(30.0, 31.25, 70.0, 69.5, 0.5, 1.0) recommended=0 lane='Lane 1'",
            "calibration=0 values=(30.0, 31.25, 70.0, 69.5, 1.0, 1.0) recommended=1 lane='Lane 2'",
            "calibration=0 values=(30.0, 31.25, 70.0, 69.5, 0.0, 1.1) recommended=1 lane='Lane 3'",
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].rfind("DT_GVQUALITYLOG len=138 ", 0), 0u) << records[i];
        EXPECT_NE(records[i].find(" time=2024-03-05(2)14:07:09.000 "), std::string::npos)
                << records[i];
        EXPECT_NE(records[i].find(tails[i]), std::string::npos) << records[i];
    }
    feed.Stop();
    feed.Buffer().Empty();
    TraceFeed::SetInstance(saved);
}

// A log that cannot be opened loses its lines, never the feed records.
TEST(QualityLog, UnwritableLogStillFeedsTheRecords) {
    testsupport::ClearAll();
    std::filesystem::remove_all(cfgtest::RootFolder() / "log");
    std::ofstream(cfgtest::RootFolder() / "log") << "a file where the log folder belongs";
    TraceFeed feed;
    TraceFeed* saved = TraceFeed::GetInstance();
    TraceFeed::SetInstance(&feed);
    CLValidationResultSet set(CLValidationResultSet::KindValidation, 1);
    set.Add(Result(L"Lane 1", 0.5, 1.0));
    set.WriteQualityLog();
    EXPECT_TRUE(
            testsupport::HasTraceContaining("WARNING: Could not open Gv_Quality_Log.csv file!"));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: CLValidationResultSet: Could not open GV_Quality_Log.csv file!"));
    feed.Buffer().Lock();
    EXPECT_EQ(feed.Buffer().UsedCount(), 1);
    feed.Buffer().Unlock();
    feed.Buffer().Empty();
    TraceFeed::SetInstance(saved);
    std::filesystem::remove(cfgtest::RootFolder() / "log");
}
