// Chemical-lean calibration and validation: the quality log and its feed records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <atomic>
#include <deque>
#include <mutex>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/peripherals/DemoCalibShutter.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"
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

// ---------------------------------------------------------------------------------------
// The calibration and validation requests, on a machine whose calibration steps answer as
// the test says, and a chemical-lean stand-in node that adds one result per run. The core
// binds the real node at start; the test binds the stand-in afterwards and has the pipes
// rebuilt.

namespace {

std::mutex g_leanLock;
std::vector<double> g_learnValues;  // reference values the lean nodes were given, in order
std::atomic<int> g_accepts{0};      // auto-learn ends the lean nodes saw
std::atomic<int> g_standIns{0};     // stand-in nodes made

// Stands in for the chemical-lean node: its CL value names the calibration body, its
// [Test] Slope and Offset are what the run computes.
class LeanNode : public TessaroNode {
public:
    LeanNode(const std::wstring& path, ImageProcessor* owner, PipeCoreIfc* core)
        : TessaroNode(1, 1, 1, 1, path, owner, core) {
        ++g_standIns;
    }
    static TessaroNode* Create(const std::wstring& path, ImageProcessor* owner, PipeCoreIfc* core,
                               const NodePorts&) {
        return new LeanNode(path, owner, core);
    }
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info& type) override {
        return type == typeid(ImageData);
    }
    void ReadSettings() override {
        TessaroNode::ReadSettings();
        ClearValueDescriptions();
        if (!iniFile_) return;
        AddValueDescription(new CLDescription(iniFile_, L"ChemicalLeanResult", owner_));
    }
    void Process(bool) override {}
    void OnStartAutoLearn(int32_t, void* context) override {
        set_ = static_cast<CLValidationResultSet*>(context);
        values_.clear();
    }
    void OnAutoLearnValue(double value) override {
        values_.push_back(value);
        std::lock_guard<std::mutex> guard(g_leanLock);
        g_learnValues.push_back(value);
    }
    void OnAcceptAutoLearn(int32_t) override {
        ++g_accepts;
        // Read now: a test changes them between runs of one core.
        const double slope = iniFile_->ReadDouble(L"Test", L"Slope", 1.0);
        const double offset = iniFile_->ReadDouble(L"Test", L"Offset", 0.0);
        if (!set_ || iniFile_->ReadInt(L"Test", L"NoResult", 0) != 0) return;
        CLValidationResult r;
        r.lowTarget = values_.empty() ? -1.0 : values_.front();
        r.highTarget = values_.empty() ? -1.0 : values_.back();
        r.lowAverage = r.lowTarget;
        r.highAverage = r.highTarget;
        r.correctionOffset = offset;
        r.slope = slope;
        r.offsetInUse = 0.0;
        r.slopeInUse = 1.0;
        plat::WideToField(L"Lean lane", r.laneName, 256);
        set_->Add(r);
        set_ = nullptr;
    }

private:
    CLValidationResultSet* set_ = nullptr;
    std::vector<double> values_;
};

// Answers each calibration step (63, its validation form "V63", 18) with the next queued
// result; with none queued the step stays open until the test answers, as a shutter that has not moved yet.
class StepMachine : public IOBMachine {
public:
    explicit StepMachine(const std::wstring& folder) : IOBMachine(folder) {}
    void RequestCalibration(int, int) override { Post("63"); }
    void RequestValidation(int, int) override { Post("V63"); }
    void ContinueCalibration(int, int) override { Post("18"); }
    void AbortCalibration(int, int) override { Post("17"); }
    void RequestDetectorCompensation(int) override { Post("62"); }
    plat::EventObject& GetCalibrationStepEvent() override { return step_; }
    bool HasCalibrationSucceeded() override { return result_; }
    CalibShutter* GetCalibShutter() override { return shutter ? &shutter_ : nullptr; }
    bool IsDemoMode() override { return demo; }
    void SetValidationOK(bool ok) override { validationOK = ok; }
    void SetCalibrationOK(bool ok) override { calibrationOK = ok; }
    void SetPhantomRepeats(int repeats) override { steps = repeats; }
    void SetLowPhantomFirst(int lowFirst) override { startFlag = lowFirst; }

