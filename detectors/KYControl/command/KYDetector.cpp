/*
 * Exchanges bracketed text commands and replies with a detector over serial, USB control
 * transfers, TCP or UDP. Open creates the transport that channelType_ selects and probes it; after
 * that SendCommandA does one exchange at a time under lock_, and failures end in Fail, which
 * stores the id and calls the callback. A TCP detector that does not answer the probe in brackets
 * sets mendrik_, and from then on commands are translated into register frames. An optional ping
 * thread reads the same socket, also under lock_, so it cannot take a reply that a command is
 * waiting for.
 */
#include "detectors/KYControl/command/KYDetector.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "detectors/KYControl/command/KYError.h"
#include "detectors/KYControl/command/KYLog.h"
#include "detectors/KYControl/command/KYSerial.h"
#include "detectors/KYControl/command/KYSocket.h"
#include "platform/usb/CyApi.h"

namespace {

using DetectorClock = std::chrono::steady_clock;
constexpr uint8_t kCommandRequest = 0xB0;
constexpr long kUsbPiece = 64;
constexpr unsigned kNetPollMs = 5;
constexpr unsigned kFirstPollMs = 50;
constexpr unsigned kPingPeriodMs = 1000;
constexpr unsigned kSettleMs = 100;

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Measured on the steady clock, so setting the system time neither shortens nor stretches a
// timeout.
unsigned long ElapsedMs(DetectorClock::time_point start) {
    return static_cast<unsigned long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(DetectorClock::now() - start).count());
}

void LogText(uint32_t level, const char* text) { KYGlobalLog().Log(level, text); }

void LogOverflow(size_t max) {
    LogText(CLog::kError,
            KYGlobalLog().Format("Reply longer than %u characters dropped", unsigned(max - 1)).c_str());
}

}  // namespace

// Gives the first non-blank character after the bracket: '0' for "[0,12]", '4' for "[ 4]". Without
// a bracket the result is the null character, which callers treat as a failure because it is not
// '0'.
char CKYDetector::ReplyStatus(const char* reply) {
    const char* p = std::strchr(reply, '[');
    if (!p) return '\0';
    ++p;
    while (*p == ' ') ++p;
    return *p;
}

// Gathers one reply across several reads: bytes before the first '[' are skipped, and state is
// kept between calls, so "[0," followed by "1A]" ends as "[0,1A]". Bytes behind the ']' in the
// same piece are ignored. The text is terminated only when true is returned.
bool CKYDetector::ReplyCollector::Add(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!started && data[i] != '[') continue;
        started = true;
        // One place is held back for the terminator.
        if (have + 1 >= max) {
            overflow = true;
            return false;
        }
        reply[have++] = data[i];
        if (data[i] == ']') {
            reply[have] = '\0';
            return true;
        }
    }
    return false;
}

CKYDetector::CKYDetector() = default;

CKYDetector::~CKYDetector() {
    // Looks beyond opened_ because a failed Open can leave a transport object behind, and because
    // destroying a thread that is still joinable would end the program.
    if (opened_.load() || socket_ || serial_ || usb_ || ping_.joinable()) Close();
}

const char* CKYDetector::GetErrMsg(long id) { return KYErrorMessage(id); }

void CKYDetector::PutIPAddress(const char* address) {
    if (!address) return;
    // An address that does not fit is refused as a whole and the previous one kept, since a
    // shortened address could name another host.
    if (std::strlen(address) >= sizeof ipAddress_) {
        LogText(CLog::kWarning,
                KYGlobalLog().Format("IP address '%.40s' too long, kept %s", address, ipAddress_).c_str());
        return;
    }
    std::snprintf(ipAddress_, sizeof ipAddress_, "%s", address);
}

void CKYDetector::PutEnableLog(int enable, const char* fileName) {
    // Only remembered here; the log file is attached by the next Open, and only when the value is
    // exactly 1.
    enableLog_ = enable;
    KYSetLogFileName(fileName);
}

