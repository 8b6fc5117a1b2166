#pragma once
// A bracket-command line detector on USB, served as a device in the runtime folder: bracket
// commands by vendor request 0xB0 (out: the command, in: its reply, in pieces of up to 64
// bytes), the line trigger, integration mode and line time kept and every command logged,
// and image lines as KYP packets on bulk endpoint 0x86, with lost lines on request.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/UsbServer.h"
#include "simulators/kyusb/KyCommandTable.h"

namespace sim {

class KyUsbSim : public plat::usb::DeviceHandler {
public:
    // usbSerial orders the served devices (the USB port index); serial is the detector's own.
    KyUsbSim(std::string usbSerial, std::string serial, int pixels);
    ~KyUsbSim() override;
    bool Plug();
    void Unplug();

    // Queues n lines; pixel x of line number h is value(h, x).
    void QueueLines(int n);
    void SetValues(std::function<uint16_t(int line, int x)> value);
    void LoseLines(int n);  // the next queued line's sequence number jumps by n
    void RefuseCommand(const std::string& prefix);  // replies "[ 1]" to commands so starting
    std::vector<std::string> Commands();
    void ClearCommands();
    std::string Setting(const std::string& key);  // "SD", "EL", "ST", "SK", "RG", "SS"

    // The directly attached detector (call before Plug): lines of `pixelsPerLine` values,
    // of which the first `pixels` carry diodes, on bulk endpoint 0x82; "[RI]" gives the
    // thirteen information fields, replies come whole.
    void SetDirect(int pixelsPerLine);
    void SetInfoReply(const std::string& reply);  // replaces the "[RI]" reply
    void FailNextBulk();                          // the next bulk read after the queued data fails

    // The image stream on 0x86 flows only while "[SF,1]" holds. Free running, lines are
    // made as fast as the host reads them; dual energy alternates energy indexes 0 and 1.
    void SetFreeRun(bool on);
    void SetDualEnergy(bool on);
    // The next queued packet carries marker 1, or the length 5.
    void BadMarkerNext();
    void BadLengthNext();
    // A stalled endpoint answers no read (each read times out) until released.
    void Stall(bool on);

    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length) override;
    int Bulk(uint8_t endpoint, uint8_t* data, size_t length, unsigned timeoutMs) override;

    KyCommandTable& Table() { return table_; }

private:
    std::string usbSerial_, serial_;
    int pixels_;
    plat::usb::DeviceServer server_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::string pendingReply_;
    KyCommandTable table_;
    std::deque<uint8_t> stream_;
    std::function<uint16_t(int, int)> value_;
    int number_ = 0;
    int pixelsPerLine_ = 0;  // 0: the F5 detector's packets on 0x86
    bool failBulk_ = false;
    int sequence_ = 0;
    bool unplugged_ = false;
    bool freeRun_ = false, dual_ = false, stalled_ = false;
    int badNext_ = 0;  // 1 marker, 2 length
    void QueueLocked(int n);
};

}  // namespace sim
