/*
 * Drives the calibration shutter through a motion controller that takes text commands over a
 * serial port and answers queries in framed text. Send writes a command, OnReceive stores the
 * framed answer, and WaitAnswer hands it to the querying caller. commandLock_ keeps a query paired
 * with its answer and is recursive because locked methods call each other, while responseLock_
 * guards just the answer shared with the receive callback. Opening the port identifies the
 * controller, sets it up, reads the position table and starts homing on a separate thread. Moves
 * requested before homing is done are parked in pending_ and started by a later error or state
 * check.
 */
#include "IOBMachine/peripherals/MDriveCalibShutter.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"

namespace {

// Shared by all instances and atomic, so a change applies from the next wait on, even with another
// thread in the middle of a query.
std::atomic<int> g_answerTimeoutMs{250};
constexpr int kHomingFailed = 264;
constexpr int kOversizedFrame = 2046;

// Without an installed EventSink the event is dropped silently.
void RaiseStepperEvent(int code, int flags) {
    if (EventSink) EventSink(code, flags, nullptr, nullptr, nullptr, 0, nullptr);
}

void StepperPause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The motion commands logged when verbose, with their names.
const char* CommandName(const char* command) {
    static constexpr struct {
        const char* command;
        const char* name;
    } kNames[] = {
            {"HM 1\r", "DoHoming"},       {"P=0\r", "ZeroCounter"}, {"SL 500\r", "CmdJogPlus"},
            {"SL -500\r", "CmdJogMinus"}, {"MA P1\r", "GotoPos1"},  {"MA P2\r", "GotoPos2"},
            {"MA P3\r", "GotoPos3"},      {"MA P4\r", "GotoPos4"},  {"MA P5\r", "GotoPos5"},
            {"MA P6\r", "GotoPos6"},      {"MA P7\r", "GotoPos7"}};
    for (const auto& n : kNames)
        if (std::strcmp(n.command, command) == 0) return n.name;
    // Commands outside the list, such as queries and VM changes, have no name, so Send does not
    // log them.
    return nullptr;
}

// Sent in this order once the controller has identified itself. S3 and S4 are first zeroed and
// then set, and VM=20000 is the value homing puts back after lowering it to 6000.
constexpr const char* kSetup[] = {"S1=0,0,0\r", "S2=0,0,0\r", "S3=0,0,0\r", "S4=0,0,0\r",
                                  "S3=1,1,1\r", "S4=5,0,1\r", "D3=20\r",    "D4=175\r",
                                  "EE=1\r",     "ES=1\r",     "VI=500\r",   "VM=20000\r",
                                  "A=10000\r",  "D=40000\r",  "HC=10\r",    "RC=50\r"};
// Starting values for the controller variables P1 to P14, so entry 2 (4096) becomes P3. The second
// seven repeat the first seven.
constexpr int kDefaults[14] = {0, 0, 4096, 6144, 8192, 10240, 12288,
                               0, 0, 4096, 6144, 8192, 10240, 12288};

}  // namespace

void MDriveCalibShutter::SetAnswerTimeout(int ms) { g_answerTimeoutMs = ms; }

// ini_ must be set before ReadSettings, which returns early without it and leaves the port number
// at its initial value. A failed open does not fail construction; it shows in the log and the COM
// port event.
MDriveCalibShutter::MDriveCalibShutter(const std::wstring& iniPath) : iniPath_(iniPath) {
    ini_ = GetIniManager()->OpenFile(iniPath_, this);
    ReadSettings();
    OpenPort();
}

// The homing thread is joined without holding commandLock_, because the thread takes that lock on
// every poll and on its way out. With the port closed its queries bring no answer, which it reads
// as still moving, so stopHoming_ is what ends its loop.
MDriveCalibShutter::~MDriveCalibShutter() {
    ClosePort();
    if (ini_) GetIniManager()->ReleaseFile(iniPath_, this);
    ini_ = nullptr;
    stopHoming_ = true;
    JoinHoming();
    RaiseStepperEvent(EVENT_CALIBRATION_SHUTTER_COM_PORT, EVENT_CLEAR);
}

