// Object images per second through the pools: take an ImageInfo with two views, attach ten
// objects, release it all. Counts heap allocations after warm-up; there must be none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "Base/Trace.h"
#include "bench/support/HeapCount.h"
#include "bench/support/PeerQueue.h"
#include "bench/support/SideBySide.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ImageInfoFIFO.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/TessaroResourceServer.h"

// --- the three sinks: log lines are counted, nothing else is kept -------------------------
namespace {
std::atomic<long> g_traceLines{0};
void CountTrace(const char*) { ++g_traceLines; }
}  // namespace
TraceSinkFn TraceSink = CountTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

void SizePools(TessaroResourceServer& pools) {
    pools.ReserveImages(16, 512, 256, 2);
    pools.ReserveImageInfos(8, 2);
    pools.ReserveObjectInfos(64);
    pools.ReserveObjectInfoLists(4);
}

// One object image's trip: taken with two views, ten objects attached, everything released.
void OneImage(TessaroResourceServer& pools, bool clear) {
    ImageInfo* info = pools.GetImageInfo(clear);
    ObjectInfoList* objects = pools.GetObjectInfoList();
    for (int i = 0; i < 10; ++i) {
        ObjectInfo* o = pools.GetObjectInfo();
        o->left = i;
        o->right = i + 10;
        o->size = 100;
        o->greySum = 1000.0 * i;
        objects->Add(o);
    }
    info->GetImage(1)->GetLayer(1)[7] = 1;
    benchmark::DoNotOptimize(objects->GetEntries().data());
    objects->Release();
    info->Release();
}

// setupStart: the count before the pools were filled, to show that the counting works.
void ReportAllocations(benchmark::State& state, uint64_t setupStart, uint64_t before) {
    const uint64_t allocations = HeapAllocations() - before;  // before the counters allocate
    state.counters["setup_allocations"] = double(before - setupStart);
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    ReportHeapAllocations(state, allocations);
}

// Arg 0: images handed out as they are; 1: cleared by the getter (block fill of the pixels).
void BM_ImageInfoTwoViewsTenObjects(benchmark::State& state) {
    bool clear = state.range(0) != 0;
    const uint64_t setupStart = HeapAllocations();
    TessaroResourceServer pools;
    SizePools(pools);
    for (int i = 0; i < 100; ++i) OneImage(pools, clear);  // warm-up
    const uint64_t before = HeapAllocations();
    for (auto _ : state) OneImage(pools, clear);
    ReportAllocations(state, setupStart, before);
}
BENCHMARK(BM_ImageInfoTwoViewsTenObjects)->Arg(0)->Arg(1);

// The same trip through a lane's FIFO: put by the acquisition, taken by the lane loop.
void BM_ImageInfoThroughFifo(benchmark::State& state) {
    const uint64_t setupStart = HeapAllocations();
    TessaroResourceServer pools;
    SizePools(pools);
    ImageInfoFIFO fifo;
    auto trip = [&] {
        ImageInfo* info = pools.GetImageInfo(false);
        fifo.Put(info);
        info->Release();
        ImageInfo* out = nullptr;
        fifo.Get(out);
        out->Release();
    };
    for (int i = 0; i < 100; ++i) trip();
    const uint64_t before = HeapAllocations();
    for (auto _ : state) trip();
    ReportAllocations(state, setupStart, before);
}
BENCHMARK(BM_ImageInfoThroughFifo);

// Put and take of one image on one thread, against a mutex+deque+condition-variable queue
// of the same image in the same run, which holds a reference while queued as the FIFO does.
// Counter "vs_queue": FIFO time / queue time.
void BM_FifoPutTake(benchmark::State& state) {
    constexpr int kBatch = 1000;
    // The C library locks without atomics while a process has only one thread; the machine
    // never runs like that, so neither does this comparison.
    std::thread([] {}).join();
    TessaroResourceServer pools;
    SizePools(pools);
    ImageInfo* info = pools.GetImageInfo(false);
    ImageInfoFIFO fifo;
    PeerQueue<ImageInfo*> queue;
    auto ours = [&] {
        for (int i = 0; i < kBatch; ++i) {
            fifo.Put(info);  // the FIFO's own reference
            ImageInfo* out = nullptr;
            fifo.Get(out);
            out->Release();
        }
    };
    auto peer = [&] {
        for (int i = 0; i < kBatch; ++i) {
            info->AddRef();
            queue.Push(info);
            ImageInfo* out = nullptr;
            queue.TryPop(out);
            out->Release();
        }
    };
    ours();
    peer();
    SideBySide run;
    run.Run(state, ours, peer);
    info->Release();
    const double ops = double(state.iterations()) * kBatch;
    state.counters["ns_per_put_take"] = run.oursSeconds / ops * 1e9;
    state.counters["queue_ns_per_put_take"] = run.peerSeconds / ops * 1e9;
    run.Report(state, "queue", true);
}
BENCHMARK(BM_FifoPutTake)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMicrosecond);

}  // namespace
