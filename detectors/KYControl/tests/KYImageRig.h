#pragma once
// What the image-path tests share: KYP packets in both forms, a sink that records what the
// image path reports (and copies every frame it is handed), and the receive chain without
// its source's socket: packets are pushed into the queue from a pool as a source would.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "detectors/KYControl/image/KYControl.h"

class ImageObjectAccess {
public:
    static int Open(CImageObject& o, unsigned long w, unsigned long h, unsigned long b) {
        return o.Open(w, h, b);
    }
    static void Point(CImageObject& o, void* data) { o.PutImageDataAddress(reinterpret_cast<uint64_t>(data)); }
    static void Gain(CImageObject& o, unsigned long x, float g) { o.PutGain(x, g); }
    static float Gain(CImageObject& o, unsigned long x) { return o.GetGain(x); }
    static void Offset(CImageObject& o, unsigned long x, unsigned long v) { o.PutOffset(x, v); }
    static unsigned long Offset(CImageObject& o, unsigned long x) { return o.GetOffset(x); }
    static void Enable(CImageObject& o, int g, int f) { o.EnableGainOffset(g, f); }
    static void Calibrate(CImageObject& o) { o.Calibrate(); }
};

namespace kyimage {

using Bytes = std::vector<uint8_t>;

using testsupport::WaitUntil;

// A stream-form packet (datagram form with the sync word when `udp`).
inline Bytes Kyp(uint8_t sequence, const Bytes& payload, uint8_t energy = 0, uint8_t type = 0,
                 bool udp = false, int length = -1, uint8_t marker = 0) {
    const size_t header = udp ? 8 : 6;
    const size_t said = length >= 0 ? static_cast<size_t>(length) : header + payload.size();
    Bytes p;
    if (udp) p = {0xEB, 0x90};
    p.insert(p.end(), {marker, static_cast<uint8_t>(said >> 8), static_cast<uint8_t>(said), sequence,
                       type, energy});
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline Bytes Filled(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

struct Sink : CKYEventManagerIF {
    std::mutex lock;
    std::vector<std::pair<int, int>> events;
    std::vector<long> errors;
    std::vector<Bytes> frames;
    std::vector<std::array<long, 3>> subFrames;
    std::vector<uint64_t> addresses;
    CImageObject* object = nullptr;
    std::function<void()> onFrame;

    void OnKYEvent(unsigned char type, unsigned char value) override {
        std::lock_guard<std::mutex> hold(lock);
        events.emplace_back(type, value);
    }
    void OnKYError(long id, char*) override {
        std::lock_guard<std::mutex> hold(lock);
        errors.push_back(id);
    }
    void OnKYFrameReady() override {
        if (onFrame) onFrame();
        std::lock_guard<std::mutex> hold(lock);
        addresses.push_back(object->GetImageDataAddress());
        const auto* p = reinterpret_cast<const uint8_t*>(object->GetImageDataAddress());
        frames.emplace_back(p, p + object->GetWidth() * object->GetHeight() * object->GetBytesPerPixel());
    }
    void OnKYSubFrameReady(long start, long rows, int flag) override {
        std::lock_guard<std::mutex> hold(lock);
        subFrames.push_back({start, rows, flag});
    }
    size_t FrameCount() {
        std::lock_guard<std::mutex> hold(lock);
        return frames.size();
    }
    std::vector<Bytes> Frames() {
        std::lock_guard<std::mutex> hold(lock);
        return frames;
    }
    std::vector<std::pair<int, int>> Events() {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    std::vector<long> Errors() {
        std::lock_guard<std::mutex> hold(lock);
        return errors;
    }
};

// Queue, frame ring and image object wired as the image channel wires them; the source is a
// network source without a socket, which takes the used buffers back.
struct Chain {
    Chain(bool udp, uint32_t width, uint32_t height, uint32_t bytes = 2, uint32_t stream = 0,
          uint32_t subFrames = 1) {
        if (udp) queue = std::make_unique<CKYPQueueUDP>();
        else queue = std::make_unique<CKYPQueue>();
        EXPECT_TRUE(frames.Open(&sink, width, height, bytes, stream ? stream : bytes, subFrames, 32));
        EXPECT_EQ(ImageObjectAccess::Open(object, width, height, bytes), 1);
        frames.PutImageObject(&object);
        sink.object = &object;
        first = pool.Create(1, udp ? 32768 : 8192, 256);
        queue->PutDataSource(&source);
        queue->PutFrameBuffer(&frames);
        queue->PutEventManager(&sink);
    }
    ~Chain() {
        queue->Stop();
        frames.Stop();
    }
    void Start() {
        frames.Start();
        queue->ResetSequence();
        queue->Start();
    }
    // Pushes the bytes in buffers of the given sizes (the rest in whole buffers).
    void Feed(const Bytes& bytes, std::vector<size_t> pieces = {}) {
        size_t at = 0, k = 0;
        while (at < bytes.size()) {
            CKYPPacketIF* p = pool.At(next++ % 256);
            const size_t n = std::min({k < pieces.size() ? pieces[k] : bytes.size() - at,
                                       bytes.size() - at, size_t(p->GetCapacity())});
            ++k;
            p->Reset();
            std::memcpy(p->GetData(), bytes.data() + at, n);
            p->PutLength(static_cast<uint32_t>(n));
            at += n;
            ++fed;
            queue->Push(p);
        }
    }
    // One datagram per buffer.
    void Datagrams(const std::vector<Bytes>& grams) {
        for (const Bytes& g : grams) Feed(g, {g.size()});
    }

    Sink sink;
    CKYPPacketPool pool;
    CNETDataSrc source{6, nullptr, &sink};
    CImageObject object;
    CKYFrameBufOpt frames;
    std::unique_ptr<CKYPQueueIF> queue;
    CKYPPacketIF* first = nullptr;
    int next = 0, fed = 0;
};

}  // namespace kyimage
