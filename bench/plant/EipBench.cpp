// The EtherNet/IP lane data of one processed image (EipDataBase::OnImage) written into its
// input assembly of the adapter library (SetAssemblyData), 4 lanes x 25 products with 25
// float results each, against a plain pack-and-copy of the same 227 bytes into the same
// assembly (counter vs_pack). The whole image road after warm-up allocates nothing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/SideBySide.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/plant/EipData.h"
#include "tessaro/plant/EipViews.h"
#include "tessaro/plant/EtIpAdapter.h"

namespace {

// Measures how fast image results turn into the lane bytes of an EtherNet/IP assembly, beside a
// packer written by hand. A fixed core supplies lanes, products and value descriptions, and the
// prepared images carry matching value ids. For each image, OnImage raises LaneDataSignal, whose
// handler copies the bytes into the lane's assembly; the peer packs the bytes itself and makes the
// same adapter call. The ratio therefore shows the cost of building the data, with the adapter's
// share on both sides.
constexpr int kLanes = 4;
constexpr int kProducts = 25;
constexpr int kResults = 25;

// Lanes on setup 7 with products 1000 + j; value 500 weighs the container, 501.. are floats.
class EipBenchCore : public PlantCore {
public:
    int32_t GetLaneCount() override { return kLanes; }
    bool TryEnterCore() override { return true; }
    void LeaveCore() override {}
    bool GetLaneView(int, plant::LaneView&) override { return false; }
    // Index and id are written even for a lane out of range; only the return value tells whether
    // they count.
    bool GetLaneCurrentSetup(int lane, int32_t& index, int32_t& id) override {
        index = 0;
        id = 7;
        return lane >= 0 && lane < kLanes;
    }
    int32_t GetCurrentProductIds(int lane, int32_t* ids, int32_t capacity) override {
        if (lane < 0 || lane >= kLanes) return 0;
        // Writes no more than the capacity but returns the full number, so a caller with a short
        // array can see that ids are left over.
        for (int32_t j = 0; j < kProducts && j < capacity; ++j) ids[j] = 1000 + j;
        return kProducts;
    }
    int GetLanePipeCount(int) override { return kProducts; }
    bool ResetLanePipe(int, unsigned) override { return false; }
    bool SwitchLaneSetup(int, int) override { return false; }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int, LaneFn, void*) override {}
    void RemoveLaneCallback(int, LaneFn) override {}
    ClientCallbackWorker* AddClientCallback(int, unsigned, ClientFn, int32_t, void*) override {
        return nullptr;
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker*) override { return false; }
    bool GetPipeCounts(int, unsigned, int32_t&, int32_t&) override { return false; }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 1; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        // The list has 26 entries, and their ids have to match the ResultInfo records built in the
        // benchmark: 500 first, then 501 to 525.
        std::vector<plant::ValueDescription> list = {{500, 0, 9}};
        for (int32_t i = 0; i < kResults; ++i) list.push_back({501 + i, 3, 9});
        return list;
    }
};

// The bytes a hand-written packer builds from the same image: no maps, no locks.
void PlainPack(const ImageInfo& image, int32_t productId, uint8_t (&out)[227]) {
    // Clears the whole record first, so that the barcode bytes which are not filled read as zero.
    std::memset(out, 0, sizeof out);
    const int16_t setup = 7, product = static_cast<int16_t>(productId),
                  batch = static_cast<int16_t>(image.batchNumber);
    // Accepted, rejected and total, in this order. Image 10 has 110 products and 3 rejects, which
    // gives 107, 3 and 110.
    const int32_t counts[3] = {image.productCount - image.rejectCount, image.rejectCount,
                               image.productCount};
    // The fields are packed without gaps, so many of them lie at odd offsets; memcpy avoids
    // unaligned access through a typed pointer.
    std::memcpy(out + 0, &setup, 2);
    std::memcpy(out + 2, &product, 2);
    std::memcpy(out + 4, &batch, 2);
    std::memcpy(out + 6, counts, 12);
    out[18] = image.rejected ? 1 : 0;
    const std::vector<ResultInfo*>& results = image.GetResultInfos();
    // Relies on the order in which the image was filled: result 0 is the weight and the 25 floats
    // follow. The image also needs one statistic, as neither list is checked for its size.
    const float main = static_cast<float>(results[0]->value);
    std::memcpy(out + 19, &main, 4);
    const float sum = static_cast<float>(image.GetStatisticInfos()[0]->sumAccepted);
    std::memcpy(out + 23, &sum, 4);
    const int32_t none = -1;
    std::memcpy(out + 27, &none, 4);
    // The limit of 60 keeps the text within bytes 35 to 94. The barcode used here has 13
    // characters, so it ends at byte 47 and the rest stays zero.
    const int32_t length = static_cast<int32_t>(std::min<size_t>(image.barcode.size(), 60));
    std::memcpy(out + 31, &length, 4);
    for (int32_t i = 0; i < length; ++i) out[35 + i] = static_cast<char>(image.barcode[size_t(i)]);
    std::memset(out + 95, 0xFF, 32);
    for (int i = 0; i < kResults; ++i) {
        const float v = static_cast<float>(results[size_t(i) + 1]->value);
        // The last float, i = 24, starts at 223 and ends with byte 226, which fills the record
        // exactly.
        std::memcpy(out + 127 + 4 * i, &v, 4);
    }
}

