// Feeds arbitrary bytes to the SDK as its configuration file (lumx_configurefromfile, the call
// the frame library makes with its settings file), on a handle of its own each time with a
// log handler that takes every line. Besides ASan's checks: every line logged is a whole
// C string, and the handle is freed as a whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "detectors/lumx/Lumx.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

int Take(const char* module, unsigned, const char* message, void*) {
    if (!module || !message) Fail("a log line without its module or text");
    volatile size_t length = std::strlen(module) + std::strlen(message);
    (void)length;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::Folder("lumx-config") + "/lumx.cfg";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    LUMX_HANDLE h = nullptr;
    if (lumx_allocx(4, &h) != 0 || !h) Fail("no handle");
    if (lumx_addloghandler(h, &Take, nullptr) != 0) Fail("no log handler");
    const int rc = lumx_configurefromfile(h, path.c_str());
    if (rc != 0 && rc != 1) Fail("a result other than read (0) or refused (1)");
    if (lumx_free(h) != 0) Fail("the handle was not freed");
    return 0;
}
