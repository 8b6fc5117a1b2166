// The KY image path on 2048-pixel dual-energy lines (2 bytes a pixel):
// - BM_KYPacketsToFrames: stream-form packets (6 + 4096 bytes, energies 0 and 1 in turn) in
//   8192-byte buffers through the packet queue's pairing and the frame ring until the
//   512-line frame of 4096-pixel line pairs is handed on, beside memcpy of the same bytes
//   (vs_memcpy), with the pairs per second against 50 × the fastest line rate of 5000
//   lines a second (x_50_fastest, at or above 1 wanted). No allocation per frame.
// - BM_KYCalibrate: offset and gain per column on a 2048 × 512 frame beside cv::subtract and
//   cv::multiply (vs_opencv, at or below 1 wanted).
// - BM_KYDualRegister: the second half moved by 0.5 lines beside cv::addWeighted of the same
//   pixels (vs_opencv, at or below 1 wanted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <thread>
#include <vector>

#include "bench/support/SideBySide.h"
#include "detectors/KYControl/image/KYControl.h"

// The packet benchmark pushes raw stream buffers through a CKYPQueue into a CKYFrameBufOpt ring,
// and the frame callback on the sink tells the feeding thread that a whole frame has arrived. The
// other two point a CImageObject at a frame in memory and run a single operation on it. This class
// forwards their set-up calls to the object, and SideBySide runs each measured step beside its
// plain counterpart.
class ImageObjectAccess {
public:
    static int Open(CImageObject& o, unsigned long w, unsigned long h, unsigned long b) { return o.Open(w, h, b); }
    // Only the address is passed on, as a 64-bit integer. The buffer must therefore hold the width
    // × height × bytes given to Open, and must neither move nor be freed while the object is in
    // use.
    static void Point(CImageObject& o, void* p) { o.PutImageDataAddress(reinterpret_cast<uint64_t>(p)); }
    static void Tables(CImageObject& o, unsigned long x, float gain, unsigned long offset) {
        o.PutGain(x, gain);
        o.PutOffset(x, offset);
    }
    static void Calibrate(CImageObject& o) {
        o.EnableGainOffset(1, 1);
        o.Calibrate();
    }
};

namespace {

// kLine and kPacket are in bytes: 2048 pixels × 2 = 4096, and with the 6-byte header 4102.
constexpr uint32_t kPixels = 2048, kPairs = 512, kLine = kPixels * 2, kPacket = kLine + 6;
constexpr double kFastestLineRate = 5000.0;

// The source side of the bench: hands out the pool's buffers and takes them back.
class FeedSource : public CKYDataSrcIF {
public:
    explicit FeedSource(CKYPPacketPool& pool) {
        // Room for every slot is reserved up front, so ReturnPacket's push_back does not allocate
        // during the measured runs.
        free_.reserve(CKYPPacketPool::kSlots);
        for (int i = 0; i < CKYPPacketPool::kSlots; ++i) free_.push_back(pool.At(i));
    }
    // Waits until a buffer is free, however long that takes. The inner scope drops the lock before
    // the yield, so that ReturnPacket can get in from another thread.
    CKYPPacketIF* Take() {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (!free_.empty()) {
                    CKYPPacketIF* p = free_.back();
                    free_.pop_back();
                    return p;
                }
            }
            std::this_thread::yield();
        }
    }
    void ReturnPacket(CKYPPacketIF* p) override {
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(p);
    }
    // The bench pushes filled buffers into the queue itself, so the rest of the interface only
    // gives fixed answers and starts nothing.
    int Open(const void*) override { return 1; }
    int Start() override { return 1; }
    int Stop() override { return 1; }
    void AddPackets(CKYPPacketIF*) override {}
    int IsRunning() override { return 1; }
    void PutStopFlag(uint32_t) override {}
    uint32_t GetStopFlag() override { return 0; }
    void ResetPackets() override {}
    void Close() override {}
    void PutTimeOut(uint32_t) override {}
    uint32_t* GetTimeOut(uint32_t* out) override { return out; }
    void PutQueueParam(uint32_t) override {}

private:
    std::mutex lock_;
    std::vector<CKYPPacketIF*> free_;
};