// A thread that has finished stays joinable, and assigning a new std::thread over a joinable one
// terminates the program. HomeLocked therefore joins before starting another.
void MDriveCalibShutter::JoinHoming() {
    if (homing_.joinable()) homing_.join();
}

void MDriveCalibShutter::ReadSettings() {
    if (!ini_) return;
    verbose_ = ini_->ReadInt(L"MDriveCalibShutterStepper", L"Verbose", 0) != 0;
    comPort_ = ini_->ReadInt(L"MDriveCalibShutterStepper", L"COM-Port", 5);
}

void MDriveCalibShutter::Log(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    TraceText(line);
}

// Called by the port with a whole frame, delimiters included: for <4096> count is 6 and the stored
// text is 4096. An oversized frame is dropped without setting responseSet_, so the waiting query
// ends in a timeout. Text still in response_ was not picked up by a query and is replaced by the
// newer answer.
void MDriveCalibShutter::OnReceive(void* user, int count) {
    auto* self = static_cast<MDriveCalibShutter*>(user);
    std::lock_guard<std::mutex> hold(self->responseLock_);
    if (count >= kOversizedFrame) {
        self->Log("ERROR: MDriveCalibShutter: Receiving oversized frame (len = %d)!", count - 2);
        return;
    }
    if (!self->response_.empty())
        self->Log("WARNING: MDriveCalibShutter: Discarding received frame '%s'!",
                  self->response_.c_str());
    const auto* frame = reinterpret_cast<const char*>(self->port_.receiveBuffer);
    self->response_.assign(frame + 1, count >= 2 ? static_cast<size_t>(count - 2) : 0);
    self->responseSet_ = true;
    self->responseSignal_.notify_all();
}

void MDriveCalibShutter::OnError(void* user) {
    auto* self = static_cast<MDriveCalibShutter*>(user);
    self->Log("ERROR: MDriveCalibShutter: Connection Closed. Error code %d.",
              self->port_.lastError.load());
    self->port_.Close();
}

bool MDriveCalibShutter::OpenPort() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    RaiseStepperEvent(EVENT_CALIBRATION_SHUTTER_COM_PORT, EVENT_CLEAR);
    port_.port = comPort_;
    port_.baudRate = 9600;
    port_.dataBits = 8;
    port_.parity = 0;
    port_.stopBits = 0;
    port_.readTimeoutMultiplier = 20.0;
    port_.writeTimeoutMultiplier = 20.0;
    port_.framedMode = 1;
    port_.startChar = '<';
    port_.endChar = '>';
    // The callbacks are installed before Open so that they are in place for the first answer.
    port_.SetReceiveCallback(&OnReceive, this);
    port_.SetErrorCallback(&OnError, this);
    if (port_.Open() != SC_OK) {
        Log("ERROR: MDriveCalibShutter: Could not open com port %d (%u)!", comPort_.load(),
            static_cast<unsigned>(port_.lastError.load()));
        RaiseStepperEvent(EVENT_CALIBRATION_SHUTTER_COM_PORT, EVENT_RAISE);
        return false;
    }
    Send("EM=2\r");
    // The controller prints the opening and closing characters itself, which is what makes the
    // reply match the port's startChar and endChar.
    Send("PR \"<\";\rPR PN, \">\";\r");
    std::string part;
    WaitAnswer(&part);
    // WaitAnswer empties the text on a timeout, so this one test covers both silence and an empty
    // frame.
    if (part.empty()) {
        ClosePort();
        Log("ERROR: MDriveCalibShutter: No MDrive connected to com port %d!", comPort_.load());
        RaiseStepperEvent(EVENT_CALIBRATION_SHUTTER_COM_PORT, EVENT_RAISE);
        return false;
    }
    Log("NOTE: MDrive detected at com port %d, PartNo: %s", comPort_.load(), part.c_str());
    for (const char* c : kSetup) Send(c);
    StepperPause(100);
    ReadPositionTable();
    StepperPause(100);
    // Homing only starts here; OpenPort returns true while it may still be running.
    HomeLocked();
    return true;
}

