/*
 * Controls an X-ray high-voltage generator through text commands over TCP, together with an I/O
 * board whose enable output has to be on as well. A command and its reply are exchanged under
 * lock_, so replies cannot be mixed up between threads; methods that hold it call others that take
 * it again, so it has to be re-entrant. When sending or receiving fails, LoseConnection sets
 * reconnect_, and the thread started by the constructor closes the socket, connects anew and
 * restores the stored setpoints. A temperature log with its own lock is written from the watchdog
 * call.
 */
#include "IOBMachine/peripherals/SpellmanGenerator.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "platform/net/Io.h"

namespace {

constexpr int kNotReady = 21;
constexpr int kNotConnected = 1167;
// Not a code from the generator: GetFault returns it when no reply could be read, and the table
// below has a line for it.
constexpr int kFaultCommunication = 40000;
constexpr char kStx = 0x02;

struct FaultText {
    int code;
    const char* line;
    const char* eventText;  // null: no event of its own
};
constexpr FaultText kFaults[] = {
        {0, "NOTE: SP Generator: No Fault!", nullptr},
        {1, "ERROR: SP Generator: High temperature!", "High temperature!"},
        {2, "WARNING: SP Generator: ARC fault!", nullptr},
        {3, "ERROR: SP Generator: High current!", "High current!"},
        {4, "WARNING: SP Generator: Low current!", nullptr},
        {5, "ERROR: SP Generator: Low voltage!", "Low voltage!"},
        {6, "ERROR: SP Generator: High voltage!", "High voltage!"},
        {7, "ERROR: SP Generator: Watchdog timer expires!", "Watchdog timer expired!"},
        {8, "ERROR: SP Generator: Power limit exceeded!", "Power limit exceeded!"},
        {9, "WARNING: SP Generator: Interlock (X-ray enable signal = 0)!", nullptr},
        {43, "WARNING: SP Generator: Preventative maintenance required!",
         "Preventative maintenance required!"},
        {kFaultCommunication, "ERROR: SP Generator: Communication error!", nullptr},
};

// Returns null for a code without an entry; ReportStatus then writes no line for it.
const FaultText* FindFault(int code) {
    for (const FaultText& f : kFaults)
        if (f.code == code) return &f;
    return nullptr;
}

// An unknown profile gives an empty text, not null, because the result goes into a %s.
const char* SeasoningProfileText(int profile) {
    switch (profile) {
    case 0: return "1 to 7 days off";
    case 1: return "7 to 14 days off";
    case 2: return "14 to 30 days off";
    case 3: return "more than 30 days off";
    default: return "";
    }
}

void ClearGeneratorEvent(int code) {
    if (EventSink) EventSink(code, EVENT_CLEAR, nullptr, nullptr, nullptr, 0, nullptr);
}

// One process-wide count of watchdog calls: every 481st logs the temperature.
std::atomic<uint32_t> g_watchdogCalls{0};

}  // namespace

// A failed first connection does not fail the construction: the thread keeps trying. The event
// goes out only if inputB19_ is set and returns true at that moment.
SpellmanGenerator::SpellmanGenerator(Generator* board, std::function<bool()> inputB19,
                                     Settings settings)
    : board_(board), inputB19_(std::move(inputB19)), settings_(std::move(settings)) {
    const bool ok = Connect();
    if (!ok && inputB19_ && inputB19_() && EventSink)
        EventSink(EVENT_NORVO_GENERATOR_NOT_REACHABLE, EVENT_RAISE, nullptr, nullptr, nullptr, 0,
                  nullptr);
    stop_.Reset();
    // Connect reports the state after its first commands, so a link that broke during them also
    // starts the reconnecting.
    if (ok)
        reconnect_.Reset();
    else
        reconnect_.Set();
    OpenTemperatureLog();
    // Started last, because the thread uses the events and the connection prepared above.
    thread_ = std::thread([this] { ReconnectThread(); });
}

