#pragma once
// The slot of a detector module on its USB serial gadget: commands, replies and the line
// stream share the one port of the command processor; a thread of its own measures the rate.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "detectors/Mirvel/CDetector.h"
#include "detectors/link/MX6USBCommandProcessor.h"

namespace mirvel {

class CMX6USBDetector : public CDetector {
public:
    explicit CMX6USBDetector(int slot);
    ~CMX6USBDetector() override;

    // Opens the port with this slot as owner and attaches; true when attached.
    bool Connect(const std::string& port);
    const std::string& PortName() const { return portName_; }

    void GetName(char* text, int length) override;
    int GetMaxLength() override;
    int GetLineStride() override { return totalDiodes; }
    bool StartScanning() override;
    bool StopScanning() override;
    bool SetScanRate(uint16_t rate) override;
    uint16_t ReadScanRate() override { return scanRate; }
    int GetMaxLineRate() override;
    int GetMeasuredLineRate() override { return measuredRate_; }
    bool SetExposurePercent(int percent) override;
    bool SetExposure(uint16_t microseconds) override;
    int ReadExposure() override;
    bool SetMode(uint16_t mode) override;
    bool ReadConfiguration() override;
    bool SupportsExposure() override { return exposureSupported_; }
    void PrepareTransfer() override {}
    int GetLostLines() override { return 0; }
    void GetTransportErrors(TransportErrorCounts* record) override;
    void Close() override;

private:
    void RateProc();
    void OnNewLine(MX6USB::CommandProcessor*, Detector::NewLineEventArgs* line);

    MX6USB::CommandProcessor processor_;
    std::string portName_;
    std::atomic<bool> exposureSupported_{true};
    std::atomic<int> linesThisSecond_{0}, measuredRate_{0};
    std::atomic<bool> rateRunning_{false};
    std::thread rateThread_;
    std::mutex serialLock_;
    std::vector<uint16_t> masked_;
};

}  // namespace mirvel
