/*
 * Turns boards announced by the USB kit into detectors and keeps one reader thread running for
 * each attached board. The kit's callbacks lead to DeviceAttach and DeviceDetach; the reader feeds
 * bulk data to the board's line assembler, whose lines go to the detector's OnNewLine. Settings
 * travel separately as vendor requests on the default pipe. The detector list and the thread map
 * share lock_, which is not recursive, so threads are joined and the sink is called only after it
 * is released.
 */
#include "tools/Probix/access/USBInterface.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "detectors/link/DetectorTypes.h"
#include "tools/Probix/utils/WriteLog.h"

namespace USB {

namespace {

constexpr const char* kSource = "USB";

}  // namespace

Interface::Interface(CVNQ::DataSink* sink) : CVNQ::IInterface("USB", sink) {}

// The readers use the detectors and their state, so they are joined before the members go.
Interface::~Interface() { CloseInterface(); }

// A code without a name is shown in hexadecimal, so 10 becomes "0a".
std::string Interface::TypeName(uint8_t code) {
    if (const char* known = dlink::KnownTypeName(code)) return known;
    if (code == 129) return "E";
    char text[8];
    std::snprintf(text, sizeof text, "%02x", code);
    return text;
}

// Gives null for a null detector and for one whose properties are of another kind; callers rely on
// this as their check.
BoardProperties* Interface::BoardOf(CVNQ::Detector* detector) {
    return detector ? dynamic_cast<BoardProperties*>(detector->Properties) : nullptr;
}

// Takes lock_ itself, so it must not be called with the lock held.
bool Interface::Known(CVNQ::Detector* detector) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(Detectors.begin(), Detectors.end(), detector) != Detectors.end();
}

bool Interface::HasThread(CVNQ::Detector* detector) {
    std::lock_guard<std::mutex> hold(lock_);
    return deviceThreads_.count(detector) != 0;
}

std::string Interface::GetDetectorName(CVNQ::Detector* detector) {
    BoardProperties* b = BoardOf(detector);
    return TypeName(b ? b->typeCode : 0);
}

void Interface::ReadConfiguration(CVNQ::Detector* detector) {
    BoardProperties* b = BoardOf(detector);
    if (!b) return;
    uint8_t config[5] = {};
    const uint8_t setup[8] = {0xC0, 0xB0, 0, 0, 0, 0, 5, 0};
    uint32_t transferred = 0;
    const uint32_t r = WDU_TransferDefaultPipe(b->deviceHandle, 1, 0, config, 5, &transferred, setup, 1000);
    // On a failed or short answer the detector's earlier type, version and geometry stay as they
    // were.
    if (r != 0 || transferred < 5) {
        WriteLog(0, kSource, "Failed to GetConfig for %s", GetDetectorName(detector).c_str());
        return;
    }
    // Set before GetDetectorName below, which derives the name from it.
    b->typeCode = config[0];
    // Byte 4 is the major and byte 3 the minor number: 3 and 1 give 0x0301, shown as "v 3.01".
    b->firmwareVersion = uint16_t(config[4] * 256 + config[3]);
    CVNQ::DetectorInfo& info = detector->Info;
    info.Name = GetDetectorName(detector);
    info.SerialNumber.clear();
    char version[32];
    std::snprintf(version, sizeof version, "v%2d.%02d", config[4], config[3]);
    info.Version = version;
    info.Id = config[0];
    info.NumberOfModules = config[1];
    info.DiodesPerModule = config[2];
    info.DiodeBits = 14;
    info.EnergyBands = 1;
    info.MaxDiodeValue = 0x3FFF;
    info.SupportsExposureControl = b->firmwareVersion >= 0x0300;
    info.Configurable = true;
    // Comes after the module and diode counts are filled in; DeviceAttach then sizes the line from
    // TotalDiodes.
    info.ApplyModuleGeometry();
    info.InfoComplete = true;
}

// Sends a setting with no data stage: the value itself sits in the setup packet, low byte first,
// so 0x1234 goes as 0x34, 0x12. Returns the kit's status, 0 for success.
uint32_t Interface::Request(CVNQ::Detector* detector, uint8_t request, uint16_t value) {
    BoardProperties* b = BoardOf(detector);
    if (!b) return WD_STATUS_INVALID_PARAMETER;
    const uint8_t setup[8] = {0x40, request, uint8_t(value), uint8_t(value >> 8), 0, 0, 0, 0};
    uint32_t transferred = 0;
    return WDU_TransferDefaultPipe(b->deviceHandle, 0, 0, nullptr, 0, &transferred, setup, 1000);
}