// The pointer is borrowed from usb_, null on other channels, and no longer valid after Close.
plat::usb::Device* CKYDetector::UsbDevice() { return usb_ ? &usb_->Raw() : nullptr; }

void CKYDetector::Report(long id, const char* message) {
    LogText(CLog::kError, message);
    if (callback_) {
        // The callback takes a writable char pointer, so it gets a copy, cut to 127 characters,
        // and not the constant message.
        char text[128];
        std::snprintf(text, sizeof text, "%s", message);
        callback_(id, text);
    }
}

void CKYDetector::Fail(unsigned long id) {
    // Stored before the callback runs, so the callback can already ask for the last error.
    lastError_ = id;
    Report(static_cast<long>(id), KYErrorMessage(static_cast<long>(id)));
}

// Reads the field after the n-th comma as hexadecimal. In "[0,1F,20]" field 1 gives 31, while
// field 0 starts at the bracket, which is no digit, and gives 0. A missing field also gives 0, so
// the result cannot tell the two apart.
unsigned long CKYDetector::GetNumber(const char* text, long n) {
    if (!text) return 0;
    const char* p = text;
    for (long i = 0; i < n; ++i) {
        p = std::strchr(p, ',');
        if (!p) return 0;
        ++p;
    }
    unsigned long value = 0;
    // Takes up to nine digits, of which the final mask keeps the low 32 bits: "123456789" gives
    // 0x23456789.
    for (int digits = 0; digits < 9 && std::isxdigit(static_cast<unsigned char>(*p)); ++digits, ++p) {
        const char c = *p;
        // Setting bit 0x20 turns capitals into small letters, so 'C' and 'c' both give 12.
        const unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        value = (value << 4) | d;
    }
    return value & 0xFFFFFFFFul;
}

// ---------------------------------------------------------------- open and close

int CKYDetector::Open() {
    lastError_ = 0;
    if (opened_.load()) Close();
    if (enableLog_ == 1) {
        const char* failure = nullptr;
        if (!KYAttachLogFile(&failure) && callback_) {
            char text[64];
            std::snprintf(text, sizeof text, "%s", failure);
            callback_(0, text);  // the channel goes on without a file log
        }
    }
    bool up = false;
    // Each case sets its id before trying, so a transport that opens but fails the connection test
    // is reported with that same id.
    unsigned long failure = KY_SUCCESS;
    switch (channelType_) {
    case 0: {
        failure = KY_SERIAL_OPEN_FAILED;
        serial_ = std::make_unique<CSerial>();
        char name[32];
        std::snprintf(name, sizeof name, "COM%lu", serialPort_);
        if (serial_->Open(name, 0, 0, true) == 0) {
            // Any rate other than these three becomes 19200.
            const unsigned long baud =
                    baudRate_ == 4800 || baudRate_ == 9600 || baudRate_ == 19200 ? baudRate_ : 19200;
            serial_->Setup(static_cast<uint32_t>(baud), 8, CSerial::kNoParity, CSerial::kOneStopBit);
            serial_->SetupHandshaking(CSerial::kHandshakeOff);
            up = true;
        }
        break;
    }
    case 1: {
        failure = KY_USB_OPEN_FAILED;
        usb_ = std::make_unique<CCyUSBDevice>(nullptr, kCyUsbDriverGuid, true);
        if (usb_->DeviceCount() >= 1) {
            // Clamped before narrowing to one byte; otherwise port 258 would turn into device 2.
            const auto index = static_cast<uint8_t>(usbPort_ > 255 ? 255 : usbPort_);
            if (!usb_->Open(index)) {
                // A refused open gets one reset and a second try; IsOpen below decides on the
                // outcome.
                usb_->Reset();
                usb_->Open(index);
                usb_->ReConnect();
            }
        }
        if (usb_->IsOpen()) {
            // Points into usb_, which is why Close clears it before releasing the device.
            control_ = usb_->ControlEndPt;
            up = true;
        }
        break;
    }
    case 2:
    case 6:
        failure = KY_NET_COMMAND_CONNECT_FAILED;
        if (channelType_ == 2)
            socket_ = std::make_unique<CTCPSocket>();
        else
            socket_ = std::make_unique<CUDPSocket>();
        up = socket_->Connect(ipAddress_, static_cast<uint16_t>(cmdPort_), 1024) == 1;
        break;
    default: failure = KY_UNKNOWN_COMMAND_CHANNEL; break;
    }
    if (up && TestConnection()) {
        opened_ = 1;
    } else {
        opened_ = 0;
        Fail(failure);
    }
    return opened_.load();
}

