// The object analyser: conditions, sums, counts, container and object rejects, marks and
// the object reason, on records from real pools.
#include <gtest/gtest.h>

#include "IniManager/IniFile.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"

using namespace analysistest;

namespace {

// Stands in for a node inside a pipe: with no owner to ask for the current image, it hands out
// whatever the test stored in image. The pointer is only borrowed here; the fixture releases it.
class Probe : public ObjectAnalyser {
public:
    Probe(const std::wstring& path, PipeCoreIfc* core)
        : ObjectAnalyser(1, 0, path, nullptr, core) {}
    ImageInfo* CurrentImage() override { return image; }
    ImageInfo* image = nullptr;
};

// Brace order is left, top, right, bottom, size, greySum. Coordinates are view columns and lines,
// before the detector offset is added.
struct Obj {
    int left, top, right, bottom;
    uint32_t size;
    double greySum;
};

class ObjectAnalyserTest : public LabelTest {
protected:
    void TearDown() override {
        // The image comes from the core's pools, so it goes back before the base fixture is torn
        // down. A test that releases it early must null the pointer or make a new image, or it
        // would be released twice.
        if (image) image->Release();
        LabelTest::TearDown();
    }
    std::unique_ptr<Probe> MakeAnalyser(const std::string& ini) {
        // Numbers the settings files across all tests of the process, so a test that makes several
        // nodes never has two of them sharing one ini file.
        static int counter = 0;
        std::string name = "oa" + std::to_string(++counter) + ".ini";
        Write(name, ini);
        path = cfgtest::SystemForm(File(name));
        return std::make_unique<Probe>(path, &core);
    }
    // An object image of 20 x 10 pixels, region columns 2..17, lines 1..8, two margin lines,
    // detector offset 5, belt position 100 + line.
    void MakeImage(bool container) {
        // Overwrites the pointer without releasing the old image, so a test that calls this twice
        // releases the first one itself.
        image = core.pools.GetImageInfoWithImages(1, 20, 10, 1, true);
        ImageData* v = image->GetImage(0);
        v->SetRegion(2, 1, 17, 8);
        v->boundaryLines = 2;
        v->pixelOffset = 5;
        for (int i = 0; i < 10; ++i) v->GetBeltPositions()[i] = 100 + i;
        image->containerReject = container;
    }
    void Run(Probe& node, const std::vector<Obj>& objects) {
        ObjectInfoList* list = core.pools.GetObjectInfoList();
        for (const Obj& o : objects) {
            ObjectInfo* info = core.pools.GetObjectInfo();
            info->left = o.left, info->top = o.top, info->right = o.right, info->bottom = o.bottom;
            info->size = o.size;
            info->greySum = o.greySum;
            // The measures that no test varies are set to zero, so that verdicts depend only on
            // the values in Obj.
            info->greySquareSum = 0;
            info->greyMin = info->greyMax = 0;
            info->highGreyMin = info->highGreyMax = 0;
            info->highGreySum = 0;
            info->poreCount = 0;
            list->Add(info);
        }
        // Must be set before SetInput, because the analysis runs inside that call; the tests read
        // the results straight after it.
        node.image = image;
        node.SetInput(0, list);
        list->Release();
    }
    // One flag per object in the node's own order, 1 for an object that met a condition, or for
    // any object when there are none.
    std::vector<int> GoodFlags(const Probe& node) {
        std::vector<int> out;
        for (auto* d : node.GetObjects()) out.push_back(d->selected);
        return out;
    }
    ImageInfo* image = nullptr;
    std::wstring path;
};

const std::vector<Obj> kThree = {{3, 1, 4, 3, 0, 0}, {6, 3, 8, 4, 3, 30}, {10, 4, 12, 6, 4, 50}};

TEST_F(ObjectAnalyserTest, ObjectConditions) {
    struct Row {
        const char* ini;
        std::vector<int> good;
    };
    // In the two-condition row, A takes only the third object (size 4) and B only the second (left
    // 6). The MinWeight row lets size 0 through but still refuses all three, as Run gives no
    // object a weight.
    for (const Row& r : std::vector<Row>{
                 {"", {1, 1, 1}},
                 {"[ObjectCondition]\nA=1\n", {0, 1, 1}},  // MinSize 1 by default
                 {"[ObjectCondition]\nA=1\n[A]\nMinSize=4\n", {0, 0, 1}},
                 // Either of two conditions; bounds inclusive.
                 {"[ObjectCondition]\nA=1\nB=1\n[A]\nMinSize=4\nMaxSize=4\n[B]\nMaxLeft=6\n"
                  "MinLeft=6\n",
                  {0, 1, 1}},
                 {"[ObjectCondition]\nA=1\n[A]\nMinSize=0\nMinWeight=0.5\n", {0, 0, 0}},
                 {"[ObjectCondition]\nA=1\n[A]\nMinGrayValueAvg=10\nMaxGrayValueAvg=12.5\n",
                  {0, 1, 1}}}) {
        auto node = MakeAnalyser(r.ini);
        MakeImage(true);
        Run(*node, kThree);
        EXPECT_EQ(GoodFlags(*node), r.good) << r.ini;
        image->Release();
        // Keeps TearDown from releasing the last row's image again.
        image = nullptr;
    }
}

TEST_F(ObjectAnalyserTest, SumsAverageUnsignedMeasuresAsIntegers) {
    auto node = MakeAnalyser("[ObjectCondition]\nA=1\n");
    MakeImage(false);
    Run(*node, kThree);
    const ObjectInfoSum& good = node->GetGoodSum();
    EXPECT_EQ(good.count, 2u);
    // Sizes 3 and 4 add up to 7, and 7/2 in integers is 3, not 3.5. The grey average below is a
    // true floating-point mean, 11.25.
    EXPECT_EQ(good.GetAvgSize(), 3.0);
    EXPECT_EQ(good.GetAvgGrayValueAvg(), (10.0 + 12.5) / 2);
    // The first object starts further left, at 3, but it is bad and must not enter the good sum.
    EXPECT_EQ(good.umin[ObjectInfoSum::Left], 6u);
    EXPECT_EQ(good.umax[ObjectInfoSum::Right], 12u);
    EXPECT_EQ(node->GetBadSum().count, 1u);
    EXPECT_EQ(node->GetAllSum().count, 3u);
}

TEST_F(ObjectAnalyserTest, SetConditionWithoutObjects) {
    ObjectInfoSum empty;
    auto none1 = MakeAnalyser("");
    // With no set condition the answer follows RejectGoodSet: false when the key is left out, true
    // when it is 0.
    EXPECT_FALSE(none1->MatchesSetCondition(empty));
    auto none0 = MakeAnalyser("[ObjectAnalyser]\nRejectGoodSet=0\n");
    EXPECT_TRUE(none0->MatchesSetCondition(empty));
    // All aggregates of an empty set are 0.
    auto lower0 = MakeAnalyser("[SetCondition]\nS=1\n");
    EXPECT_TRUE(lower0->MatchesSetCondition(empty));
    auto needs = MakeAnalyser("[SetCondition]\nS=1\n[S]\nMinAllObjectsAvgSize=1\n");
    // The average size of an empty set counts as 0, which is below the wanted 1.
    EXPECT_FALSE(needs->MatchesSetCondition(empty));
}

TEST_F(ObjectAnalyserTest, ReadsAtMost64ConditionsAndWritesThemBack) {
    std::string ini = "[ObjectCondition]\n";
    // C0 to C64 are 65 names, one more than the node takes, so C64 must be dropped.
    for (int i = 0; i < 65; ++i) ini += "C" + std::to_string(i) + "=1\n";
    ini += "[C0]\nMaxGrayValueAvg=0.1\n";
    auto node = MakeAnalyser(ini);
    EXPECT_EQ(node->GetObjectConditionCount(), 64);
    node->WriteSettings();
    IniFile* f = node->GetIniFile();
    // The double nearest to 0.1 written with 20 decimals, enough to read back the same value.
    EXPECT_STREQ(f->ReadString(L"C0", L"MaxGrayValueAvg", L""), L"0.10000000000000000555");
    // C63 is the last condition kept. It had no section in the file, so the value shows that
    // defaults are written out too.
    EXPECT_STREQ(f->ReadString(L"C63", L"MinSize", L""), L"1");
    EXPECT_EQ(f->GetKeyCount(L"C64"), 0);
}

TEST_F(ObjectAnalyserTest, ContainerRejectWithObjectReason) {
    auto node = MakeAnalyser(
            "[ObjectAnalyser]\nRejectGoodSet=0\nCreateObjectReasons=1\nObjectReasonIdx=4\n"
            "RejectBank=2\n[ObjectCondition]\nA=1\n[SetCondition]\nS=1\n[S]\n"
            "MinAllObjectsCount=3\nMaxAllObjectsCount=3\n");
    MakeImage(true);
    // An earlier reason with another index; the node's own reason is expected in front of it, at
    // position 0.
    image->AddRejectReason(5, 9, 9);
    Run(*node, kThree);
    // The set limits count good objects: two are good where exactly three are wanted, so the set
    // fails. RejectGoodSet=0 turns that into one reject for the whole region, not one per object.
    ASSERT_EQ(image->GetRejectInfos().size(), 1u);
    const RejectInfo& r = *image->GetRejectInfos()[0];
    // Region column 2 plus detector offset 5; the end is 17 + 5 = 22.
    EXPECT_EQ(r.xStart, 7);
    EXPECT_EQ(r.xEnd, 22);
    EXPECT_EQ(r.startBeltPosition, 103);  // line 1 + 2 margin lines
    EXPECT_EQ(r.endBeltPosition, 106);
    EXPECT_EQ(r.rejectBank, 2);
    EXPECT_TRUE(image->rejected);
    ASSERT_EQ(image->GetRejectReasons().size(), 2u);
    const auto& reason = image->GetRejectReasons()[0];
    EXPECT_EQ(std::make_tuple(reason.reasonId, reason.missingObjects, reason.objectCount),
              std::make_tuple(4, 1, 1));
    EXPECT_EQ(image->GetImage(0)->GetDisplayInfos().size(), 2u);
    // A second node with the same reason index keeps the first reason.
    auto second = MakeAnalyser("[ObjectAnalyser]\nCreateObjectReasons=1\nObjectReasonIdx=4\n");
    Run(*second, kThree);
    EXPECT_EQ(image->GetRejectReasons()[0].missingObjects, 1);
}

TEST_F(ObjectAnalyserTest, ObjectModeRejectsTheBadObjectsAndMarksTheUsedOnes) {
    auto node = MakeAnalyser("[ObjectCondition]\nA=1\n[A]\nMinSize=4\n");
    MakeImage(false);
    Run(*node, kThree);
    const auto& rejects = image->GetRejectInfos();
    ASSERT_EQ(rejects.size(), 2u);
    // The first object's Top lies in the margin: no belt position.
    EXPECT_EQ(std::make_tuple(rejects[0]->xStart, rejects[0]->startBeltPosition,
                              rejects[0]->endBeltPosition),
              std::make_tuple(8, -1, 103));
    // Columns 6 to 8 plus offset 5.
    EXPECT_EQ(std::make_tuple(rejects[1]->xStart, rejects[1]->xEnd, rejects[1]->size),
              std::make_tuple(11, 13, 3));
    EXPECT_TRUE(image->rejected);
    EXPECT_FALSE(image->containerReject);
    const auto& marks = image->GetImage(0)->GetDisplayInfos();
    ASSERT_EQ(marks.size(), 1u);
    // Marks use view coordinates, so left stays 10 with no detector offset added.
    EXPECT_EQ(std::make_tuple(marks[0]->left, marks[0]->top, marks[0]->objectSize),
              std::make_tuple(10, 4, 4));
}

TEST_F(ObjectAnalyserTest, EmptyImageIsMarkedOverItsRegion) {
    auto node = MakeAnalyser("[ObjectAnalyser]\nRejectGoodSet=0\n[SetCondition]\nS=1\n[S]\n"
                             "MinAllObjectsCount=1\n");
    MakeImage(true);
    Run(*node, {});
    ASSERT_EQ(image->GetRejectInfos().size(), 1u);
    const auto& marks = image->GetImage(0)->GetDisplayInfos();
    ASSERT_EQ(marks.size(), 1u);
    // The tuple order is left, top, bottom, right. Unlike the belt window of a reject, the mark
    // covers the full region, margin lines included.
    EXPECT_EQ(std::make_tuple(marks[0]->left, marks[0]->top, marks[0]->bottom, marks[0]->right),
              std::make_tuple(2, 1, 8, 17));
}

TEST_F(ObjectAnalyserTest, RejectOnUnusedObjectsAndLearningPasses) {
    auto node = MakeAnalyser("[ObjectAnalyser]\nRejectOnUnusedObjects=1\nRejectGoodSet=0\n"
                             "[ObjectCondition]\nA=1\n");
    MakeImage(true);
    Run(*node, kThree);
    // With no set condition and RejectGoodSet=0 the set itself passes, so this reject comes from
    // the one object that failed condition A.
    EXPECT_EQ(image->GetRejectInfos().size(), 1u);
    image->Release();
    MakeImage(true);
    node->StartAutoLearn(1, nullptr);
    // The node still points at the released image until this line, so it has to come before
    // SetInput.
    node->image = image;
    ObjectInfoList* list = core.pools.GetObjectInfoList();
    node->SetInput(0, list);
    list->Release();
    // While learning, an input leaves no rejects, results or marks on the image.
    EXPECT_TRUE(image->GetRejectInfos().empty());
    EXPECT_TRUE(image->GetResultInfos().empty());
    EXPECT_TRUE(image->GetImage(0)->GetDisplayInfos().empty());
}

}  // namespace
