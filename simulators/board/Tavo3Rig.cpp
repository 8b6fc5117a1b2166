/*
 * Serves a driver from a simulated board inside this process, then reaches it through the same
 * device-interface and I/O control calls a client would use. The constructor exports the runtime
 * folder, makes the board, builds the host on it and starts the driver, in that order; teardown
 * runs the other way. Looking up the device path and leaving a cable record go through the client
 * calls, not straight to the board object.
 */
#include "simulators/board/Tavo3Rig.h"

#include <cstdlib>

#include "XP-Driver/Tavo3/Tavo3Driver.h"
#include "XP-Driver/Tavo3/Tavo3Ioctl.h"
#include "platform/wdm/Client.h"

namespace sim {

Tavo3Rig::Tavo3Rig(const Tavo3BoardSettings& settings) : folder_(scratch_.Path().string()) {
    // The last argument replaces any earlier value. The environment belongs to the whole process,
    // so a later rig points the variable at its own folder.
    setenv("TESSARO_RUNTIME_DIR", folder_.c_str(), 1);
    board_ = std::make_unique<Tavo3Board>(settings);
    host_ = std::make_unique<wdm::DriverHost>("Tavo3", *board_);
    started_ = wdm::NT_SUCCESS(host_->Start(tavo3::DriverEntry));
}

Tavo3Rig::~Tavo3Rig() {
    Stop();
    // The host was built on a reference to the board, so it goes first.
    host_.reset();
    board_.reset();
}

void Tavo3Rig::Stop() {
    if (host_) host_->Stop();
}

std::string Tavo3Rig::DevicePath() const {
    using namespace wdm;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_TAVO3_INTERFACE, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{sizeof data, {}, 0, 0};
    std::string path;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_TAVO3_INTERFACE, 0, &data)) {
        char storage[512];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage);
        // cbSize takes the size of the fixed structure, while the call below gets the size of the
        // whole buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof storage, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

bool Tavo3Rig::RecordCableCompensation(uint32_t ports, uint32_t lifClockMHz,
                                       uint32_t maxBoardsOnPort) {
    using namespace wdm;
    HANDLE h = CreateFileA(DevicePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    Tavo3CableCompData record{ports, lifClockMHz, maxBoardsOnPort};
    // Needed although nothing comes back: without an overlapped structure the call requires a
    // place for the byte count.
    uint32_t returned = 0;
    const bool ok = DeviceIoControl(h, IOCTL_TAVO3_CABLE_COMP_DATA, &record, sizeof record, nullptr,
                                    0, &returned, nullptr);
    CloseHandle(h);
    return ok;
}

}  // namespace sim
