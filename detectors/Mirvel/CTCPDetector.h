#pragma once
// The slot of a detector module on the network: a command channel and a data channel, and a
// thread that connects, attaches the slot, checks the connection once a second with a
// scan-rate query and reattaches after a loss.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "detectors/Mirvel/CDetector.h"
#include "detectors/link/TCPDetectorChannels.h"
#include "platform/sync/Sync.h"

namespace mirvel {

class CTCPDetector : public CDetector {
public:
    // options: "host;command port;data port", each optional from the right.
    CTCPDetector(int slot, const std::string& options);
    ~CTCPDetector() override;

    void GetName(char* text, int length) override;
    int GetMaxLength() override;
    int GetLineStride() override { return totalDiodes; }
    bool StartScanning() override;
    bool StopScanning() override;
    bool SetScanRate(uint16_t rate) override;
    uint16_t ReadScanRate() override { return scanRate; }
    int GetMaxLineRate() override;
    int GetMeasuredLineRate() override { return measuredRate_; }
    bool SetExposurePercent(int) override { return false; }
    bool SetExposure(uint16_t microseconds) override;
    int ReadExposure() override;
    bool SetMode(uint16_t mode) override;
    bool ReadConfiguration() override;
    bool SupportsExposure() override { return false; }
    void PrepareTransfer() override {}
    int GetLostLines() override { return data_.Receiver.LastLineGap; }
    void GetTransportErrors(TransportErrorCounts* record) override;
    void Close() override;

    const std::string& Host() const { return host_; }
    int CommandPort() const { return commandPort_; }
    int DataPort() const { return dataPort_; }

private:
    void DetectorProc();
    void DetachFromThread();
    void OnNewLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* line);

    std::string host_ = "127.0.0.1";
    int commandPort_, dataPort_;
    TCPDetectorControl command_{nullptr};
    TCPDetectorDiodes data_{nullptr};
    std::atomic<bool> running_{true}, reconnect_{true}, scanning_{false};
    std::atomic<int> linesThisSecond_{0}, measuredRate_{0};
    bool threadAttached_ = false;
    std::mutex lineLock_;
    plat::EventObject wake_{true, false};
    std::thread thread_;
};

}  // namespace mirvel
