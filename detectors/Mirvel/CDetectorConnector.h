#pragma once
// Stands behind a handle: turns the connection string into the four slot objects and ends
// them when the handle closes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detectors/Mirvel/CDetector.h"
#include "platform/sync/Sync.h"
#include "platform/usb/Usb.h"

namespace mirvel {

constexpr uint32_t kStatusSerialDetectorsMissing = 0xC0006000;
// A comma-separated list of the serial ports to look for detector modules on, in place of
// the ports whose USB device has the module gadget's ids (vendor 0x0525, product 0xA4A7).
constexpr const char* kSerialDetectorPortsVariable = "TESSARO_MX6USB_PORTS";
// The pause between the open's ten looks for USB serial detectors (1000 ms); tests shorten it.
void SetSerialAttachPause(unsigned ms);

std::vector<std::string> ListSerialDetectorPorts();

class CDetectorConnector {
public:
    // connection: null, or entries "USB", "TCP[:options]", "MX6USB" separated by ",".
    explicit CDetectorConnector(const char* connection);
    ~CDetectorConnector();

    // USB serial ports that now hold an attached slot.
    int EnumerateSerialDetectors();
    // A board arrived (true: taken into its slot) or went.
    bool OnBoardAttach(plat::usb::Device* board);
    void OnBoardDetach(plat::usb::Device* board);
    void Stop();

    CDetector* Slot(int index) const { return slots_[index].get(); }
    int SlotKind(int index) const { return kinds_[index]; }
    const std::string& SlotOptions(int index) const { return options_[index]; }

    uint32_t status = 0;
    int usbEntries = 0, tcpEntries = 0, mx6usbEntries = 0;

private:
    void WatchBoards();

    std::mutex boardLock_;  // guards the attached-board count
    int attachedBoards_ = 0;
    std::map<std::string, std::unique_ptr<plat::usb::Device>> boards_;  // the watcher's own
    plat::EventObject stopWatch_{true, false};
    std::thread watcher_;
    std::unique_ptr<CDetector> slots_[4];
    int kinds_[4] = {};
    std::string options_[4];
};

}  // namespace mirvel
