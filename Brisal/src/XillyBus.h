#pragma once
// The source of lines: a thread reads the FPGA's 32-bit word stream, frames each line (zero
// word, EOL word, diode words), reorders it and stores it as a ready-to-send line record in
// the ring. One producer (the reader) and one consumer (the active data channel) share the
// ring without a lock; InitBuffer and Clear wait for a consumer's drain to end.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <sys/types.h>
#include <mutex>
#include <vector>

#include "Brisal/src/Settings.h"
#include "Brisal/src/Thread.h"

struct LinePacketHeader {
    uint16_t Sync;
    uint16_t LineNumber;
    uint16_t LineLength;
};

enum SMARC_RxState { WaitingForZeros = 0, WaitingForEOL = 1, RxingDiodes = 2 };

class XillyBus {
public:
    static constexpr uint16_t SyncMagic = 0xAA55;
    static constexpr int packetheadersize = 3;
    static constexpr int packetheadersizebytes = 6;

    explicit XillyBus(Settings* settings);
    ~XillyBus();

    void StartThread();
    // Re-sizes ring and buffers from the settings and empties the ring; waits for the
    // current receive pass and for a consumer's drain. A geometry that cannot be framed is
    // refused (bHasError, no lines until a good one is set).
    void InitBuffer();
    void Read_SMARC_Data();
    void Read_SMARC_Data_Test();
    // Walks words of the stream through the framing state machine (a receive pass's step).
    void ProcessWords(const uint32_t* words, size_t count);
    void Add(uint16_t id, const uint16_t* line);

    // Consumer side. Take the drain lock around GetCurrent/Advance (DrainLock); a record
    // stays valid until Advance, so it is sent straight from its slot.
    const uint8_t* GetNext();
    const uint8_t* GetCurrent();
    void Advance();
    const uint8_t* GetLast();
    bool HasItems() const {
        return stored_.load(std::memory_order_acquire) != read_.load(std::memory_order_acquire);
    }
    int Count() const;
    int ElementSize() const { return nElementSize; }
    int Capacity() const { return nCapacity; }
    uint16_t GetLineId() const;
    void Clear();
    std::mutex& DrainLock() { return drainMutex; }
    // True while InitBuffer or Clear waits: a drain stops after its current record.
    bool Yielding() const { return exclusiveWaiting > 0; }

    // Wakes a reader that waits for scanning to be switched on (or for quit).
    void NotifyScanning();
    // Ends the reader thread and waits for it.
    void Stop();

    void error(const char* msg);

    std::atomic<bool> isFull{false};  // a line was lost to a full ring (overflow)
    std::atomic<bool> bHasError{false};
    std::atomic<bool> bIsAlive{false};
    std::mutex m;
    std::condition_variable cv;

private:
    static PVOID _threadStartProc(PVOID self);
    void Execute();
    bool Size();  // InitBuffer's work, under mutexInitBuffer and the drain lock
    void OpenDevice(bool report);
    bool WaitReadable();
    ssize_t ReadBlock();  // whole words in block (part-word bytes carried), -1 on error
    void FinishLine();
    void TestOverlay(uint16_t* line);
    void DiodeData16Bit(const uint32_t* words, size_t count);
    void DiodeData32Bit(const uint32_t* words, size_t count);
    bool WaitOrQuit(int milliseconds);
    void KeepPartWord(ssize_t words);
    class Exclusive;
    std::atomic<int> exclusiveWaiting{0};

    uint32_t idLine = 0xFFFFFFFFu;
    std::vector<uint16_t> buffer;  // nCapacity records of 3 + N words, back to back
    std::vector<uint16_t> lineId;
    std::vector<uint16_t> lineBack, lineFront;
    std::vector<uint32_t> order;  // record position -> assembled position; empty: as assembled
    uint16_t idNextAdd = 0;
    uint16_t testgraphanimate = 0;
    std::atomic<uint64_t> stored_{0}, read_{0};  // records ever stored and taken
    int nElementSize = 0;
    int nCapacity = 0;
    std::atomic<bool> bFlagClosing{false};
    bool geometryOk = false;
    Settings* settings;
    int fdXillyBus = -1;
    bool endOfStreamSeen = false;
    Thread _thread;
    SMARC_RxState rxState = WaitingForZeros;
    uint16_t pec_status = 0;
    void (XillyBus::*DiodeData)(const uint32_t*, size_t) = &XillyBus::DiodeData32Bit;
    std::mutex mutexInitBuffer;
    std::mutex drainMutex;
    std::mutex waitMutex;
    std::condition_variable waitCv;
    int DiodeCount = 0;
    int D = 0, M = 0, bands = 0;
    std::vector<uint32_t> block;
    size_t carry = 0;  // bytes of a part-word kept for the next read
    int diodesRead = 0;
    uint32_t evenModuleIndex = 0, oddModuleIndex = 0;
    int numberOfReferenceDiodes = 0;
    int activeDiodesPerModule = 0;
    uint16_t linepacketsizebytes = 0;
    uint32_t blocksizebytes = 0;
    LinePacketHeader linePacketHeader{};
};
