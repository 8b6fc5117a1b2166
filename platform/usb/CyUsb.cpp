#include "platform/usb/CyUsb.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/usb/UsbWire.h"

namespace plat::usb::cy {

namespace {

int EndpointSlot(uint8_t endpoint) { return (endpoint & 0x0F) | ((endpoint & 0x80) ? 16 : 0); }

}  // namespace

uint32_t WindowsError(int usbError) {
    switch (usbError) {
    case kSuccess: return kOk;
    case kErrorTimeout: return kSemTimeout;
    case kErrorNoDevice: return kDeviceNotConnected;
    case kErrorInvalidParam:
    case kErrorOverflow: return kInvalidParameter;
    default: return kGenFailure;
    }
}

Filter InterfaceClassFilter() {
    Filter f;
    f.vendorId = 0x04B4;
    f.interfaceClass = 0xFF;
    return f;
}

bool CyDevice::Open(size_t index) {
    Close();
    std::fill(std::begin(maxTransfer_), std::end(maxTransfer_), 0u);
    return index < 256 && device_.Open(static_cast<uint8_t>(index));
}

uint32_t CyDevice::IoControl(uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out,
                             size_t outSize, uint32_t* returned) {
    *returned = 0;
    if (!device_.IsOpen()) return kInvalidHandle;
    if (code == kIoctlSetTransferSize) {
        if (!in || inSize < 5) return kInvalidParameter;
        maxTransfer_[EndpointSlot(in[0])] = wire::Get32(in + 1);
        return kOk;
    }
    if (!in || inSize < kRecordSize) return kInvalidParameter;
    const unsigned timeoutMs = wire::Get32(in + kTimeoutAt) * 1000u;
    if (code == kIoctlDirectTransfer) {
        const uint8_t endpoint = in[kEndpointAt];
        if (!out && outSize > 0) return kInvalidParameter;
        const uint32_t limit = maxTransfer_[EndpointSlot(endpoint)];
        if (limit != 0 && outSize > limit) return kInvalidParameter;
        const int rc = device_.Raw().BulkTransfer(endpoint, out, outSize, timeoutMs);
        if (rc < 0) return WindowsError(rc);
        *returned = static_cast<uint32_t>(rc);
        return kOk;
    }
    if (code != kIoctlControlTransfer) return kInvalidParameter;
    const uint8_t requestType = in[kRequestTypeAt];
    const uint32_t offset = wire::Get32(in + kBufferOffsetAt);
    const uint32_t length = wire::Get32(in + kBufferLengthAt);
    if (length > 0xFFFF || offset < kRecordSize) return kInvalidParameter;
    const bool toHost = (requestType & kRequestDeviceToHost) != 0;
    // The data follow the record in the buffer of their direction.
    if (toHost ? (!out || outSize < offset || outSize - offset < length)
               : (inSize < offset || inSize - offset < length))
        return kInvalidParameter;
    std::vector<uint8_t> data(toHost ? 0 : length);
    if (!toHost) std::memcpy(data.data(), in + offset, length);
    uint8_t* buffer = toHost ? out + offset : data.data();
    CCyControlEndPoint& ep = *device_.ControlEndPt;
    ep.Target = static_cast<CTL_XFER_TGT_TYPE>(requestType & 0x1F);
    ep.ReqType = static_cast<CTL_XFER_REQ_TYPE>((requestType >> 5) & 3);
    ep.Direction = toHost ? DIR_FROM_DEVICE : DIR_TO_DEVICE;
    ep.ReqCode = in[kRequestAt];
    ep.Value = wire::Get16(in + kValueAt);
    ep.Index = wire::Get16(in + kIndexAt);
    ep.TimeOut = timeoutMs;
    long moved = static_cast<long>(length);
    if (!ep.XferData(buffer, moved)) return WindowsError(ep.LastResult());
    const int rc = static_cast<int>(moved);
    if (out && outSize >= kRecordSize) {
        std::memcpy(out, in, kRecordSize);
        *returned = static_cast<uint32_t>(kRecordSize) + (toHost ? static_cast<uint32_t>(rc) : 0);
    }
    return kOk;
}

}  // namespace plat::usb::cy
