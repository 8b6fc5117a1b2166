/*
 * Runs a serial port for its users: Open configures it and, if a receive callback is set, starts a
 * reader thread that waits for input and calls back. Callbacks therefore have to be set before
 * Open, and they run on the reader thread. Read and Write turn the port's results into status
 * codes through Outcome, which also sets abort_ to end the reader after a stop or a failure. Close
 * can be called from outside or from within a callback and takes a different way for each, since a
 * thread cannot wait for its own end.
 */
#include "IOBMachine/peripherals/SerialComm.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Base/Trace.h"

namespace {

// After this time StopReader traces a warning and goes on waiting without a limit.
constexpr uint32_t kStopReaderMs = 500;
constexpr int kCloseDrainMs = 500;

}  // namespace

const char* SerialCommStatusText(int status) {
    switch (status) {
    case SC_OK: return "OK";
    case SC_ILLEGALPORT: return "Illegal port number";
    case SC_CONNECTIONFAILED: return "Connection failed";
    case SC_INVALIDHANDLE: return "Invalid handle";
    case SC_READCALLBACKFAILED: return "Read callback initialization failed";
    case SC_SETCOMMMASKFAILED: return "SetCommMask failed";
    case SC_COMMERROR: return "Comm error";
    case SC_USERBREAK: return "Canceled by user";
    case SC_TIMEOUT: return "Timeout";
    case SC_ALREADYCONNECTED: return "Already connected";
    default: return "";
    }
}

SerialComm::SerialComm(int portNumber, int baud, int bits, int parityCode, int stopCode)
    : port(portNumber), baudRate(baud), dataBits(bits), parity(parityCode), stopBits(stopCode) {}

// Virtual calls made here reach this class's own versions, so a derived class that overrides Close
// or CloseHandles must do its part in its own destructor. The handles are released even if Open
// failed halfway and openFlag was never set.
SerialComm::~SerialComm() {
    if (openFlag) Close();
    CloseHandles();
}

// On failure lastError holds the system's code, or -1 where there is none. What was opened until
// then stays open until Close or the destructor, as Close releases the handles without openFlag
// too.
int SerialComm::Open() {
    if (port < 1) return SC_ILLEGALPORT;
    if (openFlag) return SC_ALREADYCONNECTED;
    if (!port_.CreateEvents()) {
        lastError = port_.LastError();
        return SC_CONNECTIONFAILED;
    }
    char name[16];
    // The device prefix is needed for port numbers from 10 up, which Windows does not open by the
    // bare name.
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
    // State left from an earlier session is cleared, otherwise a reader started after a reopen
    // would end at once or continue half a frame.
    abort_ = false;
    signalPending_ = false;
    writePos_ = 0;
    frameStarted_ = false;
    if (!port_.Open(name)) {
        lastError = port_.LastError();
        return SC_INVALIDHANDLE;
    }
    port_.Purge(true, true);
    if (!ConfigurePort(port_)) {
        lastError = port_.LastError() ? port_.LastError() : -1;
        return SC_CONNECTIONFAILED;
    }
    // Time for 8 bits: 9600 baud gives 1200 bytes a second, about 0.83 ms each. Start and stop
    // bits are not counted; the multiplier of at least 1.5 makes up for them. The inner division
    // is an integer one, so baudRate must be at least 8.
    byteTimeMs_ = 1000.0 / (baudRate / 8);
    // A multiplier of 0 is kept and leaves timeoutConstant as the whole time-out; other values
    // below 1.5 are raised to it.
    if (readTimeoutMultiplier != 0 && readTimeoutMultiplier < 1.5) readTimeoutMultiplier = 1.5;
    if (writeTimeoutMultiplier != 0 && writeTimeoutMultiplier < 1.5) writeTimeoutMultiplier = 1.5;
    if (receive_) {
        reader_ = new (std::nothrow) plat::Thread();
        if (!reader_ || !reader_->Create([this] { return ReaderThread(); })) {
            lastError = -1;
            return SC_READCALLBACKFAILED;
        }
        reader_->SetName("SerialComm reader");
    }
    openFlag = 1;
    port_.SetModemLines(true, !rtsCtsHandshake);
    return SC_OK;
}