// Uses the raw send and receive functions because SendCommandA refuses to work while opened_ is
// still 0.
int CKYDetector::TestConnection() {
    char reply[kReplySize] = {};
    int sent = 0;
    switch (channelType_) {
    case 0:
        SendSerialData("[RI]");
        RevSerialData(reply, kReplySize);
        break;
    case 1:
        if (SendUSBData("[RI]")) RevUSBData(reply);
        break;
    default: {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        sent = SendNETData("[RI]");
        // Takes whatever arrives, bracketed or not, since the form of the answer is what is being
        // found out here.
        RevFirstNETData(reply, kReplySize);
        break;
    }
    }
    LogText(CLog::kInfo, KYGlobalLog().Format("Test connection - received '%s'", reply).c_str());
    // The status is not looked at: an error reply in brackets also shows that a detector is
    // listening.
    if (std::strchr(reply, '[')) return 1;
    if (channelType_ == 2 && sent > 0) {
        // Answers on TCP, but not in bracket text: a register-based detector.
        mendrik_ = 1;
        SleepMs(100);
        SleepMs(100);
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // mendrik_ is already set, so SendNETData translates these two into register frames.
        SendNETData("[ST,W,535]");
        SendNETData("[WR,W,0300,0,0]");
        // Their answers are not wanted; left queued they would answer the next commands.
        SleepMs(kSettleMs);
        DropStaleInput();
        return 1;
    }
    return 0;
}

void CKYDetector::Close() {
    lastError_ = 0;
    if (pingRunning_.load()) StopPing();
    // A ping thread that ended by itself has cleared pingRunning_, so StopPing was skipped, but it
    // still has to be joined.
    if (ping_.joinable()) ping_.join();
    // Taken only after the join: the ping thread needs lock_ to finish its pass, so joining while
    // holding it would deadlock.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (serial_) serial_->Close();
    if (usb_) usb_->Close();
    if (socket_) socket_->Close();
    serial_.reset();
    control_ = nullptr;
    usb_.reset();
    socket_.reset();
    opened_ = 0;
}

// ---------------------------------------------------------------- commands

