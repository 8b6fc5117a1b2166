// The weight nodes: formulas, learning, the weight results and the checks over the
// sequence of images (moving average, EU average weight rules, five-zone auto mean).
#include <gtest/gtest.h>

#include "IniManager/IniFile.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/nodes/analysis/Weight.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/pipe/ImageProcessor.h"

using namespace analysistest;

namespace {

// Puts a hand-made image in place of the one the node would look up, so a weight node can run
// without a pipe around it. The constructor takes the core before the owner, while the base wants
// the owner first.
template <typename Base>
class WeightProbe : public Base {
public:
    WeightProbe(const std::wstring& path, PipeCoreIfc* core, ImageProcessor* owner = nullptr)
        : Base(path, owner, core) {}
    ImageInfo* CurrentImage() override { return image; }
    // Borrowed from the fixture, which holds the reference. Run sets it anew before each input, so
    // it is good until the next Run or Drop.
    ImageInfo* image = nullptr;
};
using LinProbe = WeightProbe<WeightLin>;
using LnProbe = WeightProbe<WeightLn>;

// Just the measurements the two formulas use: grey sum and size for the linear one, log sum for
// the logarithmic one. The default log sum lets linear tests write {size, greySum}.
struct Piece {
    uint32_t size;
    double greySum;
    double logSum = 0.0;
};

// One container per image, judged good when its weight lies in 0..1000 unless a test
// gives other set limits.
const std::string kLinear = "[WeightCalculation]\nWeightM=1\n[ObjectAnalyser]\nRejectGoodSet=0\n"
                            "[ObjectCondition]\nA=1\n[A]\nMinSize=0\n[SetCondition]\nS=1\n";
// Kept apart from kLinear because MovingAverage brings its own [S] limits.
const std::string kWide = "[S]\nMinAllObjectsSumWeight=0\nMaxAllObjectsSumWeight=1000\n";

class WeightTest : public LabelTest {
protected:
    // The image came from the pools of the fixture's core, so it is given back before the base
    // class tears down.
    void TearDown() override {
        Drop();
        LabelTest::TearDown();
    }
    // Setting the pointer to null makes a second call harmless: Run drops the previous image
    // first, and TearDown drops whatever is left.
    void Drop() {
        if (image) image->Release();
        image = nullptr;
    }
    // Writes the settings to a file of their own and builds a node on it. The member path then
    // names the newest node's file, so a test that reads settings back must do so before it makes
    // another node.
    template <typename P>
    std::unique_ptr<P> Make(const std::string& ini, ImageProcessor* owner = nullptr) {
        // Static, so the number goes on rising and two nodes of one test do not share a file;
        // learning writes into it.
        static int counter = 0;
        std::string name = "w" + std::to_string(++counter) + ".ini";
        Write(name, ini);
        path = cfgtest::SystemForm(File(name));
        return std::make_unique<P>(path, &core, owner);
    }
    // Runs the node on a fresh container image with the objects; true when it was rejected.
    template <typename P>
    bool Run(P& node, const std::vector<Piece>& objects, bool rejectedBefore = false) {
        Drop();
        image = core.pools.GetImageInfoWithImages(1, 20, 10, 1, true);
        image->GetImage(0)->SetRegion(2, 1, 17, 8);
        image->containerReject = true;
        image->rejected = rejectedBefore;
        ObjectInfoList* list = core.pools.GetObjectInfoList();
        // Objects are two columns wide, three apart: 3-4, 6-7, 9-10 and so on. Five fit the
        // region, the fifth ending at column 16; a sixth would start at 18, beyond the right
        // border 17.
        int x = 3;
        for (const Piece& o : objects) {
            ObjectInfo* info = core.pools.GetObjectInfo();
            info->left = x, info->right = x + 1, info->top = 2, info->bottom = 3;
            x += 3;
            info->size = o.size;
            info->greySum = o.greySum;
            info->logSum = o.logSum;
            // Set explicitly, so that no result depends on what a record from the pool happens to
            // hold.
            info->greySquareSum = 0;
            info->greyMin = info->greyMax = 0;
            info->highGreyMin = info->highGreyMax = 0;
            info->highGreySum = 0;
            info->poreCount = 0;
            list->Add(info);
        }
        // The image has to be complete and known to the probe before SetInput, because the node
        // works within that call: the verdict is read from the image right after it.
        node.image = image;
        node.SetInput(0, list);
        list->Release();
        return image->rejected;
    }
    // For nodes built on kLinear, where WeightM=1 and no WeightN is given: the grey sum is then
    // the weight itself, so w reads as the container's weight.
    template <typename P>
    bool Weigh(P& node, double w) {
        return Run(node, {{1, w}});
    }
    // The values in the order in which the image lists them. Needs a Run before it, as it reads
    // the current image.
    std::vector<double> Results() const {
        std::vector<double> out;
        for (const ResultInfo* r : image->GetResultInfos()) out.push_back(r->value);
        return out;
    }
    ImageInfo* image = nullptr;
    std::wstring path;
};

TEST_F(WeightTest, LinearAndLogarithmicFormulas) {
    struct Row {
        std::string ini;
        Piece object;
        double weight;
    };
    // Rows one to four: 100000 * 0.001 + 5 = 105; less a background of 2000 * 10 = 20000 it is 80
    // + 5 = 85; a background of 200000 leaves the 5; and 100 - 200 is cut off at 0.
    const std::string lin = "[WeightCalculation]\nWeightM=0.001\nWeightN=5\n";
    for (const Row& r : std::vector<Row>{
                 {lin, {10, 100000}, 105},
                 {lin + "BackgroundThreshold=10\n", {2000, 100000}, 85},
                 // Background larger than the sum counts as nothing: only N is left.
                 {lin + "BackgroundThreshold=100\n", {2000, 100000}, 5},
                 {"[WeightCalculation]\nWeightM=0.001\nWeightN=-200\n", {10, 100000}, 0},
         }) {
        auto node = Make<LinProbe>(r.ini);
        Run(*node, {r.object});
        ASSERT_EQ(node->GetObjects().size(), 1u);
        EXPECT_DOUBLE_EQ(node->GetObjects()[0]->value, r.weight) << r.ini;
        EXPECT_DOUBLE_EQ(node->GetAllSum().dtotal[ObjectInfoSum::Weight], r.weight) << r.ini;
    }
    // Not learned yet: nothing but the offset.
    auto ln = Make<LnProbe>("[WeightCalculation]\nWeightOffset=3\n");
    Run(*ln, {{10, 0, -5000.0}});
    EXPECT_DOUBLE_EQ(ln->GetObjects()[0]->value, 3.0);
    // The log sum divided by the learned constant: -5000 / -50 = 100, with no offset set.
    auto learned = Make<LnProbe>("[WeightCalculation]\nWeightMyRho=-50\n");
    Run(*learned, {{10, 0, -5000.0}});
    EXPECT_DOUBLE_EQ(learned->GetObjects()[0]->value, 100.0);
}

TEST_F(WeightTest, ContainerWeightOfObjectWeightsIsTheirSum) {
    const std::string calc = "[WeightCalculation]\nWeightM=0.001\nWeightN=5\nContainerWeightType=";
    auto objects = Make<LinProbe>(calc + "0\n");
    Run(*objects, {{1, 100000}, {1, 200000}});
    // Type 0 weighs each object by itself, so WeightN goes in once per object: 310 altogether.
    EXPECT_DOUBLE_EQ(objects->GetAllSum().dtotal[ObjectInfoSum::Weight], 105 + 205);
    auto container = Make<LinProbe>(calc + "1\n");
    Run(*container, {{1, 100000}, {1, 200000}});
    // Type 1 puts the summed grey value through the formula once, so WeightN counts once: 300000 *
    // 0.001 + 5 = 305.
    EXPECT_DOUBLE_EQ(container->GetAllSum().dtotal[ObjectInfoSum::Weight], 305);
}

TEST_F(WeightTest, LinearLearningAcceptAndCancel) {
    const std::string ini = "[WeightCalculation]\nWeightM=2\nWeightN=3\n[ObjectCondition]\nA=1\n"
                            "[A]\nMinSize=0\nMinWeight=1\nMaxWeight=2\n";
    auto node = Make<LinProbe>(ini);
    ASSERT_TRUE(node->StartAutoLearn(0, nullptr));
    // A value before any learning image is refused: no division by zero.
    node->SetAutoLearnValue(0);
    // The two images average to a grey sum of 20000, which the next call ties to the weight 0.
    for (double s : {10000.0, 30000.0}) Run(*node, {{1, s}});
    node->SetAutoLearnValue(0);
    Run(*node, {{1, 20000}});
    // Two equal mean sums would give an infinite slope: refused, the pass stays open.
    node->SetAutoLearnValue(500);
    EXPECT_DOUBLE_EQ(node->GetWeightM(), 2);
    // The pass goes on with its images: mean 520000.
    Run(*node, {{1, 1020000}});
    node->SetAutoLearnValue(500);
    // The line through (20000, 0) and (520000, 500): slope 500 / 500000 = 0.001, offset 0 - 0.001
    // * 20000 = -20. The values are in force before they are accepted.
    EXPECT_DOUBLE_EQ(node->GetWeightM(), 0.001);
    EXPECT_DOUBLE_EQ(node->GetWeightN(), -20);
    // Learning lifted the weight limits of the object condition.
    EXPECT_EQ(node->GetObjectCondition(0).dmin[ObjectAnalyser::OWeight], 0.0);
    node->AcceptAutoLearn();
    IniFile check(path);
    ASSERT_TRUE(check.ReadFile());
    EXPECT_DOUBLE_EQ(check.ReadDouble(L"WeightCalculation", L"WeightM", 0), 0.001);
    EXPECT_DOUBLE_EQ(check.ReadDouble(L"WeightCalculation", L"WeightN", 0), -20);
    // Accepting writes the formula but not the lifted limits: the file still has the configured
    // maximum.
    EXPECT_DOUBLE_EQ(check.ReadDouble(L"A", L"MaxWeight", 0), 2);

    auto cancelled = Make<LinProbe>(ini);
    ASSERT_TRUE(cancelled->StartAutoLearn(0, nullptr));
    Run(*cancelled, {{1, 20000}});
    cancelled->SetAutoLearnValue(0);
    Run(*cancelled, {{1, 520000}});
    cancelled->SetAutoLearnValue(500);
    // The learned formula is already in use here, so cancelling must bring back the formula and
    // the lifted limits in the node, and leave the file as it was.
    cancelled->CancelAutoLearn();
    EXPECT_DOUBLE_EQ(cancelled->GetWeightM(), 2);
    IniFile back(path);
    ASSERT_TRUE(back.ReadFile());
    EXPECT_DOUBLE_EQ(back.ReadDouble(L"WeightCalculation", L"WeightM", 0), 2);
    EXPECT_DOUBLE_EQ(back.ReadDouble(L"WeightCalculation", L"WeightN", 0), 3);
    EXPECT_DOUBLE_EQ(cancelled->GetObjectCondition(0).dmin[ObjectAnalyser::OWeight], 1);
    EXPECT_DOUBLE_EQ(cancelled->GetObjectCondition(0).dmax[ObjectAnalyser::OWeight], 2);
}

TEST_F(WeightTest, LogarithmicLearningPerObjectAndOverPasses) {
    auto node = Make<LnProbe>("[WeightCalculation]\nContainerWeightType=0\n");
    ASSERT_TRUE(node->StartAutoLearn(0, nullptr));
    // 4 objects of known total 400: 100 each; mean log sum per object -200.
    std::vector<Piece> four(4, Piece{1, 0, -200.0});
    Run(*node, four);
    Run(*node, four);
    node->SetAutoLearnValue(400);
    // 400 over 4 objects is 100 each, and -200 / 100 = -2. The second, equal image checks that the
    // known weight is meant per image and not for all images together.
    EXPECT_DOUBLE_EQ(node->GetMyRho(), -2.0);
    // The second pass gives -4; the result is the mean of both passes.
    Run(*node, std::vector<Piece>(4, Piece{1, 0, -400.0}));
    node->SetAutoLearnValue(400);
    EXPECT_DOUBLE_EQ(node->GetMyRho(), -3.0);
    node->AcceptAutoLearn();
    // With the learned -3, a log sum of -300 weighs 100 again.
    Run(*node, {{1, 0, -300.0}});
    EXPECT_DOUBLE_EQ(node->GetObjects()[0]->value, 100.0);
}

TEST_F(WeightTest, MovingAverage) {
    const std::string page = "[WeightResult]\nR=1\n[R]\nName=W\nType=0\nSetupPage=10\n"
                             "[MovingAvgWeight]\nUpperAverageOffset=5\nLowerAverageOffset=-5\n"
                             "[S]\nMinAllObjectsSumWeight=50\nMaxAllObjectsSumWeight=150\n";
    auto node = Make<LinProbe>(kLinear + page);
    EXPECT_TRUE(node->IsDeferred());
    auto aux = [&] {
        // The -99 stands for a missing result, which must not be mistaken for the -1 reported
        // while the average is not ready.
        return image->GetResultInfos().empty() ? -99 : image->GetResultInfos()[0]->secondValue;
    };
    // The ring holds five weights. The fifth image still reports -1; the sixth is the first to
    // carry a mean.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(Weigh(*node, 100));
        EXPECT_EQ(aux(), -1.0);
    }
    EXPECT_FALSE(Weigh(*node, 100));
    EXPECT_EQ(aux(), 100.0);
    EXPECT_TRUE(Weigh(*node, 110));   // mean 102 + 5 exceeded
    EXPECT_FALSE(Weigh(*node, 100));  // overwrote the rejected weight
    EXPECT_EQ(aux(), 100.0);
    EXPECT_TRUE(Weigh(*node, 160));  // over the reject limit: not stored
    EXPECT_FALSE(Weigh(*node, 96));
    EXPECT_DOUBLE_EQ(node->GetMovingAverage(), (96 + 4 * 100) / 5.0);
    // The new weight is part of the mean it is judged by: (90 + 96 + 3 * 100) / 5 = 97.2, and 90
    // is under 92.2. After the rejection the reported mean is 99.2 again.
    EXPECT_TRUE(Weigh(*node, 90));  // below its own mean 97.2 - 5
    // An image rejected before does not enter the ring.
    Run(*node, {{1, 140}}, true);
    EXPECT_DOUBLE_EQ(node->GetMovingAverage(), (96 + 4 * 100) / 5.0);

