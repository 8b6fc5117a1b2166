#pragma once
// The photon-counting detector family: control through ZvAPI, frames streamed by the
// detector itself to a listener on TCP 45002, cut into lines of (low, high) counts with
// interpolated 14-bit board time stamps.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "IOBMachine/detectors/Detector.h"
#include "platform/net/Net.h"

class ZvAPI;
class DetectorStatusLog;

class ZVDetector : public Detector {
public:
    explicit ZVDetector(bool lineBinningRequested);
    ~ZVDetector() override;

    uint32_t SetGain(int) override { return 0; }
    uint32_t SetSensitivity(int) override { return 0; }
    uint32_t SetLineTime(int microseconds) override;
    uint32_t SetConveyorRightToLeft(bool flag) override;
    uint32_t SetLowThreshold(int kev) override;
    uint32_t SetHighThreshold(int kev) override;
    uint32_t SetUseExternalTrigger(bool flag) override;
    int GetLostDMACycles() override { return 0; }
    int GetLostIRQs() override { return 0; }
    virtual void SetLineBinning(bool enable, bool supportedByDetector) = 0;

    void SetPixelBinning(int mode) { binningMode_ = mode; }
    void RestartStatusLog();
    void DeleteStatusLog();
    uint32_t GetBoardCount();
    uint32_t GetDetectorWidth();
    uint32_t GetSerialNumber() const { return serialNumber_; }
    int GetFramePeriod() const { return framePeriod_; }
    DetectorStatusLog* GetStatusLog() const { return statusLog_; }

    // How long the data listener waits for the detector after the start command.
    static void SetAcceptTimeout(int milliseconds);
    // The port of the frame stream's listener (45002 unless set).
    static void SetDataPort(uint16_t port);

protected:
    uint32_t serialNumber_ = 0;
    ZvAPI* api_ = nullptr;
    int lineTime_ = 0;
    int framePeriod_ = 0;
    uint32_t lastTimeStamp_ = 0;
    int binningMode_ = 0;
    bool externalTrigger_ = false;
    int bitsPerPixel_ = 16;
    uint32_t lowThresholdKv_ = 0, highThresholdKv_ = 0;
    int direction_ = 1;
    int lineBinningFactor_ = 1;
    bool lineBinningRequested_ = false;
    bool lineBinningSupported_ = false;
    bool register10A4Set_ = false;
    uint32_t canBase_ = 0;
    uint32_t fpgaCount_ = 0;
    DetectorStatusLog* statusLog_ = nullptr;
};

class ZVDetectorZorvath : public ZVDetector {
public:
    explicit ZVDetectorZorvath(bool lineBinningRequested);
    ~ZVDetectorZorvath() override;

    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    void SetAdjustmentMode(int mode) override;
    bool HasFault() override { return fault_.load(); }
    void SetLineBinning(bool enable, bool supportedByDetector) override;

    uint32_t ReadCanMessage(uint32_t message, uint32_t board);
    uint32_t ReadBoardRegister(uint32_t reg, uint32_t board);
    void LogApiError(int result);

    int Width() const { return width_; }
    int LinesPerFrame() const { return linesPerFrame_; }
    uint32_t DescriptorSize() const { return descriptorSize_; }
    int BufferLength() const { return bufferLength_; }
    int StrangersDropped() const { return strangers_.load(); }

private:
    void ConnectDataStream();
    void StopDataStream();
    int FillBuffer();
    int CheckFrameFooter(const uint8_t* descriptor);
    void DumpReceiveBuffer();
    void CheckFpgaNumbers();
    void ReceiveWholeBuffer();
    uint32_t ReadStamp();
    void WriteLineWords(uint16_t* at, int n);
    void KeepRest(int consumed);
    int Resynchronise(int from);
    bool SizeInBound(unsigned width, unsigned height, unsigned descriptor);
    // The frames' and the receive buffer's sizes from the detector's size binned by `factor`.
    void SizeFrames(int factor);
    // Cuts the bytes received so far into lines of block (capacity bytes); what is not taken
    // stays in the buffer for the next read.
    uint32_t TakeLines(uint16_t* block, uint64_t capacity, uint64_t& size);
    friend struct ZvStreamFeed;  // the frame stream's fuzz harness

    int adjustmentMode_ = 0;
    int binningFactor_ = 1;
    int width_ = 0, height_ = 0;
    int apiEnergyMode_ = 1;
    plat::net::Socket dataSocket_;
    int boardCount_ = 0;
    int bufferLength_ = 0;
    std::vector<uint8_t> buffer_;
    bool started_ = false;
    uint32_t descriptorSize_ = 0;
    int frameBytes_ = 0;
    bool sizeRefused_ = false;  // the detector's size is outside what SizeInBound allows
    int linesPerFrame_ = 0;
    long lastFrameCount_ = -1;
    int bytesInBuffer_ = 0;
    // Bytes dropped so far while looking for eyecatchers across reads; -1 when in step.
    int resyncSkipped_ = -1;
    // Read by the interlock poller without the detector lock, which a receive may hold.
    std::atomic<bool> fault_{false};
    int missingEyecatcherCount_ = 0, wrongFrameCountCount_ = 0;
    std::atomic<int> strangers_{0};
};

void RegisterZVDetectorClass();

// Rows of the frame stream (width first-channel counts, then width second-channel counts)
// into lines of (low, high) pairs: low = a - b or 0, high = b; saturated pairs, (0, 0xFFFF)
// or (0xFFFF, 0), take their neighbours' values.
void ConvertPhotonRows(const uint8_t* rows, int lines, int width, uint16_t* out);