struct FrameSink : CKYEventManagerIF {
    std::atomic<uint32_t> frames{0};
    void OnKYEvent(unsigned char, unsigned char) override {}
    void OnKYError(long, char*) override {}
    // The release pairs with the acquire load in feed: once the feeding thread sees the new count,
    // it also sees what was written before the callback.
    void OnKYFrameReady() override { frames.fetch_add(1, std::memory_order_release); }
    void OnKYSubFrameReady(long, long, int) override {}
};

void BM_KYPacketsToFrames(benchmark::State& state) {
    // One frame's stream: 1024 packets, pairs of energies 0 and 1.
    std::vector<uint8_t> stream;
    stream.reserve(size_t(kPairs) * 2 * kPacket);
    for (uint32_t i = 0; i < 2 * kPairs; ++i) {
        // Bytes 1 and 2 hold the packet size, high byte first: 4102 gives 0x10, 0x06. Byte 3 is
        // the packet index modulo 256. As 1024 packets are four full turns, it runs on from 255 to
        // 0 when the same stream is fed again for the next frame.
        const uint8_t header[6] = {0, uint8_t(kPacket >> 8), uint8_t(kPacket & 0xFF), uint8_t(i), 0, uint8_t(i & 1)};
        stream.insert(stream.end(), header, header + 6);
        for (uint32_t k = 0; k < kLine; ++k) stream.push_back(uint8_t(i * 31 + k));
    }
    FrameSink sink;
    CImageObject object;
    ImageObjectAccess::Open(object, 2 * kPixels, kPairs, 2);
    CKYFrameBufOpt ring;
    // Same geometry as the object: 4096 pixels × 512 lines × 2 bytes is 4,194,304 bytes, which is
    // the stream without its 1024 headers.
    if (!ring.Open(&sink, 2 * kPixels, kPairs, 2, 2, 1, 32)) {
        state.SkipWithError("frame ring did not open");
        return;
    }
    ring.PutImageObject(&object);
    CKYPPacketPool pool;
    pool.Create(1, 8192, 256);
    FeedSource source(pool);
    CKYPQueue queue;
    queue.PutDualEnergyMode(1);
    queue.PutDataSource(&source);
    queue.PutFrameBuffer(&ring);
    queue.PutEventManager(&sink);
    // The ring starts before the queue that fills it and stops after it, so the queue has a
    // running ring throughout.
    ring.Start();
    queue.Start();
    auto feed = [&] {
        // Read before the first push, so a frame that completes while buffers are still being
        // pushed is counted too.
        const uint32_t target = sink.frames.load() + 1;
        for (size_t at = 0; at < stream.size();) {
            CKYPPacketIF* p = source.Take();
            // Buffers are cut without regard to packet borders: 8192 bytes hold one packet of 4102
            // and the first 4090 bytes of the next. The 4,200,448-byte stream fills 512 buffers
            // and puts 6144 bytes in a last one.
            const size_t n = std::min<size_t>(p->GetCapacity(), stream.size() - at);
            p->Reset();
            std::memcpy(p->GetData(), stream.data() + at, n);  // what the driver writes
            p->PutLength(uint32_t(n));
            // The length must be set by now: after the push the buffer is the queue's until it
            // comes back through ReturnPacket.
            queue.Push(p);
            at += n;
        }
        while (sink.frames.load(std::memory_order_acquire) < target) std::this_thread::yield();
    };
    feed();  // the line buffers grow once
    std::vector<uint8_t> copy(stream.size());
    SideBySide run;
    run.Run(state, feed, [&] { std::memcpy(copy.data(), stream.data(), stream.size()); });
    benchmark::DoNotOptimize(copy[kLine]);
    queue.Stop();
    ring.Stop();
    run.Report(state, "memcpy", true);
    const double pairsPerSecond = run.oursSeconds > 0 ? double(state.iterations()) * kPairs / run.oursSeconds : 0;
    state.counters["pairs_per_s"] = pairsPerSecond;
    // A value of 1 means 250,000 pairs a second, or one 512-pair frame in 2.048 ms.
    state.counters["x_50_fastest"] = pairsPerSecond / (50 * kFastestLineRate);
    state.SetBytesProcessed(state.iterations() * int64_t(stream.size()));
}
BENCHMARK(BM_KYPacketsToFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Values run from 1000 to 50999 and are the same on each call, so both sides can start from equal
// frames in separate buffers.
std::vector<uint16_t> Frame() {
    std::vector<uint16_t> frame(size_t(kPixels) * kPairs);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint16_t(1000 + (i * 2654435761u >> 12) % 50000);
    return frame;
}

void BM_KYCalibrate(benchmark::State& state) {
    std::vector<uint16_t> frame = Frame();
    CImageObject object;
    ImageObjectAccess::Open(object, kPixels, kPairs, 2);
    ImageObjectAccess::Point(object, frame.data());
    cv::Mat offsets(kPairs, kPixels, CV_16UC1), gains(kPairs, kPixels, CV_32FC1);
    for (uint32_t x = 0; x < kPixels; ++x) {
        // Column 20 gets gain 0.999 + 6 × 0.0003 = 1.0008 and offset 7, so a pixel of 1000 becomes
        // 993 × 1.0008, about 994. With offsets up to 12 and gains this near 1, OpenCV's results
        // neither clamp at 0 nor pass 65535.
        const float g = 0.999f + float(x % 7) * 0.0003f;
        ImageObjectAccess::Tables(object, x, g, x % 13);
        // The object takes one gain and offset per column, but OpenCV needs operands of the
        // frame's full size, so each column's pair is repeated down all rows.
        for (uint32_t y = 0; y < kPairs; ++y) {
            offsets.at<uint16_t>(int(y), int(x)) = uint16_t(x % 13);
            gains.at<float>(int(y), int(x)) = g;
        }
    }
    std::vector<uint16_t> peerFrame = Frame();
    cv::Mat source(kPairs, kPixels, CV_16UC1, peerFrame.data()), difference, result;
    // Created before timing, so that OpenCV finds outputs of the right size and type and does not
    // allocate them in the measured step.
    difference.create(kPairs, kPixels, CV_16UC1);
    result.create(kPairs, kPixels, CV_16UC1);
    SideBySide run;
    run.Run(
            state, [&] { ImageObjectAccess::Calibrate(object); },
            [&] {
                cv::subtract(source, offsets, difference);
                // The output depth has to be named because the operands differ in type, 16-bit
                // integers and floats.
                cv::multiply(difference, gains, result, 1.0, CV_16U);
            });
    benchmark::DoNotOptimize(frame[kPixels]);
    benchmark::DoNotOptimize(result.data[kPixels]);
    run.Report(state, "opencv", true);
    state.SetItemsProcessed(state.iterations() * int64_t(kPixels) * kPairs);
}
BENCHMARK(BM_KYCalibrate)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KYDualRegister(benchmark::State& state) {
    std::vector<uint16_t> frame = Frame();
    CImageObject object;
    ImageObjectAccess::Open(object, kPixels, kPairs, 2);
    ImageObjectAccess::Point(object, frame.data());
    std::vector<uint16_t> peerFrame = Frame();
    const cv::Mat whole(kPairs, kPixels, CV_16UC1, peerFrame.data());
    // Columns 1024 to 2047 of rows 0 to 510. The last row is left out because it has no following
    // row to blend with.
    const cv::Rect half(kPixels / 2, 0, kPixels / 2, kPairs - 1);
    // Two views of the same pixels, one row apart, with no copy. Row y of the result is the mean
    // of rows y and y + 1: 1000 and 1004 give 1002.
    const cv::Mat upper = whole(half), lower = whole(half + cv::Point(0, 1));
    cv::Mat result(kPairs - 1, kPixels / 2, CV_16UC1);
    cv::setNumThreads(1);  // one thread, as the registration has
    SideBySide run;
    run.Run(state, [&] { object.DualRegister(0.5f); }, [&] { cv::addWeighted(upper, 0.5, lower, 0.5, 0.0, result); });
    benchmark::DoNotOptimize(frame[kPixels]);
    benchmark::DoNotOptimize(result.data[1]);
    run.Report(state, "opencv", true);
    state.SetItemsProcessed(state.iterations() * int64_t(kPixels / 2) * kPairs);
}
BENCHMARK(BM_KYDualRegister)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