    // The repeated section adds to the one in page. Without the upper offset 140 passes, though
    // its mean (4 * 100 + 140) / 5 = 108 plus 5 would have stopped it; it also stays under the set
    // limit of 150.
    auto noUpper = Make<LinProbe>(kLinear + page + "[MovingAvgWeight]\nUseUpperAvgOffset=0\n");
    for (int i = 0; i < 5; ++i) Weigh(*noUpper, 100);
    EXPECT_FALSE(Weigh(*noUpper, 140));
    EXPECT_DOUBLE_EQ(noUpper->GetMovingAverage(), 108);
}

TEST_F(WeightTest, EUAverageWeightRules) {
    const std::string page = "[WeightResult]\nR=1\n[R]\nName=W\nType=0\nSetupPage=0\n"
                             "[EUWeight]\nNominalWeight=100\nTargetWeight=100\nTU1RejectWeight=91\n"
                             "TU2RejectWeight=82\nHighRejectWeight=130\n";
    auto node = Make<LinProbe>(kLinear + kWide + page);
    EXPECT_TRUE(Weigh(*node, 81));    // below TU2
    EXPECT_FALSE(Weigh(*node, 131));  // high weights only with RejectHighWeights
    // 85 lies between TU2 (82) and TU1 (91). The 131 above was accepted as number one, so 39
    // rounds with one accepted 100 each bring the count to 40.
    for (int i = 1; i < 40; ++i) {
        EXPECT_TRUE(Weigh(*node, 85)) << i;  // TU1 only after 40 accepted
        Weigh(*node, 100);
    }
    EXPECT_EQ(node->GetAcceptedCount(), 40);
    // One weight under TU1 is now allowed. It is accepted and counted as number 41, and the next
    // one has to wait for 80.
    EXPECT_FALSE(Weigh(*node, 85));
    EXPECT_EQ(node->GetTU1Threshold(), 80);
    for (int i = 41; i < 80; ++i) {
        EXPECT_TRUE(Weigh(*node, 85)) << i;
        Weigh(*node, 100);
    }
    EXPECT_FALSE(Weigh(*node, 85));
    // An image rejected before is neither judged nor counted.
    const int accepted = node->GetAcceptedCount();
    Run(*node, {{1, 50}}, true);
    // The image was rejected beforehand, so its flag proves nothing; the empty list of reject
    // infos shows that the node did not judge the 50, which is far below TU2.
    EXPECT_EQ(image->GetRejectInfos().size(), 0u);
    EXPECT_EQ(node->GetAcceptedCount(), accepted);
    // The pipe's reset starts the allowance again.
    node->Reset();
    EXPECT_TRUE(Weigh(*node, 85));

    // The second [EUWeight] section is read together with the first, so nominal weight, target and
    // reject weights still hold.
    auto autoMean = Make<LinProbe>(kLinear + kWide + page +
                                   "[EUWeight]\nAutoMeanCorrection=1\nRejectHighWeights=1\n");
    EXPECT_FALSE(Weigh(*autoMean, 102));
    EXPECT_TRUE(Weigh(*autoMean, 97));   // mean 99.5 < target, though above TU1
    EXPECT_FALSE(Weigh(*autoMean, 98));  // mean 100: the rejected 97 is not counted
    // 131 would raise the mean, so it can be rejected by the high limit of 130 alone.
    EXPECT_TRUE(Weigh(*autoMean, 131));
}

