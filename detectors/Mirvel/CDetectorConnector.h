#pragma once
// Stands behind a handle: turns the connection string into the four slot objects, takes
// boards into their slots as they are plugged in and out, enumerates the USB serial
// detectors on every port arrival and removal, and ends everything when the handle closes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detectors/Mirvel/CDetector.h"
#include "platform/usb/DeviceNotification.h"
#include "platform/usb/Usb.h"
#include "platform/usb/UsbHotplug.h"

namespace mirvel {

constexpr uint32_t kStatusSerialDetectorsMissing = 0xC0006000;
// The status of a USB kit that cannot watch for boards (neither the runtime folder nor a bus).
constexpr uint32_t kStatusKitUnavailable = 0x20000021;
// A comma-separated list of serial port names ("COM7", looked up in the serial port map, or
// paths) that hold detector modules, beside the ttys whose USB device has the module
// gadget's ids (vendor 0x0525, product 0xA4A7); a listed port is present while its path exists.
constexpr const char* kSerialDetectorPortsVariable = "TESSARO_MX6USB_PORTS";
// The most diodes a board line may have: 11 packets of 192 values.
constexpr int kMaxBoardDiodes = 2112;

// The open's pause between two looks for USB serial detectors (1000 ms) and the close's pause
// before the slots go (1000 ms); tests shorten them or count them.
using Pause = void (*)(unsigned ms);
void SetSerialAttachPause(unsigned ms);
void SetSerialAttachPauseFunction(Pause pause);
void SetStopPause(unsigned ms);
void SerialAttachPause();

// The ports of the USB serial detectors as the environment names them now.
USB::NotificationFilter SerialDetectorFilter();

// The slots a connection string describes, without making them.
struct ConnectionPlan {
    int kinds[4] = {kKindUsbBoard, kKindUsbBoard, kKindUsbBoard, kKindUsbBoard};
    std::string options[4];
    int usbEntries = 0, tcpEntries = 0, mx6usbEntries = 0;
};
ConnectionPlan ParseConnection(const char* connection);

class CDetectorConnector {
public:
    // connection: null, or entries "USB", "TCP[:options]", "MX6USB" separated by ",".
    explicit CDetectorConnector(const char* connection);
    ~CDetectorConnector();

    // Opens the USB kit: boards arrive and leave through OnBoardAttach and OnBoardDetach.
    // Records and returns its status.
    uint32_t OpenKit();
    bool KitOpen() const { return hotplug_.Running(); }
    // Enumerates on every arrival and removal of a USB serial port, from now on.
    bool RegisterSerialNotification();
    // USB serial ports that now hold an attached slot; one enumeration at a time.
    int EnumerateSerialDetectors();
    // A board arrived (true: taken into its slot) or went.
    bool OnBoardAttach(plat::usb::Device* board);
    void OnBoardDetach(plat::usb::Device* board);
    // Ends the watchers, then every slot and its threads.
    void Stop();

    CDetector* Slot(int index) const { return slots_[index].get(); }
    int SlotKind(int index) const { return plan_.kinds[index]; }
    const std::string& SlotOptions(int index) const { return plan_.options[index]; }
    int AttachedBoards();

    uint32_t status = 0;
    int usbEntries = 0, tcpEntries = 0, mx6usbEntries = 0;

private:
    void OnBoardEvent(bool arrived, const plat::usb::DeviceInfo& info);

    ConnectionPlan plan_;
    USB::NotificationFilter
            serialFilter_;  // taken at construction: threads never read the environment
    std::mutex boardLock_;  // guards the attached-board count
    int attachedBoards_ = 0;
    std::map<std::string, std::unique_ptr<plat::usb::Device>> boards_;  // the kit thread's own
    plat::usb::Hotplug hotplug_;
    USB::DeviceNotification notification_;
    std::mutex enumerationLock_;
    std::unique_ptr<CDetector> slots_[4];
    bool stopped_ = false;
};

}  // namespace mirvel
