#include "tessaro/core/DK01.h"

#include <new>

// The material library itself is not part of the build yet: the loader stays without
// functions and reports the library as not loaded, which every caller handles.
DK01::DK01() = default;

DK01* DK01::Instance() {
    static DK01* instance = new (std::nothrow) DK01();
    return instance;
}