int CKYDetector::SendCommandA(const char* command, char* reply) {
    // The reply buffer must have kReplySize bytes, as no size is passed. The result is 1 only for
    // status '0'; on a detector error the reply text stays in the buffer for the caller to read.
    if (!command || !reply) return 0;
    lastError_ = 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    LogText(CLog::kInfo, command);
    unsigned long error = KY_SUCCESS;
    if (!opened_.load()) {
        error = KY_COMMAND_CHANNEL_NOT_OPEN;
    } else if (channelType_ == 0) {
        SendSerialData(command);
        if (RevSerialData(reply, kReplySize) <= 0)
            error = KY_SERIAL_TIMEOUT;
        else if (ReplyStatus(reply) != '0')
            error = KY_COMMAND_ERROR;
    } else if (channelType_ == 1) {
        if (!SendUSBData(command))
            error = KY_USB_SEND_FAILED;
        else if (!RevUSBData(reply))
            error = KY_USB_RECEIVE_FAILED;
        else if (ReplyStatus(reply) != '0')
            error = KY_COMMAND_ERROR;
    } else if (IsNet()) {
        DropStaleInput();
        if (SendNETData(command) < 1) {
            error = KY_NET_COMMAND_SEND_FAILED;
            // Gives the caller a bracketed status to read even though nothing was received.
            if (mendrik_.load()) std::snprintf(reply, kReplySize, "[ 4]");
        } else {
            // A reply that breaks off is not terminated by the collector; zeroing first keeps the
            // buffer a valid string.
            std::memset(reply, 0, kReplySize);
            if (RevNETData(reply, kReplySize) < 1) {
                error = KY_NET_COMMAND_RECEIVE_FAILED;
            } else {
                const char status = ReplyStatus(reply);
                // Mendrik's status digits '1' to '9' name its own failures.
                if (status != '0')
                    error = mendrik_.load() ? static_cast<unsigned long>(
                                                      KY_MENDRIK_ANALYSIS_FAILED + (status - '1'))
                                            : static_cast<unsigned long>(KY_COMMAND_ERROR);
            }
        }
    } else {
        error = KY_COMMAND_CHANNEL_NOT_OPEN;
    }
    if (error == 0) {
        if (char* end = std::strrchr(reply, ']')) end[1] = '\0';
        return 1;
    }
    // Still under lock_, so the callback holds up commands from other threads; the lock is
    // recursive, so the callback itself may send one.
    Fail(error);
    return 0;
}

unsigned long CKYDetector::SendSerialData(const char* command) {
    uint32_t written = 0;
    serial_->Write(command, static_cast<uint32_t>(std::strlen(command)), &written, nullptr,
                   CSerial::kInfinite);
    return written;
}

int CKYDetector::RevSerialData(char* reply, unsigned short max) {
    ReplyCollector collect{reply, max};
    const auto start = DetectorClock::now();
    // Tests the time at the end of the loop, so at least one read is made even with a timeout of
    // 0.
    do {
        char piece[64];
        uint32_t got = 0;
        serial_->Read(piece, sizeof piece, &got, nullptr, 0);
        if (collect.Add(piece, got)) {
            LogText(CLog::kInfo, reply);
            // One less than the length, so "[0]" gives 2; a complete reply is always above 0,
            // which is kept for timeout and overflow.
            return static_cast<int>(collect.have - 1);
        }
        if (collect.overflow) {
            LogOverflow(max);
            // The partial text has no terminator, so it is emptied.
            reply[0] = '\0';
            return 0;
        }
        SleepMs(5);
    } while (ElapsedMs(start) < cmdTimeOut_);
    return 0;
}

bool CKYDetector::SendUSBData(const char* command) {
    if (!control_) return false;
    const long length = static_cast<long>(std::strlen(command));
    control_->Target = TGT_DEVICE;
    control_->ReqType = REQ_VENDOR;
    control_->Direction = DIR_TO_DEVICE;
    control_->ReqCode = kCommandRequest;
    control_->Value = 1;
    control_->Index = 0;
    control_->TimeOut = static_cast<uint32_t>(cmdTimeOut_);
    long moved = length;
    std::string bytes(command);
    // moved goes in as the requested length and comes back as the count transferred; a partly sent
    // command counts as a failure. The bytes come from a copy because the call wants a writable
    // buffer.
    const bool ok = control_->XferData(reinterpret_cast<uint8_t*>(bytes.data()), moved) && moved == length;
    if (!ok && control_->LastResult() == plat::usb::kErrorNoDevice)
        LogText(CLog::kError, "USB device gone");
    return ok;
}

