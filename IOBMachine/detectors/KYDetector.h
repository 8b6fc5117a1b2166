#pragma once
// The bracket-command line detector attached directly by USB: commands and replies as vendor
// control transfers through the Cypress driver, lines as bulk transfers that a reader thread
// collects into a ring of 16 buffers of 128 lines, delivered with the board time stamp of
// each line's position in its buffer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "IOBMachine/detectors/Detector.h"
#include "platform/sync/Sync.h"
#include "platform/usb/CyUsb.h"

class KYDetector : public Detector {
public:
    KYDetector();
    ~KYDetector() override;

    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    uint32_t SetGain(int level) override;
    uint32_t SetSensitivity(int level) override;
    uint32_t SetLineTime(int microseconds) override;
    int GetLostDMACycles() override { return static_cast<int>(lostLines_); }
    int GetLostIRQs() override { return maxRingFill_; }

    int DiodeCount() const { return diodeCount_; }
    int PixelsPerLine() const { return pixelsPerLine_; }
    int LineBytes() const { return lineBytes_; }

    // Reply fields split at ',', '[' and ']'; the length copied, -1 when missing, empty or
    // too long for `size` - 1.
    static int GetReplyField(const char* reply, int index, char* out, int size);
    static uint32_t ParseHex(const char* text, int length);
    static void FormatHex(char* out, uint32_t value);  // out: at least 9 characters
    // Reverses the first `count` values and shifts each left by 2.
    static void ReverseAndScale(uint16_t* values, int count);

    // The bulk read's time-out in seconds, after which the reader looks at its stop request.
    static constexpr uint32_t kBulkTimeoutSeconds = 1;

private:
    struct RingBuffer {
        std::vector<uint8_t> data;
        int capacity = 0;
        int readPointer = 0;
        int bytesLeft = 0;
        bool busy = false;
        bool filled = false;
        uint32_t error = 0;
        uint32_t lineTimeStamps[129] = {};
        plat::CriticalSection lock;
    };

    bool OpenUsbDevice();
    uint32_t ControlTransfer(bool deviceToHost, uint8_t* buffer, uint32_t& length,
                             uint32_t timeoutMs);
    uint32_t BulkRead(uint8_t* buffer, uint32_t size, uint32_t& bytes);
    uint32_t Transact(const char* command, char* reply, uint32_t replySize);
    uint32_t SendCommand(const char* command);
    bool Configure();
    void StartReaderThread();
    void StopReaderThread();
    uint32_t ReaderLoop();
    void SignalData();
    uint64_t TakeFrom(RingBuffer& r, uint8_t* out, uint64_t copied, uint64_t wanted);

    bool started_ = false;
    plat::usb::cy::CyDevice device_;
    std::mutex eventLock_;
    std::condition_variable dataEvent_;
    bool dataSignalled_ = false;  // the auto-reset event's state
    std::thread readerThread_;
    std::atomic<bool> stopReader_{true};  // no reader runs
    RingBuffer ring_[16];
    std::atomic<int> readIndex_{0};
    std::atomic<int> writeIndex_{-1};
    int diodeCount_ = 0;
    int pixelsPerLine_ = 0;
    int lineBytes_ = 0;
    int lastLineCounter_ = -1;
    int minLineTime_ = 0;
    int maxLineTime_ = 0;
    uint32_t lostLines_ = 0;
    std::atomic<int> maxRingFill_{0};
    bool resetLostLines_ = false;
    int lastStamp_ = -1;            // the reader's last stamp of a transfer with lines
    int lastStampLines_ = 0;        // and the lines of that transfer
    std::vector<uint32_t> stamps_;  // line words of a read, kept between reads
};

void RegisterKYDetectorClass();
