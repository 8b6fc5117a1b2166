// The chemical-lean nodes: settings and their migration, the derived values, rejects and
// check-weight requests, the CL values log of the quality test, the calibration of the
// lane's CL slope and offset, the CL trend along a product and the bone removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/CpuFeatures.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/CLValidationResultSet.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/analysis/ChemicalLean.h"
#include "tessaro/nodes/analysis/ChemicalLeanTrend.h"
#include "tessaro/nodes/analysis/NodeBoneRemoval.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"

using namespace analysistest;
using testsupport::HasTraceContaining;

namespace {

constexpr int kLeanWidth = 16, kLeanLines = 320;

// Hands the nodes the record and the lane file the test chose. The lane path is empty until a test
// sets it, and the record is not referenced here.
class LeanStage : public ImageProcessor {
public:
    LeanStage(const std::wstring& folder, PipeCoreIfc* core)
        : ImageProcessor(folder, L"Product.ini", core, nullptr, 1) {}
    ImageInfo* GetCurrentInfo() override { return current; }
    std::wstring GetLaneFilePath() const override { return lane; }
    ImageInfo* current = nullptr;
    std::wstring lane;
};

// The node with the calculation's answer set by the test; `real` runs the process's own.
class LeanProbe : public ChemicalLean {
public:
    using ChemicalLean::ChemicalLean;
    // The request is copied before any branch, so a test can inspect it after a failing call too.
    // The real flag takes precedence over fail. The thrown int is no std::exception, so only a
    // catch-all handler can stop it. With measured false the result is still written, which shows
    // whether the node trusts the values or the return value.
    bool MeasureCL(CLRequest* q, CLResult* r) override {
        seen = *q;
        if (real) return ChemicalLean::MeasureCL(q, r);
        if (fail) throw 1;
        r->CL = cl;
        r->Weight = weight;
        return measured;
    }
    // A plain copy of the struct: its layer pointers lead into the image and are valid only while
    // the stage holds that record.
    CLRequest seen;
    double cl = 50.0, weight = 2.5;
    bool measured = true, fail = false, real = false;
};

bool Raised(int code) {
    for (const auto& e : testsupport::Events())
        if (e.code == code) return true;
    return false;
}

// Runs one lean node at a time on pooled images in a temporary configuration folder. Make replaces
// the node, Run replaces the image and its controller, and the stage holds the one record that is
// current.
class ChemicalLeanTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        // The node puts its log folder below the working directory, so the directory moves into
        // the test's folder. TearDown moves it back before the base class takes its folder down.
        working_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        core.pools.ReserveImageInfos(4, 1);
        // Two-layer images carry both energies for a measurement; the one-layer reserve serves the
        // case in which the second energy is absent.
        core.pools.ReserveImages(4, kLeanWidth, kLeanLines, 2);
        core.pools.ReserveImages(2, kLeanWidth, kLeanLines, 1);
        core.pools.ReserveRejectInfos(8);
        core.pools.ReserveDisplayInfos(8);
        core.pools.ReserveResultInfos(16);
        core.pools.ReserveInfoContainers(2);
        core.configFolder = Folder();
        Write("Product.ini", "[Product]\nName=P\nNextPhysicalValueID=100\n");
        Write("Lane.ini", "[Lane]\nName=Lane A\n[GVCLSettings]\nCLOffset=1.25\nCLSlope=1\n");
        stage = std::make_unique<LeanStage>(Folder(), &core);
        stage->lane = cfgtest::SystemForm(File("Lane.ini"));
        // The values log and the image counter are static and outlive a node. Without these resets
        // a test would continue the log or the numbering of the one before.
        ChemicalLean::CloseValuesLog();
        ChemicalLean::ResetQualityImageCounter();
        testsupport::ClearAll();
    }
    // The node goes first because it refers to the controller and the stage, and the record is
    // returned before its stage disappears. The calculator and the machine are dropped for those
    // tests that created them; the other tests pass here too.
    void TearDown() override {
        node.reset();
        controller.reset();
        Drop();
        ChemicalLean::CloseValuesLog();
        stage.reset();
        GV::Release();
        DeleteMachine();
        std::filesystem::current_path(working_);
        ConfigFolderTest::TearDown();
    }
    // Works without a stage or a record. The pointer is cleared after the release, so a second
    // call cannot give the same reference back twice.
    void Drop() {
        if (stage && stage->current) stage->current->Release();
        if (stage) stage->current = nullptr;
    }
    std::wstring Ini(const std::string& text) {
        const std::string name = "n" + std::to_string(++files) + ".ini";
        Write(name, text);
        return cfgtest::SystemForm(File(name));
    }
    // The returned reference is valid until the next Make, which destroys the node. The file
    // number is shared with Ini, so only a test whose first file comes from Make finds it as
    // lean1.ini.
    LeanProbe& Make(const std::string& ini) {
        node.reset();
        const std::string name = "lean" + std::to_string(++files) + ".ini";
        Write(name, ini);
        node = std::make_unique<LeanProbe>(cfgtest::SystemForm(File(name)), stage.get(), &core);
        node->SetName(L"Lean");
        node->ReadSettings();
        return *node;
    }
    // A fresh image of `lines` region lines run through the node with the given CL.
    ImageInfo& Run(double cl, int lines = 300, int layers = 2, bool product = false) {
        // Dropping the old record ends the life of the reference returned by the previous Run. A
        // new controller for each image makes WasIncomplete speak about this image alone.
        Drop();
        controller = std::make_unique<Controller>(&core);
        node->SetController(controller.get());
        ImageInfo* image = core.pools.GetImageInfoWithImages(1, kLeanWidth, kLeanLines, layers, true);
        ImageData* view = image->GetImage(0);
        // Simple numbers make a reject's place predictable: columns 2 to 13 plus the offset 100
        // give 102 to 113, and line l lies at belt position 1000 + l. The three boundary lines are
        // taken off at both ends.
        view->SetRegion(2, 5, 13, 5 + lines - 1);
        view->pixelOffset = 100;
        view->boundaryLines = 3;
        for (int l = 0; l < kLeanLines; ++l) view->GetBeltPositions()[l] = 1000 + l;
        if (product && layers == 2)
            for (int i = 0; i < kLeanWidth * kLeanLines; ++i) {
                // Values from 20000 to 39999 with four fifths of them in the second layer give the
                // real calculation something to work on. Tests with a preset CL do not need them.
                view->GetLayer(0)[i] = uint16_t(20000 + (i * 37) % 20000);
                view->GetLayer(1)[i] = uint16_t(view->GetLayer(0)[i] * 4 / 5);
            }
        stage->current = image;
        node->cl = cl;
        node->SetInput(0, view);
        return *image;
    }
    std::string ReadFile(const std::filesystem::path& path) const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Each OpenIni needs its ReleaseIni, since the manager hands out a shared file that it keeps
    // until it is released.
    IniFile* OpenIni(const char* name) {
        return GetIniManager()->OpenFile(cfgtest::SystemForm(File(name)));
    }
    void ReleaseIni(const char* name) {
        GetIniManager()->ReleaseFile(cfgtest::SystemForm(File(name)));
    }

    TestCore core;
    std::unique_ptr<LeanStage> stage;
    std::unique_ptr<LeanProbe> node;
    std::unique_ptr<Controller> controller;
    std::filesystem::path working_;
    int files = 0;
};