// Has to follow SendUSBData: Target and ReqType are not set here and stay as the send left them.
bool CKYDetector::RevUSBData(char* reply) {
    if (!control_) return false;
    control_->TimeOut = static_cast<uint32_t>(cmdTimeOut_);
    control_->Direction = DIR_FROM_DEVICE;
    control_->ReqCode = kCommandRequest;
    control_->Value = 1;
    control_->Index = 0;
    // A reply is at most 64 characters on this channel.
    ReplyCollector collect{reply, kUsbPiece + 1};
    // The timeout applies to each transfer, not to the whole reply, so a reply in several pieces
    // may take longer than cmdTimeOut_.
    for (;;) {
        uint8_t piece[kUsbPiece];
        long moved = kUsbPiece;
        if (!control_->XferData(piece, moved) || moved <= 0) {
            if (control_->LastResult() == plat::usb::kErrorNoDevice)
                LogText(CLog::kError, "USB device gone");
            return false;
        }
        if (collect.Add(reinterpret_cast<const char*>(piece), static_cast<size_t>(moved))) {
            LogText(CLog::kInfo, reply);
            return true;
        }
        if (collect.overflow) {
            LogOverflow(kUsbPiece + 1);
            reply[0] = '\0';
            return false;
        }
    }
}

int CKYDetector::SendNETData(const char* command) {
    if (!socket_) return -1;
    if (mendrik_.load()) {
        if (!TranslateCommand(command)) return -1;
        return SendRegisterFrame();
    }
    const size_t length = std::strlen(command);
    // Longer text would wrap in the 16-bit length and go out cut short.
    if (length > 0xFFFF) return -1;
    return socket_->Send(command, static_cast<uint16_t>(length));
}

int CKYDetector::RevNETData(char* reply, unsigned short max) {
    if (mendrik_.load()) return RevRegisterAnswer(reply);
    ReplyCollector collect{reply, max};
    const auto start = DetectorClock::now();
    // A short socket timeout brings the loop back often enough to notice a lost connection or the
    // end of cmdTimeOut_.
    socket_->SetTimeout(kNetPollMs);
    for (;;) {
        SleepMs(kNetPollMs);
        if (!socket_->IsConnected()) {
            reply[0] = '\0';
            return 0;
        }
        char piece[kReplySize];
        const int n = socket_->Receive(piece, sizeof piece);
        if (n <= 0) {
            if (ElapsedMs(start) > cmdTimeOut_) return 0;
            continue;
        }
        if (collect.Add(piece, static_cast<size_t>(n))) {
            LogText(CLog::kInfo, reply);
            return static_cast<int>(collect.have - 1);
        }
        if (collect.overflow) {
            LogOverflow(max);
            reply[0] = '\0';
            return 0;
        }
    }
}

// Unlike RevNETData it takes the first data received as the whole answer and looks for no bracket.
// It writes no terminator, so the caller passes a zeroed buffer. The result is the count received,
// which may exceed what was kept.
int CKYDetector::RevFirstNETData(char* reply, unsigned short max) {
    const auto start = DetectorClock::now();
    socket_->SetTimeout(kNetPollMs);
    for (;;) {
        SleepMs(kFirstPollMs);
        if (!socket_->IsConnected()) {
            reply[0] = '\0';
            return 0;
        }
        char piece[kReplySize];
        const int n = socket_->Receive(piece, sizeof piece);
        if (n >= 1) {
            const size_t keep = std::min<size_t>(static_cast<size_t>(n), max - 1u);
            std::memcpy(reply, piece, keep);
            return n;
        }
        if (ElapsedMs(start) > cmdTimeOut_) return 0;
    }
}

// Returns with the first data, which may be fewer than length bytes; 0 or less means a timeout or
// a lost connection.
int CKYDetector::ReceiveWithin(char* buffer, uint32_t length) {
    const auto start = DetectorClock::now();
    socket_->SetTimeout(kNetPollMs);
    for (;;) {
        if (!socket_->IsConnected()) return 0;
        const int n = socket_->Receive(buffer, length);
        if (n > 0 || ElapsedMs(start) > cmdTimeOut_) return n;
        SleepMs(1);
    }
}

// A late reply of a command that timed out would otherwise be taken for the next one's.
void CKYDetector::DropStaleInput() {
    if (!socket_) return;
    const int dropped = socket_->DropPending();
    if (dropped > 0)
        LogText(CLog::kWarning, KYGlobalLog().Format("Dropped %d stale bytes", dropped).c_str());
}

