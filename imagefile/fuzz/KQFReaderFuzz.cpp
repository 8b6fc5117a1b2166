// Fuzz target of the image-file reader: any byte stream is read as a file through the real
// path-based reader; a file it accepts must also be written and read back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "imagefile/KQFFile.h"

namespace {

// Log lines are formatted (that code runs too) and dropped.
void DropTrace(const char*) {}

struct MemoryFile {
    int fd = memfd_create("kqf-fuzz", 0);
    std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    void Set(const uint8_t* data, size_t size) const {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
            if (n <= 0) std::abort();
            done += size_t(n);
        }
    }
};

// Touches every pixel the reader claims to hold, so a short buffer shows under AddressSanitizer.
uint64_t Touch(const KQFFile& f) {
    uint64_t sum = 0;
    for (int v = 0; v < f.GetViewCount(); ++v) {
        for (int layer = 0; layer < KQF_LAYER_COUNT; ++layer) {
            const KQFBlockHeader& bh = f.GetBlockHeader(layer, v);
            const size_t n = size_t(bh.XDim) * bh.YDim;
            if (layer == KQF_EIGHT_BIT) {
                if (const uint8_t* p = f.GetEightBitLayer(v); p && n) sum += p[0] + p[n - 1];
            } else if (const uint16_t* p = f.GetLayer(layer, v); p && n) {
                sum += p[0] + p[n - 1];
            }
        }
        for (int i = 0; i < f.GetObjectCount(v); ++i) {
            std::wstring name;
            int32_t x[7];
            f.GetObjectRecord(i, v, name, x[0], x[1], x[2], x[3], x[4], x[5], x[6]);
            sum += name.size() + uint32_t(x[0]);
        }
    }
    return sum;
}

}  // namespace

TraceSinkFn TraceSink = DropTrace;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile file;
    if (file.fd < 0) std::abort();
    file.Set(data, size);

    KQFFile f;
    std::wstring texts[5];
    static uint8_t preview[KQF_PREVIEW_BYTES];
    char bar[64], rej[64];
    if (f.ReadHeader(file.path, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], preview, bar,
                     rej) != 0)
        return 0;
    if (f.Load(file.path) != 0) return 0;
    volatile uint64_t sink = Touch(f);
    (void)sink;

    // What was read must write and read back; large layers are left to the unit tests.
    int64_t pixels = 0;
    for (int v = 0; v < f.GetViewCount(); ++v)
        pixels += int64_t(f.GetBlockHeader(KQF_LAYER1, v).XDim) *
                  f.GetBlockHeader(KQF_LAYER1, v).YDim;
    if (pixels > (1 << 20)) return 0;
    size_t need = 0;
    if (f.SaveToMemory(nullptr, need) != 0) std::abort();
    std::vector<uint8_t> stream(need);
    size_t length = need;
    if (f.SaveToMemory(stream.data(), length) != 0) std::abort();
    file.Set(stream.data(), length);
    KQFFile again;
    if (again.Load(file.path) != 0) std::abort();
    return 0;
}