TEST_F(ChemicalLeanTest, SettingsMigrateOldKeysAndOldResultsLogsGo) {
    Write("CLSettings.ini",
          "[CLSettings]\nGoldCalibBodyOffset=0.5\nGoldCalibBodySlope=0.9\nCalibMode=1\n"
          "LowCalibShutterCL=11\nMiddleCalibShutterCL=22\nHighCalibShutterCL=33\n");
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "gnslog" / "old_results_log.txt");  // a folder: kept
    const auto now = fs::file_time_type::clock::now();
    const auto day = std::chrono::hours(24);
    // The write time is set by hand to the given age. 201 days is too old and 199 is not, so the
    // limit lies between them, and notes.txt stays at 400 days because its name does not fit the
    // pattern.
    struct Old {
        const char* name;
        int days;
        bool kept;
    } olds[] = {{"01-01-2026_results_log.txt", 201, false},
                {"02-01-2026_results_log.txt", 199, true},
                {"notes.txt", 400, true}};
    for (const Old& o : olds) {
        std::ofstream(dir_ / "gnslog" / o.name) << "x";
        fs::last_write_time(dir_ / "gnslog" / o.name, now - o.days * day);
    }
    LeanProbe& n = Make("[AdvancedParameters]\nTR1=0.01\nTR2=0.1\nTR4=1\n[MajorParameters]\nTR3=2\n"
                        "WeightSlopeAdj=1.5\n[MinorParameters]\nWeightOffsetAdj=-2\nLogFormat=6\n"
                        "[WeightResult]\nUnit=1\n[Tessaro]\nMinCL=20\nMaxCL=80\n");
    const CLRequest& q = n.GetRequest();
    // The expected values fit the old keys folded into one polynomial. With x + 2 from TR3, 0.01(x
    // + 2)² + 1.1(x + 2) + 1 expands to 0.01x² + 1.14x + 3.24.
    EXPECT_DOUBLE_EQ(q.CLQuadraticCorrection, 0.01);
    EXPECT_DOUBLE_EQ(q.CLLinearCorrection, 1.14);
    EXPECT_DOUBLE_EQ(q.CLOffsetCorrection, 3.24);
    EXPECT_DOUBLE_EQ(q.WeightSlopeAdj, 1.5);
    EXPECT_DOUBLE_EQ(q.WeightOffsetAdj, -2.0);
    EXPECT_EQ(q.LogFormat, 6);
    EXPECT_EQ(q.Unit, 1);
    EXPECT_DOUBLE_EQ(q.GoldCalibBodyOffset, 0.5);
    EXPECT_DOUBLE_EQ(q.GoldCalibBodySlope, 0.9);
    EXPECT_EQ(q.CalibMode, 1);
    EXPECT_DOUBLE_EQ(q.MiddleCalibShutterCL, 22.0);
    // The offset comes from the lane's file, unlike the calibration body values above, which come
    // from CLSettings.ini.
    EXPECT_DOUBLE_EQ(q.CLOffset, 1.25);
    EXPECT_DOUBLE_EQ(n.GetMinCL(), 20.0);
    EXPECT_EQ(std::string(q.LogFolder), plat::WideToUtf8(cfgtest::SystemForm(dir_)) + "\\gnslog\\");
    // The new keys are in the file, so a second reading keeps the values.
    const std::string text = cfgtest::ReadIniText(File("lean1.ini"));
    EXPECT_NE(text.find("CLLinearCorrection=1.14"), std::string::npos) << text;
    EXPECT_NE(text.find("WeightSlopeAdj=1.5"), std::string::npos);
    // Reading twice guards against migrating twice: if the old keys were folded in again, the
    // offset would move away from 3.24.
    n.ReadSettings();
    EXPECT_DOUBLE_EQ(n.GetRequest().CLOffsetCorrection, 3.24);
    EXPECT_EQ(n.GetRequest().LogFormat, 6);
    for (const Old& o : olds) EXPECT_EQ(fs::exists(dir_ / "gnslog" / o.name), o.kept) << o.name;
    EXPECT_TRUE(fs::is_directory(dir_ / "gnslog" / "old_results_log.txt"));

    // A missing folder is made.
    fs::remove_all(dir_ / "gnslog");
    n.ReadSettings();
    EXPECT_TRUE(fs::is_directory(dir_ / "gnslog"));
}

TEST_F(ChemicalLeanTest, LimitsDerivedValuesAndResults) {
    Make("[Tessaro]\nMinCL=20\nMaxCL=80\nRejectBank=2\nVerbose=1\n"
         "[ChemicalLeanResult]\nEnabled=1\nUniqueID=5\n[FatResult]\nEnabled=1\nUniqueID=6\n"
         "[WeightResult]\nEnabled=1\nUniqueID=7\n[WaterResult]\nEnabled=1\nUniqueID=8\n"
         "[ProteinResult]\nEnabled=1\nUniqueID=9\nProteinSlope=-0.2\nProteinYIntercept=20\n");
    // Both limits belong to the permitted range. A CL of exactly 0 passes although it lies below
    // MinCL, but -1 does not. NaN compares false with both limits, so a plain "below or above"
    // test would let it through.
    struct Case {
        double cl;
        bool rejected;
    } cases[] = {{20.0, false},
                 {80.0, false},
                 {19.99, true},
                 {80.01, true},
                 {0.0, false},
                 {-1.0, true},
                 {std::numeric_limits<double>::quiet_NaN(), true}};
    for (const Case& c : cases) {
        ImageInfo& image = Run(c.cl);
        EXPECT_EQ(image.rejected.load(), c.rejected) << c.cl;
        EXPECT_EQ(image.GetRejectInfos().size(), c.rejected ? 1u : 0u) << c.cl;
        EXPECT_EQ(image.GetImage(0)->GetDisplayInfos().size(), c.rejected ? 1u : 0u);
        // The five results are published for rejected images as well as for those that pass.
        ASSERT_EQ(image.GetResultInfos().size(), 5u);
    }
    ImageInfo& image = Run(30.0);
    EXPECT_DOUBLE_EQ(image.chemicalLean, 30.0);
    EXPECT_DOUBLE_EQ(image.fat, 70.0);
    EXPECT_DOUBLE_EQ(image.protein, 6.0);  // 70 * -0.2 + 20
    // Water is what remains of 100: 100 - 70 fat - 6 protein = 24. The negative CL below follows
    // the same sum with 100 - 0 - 20 = 80.
    EXPECT_DOUBLE_EQ(image.water, 24.0);
    EXPECT_DOUBLE_EQ(image.weight, 2.5);
    const auto& results = image.GetResultInfos();
    const int ids[] = {5, 6, 7, 8, 9};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(results[size_t(i)]->valueId, ids[i]);
    EXPECT_EQ(results[0]->name, L"CL");
    EXPECT_EQ(results[0]->pairCount, 1);
    EXPECT_DOUBLE_EQ(results[0]->values[0], 20.0);
    EXPECT_DOUBLE_EQ(results[0]->secondValues[0], 80.0);
    EXPECT_DOUBLE_EQ(results[1]->values[0], 20.0);  // fat: 100 - MaxCL ... 100 - MinCL
    EXPECT_DOUBLE_EQ(results[1]->secondValues[0], 80.0);
    EXPECT_EQ(results[2]->pairCount, 0);
    // The fat result carries the weight of 2.5 as its second value.
    EXPECT_DOUBLE_EQ(results[1]->secondValue, 2.5);
    // A negative CL: fat 0, protein limited to 0..100.
    ImageInfo& negative = Run(-1.0);
    EXPECT_DOUBLE_EQ(negative.fat, 0.0);
    EXPECT_DOUBLE_EQ(negative.protein, 20.0);
    EXPECT_DOUBLE_EQ(negative.water, 80.0);
    const RejectInfo* r = negative.GetRejectInfos()[0];
    EXPECT_EQ(r->rejectBank, 2);
    // Region columns are shifted by the image's pixel offset: 100 + 2 and 100 + 13.
    EXPECT_EQ(r->xStart, 102);
    EXPECT_EQ(r->xEnd, 113);
    EXPECT_EQ(r->startBeltPosition, 1008);  // line 5 + 3
    EXPECT_EQ(r->endBeltPosition, 1301);    // line 304 - 3
    EXPECT_TRUE(negative.containerReject.load());
    EXPECT_TRUE(HasTraceContaining("ChemicalLean(-1): rejecting container on bank 2."));
    // The request carries the image.
    const CLRequest& q = node->seen;
    // The region reaches the calculation as first column and line plus counts, so columns 2 to 13
    // become 12 columns. The width stays that of the whole image, because it is the step from line
    // to line.
    EXPECT_EQ(q.DetectorOffset, 100);
    EXPECT_EQ(q.FirstColumn, 2);
    EXPECT_EQ(q.ColumnCount, 12);
    EXPECT_EQ(q.FirstLine, 5);
    EXPECT_EQ(q.LineCount, 300);
    EXPECT_EQ(q.Width, kLeanWidth);
}

