#include "tools/Joskar/core/Comm.h"

#include "tools/Joskar/core/Stopwatch.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace joskar {

namespace {

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int ProgressOf(uint32_t address, uint32_t end, uint32_t total) {
    const float left = static_cast<float>(end - address) / static_cast<float>(total);
    const int p = static_cast<int>(100.0f * (1.0f - left));
    return std::min(p, 100);
}

}  // namespace

std::string Format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

Comm::Comm() = default;

void Comm::Debug(const std::string& s) const {
    if (log_) log_(Level::Debug, s);
}

void Comm::Warning(const std::string& s) const {
    if (log_)
        log_(Level::Warning, s);
    else
        std::fprintf(stderr, "%s\n", s.c_str());
}

void Comm::PollUsb(uint16_t vendorId, uint16_t productId) {
    connected_ = !plat::hid::Enumerate(vendorId, productId).empty();
}

int Comm::Open(uint16_t vendorId, uint16_t productId) {
    for (const plat::hid::DeviceInfo& d : plat::hid::Enumerate(vendorId, productId)) {
        if (device_.Open(d.path)) {
            connected_ = true;
            return 0;
        }
        break;  // the first matching board only
    }
    Warning("Unable to open device.");
    return 1;
}

void Comm::Close() {
    device_.Close();
    connected_ = false;
}

Comm::ErrorCode Comm::WriteReport(const uint8_t* request) {
    // A board that is listed but could not be opened gets nothing through a missing handle.
    if (!device_.IsOpen()) {
        Warning("Write failed.");
        Close();
        return Failed;
    }
    Stopwatch watch;
    int tries = 5;
    for (;;) {
        const int n = device_.Write(request, kReportSize, windowMs_);
        if (n >= 1) return Ok;
        if (watch.Ms() > windowMs_) {
            watch.Restart();
            --tries;
        }
        if (tries == 0) {
            Warning("Timed out waiting for query command acknowledgement.");
            return TimedOut;
        }
        if (n < 0) {
            Warning("Write failed.");
            Close();
            return Failed;
        }
    }
}

Comm::ErrorCode Comm::ReadReport(uint8_t* reply) {
    if (!device_.IsOpen()) {
        Warning("Read failed.");
        Close();
        return Failed;
    }
    int tries = 3;
    for (;;) {
        uint8_t report[kReportSize] = {};
        // Waits a whole window for a report instead of polling a non-blocking handle.
        const int n = device_.Read(report, sizeof report, windowMs_);
        if (n >= 1) {
            // The report id is not part of the reply.
            const size_t bytes = std::min<size_t>(static_cast<size_t>(n - 1), kReportSize - 1);
            std::memcpy(reply, report + 1, bytes);
            return Ok;
        }
        if (n < 0) {
            Warning("Read failed.");
            Close();
            return Failed;
        }
        if (--tries == 0) {
            Warning("Timeout.");
            return TimedOut;
        }
    }
}

Comm::ErrorCode Comm::Exchange(uint8_t command, uint8_t* reply, const char* getting,
                               const char* sent, const char* received) {
    Debug(getting);
    if (!connected_) return NotConnected;
    uint8_t request[kReportSize] = {};
    request[1] = command;
    Stopwatch watch;
    const ErrorCode written = WriteReport(request);
    if (written == Failed) {
        Close();
        return Failed;
    }
    if (written == TimedOut) return TimedOut;
    Debug(Format(sent, watch.Seconds()));
    std::memset(reply, 0, kReportSize);
    watch.Restart();
    ReadReport(reply);
    // A read that failed or timed out leaves zeros, which are not the command either.
    if (reply[0] != command) {
        Warning("Received incorrect command.");
        return WrongReply;
    }
    Debug(Format(received, watch.Seconds()));
    return Ok;
}

Comm::ErrorCode Comm::QueryDevice(uint8_t* reply) {
    return Exchange(QueryDeviceCmd, reply, "Getting Query packet...",
                    "Successfully sent querying command (%fs)",
                    "Successfully received query packet (%fs)");
}

Comm::ErrorCode Comm::GetExtendedQuery(uint8_t* reply) {
    return Exchange(QueryExtendedInfoCmd, reply, "Getting Extended Query Info packet...",
                    "Successfully sent QUERY_EXTENDED_INFO command (%fs)",
                    "Successfully received QUERY_EXTENDED_INFO response packet (%fs)");
}

