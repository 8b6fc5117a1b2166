#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "ReplayHarness.h"

using namespace acqtest;

namespace {

class Factory : public Fixture {};

// Which entries of section AcquisitionAlg create an algorithm. Multi-view and the other
// algorithms are refused for now like unknown names.
TEST_F(Factory, CreatesOrRefusesEntries) {
    const struct {
        std::string entries;
        bool created;
        const char* message;
    } cases[] = {
            {"Acq1=containeracquisition\n", true, nullptr},
            {"P=PhotoEyeAcquisition\n", true, nullptr},
            {"B=BACKTOBACKACQUISITION\n", true, nullptr},
            {"D=DiagnosticAcquisition\n", true, nullptr},
            {"A=AcquisitionAlg\n", false, "WARNING: Invalid entry in Acquisition.ini: A!"},
            {"C=ClusterAcquisition\n", true, nullptr},
            {"Q1=QuadAcquisition\nQ2=QuadAcquisition\nD=DualViewAcquisition\n", false,
             "Error: Only QuadAcquisition (max. 4) or DualViewAcquisition (max. 2) allowed"},
            {"D1=DualViewAcquisition\nD2=DualViewAcquisition\nD3=DualViewAcquisition\n", false,
             "Error: Only QuadAcquisition (max. 4)"},
            {"Q1=QuadAcquisition\nQ2=QuadAcquisition\nQ3=QuadAcquisition\nQ4=QuadAcquisition\n"
             "Q5=QuadAcquisition\n",
             false, "Error: Only QuadAcquisition (max. 4)"},
            {"A=ContainerAcquisition\nB=ContainerAcquisition\n", false,
             "Error: Only QuadAcquisition (max. 4)"},
            {"D1=DualViewAcquisition\nD2=DualViewAcquisition\n", true, nullptr},
            {"D1=DualViewAcquisition\n", true, nullptr},
            {"", false, nullptr},
    };
    Machine(kDualMachine);
    Pools(kPixels, 70);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        testsupport::ClearAll();
        WriteAcquisition("[AcquisitionAlg]\n" + c.entries +
                         "[Acq1]\nMaxLinesPerObject=77\nImageBoundary=1\n");
        Create();
        const bool none = testsupport::HasTraceContaining("WARNING: No acquisition alg startet!");
        EXPECT_EQ(none, !c.created);
        EXPECT_EQ(CountEvents(43), c.created ? 0u : 1u);
        if (c.message) { EXPECT_TRUE(testsupport::HasTraceContaining(c.message)); }
        EXPECT_EQ(acq_->GetMaxImageWidth(), c.created ? uint32_t(kPixels) : 0u);
        acq_.reset();
    }
    // The class name matched without case reads the section named by the key.
    WriteAcquisition("[AcquisitionAlg]\nAcq1=containeracquisition\n[Acq1]\nMaxLinesPerObject=77\n"
                     "ImageBoundary=1\n");
    Create();
    EXPECT_EQ(acq_->GetMaxImageLines(), 79u);
    EXPECT_EQ(acq_->GetAlgorithmCount(), 1);
}

// A missing acquisition file is an empty one.
TEST_F(Factory, MissingFileStartsNothing) {
    Machine(kDualMachine);
    Pools(kPixels, 70);
    Create();
    EXPECT_TRUE(testsupport::HasTraceContaining("WARNING: No acquisition alg startet!"));
    EXPECT_EQ(CountEvents(43), 1u);
    EXPECT_EQ(acq_->GetAlgorithmCount(), 0);
}

class Dispatch : public Fixture {
protected:
    void Start(const std::string& acquisitionSection, bool enabled = true) {
        Machine(kSingleMachine);
        Pools(kPixels, 70, 8, 1);
        WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nMinLinesPerObject=1\n" +
                         acquisitionSection);
        Create(enabled);
    }
};

// With ShowTimes and blocks of 512 lines the first average-time note follows the 10th
// block (5120 lines), the next one the 20th.
TEST_F(Dispatch, ShowTimesAveragesOver5000Lines) {
    Start("[Acquisition]\nShowTimes=1\n");
    Stream s;
    s.Gap(512 * 9);
    Feed(*acq_, s, 512, false);
    EXPECT_EQ(testsupport::CountTraceContaining("Avg. time for line processing: "), 0u);
    Stream t;
    t.Gap(512 * 11);
    Feed(*acq_, t, 512, false);
    EXPECT_EQ(testsupport::CountTraceContaining("Avg. time for line processing: "), 2u);
}