    // A step already asked for takes the first of them at once: the run may ask before the
    // test answers.
    void Answer(std::initializer_list<bool> results) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_.insert(answers_.end(), results.begin(), results.end());
        if (waiting_ && !answers_.empty()) {
            waiting_ = false;
            result_ = answers_.front();
            answers_.pop_front();
            step_.Set();
        }
    }
    // Before the next run: a step the last run asked for and did not wait for is forgotten.
    void ClearPosted() {
        std::lock_guard<std::mutex> guard(lock_);
        posted_.clear();
        waiting_ = false;
    }
    std::vector<std::string> Posted() {
        std::lock_guard<std::mutex> guard(lock_);
        return posted_;
    }

    bool shutter = true;
    bool demo = false;
    std::atomic<int> validationOK{-1}, calibrationOK{-1}, steps{0}, startFlag{-1};

private:
    void Post(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        posted_.push_back(event);
        if (event == "17" || event == "62") return;
        if (answers_.empty()) {
            waiting_ = true;
            return;
        }
        result_ = answers_.front();
        answers_.pop_front();
        step_.Set();
    }
    std::mutex lock_;
    std::vector<std::string> posted_;
    std::deque<bool> answers_;
    bool waiting_ = false;  // a step asked for with no answer queued
    std::atomic<bool> result_{false};
    plat::EventObject step_{false, false};
    DemoCalibShutter shutter_;
};

class GvCore : public Tessaro {
public:
    GvCore(const std::wstring& folder, Machine* machine) : Tessaro(folder), machine_(machine) {
        calibrationSettleMs_ = 0;
    }

protected:
    Machine* GetCalibrationMachine() override { return machine_; }

private:
    Machine* machine_;
};

class EventFeed : public TraceFeed {
public:
    void SendEvent(int32_t code, const std::wstring& text, const uint32_t*, int32_t, int32_t,
                   int32_t, int32_t, double) override {
        std::lock_guard<std::mutex> guard(lock);
        events.emplace_back(code, text);
    }
    std::mutex lock;
    std::vector<std::pair<int32_t, std::wstring>> events;
};

class GvCalibrationTest : public systest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        testsupport::ClearAll();
        {
            std::lock_guard<std::mutex> guard(g_leanLock);
            g_learnValues.clear();
        }
        std::filesystem::remove_all(cfgtest::RootFolder() / "log");
        saved_ = TraceFeed::GetInstance();
        TraceFeed::SetInstance(&feed_);
        WriteMachine();
    }
    void TearDown() override {
        core_.reset();
        machine_.reset();
        TraceFeed::SetInstance(saved_);
        feed_.Buffer().Empty();
        RegisterAnalysisNodes();
        std::filesystem::remove_all(cfgtest::RootFolder() / "log");
        CoreTest::TearDown();
    }
    // One lane per lean node; each entry is that node's [Tessaro] and [Test] lines.
    void Build(const std::vector<std::string>& nodes) {
        std::vector<systest::LaneSpec> lanes;
        for (size_t i = 0; i < nodes.size(); ++i)
            lanes.emplace_back("Lane" + std::to_string(i) + "\\Lane.ini", 0, 320, 1, true);
        WriteTree(lanes);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const std::string folder = "Lane" + std::to_string(i) + "/Setup0/";
            Write(folder + "Product.ini",
                  "[Product]\nName=Product\n[Node]\nNode1=Node1\n[Node1]\n"
                  "IniFile=ChemicalLean,lean.ini\n[Operator]\nOp=Op\n[Op]\nNodeIDs=1\n"
                  "UniqueID=0\nAutoLearnMode=7\n");
            Write(folder + "lean.ini", "[ChemicalLeanResult]\nEnabled=1\n" + nodes[i]);
        }
        machine_ = std::make_unique<StepMachine>(Folder());
        core_ = std::make_unique<GvCore>(Folder(), machine_.get());
        // A saved product file rebuilds its pipe at once, now with the stand-in.
        RegisterNodeClass(L"ChemicalLean", &LeanNode::Create);
        g_standIns = 0;
        IniManager* manager = GetIniManager();
        for (size_t i = 0; i < nodes.size(); ++i) {
            const std::wstring path =
                    Folder() + L"\\Lane" + std::to_wstring(i) + L"\\Setup0\\Product.ini";
            IniFile* file = manager->OpenFile(path);
            ASSERT_NE(file, nullptr);
            file->WriteFile(true);
            manager->ReleaseFile(path);
        }
        ASSERT_EQ(g_standIns.load(), int(nodes.size()));
    }
    // Runs until the request has ended: the busy flag clear, the set in an end state.
    void WaitForEnd(CLValidationResultSet& set) {
        ASSERT_TRUE(feedtest::WaitUntil(
                [&] {
                    const int s = set.state;
                    return (s == 2 || s == 3 || s == 5) && !CalibrationBusy().load();
                },
                60000));
    }
    std::vector<double> LearnValues() {
        std::lock_guard<std::mutex> guard(g_leanLock);
        return g_learnValues;
    }
    // Changes a lane's lean node file in memory, as the node reads it.
    void SetNode(int lane, const wchar_t* section, const wchar_t* key, double value) {
        const std::wstring path =
                Folder() + L"\\Lane" + std::to_wstring(lane) + L"\\Setup0\\lean.ini";
        IniManager* manager = GetIniManager();
        IniFile* file = manager->OpenFile(path);
        ASSERT_NE(file, nullptr);
        file->WriteDouble(section, key, value);
        manager->ReleaseFile(path);
    }
    // Ready for the next run of the same core.
    void NextRun() {
        machine_->ClearPosted();
        machine_->calibrationOK = -1;
        machine_->validationOK = -1;
        g_accepts = 0;
        std::lock_guard<std::mutex> guard(g_leanLock);
        g_learnValues.clear();
    }

    EventFeed feed_;
    TraceFeed* saved_ = nullptr;
    std::unique_ptr<StepMachine> machine_;
    std::unique_ptr<GvCore> core_;
};

