#pragma once
// The packet queues between a data source and the frame ring. The source pushes filled
// buffers; the queue's assembly thread cuts their bytes into KYP packets, checks the line
// sequence, pairs dual-energy lines and hands each finished line to the frame ring, giving
// every buffer back to the source once its last byte is read. CKYPQueue reads the stream
// form (USB, TCP); CKYPQueueUDP the datagram form with its sync word, tagged lines and lines
// split in halves.
#include <atomic>
#include <cstdint>
#include <thread>

#include "detectors/KYControl/image/KYPacket.h"
#include "platform/sync/Sync.h"

class CKYDataSrcIF;
class CKYEventManagerIF;
class CKYFrameBufIF;

class CKYPQueueIF {
public:
    virtual ~CKYPQueueIF() = default;
    virtual void Push(CKYPPacketIF* packet) = 0;
    virtual void PutDataSource(CKYDataSrcIF* source) = 0;
    virtual void PutEventManager(CKYEventManagerIF* sink) = 0;
    virtual void PutFrameBuffer(CKYFrameBufIF* frameBuffer) = 0;
    virtual void Flush() = 0;
    virtual void ResetSequence() = 0;
    virtual int Start() = 0;
    virtual void Stop() = 0;
    virtual int IsRunning() = 0;
    virtual void PutParam(uint32_t value) = 0;
    virtual void PutFrameSyncMode(uint32_t mode) = 0;
    virtual void PutDualEnergyMode(uint32_t mode) = 0;
    virtual void PutArmed(uint32_t armed) = 0;
    virtual uint32_t GetArmed() = 0;
    virtual uint32_t GetFrameSyncMode() = 0;
    virtual uint8_t GetLostLines() = 0;
    virtual uint8_t GetExpectedSequence() = 0;
    virtual void PutDirectFlag(uint32_t flag) = 0;
    virtual void PutExFrameTrigger(uint32_t flag) = 0;
    virtual void ThreadProc() = 0;
};

// What both queues share: the chain of pushed buffers, the thread, the sequence check and
// the hand-over to the frame ring. The two derive from it so that the chain code exists once.
class CKYPQueueBase : public CKYPQueueIF {
public:
    CKYPQueueBase();
    ~CKYPQueueBase() override;
    CKYPQueueBase(const CKYPQueueBase&) = delete;
    CKYPQueueBase& operator=(const CKYPQueueBase&) = delete;

    void Push(CKYPPacketIF* packet) override;
    void PutDataSource(CKYDataSrcIF* source) override { source_ = source; }
    void PutEventManager(CKYEventManagerIF* sink) override { sink_ = sink; }
    void PutFrameBuffer(CKYFrameBufIF* frameBuffer) override { frameBuffer_ = frameBuffer; }
    void Flush() override;
    void ResetSequence() override { expected_ = 0; }
    int Start() override;
    void Stop() override;
    int IsRunning() override { return stopped_.IsSet() ? 0 : 1; }
    void PutParam(uint32_t value) override { param_ = value; }
    void PutFrameSyncMode(uint32_t mode) override { frameSync_ = mode; }
    void PutDualEnergyMode(uint32_t mode) override { dualEnergy_ = mode; }
    void PutArmed(uint32_t armed) override { armed_ = armed; }
    uint32_t GetArmed() override { return armed_; }
    uint32_t GetFrameSyncMode() override { return frameSync_; }
    uint8_t GetLostLines() override { return lostLines_; }
    uint8_t GetExpectedSequence() override { return expected_; }
    void PutDirectFlag(uint32_t) override {}
    void PutExFrameTrigger(uint32_t) override {}
    void ThreadProc() override;

protected:
    virtual uint32_t HeaderSize() const = 0;
    // One pass of the assembly loop; throws CKYException.
    virtual void AssembleStep() = 0;
    virtual void OnStart() {}
    virtual void ClearHeader() = 0;

