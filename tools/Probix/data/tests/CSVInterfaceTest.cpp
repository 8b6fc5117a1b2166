/*
 * Writes recordings into a folder of the test's own and checks what comes back from them. Where
 * parsing and size bounds matter, a test calls the free readers directly; where a recording has to
 * become a detector, it goes through CSV::Interface, which plays the lines to the sink over and
 * over. Those lines arrive while the test thread goes on, so tests wait for them in
 * LineSink::First. The last test goes the whole way round: DataLogger writes files from a ring,
 * and the interface replays them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/text/Text.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/data/CSVInterface.h"
#include "tools/Probix/data/DataLogger.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

namespace fs = std::filesystem;

// Two modules of 64 diodes give the 128 expected as TotalDiodes. The text has no comma, since in a
// CSV log it is the first comma-terminated field.
const std::string kXml = "<?xml version=\"1.0\"?> <root> <device> <Name>Rec</Name> "
                         "<NumberOfModules>2</NumberOfModules> "
                         "<DiodesPerModule>64</DiodesPerModule> </device> </root>";

// Lines are kept per detector under `lock`, because they arrive while the test thread runs. Their
// diodes are copied, so later comparisons do not depend on the view.
class LineSink : public CVNQ::DataSink {
public:
    void DetectorDiscovered(CVNQ::Detector* d) override { discovered.push_back(d); }
    void DetectorLost(CVNQ::Detector* d) override { lost.push_back(d); }
    void DetectorConnected(CVNQ::Detector*) override {}
    void DetectorDisconnected(CVNQ::Detector*) override {}
    void LineReceived(CVNQ::Detector* d, const CVNQ::LineView& line) override {
        std::lock_guard<std::mutex> hold(lock);
        lines[d].emplace_back(line.LineId,
                              std::vector<uint16_t>(line.Diodes.begin(), line.Diodes.end()));
        arrived.notify_all();
    }
    // The first `count` lines the detector got.
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> First(CVNQ::Detector* d, size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate also covers lines that came before this call. After 20 seconds the wait
        // gives up and returns what there is, so a stalled replay fails the caller's size check
        // instead of hanging the test.
        arrived.wait_for(hold, std::chrono::seconds(20), [&] { return lines[d].size() >= count; });
        auto got = lines[d];
        if (got.size() > count) got.resize(count);
        return got;
    }
    std::vector<CVNQ::Detector*> discovered, lost;
    std::mutex lock;
    std::condition_variable arrived;
    std::map<CVNQ::Detector*, std::vector<std::pair<uint16_t, std::vector<uint16_t>>>> lines;
};

class CSVInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("probix_csv_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        csv.Prompt.ShowError = [this](const std::string& text) { errors.push_back(text); };
    }
    void TearDown() override {
        csv.CloseInterface();
        fs::remove_all(folder);
    }
    std::wstring Put(const std::string& name, const std::string& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written before a reader opens the path.
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return plat::Utf8ToWide((folder / name).string());
    }
    // Each field is followed by a comma: Row(5, 32, 100) is "5,100,101,...,131," with 33 fields,
    // the index included.
    static std::string Row(uint16_t index, int count, int base) {
        std::string row = std::to_string(index) + ",";
        for (int i = 0; i < count; ++i) row += std::to_string(base + i) + ",";
        return row + "\r\n";
    }
    // `length` and `words` are written as given, low byte first, and not derived from `text` and
    // `data`, so a test can declare sizes that the file does not hold.
    static std::string Det(const char* magic, uint32_t length, const std::string& text,
                           uint32_t words, const std::string& data) {
        std::string out(magic, 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
        out += text;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(words >> (8 * i)));
        return out + data;
    }

    // Declared before `csv`, so it is destroyed after the interface that was given its address.
    LineSink sink;
    CSV::Interface csv{&sink};
    std::vector<std::string> errors;
    fs::path folder;
};

// Of four data rows two come back: 5 stands in the opening section, 6 falls with 'Skipped' (No), 7
// is taken with 'MODULES' (Yes), and 8 comes after the empty line.
TEST_F(CSVInterfaceTest, CsvDataLogRowsSectionsAndTheEmptyLineThatEndsIt) {
    // 31 fields: a header, not a line
    std::string header31 = "Skipped";
    for (int i = 0; i < 30; ++i) header31 += ",f";
    const std::string file = kXml + ",D0,\r\n" + Row(5, 32, 100) + header31 + ",\r\n" +
                             Row(6, 32, 200) + "MODULES,M1,M2,\r\n" + Row(7, 40, 300) + "\r\n" +
                             Row(8, 32, 400);
    std::vector<std::string> questions;
    std::vector<int> answers = {CSV::AnswerNo, CSV::AnswerYes};
    // Each question uses up one answer, so `answers` needs one per section header the reader
    // reaches. Captured by reference, it can be refilled for the second read.
    csv.Prompt.AskSection = [&](const std::string& q) {
        questions.push_back(q);
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    std::string description;
    std::vector<std::vector<uint16_t>> lines;
    ASSERT_TRUE(
            CSV::ReadCsvDataLog(Put("log.csv", file), csv.Prompt.AskSection, description, lines));
    EXPECT_EQ(description, kXml);
    EXPECT_EQ(questions,
              (std::vector<std::string>{"Load section 'Skipped'?", "Load section 'MODULES'?"}));
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 32u);  // the index is not kept
    EXPECT_EQ(lines[0].front(), 100);
    EXPECT_EQ(lines[0].back(), 131);
    ASSERT_EQ(lines[1].size(), 40u);
    EXPECT_EQ(lines[1].front(), 300);

    // Cancel keeps what came before; a field that is no number reads 0.
    answers = {CSV::AnswerCancel};
    // With its index Row(1, 31, 0) has 32 fields and counts as a line, where 31 made a header.
    // Position 2 is the first value, giving "1,z,1,2,...".
    ASSERT_TRUE(CSV::ReadCsvDataLog(
            Put("cancel.csv",
                kXml + ",\r\n" + Row(1, 31, 0).replace(2, 1, "z") + "NEXT,\r\n" + Row(2, 32, 0)),
            csv.Prompt.AskSection, description, lines));
    // `lines` still held two lines from the first read, so a size of one shows that reading
    // replaces the contents.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][0], 0);
    EXPECT_EQ(lines[0][1], 1);
}

TEST_F(CSVInterfaceTest, DetRecordsAndInvalidFilesLeaveOtherDetectorsPlaying) {
    std::string description;
    std::vector<std::vector<uint16_t>> lines;
    // The first word of a record is the line number and is dropped: 1 to 6 in records of 3 words
    // become {2, 3} and {5, 6}. The explicit length 12 is needed because a literal with zero bytes
    // would otherwise end at the first one.
    ASSERT_TRUE(CSV::ReadDetFile(
            Put("a.det", Det("det\0", uint32_t(kXml.size()), kXml, 3,
                             std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00", 12))),
            description, lines));
    EXPECT_EQ(description, kXml);
    EXPECT_EQ(lines, (std::vector<std::vector<uint16_t>>{{2, 3}, {5, 6}}));
    // 7 data bytes of records of 2 words: one line, the rest dropped.
    ASSERT_TRUE(CSV::ReadDetFile(Put("b.det", Det("DET\0", uint32_t(kXml.size()), kXml, 2,
                                                  std::string("\x09\x00\x0a\x01\x01\x02\x03", 7))),
                                 description, lines));
    EXPECT_EQ(lines, (std::vector<std::vector<uint16_t>>{{0x010a}}));

    // Loaded before OpenInterface, with a single line of one value. TotalDiodes is 128 all the
    // same: it comes from the description, not from the line length.
    CVNQ::Detector* playing =
            csv.LoadRecording(Put("keep.det", Det("DET\0", uint32_t(kXml.size()), kXml, 2,
                                                  std::string("\x00\x00\x07\x00", 4))),
                              CSV::FilterDet);
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(playing->Info.TotalDiodes, 128u);
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    const std::string good =
            Det("DET\0", uint32_t(kXml.size()), kXml, 2, std::string("\x01\x00\x02\x00", 4));
    // `good` would load under FilterDet, yet must fail under the CSV filter and under filter 3:
    // the filter picks the reader, not the content or the .DET ending.
    struct Case {
        const char* name;
        std::string bytes;
        int filter;
    } cases[] = {
            {"empty", "", CSV::FilterDet},
            {"empty csv", "", CSV::FilterCsvDataLog},
            {"truncated", good.substr(0, 30), CSV::FilterDet},
            {"binary garbage", garbage, CSV::FilterDet},
            {"binary garbage as csv", garbage, CSV::FilterCsvDataLog},
            {"header longer than the file",
             Det("DET\0", 1u << 30, kXml, 2, std::string("\x01\x00", 2)), CSV::FilterDet},
            {"no xml", Det("DET\0", 5, "<?xmX", 2, std::string("\x01\x00\x02\x00", 4)),
             CSV::FilterDet},
            {"records of 0 words",
             Det("DET\0", uint32_t(kXml.size()), kXml, 0, std::string("\x01\x00", 2)),
             CSV::FilterDet},
            {"no data", Det("DET\0", uint32_t(kXml.size()), kXml, 2, ""), CSV::FilterDet},
            {"a det under the csv filter", good, CSV::FilterCsvDataLog},
            {"csv without xml", "<?xm,D0,\r\n" + Row(0, 32, 0), CSV::FilterCsvDataLog},
            {"unknown filter", good, 3},
    };
    csv.OpenInterface();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        EXPECT_EQ(csv.LoadRecording(Put("bad.DET", c.bytes), c.filter), nullptr);
        EXPECT_EQ(errors,
                  std::vector<std::string>{"This doesnt appear to be a valid detector file"});
        EXPECT_EQ(csv.Detectors, std::vector<CVNQ::Detector*>{playing});
    }
    // The file holds one line, so getting three means that it was played again from its start.
    const auto got = sink.First(playing, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].second, std::vector<uint16_t>{7});
    EXPECT_EQ(csv.GetInterfaceInfo(), "Files imported=1\r\n");
    EXPECT_EQ(csv.GetAddress(playing), "keep");
    EXPECT_TRUE(csv.IsConnected(playing));
}

TEST_F(CSVInterfaceTest, ReplayFilesStayWithinTheirLineAndDescriptionBounds) {
    // A file of many short records once took about twelve times its size; now the replay
    // keeps its first MaxReplayLines lines and says so.
    const std::string many(2 * (CSV::MaxReplayLines + 5), '\x01');
    std::string rows;
    for (size_t i = 0; i < 40; ++i) rows += Row(1, 31, 0);
    const uint32_t u32max = 0xFFFFFFFFu;
    // A record takes 2 * words bytes, so 0x7FFFFFFF words ask for nearly 4 GiB where the file has
    // 2 data bytes. The description limit is tried from both sides: MaxDescriptionBytes loads, one
    // more is refused and logged. With 1 word a record is just the line number, so `many` holds
    // MaxReplayLines + 5 lines without values, and the last 5 are cut off.
    struct Case {
        const char* name;
        std::string bytes;
        int filter;
        bool loads;
        size_t lines;
        bool logged;
    } cases[] = {
            {"0 words", Det("DET\0", uint32_t(kXml.size()), kXml, 0, std::string("\x01\x00", 2)), CSV::FilterDet, false, 0, false},
            {"-1 words", Det("DET\0", uint32_t(kXml.size()), kXml, u32max, std::string("\x01\x00", 2)), CSV::FilterDet, false, 0,
             false},
            {"INT_MAX words", Det("DET\0", uint32_t(kXml.size()), kXml, 0x7FFFFFFF, std::string("\x01\x00", 2)), CSV::FilterDet,
             false, 0, false},
            {"widest line", Det("DET\0", uint32_t(kXml.size()), kXml, CVNQ::Detector::MaxLineValues + 1,
                                std::string(2 * (CVNQ::Detector::MaxLineValues + 1), '\0')),
             CSV::FilterDet, true, 1, false},
            {"UINT32_MAX description", Det("DET\0", u32max, kXml, 1, std::string("\x01\x00", 2)), CSV::FilterDet, false, 0, true},
            {"1 MB description and one byte", Det("DET\0", uint32_t(CSV::MaxDescriptionBytes + 1), kXml, 1, ""),
             CSV::FilterDet, false, 0, true},
            {"1 MB description",
             Det("DET\0", uint32_t(CSV::MaxDescriptionBytes),
                 kXml + std::string(CSV::MaxDescriptionBytes - kXml.size(), ' '), 1, std::string("\x01\x00", 2)),
             CSV::FilterDet, true, 1, false},
            {"0 description", Det("DET\0", 0, "", 1, std::string("\x01\x00", 2)), CSV::FilterDet, false, 0, false},
            {"empty records", Det("DET\0", uint32_t(kXml.size()), kXml, 1, many), CSV::FilterDet, true,
             CSV::MaxReplayLines, true},
            {"1 MB csv field", kXml + ",\r\n" + Row(1, 31, 0).replace(2, 1, std::string(1 << 20, '9')) + rows,
             CSV::FilterCsvDataLog, true, 41, false},
            {"NaN csv values", kXml + ",\r\n" + Row(1, 31, 0).replace(2, 1, "nan"), CSV::FilterCsvDataLog, true, 1,
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the whole process and the file name is the same in each case, so
        // entries of an earlier case must go first.
        Utils::Log().Clear();
        Utils::Log().Open();
        std::string description;
        std::vector<std::vector<uint16_t>> lines;
        const std::wstring path = Put("bound.rec", c.bytes);
        const bool loads = c.filter == CSV::FilterDet ? CSV::ReadDetFile(path, description, lines)
                                                      : CSV::ReadCsvDataLog(path, nullptr, description, lines);
        const auto logged = Utils::Log().Lines();
        Utils::Log().Close();
        EXPECT_EQ(loads, c.loads);
        if (loads) {
            EXPECT_EQ(lines.size(), c.lines);
        }
        bool named = false;
        for (const std::wstring& l : logged) named = named || l.find(L"bound.rec") != std::wstring::npos;
        // Compared both ways: a missing log line fails, and so does one about a file that should
        // pass or be refused silently.
        EXPECT_EQ(named, c.logged) << (logged.empty() ? std::string() : plat::WideToUtf8(logged.back()));
    }
    fs::remove(folder / "bound.rec");
}

TEST_F(CSVInterfaceTest, LoggedFilesReplayAsDetectorsInAnEndlessLoop) {
    // The data logger's own files, of a detector of 128 values, read back line for line.
    probixtest::RecordingSink unused;
    probixtest::FakeInterface source(&unused);
    CVNQ::Detector* original = source.Add();
    original->Properties->Properties = {
            {"Name", "Line 7"}, {"NumberOfModules", "2"}, {"DiodesPerModule", "64"}};
    original->Info.ReadProperties(original->Properties->Properties);
    DiodeLineRings rings;
    // DataLogger reads the settings when it is made; a leftover end count or average would change
    // the files.
    Utils::CustomSettings().Replace({});
    std::vector<std::vector<uint16_t>> sent;
    for (int k = 0; k < 5; ++k) {
        auto& line = sent.emplace_back(128);
        for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint16_t>(1000 * k + 7 * i);
    }
    for (const int format : {DataLogger::DecimalCsv, DataLogger::DetFile}) {
        DataLogger logger(rings, original);
        logger.OutputFormat = format;
        // Must come before the lines, since a reader new to a ring starts with nothing pending.
        // The file name relies on DecimalCsv being 0.
        ASSERT_TRUE(logger.Start(
                plat::Utf8ToWide((folder / (format ? "rec.det" : "rec.csv")).string())));
        // Numbers from 900 up cannot be confused with the positions 0 to 4 that the replay must
        // give as ids.
        for (size_t k = 0; k < sent.size(); ++k)
            rings.LineReceived(original, static_cast<uint16_t>(900 + k), sent[k]);
        // No Pump has run, so Stop itself has to bring the five lines from the ring into the file.
        EXPECT_EQ(logger.Stop(), 0u);
    }
    csv.OpenInterface();
    for (const char* name : {"rec.csv", "rec.det"}) {
        SCOPED_TRACE(name);
        CVNQ::Detector* d =
                csv.LoadRecording(plat::Utf8ToWide((folder / name).string()),
                                  name[4] == 'c' ? CSV::FilterCsvDataLog : CSV::FilterDet);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Info.Name, "Line 7");
        EXPECT_EQ(d->Info.TotalDiodes, 128u);
        EXPECT_EQ(sink.discovered.back(), d);
        // Ids are the positions, not the logged numbers: 0..4, 0, 1, ...
        const auto got = sink.First(d, 12);
        ASSERT_EQ(got.size(), 12u);
        // Twelve lines of a five-line file pass its end twice, so the step from last line back to
        // first is covered.
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, i % 5);
            EXPECT_EQ(got[i].second, sent[i % 5]);
        }
    }
    CVNQ::Detector* first = csv.Detectors.front();
    // Once removed, `first` is unknown to the interface: a second call returns false and reports
    // no further loss. The front of Detectors is then the DET recording.
    EXPECT_TRUE(csv.RemoveDetector(first));
    EXPECT_FALSE(csv.RemoveDetector(first));
    EXPECT_EQ(sink.lost, std::vector<CVNQ::Detector*>{first});
    EXPECT_EQ(csv.GetAddress(first), "?");
    EXPECT_EQ(csv.SendCommand(csv.Detectors.front(), "X"), "NOT SUPPORTED");
}

}  // namespace
