#include "tessaro/reject/LaneDevices.h"

#include "tessaro/reject/PlimsarCode128.h"

// The reader and result links come with the reject and customer-link subsystem; until
// their classes are part of the program their factories create none.

BarcodeReader* CreateSickSerialLink(const std::wstring&) { return nullptr; }

ImageCodeCheck* CreatePlimsarCode128(const std::wstring& path, TessaroResourceServer* resources) {
    return new PlimsarCode128(path, resources);
}

ImageResultLink* CreateDrusselSocketServerLink(const std::wstring&) { return nullptr; }

ImageResultLink* CreateDrusselSerialServerLink(const std::wstring&) { return nullptr; }