void BM_EipLaneDataPerImage(benchmark::State& state) {
    EipBenchCore core;
    auto adapter = std::make_shared<EtIpAdapterPyramid>();
    if (!adapter->IsLoaded()) {
        state.SkipWithError("the adapter library is not built");
        return;
    }
    // Lanes 0 to 3 get assemblies 101 to 104; the signal handler and the plain peer reach them by
    // the same sum. The size of 227 has to agree with PlainPack and both SetAssemblyData calls.
    for (uint32_t lane = 0; lane < kLanes; ++lane)
        adapter->CreateAssembly(101 + lane, 9, 230 * lane, 227,
                                reinterpret_cast<uintptr_t>("NorvoLaneData"));
    EipDataNonGV data(kLanes, std::make_shared<EipTessaroInfoFacade>(core),
                      std::make_shared<EipTessaroFacade>(core));
    // The handler uses the bytes only during the call and keeps no pointer to them.
    data.LaneDataSignal.Connect([&](const uint8_t* bytes, uint32_t lane) {
        adapter->SetAssemblyData(101 + lane, reinterpret_cast<uintptr_t>(bytes), 227);
    });

    // One image per product of every lane, each with its results and batch statistic.
    std::vector<std::unique_ptr<ImageInfo>> images;
    // The index holds lane and product together: image 37 belongs to lane 1, product 12, with the
    // id 1012. Both loops below split it in the same way.
    for (int i = 0; i < kLanes * kProducts; ++i) {
        auto image = std::make_unique<ImageInfo>();
        image->productCount = 100 + i;
        image->rejectCount = i % 7;
        image->batchNumber = 3;
        image->barcode = L"4012345678901";
        // The weight has to be added before the floats, because PlainPack finds results by
        // position and not by id.
        auto* weight = new ResultInfo;
        weight->AddRef();
        weight->valueId = 500;
        weight->value = 250.5 + i;
        image->AddResultInfo(weight);
        for (int r = 0; r < kResults; ++r) {
            auto* result = new ResultInfo;
            result->AddRef();
            result->valueId = 501 + r;
            result->value = r * 0.5;
            image->AddResultInfo(result);
        }
        auto* statistic = new StatisticInfo;
        statistic->AddRef();
        // Same id as the weight, so the accepted sum belongs to that value.
        statistic->valueId = 500;
        statistic->sumAccepted = 12345.0;
        image->AddStatisticInfo(statistic);
        images.push_back(std::move(image));
    }
    // One call handles all 100 images, so every lane and product is updated once per iteration.
    auto ours = [&] {
        for (int i = 0; i < kLanes * kProducts; ++i) {
            // The proxy lives on the stack and wraps the image for this one call.
            EipImageInfoProxy proxy(*images[size_t(i)]);
            data.OnImage(uint32_t(i / kProducts), i % kProducts, proxy);
        }
    };
    auto plain = [&] {
        uint8_t bytes[227];
        for (int i = 0; i < kLanes * kProducts; ++i) {
            // Uses the product id itself, whereas OnImage gets the product's position in the lane;
            // position 12 stands for id 1012.
            PlainPack(*images[size_t(i)], 1000 + i % kProducts, bytes);
            adapter->SetAssemblyData(101 + uint32_t(i / kProducts),
                                     reinterpret_cast<uintptr_t>(bytes), 227);
        }
    };
    ours();  // warm-up
    SideBySide run;
    run.Run(state, ours, plain);
    run.Report(state, "pack", true);
    // One iteration is 100 images, hence the factor of lanes times products.
    state.counters["images_per_s"] = benchmark::Counter(
            double(state.iterations()) * kLanes * kProducts, benchmark::Counter::kIsRate);
    // The function may run again with another iteration count and would then create the same
    // assembly numbers, so they are removed here.
    adapter->RemoveAllAssemblies();
}
BENCHMARK(BM_EipLaneDataPerImage)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
