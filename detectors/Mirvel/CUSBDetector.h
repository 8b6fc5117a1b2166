#pragma once
// The slot of the USB detector board (vendor 0x0547, product 0x1002): settings as vendor
// control requests, lines in 512-byte packets on bulk pipe 0x86 that a read thread checks,
// assembles and stores.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "detectors/Mirvel/CDetector.h"
#include "detectors/link/USBLineAssembler.h"
#include "platform/usb/Usb.h"

namespace mirvel {

constexpr uint16_t kBoardVendorId = 0x0547;
constexpr uint16_t kBoardProductId = 0x1002;
constexpr uint8_t kLinePipe = 0x86;

class CUSBDetector : public CDetector {
public:
    explicit CUSBDetector(plat::usb::Device* board = nullptr);
    ~CUSBDetector() override;

    void GetName(char* text, int length) override;
    int GetMaxLength() override { return 2113; }
    int GetLineStride() override { return totalDiodes + 1; }
    bool StartScanning() override;
    bool StopScanning() override;
    bool SetScanRate(uint16_t rate) override;
    uint16_t ReadScanRate() override;
    int GetMaxLineRate() override;
    int GetMeasuredLineRate() override { return measuredRate_; }
    bool SetExposurePercent(int percent) override;
    bool SetExposure(uint16_t microseconds) override;
    int ReadExposure() override;
    bool SetMode(uint16_t mode) override;
    bool ReadConfiguration() override;
    bool SupportsExposure() override { return firmwareNumber > 595; }
    void PrepareTransfer() override;
    int GetLostLines() override;
    void GetTransportErrors(TransportErrorCounts* record) override;
    void Close() override {}

    int PacketsPerLine() const { return packetsPerLine_; }
    int BytesPerTransfer() const { return bytesPerTransfer_; }

    // What the read thread keeps between transfers: the entry being stored (the line number,
    // then the values) and the lines stored since the rate was last measured.
    struct PacketState {
        int lines = 0;
        std::vector<uint16_t> entry;
    };
    // The board's configuration reply: id, module count, diode code, minor and major version.
    void TakeConfiguration(const uint8_t* reply);
    // Readies the packet assembly for a new run of transfers.
    void BeginTransfers(PacketState& state);
    // Checks the 512-byte packets of one transfer of `got` bytes and stores each whole line.
    void TakeTransfer(const uint8_t* buffer, int got, PacketState& state);

private:
    plat::usb::Device* Board() const { return static_cast<plat::usb::Device*>(device.load()); }
    int Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);
    void ResetCounters();
    void ReadProc();

    uint16_t maxLineRate_ = 0;
    int packetsPerLine_ = 1, linesPerTransfer_ = 1, bytesPerTransfer_ = 512;
    int diodeCode_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> status_{0};
    std::atomic<int> measuredRate_{0};
    // Its counters are the transport errors: every rejected packet and cut transfer, bad sync
    // words, packets out of sequence, and line-number gaps with blocks of another line.
    USB::LineAssembler packets_;
};

}  // namespace mirvel
