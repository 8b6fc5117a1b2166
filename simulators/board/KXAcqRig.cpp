/*
 * Puts a simulated board and a driver host together in this process and runs the driver's entry on
 * them. The static and helper calls then open the device by its path and send control requests
 * like any other client, so the driver must be running before they can succeed.
 */
#include "simulators/board/KXAcqRig.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "XP-Driver/XPDriver/KXAcqDriver.h"
#include "XP-Driver/XPDriver/KXAcqIoctl.h"
#include "platform/wdm/Client.h"

namespace sim {

KXAcqRig::KXAcqRig(const KXAcqBoardSettings& settings, const std::string& folder)
    : folder_(folder.empty() ? scratch_.Path().string() : folder) {
    // The variable belongs to the whole process, so the rig built last decides the folder.
    setenv("TESSARO_RUNTIME_DIR", folder_.c_str(), 1);
    board_ = std::make_unique<KXAcqBoard>(settings);
    host_ = std::make_unique<wdm::DriverHost>("KXAcqWdm", *board_);
    started_ = wdm::NT_SUCCESS(host_->Start(kxacq::DriverEntry));
}

// The host holds a reference to the board, so it is stopped and destroyed first.
KXAcqRig::~KXAcqRig() {
    Stop();
    host_.reset();
    board_.reset();
}

namespace {

wdm::HANDLE OpenDevice() {
    using namespace wdm;
    return CreateFileA(KXAcqRig::kDevicePath, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

bool KXAcqRig::RecordCableCompensation(uint32_t lifClockMHz, uint32_t ports) {
    using namespace wdm;
    HANDLE h = OpenDevice();
    if (h == INVALID_HANDLE_VALUE) return false;
    const KXAcqCableCompensation record{lifClockMHz, ports, 1};
    uint32_t returned = 0;
    const bool ok = DeviceIoControl(h, IOCTL_AMCC5933_WRITE_CABLE_COMPENSATION_DATA, &record,
                                    sizeof record, nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    return ok;
}

bool KXAcqRig::BootFpga() {
    using namespace wdm;
    HANDLE h = OpenDevice();
    if (h == INVALID_HANDLE_VALUE) return false;
    // A payload of 16 bytes makes an image of 27 and a request of 31, as the image's length goes
    // in front in four bytes.
    const std::vector<uint8_t> image = KXAcqBoard::MakeFpgaImage(16);
    std::vector<uint8_t> in(4 + image.size());
    const auto n = static_cast<uint32_t>(image.size());
    std::memcpy(in.data(), &n, 4);
    std::memcpy(in.data() + 4, image.data(), n);
    uint32_t returned = 0;
    // A failed reset ends the expression, so no image is sent after it.
    const bool ok =
            DeviceIoControl(h, IOCTL_AMCC5933_FPGA_RESET, nullptr, 0, nullptr, 0, &returned,
                            nullptr) &&
            DeviceIoControl(h, IOCTL_AMCC5933_BOOT_FPGA, in.data(),
                            static_cast<uint32_t>(in.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(h);
    return ok;
}

void KXAcqRig::Stop() {
    if (host_) host_->Stop();
}

}  // namespace sim