Comm::ErrorCode Comm::Erase() {
    if (!connected_) {
        Debug("Device not connected");
        return NotConnected;
    }
    uint8_t request[kReportSize] = {};
    request[1] = EraseDeviceCmd;
    Debug("Sending Erase Command...");
    Stopwatch watch;
    const ErrorCode result = WriteReport(request);
    if (result == Ok)
        Debug(Format("Successfully sent erase command (%fs)", watch.Seconds()));
    else
        Debug("Erasing Device Failed");
    return result;
}

Comm::ErrorCode Comm::SetConfigLock(bool lock) {
    if (!connected_) {
        Debug("Device not connected");
        return NotConnected;
    }
    uint8_t request[kReportSize] = {};
    request[1] = UnlockConfigCmd;
    request[2] = lock ? 1 : 0;
    Debug(lock ? "Locking Config Bits..." : "Unlocking Config Bits...");
    Stopwatch watch;
    const ErrorCode result = WriteReport(request);
    if (result == Ok)
        Debug(Format("Successfully sent un/lock command (%fs)", watch.Seconds()));
    else
        Debug("Unsuccessfully sent un/lock command");
    return result;
}

Comm::ErrorCode Comm::SignFlash() {
    Debug("Sending SIGN_FLASH command...");
    if (!connected_) return NotConnected;
    uint8_t request[kReportSize] = {};
    request[1] = SignFlashCmd;
    Stopwatch watch;
    ErrorCode result = WriteReport(request);
    if (result == Failed) Close();
    if (result == Failed || result == TimedOut) return result;
    uint8_t reply[kReportSize];
    result = QueryDevice(reply);
    if (result == Failed) Close();
    if (result == Failed || result == TimedOut) return result;
    Debug(Format("Successfully sent SIGN_FLASH command (%fs)", watch.Seconds()));
    return Ok;
}

void Comm::ResetDevice() {
    if (!connected_) return;
    uint8_t request[kReportSize] = {};
    request[1] = ResetDeviceCmd;
    Debug("Sending Reset Command...");
    Stopwatch watch;
    if (WriteReport(request) == Ok)
        Debug(Format("Successfully sent reset command (%fs)", watch.Seconds()));
    else
        Warning("Sending reset command failed.");
}

Comm::ErrorCode Comm::Program(uint32_t address, uint8_t bytesPerPacket, uint8_t bytesPerAddress,
                              uint8_t bytesPerWord, uint8_t deviceFamily, uint32_t endAddress,
                              const uint8_t* data) {
    if (!data || bytesPerAddress == 0 || address > endAddress || bytesPerWord == 0) {
        Warning("Bad parameters specified when calling Program() function.");
        return Failed;
    }
    // The data field carries 58 bytes; a larger packet size from the board cannot be sent.
    if (bytesPerPacket > kDataField) {
        Warning(Format("Packet size %u reported by the device exceeds %d bytes.", bytesPerPacket,
                       kDataField));
        return Failed;
    }
    while (bytesPerPacket % bytesPerWord != 0) --bytesPerPacket;
    if (bytesPerPacket == 0 || bytesPerPacket < bytesPerAddress) {
        Warning("Bad parameters specified when calling Program() function.");
        return Failed;
    }
    const uint32_t total = endAddress - address == 0 ? 1 : endAddress - address;
    if (!connected_) return NotConnected;
    const uint64_t byteCount = static_cast<uint64_t>(endAddress - address) * bytesPerAddress;
    uint64_t offset = 0;
    uint8_t lastCommand = ProgramDeviceCmd;
    bool sentSinceComplete = false;
    while (address < endAddress) {
        Progress(ProgressOf(address, endAddress, total) / 3 + 33);
        uint8_t request[kReportSize] = {};
        request[1] = ProgramDeviceCmd;
        PutU32(request + 2, address);
        const uint64_t left = static_cast<uint64_t>(endAddress - address) * bytesPerAddress;
        uint8_t payload[kDataField];
        size_t size;
        // Never read past the caller's bytes, whatever the packet arithmetic says.
        const size_t available = static_cast<size_t>(std::min<uint64_t>(
            byteCount > offset ? byteCount - offset : 0, kDataField));
        if (left < bytesPerPacket) {
            size = static_cast<size_t>(left);
            std::memcpy(payload, data + offset, std::min(size, available));
            while (size % bytesPerWord != 0 && size < bytesPerPacket) payload[size++] = 0xFF;
            Debug(Format("Preparing short packet of final program data with payload: 0x%x",
                         static_cast<unsigned>(size)));
        } else {
            size = bytesPerPacket;
            std::memcpy(payload, data + offset, std::min(size, available));
        }
        request[6] = static_cast<uint8_t>(size);
        std::memcpy(request + kReportSize - size, payload, size);
        bool blank = true;
        for (size_t i = 0; i < size && blank; ++i) {
            if (deviceFamily == 2 && i % bytesPerWord == 3) continue;
            blank = payload[i] == 0xFF;
        }
        if (!blank) {
            Debug(Format("Sending program data packet with address: 0x%x", address));
            const ErrorCode r = WriteReport(request);
            if (r != Ok) {
                Warning(Format("Error during program sending packet with address: 0x%x", address));
                return r;
            }
            sentSinceComplete = true;
            lastCommand = ProgramDeviceCmd;
        } else if (sentSinceComplete) {
            request[1] = ProgramCompleteCmd;
            request[6] = 0;
            sentSinceComplete = false;
            Debug(Format("Sending program complete data packet to skip a packet with address: 0x%x",
                         address));
            const ErrorCode r = WriteReport(request);
            if (r != Ok) {
                Warning(Format("Error during program sending packet with address: 0x%x", address));
                return r;
            }
            lastCommand = ProgramCompleteCmd;
        } else {
            Debug(Format("Skipping data packet with all 0xFF with address: 0x%x", address));
        }
        address += bytesPerPacket / bytesPerAddress;
        offset += size;
    }
    if (lastCommand == ProgramCompleteCmd) return Ok;
    uint8_t request[kReportSize] = {};
    request[1] = ProgramCompleteCmd;
    Debug("Sending final program complete command for this region.");
    return WriteReport(request);
}