using testsupport::CountTraceContaining;

std::vector<std::string> QualityLogLines() {
    std::ifstream in(QualityLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(";Lean lane;") != std::string::npos) lines.push_back(line);
    return lines;
}

}  // namespace

TEST_F(GvCalibrationTest, BodyModeFollowsTheConfiguredBodies) {
    Build({"", ""});
    struct Case {
        int first, second, mode;  // bodies of the two lanes' values (-1: not a CL value)
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 2}, {2, 1, 2}, {3, 0, 3}, {1, -1, 1}, {-1, -1, -1}};
    for (const Case& c : cases) {
        const int bodies[2] = {c.first, c.second};
        for (int lane = 0; lane < 2; ++lane)
            SetNode(lane, L"Tessaro", L"CalibrationBody", bodies[lane] < 0 ? 7 : bodies[lane]);
        int mode = -1;
        EXPECT_EQ(core_->GetCalibrationBodyMode(mode), c.mode >= 0) << c.first << c.second;
        if (c.mode >= 0) { EXPECT_EQ(mode, c.mode) << c.first << " " << c.second; }
    }
}

TEST_F(GvCalibrationTest, SingleBodyCalibrationLearnsThirty) {
    Build({"[Tessaro]\nCalibrationBody=0\n"});
    machine_->Answer({true, true});
    auto shared = std::make_shared<CLValidationResultSet>();
        CLValidationResultSet& set = *shared;
    core_->StartGVCalibration(L"anna", shared);
    WaitForEnd(set);
    EXPECT_EQ(set.state.load(),
              CLValidationResultSet::Failed);  // a single body ends without validation
    EXPECT_EQ(machine_->calibrationOK, 1);
    EXPECT_EQ(machine_->validationOK, 0);
    EXPECT_EQ(machine_->steps, 1);
    EXPECT_EQ(machine_->startFlag, 1);
    // The last one takes the machine off the phantom back to production.
    EXPECT_EQ(machine_->Posted(), (std::vector<std::string>{"63", "18", "18"}));
    EXPECT_EQ(LearnValues(), std::vector<double>{30.0});
    const std::vector<std::string> lines = QualityLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(";Calibration;30.00;30.00;30.00;30.00;0.00;1.00;-"), std::string::npos)
            << lines[0];
    EXPECT_TRUE(testsupport::HasTraceContaining("GV Calibration performed by user 'anna'."));
    std::lock_guard<std::mutex> guard(feed_.lock);
    ASSERT_EQ(feed_.events.size(), 1u);
    EXPECT_EQ(feed_.events[0].first, 25);
    EXPECT_EQ(feed_.events[0].second, L"GV Calibration performed by user 'anna'.");
}