void Interface::SetScanRate(CVNQ::Detector* detector, unsigned rate) {
    BoardProperties* b = BoardOf(detector);
    if (!b || !Known(detector)) return;
    LineAssembler& a = b->Lines;
    // The counters cover the time since the last rate change, so they are logged here before being
    // cleared.
    if (a.transfers != 0) {
        if (a.droppedLines != 0)
            WriteLog(0, kSource, "Dropped lines: %lu/%lu", (unsigned long)a.droppedLines.load(),
                     (unsigned long)a.completeLines.load());
        if (a.packetErrors != 0)
            WriteLog(0, kSource, "Pkt Errors: %lu/%lu", (unsigned long)a.packetErrors.load(),
                     (unsigned long)a.syncPackets.load());
    }
    b->linesPerTransfer = uint16_t(LineAssembler::LinesPerTransfer(rate));
    // The reader loads this size before each transfer, so a new rate takes effect with its next
    // read; 4 lines of 512 bytes make a 2048-byte transfer.
    b->transferSize = b->linesPerTransfer * b->bytesPerLine;
    a.ClearCounters();
    if (const uint32_t r = Request(detector, 0xB2, uint16_t(rate)); r != 0)
        WriteLog(0, kSource, "SetLineRate(%dHz) FAILED %08x", int(rate), unsigned(r));
}

void Interface::SetExposureTime(CVNQ::Detector* detector, unsigned us) {
    if (!Known(detector)) return;
    if (const uint32_t r = Request(detector, 0xB3, uint16_t(us)); r != 0)
        WriteLog(0, kSource, "SetExposureTime(%dus) FAILED %08x", int(us), unsigned(r));
}

void Interface::SetMode(CVNQ::Detector* detector, unsigned mode) {
    if (!Known(detector)) return;
    if (const uint32_t r = Request(detector, 0xB1, uint16_t(mode)); r != 0)
        WriteLog(0, kSource, "SetMode(%d) FAILED %08x", int(mode), unsigned(r));
}

bool Interface::OpenInterface() {
    WriteLog(0, kSource, "OpenInterface");
    // Opening again while the driver handle is held does nothing and succeeds.
    if (driverHandle_) return true;
    WDU_MATCH_TABLE match;
    match.vendorId = VendorId;
    match.productId = ProductId;
    WDU_EVENT_TABLE events;
    events.attach = &Interface::OnAttach;
    events.detach = &Interface::OnDetach;
    // Handed back to the static callbacks, which use it to find this object.
    events.userData = this;
    initResult_ = WDU_Init(&driverHandle_, &match, 1, &events, "", 1);
    // Leaves the handle null after a failure, so a later call tries again.
    if (initResult_ != 0) driverHandle_ = nullptr;
    return initResult_ == 0;
}

// Takes ownership of the state because the thread works through a raw pointer to it: the state may
// be freed only after the join. The run flag is cleared before the transfer is halted, or the loop
// would simply start another read.
void Interface::StopThread(std::unique_ptr<DeviceThreadState> state, WDU_DEVICE_HANDLE device) {
    if (!state) return;
    state->run = false;
    state->connected = false;
    // A waiting bulk read ends now, not at its time-out.
    if (device) WDU_HaltTransfer(device, BulkPipe);
    if (state->thread.joinable()) state->thread.join();
}

void Interface::CloseInterface() {
    WriteLog(0, kSource, "CloseInterface");
    // Outside the lock: uninitialising runs the detach of every board still attached.
    if (driverHandle_) {
        WDU_Uninit(driverHandle_);
        driverHandle_ = nullptr;
    }
    // Picks up readers that no detach has removed; they are swapped out under the lock and joined
    // after it is released.
    std::map<CVNQ::Detector*, std::unique_ptr<DeviceThreadState>> threads;
    {
        std::lock_guard<std::mutex> hold(lock_);
        threads.swap(deviceThreads_);
    }
    for (auto& [detector, state] : threads) {
        BoardProperties* b = BoardOf(detector);
        StopThread(std::move(state), b ? b->deviceHandle : nullptr);
    }
}

bool Interface::OnAttach(WDU_DEVICE_HANDLE device, WDU_DEVICE*, void* self) {
    static_cast<Interface*>(self)->DeviceAttach(device);
    return true;
}

bool Interface::OnDetach(WDU_DEVICE_HANDLE device, void* self) {
    static_cast<Interface*>(self)->DeviceDetach(device);
    return true;
}

// A handle already in the list means a returning board: its detector is reused with its
// configuration read afresh, and only a new reader thread is added.
void Interface::DeviceAttach(WDU_DEVICE_HANDLE device) {
    CVNQ::Detector* detector = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (CVNQ::Detector* d : Detectors)
            if (BoardOf(d) && BoardOf(d)->deviceHandle == device) detector = d;
    }
    const bool isNew = detector == nullptr;
    if (isNew) {
        auto* properties = new BoardProperties;
        properties->deviceHandle = device;
        detector = new CVNQ::Detector(this, properties);
    }
    ReadConfiguration(detector);
    WriteLog(0, kSource, "DeviceAttach: %d x %.2fmm", int(detector->Info.TotalDiodes),
             double(detector->Info.DiodePitch));
    detector->WriteProperties();
    BoardProperties* b = BoardOf(detector);
    // The transport sizes are set once, for a new detector; each line takes whole 512-byte blocks,
    // so 2 blocks give 1024 bytes. A returning board keeps the transfer size of its last scan
    // rate.
    if (isNew) {
        b->blocksPerLine = uint8_t(LineAssembler::BlocksPerLine(detector->Info.TotalDiodes));
        b->bytesPerLine = uint32_t(b->blocksPerLine) * 512;
        b->linesPerTransfer = 1;
        b->transferSize = b->bytesPerLine;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (isNew) Detectors.push_back(detector);
        auto state = std::make_unique<DeviceThreadState>();
        DeviceThreadState* s = state.get();
        deviceThreads_[detector] = std::move(state);
        // Started while the lock is held, so DeviceDetach finds either no entry or one whose
        // thread can be joined.
        s->thread = std::thread(&Interface::DeviceReadThread, this, detector, s);
    }
    // Called without the lock, since a sink that asks IsConnected or Connect in return would
    // otherwise deadlock.
    if (Sink) Sink->DetectorDiscovered(detector);
}