Comm::ErrorCode Comm::GetData(uint32_t address, uint8_t bytesPerPacket, uint8_t bytesPerAddress,
                              uint8_t /*bytesPerWord*/, uint32_t endAddress, uint8_t* data) {
    const uint32_t start = address;
    const uint32_t total = endAddress - address == 0 ? 1 : endAddress - address;
    if (!connected_) return NotConnected;
    if (!data || endAddress < address || bytesPerPacket == 0 || bytesPerAddress == 0) {
        Warning("Error, bad parameters provided to call of GetData()");
        return Failed;
    }
    if (bytesPerPacket > kDataField) {
        Warning(Format("Packet size %u reported by the device exceeds %d bytes.", bytesPerPacket,
                       kDataField));
        return Failed;
    }
    while (address < endAddress) {
        Progress(ProgressOf(address, endAddress, total) / 3 + 67);
        uint8_t request[kReportSize] = {};
        request[1] = GetDataCmd;
        PutU32(request + 2, address);
        const uint64_t left = static_cast<uint64_t>(endAddress - address) * bytesPerAddress;
        const size_t asked = static_cast<size_t>(std::min<uint64_t>(left, bytesPerPacket));
        request[6] = static_cast<uint8_t>(asked);
        Warning(Format("Fetching packet with address: 0x%x", address));
        ErrorCode r = WriteReport(request);
        if (r != Ok) {
            Warning(Format("Error during verify sending packet with address: 0x%x", address));
            return r;
        }
        uint8_t reply[kReportSize] = {};
        r = ReadReport(reply);
        uint32_t replyAddress = 0;
        for (int i = 0; i < 4; ++i) replyAddress |= static_cast<uint32_t>(reply[1 + i]) << (8 * i);
        if (r != Ok) {
            Warning(Format("Error reading packet with address: 0x%x", replyAddress));
            return r;
        }
        // An empty reply would never advance; one larger than asked would overrun both the
        // reply's data field and the caller's buffer; a partial address cannot be placed.
        const size_t size = reply[5];
        if (size == 0 || size > asked || size % bytesPerAddress != 0) {
            Warning(Format("Reply of %u bytes to a request of %u bytes at address: 0x%x",
                           static_cast<unsigned>(size), static_cast<unsigned>(asked), address));
            return WrongReply;
        }
        const uint64_t at = static_cast<uint64_t>(address - start) * bytesPerAddress;
        std::memcpy(data + at, reply + 6 + kDataField - size, size);
        address += static_cast<uint32_t>(size / bytesPerAddress);
    }
    return Ok;
}

}  // namespace joskar