TEST_F(GvCalibrationTest, TwoBodyCalibrationWithANegativeSlopeFails) {
    Build({"[Tessaro]\nCalibrationBody=0\n", "[Tessaro]\nCalibrationBody=1\n"});
    for (const double slope : {1.02, -0.2}) {
        NextRun();
        SetNode(1, L"Test", L"Slope", slope);
        machine_->Answer({true, true, true});
        auto shared = std::make_shared<CLValidationResultSet>();
        CLValidationResultSet& set = *shared;
        core_->StartGVCalibration(nullptr, shared);
        WaitForEnd(set);
        EXPECT_EQ(set.state.load(), slope < 0 ? CLValidationResultSet::Failed
                                              : CLValidationResultSet::CalibrationEnded);
        EXPECT_EQ(machine_->calibrationOK, slope < 0 ? 0 : 1);
        EXPECT_EQ(machine_->steps, 2);
        EXPECT_EQ(machine_->Posted(), (std::vector<std::string>{"63", "18", "18", "18"}));
        EXPECT_EQ(LearnValues(), (std::vector<double>{30.0, 30.0, 70.0, 70.0}));
    }
    EXPECT_TRUE(testsupport::HasTraceContaining("GV Calibration performed."));
}

TEST_F(GvCalibrationTest, ValidationsCheckEveryResult) {
    struct Case {
        int body;
        double offset;
        std::vector<double> values;
        int validationOK;
        const char* recommended;
        std::vector<std::string> posted;  // each ends off the phantom, back to production
    } cases[] = {
            // mode 1: one body, the high one
            {1, 0.5, {70.0}, 1, "no", {"V63", "18", "18"}},
            // mode 2: an offset of 1.0 asks for calibration
            {2, 1.0, {30.0, 70.0}, 0, "yes", {"V63", "18", "18", "18"}},
    };
    Build({""});
    for (const Case& c : cases) {
        NextRun();
        std::filesystem::remove_all(cfgtest::RootFolder() / "log");
        SetNode(0, L"Tessaro", L"CalibrationBody", c.body);
        SetNode(0, L"Test", L"Offset", c.offset);
        machine_->Answer({true, true, true});
        auto shared = std::make_shared<CLValidationResultSet>();
        CLValidationResultSet& set = *shared;
        ASSERT_TRUE(core_->StartGVValidation(shared));
        WaitForEnd(set);
        EXPECT_EQ(set.state.load(), CLValidationResultSet::ValidationEnded);
        EXPECT_EQ(set.kind, CLValidationResultSet::KindValidation);
        EXPECT_EQ(machine_->validationOK, c.validationOK);
        EXPECT_EQ(LearnValues(), c.values);
        EXPECT_EQ(machine_->Posted(), c.posted);
        const std::vector<std::string> lines = QualityLogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string(";Validation;")), std::string::npos);
        EXPECT_EQ(lines[0].substr(lines[0].rfind(';') + 1), c.recommended);
    }
}

TEST_F(GvCalibrationTest, ValidationWithoutResultsIsGood) {
    Build({"[Tessaro]\nCalibrationBody=2\n[Test]\nNoResult=1\n"});
    machine_->Answer({true, true, true});
    auto shared = std::make_shared<CLValidationResultSet>();
        CLValidationResultSet& set = *shared;
    ASSERT_TRUE(core_->StartGVValidation(shared));
    WaitForEnd(set);
    EXPECT_EQ(set.state.load(), CLValidationResultSet::ValidationEnded);
    EXPECT_EQ(set.GetCount(), 0);
    EXPECT_EQ(machine_->validationOK, 1);
}