TEST_F(ChemicalLeanTest, CheckWeightAndCustomerContainer) {
    LeanProbe& n = Make("[WeightResult]\nEnabled=1\nUniqueID=7\n");
    // The request names the UniqueID of the weight result. The next image is rejected for manual
    // weighing although its CL is fine, and the request falls back to -1.
    stage->SetCheckRequest(7);
    ImageInfo& first = Run(50.0);
    EXPECT_TRUE(first.rejected.load());
    EXPECT_TRUE(first.manualWeightCheck);
    EXPECT_TRUE(first.testImage);
    EXPECT_EQ(stage->GetCheckRequest(), -1);
    EXPECT_FALSE(Run(50.0).rejected.load());  // one product per request
    // Without a weight result a request is never served.
    Make("");
    stage->SetCheckRequest(7);
    EXPECT_FALSE(Run(50.0).rejected.load());
    EXPECT_EQ(stage->GetCheckRequest(), 7);
    // The unserved request is withdrawn, so it cannot play a part in the container cases that
    // follow.
    stage->SetCheckRequest(-1);
    (void)n;

    // The Code128 check's container sets the limits and, with bone, the no-reject mark.
    Make("");
    for (const bool bone : {false, true}) {
        // The image is built by hand and not with Run, because the container has to hang on the
        // record before SetInput starts the node.
        Drop();
        ImageInfo* image = core.pools.GetImageInfoWithImages(1, kLeanWidth, kLeanLines, 2, true);
        image->GetImage(0)->SetRegion(0, 0, 9, 9);
        InfoContainer* c = core.pools.GetInfoContainer();
        ASSERT_NE(c, nullptr);
        c->kind = InfoContainer::KindCustomerCode;
        c->payload.customerCode.minChemicalLean = 20;
        c->payload.customerCode.maxChemicalLean = 40;
        c->payload.customerCode.boneInProduct = bone ? 1 : 0;
        image->AddInfoContainer(c);
        stage->current = image;
        // 45 exceeds only the container's maximum of 40; the node's own limits are left at their
        // defaults. The reject flag is raised in both cases, and the bone mark adds noReject to it
        // without clearing it.
        node->cl = 45.0;
        node->SetInput(0, image->GetImage(0));
        EXPECT_TRUE(image->rejected.load());
        EXPECT_EQ(image->noReject, bone);
    }
}

TEST_F(ChemicalLeanTest, AnImageWithoutMeasurementNeverPasses) {
    // The limits admit the whole range from 0 to 100, so the rejects below come from the absent
    // measurement and not from a limit.
    Make("[Tessaro]\nMinCL=0\nMaxCL=100\n");
    // A calculation that throws: no values, the line, event 46 and a reject.
    node->fail = true;
    ImageInfo& thrown = Run(50.0);
    node->fail = false;
    EXPECT_TRUE(thrown.rejected.load());
    EXPECT_TRUE(controller->WasIncomplete());
    EXPECT_DOUBLE_EQ(thrown.chemicalLean, 0.0);
    EXPECT_TRUE(HasTraceContaining("ERROR: Unknown exception in CLCalculation !"));
    EXPECT_TRUE(Raised(46));
    // No calculator (CL -1 is inside these limits) and a one-layer image.
    node->measured = false;
    ImageInfo& none = Run(0.0);  // even a CL of 0
    node->measured = true;
    EXPECT_TRUE(none.rejected.load());
    EXPECT_TRUE(controller->WasIncomplete());
    // With one layer there is only one energy. The image is rejected although the probe would have
    // answered with a harmless CL of 50.
    ImageInfo& single = Run(50.0, 300, 1);
    EXPECT_TRUE(single.rejected.load());
    EXPECT_TRUE(controller->WasIncomplete());
    // A measured image that passes leaves the image complete.
    EXPECT_FALSE(Run(50.0).rejected.load());
    EXPECT_FALSE(controller->WasIncomplete());
    // No reject record: the line, event 13, and the image stage learns it.
    testsupport::ClearAll();
    // Taking every free reject record forces the shortage. They go back right after the run and
    // before the checks, so a failing check cannot keep them from the pool.
    std::vector<RejectInfo*> held;
    while (RejectInfo* r = core.pools.GetRejectInfo()) held.push_back(r);
    ImageInfo& lost = Run(150.0);
    for (RejectInfo* r : held) r->Release();
    // Without a record the image does not count as rejected, so the incomplete mark is the sign by
    // which the stage can tell that something was lost.
    EXPECT_FALSE(lost.rejected.load());
    EXPECT_TRUE(controller->WasIncomplete());
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: ChemicalLean: Out of memory! (RejectInfos). Possible loss of reject!"));
    EXPECT_TRUE(Raised(13));
}

TEST_F(ChemicalLeanTest, QualityTestLogsValuesAndSavesAJumpImage) {
    Write("CLSettings.ini", "[CLSettings]\nQualityTestFolder=" +
                                    plat::WideToUtf8(cfgtest::SystemForm(dir_ / "q")) + "\n");
    std::filesystem::create_directories(dir_ / "q");
    Make("[Tessaro]\nMinCL=0\n");
    stage->SetQualityTest(true);
    // The log shows CL + 0.5 cut to one decimal: 50.23 gives 50.7, 50.64 gives 51.1 and 51.78
    // gives 52.2. The step of 0.41 saves no image, the step of 1.14 does.
    for (double cl : {50.23, 50.64, 51.78}) Run(cl);
    std::string log = ReadFile(dir_ / "q" / "CL-Values.csv");
    std::vector<std::string> lines;
    std::stringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One start line and one line per image.
    ASSERT_EQ(lines.size(), 4u) << log;
    EXPECT_NE(lines[0].find(";Start of CL-operator"), std::string::npos);
    EXPECT_NE(lines[1].find(";50.7;;0;100"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(";51.1;;0;100"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(";52.2;"), std::string::npos) << lines[3];
    // The saved image's file name, numbered from 0, fills the column that is empty for the other
    // images.
    EXPECT_NE(lines[3].find("-0.kqf;0;100"), std::string::npos) << lines[3];
    size_t images = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "q"))
        if (e.path().extension() == ".kqf") {
            ++images;
            EXPECT_EQ(e.path().filename().string().rfind("GVQualityTestImage", 0), 0u);
        }
    EXPECT_EQ(images, 1u);
    // Leaving the test writes one dashed line; the next test starts anew.
    stage->SetQualityTest(false);
    // Two images run outside the test, so a line written per image would show up twice. Equal
    // first and last positions prove that the dashes were written once.
    Run(50.0);
    Run(50.0);
    stage->SetQualityTest(true);
    Run(50.0);
    log = ReadFile(dir_ / "q" / "CL-Values.csv");
    EXPECT_EQ(log.find("\n---------------------------------------------------\n"),
              log.rfind("\n---------------------------------------------------\n"));
    EXPECT_NE(log.find(std::string(51, '-') + "\n"), std::string::npos);
    // Different first and last positions mean that the start line was written again for the second
    // test.
    EXPECT_NE(log.rfind("Start of CL-operator"), log.find("Start of CL-operator"));
    // Learning images are marked so.
    ASSERT_TRUE(node->StartAutoLearn(ChemicalLean::kCalibrationMode, nullptr));
    Run(40.0);
    node->CancelAutoLearn();
    log = ReadFile(dir_ / "q" / "CL-Values.csv");
    EXPECT_NE(log.find(";40.5;AutoLearn\n"), std::string::npos) << log;
}

// ---- calibration ----------------------------------------------------------------------

class CalibrationTest : public ChemicalLeanTest {
protected:
    // One auto-learn of the calibration mode: per pass the body and its images' CLs.
    void Calibrate(const std::vector<std::pair<double, std::vector<double>>>& passes,
                   CLValidationResultSet* set = nullptr) {
        // The images of a pass must run before its body value is set, because the value closes the
        // pass. Only AcceptAutoLearn applies the result and ends the calibration mode. A failed
        // ASSERT leaves just this helper, and the calling test goes on.
        ASSERT_TRUE(node->StartAutoLearn(ChemicalLean::kCalibrationMode, set));
        EXPECT_EQ(node->GetRequest().CalibMode, 1);
        for (const auto& pass : passes) {
            for (double cl : pass.second) {
                ImageInfo& image = Run(cl);
                // While learning, no image may be rejected, whatever its CL: the bodies are there
                // to be measured.
                EXPECT_FALSE(image.rejected.load());
            }
            node->SetAutoLearnValue(pass.first);
        }
        node->AcceptAutoLearn();
        EXPECT_EQ(node->GetRequest().CalibMode, 0);
    }
    std::pair<double, double> LaneValues() {
        IniFile* lane = OpenIni("Lane.ini");
        // Reload makes the file on disk count and not values still held in memory. The default of
        // -99 would expose a key that is not there.
        lane->Reload();
        const std::pair<double, double> v{lane->ReadDouble(L"GVCLSettings", L"CLOffset", -99),
                                          lane->ReadDouble(L"GVCLSettings", L"CLSlope", -99)};
        ReleaseIni("Lane.ini");
        return v;
    }
    // The node file with the calibration body.
    static std::string NodeIni(int body) {
        // Body 2 is used for the offset corrections with a slope of 1, body 3 for the fit of slope
        // and offset.
        return "[Tessaro]\nVerbose=1\nCalibrationBody=" + std::to_string(body) +
               "\n[ChemicalLeanResult]\nEnabled=1\nUniqueID=5\n";
    }
};

