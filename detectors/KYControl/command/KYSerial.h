#pragma once
// One serial port for the command channel's serial type: open with queue sizes and an
// overlapped mode, line setup, handshaking, read time-out mode, events, and reads and writes
// with an optional time-out. Every call returns an error code (0 success) and keeps it.
// "COMn" names resolve through the serial port map of the platform.
#include <cstdint>
#include <memory>

namespace plat {
class SerialPort;
}

class CSerial {
public:
    // The fixed codes besides the system's error numbers.
    static constexpr long kInvalidFunction = 1;
    static constexpr long kInvalidHandle = 6;
    static constexpr long kAlreadyInitialized = 1247;
    static constexpr long kTimeout = 1460;
    static constexpr long kInvalidArg = static_cast<long>(2147942487u);  // E_INVALIDARG
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    enum Parity { kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4 };
    enum StopBits { kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2 };
    enum Handshake { kHandshakeOff = 0, kHandshakeHardware = 1, kHandshakeSoftware = 2 };
    enum ReadTimeouts { kReadNonblocking = 0, kReadBlocking = 1 };
    // Events: break, line error, byte received; the event character.
    static constexpr uint32_t kEventRxChar = 0x0001, kEventRxFlag = 0x0002, kEventBreak = 0x0040,
                              kEventError = 0x0080;

    // A caller's asynchronous transfer record; this port completes every transfer at once,
    // so it only carries the count and the done flag.
    struct Overlapped {
        uint32_t count = 0;
        bool done = false;
    };

    CSerial();
    virtual ~CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    virtual long Open(const char* device, uint32_t inQueue = 0, uint32_t outQueue = 0,
                      bool overlapped = false);
    virtual long Close();
    virtual long Setup(uint32_t baud, int dataBits, int parity, int stopBits);
    virtual long SetEventChar(uint8_t c, bool adjustMask = true);
    virtual long SetMask(uint32_t mask);
    virtual long WaitEvent(Overlapped* overlapped = nullptr, uint32_t timeout = kInfinite);
    virtual long SetupHandshaking(int mode);
    virtual long SetupReadTimeouts(int mode);
    virtual long GetBaudrate();
    virtual long GetDataBits();
    virtual long GetParity();
    virtual long GetStopBits();
    virtual long GetHandshaking();
    virtual uint32_t GetEventMask();
    virtual uint8_t GetEventChar();
    virtual long Write(const char* text, uint32_t* written = nullptr, Overlapped* overlapped = nullptr,
                       uint32_t timeout = kInfinite);
    virtual long Write(const void* data, uint32_t length, uint32_t* written = nullptr,
                       Overlapped* overlapped = nullptr, uint32_t timeout = kInfinite);
    virtual long Read(void* buffer, uint32_t length, uint32_t* read = nullptr,
                      Overlapped* overlapped = nullptr, uint32_t timeout = kInfinite);

    long GetLastError() const { return lastError_; }
    bool IsOpen() const;
    uint32_t GetEventReceived() const { return eventReceived_; }

private:
    long Done(long code) { return lastError_ = code; }
    // The wait rule's first checks; 0 when the transfer may go on.
    long CheckWait(const Overlapped* overlapped, uint32_t timeout);
    int TimeoutMs(uint32_t timeout) const;
    long Apply();

    long lastError_ = 0;
    std::unique_ptr<plat::SerialPort> port_;
    uint32_t eventReceived_ = 0;
    uint32_t eventMask_ = 0;
    bool overlapped_ = false;
    int readMode_ = kReadNonblocking;
    // The line as set (termios keeps no separate record of DTR/RTS flow control).
    uint32_t baud_ = 9600;
    int dataBits_ = 8, parity_ = kNoParity, stopBits_ = kOneStopBit, handshake_ = kHandshakeOff;
    uint8_t eventChar_ = 0;
};
