#include "IOBMachine/devices/PNOZMulti2Controller.h"

#include "Base/Trace.h"
#include "IOBMachine/devices/PNOZSafetySystemController.h"

namespace {

constexpr uint32_t kMulti2CyclePauseMs = 400;
std::atomic<uint32_t> g_retryPauseMs{2000};
// The word last reported per element id, for the whole process.
uint16_t g_lastReported[PNOZMulti2::kWordCount] = {};

}  // namespace

void PNOZMulti2Controller::SetConnectRetryPause(uint32_t ms) { g_retryPauseMs = ms; }

PNOZMulti2Controller::PNOZMulti2Controller(int port) : device_(port), port_(port) {}

PNOZMulti2Controller::~PNOZMulti2Controller() {
    stop_.Set();
    if (thread_ && thread_->Join(5000) != plat::WAIT_OBJECT_0) {
        TraceText("ERROR: PNOZMulti2Controller: polling thread did not end within 5000 ms; it is "
                  "left to run out.");
        thread_->Abandon();
    }
    thread_.reset();
    TraceText("NOTE: Safety Controller: Connection closed.");
    device_.Close();
}

std::wstring PNOZMulti2Controller::GetDeviceInfo() {
    plat::CriticalSectionLock hold(lock_);
    return deviceText_;
}

void PNOZMulti2Controller::GetIOStates(std::vector<int32_t>& states) {
    plat::CriticalSectionLock hold(lock_);
    states = ioStates_;
}

PNOZElement PNOZMulti2Controller::GetElement(int index) {
    plat::CriticalSectionLock hold(lock_);
    if (index < 0 || index >= static_cast<int>(elements_.size())) return PNOZElement{};
    return elements_[static_cast<size_t>(index)];
}

void PNOZMulti2Controller::AddElement(const PNOZElement& element) {
    if (element.id < 1 || element.id >= PNOZMulti2::kWordCount) {
        TraceFormat("ERROR: PNOZMulti2Controller: Element id %d is outside 1 to 100; the element "
                    "is not added.",
                    element.id);
        return;
    }
    plat::CriticalSectionLock hold(lock_);
    elements_.push_back(element);
    if (element.id > largestId_) largestId_ = element.id;
}

void PNOZMulti2Controller::StartPolling() {
    if (verbose_) TraceText("NOTE: PNOZMulti2Controller: StartPollingThread");
    if (thread_) return;
    thread_ = std::make_unique<plat::Thread>();
    if (!thread_->Create([this] { return PollingThread(); }))
        TraceText("ERROR: PNOZMulti2Controller: Could not create polling thread!");
    else
        thread_->SetName("PNOZmulti 2 polling");
}

bool PNOZMulti2Controller::ReadIOData() {
    std::vector<int32_t> io, alarms;
    if (device_.ReadIOData(io) != PNOZMulti2::kOk) return false;
    if (device_.ReadAlarmStates(alarms) != PNOZMulti2::kOk) return false;
    const bool alarm = alarms[0] == 0 && alarms[1] == 0 && alarms[2] == 0;
    {
        plat::CriticalSectionLock hold(lock_);
        ioStates_ = std::move(io);
    }
    alarm_ = alarm;
    SetMachineSafetyAlarm(alarm);
    return true;
}

bool PNOZMulti2Controller::ReadDiagnosticWords() {
    int largest = 0;
    {
        plat::CriticalSectionLock hold(lock_);
        if (elements_.empty()) return true;
        largest = largestId_;
    }
    uint16_t words[PNOZMulti2::kWordCount] = {};
    if (device_.ReadDiagnosticWords(words, (largest - 1) / 6) != PNOZMulti2::kOk) return false;
    plat::CriticalSectionLock hold(lock_);
    for (PNOZElement& element : elements_) {
        const uint16_t word = words[element.id];
        const char* text = "???";
        if ((word & 0x1FF) == 0) {
            element.state = PNOZElement::kOk;
            text = "OK";
        } else if (word & 0x002) {
            element.state = PNOZElement::kOperated;
            text = "operated";
        } else if (word & 0x004) {
            element.state = PNOZElement::kReadyForReset;
            text = "ready for reset";
        } else if (word & 0x020) {
            element.state = PNOZElement::kDeviceError;
            text = "device error (contacts)";
        } else if (word & 0x100) {
            element.state = PNOZElement::kDeviceError;
            text = "device error (test pulse)";
        }
        if (verbose_ && g_lastReported[element.id] != word) {
            const std::string name(element.name.begin(), element.name.end());
            TraceFormat("WARNING: Safety System: Element %d \"%s\" %s. (0x%02x)", element.id,
                        name.c_str(), text, unsigned(word));
            g_lastReported[element.id] = word;
        }
    }
    return true;
}

// A safety system that cannot be read never looks healthy.
void PNOZMulti2Controller::MarkUnreadable() {
    // The alarm first: a reader that sees the data invalid finds the alarm already set.
    alarm_ = true;
    SetMachineSafetyAlarm(true);
    dataValid_ = false;
}

uint32_t PNOZMulti2Controller::PollingThread() {
    polled_ = false;
    int tries = 3;
    while (!stop_.IsSet()) {
        if (!device_.IsOpen()) {
            connected_ = false;
            if (device_.Open()) {
                connectionError_ = true;
                if (--tries <= 0) {
                    polled_ = true;
                    MarkUnreadable();
                    TraceText("WARNING: PNOZMulti2Controller: Connect failed 3 times.");
                    stop_.Wait(g_retryPauseMs);
                    tries = 3;
                }
                continue;
            }
            connected_ = true;
            connectionError_ = false;
            dataValid_ = false;
            tries = 3;
            uint32_t product = 0, serial = 0;
            uint16_t version = 0;
            std::string name = "Unknown PNOZ device";
            device_.ReadVersion(product, serial, name, version);
            const std::string text = name + ", Product No: " + std::to_string(product) +
                                     ", Device version: " + std::to_string(version) +
                                     ", Serial No: " + std::to_string(serial);
            {
                plat::CriticalSectionLock hold(lock_);
                deviceText_.assign(text.begin(), text.end());
            }
            TraceFormat("NOTE: Safety Controller: %s", text.c_str());
        }
        if (ReadIOData() && ReadDiagnosticWords()) {
            polled_ = true;
            dataValid_ = true;
            stop_.Wait(kMulti2CyclePauseMs);
        } else {
            polled_ = true;
            MarkUnreadable();
        }
    }
    return 0;
}
