#include "detectors/link/DetectorTypes.h"

namespace dlink {

const char* KnownTypeName(int code) {
    // The low nibble is 1 for a master, 2 for its slave.
    switch (code) {
    case 1: return "A";
    case 2: return "A1";
    case 17: return "B";
    case 18: return "B1";
    case 33: return "C";
    case 34: return "C1";
    case 65: return "D";
    case 66: return "D1";
    default: return nullptr;
    }
}

}  // namespace dlink
