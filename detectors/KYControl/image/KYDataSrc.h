#pragma once
// Data sources of the image path: each receives the detector's stream into the packet
// buffers of its free chain on a receive thread of its own and pushes every filled buffer
// to the packet queue, which gives it back. CNETDataSrc receives over TCP or UDP (and
// switches the LIF card of register-based detectors around an acquisition); CUSBDataSrc
// keeps several bulk reads in flight on the detector's USB controller.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "detectors/KYControl/image/KYPacket.h"
#include "platform/sync/Sync.h"

class CKYDetector;
class CKYEventManagerIF;
class CKYImage;
class CKYPQueueIF;
class CSocket;
class CCyUSBDevice;
class CCyBulkEndPoint;
class CCyControlEndPoint;

class CKYDataSrcIF {
public:
    virtual ~CKYDataSrcIF() = default;
    virtual int Open(const void* address) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual void ReturnPacket(CKYPPacketIF* packet) = 0;
    virtual void AddPackets(CKYPPacketIF* first) = 0;
    virtual void PutQueue(CKYPQueueIF*) {}
    virtual int IsRunning() = 0;
    virtual void PutStopFlag(uint32_t flag) = 0;
    virtual uint32_t GetStopFlag() = 0;
    virtual void ResetPackets() = 0;
    virtual void Close() = 0;
    virtual void PutTimeOut(uint32_t ms) = 0;
    virtual uint32_t* GetTimeOut(uint32_t* out) = 0;
    virtual void PutQueueParam(uint32_t value) = 0;
};

// The address record of a network source: the IP text and the image port.
struct KYNetAddress {
    char ip[20];
    uint16_t port;
};

// What both sources share: the free chain with its lock and event, the stop flag, the thread
// and the error path into the image channel.
class CKYDataSrcBase : public CKYDataSrcIF {
public:
    CKYDataSrcBase(CKYDetector* detector, CKYEventManagerIF* sink);
    void PutQueue(CKYPQueueIF* queue) override { queue_ = queue; }
    int IsRunning() override { return stopped_.IsSet() ? 0 : 1; }
    void PutStopFlag(uint32_t flag) override { stop_ = flag; }
    uint32_t GetStopFlag() override { return stop_; }
    void PutTimeOut(uint32_t ms) override { timeout_ = ms; }
    uint32_t* GetTimeOut(uint32_t* out) override {
        *out = timeout_;
        return out;
    }
    void PutQueueParam(uint32_t value) override;
    virtual void ThreadProc() = 0;
    // Buffers in the free chain (for tests).
    int FreeCount();

protected:
    // Appends a chain behind the last free buffer (head when there is none).
    void Append(CKYPPacketIF* first);
    // Blocks until head has a successor or the stop flag is set; false on a stop.
    bool WaitForSpare();
    // The error of a receive thread reaches the application and frees the channel.
    void Report(long id);
    // Starts ThreadProc at time-critical priority; false when no thread could be made.
    bool Launch();
    void Join();
    void ReleaseBusy();

    CKYDetector* detector_;
    CKYEventManagerIF* sink_;
    CKYImage* image_;  // the sink as image channel, whose busy flag an error frees
    CKYPQueueIF* queue_ = nullptr;
    CKYPPacketIF* head_ = nullptr;
    std::atomic<uint32_t> stop_{0};
    std::atomic<uint32_t> timeout_{10000};
    std::thread thread_;
    plat::EventObject stopped_{true, true};
    plat::EventObject packet_{true, false};
    plat::CriticalSection lock_;
};

class CNETDataSrc : public CKYDataSrcBase {
public:
    CNETDataSrc(uint32_t type, CKYDetector* detector, CKYEventManagerIF* sink);
    ~CNETDataSrc() override;
    int Open(const void* address) override;
    int Start() override;
    int Stop() override;
    void ReturnPacket(CKYPPacketIF* packet) override;
    void AddPackets(CKYPPacketIF* first) override;
    void ResetPackets() override;
    void Close() override;
    void PutTimeOut(uint32_t ms) override;
    void ThreadProc() override;

private:
    int Lif(bool on);
    void Drain();
    int Command(const char* command);

    std::unique_ptr<CSocket> socket_;
    CKYPPacketIF* current_ = nullptr;
    uint16_t port_ = 0;
    char ip_[22] = {};
};

class CUSBDataSrc : public CKYDataSrcBase {
public:
    CUSBDataSrc(CKYDetector* detector, CKYEventManagerIF* sink);
    ~CUSBDataSrc() override;
    int Open(const void* address) override;
    int Start() override;
    int Stop() override;
    void ReturnPacket(CKYPPacketIF* packet) override;
    void AddPackets(CKYPPacketIF* first) override;
    void ResetPackets() override;
    void Close() override {}
    void ThreadProc() override;
    void PutTransferCount(uint8_t count) { transfers_ = count; }
    // Reads in flight and the first free buffer (for tests).
    int InFlight();
    CKYPPacketIF* Head();

private:
    int StreamSwitch(bool on);
    void FlushEndpoint();

    uint8_t transfers_ = 1;
    CKYPPacketIF* pending_ = nullptr;
    CKYPPacketIF* tail_ = nullptr;
    std::unique_ptr<CCyUSBDevice> device_;
    CCyBulkEndPoint* bulkIn_ = nullptr;
    CCyControlEndPoint* control_ = nullptr;
};

// Holds the image channel's source: USB for type 1, network for 2 and 6.
class CKYDataSrcFactory {
public:
    ~CKYDataSrcFactory() { delete held_; }
    CKYDataSrcIF* Create(uint32_t type, CKYDetector* detector, CKYEventManagerIF* sink,
                         const void* address);
    CKYDataSrcIF* Held() const { return held_; }

private:
    CKYDataSrcIF* held_ = nullptr;
};
