#pragma once
// COM ports on termios devices. "COMn" and "\\.\COMn" resolve through the port map: lines
// "COMn=path" in the file that TESSARO_SERIAL_PORTS names (else /etc/tessaro/serialports);
// a port the map does not list is /dev/ttyS<n-1>. Waits end early when another thread
// stops the port or signals it, through an eventfd each.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace plat {

constexpr const char* kSerialPortMapVariable = "TESSARO_SERIAL_PORTS";
constexpr const char* kSerialPortMapDefault = "/etc/tessaro/serialports";

// Device path of a COM port name; the name itself when it is not a COM port name.
std::string ResolveSerialPortName(const std::string& name);
// The same through a given map file (for threads that must not read the environment).
std::string ResolveSerialPortName(const std::string& name, const std::string& mapFile);
// The port map file in use.
std::string SerialPortMapFile();

struct SerialLineSettings {
    uint32_t baudRate = 9600;
    int dataBits = 8;
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;  // 0 one, 1 one and a half (refused: termios has none), 2 two
    bool parityCheck = false;
    bool rtsCts = false;
    bool dsrDtr = false;  // no termios equivalent; accepted and recorded
    bool xonXoff = false;
    unsigned char xonChar = 0x11;
    unsigned char xoffChar = 0x13;
};

enum class SerialResult {
    Ok,
    Timeout,  // fewer bytes than asked for within the time given
    Stopped,  // Stop() was called
    Signal,   // Wake() was called (waits that ask for it only)
    HangUp,   // the far end has gone: a port error
    Error     // errno in LastError()
};

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Creates the stop and signal eventfds; false with errno kept when that fails.
    bool CreateEvents();
    // Opens the device of `name` exclusively (a second open of the same device fails with
    // EBUSY), non-blocking, not as controlling terminal.
    bool Open(const std::string& name);
    bool IsOpen() const { return fd_ >= 0; }
    // Closes the device; the events stay until CloseEvents.
    bool Close();
    void CloseEvents();

    // Writes the line settings; false with an error text (ErrorText) when refused.
    bool Configure(const SerialLineSettings& settings);
    // Raises or drops DTR and RTS. A pseudo-terminal may refuse; that is reported, not fatal.
    bool SetModemLines(bool dtr, bool rts);

    // Writes all bytes; `written` counts those that left. timeoutMs < 0 waits without limit.
    SerialResult Write(const void* data, size_t length, size_t* written, int timeoutMs);
    // Reads until `length` bytes arrived, `totalMs` passed since the start, or (gapMs > 0)
    // gapMs passed after a byte without another. `got` holds the count read.
    SerialResult Read(void* buffer, size_t length, size_t* got, int totalMs, int gapMs = 0);
    // Waits for input. With wantSignal, a Wake() ends the wait with Signal (consumed).
    SerialResult WaitInput(int timeoutMs, bool wantSignal);

    int BytesWaiting();   // -1 on failure
    int OutputPending();  // -1 on failure
    void Purge(bool input, bool output);

    void Stop();  // wakes every wait and keeps them ending until ClearStop
    void ClearStop();
    void Wake();  // ends one WaitInput(…, true)
    bool HasEvents() const { return stopFd_ >= 0 && signalFd_ >= 0; }

    // A reader and a writer thread may fail at once: the error is kept under its own lock.
    int LastError() const;
    std::string ErrorText() const;
    const std::string& Path() const { return path_; }

private:
    // Waits for fd readiness (events), stop or signal.
    SerialResult WaitFor(short events, int timeoutMs, bool wantSignal);
    void Fail(int error, const std::string& what);
    void Fail(const char* what);
    void FailOn(const char* what);  // what, then the port's path
    SerialResult HungUp();

    int fd_ = -1;
    int stopFd_ = -1;
    int signalFd_ = -1;
    mutable std::mutex errorLock_;
    int lastError_ = 0;
    std::string errorText_;
    std::string path_;
};

}  // namespace plat