TEST_F(CalibrationTest, OffsetCorrectionsInTenths) {
    Write("CLSettings.ini", "[CLSettings]\nIntLoCalibBody=30\nIntHiCalibBody=70\n");
    Make(NodeIni(2));
    // No samples: nothing changes, nothing is reported.
    CLValidationResultSet set(CLValidationResultSet::KindCalibration, 0);
    // The pass has a body value but no image, so there is no average to correct with. Accepting it
    // must leave the lane file alone and add no report.
    Calibrate({{30.0, {}}}, &set);
    EXPECT_EQ(set.GetCount(), 0);
    EXPECT_EQ(LaneValues(), std::make_pair(1.25, 1.0));
    // One body: 1.25 + 0.37 = 1.6 (16.2 tenths cut to 16).
    Calibrate({{30.0, {29.63, 29.60, 29.66}}}, &set);
    // The true sum is 1.62. Only whole tenths are stored, while the report keeps the full
    // correction of 0.37.
    EXPECT_DOUBLE_EQ(node->GetRequest().CLOffset, 1.6);
    EXPECT_EQ(LaneValues(), std::make_pair(1.6, 1.0));
    ASSERT_EQ(set.GetCount(), 1);
    CLValidationResult r = set.GetResult(0);
    EXPECT_NEAR(r.correctionOffset, 0.37, 1e-12);
    EXPECT_DOUBLE_EQ(r.lowTarget, 30.0);
    EXPECT_NEAR(r.lowAverage, 29.63, 1e-12);
    // The squared deviations 0, 0.0009 and 0.0009 are divided by three samples, not by two, which
    // gives 0.0006.
    EXPECT_NEAR(r.lowUnused, std::sqrt(0.0006), 1e-12);  // population deviation
    EXPECT_EQ(plat::FieldToWide(r.laneName, 256), L"Lane A");
    // Two bodies: the mean of both offsets, slope 1; a third pass is refused but reported.
    Calibrate({{30.0, {29.0}}, {70.0, {71.0}}, {70.0, {60.0}}}, &set);
    EXPECT_TRUE(HasTraceContaining("Warning: ChemicalLean: Max. 2 auto learn passes supported!"));
    EXPECT_DOUBLE_EQ(node->GetRequest().CLOffset, 1.6);  // (1 + -1) / 2 = 0
    ASSERT_EQ(set.GetCount(), 2);
    r = set.GetResult(1);
    EXPECT_DOUBLE_EQ(r.highAverage, 60.0);  // the refused pass's fields
    EXPECT_DOUBLE_EQ(r.correctionOffset, 0.0);
    EXPECT_DOUBLE_EQ(r.slope, 1.0);
    EXPECT_TRUE(HasTraceContaining(
            "ChemicalLean: TargetValue: 70.000000 Measured Avg: 71.000000, Passes: 1"));
    // A correction of 0.9 that the subtraction leaves a rounding error below 0.9 tenths.
    IniFile* lane = OpenIni("Lane.ini");
    // Offset 0 makes the stored result equal to the correction itself. The node keeps its own copy
    // of the lane values, so it has to read its settings again.
    lane->WriteDouble(L"GVCLSettings", L"CLOffset", 0.0);
    ReleaseIni("Lane.ini");
    node->ReadSettings();
    // In doubles 30 - 29.1 is 0.8999999999999986. Cutting it to tenths without a tolerance would
    // store 0.8.
    Calibrate({{30.0, {29.1}}});
    EXPECT_DOUBLE_EQ(node->GetRequest().CLOffset, 0.9);
}

TEST_F(CalibrationTest, LearningKeepsImagesOfTheFirstLength) {
    Make(NodeIni(2));
    ASSERT_TRUE(node->StartAutoLearn(ChemicalLean::kCalibrationMode, nullptr));
    // The first image sets the length, last line minus first: 299. Images of 290 and 310 lines are
    // off by 10 and stay; those of 311 and 289 lines are off by 11 and are ignored, which leaves
    // three samples.
    for (int lines : {300, 290, 310, 311, 289}) Run(40.0 + lines % 7, lines);
    EXPECT_EQ(node->GetAutoLearnImageLength(), 299);
    EXPECT_EQ(node->GetPassSamples().size(), 3u);
    EXPECT_TRUE(HasTraceContaining("ChemicalLean: Autolearn image len: 299"));
    EXPECT_TRUE(HasTraceContaining("ChemicalLean: image ignored (due to image length 310)"));
    // This is the image of 290 lines: 290 % 7 is 3, so its CL is 43.
    EXPECT_TRUE(HasTraceContaining("ChemicalLean: Lane A: Autolearn Cl-Phantom Value: 43.000000"));
    // A cancelled run has to leave the calibration mode just as an accepted one does.
    node->CancelAutoLearn();
    EXPECT_EQ(node->GetRequest().CalibMode, 0);
}

TEST_F(CalibrationTest, TwoBodyFitAgreesWithNumpyAndAValidationChangesNothing) {
    // The high body is 85 here although the passes below are learned with 70. The fit takes 85 as
    // the target, so the value of a pass merely tells which body was measured.
    Write("CLSettings.ini", "[CLSettings]\nIntLoCalibBody=30\nIntHiCalibBody=85\n");
    // The overlong name checks the cut in the report, which keeps 254 of the 300 characters. A
    // slope other than 1 and an offset other than 0 make sure that the old values enter the fit.
    Write("Lane.ini", "[Lane]\nName=" + std::string(300, 'L') +
                              "\n[GVCLSettings]\nCLOffset=0.5\nCLSlope=1.1\n");
    Make(NodeIni(3));
    const std::vector<double> low = {28.1, 28.9, 29.4}, high = {80.2, 81.7};
    // The validation reports the fit but leaves the lane file and the node's values alone.
    const std::string before = cfgtest::ReadIniText(File("Lane.ini"));
    // The kind of the result set alone decides whether the accepted fit is applied; the learning
    // runs are the same.
    CLValidationResultSet validation(CLValidationResultSet::KindValidation, 0);
    Calibrate({{30.0, low}, {70.0, high}}, &validation);
    EXPECT_EQ(cfgtest::ReadIniText(File("Lane.ini")), before);
    EXPECT_DOUBLE_EQ(node->GetRequest().CLSlope, 1.1);
    ASSERT_EQ(validation.GetCount(), 1);
    EXPECT_EQ(plat::FieldToWide(validation.GetResult(0).laneName, 256), std::wstring(254, L'L'));

    CLValidationResultSet set(CLValidationResultSet::KindCalibration, 0);
    Calibrate({{30.0, low}, {70.0, high}}, &set);
    // The samples already contain the old correction 1.1x + 0.5. Fitting a and b on top of it
    // gives a(1.1x + 0.5) + b, so the new slope is 1.1a and the new offset is b + 0.5a. This step
    // needs a Python with numpy.
    const auto out =
            feedtest::RunLines("/usr/bin/python3 -c \"import numpy as np; "
                               "a,b=np.polyfit([28.1,28.9,29.4,80.2,81.7],[30,30,30,85,85],1); "
                               "print(repr(a*1.1)); print(repr(b+a*0.5))\"");
    ASSERT_EQ(out.size(), 2u);
    const double slope = std::stod(out[0]), offset = std::stod(out[1]);
    EXPECT_NEAR(node->GetRequest().CLSlope, slope, 1e-9);
    EXPECT_NEAR(node->GetRequest().CLOffset, offset, 1e-9);
    EXPECT_NEAR(LaneValues().first, offset, 1e-9);
    ASSERT_EQ(set.GetCount(), 1);
    EXPECT_NEAR(set.GetResult(0).slope, slope, 1e-9);
    // After a calibration the slope in use is the new one, whereas the validation reports the
    // fitted slope beside the unchanged 1.1.
    EXPECT_NEAR(set.GetResult(0).slopeInUse, slope, 1e-9);
    EXPECT_NEAR(validation.GetResult(0).slope, slope, 1e-9);
    EXPECT_DOUBLE_EQ(validation.GetResult(0).slopeInUse, 1.1);

    // Falling CLs for a higher body: slope below 0, event 295 and the defaults.
    Calibrate({{30.0, {60.0, 61.0}}, {70.0, {20.0, 21.0}}});
    EXPECT_TRUE(Raised(295));
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: GVCalibration returned invalid results. Applying default values."));
    // The defaults, offset 0 and slope 1, replace the good values of the previous calibration in
    // the lane file as well.
    EXPECT_EQ(LaneValues(), std::make_pair(0.0, 1.0));
    // One body twice is a singular fit: invalid too.
    testsupport::ClearAll();
    Calibrate({{30.0, {30.0}}, {70.0, {30.0}}});
    EXPECT_TRUE(Raised(295));
}

