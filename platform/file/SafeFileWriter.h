#pragma once
// Writes a file through a temporary file beside it that replaces the target only when it is
// complete: a failed write never leaves a half-written file under the target's name, nor
// destroys the file that was there.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

class SafeFileWriter {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Creates the temporary file; false with the error number in Error().
    bool Open(const std::wstring& target);
    FILE* File() const { return file_; }
    // Empties the temporary file to write it again from the start.
    bool Restart();

    // The same without a stream, for large files written again and again: Write() takes the
    // data, and the folder stays open and the names are kept between files, so that writing
    // an existing file of the same folder again allocates nothing.
    bool OpenDirect(std::wstring_view target);
    bool Write(const void* data, size_t size);

    // Closes the temporary file and moves it over the target.
    bool Commit();
    // Closes and deletes the temporary file; nothing when none is open.
    void Abort();
    uint32_t Error() const { return error_; }

private:
    bool OpenFolder(std::wstring_view folder);
    bool CommitDirect();

    std::wstring target_;
    std::wstring temp_;
    FILE* file_ = nullptr;
    uint32_t error_ = 0;

    // Direct writing: the target's folder, open, and the names inside it.
    std::wstring folder_;
    std::string nativeFolder_;
    int folderFd_ = -1;
    dev_t folderDevice_ = 0;
    ino_t folderInode_ = 0;
    std::string name_;
    std::string tempName_;
    int fd_ = -1;
    uint64_t written_ = 0;
    uint64_t started_ = 0;  // written out up to here
};

}  // namespace plat