// Blocks are dropped while the acquisition is not enabled.
TEST_F(Dispatch, DisabledDropsBlocks) {
    Start("", false);
    Stream s;
    s.Object(5, 10, 20, 5000).Gap(1);
    Feed(*acq_, s, 512, false);
    EXPECT_TRUE(Drain().empty());
    acq_->SetEnabled(true);
    Feed(*acq_, s, 512, false);
    EXPECT_EQ(Drain().size(), 1u);
}

// In the oscillating-belt test mode the direction flips with every pushed image; a stop
// block resets it.
TEST_F(Dispatch, OscillatingBeltTogglesPerImage) {
    Start("[OscillatingBeltMode]\nTestMode=1\nFrequencyDrive=1\n");
    Stream s;
    s.Object(5, 10, 20, 5000).Gap(1);
    EXPECT_EQ(acq_->GetBeltDirectionToggle(), 0u);
    Feed(*acq_, s, 512, false);
    EXPECT_EQ(acq_->GetBeltDirectionToggle(), 1u);
    Feed(*acq_, s, 512, false);
    EXPECT_EQ(acq_->GetBeltDirectionToggle(), 0u);
    Feed(*acq_, s, 512, false);
    Stop(*acq_);
    EXPECT_EQ(acq_->GetBeltDirectionToggle(), 0u);
    EXPECT_EQ(Drain().size(), 3u);
}

// A stop block makes the algorithm finish its pending object.
TEST_F(Dispatch, StopFinishesThePendingObject) {
    Start("");
    Stream s;
    s.Object(5, 10, 20, 5000);
    Feed(*acq_, s, 512, false);
    EXPECT_TRUE(Drain().empty());
    Stop(*acq_);
    EXPECT_EQ(Drain().size(), 1u);
}

// Every algorithm that closes images stamps them with the belt speed its lane gives: the
// core reads the board once per block for all its lanes.
class BeltSpeed : public Fixture {};

TEST_F(BeltSpeed, ClosedImagesTakeTheBeltSpeedOfTheLane) {
    Machine(kDualMachine);
    for (const char* algorithm :
         {"ContainerAcquisition", "ClusterAcquisition", "JustObjectsAcquisition"}) {
        SCOPED_TRACE(algorithm);
        acq_.reset();
        Pools(kPixels, 64, 6);
        WriteAcquisition(std::string("[AcquisitionAlg]\nA=") + algorithm +
                         "\n[A]\nImageBoundary=2\nMinLinesPerObject=3\nMaxLinesPerObject=60\n"
                         "ObjectThreshold=1000\nClusterSize=10\nBackgroundThreshold=100\n");
        Create();
        lane_.beltSpeed = 4321;
        lane_.beltSpeedAsks = 0;
        Stream s;
        s.Gap(3).Object(5, 50, 99, 6000).Gap(20).Object(5, 150, 199, 6000).Gap(20);
        Feed(*acq_, s, 512, true);
        const auto cuts = Drain();
        ASSERT_EQ(cuts.size(), 2u);
        for (const Cut& cut : cuts) EXPECT_EQ(cut.beltSpeed, 4321);
        EXPECT_EQ(lane_.beltSpeedAsks, 2);
    }
}

}  // namespace

namespace {

// Saves of the acquisition file on another thread while the line thread cuts: the
// algorithms are replaced only between blocks, every pushed image is whole, and at the
// end every record is back in its pool (checked by the fixture).
TEST_F(Dispatch, SavesWhileCutting) {
    Start("");
    const std::wstring path = Folder() + L"Acquisition.ini";
    std::atomic<bool> done{false};
    std::thread saver([&] {
        IniManager* manager = GetIniManager();
        for (int i = 0; i < 40 && !done; ++i) {
            IniFile* ini = manager->OpenFile(path);
            ini->WriteInt(L"A", L"MaxLinesPerObject", i % 2 ? 20 : 45);
            ini->WriteFile(true);
            manager->ReleaseFile(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Stream s;
    for (int i = 0; i < 20; ++i) s.Gap(3).Object(30, 10 + i, 40 + i, 5000);
    size_t images = 0;
    for (int pass = 0; pass < 15; ++pass) {
        Feed(*acq_, s, 64, false);
        for (const Cut& c : Drain()) {
            ++images;
            EXPECT_GE(c.lastLine, 2 * 10);
            EXPECT_EQ(c.objectPixels % 31, 0);  // whole rows of 31 object pixels
        }
    }
    done = true;
    saver.join();
    Stop(*acq_);
    DrainAll();
    EXPECT_GT(images, 0u);
}

}  // namespace