TEST_F(ChemicalLeanTest, RegisteredNodeMeasuresWithTheMachinesCalculator) {
    RegisterAnalysisNodes();
    // The registered name leads to the node's type. The new node belongs to the caller, who
    // deletes it.
    TessaroNode* made = stage->NewNode(L"ChemicalLean", cfgtest::SystemForm(File("x.ini")));
    ASSERT_NE(dynamic_cast<ChemicalLean*>(made), nullptr);
    delete made;

    Write("machine.ini",
          "[MachineIdentification]\nMachineType=20\n[Acquisition]\nLineType=2\n"
          "[KLDetector]\nIsDualEnergy=1\n[LifBoard]\nL1=1\n[L1]\nNumBoardsOnLIF=8\n");
    // The machine is created from the file just written, so the file has to come first. Releasing
    // the calculator afterwards keeps one from an earlier set-up out of this test.
    CreateMachine(Folder());
    GV::Release();
    LeanProbe& n = Make("[Tessaro]\nMinCL=0\n");
    n.real = true;
    // The CL argument of 0 has no effect because real is set; the product pattern supplies the
    // pixels to measure.
    ImageInfo& image = Run(0.0, 200, 2, true);
    // The same request straight through the process's calculator.
    CLRequest q = n.seen;
    CLResult direct;
    ASSERT_TRUE(GV::CalculateCL(&q, &direct));
    EXPECT_EQ(image.chemicalLean, direct.CL);
    EXPECT_EQ(image.weight, direct.Weight);
    // Two equal zeros would satisfy the comparisons above, so the value must also be positive.
    EXPECT_GT(direct.CL, 0.0);
}

}  // namespace

// ---- trend and bone removal -----------------------------------------------------------

