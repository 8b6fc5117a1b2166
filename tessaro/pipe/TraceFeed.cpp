/*
 * Sends queued trace records to a client over TCP: a thread listens, serves one connection at a
 * time and writes out the entries of buffer_, oldest first. Start creates the events and the
 * listener before the thread that uses them; Stop wakes that thread, joins it and only then frees
 * them. In between, data_ tells SendThread that records wait, and SendDataFromBuffer sends them
 * under the buffer lock, with sentOfOldest_ carrying a half-sent record over to the next call. The
 * installed feed, the machine's UUID and the debug log are process-wide state, reached through
 * function-local statics.
 */
#include "tessaro/pipe/TraceFeed.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineTraceEvents.h"
#include "platform/file/File.h"
#include "platform/net/Net.h"
#include "tessaro/pipe/TraceFeedLog.h"

namespace tracefeed {
namespace {

// The mutex guards the file. The flag is a copy of "file is open" that can be read without the
// mutex, so a disabled log costs its callers one atomic load.
struct DebugLog {
    std::mutex mutex;
    FILE* file = nullptr;
    std::atomic<bool> on{false};
    ~DebugLog() {
        if (file) std::fclose(file);
    }
};
DebugLog& Log() {
    static DebugLog log;
    return log;
}

}  // namespace

// Closes the current file before opening the next, so a verbosity of 0 or an empty path simply
// ends logging. The file is opened for appending, which keeps earlier lines. If it can't be
// opened, the flag stays false and logging is off.
void SetDebugLog(int verbosity, const std::wstring& path) {
    DebugLog& log = Log();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.on = false;
    if (log.file) std::fclose(log.file);
    log.file = nullptr;
    if (verbosity > 0 && !path.empty()) log.file = plat::OpenFile(path, "a");
    log.on = log.file != nullptr;
}

// Relaxed order is enough because the answer is only a hint: DebugLine checks the file again under
// the mutex, so a log closed in between just loses the line.
bool DebugOn() { return Log().on.load(std::memory_order_relaxed); }

void DebugLine(const std::string& text) {
    DebugLog& log = Log();
    std::lock_guard<std::mutex> hold(log.mutex);
    if (!log.file) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
    std::fprintf(log.file, "%s | %s\n", stamp, text.c_str());
    // Flushed line by line, so what was logged is handed to the system even if the process dies
    // soon after.
    std::fflush(log.file);
}

}  // namespace tracefeed

using tracefeed::Debug;

namespace {

std::atomic<TraceFeed*>& Installed() {
    // The process's own feed, built on first use and installed until a test replaces it.
    static TraceFeed process;
    // The initialiser runs once, so a feed set later through SetInstance, null included, stays in
    // place and is not replaced by the process's own again.
    static std::atomic<TraceFeed*> feed{&process};
    return feed;
}

// The type number is the index, so the order of the names matters and the empty strings hold the
// places of 16 to 19. A type of 23 or more also gives an empty name.
const char* TypeName(uint32_t type) {
    static const char* const names[] = {"DT_LANE",
                                        "DT_MACHINESTATE",
                                        "DT_MACHINE",
                                        "DT_OBJECT",
                                        "DT_PHYSVALUE",
                                        "DT_PHYSVALUETYPE",
                                        "DT_OPERATOR",
                                        "DT_PRODUCT",
                                        "DT_REJECTSYSTEM",
                                        "DT_REJECTER",
                                        "DT_RESULT",
                                        "DT_DISPLAY",
                                        "DT_EVENT",
                                        "DT_SAVEDIMAGE",
                                        "DT_CLOSEBATCH",
                                        "DT_BATCHRESULT",
                                        "",
                                        "",
                                        "",
                                        "",
                                        "DT_GVQUALITYLOG",
                                        "DT_MEASUREDDIODES",
                                        "DT_UPS"};
    return type < sizeof names / sizeof *names ? names[type] : "";
}

// Called with the buffer locked, so the log's mutex is taken inside the buffer lock; code that
// holds the log's mutex must therefore not lock the buffer. Fields are copied out with memcpy
// because the record is a plain byte pointer with no promise of alignment.
void DebugOldest(const uint8_t* record, uint64_t size) {
    if (!tracefeed::DebugOn() || size < sizeof(TraceRecordHeader)) return;
    TraceRecordHeader h;
    std::memcpy(&h, record, sizeof h);
    std::string line = "SendDataFromBuffer() Node 0 GetOldestEntry: ";
    if (h.type == DT_OBJECT && size >= sizeof(trace::ObjectRecord)) {
        int32_t throughput;
        std::memcpy(&throughput, record + offsetof(trace::ObjectRecord, throughput), 4);
        line += plat::FormatString("DT_OBJECT throughput %d", throughput);
    } else if (h.type == DT_EVENT && size >= sizeof(trace::EventRecord)) {
        std::u16string text;
        // Reads the text as UTF-16 with the low byte first, so the bytes 41 00 give 'A'. It ends
        // at the terminator or when fewer than two bytes are left, so a text without a terminator
        // can't lead past the record.
        for (uint64_t i = sizeof(trace::EventRecord); i + 1 < size; i += 2) {
            const char16_t c = static_cast<char16_t>(record[i] | (record[i + 1] << 8));
            if (!c) break;
            text += c;
        }
        line += plat::FormatString("DT_EVENT '%S'", plat::Utf16ToWide(text).c_str());
    } else {
        line += TypeName(h.type);
    }
    tracefeed::DebugLine(line);
}

}  // namespace

