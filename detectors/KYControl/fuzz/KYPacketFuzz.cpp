// Feeds arbitrary bytes to the image path's packet queues as a data source would push its
// buffers: byte 0 picks the form and the modes (bit 0 the datagram form, bit 1 dual energy,
// bit 2 frame-synchronised with bit 3 armed, bit 4 the direct flag, bit 5 the external frame
// trigger), then each buffer is a big-endian 16-bit length and its bytes (one datagram each in
// the datagram form, any piece of the stream in the other). The queue must hand every buffer
// back to the source once it has read it, or stop with its error, within a bounded time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "detectors/KYControl/KYDataSrc.h"
#include "detectors/KYControl/KYEventManager.h"
#include "detectors/KYControl/KYFrameBuf.h"
#include "detectors/KYControl/KYImageObject.h"
#include "detectors/KYControl/KYPQueue.h"
#include "detectors/KYControl/KYPacket.h"

class ImageObjectAccess {
public:
    static int Open(CImageObject& o, unsigned long w, unsigned long h, unsigned long b) {
        return o.Open(w, h, b);
    }
};

namespace {

constexpr uint32_t kWidth = 16, kHeight = 2, kBytes = 2;
constexpr int kBuffers = 64;

// What a source does with the buffers given back: counts them.
class Source : public CKYDataSrcIF {
public:
    int Open(const void*) override { return 1; }
    int Start() override { return 1; }
    int Stop() override { return 1; }
    void ReturnPacket(CKYPPacketIF*) override { ++returned; }
    void AddPackets(CKYPPacketIF*) override {}
    int IsRunning() override { return 1; }
    void PutStopFlag(uint32_t flag) override { stop = flag; }
    uint32_t GetStopFlag() override { return stop; }
    void ResetPackets() override {}
    void Close() override {}
    void PutTimeOut(uint32_t) override {}
    uint32_t* GetTimeOut(uint32_t* out) override { return out; }
    void PutQueueParam(uint32_t) override {}
    std::atomic<int> returned{0};
    std::atomic<uint32_t> stop{0};
};

class Sink : public CKYEventManagerIF {
public:
    void OnKYEvent(unsigned char, unsigned char) override {}
    void OnKYError(long, char*) override {}
    void OnKYFrameReady() override {}
    void OnKYSubFrameReady(long, long, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CKYPPacketPool pool;
    static CKYPPacketIF* const first = pool.Create(1, 32768, kBuffers);
    if (!first || size < 1) return 0;
    const uint8_t modes = data[0];
    const bool udp = modes & 1;

    Sink sink;
    Source source;
    CImageObject object;
    CKYFrameBufOpt frames;
    if (!frames.Open(&sink, kWidth, kHeight, kBytes, kBytes, 1, 32)) std::abort();
    if (ImageObjectAccess::Open(object, kWidth, kHeight, kBytes) != 1) std::abort();
    frames.PutImageObject(&object);
    std::unique_ptr<CKYPQueueIF> queue;
    if (udp) queue = std::make_unique<CKYPQueueUDP>();
    else queue = std::make_unique<CKYPQueue>();
    queue->PutDataSource(&source);
    queue->PutFrameBuffer(&frames);
    queue->PutEventManager(&sink);
    queue->PutDualEnergyMode((modes >> 1) & 1);
    queue->PutFrameSyncMode((modes >> 2) & 1);
    queue->PutArmed((modes >> 3) & 1);
    queue->PutDirectFlag((modes >> 4) & 1);
    queue->PutExFrameTrigger((modes >> 5) & 1);
    frames.Start();
    queue->ResetSequence();
    queue->Start();

    int fed = 0;
    size_t at = 1;
    while (at + 2 <= size && fed < kBuffers) {
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        CKYPPacketIF* p = pool.At(fed);
        p->Reset();
        if (n > p->GetCapacity()) n = p->GetCapacity();
        std::memcpy(p->GetData(), data + at, n);
        p->PutLength(static_cast<uint32_t>(n));
        at += n;
        ++fed;
        queue->Push(p);
    }
    // Read whole or stopped on an error; a queue that sits on a buffer it has read is a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (source.returned.load() < fed && queue->IsRunning()) {
        if (std::chrono::steady_clock::now() > end) std::abort();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    queue->Stop();
    queue->Flush();
    frames.Stop();
    if (source.returned.load() != fed) std::abort();  // every buffer back, none twice
    return 0;
}
