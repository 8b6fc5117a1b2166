#include "detectors/Mirvel/CDetectorConnector.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "detectors/Mirvel/CMX6USBDetector.h"
#include "detectors/Mirvel/CTCPDetector.h"
#include "detectors/Mirvel/CUSBDetector.h"

namespace mirvel {

CDetectorConnector::CDetectorConnector(const char* connection) {
    for (int& k : kinds_) k = kKindUsbBoard;
    if (!connection || std::strlen(connection) >= 256) {
        usbEntries = 4;
    } else {
        std::vector<std::string> pieces;
        std::stringstream in(connection);
        std::string piece;
        while (std::getline(in, piece, ',') && pieces.size() < 4)
            if (!piece.empty()) pieces.push_back(piece);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const std::string& p = pieces[i];
            if (p == "USB") {
                ++usbEntries;
            } else if (p.compare(0, 3, "TCP") == 0) {
                kinds_[i] = kKindNetwork;
                const size_t colon = p.find(':');
                if (colon != std::string::npos) {
                    // the text after the first ":" up to the next one, empty pieces skipped
                    std::stringstream rest(p.substr(colon + 1));
                    std::string option;
                    while (std::getline(rest, option, ':'))
                        if (!option.empty()) {
                            options_[i] = option;
                            break;
                        }
                }
                ++tcpEntries;
            } else if (p == "MX6USB") {
                kinds_[i] = kKindUsbSerial;
                ++mx6usbEntries;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (kinds_[i] == kKindNetwork) slots_[i] = std::make_unique<CTCPDetector>(i, options_[i]);
        if (kinds_[i] == kKindUsbSerial) slots_[i] = std::make_unique<CMX6USBDetector>(i);
        if (kinds_[i] == kKindUsbBoard) slots_[i] = std::make_unique<CUSBDetector>();
    }
    if (usbEntries > 0) watcher_ = std::thread([this] { WatchBoards(); });
}

void CDetectorConnector::WatchBoards() {
    plat::usb::Filter filter;
    filter.vendorId = kBoardVendorId;
    filter.productId = kBoardProductId;
    do {
        std::map<std::string, bool> present;
        for (const plat::usb::DeviceInfo& info : plat::usb::Enumerate(filter)) {
            present[info.path] = true;
            if (boards_.count(info.path)) continue;
            auto board = std::make_unique<plat::usb::Device>();
            if (board->Open(info) != plat::usb::kSuccess) continue;
            OnBoardAttach(board.get());
            boards_[info.path] = std::move(board);  // a refused board is kept, not retried
        }
        for (auto it = boards_.begin(); it != boards_.end();) {
            if (present.count(it->first)) {
                ++it;
                continue;
            }
            OnBoardDetach(it->second.get());
            it = boards_.erase(it);
        }
    } while (stopWatch_.Wait(200) != plat::WAIT_OBJECT_0);
    for (auto& [path, board] : boards_) OnBoardDetach(board.get());
    boards_.clear();
}

bool CDetectorConnector::OnBoardAttach(plat::usb::Device* board) {
    {
        std::lock_guard<std::mutex> hold(boardLock_);
        if (attachedBoards_ >= 4) return false;
    }
    int target = -1;
    {
        CUSBDetector probe(board);
        if (!probe.ReadConfiguration()) return false;
        target = SlotOfDetectorId(probe.detectorId);
        probe.device = nullptr;  // released without touching the board
    }
    if (target < 0 || kinds_[target] != kKindUsbBoard || !Slot(target) || Slot(target)->device)
        return false;
    {
        std::lock_guard<std::mutex> hold(boardLock_);
        ++attachedBoards_;
    }
    Slot(target)->Attach(board);
    return true;
}

void CDetectorConnector::OnBoardDetach(plat::usb::Device* board) {
    for (int i = 0; i < 4; ++i) {
        CDetector* slot = Slot(i);
        if (!slot || kinds_[i] != kKindUsbBoard || slot->device != board) continue;
        std::lock_guard<std::mutex> hold(boardLock_);
        slot->Detach();
        --attachedBoards_;
    }
}

namespace {

std::string ReadWord(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

}  // namespace

std::vector<std::string> ListSerialDetectorPorts() {
    std::vector<std::string> ports;
    if (const char* listed = std::getenv(kSerialDetectorPortsVariable)) {
        std::stringstream in(listed);
        std::string port;
        while (std::getline(in, port, ','))
            if (!port.empty()) ports.push_back(port);
        return ports;
    }
    // The gadget's serial interfaces: the USB device above a tty carries the ids.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
        const auto device = std::filesystem::canonical(entry.path() / "device", ec);
        if (ec) {
            ec.clear();
            continue;
        }
        for (auto dir = device; dir.has_parent_path() && dir != dir.parent_path();
             dir = dir.parent_path()) {
            if (!std::filesystem::exists(dir / "idVendor", ec)) continue;
            if (ReadWord(dir / "idVendor") == "0525" && ReadWord(dir / "idProduct") == "a4a7")
                ports.push_back("/dev/" + entry.path().filename().string());
            break;
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

CDetectorConnector::~CDetectorConnector() { Stop(); }

int CDetectorConnector::EnumerateSerialDetectors() {
    const std::vector<std::string> ports = ListSerialDetectorPorts();
    int count = 0;
    for (const std::string& port : ports) {
        bool held = false;
        for (int i = 0; i < 4; ++i) {
            auto* slot =
                    kinds_[i] == kKindUsbSerial ? static_cast<CMX6USBDetector*>(Slot(i)) : nullptr;
            if (slot && slot->attached && slot->PortName() == port) held = true;
        }
        if (held) {
            ++count;
            continue;
        }
        MX6USB::CommandProcessor probe;
        std::string config;
        if (!probe.Open(port, &config, false)) continue;
        const int target = SlotOfDetectorId(std::atoi(config.c_str()));
        if (target < 0 || kinds_[target] != kKindUsbSerial || Slot(target)->attached) continue;
        if (static_cast<CMX6USBDetector*>(Slot(target))->Connect(port)) ++count;
    }
    for (int i = 0; i < 4; ++i) {
        auto* slot = kinds_[i] == kKindUsbSerial ? static_cast<CMX6USBDetector*>(Slot(i)) : nullptr;
        if (!slot || slot->PortName().empty() || !slot->attached) continue;
        if (std::find(ports.begin(), ports.end(), slot->PortName()) == ports.end()) slot->Detach();
    }
    return count;
}

void CDetectorConnector::Stop() {
    stopWatch_.Set();
    if (watcher_.joinable()) watcher_.join();
    for (auto& slot : slots_)
        if (slot) slot->Detach();
    for (auto& slot : slots_) slot.reset();
}

}  // namespace mirvel
