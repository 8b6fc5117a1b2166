// The statistic stage's work per image: 10 value statistics fed by 20 results, the run's
// reject statistic, the counters and the snapshots attached to the image. The peer feeds the
// same 20 values into 10 plain accumulators (count, sum, sum of squares, minimum, maximum).
// Both sides take the image and its results from the pools and give them back. No heap
// allocation per image after warm-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RefCntObject.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeStages.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/testsupport/TestCore.h"
#include "tessaro/stages/PipeStageKinds.h"
#include "tessaro/stages/StatisticProcessor.h"

// These pointers sit outside the unnamed namespace to have external linkage, and stay null so that
// no sink runs during the measurement.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kValues = 10;
// Twice kValues, so that r % kValues gives each value exactly two results per image.
constexpr int kResults = 20;

// Passes its input image on.
class PassNode : public TessaroNode {
public:
    PassNode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
        : TessaroNode(1, 1, iniPath, owner, core) {}
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info& type) override {
        return type == typeid(ImageData);
    }
    void Process(bool) override {
        RefCntObject* input = GetInput(0);
        // The same object becomes both input and output, so it gets a further reference before it
        // is handed on.
        input->AddRef();
        SetOutput(0, input);
    }
};

// Has the signature that RegisterNodeClass expects. The ports are ignored because PassNode fixes
// one input and one output itself.
TessaroNode* CreatePass(const std::wstring& path, ImageProcessor* owner, PipeCoreIfc* core,
                        const NodePorts&) {
    return new PassNode(path, owner, core);
}

// The least a Pipe needs from its lane: no batch manager, and outputs that do nothing and so add
// no time.
class BenchLane : public PipeLaneIfc {
public:
    std::wstring GetLaneName() override { return L"Lane"; }
    std::wstring GetLaneFilePath() override { return {}; }
    bool HasBatchManager() override { return false; }
    void GetBatchManagerArgs(std::wstring&, std::wstring&) override {}
    void RunOutputs(ImageInfo*) override {}
};

std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring s;
    for (char c : path.string()) s += c == '/' ? L'\\' : wchar_t(c);
    return s;
}

// A product of one node whose operator carries 10 values of the kinds the stage stamps.
std::wstring WriteProduct(const testsupport::ScratchFolder& scratch) {
    // The ini manager is set to the scratch folder before the first IniFile is made.
    GetIniManager(SystemForm(scratch.Path()));
    const std::wstring base = SystemForm(scratch.Path());
    IniFile node(base + L"\\node.ini");
    node.WriteInt(L"TessaroNode", L"Verbose", 0);
    // The ten values walk through the five pages twice: values 0 and 5 get page 5, values 4 and 9
    // get page 11. Their ids run from 100 to 109, the range used by Image and by the peer's index.
    const int pages[] = {5, 6, 7, 8, 11};
    for (int v = 0; v < kValues; ++v) {
        const std::wstring section = L"Value" + std::to_wstring(v);
        node.WriteInt(section, L"UniqueID", 100 + v);
        node.WriteInt(section, L"SetupPage", pages[v % 5]);
    }
    node.WriteFile();
    IniFile product(base + L"\\Product.ini");
    product.WriteString(L"Product", L"Name", L"Bench", true);
    product.WriteString(L"Node", L"Node1", L"Node1", true);
    // The class name before the comma must be the one under which Bench registers CreatePass; the
    // rest names the node file written above.
    product.WriteString(L"Node1", L"IniFile", L"GreaterThan,node.ini", true);
    product.WriteString(L"Node0Successors", L"Successor0", L"0,1,0", true);
    product.WriteString(L"Operator", L"Op1", L"Op1", true);
    product.WriteString(L"Op1", L"Name", L"Values", true);
    product.WriteString(L"Op1", L"NodeIDs", L"1", true);
    product.WriteFile();
    return base + L"\\Product.ini";
}

// Member order matters: scratch, core and lane come before pipe, which is given pointers to the
// latter two, so they are built first and destroyed last. The stage pointer is borrowed from the
// pipe.
struct Bench {
    testsupport::ScratchFolder scratch{"tessaro_stages_bench"};
    pipetest::TestCore core{1, 1, [](TessaroResourceServer& pools) {
                                pools.ReserveImages(8, 8, 8, 1);
                                pools.ReserveImageInfos(4, 1);
                                // Room for two full images of 20 results. The benchmark holds one
                                // image at a time, so the pool has a reserve.
                                pools.ReserveResultInfos(2 * kResults);
                                pools.ReserveStatisticInfos(2 * kValues);
                            }};
    BenchLane lane;
    std::unique_ptr<Pipe> pipe;
    StatisticProcessor* stage = nullptr;

