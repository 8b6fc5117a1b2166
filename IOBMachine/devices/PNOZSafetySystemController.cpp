#include "IOBMachine/devices/PNOZSafetySystemController.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"

namespace {

constexpr uint8_t kVersionRequest = 0x40;
constexpr uint8_t kIORequest = 0x41;
constexpr uint8_t kDiagnosticRequest = 0x2D;
constexpr uint8_t kConfirm = 0x60;  // '`': data ok
using pnoz::kResponseLength;
constexpr int kDrainReads = 100;
constexpr int kLastPollCount = 18;
constexpr uint32_t kCyclePauseMs = 400;
std::atomic<uint32_t> g_connectRetryPauseMs{5000};

const char* DiagnosticText(uint32_t state) {
    switch (state) {
    case 0: return "Device Ok.";
    case 1: return "ERROR: ElementID Unknown.";
    case 2: return "Device operated!";
    case 4: return "Device ready for reset!";
    case 8: return "Device waiting for input signal!";
    case 32: return "Device ERROR! Please check the device.";
    default: return "Device status unknown!";
    }
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

pnoz::VersionData pnoz::DecodeVersion(const uint8_t (&r)[kResponseLength]) {
    VersionData out;
    for (int i = 21; i <= 28; ++i)
        if (r[i]) ++out.modules;
    const int year = (r[18] << 8) | r[19];
    char text[256];
    std::snprintf(text, sizeof text,
                  "PNOZ Safety System: Product No: %u, Device No: %u, Serial No: %u, No Expansion "
                  "Modules: %d, Build Date: %d%02d%02d",
                  BigEndian32(r), BigEndian32(r + 4), BigEndian32(r + 8), out.modules, year, r[17],
                  r[16]);
    out.text = text;
    return out;
}

pnoz::IOData pnoz::DecodeIO(const uint8_t (&r)[kResponseLength], int modules) {
    IOData out;
    for (int i = 0; i < 20; ++i) out.inputs.push_back((r[i / 8] >> (i % 8)) & 1);
    for (int o = 0; o < 6; ++o)
        out.outputs.push_back(o <= 3 ? (r[3] >> o) & 1 : (r[4] >> (o - 4)) & 1);
    out.ioStates = out.inputs;
    for (int m = 0; m < 8; ++m) {
        if (m >= modules) continue;
        for (int b = 0; b < 8; ++b) out.modules[m].push_back((r[5 + 2 * m] >> b) & 1);
        out.ioStates.insert(out.ioStates.end(), out.modules[m].begin(), out.modules[m].end());
    }
    out.alarm = out.outputs[0] == 0 && out.outputs[1] == 0 && out.outputs[2] == 0;
    return out;
}

void SetMachineSafetyAlarm(bool on) {
    if (Machine* machine = GetMachine()) machine->SetEmergencyStopFlag(on);
}

void PNOZSafetySystemController::SetConnectRetryPause(uint32_t ms) { g_connectRetryPauseMs = ms; }

PNOZSafetySystemController::PNOZSafetySystemController(int port)
    : comm_(port, 19200, 8, 2, 2), port_(port) {}

PNOZSafetySystemController::~PNOZSafetySystemController() {
    stop_.Set();
    if (thread_ && thread_->Join(5000) != plat::WAIT_OBJECT_0) {
        TraceText("ERROR: PNOZSafetySystemController: polling thread did not end within 5000 ms; "
                  "it is left to run out.");
        thread_->Abandon();
    }
    thread_.reset();
}

void PNOZSafetySystemController::SetComPort(int port) {
    if (port == port_) return;
    port_ = port;
    // The polling thread owns the port; it reconnects on the new one.
    connected_ = false;
    if (verbose_) TraceFormat("PNOZSafetySystemController: Comport changed to: %d", port);
}

std::wstring PNOZSafetySystemController::GetDeviceInfo() {
    plat::CriticalSectionLock hold(lock_);
    return deviceText_;
}

void PNOZSafetySystemController::GetIOStates(std::vector<int32_t>& states) {
    plat::CriticalSectionLock hold(lock_);
    states = ioStates_;
}

PNOZElement PNOZSafetySystemController::GetElement(int index) {
    plat::CriticalSectionLock hold(lock_);
    if (index < 0 || index >= static_cast<int>(published_.size())) return PNOZElement{};
    return published_[static_cast<size_t>(index)];
}

void PNOZSafetySystemController::AddElement(const PNOZElement& element) {
    if (element.id < 1 || element.id > 255) {
        TraceFormat("ERROR: PNOZSafetySystemController: Element id %d is outside 1 to 255; "
                    "the element is not added.",
                    element.id);
        return;
    }
    plat::CriticalSectionLock hold(lock_);
    working_.push_back(element);
    published_.push_back(element);
}

void PNOZSafetySystemController::StartPolling() {
    if (verbose_) TraceText("PNOZSafetySystemController: StartPollingThread");
    if (thread_) return;
    thread_ = std::make_unique<plat::Thread>();
    if (!thread_->Create([this] { return PollingThread(); }))
        TraceText("ERROR: PNOZSafetySystemController: Could not create polling thread!");
    else
        thread_->SetName("PNOZ polling");
}

bool PNOZSafetySystemController::CheckRC(int status) {
    switch (status) {
    case SC_OK: return true;
    case SC_COMMERROR:
        TraceFormat("ERROR: PNOZSafetySystemController: CheckRC: SC_COMMERROR (%d)",
                    comm_.lastError.load());
        break;
    case SC_TIMEOUT: TraceText("ERROR: PNOZSafetySystemController: CheckRC: SC_TIMEOUT"); break;
    case SC_USERBREAK: TraceText("ERROR: PNOZSafetySystemController: CheckRC: SC_USERBREAK"); break;
    default: TraceText("ERROR: PNOZSafetySystemController: CheckRC: Unknown Error"); break;
    }
    connected_ = false;
    return false;
}

bool PNOZSafetySystemController::Connect() {
    if (connected_ && comm_.openFlag) return true;
    if (comm_.openFlag) comm_.Close();
    comm_.timeoutConstant = 500;
    comm_.readTimeoutMultiplier = 100.0;
    comm_.writeTimeoutMultiplier = 100.0;
    comm_.port = port_;
    const int status = comm_.Open();
    if (status != SC_OK && status != SC_ALREADYCONNECTED) {
        connectionError_ = true;
        TraceText("PNOZSafetySystemController: Connect: Connection Error!");
        TraceFormat("%s", std::strerror(comm_.lastError > 0 ? comm_.lastError.load() : EIO));
        TraceText("PNOZSafetySystemController: Connect: Waiting for 5s!");
        stop_.Wait(g_connectRetryPauseMs);
        return false;
    }
    connectionError_ = false;
    if (verbose_) TraceText("PNOZSafetySystemController: Connect: Connection opened.");
    {
        plat::CriticalSectionLock hold(lock_);
        ioStates_.clear();
    }
    connected_ = true;
    return true;
}

void PNOZSafetySystemController::Disconnect() {
    comm_.Close();
    plat::CriticalSectionLock hold(lock_);
    ioStates_.clear();
    connected_ = false;
}

int PNOZSafetySystemController::Drain() {
    int cleared = 0;
    for (int i = 0; i < kDrainReads; ++i) {
        uint8_t b = 0;
        int n = 0;
        if (comm_.Read(&b, 1, &n) != SC_OK || n != 1) break;
        ++cleared;
    }
    return cleared;
}

bool PNOZSafetySystemController::Exchange(uint8_t request, uint8_t* response, int length,
                                          const char* what) {
    int n = 0;
    if (!CheckRC(comm_.Write(&request, 1, &n)) || n != 1) {
        TraceFormat("ERROR: PNOZSafetySystemController::%s: Request", what);
        return false;
    }
    uint8_t confirmation = 0;
    const int status = comm_.Read(&confirmation, 1, &n);
    if (status != SC_OK || n != 1 || confirmation != uint8_t(request + 128)) {
        if (status != SC_OK) CheckRC(status);
        TraceFormat("ERROR: PNOZSafetySystemController::%s: Request Confirmation", what);
        const int cleared = Drain();
        TraceFormat("ERROR: PNOZSafetySystemController::%s: Request Confirmation. Cleared %d "
                    "Bytes from Buffer",
                    what, cleared);
        return false;
    }
    stop_.Wait(5);
    std::memset(response, 0, static_cast<size_t>(length));
    if (!CheckRC(comm_.Read(response, length, &n)) || n != length) {
        TraceFormat("ERROR: PNOZSafetySystemController::%s: Get Data", what);
        return false;
    }
    const uint8_t ok = kConfirm;
    if (!CheckRC(comm_.Write(&ok, 1, &n))) return false;
    stop_.Wait(18);
    return true;
}

bool PNOZSafetySystemController::ReadVersionData() {
    uint8_t r[kResponseLength];
    if (!Exchange(kVersionRequest, r, kResponseLength, "ReadVersionData")) return false;
    const pnoz::VersionData version = pnoz::DecodeVersion(r);
    plat::CriticalSectionLock hold(lock_);
    modules_ = version.modules;
    deviceText_.assign(version.text.begin(), version.text.end());
    return true;
}

bool PNOZSafetySystemController::ReadIOData() {
    uint8_t r[kResponseLength];
    if (!Exchange(kIORequest, r, kResponseLength, "ReadIOData")) return false;
    bool alarm = false;
    std::string line;
    {
        plat::CriticalSectionLock hold(lock_);
        pnoz::IOData io = pnoz::DecodeIO(r, modules_);
        inputs_ = std::move(io.inputs);
        outputs_ = std::move(io.outputs);
        ioStates_ = std::move(io.ioStates);
        for (int m = 0; m < 8; ++m) moduleStates_[m] = std::move(io.modules[m]);
        alarm = io.alarm;
        if (pollCounter_ == 0 && (verbose_ || alarm)) {
            line = alarm ? "ERROR: Input States: |" : "Input States: |";
            for (int32_t s : inputs_) line += std::to_string(s) + "|";
            line += "; Output States: |";
            for (int32_t s : outputs_) line += std::to_string(s) + "|";
        }
    }
    alarm_ = alarm;
    SetMachineSafetyAlarm(alarm);
    if (alarm && reportDetection_) {
        TraceText("NOTE: PNOZSafetySystemController: Alarm Detected!");
        reportDetection_ = false;
        reportClearing_ = true;
    } else if (!alarm && reportClearing_) {
        TraceText("NOTE: PNOZSafetySystemController: Alarm Cleared!");
        reportClearing_ = false;
        reportDetection_ = true;
    }
    if (!line.empty() && line != lastStateLine_) {
        TraceFormat("%s", line.c_str());
        lastStateLine_ = line;
    }
    return true;
}

bool PNOZSafetySystemController::ReadDiagnosticWords() {
    constexpr const char* kWhat = "ERROR: PNOZSafetySystemController::ReadDiagnosticWords: ";
    for (PNOZElement& element : working_) {
        const uint8_t id = static_cast<uint8_t>(element.id);
        const uint8_t words[4] = {id, 0, 0, static_cast<uint8_t>(-id)};
        const uint8_t request = kDiagnosticRequest;
        int n = 0;
        if (!CheckRC(comm_.Write(&request, 1, &n)) || n != 1) {
            TraceFormat("%sRequest", kWhat);
            return false;
        }
        // Each failing step names itself and, where the peer may still be sending, drains.
        auto fail = [&](const char* step) {
            TraceFormat("%s%s", kWhat, step);
            const int cleared = Drain();
            TraceFormat("%s%s. Cleared %d Bytes from Buffer", kWhat, step, cleared);
            return false;
        };
        uint8_t b = 0;
        int status = comm_.Read(&b, 1, &n);
        if (status != SC_OK || n != 1 || b != uint8_t(kDiagnosticRequest + 128)) {
            if (status != SC_OK) CheckRC(status);
            return fail("Request Confirmation");
        }
        if (!CheckRC(comm_.Write(words, 4, &n)) || n != 4) {
            TraceFormat("%sRequest Data", kWhat);
            return false;
        }
        status = comm_.Read(&b, 1, &n);
        if (status != SC_OK || n != 1 || b != kConfirm) {
            if (status != SC_OK) CheckRC(status);
            return fail("DataOK Confirmation");
        }
        uint8_t r[4] = {};
        status = comm_.Read(r, 4, &n);
        if (status != SC_OK || n != 4) {
            CheckRC(status);
            return fail("Reading Data");
        }
        const uint8_t ok = kConfirm;
        if (!CheckRC(comm_.Write(&ok, 1, &n))) return false;
        stop_.Wait(18);
        const uint32_t state = r[1];
        const std::string name(element.name.begin(), element.name.end());
        if (pollCounter_ == 0) {
            if (verbose_)
                TraceFormat("PNOZDiagnosticWord::DumpResult: Element Name: %s, ElementID: %d: %s "
                            "(BCC=%d, HighByte=%d, LowByte=%d)",
                            name.c_str(), element.id, DiagnosticText(state), int(r[3]), int(r[0]),
                            int(r[1]));
            if (alarm_ && state != 0 && state != 4) {
                TraceFormat("ERROR: PNOZDiagnostic: Element Name: %s, ElementID: %d: %s (BCC=%d, "
                            "HighByte=%d, LowByte=%d)",
                            name.c_str(), element.id, DiagnosticText(state), int(r[3]), int(r[0]),
                            int(r[1]));
                if (state != 1 && state != 2 && state != 8 && state != 32)
                    TraceFormat("ERROR: DumpAlarmResult: Unknown PNOZDiagnosticResult %d!",
                                int(state));
            }
        }
        element.state = state;
    }
    plat::CriticalSectionLock hold(lock_);
    for (size_t i = 0; i < working_.size() && i < published_.size(); ++i)
        published_[i].state = working_[i].state;
    return true;
}

// A safety system that cannot be read never looks healthy.
void PNOZSafetySystemController::MarkUnreadable() {
    // The alarm first: a reader that sees the data invalid finds the alarm already set.
    alarm_ = true;
    SetMachineSafetyAlarm(true);
    dataValid_ = false;
}

uint32_t PNOZSafetySystemController::PollingThread() {
    polled_ = false;
    int tries = 3;
    bool versionRead = false;
    for (;;) {
        if (stop_.IsSet()) {
            Disconnect();
            return 0;
        }
        if (!Connect()) {
            if (--tries <= 0) {
                polled_ = true;
                MarkUnreadable();
                TraceText("WARNING: PNOZSafetySystemController: Connect failed 3 times.");
                tries = 3;
            }
            continue;
        }
        if (!versionRead) {
            if (!ReadVersionData()) {
                if (--tries <= 0) {
                    polled_ = true;
                    MarkUnreadable();
                    TraceText("WARNING: PNOZSafetySystemController: ReadVersionData failed 3 "
                              "times.");
                    tries = 3;
                }
                continue;
            }
            versionRead = true;
        }
        if (ReadIOData() && ReadDiagnosticWords()) {
            pollCounter_ = pollCounter_ >= kLastPollCount ? 0 : pollCounter_ + 1;
            polled_ = true;
            dataValid_ = true;
            stop_.Wait(kCyclePauseMs);
        } else {
            polled_ = true;
            MarkUnreadable();
        }
    }
}