// Splits the words from the high end down: a words[1] of 0x12345678 gives data2 0x1234 and data3
// 0x5678. The eight bytes of data4 come from words[2] and words[3], highest byte first, whatever
// the byte order of the host.
TraceUuid TraceUuid::FromWords(const uint32_t words[4]) {
    TraceUuid u;
    u.data1 = words[0];
    u.data2 = static_cast<uint16_t>(words[1] >> 16);
    u.data3 = static_cast<uint16_t>(words[1]);
    for (int i = 0; i < 8; ++i)
        u.data4[i] = static_cast<uint8_t>(words[2 + i / 4] >> (24 - 8 * (i % 4)));
    return u;
}

// Collects up to 32 hex digits and skips every other character, so braces and dashes may stand
// anywhere. Null or text without digits gives the zero UUID. With fewer than 32 digits the last
// word begun is not shifted up: "12" gives a first word of 0x00000012.
TraceUuid TraceUuid::Parse(const wchar_t* text) {
    uint32_t words[4] = {};
    int digit = 0;
    for (; text && *text && digit < 32; ++text) {
        const wchar_t c = *text;
        uint32_t v;
        if (c >= L'0' && c <= L'9')
            v = c - L'0';
        else if (c >= L'a' && c <= L'f')
            v = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            v = c - L'A' + 10;
        else
            continue;
        words[digit / 8] = (words[digit / 8] << 4) | v;
        ++digit;
    }
    return FromWords(words);
}

// The inverse of FromWords; the two must change together.
void TraceUuid::ToWords(uint32_t words[4]) const {
    words[0] = data1;
    words[1] = uint32_t(data2) << 16 | data3;
    for (int w = 0; w < 2; ++w)
        words[2 + w] = uint32_t(data4[4 * w]) << 24 | uint32_t(data4[4 * w + 1]) << 16 |
                       uint32_t(data4[4 * w + 2]) << 8 | data4[4 * w + 3];
}

// Defined here because the header only forward-declares Listener, and the unique_ptr that holds it
// needs the complete type.
TraceFeed::TraceFeed() = default;

// Uninstalls the feed first, but only if it is the installed one, so destroying a feed that was
// already replaced leaves its successor alone. The thread must have ended before the buffer is
// emptied, since it reads records from there.
TraceFeed::~TraceFeed() {
    TraceFeed* self = this;
    Installed().compare_exchange_strong(self, nullptr);
    Stop();
    buffer_.Empty();
}

TraceFeed* TraceFeed::GetInstance() { return Installed().load(); }
void TraceFeed::SetInstance(TraceFeed* feed) { Installed() = feed; }

namespace {
struct MachineUuidHolder {
    std::mutex lock;
    TraceUuid uuid;
};
MachineUuidHolder& TheMachineUuid() {
    static MachineUuidHolder holder;
    return holder;
}
}  // namespace

void TraceFeed::SetMachineUuid(const TraceUuid& uuid) {
    std::lock_guard<std::mutex> hold(TheMachineUuid().lock);
    TheMachineUuid().uuid = uuid;
}

TraceUuid TraceFeed::MachineUuid() {
    std::lock_guard<std::mutex> hold(TheMachineUuid().lock);
    return TheMachineUuid().uuid;
}