namespace {

// Notes the line range of every slice and answers from a list, so a test can dictate the CL
// profile along a product.
class TrendProbe : public ChemicalLeanTrend {
public:
    using ChemicalLeanTrend::ChemicalLeanTrend;
    bool MeasureCL(CLRequest* q, CLResult* r) override {
        calls.emplace_back(q->FirstLine, q->LineCount);
        // The call is counted before the lookup, so the first slice gets the first entry. Once the
        // list is used up its last entry repeats, and an empty list answers 50.
        r->CL = cls.empty() ? 50.0 : cls[std::min(calls.size(), cls.size()) - 1];
        r->Weight = 1.0;
        return true;
    }
    std::vector<std::pair<int, int>> calls;
    std::vector<double> cls;
};

// Answers with the test's map and keeps the node's outputs of the last image.
class BoneProbe : public NodeBoneRemoval {
public:
    using NodeBoneRemoval::NodeBoneRemoval;
    ~BoneProbe() override { Drop(); }
    bool MeasurePerPixel(CLRequest* q, double* map) override {
        ++calls;
        // This must be looked at before the copy, which overwrites the map. The copy takes the
        // whole of values, so a test may not supply more entries than the request's width times
        // its lines.
        mapWasZero = std::all_of(map, map + size_t(q->Width) * size_t(q->LineCount),
                                 [](double v) { return v == 0.0; });
        std::copy(values.begin(), values.end(), map);
        return computed;
    }
    void Process(bool learning) override {
        // The references of the previous image go first; otherwise their pointers would be
        // overwritten and the images would never return to the pool.
        Drop();
        NodeBoneRemoval::Process(learning);
        // The outputs get a reference here, inside Process, because the graph lets them go
        // afterwards. An output that was not filled leaves a null pointer.
        for (int i = 0; i < 2; ++i)
            if ((out[i] = dynamic_cast<ImageData*>(GetOutput(i)))) out[i]->AddRef();
    }
    void Drop() {
        for (ImageData*& o : out)
            if (o) o->Release(), o = nullptr;
    }
    std::vector<double> values;
    bool computed = true, mapWasZero = false;
    int calls = 0;
    ImageData* out[2] = {};
};

// Adds the trend and bone removal nodes, a pipe, and pooled images of two sizes to the lean
// fixture, so the nodes can be tried on images whose size changes.
class CLNodesTest : public ChemicalLeanTest {
protected:
    void SetUp() override {
        // The base comes first, since the pipe is built on the Product.ini that it writes.
        // TearDown runs the other way round: nodes, pipe, then the base with the record and the
        // stage.
        ChemicalLeanTest::SetUp();
        core.pools.ReserveImages(6, 40, 40, 2);
        core.pools.ReserveImages(6, 30, 40, 2);
        core.pools.ReserveImages(2, 40, 40, 1);
        pipe = std::make_unique<Pipe>(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
        pipe->SetImageMode(2);
    }
    void TearDown() override {
        trend.reset();
        bone.reset();
        pipe->SetImageMode(0);
        pipe.reset();
        ChemicalLeanTest::TearDown();
    }
    // A fresh current image; the region spans lines first .. first + lines - 1.
    ImageData& Fresh(int w, int h, int layers, int first, int lines, int boundary = 0) {
        // Drops the previous record, so a reference from an earlier call is no longer valid. The
        // region takes the full width of the image.
        Drop();
        stage->current = core.pools.GetImageInfoWithImages(1, w, h, layers, true);
        ImageData& view = *stage->current->GetImage(0);
        view.SetRegion(0, first, w - 1, first + lines - 1);
        view.boundaryLines = boundary;
        return view;
    }
    // The last setup image's image of the current record with that name, or none.
    const ImageData* SetupImageNamed(const std::wstring& name) {
        // The image still belongs to the record; the pointer is valid until the next Fresh or
        // Drop.
        for (const SetupImage* s : stage->current->GetImage(0)->GetSetupImages())
            if (s->name == name) return s->GetImage();
        return nullptr;
    }
    std::unique_ptr<Pipe> pipe;
    std::unique_ptr<TrendProbe> trend;
    std::unique_ptr<BoneProbe> bone;
};

TEST_F(CLNodesTest, TrendSlicesTheRegion) {
    struct Case {
        int lines, boundary;
        std::vector<std::pair<int, int>> calls;  // first line and count of each slice
    } cases[] = {
            {300, 10, {}},  // filled below: 11 slices of 25 from line 10, the 5-line rest skipped
            {20, 0, {{5, 20}}},
    };
    for (int i = 0; i < 11; ++i) cases[0].calls.emplace_back(5 + 10 + 25 * i, 25);
    for (const Case& c : cases) {
        trend = std::make_unique<TrendProbe>(Ini("[ChemicalLeanTrend]\nEnableSetup=1\nVerbose=1\n"),
                                             stage.get(), &core);
        trend->ReadSettings();
        ImageData& view = Fresh(kLeanWidth, kLeanLines, 2, 5, c.lines, c.boundary);
        trend->SetInput(0, &view);
        EXPECT_EQ(trend->calls, c.calls) << c.lines;
        // A full slice counts as 40 mm, and so does the single short one of 20 lines.
        EXPECT_DOUBLE_EQ(trend->GetSlice(0).end, 40.0);
        EXPECT_DOUBLE_EQ(trend->GetSlice(int(c.calls.size())).cl, 0.0);  // skipped or none
        // The overlay holds the slice numbers on the slices' lines.
        const ImageData* overlay = SetupImageNamed(L"ChemicalLeanTrend Output");
        ASSERT_NE(overlay, nullptr);
        const uint16_t* paint = overlay->GetLayer(0);
        const auto& last = c.calls.back();
        // Slices are painted with numbers from 1, so the last one shows the count. The lines just
        // before the first slice and just after the last must remain 0.
        EXPECT_EQ(paint[size_t(last.first) * kLeanWidth + 3], uint16_t(c.calls.size()));
        EXPECT_EQ(paint[size_t(last.first + last.second) * kLeanWidth + 3], 0);
        EXPECT_EQ(paint[size_t(c.calls[0].first - 1) * kLeanWidth + 3], 0);
    }
    EXPECT_TRUE(HasTraceContaining("Slice 11, 400.0 to 440.0 mm, CL = 50.0, Weight = 1.0 kg"));
    // The skipped rest of five lines must not appear in the trace as a slice of its own.
    EXPECT_FALSE(HasTraceContaining("Slice 12,"));
}

TEST_F(CLNodesTest, TrendCuttingPositions) {
    struct Case {
        const char* settings;
        std::vector<double> cls;
        int crossings;
        const char* trace;
    } cases[] = {
            {"CutRelativeToRange=1\nCuttingLevel=50\n",
             {40, 60, 80},
             1,
             "Cutting Position 1: CL jumps above threshold of 60.0 CL at position 40.0 mm."},
            {"CuttingLevel=70\n",
             {80, 60, 80},
             2,
             "Cutting Position 2: CL jumps above threshold of 70.0 CL at position 80.0 mm."},
            {"CuttingLevel=70\n",
             {80, 60, 0, 80},
             1,
             "Cutting Position 1: CL falls below threshold of 70.0 CL at position 40.0 mm."},
            // The range ends before the 0: 60 ... 80, not 40.
            {"CutRelativeToRange=1\nCuttingLevel=50\n",
             {60, 80, 0, 40},
             1,
             "Cutting Position 1: CL jumps above threshold of 70.0 CL at position 40.0 mm."},
    };
    for (const Case& c : cases) {
        testsupport::ClearAll();
        trend = std::make_unique<TrendProbe>(
                Ini(std::string("[ChemicalLeanTrend]\nVerbose=1\nCalculateCuttingPosition=1\n") +
                    c.settings),
                stage.get(), &core);
        trend->ReadSettings();
        trend->cls = c.cls;
        // 25 lines per listed CL give exactly one slice for each entry.
        ImageData& view = Fresh(kLeanWidth, kLeanLines, 2, 0, int(c.cls.size()) * 25);
        trend->SetInput(0, &view);
        EXPECT_EQ(trend->GetCuttingPositions(), c.crossings) << c.settings;
        if (c.trace) { EXPECT_TRUE(HasTraceContaining(c.trace)) << c.trace; }
    }
}

TEST_F(CLNodesTest, BoneThresholdFollowsTheSensitivity) {
    bone = std::make_unique<BoneProbe>(Ini(""), stage.get(), &core);
    // From 50 upwards the threshold is 100 - s, so 80 gives 20. Below that it climbs three times
    // as fast as 200 - 3s, so 30 gives 110 and 0 gives 200. Both lines meet at 50.
    for (const auto& [s, t] : std::vector<std::pair<double, double>>{
                 {50, 50}, {30, 110}, {80, 20}, {0, 200}, {100, 0}}) {
        bone->SetSensitivity(s);
        EXPECT_DOUBLE_EQ(bone->GetThreshold(), t) << s;
    }
}

// The candidates of every vector width equal the plain per-pixel rule, for values at and
// around the limits, values that are no number, and every length of a line's rest.
TEST(BoneCandidates, EveryVectorWidthFollowsThePlainRule) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> map = {std::nan(""), -inf, -3.0, -0.0, 0.0, 0.25, 0.999, 1.0, 19.5};
    map.insert(map.end(), {20.0, 49.99, 50.0, 50.5, 109.9, 110.0, 999.999, 1000.0, 1000.5});
    map.insert(map.end(), {1200.0, inf, 4.9e-324, 1e300, -1e-300});
    // The fixed seed repeats the same values in every run. The list grows to 301 because the
    // largest start of 7 and the longest count of 294 need that many.
    std::mt19937 rng(45);
    std::uniform_real_distribution<double> spread(-20.0, 1050.0);
    while (map.size() < 301) map.push_back(spread(rng));
    auto plain = [](double v, double t) -> uint16_t {
        // The negated comparison catches NaN together with negative values and makes them 1,
        // whereas -0.0 counts as 0. Values above 1000 are limited, and the rest lose their
        // fraction.
        const uint16_t p = !(v >= 0.0) ? 1 : v > 1000.0 ? 1000 : uint16_t(v);
        // The fraction is cut before the comparison, so 49.99 becomes 49 and fails a threshold of
        // 50. With a NaN threshold the comparison is false and every value is kept.
        return p < t ? 0 : p;
    };
    for (int bits : {512, 256, 0}) {
        // The limit is a setting of the whole process, reached through a reference. It goes back
        // to 512 at the end, so later tests do not run with a narrower width.
        VectorBitsLimit() = bits;
        for (double t :
             {50.0, 110.0, 20.0, 0.0, 200.0, 0.5, 1.0, 1.5, -1.0, 1000.0, 1001.0, std::nan("")})
            for (int32_t start : {0, 1, 7})
                for (int32_t count : {0, 1, 15, 16, 17, 33, 250, 294}) {
                    // One extra cell on either side catches writes outside the line. No result can
                    // look like 7777, since candidates end at 1000.
                    std::vector<uint16_t> mask(size_t(count) + 2, 7777);
                    BoneCandidates(map.data() + start, count, t, mask.data() + 1);
                    EXPECT_EQ(mask.front(), 7777);
                    EXPECT_EQ(mask.back(), 7777);
                    for (int32_t i = 0; i < count; ++i)
                        ASSERT_EQ(mask[size_t(i) + 1], plain(map[size_t(start + i)], t))
                                << "bits " << bits << ", threshold " << t << ", value "
                                << map[size_t(start + i)];
                }
    }
    VectorBitsLimit() = 512;
}

TEST_F(CLNodesTest, BoneRemovalSplitsTheImage) {
    bone = std::make_unique<BoneProbe>(Ini("[BoneRemoval]\nEnableSetup=1\n"), stage.get(), &core);
    bone->ReadSettings();
    struct Case {
        // A value of 1200 is limited to 1000. A negative value becomes 1: sensitivity 99 gives a
        // threshold of 1, which it reaches, and 98 gives 2, which it misses.
        double value, sensitivity;
        uint16_t overlay;  // the cleaned mask in the middle of the block
    } cases[] = {{300, 50, 300}, {1200, 50, 1000}, {-3, 99, 1}, {-3, 98, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        bone->SetSensitivity(c.sensitivity);
        ImageData& in = Fresh(40, 40, 2, 0, 40);
        for (int i = 0; i < 40 * 40; ++i) {
            // Each pixel has its own value in each layer, so a copy from the wrong place or the
            // wrong layer is noticed.
            in.GetLayer(0)[i] = uint16_t(1000 + i);
            in.GetLayer(1)[i] = uint16_t(2000 + i);
        }
        // A 20 x 20 block of the case's value and a 3 x 3 spot of bone; the rest 0.
        bone->values.assign(40 * 40, 0.0);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                if (x >= 10 && x < 30 && y >= 10 && y < 30)
                    bone->values[size_t(y * 40 + x)] = c.value;
                if (x >= 5 && x < 8 && y >= 32 && y < 35) bone->values[size_t(y * 40 + x)] = 500;
            }
        bone->SetInput(0, &in);
        ASSERT_NE(bone->out[0], nullptr);
        ASSERT_NE(bone->out[1], nullptr);
        const ImageData* overlay = SetupImageNamed(L"BoneRemoval Overlay");
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->GetLayer(0)[20 * 40 + 20], c.overlay);
        const bool isBone = c.overlay != 0;
        const size_t middle = 20 * 40 + 20, spot = 33 * 40 + 6;
        for (uint32_t layer = 0; layer < 2; ++layer) {
            // One mask splits both layers. A pixel goes to exactly one of the two outputs, and the
            // other holds 0 there.
            EXPECT_EQ(bone->out[0]->GetLayer(layer)[middle],
                      isBone ? 0 : in.GetLayer(layer)[middle]);
            EXPECT_EQ(bone->out[1]->GetLayer(layer)[middle],
                      isBone ? in.GetLayer(layer)[middle] : 0);
            // The small spot does not survive the cleaning: it stays in the no-bone output.
            EXPECT_EQ(bone->out[0]->GetLayer(layer)[spot], in.GetLayer(layer)[spot]);
            EXPECT_EQ(bone->out[1]->GetLayer(layer)[spot], 0);
        }
        EXPECT_EQ(std::wstring(bone->out[0]->GetName()), L"No Bone Output");
        EXPECT_NE(SetupImageNamed(L"NodeBoneRemoval Bone Output"), nullptr);
    }
}

