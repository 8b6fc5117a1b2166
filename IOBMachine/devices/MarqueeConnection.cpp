/*
 * Sends the latest message to a marquee display over a serial port from its own thread. SetMessage
 * copies into a single buffer under messageLock_ and signals the sender, so a newer message
 * replaces one not yet sent. The sender opens the port, writes when signalled and, on a failure,
 * raises an event whose actions are Retry and Cancel. Settings are read from the ini file only
 * while no sender runs; a change of the file stops the sender and starts a new one if the
 * connection is enabled.
 */
#include "IOBMachine/devices/MarqueeConnection.h"

#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"

namespace {

constexpr wchar_t kMarqueeSection[] = L"MarqueeConnection";
constexpr int kMarqueeWriteTimeoutMs = 10000;

void RaisePortError(MarqueeConnection* connection) {
    if (EventSink)
        EventSink(EVENT_MARQUEE_COM_PORT_ERROR, 42, nullptr, &MarqueeConnection::Retry,
                  &MarqueeConnection::Cancel, 0, connection);
}

// Bytes up to and with the first EOT; control bytes as "<n>".
std::string Render(const uint8_t* message, int length) {
    // The last byte is not read but written as a fixed 4. The bytes 'H', 'i', 13, 4 with length 4
    // give Hi, then 13 and 4 in angle brackets, then [4].
    std::string text;
    for (int i = 0; i < length - 1; ++i) {
        const uint8_t b = message[i];
        if (b < 32 || b > 126)
            text.append("<")
                    .append(std::to_string(b))
                    .append(">");  // not "<" + …: GCC 12 sees an overlap
        else
            text += static_cast<char>(b);
    }
    return text + "<4> [" + std::to_string(length) + "]";
}

}  // namespace

MarqueeConnection::MarqueeConnection(const std::wstring& iniPath)
    : iniPath_(iniPath), message_(new uint8_t[kMessageSize]()) {
    // The buffer holds an empty message before Reconfigure runs, because that may already start
    // the sender, which reads it.
    message_[0] = kEot;
    ini_ = GetIniManager()->OpenFile(iniPath_, this);
    Reconfigure();
}

MarqueeConnection::~MarqueeConnection() {
    // The sender uses this object's members, so it is joined before anything is released.
    StopSender();
    if (ini_) GetIniManager()->ReleaseFile(iniPath_, this);
    ini_ = nullptr;
}

void MarqueeConnection::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) { Reconfigure(); }

void MarqueeConnection::Reconfigure() {
    // The sender reads the port settings without a lock, so it must be gone before they change.
    // Without an ini file the values stay as they were.
    StopSender();
    if (ini_) {
        verbose_ = ini_->ReadInt(kMarqueeSection, L"Verbose", 0) != 0;
        enabled_ = ini_->ReadInt(kMarqueeSection, L"Enabled", 1) != 0;
        comPort_ = ini_->ReadInt(kMarqueeSection, L"COM-Port", 7);
        baudRate_ = ini_->ReadInt(kMarqueeSection, L"Baud-Rate", 9600);
        byteSize_ = ini_->ReadInt(kMarqueeSection, L"Byte-Size", 8);
        parity_ = ini_->ReadInt(kMarqueeSection, L"Parity", 0);
        stopBits_ = ini_->ReadInt(kMarqueeSection, L"Stop-Bits", 0);
    }
    if (!enabled_) return;
    // Cancel can end the sender early; the signal from StopSender then finds no one waiting and,
    // if left set, would end the new sender at once.
    stop_.Reset();
    thread_ = std::make_unique<plat::Thread>();
    if (!thread_->Create([this] { return SenderThread(); })) {
        TraceText("ERROR: MarqueeConnection: Could not create sender thread!");
        thread_.reset();
        return;
    }
    thread_->SetName("Marquee sender");
}

void MarqueeConnection::StopSender() {
    if (!thread_) return;
    stop_.Set();
    thread_->Join();
    thread_.reset();
}

void MarqueeConnection::SetMessage(const uint8_t* message) {
    if (!enabled_) return;
    {
        plat::CriticalSectionLock hold(messageLock_);
        // Reads kMessageSize bytes wherever the EOT stands, so the caller's buffer must be that
        // long. The lock is released before the signal, so the woken sender does not run into it.
        std::memcpy(message_.get(), message, kMessageSize);
    }
    send_.Set();
}

