/*
 * Turns a connection string into four slot objects and keeps them matched to the hardware that
 * comes and goes. Parsing fixes the kind of each slot once; later, boards reach a slot through the
 * hotplug callback and serial modules through an enumeration run on port events, both choosing the
 * slot from the detector id that the hardware reports. Network slots connect by themselves and are
 * only created and ended here. One lock guards the attached-board count, another the enumeration
 * together with the stopped flag. Stop ends the event sources before it detaches and deletes the
 * slots.
 */
#include "detectors/Mirvel/CDetectorConnector.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "detectors/Mirvel/CMX6USBDetector.h"
#include "detectors/Mirvel/CTCPDetector.h"
#include "detectors/Mirvel/CUSBDetector.h"
#include "detectors/link/MX6USBCommandProcessor.h"
#include "platform/serial/SerialPort.h"

namespace mirvel {

namespace {

// The pauses are atomics, so a setter may run while another thread reads them.
std::atomic<unsigned> g_serialAttachPause{1000};
std::atomic<unsigned> g_stopPause{1000};
std::atomic<Pause> g_pauseFunction{nullptr};

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void SetSerialAttachPause(unsigned ms) { g_serialAttachPause = ms; }
void SetSerialAttachPauseFunction(Pause pause) { g_pauseFunction = pause; }
void SetStopPause(unsigned ms) { g_stopPause = ms; }

void SerialAttachPause() {
    // The pointer is loaded once, so that the null test and the call see the same value even when
    // a setter runs in between.
    const Pause pause = g_pauseFunction.load();
    (pause ? pause : Sleep)(g_serialAttachPause.load());
}

ConnectionPlan ParseConnection(const char* connection) {
    ConnectionPlan plan;
    // A null string, or one of 256 characters or more, is not parsed: all four slots keep the
    // board kind that the plan starts with.
    if (!connection || std::strlen(connection) >= 256) {
        plan.usbEntries = 4;
        return plan;
    }
    std::vector<std::string> pieces;
    std::stringstream in(connection);
    std::string piece;
    // Empty pieces take no slot: "TCP,,MX6USB" makes slot 0 a network slot and slot 1 a serial
    // one, while slots 2 and 3 stay boards. A fifth piece is read and dropped.
    while (std::getline(in, piece, ',') && pieces.size() < 4)
        if (!piece.empty()) pieces.push_back(piece);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& p = pieces[i];
        // The kind is already the board kind, so only the count changes. An entry that matches
        // none of the three names also leaves a board slot, but is not counted.
        if (p == "USB") {
            ++plan.usbEntries;
        } else if (p.compare(0, 3, "TCP") == 0) {
            plan.kinds[i] = kKindNetwork;
            // For "TCP::host;7000:x" the option becomes "host;7000"; the semicolons are left for
            // the network slot to split.
            const size_t colon = p.find(':');
            if (colon != std::string::npos) {
                // the text after the first ":" up to the next one, empty pieces skipped
                std::stringstream rest(p.substr(colon + 1));
                std::string option;
                while (std::getline(rest, option, ':'))
                    if (!option.empty()) {
                        plan.options[i] = option;
                        break;
                    }
            }
            ++plan.tcpEntries;
        } else if (p == "MX6USB") {
            plan.kinds[i] = kKindUsbSerial;
            ++plan.mx6usbEntries;
        }
    }
    return plan;
}

USB::NotificationFilter SerialDetectorFilter() {
    USB::NotificationFilter filter;
    filter.subsystem = "tty";
    filter.vendorId = 0x0525;
    filter.productId = 0xA4A7;
    if (const char* listed = std::getenv(kSerialDetectorPortsVariable)) {
        std::stringstream in(listed);
        std::string port;
        while (std::getline(in, port, ','))
            if (!port.empty()) filter.mappedPorts.push_back(port);
    }
    filter.mapFile = plat::SerialPortMapFile();
    return filter;
}

// A network slot starts its thread in its own constructor, so connecting begins here; the other
// kinds wait for a board or a port.
CDetectorConnector::CDetectorConnector(const char* connection)
    : plan_(ParseConnection(connection)), serialFilter_(SerialDetectorFilter()) {
    usbEntries = plan_.usbEntries;
    tcpEntries = plan_.tcpEntries;
    mx6usbEntries = plan_.mx6usbEntries;
    for (int i = 0; i < 4; ++i) {
        if (plan_.kinds[i] == kKindNetwork)
            slots_[i] = std::make_unique<CTCPDetector>(i, plan_.options[i]);
        if (plan_.kinds[i] == kKindUsbSerial) slots_[i] = std::make_unique<CMX6USBDetector>(i);
        if (plan_.kinds[i] == kKindUsbBoard) slots_[i] = std::make_unique<CUSBDetector>();
    }
}

CDetectorConnector::~CDetectorConnector() { Stop(); }

uint32_t CDetectorConnector::OpenKit() {
    // The callback holds a plain this, which stays valid because the destructor stops the watcher
    // before the members go.
    const bool started = hotplug_.Start(kBoardVendorId, kBoardProductId,
                                        [this](bool arrived, const plat::usb::DeviceInfo& info) {
                                            OnBoardEvent(arrived, info);
                                        });
    status = started ? 0 : kStatusKitUnavailable;
    return status;
}

void CDetectorConnector::OnBoardEvent(bool arrived, const plat::usb::DeviceInfo& info) {
    if (!arrived) {
        auto it = boards_.find(info.path);
        if (it == boards_.end()) return;
        // The map owns the device while the slot holds a plain pointer to it, so the slot must let
        // go before the entry is erased.
        OnBoardDetach(it->second.get());
        boards_.erase(it);
        return;
    }
    // A refused board is not kept: it is tried again when it arrives again.
    auto board = std::make_unique<plat::usb::Device>();
    if (board->Open(info) != plat::usb::kSuccess) return;
    // Moving the unique_ptr leaves the device at the address the slot already holds.
    if (OnBoardAttach(board.get())) boards_[info.path] = std::move(board);
}

int CDetectorConnector::AttachedBoards() {
    std::lock_guard<std::mutex> hold(boardLock_);
    return attachedBoards_;
}

bool CDetectorConnector::OnBoardAttach(plat::usb::Device* board) {
    {
        std::lock_guard<std::mutex> hold(boardLock_);
        if (attachedBoards_ >= 4) return false;
    }
    int target = -1;
    {
        // The target slot is known only after the detector id has been read, so a temporary
        // detector asks for the configuration first.
        CUSBDetector probe(board);
        if (!probe.ReadConfiguration()) return false;
        // A longer line would not fit the line assembly of 11 packets.
        if (probe.totalDiodes > kMaxBoardDiodes) {
            probe.device = nullptr;
            return false;
        }
        target = SlotOfDetectorId(probe.detectorId);
        probe.device = nullptr;  // released without touching the board
    }
    // A board that reports the id of an occupied slot is refused; it does not replace the first
    // one.
    if (target < 0 || plan_.kinds[target] != kKindUsbBoard || !Slot(target) || Slot(target)->device)
        return false;
    {
        // The count rises before Attach runs, so AttachedBoards may include a board whose slot is
        // still attaching.
        std::lock_guard<std::mutex> hold(boardLock_);
        ++attachedBoards_;
    }
    Slot(target)->Attach(board);
    return true;
}

void CDetectorConnector::OnBoardDetach(plat::usb::Device* board) {
    for (int i = 0; i < 4; ++i) {
        CDetector* slot = Slot(i);
        // The slot is found by its device pointer, so a board that was never taken changes neither
        // a slot nor the count.
        if (!slot || plan_.kinds[i] != kKindUsbBoard || slot->device != board) continue;
        std::lock_guard<std::mutex> hold(boardLock_);
        slot->Detach();
        --attachedBoards_;
    }
}

bool CDetectorConnector::RegisterSerialNotification() {
    // Arrivals and removals run the same full comparison of ports and slots, so the handler needs
    // nothing from the event.
    auto enumerate = [this](USB::DeviceNotification*, uintptr_t) { EnumerateSerialDetectors(); };
    notification_.AddArrivalHandler(enumerate);
    notification_.AddRemovalHandler(enumerate);
    return notification_.Create(serialFilter_);
}

int CDetectorConnector::EnumerateSerialDetectors() {
    std::lock_guard<std::mutex> hold(enumerationLock_);
    if (stopped_) return 0;
    const std::vector<std::string> ports = USB::DeviceNotification::PresentDevices(serialFilter_);
    int count = 0;
    for (const std::string& port : ports) {
        bool held = false;
        for (int i = 0; i < 4; ++i) {
            // The cast holds because the constructor makes a CMX6USBDetector for each slot of this
            // kind.
            auto* slot = plan_.kinds[i] == kKindUsbSerial ? static_cast<CMX6USBDetector*>(Slot(i))
                                                          : nullptr;
            if (slot && slot->attached && slot->PortName() == port) held = true;
        }
        // A held port is counted without a probe, so its open connection is left alone.
        if (held) {
            ++count;
            continue;
        }
        MX6USB::CommandProcessor probe;
        probe.DescriptionQuery = "DetectorConfig";
        std::string config;
        if (!probe.Connect(std::wstring(port.begin(), port.end()), &config, false)) continue;
        // atoi stops at the first comma, so only the leading number of the configuration is used
        // as the id: "2,64,1" gives 2.
        const int target = SlotOfDetectorId(std::atoi(config.c_str()));
        if (target < 0 || plan_.kinds[target] != kKindUsbSerial || Slot(target)->attached) continue;
        if (static_cast<CMX6USBDetector*>(Slot(target))->Connect(port)) ++count;
    }
    for (int i = 0; i < 4; ++i) {
        auto* slot =
                plan_.kinds[i] == kKindUsbSerial ? static_cast<CMX6USBDetector*>(Slot(i)) : nullptr;
        // The port name outlives a detach, so attached is tested too; otherwise a slot already
        // detached would be detached again at each enumeration.
        if (!slot || slot->PortName().empty() || !slot->attached) continue;
        if (std::find(ports.begin(), ports.end(), slot->PortName()) == ports.end()) slot->Detach();
    }
    return count;
}

void CDetectorConnector::Stop() {
    // No notification or kit callback runs after these two return.
    notification_.Destroy();
    hotplug_.Stop();
    {
        std::lock_guard<std::mutex> hold(enumerationLock_);
        // The destructor calls Stop again after an explicit one; the flag ends that second call
        // here. Taking the lock also waits for an enumeration in progress, and later ones return
        // 0.
        if (stopped_) return;
        stopped_ = true;
    }
    // All slots are detached before the first is deleted. The devices in boards_ live until the
    // connector is destroyed, so they outlast the slots that point to them.
    for (auto& slot : slots_)
        if (slot) slot->Detach();
    Sleep(g_stopPause.load());
    // Deleting a slot ends its threads.
    for (auto& slot : slots_) slot.reset();
}

}  // namespace mirvel
