#pragma once
// Receive buffers of the image path. A data source reads the detector's stream into one
// buffer at a time and hands it to the packet queue, which reads KYP packets out of it and
// gives it back as soon as its last byte is used; packet and buffer boundaries are
// independent. The pool of 256 buffers is made once per Open, so nothing is allocated per
// line.
#include <cstdint>
#include <cstdio>

#include "platform/usb/CyApi.h"

// Stream form (USB, TCP): marker 0, big-endian length (header included), sequence, type,
// energy index. Datagram form (UDP): the same behind the sync word 0xEB 0x90.
constexpr uint32_t kKYPHeader = 6;
constexpr uint32_t kKYPUdpHeader = 8;
constexpr uint32_t kKYPMaxLength = 16390;

class CKYPPacketIF {
public:
    virtual uint8_t* GetData() = 0;
    virtual uint32_t GetFirstIndex() = 0;
    virtual void Consume(uint32_t n) = 0;
    virtual void Reset() = 0;
    virtual uint32_t GetLength() = 0;
    virtual void PutNext(CKYPPacketIF* packet) = 0;
    virtual CKYPPacketIF* GetNext() = 0;
    virtual uint32_t GetCapacity() = 0;
    virtual ~CKYPPacketIF() = default;
    virtual void PutLength(uint32_t n) = 0;
    virtual void Clear() = 0;
    virtual void Dump(FILE* stream) = 0;
    virtual void PutID(int32_t id) { m_ID = id; }
    int32_t GetID() const { return m_ID; }

protected:
    CKYPPacketIF() = default;
    int32_t m_ID = -1;
};

class CKYPUSBPacket : public CKYPPacketIF {
public:
    // Throws CKYException(22) when the page-aligned buffer cannot be had.
    explicit CKYPUSBPacket(uint32_t size);
    ~CKYPUSBPacket() override;
    CKYPUSBPacket(const CKYPUSBPacket&) = delete;
    CKYPUSBPacket& operator=(const CKYPUSBPacket&) = delete;

    uint8_t* GetData() override { return m_pBuffer + m_FirstIndex; }
    uint32_t GetFirstIndex() override { return m_FirstIndex; }
    void Consume(uint32_t n) override {
        m_FirstIndex += n;
        m_Len -= n;
    }
    void Reset() override {
        Clear();
        m_pNext = nullptr;
    }
    uint32_t GetLength() override { return m_Len; }
    void PutNext(CKYPPacketIF* packet) override { m_pNext = packet; }
    CKYPPacketIF* GetNext() override { return m_pNext; }
    uint32_t GetCapacity() override { return m_Capacity; }
    void PutLength(uint32_t n) override { m_Len = n; }
    void Clear() override {
        m_FirstIndex = 0;
        m_Len = 0;
    }
    void Dump(FILE* stream) override;

    // The USB read running into this buffer.
    uint8_t* m_XferContext = nullptr;
    CyOverlapped m_Overlapped;

private:
    uint8_t* m_pBuffer = nullptr;
    uint32_t m_FirstIndex = 0;
    uint32_t m_Len = 0;
    uint32_t m_Capacity = 0;
    CKYPPacketIF* m_pNext = nullptr;
};

class CKYPPacketPool {
public:
    static constexpr int kSlots = 256;
    CKYPPacketPool() { Clear(); }
    ~CKYPPacketPool() { DeleteAll(); }
    CKYPPacketPool(const CKYPPacketPool&) = delete;
    CKYPPacketPool& operator=(const CKYPPacketPool&) = delete;

    void Clear();
    // Kind 1 only; at most 256 buffers of `size` bytes, linked in id order; the first.
    CKYPPacketIF* Create(uint8_t kind, uint32_t size, uint16_t count);
    void ResetAll();
    void DeleteAll();
    CKYPPacketIF* At(int i) const { return i >= 0 && i < kSlots ? slots_[i] : nullptr; }

private:
    CKYPPacketIF* slots_[kSlots];
};