TEST_F(WeightTest, FiveZoneAutoMean) {
    auto node = Make<LinProbe>(kLinear + kWide +
                               "[WeightResult]\nR=1\n[R]\nName=W\nType=0\nSetupPage=3\n"
                               "NominalWeight=100\nAutoMeanCorrection=1\n");
    EXPECT_TRUE(node->IsDeferred());
    EXPECT_FALSE(Weigh(*node, 104));
    // The mean includes the weight under test: (104 + 95) / 2 = 99.5 is short of 100. The rejected
    // 95 then drops out, so 96 gives (104 + 96) / 2 = 100 and passes.
    EXPECT_TRUE(Weigh(*node, 95));   // 99.5
    EXPECT_FALSE(Weigh(*node, 96));  // 100
}

TEST_F(WeightTest, ResultsByType) {
    auto desc = [](const char* key, int type) {
        return std::string("[") + key + "]\nName=" + key + "\nType=" + std::to_string(type) + "\n";
    };
    // Repeats [A] of kLinear: the later MinSize=2 has to win over the 0 there, or the object of
    // size 1 would not be bad.
    const std::string objects = kLinear + kWide + "[A]\nMinSize=2\nMinWeight=5\n";
    std::vector<Piece> three = {{1, 10}, {2, 20}, {3, 40}};  // the first is bad
    struct Row {
        std::string ini;
        std::vector<double> values;
        size_t descriptions;
    };
    for (const Row& r : std::vector<Row>{
                 // Two keys of one type: the later one reports; both are listed.
                 {"[WeightResult]\nP=1\nQ=1\n" + desc("P", 0) + desc("Q", 0), {70}, 2},
                 {"[WeightResult]\nG=1\nB=1\n" + desc("G", 1) + desc("B", 2), {60, 10}, 2},
                 {"[WeightResult]\nO=1\nG=1\n" + desc("O", 3) + desc("G", 4), {10, 20, 40}, 2},
                 {"[WeightResult]\nG=1\nB=1\n" + desc("G", 4) + desc("B", 5), {20, 40}, 2},
                 {"[WeightResult]\nB=1\n" + desc("B", 5), {10}, 1},
         }) {
        auto node = Make<LinProbe>(objects + r.ini);
        Run(*node, three);
        // Type 0 is the sum of all objects, 1 of the good and 2 of the bad; 3, 4 and 5 list the
        // single weights of all, good and bad objects. Where a row asks for two of the listing
        // types, one of them reports, yet both are described.
        EXPECT_EQ(Results(), r.values) << r.ini;
        EXPECT_EQ(node->GetValueDescriptions().size(), r.descriptions) << r.ini;
    }
    // Object results carry the object conditions' weight limits.
    auto node = Make<LinProbe>(objects + "[WeightResult]\nO=1\n" + desc("O", 3));
    Run(*node, three);
    const ResultInfo& first = *image->GetResultInfos()[0];
    // One object condition gives one pair of limits; its first value is MinWeight of [A]. The
    // count is asserted first because the next line reads that pair.
    ASSERT_EQ(first.pairCount, 1);
    EXPECT_EQ(first.values[0], 5.0);
}