void MDriveCalibShutter::ClosePort() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    // The stop has to go out before the port closes, since Send does nothing on a closed port.
    if (PortOpen()) Stop();
    port_.Close();
}

void MDriveCalibShutter::Send(const char* command) {
    if (!PortOpen()) return;
    {
        std::lock_guard<std::mutex> hold(responseLock_);
        // Cleared before the write: a fast answer would be lost if the flag were reset afterwards,
        // and an old answer would satisfy the next wait if it were not reset at all.
        responseSet_ = false;
    }
    int written = 0;
    const int st = port_.Write(command, static_cast<int>(std::strlen(command)), &written);
    if (st != SC_OK) Log("ERROR: MDriveCalibShutter: WriteData returned error code %d!", st);
    if (verbose_)
        if (const char* name = CommandName(command))
            Log("NOTE: MDriveCalibShutter: Sending cmd %s %s", name, command);
}

bool MDriveCalibShutter::WaitAnswer(std::string* text) {
    std::unique_lock<std::mutex> hold(responseLock_);
    // The predicate also catches an answer that arrived between Send and this wait.
    if (!responseSignal_.wait_for(hold, std::chrono::milliseconds(g_answerTimeoutMs.load()),
                                  [this] { return responseSet_; })) {
        hold.unlock();
        if (PortOpen() || verbose_)
            Log("ERROR: MDriveCalibShutter: Timeout while waiting for response!");
        text->clear();
        return false;
    }
    *text = response_;
    // Emptied so that OnReceive does not report the text just delivered as discarded.
    response_.clear();
    responseSet_ = false;
    return true;
}

// A failed read and a genuine -1 look the same here. Callers that must tell them apart, such as
// the position checks, use ReadNumber or QueryNumber.
long MDriveCalibShutter::ReadLong(const char* query) {
    long value = -1;
    return ReadNumber(query, &value) ? value : -1;
}

// False without an answer, with a text that is no number, or with a number beyond what the
// controller's 32-bit variables hold: such a reply says nothing about the shutter.
bool MDriveCalibShutter::ReadNumber(const char* query, long* value) {
    Send(query);
    std::string text;
    if (!WaitAnswer(&text)) return false;
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
        Log("ERROR: MDriveCalibShutter: ReadLong received non numeric response!");
        return false;
    }
    // strtoll sets errno on overflow but does not reset it on success. Parsing in 64 bits lets a
    // reply like 4294967296 be recognised as out of range even where long has 32 bits.
    errno = 0;
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
        Log("ERROR: MDriveCalibShutter: Response '%s' is out of range!", text.c_str());
        return false;
    }
    *value = static_cast<long>(number);
    return true;
}

std::string MDriveCalibShutter::QueryText(const char* name) {
    char query[64];
    std::snprintf(query, sizeof query, "PR \"<\", %s, \">\";\r", name);
    return query;
}

long MDriveCalibShutter::Query(const char* name) { return ReadLong(QueryText(name).c_str()); }

bool MDriveCalibShutter::QueryNumber(const char* name, long* value) {
    return ReadNumber(QueryText(name).c_str(), value);
}

// Fills table_ from P1 to P14. An entry that could not be read holds -1.0, but known_ is what
// decides, since -1 could also be a real position.
void MDriveCalibShutter::ReadPositionTable() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    long value = 0;
    Query("P1");
    known_[0] = QueryNumber("P1", &value);
    table_[0] = known_[0] ? static_cast<double>(value) : -1.0;
    // An error flag after asking for P1 is taken to mean that the position variables do not exist
    // yet, so all 14 are created with their defaults and P1 is read again.
    if (Query("EF") == 1) {
        Log("NOTE: MDriveCalibShutter: Creating position variables.");
        for (int i = 0; i < 14; ++i) {
            char command[32];
            std::snprintf(command, sizeof command, "VA P%d=%d\r", i + 1, kDefaults[i]);
            Send(command);
        }
        Send("S\r");
        StepperPause(1000);
        known_[0] = QueryNumber("P1", &value);
        table_[0] = known_[0] ? static_cast<double>(value) : -1.0;
    }
    bool missing = !known_[0];
    for (int i = 1; i < 14; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "P%d", i + 1);
        known_[i] = QueryNumber(name, &value);
        table_[i] = known_[i] ? static_cast<double>(value) : -1.0;
        missing = missing || !known_[i];
    }
    if (missing) Log("ERROR: MDriveCalibShutter: Could not read positions from controller!");
}

