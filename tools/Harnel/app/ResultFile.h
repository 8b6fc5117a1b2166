#pragma once
// A file the test tool writes for the record (grabs, calibration results): a write that fails
// after the file was opened (disk full, short write) is reported with the file's name and the
// partial file removed, so a cut-short file never passes for a whole one.
#include <cstdio>
#include <string>

namespace harnel {

class ResultFile {
public:
    explicit ResultFile(std::string path) : path_(std::move(path)) {}
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // mode "w" (text) or "wb"; false when it cannot be created (Error() says why).
    bool Open(const char* mode = "w");
    bool IsOpen() const { return file_ != nullptr; }
    bool Write(const void* data, size_t size);
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Flushes and closes; false when any write failed, the file then removed.
    bool Close();
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

private:
    void Fail(int error);
    std::string path_, error_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace harnel