// Pooled images that were taken to be filled come back as they were left: every one of the
// shape's free images full of a value no output has.
void LeavePooledImagesStale(TessaroResourceServer& pools, const ImageData& model) {
    // The images are held until the pool is empty or 64 are taken. Releasing them one by one could
    // hand out the same image again and leave the others untouched.
    std::vector<ImageData*> taken;
    while (taken.size() < 64)
        if (ImageData* image = pools.GetImageLikeToFill(model)) {
            for (uint32_t layer = 0; layer < image->GetLayers(); ++layer)
                std::fill_n(image->GetLayer(layer), image->GetWidth() * image->GetLines(),
                            uint16_t(0xBEEF));
            taken.push_back(image);
        } else {
            break;
        }
    for (ImageData* image : taken) image->Release();
}

// On an odd-sized region inside an odd-sized image, at every vector width, the node's outputs
// follow the plain rule of each pixel: the candidates of the map over the region, the windows
// of the cleaning as their own helpers do them, and the split by the cleaned mask; outside the
// region, and everywhere when nothing was measured, they are 0 whatever their images held.
TEST_F(CLNodesTest, BoneRemovalFollowsThePlainRuleOverAnyRegion) {
    // The region measures 33 x 26 pixels inside 37 x 29. Neither width divides evenly into
    // vectors, so the remainder at a line's end is exercised as well.
    constexpr int w = 37, h = 29, x0 = 2, y0 = 1, x1 = 34, y1 = 26;
    core.pools.ReserveImages(12, w, h, 2);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> noise(-20.0, 1100.0);
    std::vector<double> map(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double& v = map[size_t(y) * w + x];
            // About a quarter of the background is noise, which the cleaning has to deal with, and
            // the block of 19 x 16 pixels is large enough to survive it. The block's values run
            // past 1000, so the limit is met too, and NaN pixels are strewn over everything.
            v = rng() % 4 == 0 ? noise(rng) : 0.0;
            if (x >= 6 && x < 25 && y >= 4 && y < 20) v = 300.0 + (x * 7 + y) % 800;
            if ((x + y) % 17 == 0) v = std::nan("");
        }
    for (int bits : {512, 256, 0}) {
        SCOPED_TRACE(bits);
        VectorBitsLimit() = bits;
        bone = std::make_unique<BoneProbe>(Ini(""), stage.get(), &core);
        bone->ReadSettings();
        bone->SetSensitivity(50);
        bone->values = map;
        ImageData& in = Fresh(w, h, 2, 0, h);
        in.SetRegion(x0, y0, x1, y1);
        for (int i = 0; i < w * h; ++i) {
            // Every fifth source pixel is 0, so splitting by the source's content and not by the
            // mask would be found out.
            in.GetLayer(0)[i] = uint16_t(i % 5 == 0 ? 0 : 3000 + i);
            in.GetLayer(1)[i] = uint16_t(5000 + i);
        }
        // This has to come right before the run: the node then receives images full of old values
        // and must write every pixel of its outputs itself.
        LeavePooledImagesStale(core.pools, in);
        bone->SetInput(0, &in);
        ASSERT_NE(bone->out[0], nullptr);
        ASSERT_NE(bone->out[1], nullptr);

        ImageData* candidates = core.pools.GetImageLike(in, true);
        ImageData* work = core.pools.GetImageLike(in, true);
        ASSERT_NE(candidates, nullptr);
        ASSERT_NE(work, nullptr);
        candidates->CopyAttributes(in);
        work->CopyAttributes(in);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double v = map[size_t(y) * w + x];
                const uint16_t p = !(v >= 0.0) ? 1 : v > 1000.0 ? 1000 : uint16_t(v);
                // 50 is the threshold that belongs to the sensitivity of 50 set above.
                candidates->GetLayer(0)[y * w + x] = p < 50.0 ? 0 : p;
            }
        Erode(5, 2).Filter(in, 0, *work, 0);
        // The cleaning alternates between the layers of the work image: the candidates are eroded
        // into layer 0, eroded again into layer 1 and dilated back into layer 0, which then holds
        // the mask used below.
        Erode(7, 40).Filter(*candidates, 0, *work, 0);
        Erode(11, 80).Filter(*work, 0, *work, 1);
        Dilate(9, 20).Filter(*work, 1, *work, 0);
        int boneInside = 0, keptInside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                const bool isBone = work->GetLayer(0)[i] != 0;
                boneInside += inside && isBone;
                keptInside += inside && !isBone;
                for (uint32_t layer = 0; layer < 2; ++layer) {
                    // Outside the region the source counts as 0, so both outputs are expected to
                    // be 0 there whatever the mask says.
                    const uint16_t src = inside ? in.GetLayer(layer)[i] : 0;
                    ASSERT_EQ(bone->out[0]->GetLayer(layer)[i], isBone ? 0 : src) << x << "," << y;
                    ASSERT_EQ(bone->out[1]->GetLayer(layer)[i], isBone ? src : 0) << x << "," << y;
                }
            }
        // Both kinds must occur in number; an empty or a full mask would make the comparison above
        // say little.
        EXPECT_GT(boneInside, 100);
        EXPECT_GT(keptInside, 100);
        candidates->Release();
        work->Release();

        bone->computed = false;
        // The pool is filled with old values again, so the zeros below must come from the node and
        // cannot be left over.
        LeavePooledImagesStale(core.pools, in);
        bone->SetInput(0, &in);
        for (const ImageData* out : bone->out) {
            ASSERT_NE(out, nullptr);
            for (uint32_t layer = 0; layer < 2; ++layer) {
                const uint16_t* p = out->GetLayer(layer);
                EXPECT_EQ(std::count(p, p + w * h, uint16_t(0)), w * h);
            }
        }
        // Destroying the probe returns the two outputs it holds, so their images are back in the
        // pool for the next width.
        bone.reset();
    }
    VectorBitsLimit() = 512;
}

TEST_F(CLNodesTest, BoneRemovalWithoutMeasurementLeavesClearedOutputsAndSaysSo) {
    bone = std::make_unique<BoneProbe>(Ini("[BoneRemoval]\nDisabledOnRejects=1\n"), stage.get(),
                                       &core);
    bone->ReadSettings();
    auto run = [&](ImageData& in) {
        controller = std::make_unique<Controller>(&core);
        bone->SetController(controller.get());
        bone->SetInput(0, &in);
    };
    // The map is made for the first size and anew, all zero, for another.
    bone->values.assign(40 * 40, 7.0);
    run(Fresh(40, 40, 2, 0, 40));
    EXPECT_TRUE(bone->mapWasZero);
    // The node keeps its map for images of equal size and does not clear it, so the 7.0 written by
    // the first run is still there.
    run(Fresh(40, 40, 2, 0, 40));
    EXPECT_FALSE(bone->mapWasZero);
    bone->values.assign(30 * 40, 7.0);
    run(Fresh(30, 40, 2, 0, 40));
    EXPECT_TRUE(bone->mapWasZero);
    EXPECT_EQ(bone->GetMapWidth(), 30);
    EXPECT_FALSE(controller->WasIncomplete());

    // One layer, or no calculator: cleared outputs, and the image stage learns it.
    const int calls = bone->calls;
    ImageData& single = Fresh(40, 40, 1, 0, 40);
    // A single non-zero pixel tells a cleared output from a copied one.
    single.GetLayer(0)[5] = 9;
    run(single);
    // With one layer the calculation is not even asked, so the call count stands still.
    EXPECT_EQ(bone->calls, calls);
    ASSERT_NE(bone->out[0], nullptr);
    EXPECT_EQ(bone->out[0]->GetLayer(0)[5], 0);
    EXPECT_TRUE(controller->WasIncomplete());
    bone->computed = false;
    ImageData& dual = Fresh(40, 40, 2, 0, 40);
    dual.GetLayer(0)[5] = 9;
    run(dual);
    EXPECT_EQ(bone->out[0]->GetLayer(0)[5], 0);
    EXPECT_TRUE(controller->WasIncomplete());
    // An image already rejected gets no outputs.
    ImageData& rejected = Fresh(40, 40, 2, 0, 40);
    // The reject mark has to be set before the run; DisabledOnRejects makes the node skip such
    // images, so not even cleared outputs appear.
    stage->current->rejected = true;
    run(rejected);
    EXPECT_EQ(bone->out[0], nullptr);
}

}  // namespace

