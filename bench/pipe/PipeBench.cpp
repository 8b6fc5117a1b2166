// Images per second through a product graph of 20 trivial nodes: a root, eight branches,
// a tree of joins and a tail of four. Sequential (the lane's thread runs every node) and
// parallel (every node whose inputs are complete is a request on the controller's pool).
// The peer runs the same 20 steps as plain calls in the same order; the ratio says what the
// graph machinery costs. No heap allocation per image after warm-up in either mode.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RefCntObject.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/pipe/testsupport/TestCore.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kNodes = 20;

// Passes input 0 on; a join has two inputs.
class TrivialNode : public TessaroNode {
public:
    TrivialNode(int inputs, const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
        : TessaroNode(inputs, 1, iniPath, owner, core) {}
    const std::type_info& GetInputType(int) override { return typeid(ImageData); }
    bool HasOutputType(int, const std::type_info& type) override {
        return type == typeid(ImageData);
    }
    void Process(bool) override {
        RefCntObject* input = GetInput(0);
        input->AddRef();
        SetOutput(0, input);
    }
};

TessaroNode* CreatePass(const std::wstring& path, ImageProcessor* owner, PipeCoreIfc* core,
                        const NodePorts&) {
    return new TrivialNode(1, path, owner, core);
}
TessaroNode* CreateJoin(const std::wstring& path, ImageProcessor* owner, PipeCoreIfc* core,
                        const NodePorts&) {
    return new TrivialNode(2, path, owner, core);
}

// One lane, the PC's processors, the records of one object image in work.
struct BenchCore : pipetest::TestCore {
    BenchCore()
        : TestCore(1, 0, [](TessaroResourceServer& pools) {
              pools.ReserveImages(4, 64, 64, 1);
              pools.ReserveImageInfos(2, 1);
          }) {}
};

std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring s;
    for (char c : path.string()) s += c == '/' ? L'\\' : wchar_t(c);
    return s;
}

// Node 1 is the root; 2..9 its branches; 10..13, 14..15 and 16 join them pairwise;
// 17..20 follow in a chain.
std::wstring WriteProduct() {
    static const testsupport::ScratchFolder scratch("tessaro_pipe_bench");
    static const std::filesystem::path folder = [] {
        GetIniManager(SystemForm(scratch.Path()));
        return scratch.Path();
    }();
    const std::wstring base = SystemForm(folder);
    IniFile node(base + L"\\node.ini");
    node.WriteInt(L"TessaroNode", L"Verbose", 0);
    node.WriteFile();
    IniFile product(base + L"\\Product.ini");
    product.WriteString(L"Product", L"Name", L"Bench", true);
    std::map<int, int> keysOf;  // successor keys per node, numbered from 0
    auto link = [&](int from, int to, int input) {
        wchar_t section[32], key[24], value[32];
        swprintf(section, 32, L"Node%dSuccessors", from);
        swprintf(key, 24, L"Successor%d", keysOf[from]++);
        swprintf(value, 32, L"0,%d,%d", to, input);
        product.WriteString(section, key, value, true);
    };
    for (int id = 1; id <= kNodes; ++id) {
        wchar_t key[16], value[64];
        swprintf(key, 16, L"Node%d", id);
        product.WriteString(L"Node", key, key, true);
        const bool join = id >= 10 && id <= 16;
        swprintf(value, 64, L"%ls,node.ini", join ? L"CombineNode" : L"GreaterThan");
        product.WriteString(key, L"IniFile", value, true);
    }
    link(0, 1, 0);
    for (int b = 2; b <= 9; ++b) link(1, b, 0);
    for (int j = 0; j < 4; ++j) {
        link(2 + 2 * j, 10 + j, 0);
        link(3 + 2 * j, 10 + j, 1);
    }
    link(10, 14, 0);
    link(11, 14, 1);
    link(12, 15, 0);
    link(13, 15, 1);
    link(14, 16, 0);
    link(15, 16, 1);
    for (int id = 16; id < kNodes; ++id) link(id, id + 1, 0);
    product.WriteFile();
    return base;
}

// The peer: the same 20 steps (hand the record on, let it go after the image) as plain
// calls through the same kind of virtual step.
struct PlainStep {
    virtual ~PlainStep() = default;
    virtual RefCntObject* Run(RefCntObject* input) {
        input->AddRef();
        return input;
    }
};

double PlainImage(PlainStep* const* steps, RefCntObject* view) {
    RefCntObject* outputs[kNodes];
    for (int i = 0; i < kNodes; ++i) outputs[i] = steps[i]->Run(view);
    for (RefCntObject* output : outputs) output->Release();
    return 0.0;
}

void RunGraph(benchmark::State& state, bool parallel) {
    RegisterNodeClass(L"GreaterThan", &CreatePass);
    RegisterNodeClass(L"CombineNode", &CreateJoin);
    const std::wstring folder = WriteProduct();
    BenchCore core;
    ImageProcessor stage(folder, L"Product.ini", &core, nullptr, 1);
    if (!stage.IsGraphOk() || stage.GetController().GetNodes().size() != size_t(kNodes)) {
        state.SkipWithError("graph not loaded");
        return;
    }
    ImageInfo* image = core.pools.GetImageInfo(true);
    image->GetImage(0)->SetRegion(0, 0, 63, 63);

    // Warm-up: the pool's workers start and serve requests (whatever they allocate for
    // themselves happens now, not in the measured loop), the request free list fills.
    stage.GetController().SetParallel(true);
    for (int i = 0; i < 200; ++i) stage.Process(image);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stage.GetController().SetParallel(parallel);
    for (int i = 0; i < 200; ++i) stage.Process(image);
    const uint64_t before = HeapAllocations();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) stage.Process(image);
    const double graphS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReportHeapAllocations(state, HeapAllocations() - before);

    PlainStep plain[kNodes];
    PlainStep* steps[kNodes];
    for (int i = 0; i < kNodes; ++i) steps[i] = &plain[i];
    benchmark::DoNotOptimize(steps);
    const auto plainStart = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < state.iterations(); ++i) {
        PlainImage(steps, image->GetImage(0));
        benchmark::ClobberMemory();
    }
    const double plainS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - plainStart).count();

    const double images = static_cast<double>(state.iterations());
    state.counters["images_per_s"] = images / graphS;
    state.counters["plain_images_per_s"] = images / plainS;
    state.counters["ratio_to_plain"] = graphS / plainS;
    image->Release();
}

void BM_Graph20Sequential(benchmark::State& state) { RunGraph(state, false); }
void BM_Graph20Parallel(benchmark::State& state) { RunGraph(state, true); }

BENCHMARK(BM_Graph20Sequential)->UseRealTime();
BENCHMARK(BM_Graph20Parallel)->UseRealTime();

}  // namespace
