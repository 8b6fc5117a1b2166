#pragma once
// Fixtures of the pipe tests: the test core (TestCore.h), a lane that records its outputs,
// one configurable test node type bound to several rows of the node-type table, product
// files written as text, and object images from real pools.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/pipe/testsupport/TestCore.h"

class ImageInfo;

namespace pipetest {

class TestLane : public PipeLaneIfc {
public:
    std::wstring GetLaneName() override { return L"Lane A"; }
    std::wstring GetLaneFilePath() override { return L"C:\\lane\\lane.ini"; }
    bool HasBatchManager() override { return false; }
    void GetBatchManagerArgs(std::wstring&, std::wstring&) override {}
    void RunOutputs(ImageInfo* image) override;
    std::vector<int> outputs;  // running numbers, in order
    std::mutex lock;
};

// What the test nodes did, in order: "N<id>" per execution.
std::vector<std::string> RunLog();
void ClearRunLog();

// A node of one input and one output (or the ports the factory computed) that passes its
// input image on. Settings of its own in [Test]: Deferred, Meet (waits until two meeting
// nodes run at once, for at most 5 s), LoseOutput (reports a lost output and delivers
// nothing), Repeat (asks the image stage for one more pass on the first one), Reject (rejects
// its image on bank 2), Throw (throws from its work), ThrowOnRead (throws from reading its
// settings). The image's barcode asks for more: "P<bank>" and "N<bank>" request a
// reject of the previous or next product, "R" rejects the image.
class TestNode : public TessaroNode {
public:
    TestNode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
             const NodePorts& ports);
    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void Process(bool learning) override;
    void ApplySensitivity(double percent) override { applied.push_back(percent); }

    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);
    // Two inputs, one output (bound to Difference and CombineNode).
    static TessaroNode* CreateTwoInputs(const std::wstring& iniPath, ImageProcessor* owner,
                                        PipeCoreIfc* core, const NodePorts& ports);
    static std::atomic<int> meetings;  // meetings that happened in time

    std::vector<double> applied;
    bool lastLearning = false;
    NodePorts ports;

private:
    bool meet_ = false;
    bool loseOutput_ = false;
    bool repeat_ = false;
    bool reject_ = false;
    bool rejectSetting_ = false;
    std::vector<std::wstring> marks_;  // display marks put on view 0, by name
    bool throw_ = false;
    int passes_ = 0;
};

// Binds the test node to the rows GreaterThan, MorphPeak, EdgeDetect, QuadFilter,
// LabelObjects, ObjectInfoJoin, OutlierReduction and ObjectAnalyser, and its two-input form
// to Difference and CombineNode.
void RegisterTestNodes();

// An object image from the pools with `views` views, each with a region of lines 2..9 and
// columns 1..6 in a 8x12 image, belt positions 100 + line; views listed in `empty` keep
// the empty region.
ImageInfo* MakeImage(TessaroResourceServer& pools, int views, std::vector<int> empty = {});

// A scratch folder with a product file built from node lines: each entry "id:type" and
// links "from.output>to.input" (0 is the start node).
class ProductTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes Product.ini with the nodes and links, and one ini file per node; "id:" gives a
    // [Node] key without its section.
    void WriteProduct(const std::vector<std::string>& nodes, const std::vector<std::string>& links,
                      const std::string& extra = "");
    std::wstring ProductPath() const { return cfgtest::SystemForm(File("Product.ini")); }
    std::wstring ProductFolder() const { return Folder(); }
};

}  // namespace pipetest