void TraceFeed::SetDebugLog(int verbosity, const std::wstring& path) {
    tracefeed::SetDebugLog(verbosity, path);
}

// The sinks look up the installed feed at each call instead of capturing one, so a feed installed
// later receives the events too, and with none installed they are dropped. Null texts become empty
// here because SendEvent takes a std::wstring, which can't be built from null.
void TraceFeed::BindMachineEvents() {
    SetMachineTraceEventSink([](int code, const wchar_t* text) {
        static const uint32_t kNoUuid[4] = {};
        if (TraceFeed* feed = TraceFeed::GetInstance())
            feed->SendEvent(code, text ? text : L"", kNoUuid, 0, 0, 0, 0, 0.0);
    });
    SetMachineMeasuredDiodesSink(
            [](bool valid, const wchar_t* bad, const MeasuredDiodeChannel* channels) {
                TraceFeed* feed = TraceFeed::GetInstance();
                if (!feed) return;
                trace::DiodeGroup groups[4];
                // The channels pointer must lead to at least four entries.
                for (int i = 0; i < 4; ++i)
                    groups[i] = trace::DiodeGroup{channels[i].mean,    channels[i].deviation,
                                                  channels[i].minimum, channels[i].minimumIndex,
                                                  channels[i].maximum, channels[i].maximumIndex};
                SYSTEMTIME now;
                plat::GetLocalTime(now);
                feed->SendMeasuredDiodes(TraceUuid{}, now, valid, bad ? bad : L"", groups);
            });
}

// Does nothing while a thread exists, so a second Start neither restarts the sender nor applies
// new settings. The flag, events, listener and serving settings must be in place before the thread
// is created, as it uses them straight away.
void TraceFeed::Start() {
    if (thread_.joinable()) return;
    stopFlag_ = false;
    stop_ = std::make_unique<plat::EventObject>(false, false);
    writeReady_ = std::make_unique<plat::EventObject>(false, false);
    listener_ = std::make_unique<plat::net::Listener>();
    servingPort_ = port_;
    servingAddress_ = address_;
    thread_ = std::thread([this] { SendThread(); });
    running_ = true;
}

void TraceFeed::Stop() {
    data_.Set();
    if (!thread_.joinable()) return;
    // The flag goes up before the wake-ups, so a thread that wakes finds it set. The three calls
    // after it match the places where the sender can wait: Accept, the wait for a writable socket
    // and the main wait in SendThread.
    stopFlag_ = true;
    listener_->Interrupt();
    writeReady_->Set();
    stop_->Set();
    thread_.join();
    running_ = false;
    // Freed only after the join, because the thread uses these objects through plain references
    // and pointers.
    stop_.reset();
    writeReady_.reset();
    listener_.reset();
    buffer_.Lock();
    const int count = buffer_.UsedCount();
    buffer_.Unlock();
    TraceFormat("DB send buffer count: %d", count);
}

int TraceFeed::SendDataFromBuffer(plat::net::SocketEvents& connection) {
    for (;;) {
        buffer_.Lock();
        uint64_t size = 0;
        // The pointer is used only while the lock is held. After any unlock the record is fetched
        // afresh, so the code doesn't rely on it staying at the same address.
        const uint8_t* record = buffer_.Oldest(&size);
        if (!record) {
            buffer_.Unlock();
            Debug("Return from SendDataFromBuffer()");
            return 0;
        }
        DebugOldest(record, size);
        // A send may take only part of a record. If 600 of 1000 bytes went out before the socket
        // was full, sentOfOldest_ is 600 and the next call goes on from byte 600.
        while (sentOfOldest_ < size) {
            size_t sent = 0;
            const plat::net::SendStatus status = connection.Send(
                    record + sentOfOldest_, static_cast<size_t>(size - sentOfOldest_), &sent);
            if (status == plat::net::SendStatus::Ok && !stopFlag_) {
                if (sent)
                    Debug("send() returned ok");
                else
                    Debug("sendResult == 0");
                sentOfOldest_ += sent;
            } else if (status == plat::net::SendStatus::WouldBlock && !stopFlag_) {
                // Unlocked before the wait, so writers can go on queuing while the client is slow.
                buffer_.Unlock();
                Debug("FD_WRITE -->: WSAEWOULDBLOCK");
                writeReady_->Wait();
                Debug("FD_WRITE <-- WaitForSingleObject finished");
                // Signals data_ on the sender's own behalf, so that SendThread calls again for the
                // rest of this record without waiting for a new one to be written.
                data_.Set();
                Debug("send failed (WSAEWOULDBLOCK)");
                return 0;
            } else {
                buffer_.Unlock();
                Debug("send() failed otherwise");
                return -1;
            }
        }
        // Reset together with freeing the entry, under the same lock, since the count belongs to
        // the oldest entry alone.
        sentOfOldest_ = 0;
        buffer_.FreeOldest();
        buffer_.Unlock();
    }
}

