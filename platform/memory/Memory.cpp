#include "platform/memory/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace plat {

bool FileView::Map(FILE* file, int64_t offset, size_t length) {
    Unmap();
    if (!file || offset < 0 || length == 0) return false;
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    const int64_t start = offset / page * page;
    const size_t mapLength = size_t(offset - start) + length;
    void* map = mmap(nullptr, mapLength, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fileno(file),
                     off_t(start));
    if (map == MAP_FAILED) return false;
    map_ = map;
    mapLength_ = mapLength;
    data_ = static_cast<const uint8_t*>(map) + (offset - start);
    length_ = length;
    return true;
}

void FileView::Unmap() {
    if (map_) munmap(map_, mapLength_);
    map_ = nullptr;
    mapLength_ = 0;
    data_ = nullptr;
    length_ = 0;
}

void* AllocatePages(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return m == MAP_FAILED ? nullptr : m;
}

void FreePages(void* memory, size_t bytes) {
    if (memory) munmap(memory, bytes);
}

}  // namespace plat
