/*
 * Keeps the line settings of one serial port in its own fields and pushes them to the platform
 * port as a whole. Open creates the port and sets defaults; Setup and SetupHandshaking change
 * fields, call Apply and put the old values back if it fails. Reads, writes and event waits first
 * pass CheckWait, then turn the platform's result into a code. Done stores that code for
 * GetLastError, so a later successful call overwrites an earlier error. The getters answer from
 * the fields without asking the port.
 */
#include "detectors/KYControl/command/KYSerial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/serial/SerialPort.h"

CSerial::CSerial() = default;

// A virtual call in a destructor runs this class's own Close, even for a derived object.
CSerial::~CSerial() { Close(); }

// The guard before port_ is used: the pointer is null until Open succeeds and again after Close.
bool CSerial::IsOpen() const { return port_ && port_->IsOpen(); }

// The two queue sizes are accepted but not used. The new port is moved into port_ only once it is
// open, so a failure before that leaves port_ as it was.
long CSerial::Open(const char* device, uint32_t, uint32_t, bool overlapped) {
    if (IsOpen()) return Done(kAlreadyInitialized);
    auto port = std::make_unique<plat::SerialPort>();
    // A null device stops before CreateEvents and gives kInvalidArg; otherwise the port's own
    // error is returned.
    if (!device || !port->CreateEvents()) return Done(device ? port->LastError() : kInvalidArg);
    if (!port->Open(plat::ResolveSerialPortName(device))) {
        const int error = port->LastError();
        // EIO stands in when the port failed without an error number, since 0 would read as
        // success.
        return Done(error ? error : EIO);
    }
    port_ = std::move(port);
    overlapped_ = overlapped;
    // Apply reads these fields, so the defaults of 9600 baud, 8 data bits, no parity and one stop
    // bit must be set before it runs.
    eventMask_ = kEventBreak | kEventError | kEventRxChar;
    readMode_ = kReadNonblocking;
    baud_ = 9600;
    dataBits_ = 8;
    parity_ = kNoParity;
    stopBits_ = kOneStopBit;
    handshake_ = kHandshakeOff;
    const long rc = Apply();
    if (rc != 0) {
        // Close records 0 as the last error, so the real code must be recorded after it.
        Close();
        return Done(rc);
    }
    return Done(0);
}

// May be called again or without an open port; it returns 0 either way.
long CSerial::Close() {
    if (port_) {
        port_->Close();
        port_->CloseEvents();
        port_.reset();
    }
    return Done(0);
}

// Needs a non-null port_. It returns the code without recording it, so callers can restore their
// fields before calling Done.
long CSerial::Apply() {
    plat::SerialLineSettings s;
    s.baudRate = baud_;
    s.dataBits = dataBits_;
    s.parity = parity_;
    s.stopBits = stopBits_;
    s.parityCheck = parity_ != kNoParity;
    s.rtsCts = handshake_ == kHandshakeHardware;
    s.dsrDtr = handshake_ == kHandshakeHardware;
    s.xonXoff = handshake_ == kHandshakeSoftware;
    if (port_->Configure(s)) return 0;
    const int error = port_->LastError();
    return error ? error : EINVAL;
}

// Values are not checked here; Configure accepts or refuses all of them together.
long CSerial::Setup(uint32_t baud, int dataBits, int parity, int stopBits) {
    if (!IsOpen()) return Done(kInvalidHandle);
    const uint32_t oldBaud = baud_;
    const int oldData = dataBits_, oldParity = parity_, oldStop = stopBits_;
    baud_ = baud;
    dataBits_ = dataBits;
    parity_ = parity;
    stopBits_ = stopBits;
    const long rc = Apply();
    if (rc != 0) {  // the line keeps what it had
        baud_ = oldBaud;
        dataBits_ = oldData;
        parity_ = oldParity;
        stopBits_ = oldStop;
    }
    return Done(rc);
}

// Changes only fields of this object; nothing is sent to the port.
long CSerial::SetEventChar(uint8_t c, bool adjustMask) {
    if (!IsOpen()) return Done(kInvalidHandle);
    eventChar_ = c;
    if (adjustMask) eventMask_ |= kEventRxFlag;
    return Done(0);
}

// Replaces the whole mask, so a kEventRxFlag added by SetEventChar is lost unless the new mask
// includes it.
long CSerial::SetMask(uint32_t mask) {
    if (!IsOpen()) return Done(kInvalidHandle);
    eventMask_ = mask;
    return Done(0);
}

// A transfer record or a finite time-out needs a port opened as overlapped. On a plain port, a
// time-out of 500 gives kInvalidFunction, while the default kInfinite passes.
long CSerial::CheckWait(const Overlapped* overlapped, uint32_t timeout) {
    if (!IsOpen()) return kInvalidHandle;
    if (!overlapped_ && (overlapped || timeout != kInfinite)) return kInvalidFunction;
    return 0;
}

// Infinite becomes -1. Other values are capped at the largest int, so 0x90000000 does not turn
// negative and pass for infinite.
int CSerial::TimeoutMs(uint32_t timeout) const {
    return timeout == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(timeout, 0x7FFFFFFF));
}

