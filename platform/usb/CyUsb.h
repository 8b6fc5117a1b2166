#pragma once
// The Cypress USB driver's device I/O controls that the KY detector uses, as a thin layer on
// plat::usb: the control transfer on endpoint 0, the direct transfer on another endpoint and
// the maximum transfer size, each with the driver's 38-byte single-transfer record, and
// Windows error codes as results. The driver's device-interface class is here the devices of
// vendor 0x04B4 with a vendor-specific interface.
#include <cstddef>
#include <cstdint>

#include "platform/usb/CyApi.h"
#include "platform/usb/Usb.h"

namespace plat::usb::cy {

constexpr uint32_t kIoctlControlTransfer = 0x220020;
constexpr uint32_t kIoctlDirectTransfer = 0x22004B;
constexpr uint32_t kIoctlSetTransferSize = 0x220038;

// Byte offsets in the single-transfer record.
constexpr size_t kRecordSize = 38;
constexpr size_t kRequestTypeAt = 0;
constexpr size_t kRequestAt = 1;
constexpr size_t kValueAt = 2;
constexpr size_t kIndexAt = 4;
constexpr size_t kLengthAt = 6;
constexpr size_t kTimeoutAt = 8;  // seconds, 32 bits
constexpr size_t kEndpointAt = 13;
constexpr size_t kBufferOffsetAt = 30;
constexpr size_t kBufferLengthAt = 34;

// Windows errors of the layer.
constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kSemTimeout = 121;
constexpr uint32_t kDeviceNotConnected = 1167;

uint32_t WindowsError(int usbError);

Filter InterfaceClassFilter();

class CyDevice {
public:
    // The index-th device of the class, as the driver lists them; false when there is none
    // or it cannot be opened.
    bool Open(size_t index = 0);
    void Close() { device_.Close(); }
    bool IsOpen() const { return device_.IsOpen(); }
    // kOk or a Windows error; *returned gets the bytes placed in `out`.
    uint32_t IoControl(uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out,
                       size_t outSize, uint32_t* returned);

private:
    CCyUSBDevice device_{nullptr, kCyUsbDriverGuid, false};
    uint32_t maxTransfer_[32] = {};  // per endpoint, 0: no limit set
};

}  // namespace plat::usb::cy
