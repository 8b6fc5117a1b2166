#include "tessaro/reject/LaneDevices.h"

#include "tessaro/reject/PlimsarCode128.h"

// The barcode reader's and the result links' factories live beside their classes.

ImageCodeCheck* CreatePlimsarCode128(const std::wstring& path, TessaroResourceServer* resources) {
    return new PlimsarCode128(path, resources);
}