// The caller lets go of its set while the run still writes into it (a dialog closed while
// waiting): the run keeps the set alive to its end and logs its results.
TEST_F(GvCalibrationTest, ARunOutlivesTheCallersReferenceToItsSet) {
    Build({"[Tessaro]\nCalibrationBody=1\n"});
    auto shared = std::make_shared<CLValidationResultSet>();
    std::weak_ptr<CLValidationResultSet> watched = shared;
    ASSERT_TRUE(core_->StartGVValidation(shared));
    shared.reset();
    EXPECT_FALSE(watched.expired());
    machine_->Answer({true, true, true});
    // Generous: on two loaded cores the run's steps took over 10 s; it ends when the set goes.
    ASSERT_TRUE(feedtest::WaitUntil([&] { return watched.expired(); }, 60000));
    EXPECT_EQ(QualityLogLines().size(), 1u);
    EXPECT_EQ(machine_->validationOK, 1);
}

TEST_F(GvCalibrationTest, FailedStepsEndTheRunAndOnlyLaterOnesTheLearning) {
    struct Case {
        std::initializer_list<bool> answers;
        const char* text;
        int accepts;
        std::vector<std::string> posted;
    } cases[] = {
            {{false}, "ERROR: GVCalibration failed! (1)", 0, {"63"}},
            {{true, false}, "ERROR: GVCalibration failed! (2)", 1, {"63", "18"}},
            {{true, true, false}, "ERROR: GVCalibration failed! (3)", 1, {"63", "18", "18", "18"}},
    };
    Build({"[Tessaro]\nCalibrationBody=2\n"});
    for (const Case& c : cases) {
        NextRun();
        testsupport::ClearAll();
        machine_->Answer(c.answers);
        auto shared = std::make_shared<CLValidationResultSet>();
        CLValidationResultSet& set = *shared;
        core_->StartGVCalibration(L"", shared);
        WaitForEnd(set);
        EXPECT_EQ(set.state.load(), CLValidationResultSet::Failed);
        EXPECT_TRUE(testsupport::HasTraceContaining(c.text)) << c.text;
        EXPECT_EQ(g_accepts.load(), c.accepts) << c.text;
        EXPECT_EQ(machine_->Posted(), c.posted) << c.text;
        EXPECT_EQ(machine_->calibrationOK, 0);
        EXPECT_TRUE(QualityLogLines().empty());
    }
}

TEST_F(GvCalibrationTest, DemoModeOnlyFailsTheSet) {
    Build({"[Tessaro]\nCalibrationBody=0\n"});
    machine_->demo = true;
    auto shared = std::make_shared<CLValidationResultSet>(CLValidationResultSet::KindCalibration, 0);
    CLValidationResultSet& set = *shared;
    core_->StartGVCalibration(L"anna", shared);
    EXPECT_EQ(set.state.load(), CLValidationResultSet::Failed);
    EXPECT_TRUE(machine_->Posted().empty());
    EXPECT_FALSE(testsupport::HasTraceContaining("GV Calibration performed"));
}

// While one run waits for its machine, a second ends at once, setups stay; a core that shuts
// down ends the wait as a failed step.
TEST_F(GvCalibrationTest, OneRunAtATimeAndShutDownEndsTheWait) {
    Build({"[Tessaro]\nCalibrationBody=0\n"});
    auto shared = std::make_shared<CLValidationResultSet>();
        CLValidationResultSet& set = *shared;
    core_->StartGVCalibration(L"anna", shared);
    ASSERT_TRUE(feedtest::WaitUntil([&] { return !machine_->Posted().empty(); }));
    EXPECT_TRUE(CalibrationBusy().load());
    Tessaro::RunGVCalibration(core_.get());  // a second request body
    EXPECT_EQ(machine_->Posted().size(), 1u);
    EXPECT_EQ(CountTraceContaining("NOTE: GVCalibration started!"), 1u);
    EXPECT_FALSE(core_->SwitchLaneSetup(0, 0));
    core_.reset();
    EXPECT_FALSE(CalibrationBusy().load());
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: GVCalibration failed! (1)"));
    EXPECT_EQ(set.state.load(), CLValidationResultSet::Failed);
}
