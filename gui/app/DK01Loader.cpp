// The program's static object of the material library's loader: the library is loaded
// during static initialisation, before the main window exists, and released at exit.
#include "IOBMachine/detectors/DK01.h"

namespace {

struct DK01Loader {
    DK01Loader() { DK01::Instance(); }
    ~DK01Loader() { DK01::ReleaseInstance(); }
    DK01Loader(const DK01Loader&) = delete;
    DK01Loader& operator=(const DK01Loader&) = delete;
};

const DK01Loader loader;

}  // namespace