// Matches the step counter against the first seven table entries, less than 2 steps apart: with
// the default table 8191 gives index 4, while 8190 gives Undefined. Positions 9 to 13 have the
// same defaults as 2 to 6, so after a move to 9 this reports 2.
int MDriveCalibShutter::GetPosition() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    if (!PortOpen()) return Undefined;
    // Only answered queries tell where the shutter stands; anything else is unknown and an
    // error until the counter answers again.
    long moving = 0, counter = 0;
    if (!ReadCounter(&moving, &counter)) {
        if (!counterLost_)
            Log("ERROR: MDriveCalibShutter: Position unknown, the step counter did not answer!");
        counterLost_ = true;
        state_ = Fault;
        return Undefined;
    }
    counterLost_ = false;
    if (moving == 1) return Moving;
    const double x = static_cast<double>(counter);
    for (int i = 0; i < 7; ++i) {
        if (!known_[i] || !(std::fabs(x - table_[i]) < 2)) continue;
        if (i > 0) return i;
        // Entries 0 and 1 are both 0 by default, so the counter cannot separate them; the last
        // commanded position decides between Blocked and Open.
        if (lastGoto_ == 0) return Blocked;
        if (lastGoto_ != 1)
            Log("WARNING: MDriveCalibShutter: PosIdx0 after LastGotoPosition = %d!", lastGoto_);
        return Open;
    }
    return Undefined;
}

// The moving flag, and the step counter when the shutter stands.
bool MDriveCalibShutter::ReadCounter(long* moving, long* counter) {
    // While the shutter moves, P is not queried and counter keeps the caller's value.
    return QueryNumber("MV", moving) && (*moving == 1 || QueryNumber("P", counter));
}

double MDriveCalibShutter::GetActualPosition() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    if (!PortOpen()) return -1.0;
    return static_cast<double>(Query("P"));
}

int MDriveCalibShutter::GetState() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    return StateLocked();
}

// The order of checks matters, and calling this may start a parked move through HasErrorLocked.
int MDriveCalibShutter::StateLocked() {
    if (!PortOpen()) return state_ = 7;
    // Without an answer the drive is not known to be disabled: the error check decides.
    const long enabled = Query("DE");
    if (enabled != 1 && enabled != -1) return state_ = Disabled;
    if (HasErrorLocked()) return state_ = Fault;
    // Tested before MV, because a shutter standing still is not homed until the homing thread has
    // zeroed the counter and left this state.
    if (state_ == Homing) return Homing;
    // During a move state_ already names its kind, Indexing or Jogging. Once the shutter stands
    // the state falls back to Ready, but a Fault stays until a new motion command or the homing
    // thread replaces it.
    if (Query("MV") == 1 || state_ == Fault) return state_;
    return state_ = Ready;
}

bool MDriveCalibShutter::HasError() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    return HasErrorLocked();
}

bool MDriveCalibShutter::HasErrorLocked() {
    if (!PortOpen()) return true;
    // No answer counts as an error: a controller that has gone must not read as healthy.
    const long flag = Query("EF");
    // A position that could not be read stays an error until the counter answers.
    long moving = 0, counter = 0;
    if (counterLost_ && ReadCounter(&moving, &counter)) counterLost_ = false;
    const bool error = flag != 0 || counterLost_;
    if (flag != 0) {
        const long code = flag == 1 ? Query("ER") : -1;
        Log("ERROR: MDriveCalibShutter: Shutter returned error code %ld!", code);
    }
    // This is where a parked move starts, so it depends on someone polling the state or error
    // after homing. pending_ is cleared first because GotoLocked comes back here through
    // StateLocked and would otherwise recurse without end. If a new homing is running, GotoLocked
    // parks the position again.
    if (pending_ != Undefined && homed_) {
        const int position = pending_;
        pending_ = Undefined;
        GotoLocked(position);
    }
    if (error) state_ = Fault;
    return error;
}

