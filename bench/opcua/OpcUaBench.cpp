// Image results of one lane through the OPC UA front to a subscribed node-opcua client: the
// images per second the front and its link take (a fast lane gives about 100), against a
// plain baseline that only writes the same number of value updates to a socket pair. The last
// values must reach the client.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <memory>

#include "platform/opcua/tests/OpcUaTestRig.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/OpcServer.h"

namespace {

// Stands in for the plant core with one lane and one pipe, so that the server front can be driven
// without a running machine. When the front registers its client callback, the core stores
// function and context, and the benchmark then calls that function directly with an image record,
// as an image event. The address of the core serves as the non-null handle; nothing in this class
// uses it as a worker. The other queries answer with false, zero or an empty list, and the
// remaining calls do nothing.
class BenchCore final : public PlantCore {
public:
    int32_t GetLaneCount() override { return 1; }
    bool TryEnterCore() override { return true; }
    void LeaveCore() override {}
    bool GetLaneView(int, plant::LaneView&) override { return false; }
    bool GetLaneCurrentSetup(int, int32_t&, int32_t&) override { return false; }
    int32_t GetCurrentProductIds(int, int32_t*, int32_t) override { return 0; }
    int GetLanePipeCount(int) override { return 1; }
    bool ResetLanePipe(int, unsigned) override { return false; }
    bool SwitchLaneSetup(int, int) override { return false; }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int, LaneFn, void*) override {}
    void RemoveLaneCallback(int, LaneFn) override {}
    ClientCallbackWorker* AddClientCallback(int, unsigned, ClientFn fn, int32_t,
                                            void* context) override {
        client = fn;
        clientContext = context;
        return reinterpret_cast<ClientCallbackWorker*>(this);
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker*) override { return true; }
    bool GetPipeCounts(int, unsigned, int32_t&, int32_t&) override { return false; }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 0; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        return {};
    }
    ClientFn client = nullptr;
    void* clientContext = nullptr;
};

void BM_OpcUaImageResults(benchmark::State& state) {
    opcuatest::ServerFiles files;
    opcuatest::Client client;
    // The client's certificate has to be trusted before the server starts and the client connects.
    if (!files.TrustClient(client)) return state.SkipWithError("no client certificate");
    BenchCore core;
    const std::string iniName = "opc.ini";
    { std::ofstream(files.folder / iniName) << ""; }
    NorvoOPCServer front(core, files.folder.SystemPath() + L"\\" + plat::Utf8ToWide(iniName), 1,
                         true);
    front.SetConfigFile(files.config);
    // A successful start is not enough: without a registered callback the loop below would call a
    // null function.
    if (front.Start() != 0 || !core.client) return state.SkipWithError("no server");
    if (files.Connect(client).contains("error")) return state.SkipWithError("no session");
    const std::string node =
            "ns=" + std::to_string(OPC::NamespaceIndex()) + ";s=GvLane1.ThroughputNo";
    // Subscribed before the first image, so that the updates of the whole loop travel over the
    // link.
    client.Ok({{"op", "subscribeValue"}, {"node", node}});
    ImageInfo image;
    image.productName = L"Beef";
    image.barcode = L"4006381333931";
    image.batchStartTime = {2026, 12, 4, 17, 8, 30, 0, 0};
    int32_t count = 0;
    const auto ours = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The count differs for every image, so each one changes the subscribed value, and the
        // last count identifies the last image.
        image.productCount = ++count;
        // Runs through 80.00 to 80.99 and repeats after 100 images; image 250 gives 80.50.
        image.chemicalLean = 80.0 + (count % 100) * 0.01;
        core.client(plant::kImageEvent, &image, core.clientContext);
    }
    // Every value taken in, and the last one read back by the client.
    if (!front.GetApplication()->getUaServer()->sync(60000)) return state.SkipWithError("no sync");
    // Taken after the sync, so this time also covers the updates still queued when the loop ended.
    const double oursSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - ours).count();
    const auto last = client.Ok({{"op", "read"}, {"node", node}});
    // A reply without a value yields -1, which no count can equal, and therefore counts as a
    // failure too.
    if (last.value("v", -1) != count) state.SkipWithError("the last value did not arrive");
    // This rate covers only the benchmark loop, that is, the time in which the front accepts
    // images. The counter images_per_s_through_link uses the longer time including the sync.
    state.counters["images_per_s"] =
            benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
    client.Ok({{"op", "close"}});

    // Baseline: the same number of value lines written to a socket pair and read.
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    const std::string line(120, 'x');
    const auto start = std::chrono::steady_clock::now();
    // The reader needs its own thread: a socket buffer is limited, and the writes below would
    // block for good once it is full.
    std::thread reader([&] {
        char buffer[65536];
        size_t total = 0;
        // Fifteen lines of 121 bytes stand for one image; 5000 images make 9075000 bytes. The
        // writer has to use the same numbers, or the reader would wait for bytes that never come.
        const size_t want = static_cast<size_t>(count) * 15 * (line.size() + 1);
        while (total < want) {
            const ssize_t n = read(pair[1], buffer, sizeof buffer);
            // An end of the stream or an error ends the thread, so that the join cannot hang on
            // it.
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
    });
    for (int32_t i = 0; i < count * 15; ++i) {
        const std::string l = line + "\n";
        [[maybe_unused]] auto n = write(pair[0], l.data(), l.size());
    }
    // Joining before the sockets are closed lets the reader take in everything, and the baseline
    // time includes that.
    reader.join();
    close(pair[0]);
    close(pair[1]);
    const double baseline =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (baseline > 0) state.counters["vs_socketpair"] = oursSeconds / baseline;
    state.counters["images_per_s_through_link"] = count / oursSeconds;
}
// The fixed iteration count also sets the size of the baseline, since both use the same count.
BENCHMARK(BM_OpcUaImageResults)->Unit(benchmark::kMicrosecond)->Iterations(5000)->UseRealTime();

}  // namespace
