#include "tessaro/reject/LaneDevices.h"

// The readers, code check and links come with the reject and customer-link
// subsystem; until its classes are part of the program no factory can create one.

BarcodeReader* CreateSickSerialLink(const std::wstring&) { return nullptr; }

ImageCodeCheck* CreatePlimsarCode128(const std::wstring&, TessaroResourceServer*) {
    return nullptr;
}

ImageResultLink* CreateDrusselSocketServerLink(const std::wstring&) { return nullptr; }

ImageResultLink* CreateDrusselSerialServerLink(const std::wstring&) { return nullptr; }

LaneSerialLink* CreateRS232SetupSwitch(const std::wstring&, SwitchLaneIfc*) { return nullptr; }

LaneSerialLink* CreateRS232VeltamorSerialCom(const std::wstring&, SwitchLaneIfc*) {
    return nullptr;
}
