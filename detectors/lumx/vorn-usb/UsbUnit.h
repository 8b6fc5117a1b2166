#pragma once
// What the USB transport and its service functions share about the USB interface unit.
#include "platform/usb/CyApi.h"

namespace lumx {

// The driver interface class the unit is listed under.
constexpr CyGuid kVornUsbGuid = {0x8A0A505A, 0x0989, 0x4941,
                                 {0xB1, 0x9D, 0xF3, 0x04, 0x82, 0x08, 0x45, 0x33}};
constexpr uint16_t kCypressVendor = 0x04B4;

// A vendor request to the device on the control endpoint; true when it went through, with
// `length` the bytes moved.
inline bool VendorRequest(CCyUSBDevice& device, CTL_XFER_DIR_TYPE direction, uint8_t request,
                          uint16_t value, uint8_t* data, long& length) {
    CCyControlEndPoint* ep = device.ControlEndPt;
    if (!ep) return false;
    ep->Target = TGT_DEVICE;
    ep->ReqType = REQ_VENDOR;
    ep->Direction = direction;
    ep->ReqCode = request;
    ep->Value = value;
    ep->Index = 0;
    return ep->XferData(data, length);
}

}  // namespace lumx