SpellmanGenerator::~SpellmanGenerator() {
    // Has to come first: the thread closes the connection when it ends, and after that the
    // generator could no longer be told to switch off.
    SetXRays(false);
    stop_.Set();
    // The log is closed only after the thread has ended. Joining can take as long as a connection
    // attempt in progress.
    if (thread_.joinable()) thread_.join();
    plat::CriticalSectionLock guard(logLock_);
    if (temperatureLog_) std::fclose(temperatureLog_);
    temperatureLog_ = nullptr;
}

// --- connection ---

bool SpellmanGenerator::Connect() {
    // Held to the end, so no other thread can send a command before the setpoints are restored.
    plat::CriticalSectionLock guard(lock_);
    TraceFormat("NOTE: SP Generator: Try to connect to IP %s ...", settings_.ipAddress.c_str());
    int error = 0;
    plat::net::Socket s =
            plat::net::ConnectTcp(settings_.ipAddress, settings_.port, settings_.timeoutMs, &error);
    if (!s.Valid()) {
        TraceFormat("WARNING: SP Generator: connect returned %d!", error);
        Disconnect();
        return false;
    }
    socket_ = std::move(s);
    plat::net::SetTimeouts(socket_, settings_.timeoutMs);
    TraceText("NOTE: SP Generator: Connection established.");
    // Set before the commands below, which return at once without a connection.
    connected_ = true;
    // Reset before the commands too: if one of them loses the link, LoseConnection sets the event
    // again, and a later reset would swallow it.
    reconnect_.Reset();
    // Nothing periodic goes to the generator: the I/O board's enable output and watchdog
    // end X-rays when the program stops, so the generator's own watchdog stays off.
    EnableWatchdog(false);
    SendSetpoints();
    LogInformation();
    // Read again, because the commands above may have lost the connection.
    return connected_.load();
}

// Closes the socket without asking for a new connection; LoseConnection does the opposite and
// leaves the socket open for the thread to close.
void SpellmanGenerator::Disconnect() {
    plat::CriticalSectionLock guard(lock_);
    if (socket_.Valid()) {
        TraceText("NOTE: SP Generator: Connection closed.");
        socket_.Close();
    }
    connected_ = false;
}

// Called in the middle of sending or receiving, so it only marks the loss. The exchange on
// xraysOn_ lets one loss switch the board off once, even if further errors follow.
void SpellmanGenerator::LoseConnection() {
    connected_ = false;
    reconnect_.Set();
    // Nobody can switch the high voltage off any more: the enable output does.
    if (xraysOn_.exchange(false) && board_) {
        TraceText("ERROR: SP Generator: Connection lost with X-rays on, X-ray enable output "
                  "switched off.");
        board_->SetXRays(false);
    }
}

void SpellmanGenerator::SendSetpoints() {
    SetVoltageSetpoint(kVSetpoint_.load());
    SetCurrentSetpoint(mASetpoint_.load());
}

void SpellmanGenerator::LogInformation() {
    if (informationLogged_) return;
    // Set before the queries, so a failed one is logged as "n/a" and not repeated on the next
    // connection.
    informationLogged_ = true;
    TraceFormat("NOTE: SP Generator Model: %s", GetModelNumber().c_str());
    TraceFormat("NOTE: SP Generator Firmware version: %s", GetFirmwareVersion().c_str());
    TraceFormat("NOTE: SP Generator Serial number: %s", GetSerialNumber().c_str());
    const int profile = GetRecommendSeasoningProfile();
    // 99 is also what the getter returns when the query fails, so an unreadable profile gives no
    // warning.
    if (profile != 99)
        TraceFormat("WARNING: SP Generator: Seasoning recommended! (%s)",
                    SeasoningProfileText(profile));
}

