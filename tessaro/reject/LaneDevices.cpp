#include "tessaro/reject/LaneDevices.h"

// The reader, code check and result links come with the reject and customer-link
// subsystem; until its classes are part of the program no factory can create one.

ImageCodeCheck* CreatePlimsarCode128(const std::wstring&, TessaroResourceServer*) {
    return nullptr;
}