bool MDriveCalibShutter::GotoPosition(int position) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    return GotoLocked(position);
}

// False means only that the port is closed; true does not mean that a move has begun. There is one
// parking slot, so a later request replaces an earlier one.
bool MDriveCalibShutter::GotoLocked(int position) {
    if (!PortOpen()) return false;
    const int state = StateLocked();
    if (state == Homing || state == Indexing || state == Jogging) {
        pending_ = position;
        return true;
    }
    if (!homed_) {
        HomeLocked();
        pending_ = position;
        return true;
    }
    // Position n is stored in variable P(n+1): 3 sends MA P4 and 9 sends MA P10. Positions 7 and 8
    // are not accepted, and 0 marks an invalid request.
    int variable = 0;
    if (position >= 0 && position <= 6) variable = position + 1;
    if (position >= 9 && position <= 13) variable = position + 1;
    if (variable == 0) {
        Log("ERROR: MDriveCalibShutter: Move to invalid position %d!", position);
        return true;
    }
    state_ = Indexing;
    // GetPosition needs this to tell Blocked from Open, so it is set only for a move that is
    // really sent.
    lastGoto_ = position;
    char command[24];
    std::snprintf(command, sizeof command, "MA P%d\r", variable);
    Send(command);
    return true;
}

void MDriveCalibShutter::ClearFault() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    // No clearing command is sent. The check reads the flag and error code again and retries a
    // lost step counter.
    if (PortOpen()) HasErrorLocked();
}

void MDriveCalibShutter::Home() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    HomeLocked();
}

// Expects commandLock_ to be held. A request during a running homing is ignored. Joining under the
// lock cannot deadlock, as the old thread clears homingRunning_ while holding the lock and needs
// it no more after that.
void MDriveCalibShutter::HomeLocked() {
    if (!PortOpen() || homingRunning_) return;
    JoinHoming();
    Send("VM=6000\r");
    Send("HM 1\r");
    if (Query("EF") == 1) {
        Log("ERROR: MDriveCalibShutter: Homing canceled! Shutter returned error code %ld!",
            Query("ER"));
        // The event is raised only when the home sensor input answers 0; a missing answer reads as
        // -1 and raises nothing.
        if (Query("I4") == 0) RaiseStepperEvent(kHomingFailed, EVENT_FLAGS_RAISE);
        Send("VM=20000\r");
        return;
    }
    state_ = Homing;
    // Both flags are set before the thread starts, since it tests stopHoming_ first and clears
    // homingRunning_ last.
    stopHoming_ = false;
    homingRunning_ = true;
    homing_ = std::thread(&MDriveCalibShutter::HomingThread, this);
}

void MDriveCalibShutter::HomingThread() {
    while (!stopHoming_) {
        // The pause lies outside the lock so that other callers can query the controller between
        // polls.
        StepperPause(10);
        std::lock_guard<std::recursive_mutex> hold(commandLock_);
        // A missing answer (-1) counts as still moving, so the loop polls on until a clear 0
        // arrives.
        if (Query("MV") != 0) continue;
        // Another caller may have changed the state meanwhile, for instance to Fault after an
        // error check; the homing then counts as failed.
        if (state_ == Homing) {
            bool ok = true;
            if (Query("EF") == 1) {
                const long code = Query("ER");
                // Only codes from 80 up cancel the homing.
                if (code >= 80) {
                    ok = false;
                    Log("ERROR: MDriveCalibShutter(2): Homing canceled! Shutter returned error "
                        "code %ld!",
                        code);
                    if (Query("I4") == 0) RaiseStepperEvent(kHomingFailed, EVENT_FLAGS_RAISE);
                }
            }
            if (ok) {
                // Makes the home position the zero of the step counter to which the table
                // positions refer. homed_ follows, so that parked moves start only from this zero.
                Send("P=0\r");
                homed_ = true;
            }
        } else {
            Log("ERROR: MDriveCalibShutter(3): Homing failed!");
            if (Query("I4") == 0) RaiseStepperEvent(kHomingFailed, EVENT_FLAGS_RAISE);
        }
        Send("VM=20000\r");
        state_ = Ready;
        homingRunning_ = false;
        return;
    }
    // Reached when stopHoming_ ends the loop. The lock is taken again because the one in the loop
    // is released at the end of each turn.
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    Send("VM=20000\r");
    state_ = Ready;
    homingRunning_ = false;
}