// Reads the setpoints back up to ten times and sends them again after each mismatch but the last.
// With nine pauses of 500 ms this can take over 4.5 seconds, during which ReconnectThread holds
// lock_ and other commands wait.
void SpellmanGenerator::VerifySetpointsAfterReconnect() {
    double kV = 0, mA = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        mA = GetCurrentSetpoint();
        kV = GetVoltageSetpoint();
        if (std::fabs(mA - mASetpoint_.load()) < 0.1 && std::fabs(kV - kVSetpoint_.load()) <= 2) {
            TraceText("NOTE: SP Generator Reconnect: Setpoints ok.");
            return;
        }
        if (attempt == 9) break;
        TraceText("NOTE: SP Generator Reconnect: Reprogramming setpoints.");
        SendSetpoints();
        // Waiting on stop_ instead of sleeping lets the thread end without sitting out the pause.
        if (stop_.Wait(500) == plat::WAIT_OBJECT_0) return;
    }
    TraceFormat("WARNING: SP Generator Reconnect: Voltage and Current could not be set. "
                "Setpoint: %.1f kV, %.2f mA, actual values: %.1f kV, %.2f mA.",
                kVSetpoint_.load(), mASetpoint_.load(), kV, mA);
}

// Sleeps until a loss is reported or the object is being destroyed. raised302 remembers that this
// thread has raised the event, so that an outage with many attempts raises it once.
void SpellmanGenerator::ReconnectThread() {
    bool raised302 = false;
    plat::Waitable* objects[] = {&stop_, &reconnect_};
    for (;;) {
        const uint32_t which = plat::WaitForMultiple(objects, 2, plat::INFINITE_WAIT);
        if (which != plat::WAIT_OBJECT_0 + 1) break;
        {
            plat::CriticalSectionLock guard(lock_);
            if (socket_.Valid()) {
                TraceText("WARNING: SP Generator: Connection lost.");
                Disconnect();
            }
        }
        // One second between attempts, spent without the lock so that callers are not held up.
        if (stop_.Wait(1000) == plat::WAIT_OBJECT_0) break;
        plat::CriticalSectionLock guard(lock_);
        if (Connect()) {
            // Cleared without looking at raised302, because the constructor may have raised the
            // event.
            ClearGeneratorEvent(EVENT_NORVO_GENERATOR_NOT_REACHABLE);
            raised302 = false;
            VerifySetpointsAfterReconnect();
        } else {
            // Brings the loop round for another attempt.
            reconnect_.Set();
            // The input is asked again after each failed attempt until the event has been raised,
            // so an input that turns on late still leads to it.
            if (!raised302 && inputB19_ && inputB19_()) {
                if (EventSink)
                    EventSink(EVENT_NORVO_GENERATOR_NOT_REACHABLE, EVENT_RAISE, nullptr, nullptr,
                              nullptr, 0, nullptr);
                raised302 = true;
            }
        }
    }
    Disconnect();
    if (raised302) ClearGeneratorEvent(EVENT_NORVO_GENERATOR_NOT_REACHABLE);
}

// --- frames ---

