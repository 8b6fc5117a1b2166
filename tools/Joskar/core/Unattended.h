#pragma once
// Program start without a window: the USB ids of the command line and the unattended
// erase/program/verify run that a hex file argument starts.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/Joskar/core/Programmer.h"

namespace joskar {

constexpr uint16_t kDefaultVendorId = 0x04D8;
constexpr uint16_t kDefaultProductId = 0x003C;
constexpr int kExitFailed = -366;
constexpr int kExitNoDevice = -367;

// An id argument is taken when it has exactly 4 or 6 characters, is hexadecimal (with or
// without "0x") and at most 0xFFFF; otherwise *id keeps its value.
bool ParseUsbId(const std::string& text, uint16_t* id);
// The third argument starts the unattended run when it ends in ".hex", in any case.
bool IsHexPath(const std::string& path);

struct UnattendedRun {
    uint16_t vendorId = kDefaultVendorId;
    uint16_t productId = kDefaultProductId;
    std::string path;
    WriteOptions options;
    int windowMs = 40000;
    Comm::LogSink log;  // diagnostics; stderr warnings when empty
};

// Finds and queries the board, imports the file and runs the sequence; prints its lines to
// out and returns the exit code (0, kExitFailed or kExitNoDevice).
int RunUnattended(const UnattendedRun& run, std::FILE* out);

}  // namespace joskar