    Bench() {
        // Node class and stages must be registered before the Pipe is built, since it creates them
        // from the product file.
        RegisterNodeClass(L"GreaterThan", &CreatePass);
        RegisterPipeStages();
        pipe = std::make_unique<Pipe>(WriteProduct(scratch), &core, 1, &lane, false);
        auto* node = dynamic_cast<TessaroNode*>(
                pipe->GetImageProcessor()->GetController().GetNodes().at(1));
        // Each description reads its section, Value0 to Value9, from the node's own ini file. A
        // node of another type leaves the pointer null and the loop does not run.
        for (int v = 0; node && v < kValues; ++v)
            node->AddValueDescription(new PhysicalValueDescription(
                    node->GetIniFile(), L"Value" + std::to_wstring(v), nullptr));
        // Null if the pipe has no statistic stage of this type; the benchmark tests this before
        // using it.
        stage = dynamic_cast<StatisticProcessor*>(pipe->GetStatisticProcessor());
    }
    ~Bench() {
        // The pipe goes first, while its stages are still registered. Then every kind is cleared,
        // because the registrations are global and would outlive this object.
        pipe.reset();
        for (int k = 0; k < int(StageKind::Count); ++k) RegisterStage(StageKind(k), nullptr);
    }
    // An image with two results per value, every tenth one rejected.
    ImageInfo* Image(int n) {
        // The caller owns the returned image and must call Release, which gives it and its results
        // back to the pools. Null means that no image record was free.
        ImageInfo* image = core.pools.GetImageInfo(true);
        if (!image) return nullptr;
        image->rejected = n % 10 == 0;
        for (int r = 0; r < kResults; ++r) {
            ResultInfo* result = core.pools.GetResultInfo();
            // An exhausted result pool leaves the image with fewer results instead of failing.
            if (!result) break;
            result->valueId = 100 + r % kValues;
            // Values cycle from 10 to 16 so that minimum, maximum and spread have something to
            // work on. For n = 3 and r = 13, 16 % 7 = 2 gives 12, filed under id 103.
            result->value = 10.0 + (n + r) % 7;
            result->secondValue = 1.0;
            image->AddResultInfo(result);
        }
        return image;
    }
};

struct Plain {
    // The minimum starts huge and the maximum hugely negative, so the first value replaces both.
    double count = 0, sum = 0, squares = 0, min = 1e300, max = -1e300;
};

void BM_StatisticStagePerImage(benchmark::State& state) {
    Bench bench;
    if (!bench.stage) {
        state.SkipWithError("no statistic stage");
        return;
    }
    int n = 0;
    // Uses n = 0 to 49, five of them rejected, so the reject statistic is exercised before
    // allocations are counted.
    for (int i = 0; i < 50; ++i) {  // warm-up: the statistics and their histograms exist
        ImageInfo* image = bench.Image(n++);
        bench.stage->Process(image);
        image->Release();
    }
    // Timed apart per iteration; allocations of this thread only (the database processor's
    // thread wakes on its own to send the machine state).
    using Clock = std::chrono::steady_clock;
    Plain plain[kValues];
    double oursS = 0, peerS = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        // The number n runs on through both sides: the stage gets 50, 52, 54 and so on, the peer
        // 51, 53, 55. Taking, filling and releasing the image are inside the timed span on both.
        ImageInfo* image = bench.Image(n++);
        bench.stage->Process(image);
        image->Release();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // Taken before the peer starts, so only the stage's side is counted.
        allocations += ThreadHeapAllocations() - before;
        oursS += s;
        state.SetIterationTime(s);

        t0 = Clock::now();
        image = bench.Image(n++);
        for (const ResultInfo* r : image->GetResultInfos()) {
            // Ids start at 100, so id 107 lands in slot 7. The offset must stay in step with Image
            // and WriteProduct, or the index leaves the array.
            Plain& p = plain[r->valueId - 100];
            p.count += r->secondValue;
            p.sum += r->value * r->secondValue;
            p.squares += r->value * r->value;
            p.min = std::min(p.min, r->value);
            p.max = std::max(p.max, r->value);
        }
        // Makes the compiler treat the sums as used; otherwise it could drop the loop and flatter
        // the peer.
        benchmark::DoNotOptimize(plain);
        image->Release();
        peerS += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double images = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["us_per_image"] = oursS / images * 1e6;
    state.counters["plain_us"] = peerS / images * 1e6;
    state.counters["vs_plain"] = peerS > 0 ? oursS / peerS : 0.0;
    // One image per iteration here, so the total needs no division by a batch size.
    ReportHeapAllocations(state, allocations);
    // Guards against a stage that let the images through without counting them, which would look
    // very fast.
    if (bench.stage->GetImageCount() <= 0) state.SkipWithError("no image counted");
}

}  // namespace

// Manual time reports the stage's span alone, leaving out the peer that runs in the same
// iteration.
BENCHMARK(BM_StatisticStagePerImage)->UseManualTime();