// ---------------------------------------------------------------- keep-alive

int CKYDetector::StartPing(unsigned long period) {
    if (!opened_.load() || !IsNet() || period == 0) return 0;
    char command[32];
    char reply[kReplySize] = {};
    // The period is sent in hexadecimal, so 1000 becomes "[TP,W,3E8]". It does not change the pace
    // of the thread here, which is kPingPeriodMs.
    std::snprintf(command, sizeof command, "[TP,W,%lX]", period);
    if (!SendCommandA(command, reply)) return 0;
    // Assigning to a std::thread that is still joinable ends the program, so the one left by an
    // earlier ping is joined first.
    if (ping_.joinable()) ping_.join();
    try {
        ping_ = std::thread(&CKYDetector::ThreadFunc, this);
    } catch (const std::system_error&) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Without a thread to read them, the detector's pings are switched off again. The answer
        // is not awaited; the next command drops it as stale input.
        SendNETData("[TP,W,0]");
        return 0;
    }
    {
        // The flag changes under pingLock_, so the new thread cannot miss the wake-up between its
        // test and its wait.
        std::lock_guard<std::mutex> hold(pingLock_);
        pingRunning_ = 1;
    }
    pingWake_.notify_all();
    return 1;
}

void CKYDetector::StopPing() {
    if (!opened_.load() || !IsNet() || !pingRunning_.load()) return;
    char reply[kReplySize] = {};
    SendCommandA("[TP,W,0]", reply);
    SleepMs(10);
    {
        std::lock_guard<std::mutex> hold(pingLock_);
        pingRunning_ = 0;
    }
    pingWake_.notify_all();
    // Must not be reached with lock_ held by the caller, as the ping thread may be waiting for
    // that lock.
    if (ping_.joinable()) ping_.join();
}

void CKYDetector::ThreadFunc(void* self) { static_cast<CKYDetector*>(self)->ThreadMemberFunc(); }

void CKYDetector::ThreadMemberFunc() {
    {
        std::unique_lock<std::mutex> hold(pingLock_);
        // The thread is created before the flag is raised, so it waits up to 100 ms for it and
        // gives up if it never comes.
        if (!pingWake_.wait_for(hold, std::chrono::milliseconds(100), [&] { return pingRunning_.load() != 0; })) {
            LogText(CLog::kError, "Ping thread - failed marking the ping flag, ping thread exit");
            return;
        }
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pingLock_);
            // Serves as timer and stop signal in one: a stop ends the wait at once, otherwise one
            // read follows per period.
            if (pingWake_.wait_for(hold, std::chrono::milliseconds(kPingPeriodMs),
                                   [&] { return pingRunning_.load() == 0; }))
                return;
        }
        // SendCommandA holds this lock from sending to the end of the reply, so the read below
        // happens only between commands.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (!socket_) return;
        // The extra zero byte keeps a completely filled buffer terminated for the log.
        char buffer[kReplySize + 1] = {};
        const int n = socket_->Receive(buffer, kReplySize);
        if (n < 0 && socket_->LastError() == ECONNRESET) {
            lastError_ = KY_CONNECTION_LOST;
            if (callback_) {
                char text[64];
                std::snprintf(text, sizeof text, "%s", KYErrorMessage(25));
                // Runs on the ping thread, so the callback must not call StopPing or Close, which
                // would join the thread they are running on.
                callback_(25, text);
            }
            LogText(CLog::kError, KYErrorMessage(25));
            // Ends the pinging but not the channel: opened_ stays set, and the thread is joined by
            // a later StartPing or Close.
            pingRunning_ = 0;
            return;
        }
        if (n > 0)
            LogText(CLog::kInfo, KYGlobalLog().Format("Ping thread - received %d '%s'", n, buffer).c_str());
        else if (n == 0)
            LogText(CLog::kInfo, "Ping thread - socket closed");
    }
}