void MarqueeConnection::Retry(void* context) {
    static_cast<MarqueeConnection*>(context)->retry_.Set();
}

void MarqueeConnection::Cancel(void* context) {
    static_cast<MarqueeConnection*>(context)->cancel_.Set();
}

bool MarqueeConnection::OpenPort() {
    char name[24];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", comPort_);
    if (!serial_.HasEvents()) serial_.CreateEvents();
    if (!serial_.Open(name)) {
        if (verbose_) TraceFormat("Failed to open COM-port %d for marquee!", comPort_);
        return false;
    }
    serial_.Purge(true, true);
    plat::SerialLineSettings s;
    s.baudRate = static_cast<uint32_t>(baudRate_);
    s.dataBits = byteSize_;
    s.parity = parity_;
    s.stopBits = stopBits_;
    if (!serial_.Configure(s)) {
        if (verbose_)
            TraceFormat("SetCommState for marquee COM-port failed with error %d.",
                        serial_.LastError());
        serial_.Close();
        return false;
    }
    serial_.SetModemLines(false, false);
    return true;
}

void MarqueeConnection::ClosePort() {
    if (!serial_.IsOpen()) return;
    // What was written reaches the display before the handle goes.
    for (int waited = 0; serial_.OutputPending() > 0 && waited < 60; ++waited) plat::Sleep(1);
    if (!serial_.Close()) TraceText("Failed to close marquee COM-port handle");
}

uint32_t MarqueeConnection::SenderThread() {
    for (;;) {
        if (OpenPort())
            TraceFormat("Marquee-connection opened on COM%d", comPort_);
        else
            RaisePortError(this);
        bool reconnect = false;
        // Only a complete write stays in this loop; a failed write, a retry, a cancel or a stop
        // leaves it, and the port is closed. The loop is entered even when opening failed, to wait
        // for the operator's choice; a new message then also leads to another attempt.
        for (;;) {
            plat::Waitable* waits[] = {&send_, &stop_, &retry_, &cancel_};
            const uint32_t r = plat::WaitForMultiple(waits, 4, plat::INFINITE_WAIT);
            if (r == plat::WAIT_OBJECT_0) {
                // A private copy, so that SetMessage is not held up by a write that may take up to
                // 10 seconds.
                uint8_t copy[kMessageSize];
                {
                    plat::CriticalSectionLock hold(messageLock_);
                    std::memcpy(copy, message_.get(), kMessageSize);
                }
                const void* eot = std::memchr(copy, kEot, kMessageSize);
                // An EOT at index 11 gives length 12; without one the whole buffer is sent.
                const int length =
                        eot ? static_cast<int>(static_cast<const uint8_t*>(eot) - copy) + 1
                            : kMessageSize;
                if (verbose_) TraceFormat("MQ: %s", Render(copy, length).c_str());
                size_t written = 0;
                if (serial_.IsOpen() &&
                    serial_.Write(copy, static_cast<size_t>(length), &written,
                                  kMarqueeWriteTimeoutMs) == plat::SerialResult::Ok &&
                    written == static_cast<size_t>(length))
                    continue;
                TraceFormat("ERROR: Failed to send string to marquee for COM-port: %d.", comPort_);
                RaisePortError(this);
                reconnect = true;
            } else if (r == plat::WAIT_OBJECT_0 + 2) {
                TraceText("Retry connecting marquee COM-port");
                reconnect = true;
            } else if (r == plat::WAIT_OBJECT_0 + 3) {
                TraceText("Marquee COM-port reconnect canceled");
            }
            break;
        }
        ClosePort();
        TraceText("Marquee-connection closed");
        // A stop during the pause ends the thread here instead of opening the port once more.
        if (reconnect && stop_.Wait(500) == plat::WAIT_OBJECT_0) reconnect = false;
        if (!reconnect) break;
    }
    // Withdraws a port error that may still be standing, since no sender is left to answer Retry
    // or Cancel.
    if (EventSink)
        EventSink(EVENT_MARQUEE_COM_PORT_ERROR, EVENT_CLEAR, nullptr, nullptr, nullptr, 0, nullptr);
    return 0;
}
