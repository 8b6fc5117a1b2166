#pragma once
// The tool's serial port: lists the ports of the serial port map by friendly name, opens one,
// reads it on a thread of its own and writes commands to it. Received bytes go out through
// DataReceived on the reader thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detectors/link/EventSource.h"

namespace plat {
class SerialPort;
}

namespace System::IO::Ports {

struct SerialDataReceivedEventArgs {
    std::vector<uint8_t> Data;
};

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Friendly names of the ports present that carry a port name, in the map's order.
    static std::vector<std::wstring> GetPortNames();
    // The same for the given map file.
    static std::vector<std::wstring> GetPortNames(const std::string& mapFile);
    // Every port the map names, present or not ("COM7").
    static std::vector<std::string> MappedPorts(const std::string& mapFile);
    // The friendly names of a device list, those without a port name left out.
    static std::vector<std::wstring> FilterFriendlyNames(const std::vector<std::wstring>& names);
    // "USB Serial Device (COM7)" gives "COM7"; empty without "(COM" and a ")" after it.
    static std::wstring PortNameFromFriendlyName(const std::wstring& friendlyName);

    bool Open();
    // Stops the reader thread and closes the port. Refused (logged) on the reader thread.
    void Close();
    // Blocks until the bytes left or the write timed out; nothing when closed.
    void Write(const void* buffer, size_t count);

    EventSource<SerialPort*, SerialDataReceivedEventArgs*> DataReceived;
    std::wstring PortName;
    int32_t BaudRate = 9600;
    int32_t Parity = 2;  // 0 even, 3 odd, others none
    uint8_t DataBits = 8;
    int32_t StopBits = 0;  // 1 two, 2 one and a half, others one
    std::atomic<bool> IsOpen{false};
    uint64_t ReadBufferSize = 1024;
    std::atomic<uint32_t> BytesRead{0};
    std::atomic<uint32_t> BytesWritten{0};

private:
    void ReaderThread();
    // Waits up to ms unless Close comes first.
    void Pause(int ms);

    std::thread reader_;
    std::unique_ptr<plat::SerialPort> port_;
    std::mutex pauseLock_;
    std::condition_variable pauseWake_;
    std::mutex writeLock_;
};

}  // namespace System::IO::Ports
