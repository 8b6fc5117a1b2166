// The barcode dispatcher and the barcode reject on records from real pools.
#include <gtest/gtest.h>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/nodes/analysis/BarcodeNodes.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/pipe/ImageProcessor.h"

using namespace analysistest;
using testsupport::HasTraceContaining;

namespace {

// Nodes ask their stage for the current record, and this one answers with whatever the test put
// into current. It takes no reference; the fixture owns the record and releases it.
class BarcodeStage : public ImageProcessor {
public:
    BarcodeStage(const std::wstring& folder, PipeCoreIfc* core)
        : ImageProcessor(folder, L"Product.ini", core, nullptr, 1) {}
    ImageInfo* GetCurrentInfo() override { return current; }
    ImageInfo* current = nullptr;
};

// Records the output the dispatcher filled, before the graph lets the outputs go.
class DispatchProbe : public BarcodeDispatcher {
public:
    using BarcodeDispatcher::BarcodeDispatcher;
    void Process(bool learning) override {
        BarcodeDispatcher::Process(learning);
        // Reset first, so an image that filled no output shows as -1 and not as the result of the
        // run before. If several outputs were filled, the highest index would remain.
        routed = -1;
        for (int i = 0; i < GetOutputCount(); ++i)
            if (GetOutput(i)) routed = i;
    }
    int routed = -1;
};

class BarcodeNodeTest : public cfgtest::ConfigFolderTest {
protected:
    // The order matters: the pools need their reserves before a record is taken, and Product.ini
    // must exist before the stage is built on it. The sinks are cleared last, so traces of the
    // set-up cannot satisfy a test.
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        core.pools.ReserveImageInfos(2, 1);
        core.pools.ReserveImages(2, 20, 12, 1);
        core.pools.ReserveDisplayInfos(4);
        core.pools.ReserveRejectInfos(4);
        Write("Product.ini", "[Product]\nName=P\n");
        stage = std::make_unique<BarcodeStage>(Folder(), &core);
        stage->current = core.pools.GetImageInfoWithImages(1, 20, 12, 1, true);
        stage->current->GetImage(0)->SetRegion(2, 3, 15, 9);
        testsupport::ClearAll();
    }
    // The record goes back while its pools in core still exist; core is a member and outlives this
    // method.
    void TearDown() override {
        if (stage->current) stage->current->Release();
        stage.reset();
        cfgtest::ConfigFolderTest::TearDown();
    }
    // A running number gives every node its own file, so settings of one case cannot leak into the
    // next.
    std::wstring Ini(const std::string& text) {
        const std::string name = "n" + std::to_string(++files) + ".ini";
        Write(name, text);
        return cfgtest::SystemForm(File(name));
    }
    // Runs the node on view 0 with the barcode.
    void Run(Node& node, const std::wstring& barcode) {
        stage->current->barcode = barcode;
        node.SetInput(0, stage->current->GetImage(0));
    }

    TestCore core;
    std::unique_ptr<BarcodeStage> stage;
    int files = 0;
};

TEST_F(BarcodeNodeTest, DispatcherRoutesByThePartOfTheBarcode) {
    DispatchProbe node(Ini("[TessaroNode]\nVerbose=1\n[BarcodeDispatcher]\nBarcodePos=2\n"
                           "BarcodeDigits=3\n[DispatcherSettings]\nA=\nX=\nY=\n"
                           "[A]\nBarcode=ABC\n[X]\nBarcode=XYZ\n[Y]\nBarcode=XYZ\n"),
                       stage.get(), &core, NodePorts{1, 1, 4, 4});
    node.ReadSettings();
    node.SetName(L"Disp");
    struct Case {
        const wchar_t* barcode;
        int output;
    };
    // Three characters from position 2 are compared: "00XYZ9" gives XYZ, which both X and Y carry,
    // and the earlier entry X wins with output 2. "00XY" leaves only XY and "00xyz9" differs in
    // case, so both fall to output 0, as the empty barcode does.
    for (const Case& c : {Case{L"00XYZ9", 2}, Case{L"00XY", 0}, Case{L"11ABC", 1},
                          Case{L"00xyz9", 0}, Case{L"", 0}}) {
        Run(node, c.barcode);
        EXPECT_EQ(node.routed, c.output) << c.barcode;
        EXPECT_EQ(std::wstring(stage->current->GetImage(0)->GetName()),
                  L"Disp Output " + std::to_wstring(c.output));
    }
    EXPECT_TRUE(HasTraceContaining("BarcodeDispatcher: routing barcode=XYZ to output 2"));
    EXPECT_TRUE(HasTraceContaining(
            "WARNING: BarcodeDispatcher found unknown barcode=00XY, routed to output 0"));
}

TEST_F(BarcodeNodeTest, RejectOnBarcodeRejectsTheContainer) {
    struct Case {
        std::string ini;
        const wchar_t* barcode;
        bool rejected;
    };
    const std::string twelve = "[RejectOnBarcode]\nBarcode=12\nBarcodeDigits=2\nRejectBank=3\n";
    // With two digits, "123" is cut to "12" and matches, while "13" does not. An empty barcode
    // passes unless RejectEmptyBarcode is set or the configured Barcode is empty too.
    const Case cases[] = {
            {twelve, L"123", true},
            {twelve, L"13", false},
            {twelve, L"", false},
            {twelve + "RejectEmptyBarcode=1\n", L"", true},
            {"[RejectOnBarcode]\nBarcodePos=2\n", L"AB", true},    // empty part, empty Barcode
            {"[RejectOnBarcode]\nBarcodePos=2\n", L"ABC", false},  // part "C"
    };
    for (const Case& c : cases) {
        RejectOnBarcode node(Ini(c.ini + "Verbose=1\n"), stage.get(), &core);
        node.ReadSettings();
        // All cases share one record. The flag is cleared for each of them, but reject records
        // pile up, so they are counted against the number before the run.
        stage->current->rejected = false;
        const size_t before = stage->current->GetRejectInfos().size();
        Run(node, c.barcode);
        EXPECT_EQ(stage->current->rejected.load(), c.rejected) << c.ini;
        EXPECT_EQ(stage->current->GetRejectInfos().size(), before + (c.rejected ? 1 : 0));
    }
    const RejectInfo* reject = stage->current->GetRejectInfos()[0];
    EXPECT_EQ(reject->rejectBank, 3);
    // Three of the six cases reject, and each reject also leaves one display record on the image.
    EXPECT_EQ(stage->current->GetImage(0)->GetDisplayInfos().size(), 3u);
    EXPECT_TRUE(HasTraceContaining("rejecting container on bank 3."));

    // No reject record: the line and event 13; the node tells the image stage.
    RejectOnBarcode node(Ini(twelve), stage.get(), &core);
    node.ReadSettings();
    // Without pools the node cannot get a reject record. The switch is put back right after the
    // run, so only this one image meets the shortage.
    core.hasPools = false;
    stage->current->rejected = false;
    Run(node, L"12");
    core.hasPools = true;
    EXPECT_FALSE(stage->current->rejected.load());
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: RejectOnBarcode: Out of memory! (RejectInfos). Possible loss of reject!"));
    bool raised = false;
    for (const auto& e : testsupport::Events()) raised |= e.code == 13;
    EXPECT_TRUE(raised);
}

}  // namespace
