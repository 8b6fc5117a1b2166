/*
 * Runs DataLogger on real line rings and compares its files and counters with the lines that were
 * sent. The test thread plays both sides: Arrive writes lines into the ring as the detector would,
 * and Pump moves them on to the logger's FIFO, from which they are written to the file in the
 * background. Start has to come before the lines, since a reader new to a ring has nothing
 * pending. Stop takes over what is still in the ring, ends the capture and returns the number of
 * errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/testsupport/WaitUntil.h"
#include "platform/text/Text.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/data/DataLogger.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

// Loggers are locals of the tests, so they are destroyed before the rings and the detector they
// work on. Each test gets a new fixture, with `next` at 0 and no rings yet.
class DataLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Utils::CustomSettings().Replace({});
        detector = iface.Add();
        // The line break in the name gets into the description, which must still fit in one CSV
        // header row.
        detector->Properties->Properties["Name"] = "Probe\r\nX";
        detector->Info.NumberOfModules = 2;
        detector->Info.DiodesPerModule = 8;
        detector->Info.ApplyModuleGeometry();  // 16 values per line
        folder = fs::temp_directory_path() /
                 ("probix_logger_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::wstring File(const char* name) const { return plat::Utf8ToWide((folder / name).string()); }

    // Lines as the detector delivers them: value i of line k is k * 16 + i.
    void Arrive(int count) {
        std::vector<uint16_t> values(16);
        for (int k = 0; k < count; ++k, ++next) {
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<uint16_t>(next * 16 + i);
            rings.LineReceived(detector, static_cast<uint16_t>(next), values);
        }
    }
    // Lines arriving faster than the ring holds go in batches with a Pump between.
    // The GUI's pace stays within the FIFO's reach of the writer's, as with a real detector.
    void ArriveAndPump(DataLogger& logger, int count) {
        for (int64_t given = 0; count > 0;) {
            // 500 stays below the 511 lines that a ring of 512 can keep for a reader, so nothing
            // is lost between two Pumps.
            const int batch = std::min(count, 500);
            Arrive(batch);
            logger.Pump();
            count -= batch;
            given += batch;
            // Holds the backlog below 8000 lines. A capture that has ended writes no more, so
            // without the IsRunning test the backlog might never shrink and the wait would fail.
            ASSERT_TRUE(WaitUntil([&] { return !logger.IsRunning() || given - logger.LinesWritten < 8000; }));
        }
    }
    static bool WaitFinished(DataLogger& logger) {
        return WaitUntil([&] { return logger.Pump(); });
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Splits at CR LF, so "a\r\nb" gives "a" and "b": a last row without its line end is kept and
    // can be seen by the checks. Empty text gives no rows.
    static std::vector<std::string> Rows(const std::string& text) {
        std::vector<std::string> rows;
        size_t from = 0;
        while (from < text.size()) {
            const size_t end = text.find("\r\n", from);
            if (end == std::string::npos) {
                rows.push_back(text.substr(from));  // unterminated rest
                break;
            }
            rows.push_back(text.substr(from, end - from));
            from = end + 2;
        }
        return rows;
    }

    probixtest::RecordingSink sink;
    probixtest::FakeInterface iface{&sink};
    CVNQ::Detector* detector = nullptr;
    DiodeLineRings rings;
    fs::path folder;
    int next = 0;
};

TEST_F(DataLoggerTest, DecimalAndHexadecimalRowsUnderTheDescriptionHeader) {
    for (const int format : {DataLogger::DecimalCsv, DataLogger::HexCsv}) {
        SCOPED_TRACE(format);
        next = 0x2a;
        DataLogger logger(rings, detector);
        logger.OutputFormat = format;
        const std::wstring name = File(format ? "hex.csv" : "dec.csv");
        ASSERT_TRUE(logger.Start(name));
        Arrive(3);
        EXPECT_FALSE(logger.Pump());
        EXPECT_EQ(logger.Stop(), 0u);
        const std::string text = Read(plat::WideToUtf8(name));
        const auto rows = Rows(text);
        ASSERT_EQ(rows.size(), 4u);
        std::string header = detector->BuildDescriptionXml();
        // CR and LF each become a blank of their own, so the header keeps its length.
        for (char& c : header)
            if (c == '\r' || c == '\n') c = ' ';
        header += ",";
        for (int i = 0; i < 16; ++i) header += "D" + std::to_string(i) + ",";
        EXPECT_EQ(rows[0], header);
        EXPECT_EQ(rows[0].find('\r'), std::string::npos);
        if (format == DataLogger::DecimalCsv) {
            EXPECT_EQ(rows[1].substr(0, 14), "42,672,673,674");
            EXPECT_EQ(rows[3].substr(rows[3].size() - 5), ",719,");
        } else {
            EXPECT_EQ(rows[1].substr(0, 18), "42,02a0,02a1,02a2,");
            EXPECT_EQ(rows[3].substr(rows[3].size() - 6), ",02cf,");
        }
        EXPECT_EQ(logger.LinesWritten, 3);
        // Counted without the CR of each line end.
        EXPECT_EQ(logger.BytesWritten, static_cast<int64_t>(text.size() - rows.size()));
    }
}

TEST_F(DataLoggerTest, LimitsEndTheCaptureAndAllZeroRunsUntilStop) {
    struct Case {
        const char* name;
        int32_t count;
        int64_t size;
        int format;
        int arrive;
        int64_t rows;  // rows written, header not counted
        bool finishes;
    };
    // Rows of -1 means that the number depends on the row lengths: at about 90 characters,
    // 1,048,576 are reached near row 11,650, within the 14,000 sent. The DET case writes 1200
    // records of 34 bytes, far beyond its limit of 1024, and still runs until Stop, because the
    // size limit does not end a capture in that format.
    const Case cases[] = {
            {"count 1000", 1000, 0, DataLogger::DecimalCsv, 1200, 1000, true},
            {"no limits", 0, 0, DataLogger::DecimalCsv, 1200, 1200, false},
            // 16 values of at most 5 digits: about 90 characters a row
            {"1 MB of text", 0, 1 << 20, DataLogger::DecimalCsv, 14000, -1, true},
            {"size limit and det file", 0, 1 << 10, DataLogger::DetFile, 1200, 1200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next = 0;
        DataLogger logger(rings, detector);
        logger.EndCount = c.count;
        logger.SizeLimit = c.size;
        logger.OutputFormat = c.format;
        const std::wstring name = File("limit.csv");
        ASSERT_TRUE(logger.Start(name));
        ArriveAndPump(logger, c.arrive);
        if (c.finishes) {
            ASSERT_TRUE(WaitFinished(logger));
            EXPECT_FALSE(logger.IsRunning());
        } else {
            EXPECT_FALSE(logger.Pump());
        }
        // Stop leaves the logger neither running nor finished, whether a limit had ended the
        // capture or Stop did.
        EXPECT_EQ(logger.Stop(), 0u);
        EXPECT_FALSE(logger.IsRunning());
        EXPECT_FALSE(logger.IsFinished());
        const std::string text = Read(plat::WideToUtf8(name));
        if (c.format == DataLogger::DetFile) {
            EXPECT_EQ(logger.BytesWritten, 0);
            EXPECT_EQ(logger.LinesWritten, c.rows);
            continue;
        }
        const auto rows = Rows(text);
        if (c.rows >= 0) {
            EXPECT_EQ(static_cast<int64_t>(rows.size()), c.rows + 1);
            EXPECT_EQ(logger.LinesWritten, c.rows);
        } else {
            // Ends with the row that reaches 1,048,576 characters.
            const int64_t bytes = logger.BytesWritten;
            EXPECT_GE(bytes, 1 << 20);
            // Takes the last row and its LF off the count. What remains must be below the limit,
            // or the capture should have ended a row earlier.
            EXPECT_LT(bytes - static_cast<int64_t>(rows.back().size()) - 1, 1 << 20);
            EXPECT_EQ(static_cast<int64_t>(text.size()), bytes + static_cast<int64_t>(rows.size()));
        }
        EXPECT_EQ(rows.back().substr(0, rows.back().find(',')), std::to_string(rows.size() - 2));
    }
}

TEST_F(DataLoggerTest, FifoWrapsAndAveragesAndTubeAnalysisRange) {
    {
        // More lines than the FIFO holds pass through it: each written once, in order.
        DataLogger logger(rings, detector);
        logger.OutputFormat = DataLogger::HexCsv;
        ASSERT_TRUE(logger.Start(File("wrap.csv")));
        ArriveAndPump(logger, 10025);
        EXPECT_EQ(logger.Stop(), 0u);
        const auto rows = Rows(Read(folder / "wrap.csv"));
        // With the header in row 0, row i must hold line i - 1; a line lost, doubled or out of
        // place fails at once.
        ASSERT_EQ(rows.size(), 10026u);
        for (size_t i = 1; i < rows.size(); ++i)
            ASSERT_EQ(rows[i].substr(0, rows[i].find(',')), std::to_string(i - 1));
    }
    {
        // Average 4 of 10 lines: 2 rows, the last 2 lines left in the sums.
        next = 0;
        DataLogger logger(rings, detector);
        logger.AverageCount = 4;
        ASSERT_TRUE(logger.Start(File("avg.csv")));
        Arrive(10);
        logger.Stop();
        const auto rows = Rows(Read(folder / "avg.csv"));
        ASSERT_EQ(rows.size(), 3u);
        // Line k value 0 is 16k: the mean of lines 0..3 is 24, of 4..7 88; numbered by the last.
        EXPECT_EQ(rows[1].substr(0, 8), "3,24,25,");
        EXPECT_EQ(rows[2].substr(0, 8), "7,88,89,");
    }
    struct Range {
        int32_t from, to, first, last;
    };
    // The ends are put in order and cut to the 16 values of a line: 10 to 5 becomes 5 to 10, and
    // 16 or 400 becomes 15, the last index.
    for (const Range r : {Range{10, 5, 5, 10}, Range{3, 16, 3, 15}, Range{3, 400, 3, 15}}) {
        SCOPED_TRACE(r.from * 1000 + r.to);
        next = 0;
        DataLogger logger(rings, detector);
        logger.TubeAnalysisOutput = true;
        logger.FromDiode = r.from;
        logger.ToDiode = r.to;
        ASSERT_TRUE(logger.Start(File("tube.txt")));
        EXPECT_EQ(logger.RangeFirst(), r.first);
        EXPECT_EQ(logger.RangeLast(), r.last);
        Arrive(2);
        logger.Stop();
        const auto rows = Rows(Read(folder / "tube.txt"));
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_TRUE(rows[0].starts_with("Data captured at "));
        EXPECT_EQ(rows[1], "Sample frequency = 0.000000 sec");
        EXPECT_EQ(rows[2], plat::FormatString("From Diode = %d To Diode = %d", r.first, r.last));
        EXPECT_EQ(rows[3], "Signal:Raw Data");
        EXPECT_EQ(rows[4], "Capture Time;Low Channel;High Channel");
        EXPECT_EQ(rows[5],
                  std::string(20, '-') + ";" + std::string(20, '-') + ";" + std::string(19, '-'));
        // Line 1's values are 16 + i: the mean of first..last.
        const unsigned mean = 16 + static_cast<unsigned>(r.first + r.last) / 2;
        // The capture time in the first 8 characters differs from run to run and is skipped. The
        // mean is cut to a whole number: for 5 to 10 it is 23.5, and the row shows 23.
        EXPECT_EQ(rows[7].substr(8), plat::FormatString(";%u;0;", mean));
    }
}

// Python's csv and struct modules read the files without sharing any code with the logger. The
// test needs python3 on the path.
TEST_F(DataLoggerTest, PythonReadsTheThreeFormats) {
    for (const int format : {DataLogger::DecimalCsv, DataLogger::HexCsv, DataLogger::DetFile}) {
        next = 7;
        DataLogger logger(rings, detector);
        logger.OutputFormat = format;
        const char* names[] = {"dec.csv", "hex.csv", "log.det"};
        ASSERT_TRUE(logger.Start(File(names[format])));
        Arrive(5);
        logger.Stop();
    }
    // A raw string, so \0 and \n reach Python as escapes. The records begin at 12 + length, after
    // the magic, two 4-byte numbers and the description; 17 words are the line number and 16
    // values, 34 bytes.
    const std::string script = R"(
import csv, struct, sys
folder = sys.argv[1]
for name, base in (('dec.csv', 10), ('hex.csv', 16)):
    rows = list(csv.reader(open(folder + '/' + name, newline='')))
    assert len(rows) == 6, (name, len(rows))
    assert rows[0][-17:] == ['D%d' % i for i in range(16)] + [''], rows[0][-17:]
    for k, row in enumerate(rows[1:]):
        assert row[-1] == '' and int(row[0]) == 7 + k, row
        assert [int(v, base) for v in row[1:-1]] == [(7 + k) * 16 + i for i in range(16)], row
data = open(folder + '/log.det', 'rb').read()
assert data[:4] == b'DET\0'
length, = struct.unpack_from('<I', data, 4)
assert b'\n' not in data[8:8 + length] and data[8:8 + length].startswith(b'<?xml')
words, = struct.unpack_from('<I', data, 8 + length)
assert words == 17, words
records = data[12 + length:]
assert len(records) == 5 * 34, len(records)
for k in range(5):
    rec = struct.unpack_from('<17H', records, 34 * k)
    assert rec == (7 + k,) + tuple((7 + k) * 16 + i for i in range(16)), rec
print('ok')
)";
    const fs::path py = folder / "read.py";
    std::ofstream(py) << script;
    // Error output joins the pipe, so the message of a failed Python assert lands in `out` and is
    // shown with the exit status.
    const std::string command = "python3 " + py.string() + " " + folder.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::string out;
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
    EXPECT_EQ(out, "ok\n");
}

TEST_F(DataLoggerTest, LostLinesFailedWritesAndAnIdleDetectorAreReported) {
    Utils::Log().Open();
    {
        // The GUI fell behind: a whole ring of lines came between two Pumps.
        DataLogger logger(rings, detector);
        ASSERT_TRUE(logger.Start(File("lost.csv")));
        Arrive(600);  // ring of 512 made by the logger
        logger.Pump();
        // Of 600 lines the ring of 512 still had 511 for this reader, and 600 - 511 = 89 are lost.
        // The file therefore has 512 rows: the header and 511 lines.
        EXPECT_EQ(logger.Stop(), 89u);
        EXPECT_EQ(logger.ErrorReport(), "There were 89 logging errors :(");
        EXPECT_EQ(Rows(Read(folder / "lost.csv")).size(), 512u);
        const auto log = Utils::Log().Lines();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(plat::WideToUtf8(log.back()).find("2,["), std::string::npos);
        EXPECT_NE(plat::WideToUtf8(log.back()).find("DataLogger"), std::string::npos);
    }
    {
        // A disk that takes nothing ends the capture with an error.
        DataLogger logger(rings, detector);
        // On Linux this device can be opened, but writes to it fail for lack of space. Start
        // therefore succeeds, and the error shows only when rows are written out.
        ASSERT_TRUE(logger.Start(L"/dev/full"));
        ArriveAndPump(logger, 1000);
        ASSERT_TRUE(WaitFinished(logger));
        EXPECT_LT(logger.LinesWritten, 1000);
        // The failure counts once, not once for each line that was not written.
        EXPECT_EQ(logger.Stop(), 1u);
        EXPECT_EQ(logger.ErrorReport(), "There were 1 logging errors :(");
    }
    {
        // The detector stops mid-capture: the time limit still ends it, every line kept.
        DataLogger logger(rings, detector);
        auto now = std::chrono::steady_clock::now();
        // The logger gets a clock that the test moves by hand, set before Start so that the whole
        // capture is timed by it.
        logger.Now = [&now] { return now; };
        logger.EndTime = 5;
        ASSERT_TRUE(logger.Start(File("idle.csv")));
        Arrive(30);
        logger.Pump();
        ASSERT_TRUE(WaitUntil([&] { return logger.LinesWritten == 30; }));
        now += std::chrono::seconds(4);
        logger.UpdateElapsed();
        EXPECT_FALSE(logger.Pump());
        EXPECT_EQ(logger.Progress(), 80);
        now += std::chrono::seconds(1);
        logger.UpdateElapsed();
        // No line has come since the first 30, so the elapsed time alone, brought up to date by
        // UpdateElapsed, ends the capture.
        ASSERT_TRUE(WaitFinished(logger));
        EXPECT_EQ(logger.Stop(), 0u);
        EXPECT_EQ(logger.ErrorReport(), "");
        EXPECT_EQ(Rows(Read(folder / "idle.csv")).size(), 31u);
    }
    {
        DataLogger logger(rings, detector);
        // A failed Start leaves the logger usable: the same object starts below. Another Start
        // during that capture is refused.
        EXPECT_FALSE(logger.Start(File("no/such/folder.csv")));
        EXPECT_EQ(logger.Progress(), 0);
        logger.SizeLimit = int64_t{100} << 20;
        ASSERT_TRUE(logger.Start(File("progress.csv")));
        EXPECT_FALSE(logger.Start(File("again.csv")));
        logger.BytesWritten = int64_t{100} << 20;
        EXPECT_EQ(logger.Progress(), 100);
    }
    Utils::Log().Close();
}

TEST_F(DataLoggerTest, SettingsAreReadWhenMade) {
    auto& settings = Utils::CustomSettings();
    settings.Set("DataLoggerEndCount", "1000");
    settings.Set("DataLoggerEndSize", "3");
    settings.Set("DataLoggerEndTime", "60");
    settings.Set("DataLoggerAverageCount", "4");
    settings.Set("DataLoggerFromDiode", "10");
    settings.Set("DataLoggerToDiode", "5");
    settings.Set("DataLoggerTubeAnalysisOutput", "1");
    const DataLogger logger(rings, detector);
    EXPECT_EQ(logger.EndCount, 1000);
    // The setting counts in units of 1 MB: "3" becomes 3,145,728 bytes.
    EXPECT_EQ(logger.SizeLimit, 3 << 20);
    EXPECT_EQ(logger.EndTime, 60);
    EXPECT_EQ(logger.AverageCount, 4);
    // The range is kept as entered, even reversed; RangeFirst and RangeLast give it in order.
    EXPECT_EQ(logger.FromDiode, 10);
    EXPECT_EQ(logger.ToDiode, 5);
    EXPECT_TRUE(logger.TubeAnalysisOutput);
    // Emptied before the next logger is made, which then has to fall back on its defaults: one row
    // per line and no end count.
    settings.Replace({});
    const DataLogger defaults(rings, detector);
    EXPECT_EQ(defaults.AverageCount, 1);
    EXPECT_EQ(defaults.EndCount, 0);
    EXPECT_FALSE(defaults.TubeAnalysisOutput);
}

}  // namespace
