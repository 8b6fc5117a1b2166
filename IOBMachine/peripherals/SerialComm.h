#pragma once
// The COM-port class of the serial devices: writes and reads with time-outs scaled by the
// baud rate, and an optional reader thread that reports arriving bytes, whole frames
// between a start and an end character, signals and errors through callbacks.
#include <atomic>
#include <cstdint>

#include "platform/serial/SerialPort.h"
#include "platform/sync/Sync.h"

enum SerialCommStatus {
    SC_OK = 0,
    SC_ILLEGALPORT = 1,
    SC_CONNECTIONFAILED = 2,
    SC_INVALIDHANDLE = 5,
    SC_READCALLBACKFAILED = 6,
    SC_SETCOMMMASKFAILED = 7,
    SC_COMMERROR = 8,
    SC_USERBREAK = 9,
    SC_TIMEOUT = 10,
    SC_ALREADYCONNECTED = 11,
    SC_SIGNALPENDING = 12
};

// Text of a status code; empty for codes without one.
const char* SerialCommStatusText(int status);

class SerialComm {
public:
    using ReceiveCallback = void (*)(void* user, int count);
    using NotifyCallback = void (*)(void* user);

    static constexpr int kBufferSize = 2048;

    SerialComm() = default;
    SerialComm(int port, int baudRate, int dataBits, int parity, int stopBits);
    virtual ~SerialComm();
    SerialComm(const SerialComm&) = delete;
    SerialComm& operator=(const SerialComm&) = delete;

    virtual int Open();
    virtual int Close();
    virtual int Write(const void* data, int length, int* written);
    virtual int Read(void* buffer, int length, int* read);
    virtual int SetReceiveCallback(ReceiveCallback function, void* user);
    virtual int SetSignalCallback(NotifyCallback function, void* user);
    virtual int SetErrorCallback(NotifyCallback function, void* user);
    virtual int Signal();
    // Waits until the bytes written have left the port (at most timeoutMs); true when they
    // have. Close waits so for up to 500 ms and keeps what is still waiting then.
    bool WaitUntilSent(int timeoutMs);
    virtual bool ConfigurePort(plat::SerialPort& port);
    virtual void StopReader();
    virtual void CloseHandles();

    // Settings, written by the users before Open.
    int port = 1;
    int baudRate = 1200;
    int dataBits = 8;
    int parity = 0;
    int stopBits = 0;
    int inputQueueSize = 1024;
    int outputQueueSize = 1024;
    int dtrDsrHandshake = 0;
    int xonXoff = 0;
    int rtsCtsHandshake = 0;
    double readTimeoutMultiplier = 1.5;
    double writeTimeoutMultiplier = 1.5;
    int timeoutConstant = 0;
    int framedMode = 0;
    unsigned char startChar = 2;
    unsigned char endChar = 3;

    // State the users read.
    unsigned char receiveBuffer[kBufferSize] = {};
    int frameLength = 0;
    std::atomic<int> lastError{0};
    std::atomic<int> openFlag{0};

protected:
    // The reader thread's framed reception of `count` bytes waiting (through Read).
    void ReceiveFrames(int count);

private:
    uint32_t ReaderThread();
    int TimeoutMs(int length, double multiplier) const;
    // Status of a finished read or write of the input or the output side.
    int Outcome(plat::SerialResult result, bool input);
    bool OnReaderThread() const;

    plat::SerialPort port_;
    plat::Thread* reader_ = nullptr;
    std::atomic<uint32_t> readerId_{0};
    std::atomic<bool> abort_{false};
    std::atomic<bool> signalPending_{false};
    double byteTimeMs_ = 0;
    int writePos_ = 0;
    bool frameStarted_ = false;
    ReceiveCallback receive_ = nullptr;
    void* receiveUser_ = nullptr;
    NotifyCallback signal_ = nullptr;
    void* signalUser_ = nullptr;
    NotifyCallback error_ = nullptr;
    void* errorUser_ = nullptr;
};
