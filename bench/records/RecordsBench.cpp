// Object images per second through the pools: take an ImageInfo with two views, attach ten
// objects, release it all. Counts heap allocations after warm-up; there must be none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "Base/Trace.h"
#include "tessaro/core/ImageData.h"
#include "tessaro/core/ImageInfo.h"
#include "tessaro/core/ImageInfoFIFO.h"
#include "tessaro/core/ObjectInfo.h"
#include "tessaro/core/ObjectInfoList.h"
#include "tessaro/core/TessaroResourceServer.h"

// --- the three sinks: log lines are counted, nothing else is kept -------------------------
namespace {
std::atomic<long> g_traceLines{0};
void CountTrace(const char*) { ++g_traceLines; }
}  // namespace
TraceSinkFn TraceSink = CountTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

// --- counting global operator new/delete ---------------------------------------------------
namespace {
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* AllocateAligned(std::size_t n, std::align_val_t a) {
    ++g_allocations;
    std::size_t align = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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
void ReportAllocations(benchmark::State& state, long setupStart, long before) {
    long after = g_allocations.load();
    state.counters["setup_allocations"] = double(before - setupStart);
    state.counters["heap_allocations"] = double(after - before);
    state.counters["images_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (after != before) state.SkipWithError("heap allocation on the image road after warm-up");
}

// Arg 0: images handed out as they are; 1: cleared by the getter (block fill of the pixels).
void BM_ImageInfoTwoViewsTenObjects(benchmark::State& state) {
    bool clear = state.range(0) != 0;
    long setupStart = g_allocations.load();
    TessaroResourceServer pools;
    SizePools(pools);
    for (int i = 0; i < 100; ++i) OneImage(pools, clear);  // warm-up
    long before = g_allocations.load();
    for (auto _ : state) OneImage(pools, clear);
    ReportAllocations(state, setupStart, before);
}
BENCHMARK(BM_ImageInfoTwoViewsTenObjects)->Arg(0)->Arg(1);

// The same trip through a lane's FIFO: put by the acquisition, taken by the lane loop.
void BM_ImageInfoThroughFifo(benchmark::State& state) {
    long setupStart = g_allocations.load();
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
    long before = g_allocations.load();
    for (auto _ : state) trip();
    ReportAllocations(state, setupStart, before);
}
BENCHMARK(BM_ImageInfoThroughFifo);

}  // namespace