bool SerialComm::ConfigurePort(plat::SerialPort& serial) {
    plat::SerialLineSettings s;
    s.baudRate = static_cast<uint32_t>(baudRate);
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    s.parityCheck = true;
    s.dsrDtr = dtrDsrHandshake != 0;
    s.rtsCts = rtsCtsHandshake != 0;
    s.xonXoff = xonXoff != 0;
    s.xonChar = 17;
    s.xoffChar = 19;
    if (!serial.Configure(s)) {
        TraceFormat("ERROR: SerialComm: %s", serial.ErrorText().c_str());
        return false;
    }
    // A pseudo-terminal has no modem lines; that does not fail the open.
    serial.SetModemLines(true, !rtsCtsHandshake);
    return true;
}

// For example, 100 bytes at 9600 baud with a multiplier of 1.5 get about 125 ms plus
// timeoutConstant.
int SerialComm::TimeoutMs(int length, double multiplier) const {
    return static_cast<int>(length * byteTimeMs_ * multiplier) + timeoutConstant;
}

// A stop or an error sets abort_, so a failure inside a callback also ends the reader loop. A
// time-out discards only the side concerned, the input after a read and the output after a write.
int SerialComm::Outcome(plat::SerialResult result, bool input) {
    switch (result) {
    case plat::SerialResult::Ok: return SC_OK;
    case plat::SerialResult::Stopped:
        lastError = 0;
        abort_ = true;
        return SC_USERBREAK;
    case plat::SerialResult::Timeout:
        // A time-out does not end the reader.
        port_.Purge(input, !input);
        lastError = -1;
        return SC_TIMEOUT;
    default:
        lastError = port_.LastError() ? port_.LastError() : -1;
        abort_ = true;
        return SC_COMMERROR;
    }
}

int SerialComm::Write(const void* data, int length, int* written) {
    size_t done = 0;
    const plat::SerialResult r = port_.Write(data, static_cast<size_t>(length), &done,
                                             TimeoutMs(length, writeTimeoutMultiplier));
    if (written) *written = static_cast<int>(done);
    return Outcome(r, false);
}

// The limit counts sleeps of 1 ms and not clock time, so the real wait can be longer. With 0 the
// port is asked just once, and a failing query gives false.
bool SerialComm::WaitUntilSent(int timeoutMs) {
    for (int waited = 0;; ++waited) {
        const int pending = port_.OutputPending();
        if (pending <= 0) return pending == 0;
        if (waited >= timeoutMs) return false;
        plat::Sleep(1);
    }
}

int SerialComm::Read(void* buffer, int length, int* read) {
    size_t done = 0;
    const plat::SerialResult r = port_.Read(buffer, static_cast<size_t>(length), &done,
                                            TimeoutMs(length, readTimeoutMultiplier));
    if (read) *read = static_cast<int>(done);
    return Outcome(r, true);
}

int SerialComm::SetReceiveCallback(ReceiveCallback function, void* user) {
    receive_ = function;
    receiveUser_ = user;
    return SC_OK;
}

int SerialComm::SetSignalCallback(NotifyCallback function, void* user) {
    signal_ = function;
    signalUser_ = user;
    return SC_OK;
}

int SerialComm::SetErrorCallback(NotifyCallback function, void* user) {
    error_ = function;
    errorUser_ = user;
    return SC_OK;
}

int SerialComm::Signal() {
    // Requests are merged: until the reader has taken up the first one, further calls get
    // SC_SIGNALPENDING and do not wake it again.
    if (signalPending_.exchange(true)) return SC_SIGNALPENDING;
    port_.Wake();
    return SC_OK;
}

bool SerialComm::OnReaderThread() const {
    return readerId_ != 0 && readerId_ == plat::GetCurrentThreadId();
}

// Bytes already waiting are handled before the thread blocks. Without framed mode the callback
// must read them itself, or it is called again at once for the same bytes. The object must still
// exist when a receive or signal callback returns, because abort_ is read next.
uint32_t SerialComm::ReaderThread() {
    readerId_ = plat::GetCurrentThreadId();
    bool failed = false;
    while (!abort_ && !failed) {
        const int waiting = port_.BytesWaiting();
        if (waiting < 0) {
            lastError = port_.LastError() ? port_.LastError() : -1;
            failed = true;
            break;
        }
        if (waiting > 0) {
            if (framedMode)
                ReceiveFrames(waiting);
            else
                receive_(receiveUser_, waiting);
            continue;
        }
        for (;;) {
            const plat::SerialResult r = port_.WaitInput(-1, true);
            if (r == plat::SerialResult::Ok) break;
            if (r == plat::SerialResult::Stopped) {
                lastError = 0;
                abort_ = true;
                break;
            }
            if (r == plat::SerialResult::Signal) {
                // Cleared before the callback runs, so that a Signal arriving during it leads to
                // another call and is not lost.
                signalPending_ = false;
                if (signal_) signal_(signalUser_);
                if (abort_) break;
                continue;
            }
            lastError = port_.LastError() ? port_.LastError() : -1;
            abort_ = true;
            failed = true;
            break;
        }
    }
    // A Read or Write failure in a callback also ends the reader with its error; a stop or
    // a Close from a callback does not report one.
    if (openFlag && lastError != 0 && error_) error_(errorUser_);
    return 0;
}