    // Copies n bytes from the front of the chain, handing emptied buffers back.
    void Take(uint8_t* out, uint32_t n, bool locked);
    // The next n bytes: in place when the head buffer holds them all (Skip them after use),
    // else copied into the line buffer (already taken).
    const uint8_t* Payload(uint32_t n, bool* inPlace);
    void Skip(uint32_t n);
    // The head buffer out of the chain and back to the source.
    void DropHead();
    bool WaitData();  // false when asked to stop
    void GrowLine(uint32_t length);
    // Sequence check of an image line; `halve` in dual energy.
    void CheckSequence(uint8_t s, bool logLoss);
    void Deliver(const uint8_t* data, uint32_t length);
    bool Passes() const { return frameSync_ == 0 || armed_ != 0; }
    // The pair procedure: 1 when `line` completed a pair now in `pair` of `pairLength` bytes.
    bool Pair(uint8_t* pair, const uint8_t* line, uint32_t length, uint8_t energy,
              uint32_t* pairLength);
    uint32_t PixelBytes();  // the frame's bytes per pixel, 4 counted as 3

    std::atomic<uint8_t> expected_{0};
    uint8_t lostLines_ = 0;
    uint8_t* line_ = nullptr;
    uint32_t lineSize_ = 0;
    CKYDataSrcIF* source_ = nullptr;
    CKYEventManagerIF* sink_ = nullptr;
    CKYFrameBufIF* frameBuffer_ = nullptr;
    CKYPPacketIF* head_ = nullptr;
    CKYPPacketIF* tail_ = nullptr;
    uint32_t queued_ = 0;
    uint32_t param_ = 0;
    int firstLine_ = 1;
    uint8_t pairState_ = 0;
    std::atomic<uint32_t> dualEnergy_{0};
    plat::CriticalSection lock_;
    std::atomic<uint32_t> armed_{0};
    std::atomic<uint32_t> frameSync_{0};
    std::atomic<int> stop_{1};
    std::thread thread_;
    plat::EventObject stopped_{true, true};
    plat::EventObject data_{true, false};
    bool needHeader_ = true;
};

class CKYPQueue : public CKYPQueueBase {
public:
    ~CKYPQueue() override;

protected:
    uint32_t HeaderSize() const override { return kKYPHeader; }
    void AssembleStep() override;
    void ClearHeader() override;

private:
    void AssembleLine(uint32_t length);
    void Handle(const uint8_t* line, uint32_t payload);
    uint8_t header_[kKYPHeader] = {};
    uint8_t* pair_ = nullptr;
    uint32_t pairSize_ = 0;
};

class CKYPQueueUDP : public CKYPQueueBase {
public:
    ~CKYPQueueUDP() override;
    void PutDirectFlag(uint32_t flag) override { direct_ = flag; }
    void PutExFrameTrigger(uint32_t flag) override { exTrigger_ = flag; }

protected:
    uint32_t HeaderSize() const override { return kKYPUdpHeader; }
    void AssembleStep() override;
    void OnStart() override { learned_ = 0; }
    void ClearHeader() override;

private:
    // Finds and verifies the sync word at the front of the chain; false: try again.
    bool FindSync();
    CKYPPacketIF* Successor(CKYPPacketIF* p);
    void DropThrough(CKYPPacketIF* r);
    void AssembleLine(uint32_t length);
    void DeliverLine(uint32_t length);
    void DeliverHalves(uint32_t length);
    const uint8_t* payload_ = nullptr;  // the line being handed on
    uint8_t* Ensure(uint8_t*& buffer, uint32_t& size, uint32_t need, bool zero);

    uint8_t header_[kKYPUdpHeader] = {};
    uint8_t* a_ = nullptr;
    uint8_t* b_ = nullptr;
    uint32_t aSize_ = 0, bSize_ = 0;
    std::atomic<uint32_t> direct_{2};
    std::atomic<uint32_t> exTrigger_{0};
    uint32_t learned_ = 0;
};

// Holds the image channel's queue: UDP for channel type 6, the stream queue otherwise.
class CKYPQueueFactory {
public:
    ~CKYPQueueFactory() { delete held_; }
    CKYPQueueIF* Create(uint32_t channelType);
    CKYPQueueIF* Held() const { return held_; }

private:
    CKYPQueueIF* held_ = nullptr;
};