void Interface::DeviceDetach(WDU_DEVICE_HANDLE device) {
    WriteLog(0, kSource, "DeviceDetach");
    CVNQ::Detector* detector = nullptr;
    std::unique_ptr<DeviceThreadState> state;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (CVNQ::Detector* d : Detectors)
            if (BoardOf(d) && BoardOf(d)->deviceHandle == device) detector = d;
        const auto it = deviceThreads_.find(detector);
        // An unknown handle leaves detector null, which has no entry, so nothing is stopped or
        // reported.
        if (it == deviceThreads_.end()) return;
        state = std::move(it->second);
        deviceThreads_.erase(it);
    }
    // The reader has ended before the sink hears of the loss. The detector itself stays in the
    // list for the board's return.
    StopThread(std::move(state), device);
    if (Sink) Sink->DetectorLost(detector);
}

void Interface::DeviceReadThread(CVNQ::Detector* detector, DeviceThreadState* state) {
    BoardProperties* b = BoardOf(detector);
    const CVNQ::DetectorInfo& info = detector->Info;
    // The assembler takes its geometry from Info once per thread, so a changed configuration
    // reaches it when the board attaches again.
    b->Lines.Start(info.TotalDiodes, info.MaxDiodeValue, info.RefDiodesPerModule, info.DiodesPerModule,
                   info.NumberOfModules, [detector](uint16_t id, std::span<const uint16_t> diodes) {
                       detector->OnNewLine(id, diodes);
                   });
    std::vector<uint8_t> buffer;
    while (state->run) {
        buffer.resize(b->transferSize);  // grows once per rate change, never per packet
        uint32_t transferred = 0;
        const uint32_t r = WDU_Transfer(b->deviceHandle, BulkPipe, 1, 0, buffer.data(),
                                        uint32_t(buffer.size()), &transferred, nullptr, 1000);
        // Time-outs and failed reads come back to the loop condition, where a stop request is
        // seen; data that arrives after the stop is discarded.
        if (r != 0 || !state->run) continue;
        b->Lines.Read(buffer.data(), transferred);
        detector->DetectorTemperature = b->Lines.temperature.load();
    }
}

bool Interface::IsConnected(CVNQ::Detector* detector) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = deviceThreads_.find(detector);
    return it != deviceThreads_.end() && it->second->connected;
}

bool Interface::Connect(CVNQ::Detector* detector) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = deviceThreads_.find(detector);
        // A detector without a reader has no entry and stays unconnected, though the sink is still
        // told and the result is still true.
        if (it != deviceThreads_.end()) it->second->connected = it->second->run.load();
    }
    if (Sink) Sink->DetectorConnected(detector);
    return true;
}

// The reader thread is not touched here; it runs until the board detaches or the interface closes.
void Interface::Disconnect(CVNQ::Detector* detector) {
    if (Sink) Sink->DetectorDisconnected(detector);
}

unsigned Interface::GetLineSize(CVNQ::Detector* detector) {
    BoardProperties* b = BoardOf(detector);
    // With a reader this is the size on the wire, a multiple of 512; otherwise it is two bytes per
    // diode, such as 272 for 136.
    if (b && HasThread(detector)) return b->bytesPerLine;
    return detector ? detector->Info.TotalDiodes * 2 : 0;
}

unsigned Interface::GetLineErrors(CVNQ::Detector* detector) {
    BoardProperties* b = BoardOf(detector);
    return b ? b->Lines.lineGaps.load() : 0;
}

bool Interface::ConfigureDetector(CVNQ::Detector* detector, void* ownerWindow) {
    // Without an installed dialog the result is false; calling the empty function would throw.
    return BoardOf(detector) && ConfigureDialog && ConfigureDialog(*this, detector, ownerWindow);
}

std::string Interface::GetInterfaceInfo() {
    std::lock_guard<std::mutex> hold(lock_);
    char text[64];
    std::snprintf(text, sizeof text, "Connected detectors=%zd\r\n", Detectors.size());
    return text;
}

// Shows "?" once the board has detached, because its detector outlives the reader thread.
std::string Interface::GetAddress(CVNQ::Detector* detector) { return HasThread(detector) ? "USB" : "?"; }

}  // namespace USB
