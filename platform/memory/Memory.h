#pragma once
// Memory straight from the system's pages: a region of a file mapped for reading, and page
// memory of a fixed size, zeroed and faulted in at once (no page fault on its first use).
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace plat {

// Bytes [offset, offset + length) of an open file, read-only and read ahead; the offset
// needs no alignment. Unmapped with the view.
class FileView {
public:
    FileView() = default;
    ~FileView() { Unmap(); }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // False when the region cannot be mapped (the view stays empty).
    bool Map(FILE* file, int64_t offset, size_t length);
    void Unmap();
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return length_; }

private:
    void* map_ = nullptr;
    size_t mapLength_ = 0;
    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

// Zeroed, faulted-in page memory of `bytes`; null when it cannot be had. Freed with the same
// size.
void* AllocatePages(size_t bytes);
void FreePages(void* memory, size_t bytes);

}  // namespace plat