namespace {

// Two lanes' lean nodes, a trend and a per-pixel map at once keep their single-thread
// results: every calculation passes the process's calculator lock.
TEST_F(CLNodesTest, NodesOfSeveralLanesMeasureAtOnce) {
    Write("machine.ini",
          "[MachineIdentification]\nMachineType=20\n[Acquisition]\nLineType=2\n"
          "[KLDetector]\nIsDualEnergy=1\n[LifBoard]\nL1=1\n[L1]\nNumBoardsOnLIF=8\n");
    CreateMachine(Folder());
    GV::Release();
    core.pools.ReserveImages(4, kLeanWidth, kLeanLines, 2);
    // What one lane owns. The nodes refer to the stage and the image, so they are reset before the
    // image is released at the end.
    struct Lane {
        std::unique_ptr<LeanStage> stage;
        ImageInfo* image = nullptr;
        std::unique_ptr<ChemicalLean> lean;
        std::unique_ptr<ChemicalLeanTrend> trend;
    };
    Lane lanes[2];
    for (int k = 0; k < 2; ++k) {
        Lane& l = lanes[k];
        l.stage = std::make_unique<LeanStage>(Folder(), &core);
        l.image = core.pools.GetImageInfoWithImages(1, kLeanWidth, kLeanLines, 2, true);
        ImageData& view = *l.image->GetImage(0);
        // The lanes differ in region length, 201 and 251 lines, as well as in pixels, so a mix-up
        // between them would change a result.
        view.SetRegion(1, 10, kLeanWidth - 2, 10 + 200 + 50 * k);
        // Pixels of two absorption ratios, low-energy values spread over 30000 ... 62000.
        const double ratio = k == 0 ? 1.25 : 1.26;
        for (int i = 0; i < kLeanWidth * kLeanLines; ++i) {
            const uint16_t low = uint16_t(30000 + (i * 37) % 32000);
            // The second layer is derived from the first: its absorption is the first one divided
            // by the ratio. Low values end at 61999, so the divisor stays positive and the
            // logarithm finite.
            const double absorption = std::log(65535.0 / (65535.0 - low));
            view.GetLayer(0)[i] = low;
            view.GetLayer(1)[i] =
                    uint16_t(std::lround(65535.0 - 65535.0 * std::exp(-absorption / ratio)));
        }
        l.stage->current = l.image;
        l.lean = std::make_unique<ChemicalLean>(Ini("[Tessaro]\nMinCL=0\n"), l.stage.get(), &core);
        l.lean->ReadSettings();
        if (k == 1) {
            l.trend = std::make_unique<ChemicalLeanTrend>(Ini(""), l.stage.get(), &core);
            l.trend->ReadSettings();
        }
    }
    const ImageData& mapImage = *lanes[0].image->GetImage(0);
    auto perPixel = [&](std::vector<double>& map) {
        // This request goes straight to the calculator without a node. The map is zeroed on every
        // call, so an earlier result cannot pass for a new one.
        CLRequest q;
        q.LowLayer = mapImage.GetLayer(0);
        q.HighLayer = mapImage.GetLayer(1);
        q.Width = q.ColumnCount = kLeanWidth;
        q.LineCount = kLeanLines;
        map.assign(size_t(kLeanWidth) * kLeanLines, 0.0);
        return GV::CalculateCLPerPixel(&q, map.data());
    };
    // Single-thread results.
    double cl[2];
    // These results are taken before the first thread starts and serve as the reference for the
    // runs below.
    for (int k = 0; k < 2; ++k) {
        lanes[k].lean->SetInput(0, lanes[k].image->GetImage(0));
        cl[k] = lanes[k].image->chemicalLean;
    }
    lanes[1].trend->SetInput(0, lanes[1].image->GetImage(0));
    const double slice = lanes[1].trend->GetSlice(3).cl;
    std::vector<double> map;
    ASSERT_TRUE(perPixel(map));
    EXPECT_GT(cl[0], 0.0);
    // The lanes must give different values strictly inside the range; with equal or limited ones,
    // a swapped result would go unnoticed.
    EXPECT_NE(cl[0], cl[1]);
    EXPECT_LT(cl[0], 100.0);
    EXPECT_LT(cl[1], 100.0);

    // The threads only count deviations, and the test's thread checks the sum after the join. The
    // comparisons are exact because the same input must repeat the same result.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            for (int n = 0; n < 8; ++n) {
                lanes[k].lean->SetInput(0, lanes[k].image->GetImage(0));
                if (lanes[k].image->chemicalLean != cl[k]) ++wrong;
            }
        });
    threads.emplace_back([&] {
        ChemicalLeanTrend& t = *lanes[1].trend;
        for (int n = 0; n < 4; ++n) {
            // Its own image record: the lane's lean node writes the other one's values.
            t.SetInput(0, lanes[1].image->GetImage(0));
            if (t.GetSlice(3).cl != slice) ++wrong;
        }
    });
    threads.emplace_back([&] {
        std::vector<double> again;
        for (int n = 0; n < 4; ++n)
            if (!perPixel(again) || again != map) ++wrong;
    });
    // The threads use the nodes and images by reference, so they must end before anything is
    // released.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (Lane& l : lanes) {
        l.trend.reset();
        l.lean.reset();
        l.image->Release();
    }
}

}  // namespace

namespace {

// Without images for the overlays the setup images go off, but the measurement goes on.
TEST_F(CLNodesTest, OverlayShortagesNeverEndAMeasurement) {
    core.pools.ReserveImages(8, 40, 40, 2);  // the pool's shape: it runs out
    trend = std::make_unique<TrendProbe>(
            Ini("[ChemicalLeanTrend]\nEnableSetup=1\nNumberOfLinesForCL=0\n"), stage.get(), &core);
    trend->ReadSettings();
    bone = std::make_unique<BoneProbe>(Ini("[BoneRemoval]\nEnableSetup=1\n"), stage.get(), &core);
    bone->ReadSettings();
    bone->SetSensitivity(50);
    ImageData& in = Fresh(40, 40, 2, 0, 40);
    // The uniform value makes a pixel copied into the bone output easy to recognise.
    std::fill_n(in.GetLayer(0), 40 * 40, uint16_t(1234));
    // Leave the bone removal its two outputs and its work image, no overlay.
    std::vector<ImageData*> held;
    while (ImageData* image = core.pools.GetImageLike(in, false)) held.push_back(image);
    for (int i = 0; i < 3; ++i) {
        held.back()->Release();
        held.pop_back();
    }
    // Clears the traces so far, so the line checked below must come from this run.
    testsupport::ClearAll();
    bone->values.assign(40 * 40, 300.0);
    controller = std::make_unique<Controller>(&core);
    bone->SetController(controller.get());
    bone->SetInput(0, &in);
    EXPECT_TRUE(HasTraceContaining("ERROR: BoneRemoval: Out of memory! Disabling SetupImages."));
    // The shortage switches the setup images off for the node, not just for this one image.
    EXPECT_FALSE(bone->IsSetupEnabled());
    ASSERT_NE(bone->out[1], nullptr);
    EXPECT_EQ(bone->out[1]->GetLayer(0)[20 * 40 + 20], 1234);  // split all the same
    EXPECT_FALSE(controller->WasIncomplete());
    // The two outputs go back to the pool here, so the next loop can take them too and leave the
    // trend nothing.
    bone->Drop();
    // The trend without an overlay still measures its slices (of at least one line).
    while (ImageData* image = core.pools.GetImageLike(in, false)) held.push_back(image);
    trend->SetInput(0, &in);
    EXPECT_TRUE(HasTraceContaining("ERROR: ChemicalLeanTrend: Out of memory!"));
    ASSERT_FALSE(trend->calls.empty());
    EXPECT_EQ(trend->calls[0], std::make_pair(0, 1));
    EXPECT_EQ(trend->calls.size(), 40u);
    for (ImageData* image : held) image->Release();
}

}  // namespace