TEST_F(WeightTest, ManualWeightCheckRejectsAndMarksTheNextImage) {
    Write("Product.ini", "[Product]\nName=P\n");
    // Declared before the node that gets it as owner, so it is destroyed after the node.
    ImageProcessor stage(Folder(), L"Product.ini", &core, nullptr, 1);
    auto node = Make<LinProbe>(kLinear + kWide +
                                       "[WeightResult]\nR=1\nO=1\n[R]\nName=W\n"
                                       "Type=0\n[O]\nName=O\nType=3\n",
                               &stage);
    const int id = node->GetWeightDescription(0)->GetUniqueID();
    // -1 is what GetCheckRequest returns when nothing is requested, so a real description must
    // have another id.
    ASSERT_NE(id, -1);
    // Object weights do not take the check.
    stage.SetCheckRequest(node->GetWeightDescription(3)->GetUniqueID());
    EXPECT_FALSE(Weigh(*node, 100));
    stage.SetCheckRequest(id);
    // 100 is well within the limits and passed a moment ago, so the rejection comes from the check
    // request.
    EXPECT_TRUE(Weigh(*node, 100));
    EXPECT_TRUE(image->manualWeightCheck);
    // The request is used up by one image, so the next container passes again.
    EXPECT_EQ(stage.GetCheckRequest(), -1);
    EXPECT_FALSE(Weigh(*node, 100));
}

}  // namespace