bool SpellmanGenerator::SendFrame(const char* command, const int* value) {
    // A frame is STX, the command, a value after a space if there is one, then a semicolon, CR and
    // LF. VREF with 1600 goes out as "VREF 1600;" between the STX and the line end.
    if (!socket_.Valid()) return false;
    char frame[64];
    if (value)
        std::snprintf(frame, sizeof frame, "%c%s %d;\r\n", kStx, command, *value);
    else
        std::snprintf(frame, sizeof frame, "%c%s;\r\n", kStx, command);
    const size_t length = std::strlen(frame);
    size_t sent = 0;
    // A send may accept only part of the frame; the rest follows in the next round.
    while (sent < length) {
        const ssize_t n = plat::net::Send(socket_.Handle(), frame + sent, length - sent,
                                            plat::net::kNoSignal);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            if (value)
                TraceFormat("ERROR: SP Generator: Failed to sending <%s> LastError: %d", frame,
                            errno);
            else
                TraceFormat("ERROR: SP Generator: Failed to send <%s>", frame);
            LoseConnection();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    if (settings_.verbose) TraceFormat("NOTE: SP Generator: Sending <%s>", frame);
    return true;
}

// Collects bytes until the last one received is a line feed, since a reply may come in pieces. On
// success the frame still holds the STX and the line end, which the callers strip. kind serves
// only for the error text.
bool SpellmanGenerator::RecvResponse(Reply kind, std::string* frame) {
    char buffer[128] = {};
    size_t received = 0;
    while (received == 0 || buffer[received - 1] != '\n') {
        if (received >= 127) {
            // The stream is out of step with the commands: start over on a new connection.
            TraceFormat("ERROR: SP Generator: RecvResponse: no end of reply within 127 bytes <%s>",
                        buffer);
            LoseConnection();
            return false;
        }
        // The last byte of the buffer is left alone, so the text stays terminated for the traces.
        const ssize_t n = plat::net::Receive(socket_.Handle(), buffer + received, 127 - received);
        if (n < 0 && errno == EINTR) continue;
        // A receive time-out ends here as well and costs the connection: a reply that came late
        // would otherwise be taken for the answer to the next command.
        if (n < 0) {
            TraceFormat("ERROR: SP Generator: RecvResponse %d: LastError %d",
                        static_cast<int>(kind), errno);
            LoseConnection();
            TraceText("ERROR: SP Generator: RecvResponse: bytesReceived <= 0");
            return false;
        }
        if (n == 0) {
            TraceText("ERROR: SP Generator: RecvResponse: bytesReceived <= 0");
            // The peer is gone; the next command would only fail to send.
            LoseConnection();
            return false;
        }
        received += static_cast<size_t>(n);
    }
    if (settings_.verbose) TraceFormat("NOTE: SP Generator: Receiving <%s>", buffer);
    // A complete line without STX is refused, but the connection stays.
    if (buffer[0] != kStx) {
        TraceFormat("ERROR: SP Generator: Receiving unknown msg <%s>", buffer);
        return false;
    }
    frame->assign(buffer, received);
    return true;
}

// For a reply without a known end: it reads until the receive time-out, the end of the connection
// or 1023 bytes. A normal call therefore takes at least one time-out. Text that arrived before the
// peer closed is still returned, although the connection is marked as lost.
bool SpellmanGenerator::RecvResponseWithoutFrame(std::string* text) {
    char buffer[1024] = {};
    size_t received = 0;
    bool failed = false;
    while (received < sizeof buffer - 1) {
        const ssize_t n =
                plat::net::Receive(socket_.Handle(), buffer + received, sizeof buffer - 1 - received);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the text has ended
        if (n < 0) {
            TraceFormat("ERROR: SP Generator: RecvResponseWithoutFrame: LastError %d", errno);
            LoseConnection();
            failed = true;
            break;
        }
        if (n == 0) {
            LoseConnection();
            break;
        }
        received += static_cast<size_t>(n);
    }
    // Silence alone fails the query but keeps the connection.
    if (failed || received == 0) {
        TraceText("ERROR: SP Generator: RecvResponseWithoutFrame: bytesReceived <= 0");
        return false;
    }
    if (settings_.verbose) TraceFormat("NOTE: SP Generator: Receiving <%s>", buffer);
    text->assign(buffer, received);
    return true;
}

namespace {

// "a,b" as sscanf's "%d,%d" reads it, but a number past int refuses the reply instead of
// being undefined.
bool ParseTwoIntegers(const char* text, int& a, int& b) {
    long values[2] = {};
    for (int i = 0; i < 2; ++i) {
        char* end = nullptr;
        errno = 0;
        values[i] = std::strtol(text, &end, 10);
        // Refuses a text without digits and a number out of range, which strtol reports through
        // errno or, where long is wider than int, by its size.
        if (end == text || errno != 0 || values[i] < INT_MIN || values[i] > INT_MAX) return false;
        if (i == 0 && *end != ',') return false;
        text = end + 1;
    }
    a = static_cast<int>(values[0]);
    b = static_cast<int>(values[1]);
    return true;
}

}  // namespace

// The first test of connected_ spares callers the wait for the lock while a reconnect is running;
// the second is needed because the link may have gone during the wait. Sending and receiving under
// one lock keeps the reply with its command.
bool SpellmanGenerator::QueryInteger(const char* name, const char* command, long* value) {
    if (!connected_) return false;
    plat::CriticalSectionLock guard(lock_);
    if (!connected_ || !Send(command)) return false;
    std::string frame;
    char* end = nullptr;
    if (RecvResponse(Reply::Integer, &frame)) {
        errno = 0;
        *value = std::strtol(frame.c_str() + 1, &end, 10);
        // Characters after the number are accepted, since the semicolon and line end follow it; a
        // reply without digits is not.
        if (end != frame.c_str() + 1 && errno == 0) return true;
    }
    TraceFormat("ERROR: SP Generator: %s() recv failed!", name);
    return false;
}

// The second number counts hundredths: "123,45" gives 123.45 hours, but "123,5" gives 123.05. A
// failure gives -1.
double SpellmanGenerator::QueryHours(const char* name, const char* command) {
    if (!connected_) return -1;
    plat::CriticalSectionLock guard(lock_);
    if (!connected_ || !Send(command)) return -1;
    std::string frame;
    int a = 0, b = 0;
    if (RecvResponse(Reply::TwoIntegers, &frame) && ParseTwoIntegers(frame.c_str() + 1, a, b))
        return a + b / 100.0;
    TraceFormat("ERROR: SP Generator: %s() recv failed!", name);
    return -1;
}

std::string SpellmanGenerator::QueryText(const char* name, const char* command) {
    if (!connected_) return "n/a";
    plat::CriticalSectionLock guard(lock_);
    if (!connected_ || !Send(command)) return "n/a";
    std::string frame;
    // Strips the STX in front and the semicolon, CR and LF at the end: a frame of 7 characters
    // leaves 3. Shorter than 4 cannot be a whole frame.
    if (RecvResponse(Reply::Text, &frame) && frame.size() >= 4)
        return frame.substr(1, frame.size() - 4);
    TraceFormat("ERROR: SP Generator: %s() recv failed!", name);
    return "n/a";
}

// --- commands ---

void SpellmanGenerator::SetVoltageSetpoint(double kV) {
    if (!connected_) return;
    plat::CriticalSectionLock guard(lock_);
    // Sent in tenths of a kilovolt, with the rest cut off and not rounded: 120.57 goes out as
    // 1205.
    if (connected_) Send("VREF", static_cast<int>(kV * 10));
}

void SpellmanGenerator::SetCurrentSetpoint(double mA) {
    if (!connected_) return;
    plat::CriticalSectionLock guard(lock_);
    // Sent in thousandths of a milliampere: 2.5 becomes 2500.
    if (connected_) Send("IREF", static_cast<int>(mA * 1000));
}

double SpellmanGenerator::GetVoltageSetpoint() {
    long v = 0;
    return QueryInteger("GetVoltageSetpoint", "VSET", &v) ? v / 10.0 : -1;
}
double SpellmanGenerator::GetCurrentSetpoint() {
    long v = 0;
    return QueryInteger("GetCurrentSetpoint", "ISET", &v) ? v / 1000.0 : -1;
}
double SpellmanGenerator::GetActualVoltage() {
    long v = 0;
    return QueryInteger("GetActualVoltage", "VMON", &v) ? v / 10.0 : -1;
}
double SpellmanGenerator::GetActualCurrent() {
    long v = 0;
    return QueryInteger("GetActualCurrent", "IMON", &v) ? v / 1000.0 : -1;
}
double SpellmanGenerator::GetTemperatureInCelsius() {
    long v = 0;
    return QueryInteger("GetTemperatureInCelsius", "TMON", &v) ? v / 10.0 : -1;
}
int SpellmanGenerator::GetFilamentStatus() {
    long v = 0;
    return QueryInteger("GetFilamentStatus", "FMON", &v) ? static_cast<int>(v) : -1;
}
int SpellmanGenerator::GetFault() {
    long v = 0;
    return QueryInteger("GetFault", "FLT", &v) ? static_cast<int>(v) : kFaultCommunication;
}
// Returns 1 for on, 0 for off and 2 when no reply could be read, and keeps the result in
// xrayState_.
int SpellmanGenerator::GetXRayState() {
    long v = 0;
    const int state = QueryInteger("GetXRayState", "STAT", &v) ? (v != 0 ? 1 : 0) : 2;
    xrayState_ = state;
    return state;
}
std::string SpellmanGenerator::GetFirmwareVersion() {
    return QueryText("GetFirmwareVersion", "FREV");
}
std::string SpellmanGenerator::GetModelNumber() { return QueryText("GetModelNumber", "GETX"); }
// The serial number is read with RecvResponseWithoutFrame, so unlike QueryText it is returned just
// as it came, with nothing stripped.
std::string SpellmanGenerator::GetSerialNumber() {
    if (!connected_) return "n/a";
    plat::CriticalSectionLock guard(lock_);
    std::string text;
    if (!connected_ || !Send("SNUG")) return "n/a";
    if (RecvResponseWithoutFrame(&text)) return text;
    TraceText("ERROR: SP Generator: GetSerialNumber() recv failed!");
    return "n/a";
}
double SpellmanGenerator::GetXRayOnHours() { return QueryHours("GetXRayOnHours", "HVON"); }
double SpellmanGenerator::GetXRayOffHoursSincelastSeasoning() {
    return QueryHours("GetXRayOffHoursSincelastSeasoning", "HVOF");
}
double SpellmanGenerator::GetIdleHoursSinceLastSeasoning() {
    return QueryHours("GetIdleHoursSinceLastSeasoning", "IDLT");
}
double SpellmanGenerator::GetUnitOffHoursSinceLastSeasoning() {
    return QueryHours("GetUnitOffHoursSinceLastSeasoning", "OFTM");
}

void SpellmanGenerator::EnableWatchdog(bool on) {
    if (!connected_) return;
    plat::CriticalSectionLock guard(lock_);
    if (connected_) Send("WDTE", on ? 1 : 0);
}

void SpellmanGenerator::ClearFaults() {
    if (!connected_) return;
    plat::CriticalSectionLock guard(lock_);
    if (connected_) Send("CLR");
}

// True means that the command was sent, not that the high voltage has come on; GetXRayState asks
// for that.
bool SpellmanGenerator::EnableHighVoltage(bool on) {
    if (!connected_) return false;
    plat::CriticalSectionLock guard(lock_);
    return connected_ && Send("ENBL", on ? 1 : 0);
}

void SpellmanGenerator::StartSeasoning(int profile) {
    plat::CriticalSectionLock guard(lock_);
    // Without the generator the enable output would be left on for a run nobody started.
    if (!connected_) {
        TraceText("ERROR: SP Generator: Seasoning not started, generator not connected.");
        return;
    }
    // The enable output goes on first, then old faults are cleared, and the run starts after 250
    // ms.
    if (board_) board_->SetXRays(true);
    ClearFaults();
    plat::Sleep(250);
    // Tested again, because ClearFaults may have lost the connection. LoseConnection does not
    // switch the board off here, as seasoning leaves xraysOn_ unset, so it is done explicitly.
    if (!connected_ || !Send("STS", profile)) {
        if (board_) board_->SetXRays(false);
        TraceText("ERROR: SP Generator: Seasoning not started, X-ray enable switched off.");
    }
}

void SpellmanGenerator::StopSeasoning() {
    plat::CriticalSectionLock guard(lock_);
    if (connected_) Send("STPS");
    plat::Sleep(250);
    // Done without a connection too, so the enable output does not stay on after the run.
    if (board_) board_->SetXRays(false);
    SendSetpoints();
}

int SpellmanGenerator::GetSeasoningState() {
    long v = 0;
    return QueryInteger("GetSeasoningState", "RSS", &v) ? static_cast<int>(v) : 2;
}

int SpellmanGenerator::GetRecommendSeasoningProfile() {
    long v = 0;
    return QueryInteger("GetRecommendSeasoningProfile", "RRPT", &v) ? static_cast<int>(v) : 99;
}

// --- the Generator operations ---

int SpellmanGenerator::IsXRayOn(bool& on) {
    const int state = GetXRayState();
    // An unreadable state also gives false, so the caller has to look at the return value before
    // relying on it.
    on = state == 1;
    return state == 2 ? kNotConnected : 0;
}

// Switching on enables the board output, clears faults, waits 250 ms and then enables the high
// voltage; if any step fails, the output goes off again. Switching off sends the command to the
// generator first, reads its faults and then turns the output off. kNotReady is also returned when
// switching off without a generator, although the board has been told to switch off by then.
int SpellmanGenerator::SetXRays(bool on) {
    if (on) {
        // Without a connection the enable command cannot follow: the output stays off.
        if (connected_) {
            plat::CriticalSectionLock guard(lock_);
            const int result = board_ ? board_->SetXRays(true) : 0;
            if (result != 0) {
                TraceFormat("ERROR: SP Generator: Switching the X-ray enable output on failed "
                            "with error %d; the high voltage stays off.",
                            result);
                board_->SetXRays(false);
                return result;
            }
            ClearFaults();
            plat::Sleep(250);
            if (EnableHighVoltage(true)) {
                // Set only after the command went out; from now on a lost connection switches the
                // board off.
                xraysOn_ = true;
                return result;
            }
        }
    } else {
        plat::CriticalSectionLock guard(lock_);
        // Cleared first, so a link that breaks during the command is not reported as lost with
        // X-rays on.
        xraysOn_ = false;
        if (EnableHighVoltage(false)) {
            ReportStatus();
            return board_ ? board_->SetXRays(false) : 0;
        }
    }
    if (board_) board_->SetXRays(false);
    return kNotReady;
}

void SpellmanGenerator::SetKVMA(double kV, double mA) {
    plat::CriticalSectionLock guard(lock_);
    // Stored before sending, so values given while the generator is away are programmed on the
    // next connection.
    kVSetpoint_ = kV;
    mASetpoint_ = mA;
    SendSetpoints();
    const double actualKV = GetVoltageSetpoint();
    const double actualMA = GetCurrentSetpoint();
    // Tighter for the voltage than the check after a reconnect: 1 kV here, 2 kV there. Without a
    // connection both getters return -1, so a normal setpoint is reported as not set.
    if (std::fabs(actualKV - kV) <= 1 && std::fabs(actualMA - mA) <= 0.1) {
        ClearGeneratorEvent(EVENT_GENERATOR_SETPOINT_NOT_SET);
        return;
    }
    TraceFormat("WARNING: SP Generator: Voltage and Current could not be set. Setpoint: %.1f kV, "
                "%.2f mA, actual values: %.1f kV, %.2f mA.",
                kV, mA, actualKV, actualMA);
    if (inputB19_ && inputB19_() && EventSink)
        EventSink(EVENT_GENERATOR_SETPOINT_NOT_SET, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
                  nullptr, kV, mA, actualKV, actualMA);
}

int SpellmanGenerator::TriggerWatchdog() {
    const int result = board_ ? board_->TriggerWatchdog() : 0;
    // The temperature query goes over the network on the caller's thread, so this call takes
    // longer than the others. The count is shared by all objects of the class.
    if (++g_watchdogCalls % 481 == 0) WriteTemperatureLine();
    return result;
}

// Reads faults until the generator answers 0, repeats a code or reaches the limit, then clears
// them. Replies of 3, 1, 0 give two lines; 3, 3 gives one.
void SpellmanGenerator::ReportStatus() {
    plat::CriticalSectionLock guard(lock_);
    const char* raisedText = nullptr;
    int code = GetFault();
    // A generator that keeps answering other codes would hold the link: its list ends at a
    // bound far above the faults it can report.
    constexpr int kMaxFaultReads = 64;
    for (int reads = 1; code != 0; ++reads) {
        const FaultText* fault = FindFault(code);
        if (fault) TraceText(fault->line);
        if (fault && fault->eventText) raisedText = fault->eventText;
        if (raisedText && EventSink)
            EventSink(EVENT_NORVO_GENERATOR_REPORTED_PROBLEM, EVENT_FLAGS_RAISE, nullptr, nullptr,
                      nullptr, 0, nullptr, raisedText);
        if (reads == kMaxFaultReads) {
            TraceFormat("ERROR: SP Generator: The fault list did not end after %d reads; the rest "
                        "is not read.",
                        kMaxFaultReads);
            break;
        }
        const int next = GetFault();
        // This also ends the loop without a connection, where each read returns
        // kFaultCommunication.
        if (next == code) break;
        code = next;
    }
    ClearFaults();
}

// --- temperature log ---

void SpellmanGenerator::OpenTemperatureLog() {
    // Without a folder there is no log, and WriteTemperatureLine finds a null file and returns.
    if (settings_.logFolder.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // With ec, a folder that cannot be opened gives an empty loop instead of an exception in the
    // constructor.
    for (const auto& entry : fs::directory_iterator(settings_.logFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Generator_temperature_log_", 0) != 0 || name.size() < 4 ||
            name.substr(name.size() - 4) != ".csv")
            continue;
        std::error_code timeError;
        const auto written = entry.last_write_time(timeError);
        // 1209600 seconds are 14 days. A file whose age cannot be read is kept.
        if (!timeError && now - written >= std::chrono::seconds(1209600))
            fs::remove(entry.path(), timeError);
    }
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::snprintf(name, sizeof name, "Generator_temperature_log_%u%02u%02u.csv",
                  static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
    const std::string path = (fs::path(settings_.logFolder) / name).string();
    plat::CriticalSectionLock guard(logLock_);
    // Appending lets a second start on the same day continue the file. The name is made once, so a
    // program that runs for days stays in the file of its first day.
    temperatureLog_ = std::fopen(path.c_str(), "a");
    if (!temperatureLog_) {
        TraceFormat("ERROR: SP Generator: Cannot open the temperature log %s", path.c_str());
        return;
    }
    // The position of a stream opened for appending may start at 0 even in a filled file; without
    // the seek the heading could be written again.
    std::fseek(temperatureLog_, 0, SEEK_END);
    if (std::ftell(temperatureLog_) == 0) {
        std::fputs("Date / Time;Celsius;Fahrenheit\n", temperatureLog_);
        std::fflush(temperatureLog_);
    }
}

// The log lock is released during the query, so nobody waits for it while the generator answers.
// The file is therefore tested twice: first to save a useless query, then because it may have been
// closed in the meantime.
void SpellmanGenerator::WriteTemperatureLine() {
    {
        plat::CriticalSectionLock guard(logLock_);
        if (!temperatureLog_) return;
    }
    // A failed query gives -1, which is logged like a reading, as -1.00 and 30.20.
    const double celsius = GetTemperatureInCelsius();
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    plat::CriticalSectionLock guard(logLock_);
    if (!temperatureLog_) return;
    std::fprintf(temperatureLog_, "%u/%02u/%02u %02u:%02u:%02u;%.2f;%.2f\n",
                 static_cast<unsigned>(local.tm_year + 1900),
                 static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                 static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                 static_cast<unsigned>(local.tm_sec), celsius, celsius * 1.8 + 32);
    // Written out at once, so that a crash loses no finished line.
    std::fflush(temperatureLog_);
}