void TraceFeed::SendThread() {
    const std::string name =
            plat::FormatString("DBSendThread_%d", static_cast<int>(plat::GetCurrentThreadId()));
    SetThreadName(CALLING_THREAD_ID, name.c_str());
    tracefeed::DebugLine(name);
    plat::net::Listener& listener = *listener_;
    if (!listener.Create()) {
        Debug("ERROR: DBSendThread terminated, socket could not be created!");
        TraceText("ERROR: DBSendThread terminated, socket could not be created!");
        return;
    }
    Debug("Created listen-Socket: %d", listener.Handle());
    TraceFormat("Listening for connection from Druvane on port %d", static_cast<int>(servingPort_));
    if (!listener.Bind(servingAddress_, servingPort_)) {
        Debug("ERROR: DBSendThread terminated, socket (%d) could not be bound!", listener.Handle());
        TraceFormat("ERROR: DBSendThread terminated, socket (%d) could not be bound!",
                    listener.Handle());
        listener.Close();
        return;
    }
    if (!listener.Listen(1)) {
        Debug("DBSendThread terminated, socket (%d) listen failed!", listener.Handle());
        TraceFormat("ERROR: DBSendThread terminated, socket (%d) listen failed!",
                    listener.Handle());
        listener.Close();
        return;
    }
    plat::EventObject closed(false, false);
    while (!stopFlag_) {
        dismissed_ = 0;
        std::string peer;
        plat::net::Socket connection = listener.Accept(&peer);
        if (!connection.Valid()) {
            // Keeps a repeatedly failing Accept from spinning; the stop flag is read again after
            // the pause.
            plat::Sleep(1000);
            continue;
        }
        TraceFormat("Connection from Druvane (%s:%d)", peer.c_str(),
                    static_cast<int>(servingPort_));
        Debug("Connection from Druvane (%S:%d)", plat::Utf8ToWide(peer).c_str(),
              static_cast<int>(servingPort_));
        {
            // Clears a close signal left from the previous connection, which would otherwise end
            // this one at once.
            closed.Reset();
            plat::net::SocketEvents events(connection, *writeReady_, closed);
            connected_ = true;
            // A record cut off by the end of the last connection is sent again from its first
            // byte, as the new client has seen none of it.
            sentOfOldest_ = 0;
            // Records left by an earlier connection go out now, not with the next one written.
            data_.Set();
            int result = events.Watching() ? 0 : -1;
            while (!stopFlag_ && result != -1) {
                // The order of this array fixes the case numbers below: 0 for data, 1 for a closed
                // connection, 2 for stop.
                plat::Waitable* waits[] = {&data_, &closed, stop_.get()};
                switch (plat::WaitForMultiple(waits, 3, plat::INFINITE_WAIT)) {
                case plat::WAIT_OBJECT_0:
                    result = SendDataFromBuffer(events);
                    Debug("DBSendThread: WAIT_OBJECT_0: SendDataFromBuffer returned (%d)", result);
                    break;
                case plat::WAIT_OBJECT_0 + 1:
                    result = -1;
                    Debug("DBSendThread: WAIT_OBJECT_0 + 1: FD_CLOSE");
                    break;
                // Takes the stop event and any other result of the wait, so an unexpected result
                // ends the thread too instead of looping on it.
                default:
                    result = SendDataFromBuffer(events);
                    stopFlag_ = true;
                    Debug("DBSendThread: WAIT_OBJECT_0 + 2: Stop-Event");
                    break;
                }
            }
            connected_ = false;
            Debug("DBSendThread: Closed connection to Druvane");
            TraceText("Closed connection to Druvane");
            connection.Shutdown();
        }
        // Closed only after the block above has destroyed the SocketEvents object that was built
        // on this connection.
        connection.Close();
        if (dismissed_ > 0)
            TraceFormat("%d objects dismissed due to full database buffer", dismissed_.load());
    }
    listener.Close();
    Debug("DBSend: Thread stopped");
}
