// Feeds arbitrary bytes to the image path's packet queues as a data source would push its
// buffers: byte 0 picks the form and the modes (bit 0 the datagram form, bit 1 dual energy,
// bit 2 frame-synchronised with bit 3 armed, bit 4 the direct flag, bit 5 the external frame
// trigger), then each buffer is a big-endian 16-bit length and its bytes (one datagram each in
// the datagram form, any piece of the stream in the other). Once stopped, the queue must have
// handed every buffer back to the source, each once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "detectors/KYControl/image/KYDataSrc.h"
#include "detectors/KYControl/image/KYEventManager.h"
#include "detectors/KYControl/image/KYFrameBuf.h"
#include "detectors/KYControl/image/KYPQueue.h"
#include "detectors/KYControl/image/KYPacket.h"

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

// The frame ring's side: every line handed over is read whole (so that a line reaching past
// the queue's buffers is caught) and must fit a line of the frame's pixels.
class Ring : public CKYFrameBufIF {
public:
    bool Open(CKYEventManagerIF*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
        return true;
    }
    void AddLine(const uint8_t* data, uint32_t length, int) override { Read(data, length); }
    void AddBlock(const uint8_t* data, uint32_t length) override { Read(data, length); }
    void PutFrameCount(uint32_t) override {}
    uint32_t GetWidth() override { return kWidth; }
    uint32_t GetHeight() override { return kHeight; }
    uint32_t GetBytesPerPixel() override { return kBytes; }
    void PutImageObject(CImageObject*) override {}
    void Reset() override {}
    void Start() override {}
    void Stop() override {}
    void SetDualRegShift(float) override {}
    float GetDualRegShift() override { return 0; }
    uint32_t sum = 0;

private:
    void Read(const uint8_t* data, uint32_t length) {
        if (length > kMaxLine) std::abort();
        for (uint32_t i = 0; i < length; ++i) sum += data[i];
    }
    static constexpr uint32_t kMaxLine = 2 * kKYPMaxLength;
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
    Ring frames;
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
    // Read whole, stopped on an error, or waiting for what follows (the last line of a frame
    // waits for its successor): nothing more comes back for a while. Then the acquisition
    // stops, as the channel stops it, and the queue must give back what it still holds.
    int seen = -1;
    auto quiet = std::chrono::steady_clock::now();
    while (source.returned.load() < fed && queue->IsRunning()) {
        const auto now = std::chrono::steady_clock::now();
        if (source.returned.load() != seen) {
            seen = source.returned.load();
            quiet = now;
        } else if (now - quiet > std::chrono::milliseconds(2)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    queue->Stop();
    queue->Flush();
    frames.Stop();
    if (source.returned.load() != fed) {  // every buffer back, none twice
        std::fprintf(stderr, "fuzz: %d of %d buffers back\n", source.returned.load(), fed);
        std::abort();
    }
    return 0;
}
