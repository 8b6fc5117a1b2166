// Fuzz target of the bounded monochrome bitmap reader: any byte stream is read as a file
// through the path-based reader the mask node uses; a bitmap it accepts must hold one 0 or 1
// per pixel, and the bytes given straight to the parser must give the same bitmap.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Base/Trace.h"
#include "imagefile/MonoBitmap.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("bmp-fuzz", 0);
    static const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    const MonoBitmap read = ReadMonoBitmap(path);
    const MonoBitmap parsed = ParseMonoBitmap(data, size);
    if (read.status != parsed.status || read.pixels != parsed.pixels) std::abort();
    if (read.status != MonoBitmap::Ok) return 0;
    if (read.pixels.size() != size_t(read.width) * size_t(read.height)) std::abort();
    for (uint8_t p : read.pixels)
        if (p > 1) std::abort();
    return 0;
}
