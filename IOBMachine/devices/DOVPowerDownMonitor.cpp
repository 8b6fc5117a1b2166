/*
 * Takes COM1 over from another program, exchanges single bytes with the power-down unit and hands
 * the port back in order. Construction requests the port, waits for its mutex, opens it and puts
 * the unit into a known state; Close runs the same way back. All sending goes through SendStatus,
 * which drops the byte unless the board is ready and the port is open. Receiving happens in the
 * port's callback, which turns one message into a stored value, a flag, or a character with an
 * event.
 */
#include "IOBMachine/devices/DOVPowerDownMonitor.h"

#include <new>
#include <string>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "platform/file/File.h"
#include "platform/serial/SerialPort.h"
#include "platform/sync/NamedSync.h"

namespace {

DOVPowerDownMonitor* g_instance = nullptr;
std::atomic<uint32_t> g_accessWaitMs{30000};
constexpr int kAttempts = 10;

void OutOfMemory() {
    TraceText("ERROR: DOV: Out of memory!");
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

// The line after the error says why, in this system's names.
void CannotOpen(const std::string& why) {
    TraceText("ERROR: DOV: Error opening COM-Port for DOV");
    TraceFormat("DOV: %s; the program goes on without the power-down unit.", why.c_str());
    RaiseEvent(EVENT_DOV_COM_PORT_ERROR);
}

}  // namespace

void DOVPowerDownMonitor::SetAccessWait(uint32_t ms) { g_accessWaitMs = ms; }

// A monitor whose port could not be opened is kept and returned as well, so later calls do not
// wait for COM1 again; its sends then do nothing.
DOVPowerDownMonitor* DOVPowerDownMonitor::Instance() {
    if (!g_instance) {
        g_instance = new (std::nothrow) DOVPowerDownMonitor();
        if (!g_instance) OutOfMemory();
    }
    return g_instance;
}

void DOVPowerDownMonitor::DestroyInstance() {
    DOVPowerDownMonitor* monitor = g_instance;
    g_instance = nullptr;
    if (!monitor) return;
    // The destructor is defaulted, so the closing bytes reach the unit only because Close runs
    // before delete.
    monitor->Close();
    delete monitor;
}

DOVPowerDownMonitor::DOVPowerDownMonitor() {
    enabled_ = IsBoardReady(GetMachine());
    request_.Set();
    // The other program closes COM1 when it sees the request; a program that never lets go
    // must not hold up the start.
    if (!access_.Acquire(g_accessWaitMs)) {
        request_.Reset();
        CannotOpen("another program did not hand COM1 over within " +
                   std::to_string(g_accessWaitMs.load()) + " ms (" + plat::RuntimeFolder() +
                   "/COM1_ACCESS_MUTEX.lock stays locked)");
        return;
    }
    port_.reset(new (std::nothrow) SerialComm(1, 2400, 8, 0, 0));
    if (!port_) {
        OutOfMemory();
        return;
    }
    // Set before Open, so that a byte arriving right after the port opens finds its handler.
    port_->SetReceiveCallback(&DOVPowerDownMonitor::OnReceive, this);
    if (port_->Open() != SC_OK) {
        CannotOpen("COM1 is " + plat::ResolveSerialPortName("COM1") + " (serial port map " +
                   plat::SerialPortMapFile() + "): " + plat::ErrorText(uint32_t(port_->lastError.load())));
        return;
    }
    // SendStatus checks this flag, so it is set before the first byte. outputs_ starts as 0xFF, so
    // SetOutputs(0) finds all eight bits different and sends 'a' to 'h', whatever the unit had
    // switched on before.
    portOpen_ = true;
    SendStatus('0');
    SetOutputs(0);
}

DOVPowerDownMonitor::~DOVPowerDownMonitor() = default;

void DOVPowerDownMonitor::Close() {
    // The unit gets its last bytes while the port is still open. The port closes before the
    // request and the mutex are let go, so the other program does not meet a COM1 in use.
    SetOutputs(0);
    if (port_) {
        SendStatus('0');
        SendStatus('Z');
        port_->Close();
    }
    portOpen_ = false;
    request_.Reset();
    access_.Release();
    port_.reset();
}

void DOVPowerDownMonitor::SendStatus(uint8_t status) {
    if (!enabled_ || !port_ || !portOpen_) return;
    for (int i = 0; i < kAttempts; ++i) {
        int written = 0;
        port_->Write(&status, 1, &written);
        if (written == 1) return;
    }
}

void DOVPowerDownMonitor::SetOutputs(uint8_t pattern) {
    if (!enabled_) return;
    for (int bit = 0; bit < 8; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit);
        if ((pattern & mask) == (outputs_ & mask)) continue;
        // With outputs_ 0x01 and pattern 0x04, bit 0 sends 'a' and bit 2 sends 'C'; the other six
        // bits send nothing.
        SendStatus(static_cast<uint8_t>(((pattern & mask) ? 'A' : 'a') + bit));
        outputs_ = static_cast<uint8_t>((outputs_ & ~mask) | (pattern & mask));
    }
}

namespace {

// One byte within ten attempts; `attempts` counts those used.
bool ReadByte(SerialComm& port, uint8_t& byte, int& attempts) {
    for (attempts = 1; attempts <= kAttempts; ++attempts) {
        int n = 0;
        port.Read(&byte, 1, &n);
        if (n == 1) return true;
    }
    return false;
}

}  // namespace

dov::Message dov::ReadMessage(SerialComm& port) {
    Message m;
    uint8_t c = 0;
    int attempts = 0;
    if (!ReadByte(port, c, attempts)) return m;
    switch (c) {
    case 'R': {
        uint8_t index = 0, value = 0;
        int a1 = 0, a2 = 0;
        const bool gotIndex = ReadByte(port, index, a1);
        const bool gotValue = gotIndex && ReadByte(port, value, a2);
        // An index of 5 or more is refused here because OnReceive writes to the five-entry values_
        // without a check of its own.
        if (gotIndex && gotValue && a1 < kAttempts && a2 < kAttempts && index < 5) {
            m.kind = Message::kValue;
            m.index = index;
            m.value = value;
        }
        return m;
    }
    case 'Y': m.kind = Message::kAcknowledge; return m;
    default:
        m.kind = Message::kCharacter;
        m.character = static_cast<char>(c);
        return m;
    }
}

void DOVPowerDownMonitor::OnReceive(void* user, int /*count*/) {
    auto* self = static_cast<DOVPowerDownMonitor*>(user);
    const dov::Message m = dov::ReadMessage(*self->port_);
    // Values and acknowledgements are only stored; they neither change last_ nor wake the watcher.
    switch (m.kind) {
    case dov::Message::kNone: return;
    case dov::Message::kValue: self->values_[m.index] = m.value; return;
    case dov::Message::kAcknowledge: self->acknowledged_ = true; return;
    case dov::Message::kCharacter: break;
    }
    if (m.character == 'U') TraceText("DOV Power down");
    // The character first, so the watcher reads the one that woke it.
    self->last_ = m.character;
    self->received_.Set();
}