long CSerial::WaitEvent(Overlapped* overlapped, uint32_t timeout) {
    // Cleared before the checks, so a refused or timed-out wait leaves no event of an earlier one.
    eventReceived_ = 0;
    if (const long rc = CheckWait(overlapped, timeout)) return Done(rc);
    switch (port_->WaitInput(TimeoutMs(timeout), false)) {
    case plat::SerialResult::Ok:
        // With kEventRxChar missing from the mask the wait still succeeds, but reports no event.
        eventReceived_ = kEventRxChar & eventMask_;
        if (overlapped) overlapped->done = true;
        return Done(0);
    case plat::SerialResult::Timeout: return Done(kTimeout);
    default: return Done(port_->LastError() ? port_->LastError() : EIO);
    }
}

long CSerial::SetupHandshaking(int mode) {
    if (!IsOpen()) return Done(kInvalidHandle);
    if (mode < kHandshakeOff || mode > kHandshakeSoftware) return Done(kInvalidArg);
    const int old = handshake_;
    handshake_ = mode;
    const long rc = Apply();
    if (rc != 0) handshake_ = old;
    return Done(rc);
}

// Changes only how Read behaves from now on; the port is not reconfigured.
long CSerial::SetupReadTimeouts(int mode) {
    if (!IsOpen()) return Done(kInvalidHandle);
    if (mode != kReadNonblocking && mode != kReadBlocking) return Done(kInvalidArg);
    readMode_ = mode;
    return Done(0);
}

long CSerial::GetBaudrate() {
    // The comma records the error and then returns -1, which callers can tell from a setting. A
    // successful getter leaves the last error alone.
    if (!IsOpen()) return Done(kInvalidHandle), -1;
    return static_cast<long>(baud_);
}
long CSerial::GetDataBits() {
    if (!IsOpen()) return Done(kInvalidHandle), -1;
    return dataBits_;
}
long CSerial::GetParity() {
    if (!IsOpen()) return Done(kInvalidHandle), -1;
    return parity_;
}
long CSerial::GetStopBits() {
    if (!IsOpen()) return Done(kInvalidHandle), -1;
    return stopBits_;
}
long CSerial::GetHandshaking() {
    if (!IsOpen()) return Done(kInvalidHandle), -1;
    return handshake_;
}
uint32_t CSerial::GetEventMask() {
    // The result is unsigned, so a closed port gives 0; the multiplication keeps only the
    // recording done by Done.
    if (!IsOpen()) return static_cast<uint32_t>(Done(kInvalidHandle)) * 0;
    return eventMask_;
}
uint8_t CSerial::GetEventChar() { return IsOpen() ? eventChar_ : 0; }

long CSerial::Write(const char* text, uint32_t* written, Overlapped* overlapped, uint32_t timeout) {
    // Sends the text without its terminating zero; null text counts as length 0.
    return Write(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, written, overlapped,
                 timeout);
}

long CSerial::Write(const void* data, uint32_t length, uint32_t* written, Overlapped* overlapped,
                    uint32_t timeout) {
    if (written) *written = 0;
    if (const long rc = CheckWait(overlapped, timeout)) return Done(rc);
    size_t sent = 0;
    const plat::SerialResult r = port_->Write(data, length, &sent, TimeoutMs(timeout));
    if (written) *written = static_cast<uint32_t>(sent);
    if (overlapped) {
        // Filled in after time-outs and errors too, so the count may be partial.
        overlapped->count = static_cast<uint32_t>(sent);
        overlapped->done = true;
    }
    if (r == plat::SerialResult::Ok) return Done(0);
    // A time-out is reported even if some bytes went out; the count tells how many.
    if (r == plat::SerialResult::Timeout) return Done(kTimeout);
    return Done(port_->LastError() ? port_->LastError() : EIO);
}

long CSerial::Read(void* buffer, uint32_t length, uint32_t* read, Overlapped* overlapped,
                   uint32_t timeout) {
    if (read) *read = 0;
    if (const long rc = CheckWait(overlapped, timeout)) return Done(rc);
    size_t got = 0;
    plat::SerialResult r;
    if (readMode_ == kReadBlocking) {
        r = port_->Read(buffer, length, &got, TimeoutMs(timeout));
    } else {
        // Non-blocking: what is there now; with none, what comes within the time-out.
        const int waiting = port_->BytesWaiting();
        r = plat::SerialResult::Ok;
        // Waits only when nothing is queued. The count is then taken again, since the wait may
        // have brought bytes in.
        if (waiting <= 0) r = port_->WaitInput(TimeoutMs(timeout), false);
        if (r == plat::SerialResult::Ok) {
            const int now = port_->BytesWaiting();
            // Asks for no more than is waiting, which is why the read can use a time-out of 0:
            // with room for 100 and 7 waiting, it reads 7.
            const size_t want = std::min<size_t>(length, now > 0 ? static_cast<size_t>(now) : 0);
            if (want > 0) r = port_->Read(buffer, want, &got, 0);
        }
    }
    if (read) *read = static_cast<uint32_t>(got);
    if (overlapped) {
        overlapped->count = static_cast<uint32_t>(got);
        overlapped->done = true;
    }
    if (r == plat::SerialResult::Ok) return Done(0);
    // Unlike Write, a time-out after some bytes counts as success; kTimeout means none came.
    if (r == plat::SerialResult::Timeout) return Done(got > 0 ? 0 : kTimeout);
    return Done(port_->LastError() ? port_->LastError() : EIO);
}
