#pragma once
// Writes a file through a temporary file beside it that replaces the target only when it is
// complete: a failed write never leaves a half-written file under the target's name, nor
// destroys the file that was there.
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

class SafeFileWriter {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter() { Abort(); }
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Creates the temporary file; false with the error number in Error().
    bool Open(const std::wstring& target);
    FILE* File() const { return file_; }
    // Empties the temporary file to write it again from the start.
    bool Restart();
    // Closes the temporary file and moves it over the target.
    bool Commit();
    // Closes and deletes the temporary file; nothing when none is open.
    void Abort();
    uint32_t Error() const { return error_; }

private:
    std::wstring target_;
    std::wstring temp_;
    FILE* file_ = nullptr;
    uint32_t error_ = 0;
};

}  // namespace plat