void MDriveCalibShutter::JogPlus() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    // Refused during homing: changing state_ would make the homing thread report a failure.
    if (!PortOpen() || StateLocked() == Homing) return;
    state_ = Jogging;
    Send("SL 500\r");
}

void MDriveCalibShutter::JogMinus() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    if (!PortOpen() || StateLocked() == Homing) return;
    state_ = Jogging;
    Send("SL -500\r");
}

void MDriveCalibShutter::Stop() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    if (StateLocked() == Homing) return;
    Send("\x1b\r");
}

bool MDriveCalibShutter::IsMoving() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    return PortOpen() && Query("MV") == 1;
}

bool MDriveCalibShutter::IsHomeSensorActive() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    return Query("I4") == 1;
}

void MDriveCalibShutter::SetComPort(int port) {
    comPort_ = port;
    if (!ini_) return;
    ini_->WriteInt(L"MDriveCalibShutterStepper", L"COM-Port", port);
    ini_->WriteFile();
}

bool MDriveCalibShutter::IsDisabled() { return PortOpen() && Query("I4") == 1; }

namespace {
constexpr size_t kMaxAnswerText = 2047;
}

// A query's framed answer, cut to what the diagnostics show; empty without one.
std::string MDriveCalibShutter::ReadText(const char* query, int pauseMs) {
    // Held through the pause as well, so that no other query can take this answer.
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    std::string text;
    if (!PortOpen()) return text;
    Send(query);
    // An answer that arrives during the pause is kept, and WaitAnswer then returns at once. For
    // the settings list the pause adds a second to the normal answer timeout.
    if (pauseMs > 0) StepperPause(pauseMs);
    WaitAnswer(&text);
    return text.substr(0, kMaxAnswerText);
}

std::string MDriveCalibShutter::ReadPartNumber() { return ReadText("PR \"<\";\rPR PN, \">\";\r"); }
std::string MDriveCalibShutter::ReadSerialNumber() { return ReadText("PR \"<\";\rPR SN, \">\";\r"); }
std::string MDriveCalibShutter::ReadFirmwareVersion() { return ReadText(QueryText("VR").c_str()); }
// The controller prints its whole list before the frame ends.
std::string MDriveCalibShutter::ReadControllerSettings() {
    return ReadText(QueryText("AL").c_str(), 1000);
}

int MDriveCalibShutter::ReadVelocity() {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    return PortOpen() ? static_cast<int>(Query("V")) : -1;
}

// Returns the cached table, P1 to P7 and P8 to P14, without asking the controller; entries that
// could not be read are -1.
void MDriveCalibShutter::GetPositionTable(double first[7], double second[7]) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    for (int i = 0; i < 7; ++i) {
        first[i] = table_[i];
        second[i] = table_[7 + i];
    }
}

void MDriveCalibShutter::SetPositionTable(const double table[14]) {
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    for (int i = 0; i < 14; ++i) {
        table_[i] = table[i];
        // Entries count as known once sent; they are not read back. The controller gets whole
        // steps, so 4096.4 is sent as 4096 while table_ keeps the fraction.
        known_[i] = true;
        char command[48];
        std::snprintf(command, sizeof command, "P%d = %.0f\r", i + 1, table[i]);
        Send(command);
    }
    Send("S\r");
    StepperPause(1000);
}

void MDriveCalibShutter::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    const int previous = comPort_;
    ReadSettings();
    // Other settings, such as Verbose, take effect without reopening the port. A new port number
    // repeats the whole opening sequence, homing request included.
    if (comPort_ == previous) return;
    std::lock_guard<std::recursive_mutex> hold(commandLock_);
    ClosePort();
    OpenPort();
}