// Collects bytes until a start and an end character enclose a frame, which then lies at the front
// of receiveBuffer. A frame may arrive over several calls, and one call may deliver several. The
// two characters must differ, or the start character would end its own frame.
void SerialComm::ReceiveFrames(int count) {
    // A chunk that does not fit goes to the front: at position 2000 with 100 bytes waiting, 2100
    // exceeds 2048. More than 2048 bytes are read in several rounds.
    if (writePos_ + count > kBufferSize) writePos_ = 0;
    const int want = count < kBufferSize - writePos_ ? count : kBufferSize - writePos_;
    int n = 0;
    if (Read(receiveBuffer + writePos_, want, &n) != SC_OK) {
        writePos_ = 0;
        return;
    }
    unsigned char* fresh = receiveBuffer + writePos_;
    while (n > 0) {
        if (frameStarted_) {
            void* end = std::memchr(fresh, endChar, static_cast<size_t>(n));
            if (!end) {
                writePos_ += n;
                return;
            }
            const int i = static_cast<int>(static_cast<unsigned char*>(end) - fresh);
            frameStarted_ = false;
            // The length includes both characters. Of the six bytes x, start, A, B, end, y the x
            // is dropped, the frame has length 4, and the y is left as rest.
            frameLength = static_cast<int>(fresh + i - receiveBuffer) + 1;
            // The callback must copy what it needs, since the remaining bytes are moved over the
            // frame as soon as it returns.
            receive_(receiveUser_, frameLength);
            const int rest = n - i - 1;
            std::memmove(receiveBuffer, fresh + i + 1, static_cast<size_t>(rest));
            writePos_ = 0;
            fresh = receiveBuffer;
            n = rest;
            continue;
        }
        void* start = std::memchr(fresh, startChar, static_cast<size_t>(n));
        // Bytes outside a frame are dropped, as the next read overwrites them.
        if (!start) return;
        const int i = static_cast<int>(static_cast<unsigned char*>(start) - fresh);
        if (fresh != receiveBuffer || i > 0) {
            std::memmove(receiveBuffer, fresh + i, static_cast<size_t>(n - i));
            n -= i;
            fresh = receiveBuffer;
            writePos_ = 0;
        }
        frameStarted_ = true;
    }
}

// Must not run on the reader thread, which would then wait for itself; Close checks this first.
void SerialComm::StopReader() {
    if (!reader_) return;
    port_.Stop();
    if (reader_->Join(kStopReaderMs) != plat::WAIT_OBJECT_0) {
        // A handler still busy (a bounded wait of its own) would touch this object once it
        // is freed: the close waits for it.
        TraceFormat("WARNING: SerialComm: reader thread of COM%d did not end within %u ms; "
                    "waiting for its handler.",
                    port, kStopReaderMs);
        reader_->Join(plat::INFINITE_WAIT);
    }
}

int SerialComm::Close() {
    const bool onReader = OnReaderThread();
    if (openFlag) {
        // Cleared before the reader is stopped, because the reader calls the error callback only
        // while the flag is set.
        openFlag = 0;
        if (onReader) {
            // The loop ends on this flag once the running callback has returned.
            abort_ = true;
        } else {
            StopReader();
        }
        port_.SetModemLines(false, !rtsCtsHandshake);
        // A write here has finished when the driver holds its bytes, not when they have left:
        // they go out before the close (a device's last word, such as a sign-off, is kept),
        // and only the input is thrown away.
        WaitUntilSent(kCloseDrainMs);
        port_.Purge(true, false);
    }
    if (onReader && reader_) { reader_->Abandon(); }
    CloseHandles();
    return SC_OK;
}

void SerialComm::CloseHandles() {
    if (reader_) {
        if (reader_->Running() && OnReaderThread()) reader_->Abandon();
        delete reader_;
        reader_ = nullptr;
        // The system can give a finished thread's id to a new thread, which OnReaderThread would
        // otherwise take for the reader.
        readerId_ = 0;
    }
    port_.Close();
    port_.CloseEvents();
}
