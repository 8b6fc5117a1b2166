#include "IOBMachine/peripherals/FrequencyDrive.h"

#include <cmath>
#include <cstdio>

#include "Base/Trace.h"
#include "IOBMachine/peripherals/FrequencyDriveDevice.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"

namespace {

constexpr wchar_t kSection[] = L"FrequencyDrive";
constexpr int kModelDF51 = 1;
constexpr int kModelWJ200 = 2;
constexpr double kLowestReference = 20.0;
constexpr int kReportedFailures = 10;

std::atomic<uint32_t> g_watchdogPauseMs{1000};

void Raise(int code, int flags, EventCallbackFn ok, EventCallbackFn retry, void* context) {
    if (EventSink) EventSink(code, flags, ok, retry, nullptr, 0, context);
}

std::string Fixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

bool Fail(std::string* text, const char* prefix, uint16_t status) {
    if (text) *text = std::string(prefix) + ModbusErrorTexts::Get(status);
    return false;
}

}  // namespace

void FrequencyDrive::SetWatchdogPause(uint32_t ms) { g_watchdogPauseMs = ms; }

bool FrequencyDrive::IniPathInFolder(const std::wstring& folder, const std::wstring& name,
                                     std::wstring& path) {
    if (plat::IsAbsolutePath(name) || !plat::IsInsideFolder(folder, name)) {
        TraceFormat(L"ERROR: FrequencyDrive: The ini file '%s' does not lie in the configuration "
                    L"folder '%s' (an absolute path or \"..\" is not allowed)! No frequency drive "
                    L"is created.",
                    name.c_str(), folder.c_str());
        return false;
    }
    path = plat::JoinPath(folder, name);
    return true;
}

FrequencyDrive::FrequencyDrive(const std::wstring& iniFileName, Machine* /*machine*/)
    : iniName_(iniFileName), pauseMs_(g_watchdogPauseMs) {
    ini_ = GetIniManager()->OpenFile(iniName_, this);
    ReadSettings();
    watchdogEvent_ = std::make_unique<plat::EventObject>(true, false);
    SetDevice(CreateDevice(model_));
}

FrequencyDrive::~FrequencyDrive() {
    ClearEvent(EVENT_FREQUENCY_DRIVE_COMMUNICATION_ERROR);
    ClearEvent(EVENT_FREQUENCY_DRIVE_PROGRAMMING_FAILED);
    ClearEvent(EVENT_FREQUENCY_DRIVE_ERROR);
    ClearEvent(EVENT_FREQUENCY_REFERENCE_FAILED);
    if (ini_) GetIniManager()->ReleaseFile(iniName_, this);
    ini_ = nullptr;
    StopWatchdog();
    SetDevice(nullptr);
}

void FrequencyDrive::ReadSettings() {
    if (!ini_) return;
    verbose_ = ini_->ReadInt(kSection, L"Verbose", 0) != 0;
    model_ = ini_->ReadInt(kSection, L"VFD Model", kModelWJ200);
    // Both are held in a byte: read past it, 271 would open COM15 and address 257 device 1.
    comPort_ = static_cast<uint8_t>(
            ReadIntInBound(*ini_, kSection, L"COM-Port", 15, {1, 32}, "FrequencyDrive"));
    modbusAddress_ = static_cast<uint8_t>(ReadIntInBound(*ini_, kSection, L"Modbus Device Address",
                                                         1, {1, 247}, "FrequencyDrive"));
}

std::shared_ptr<FrequencyDriveDevice> FrequencyDrive::CreateDevice(int model) {
    if (model == kModelDF51) return std::make_shared<MoellerDF51>();
    if (model == kModelWJ200) return std::make_shared<HitachiWJ200>();
    TraceFormat("ERROR: FrequencyDrive: VFD Model %d is not known; no drive device is used.",
                model);
    return nullptr;
}

std::shared_ptr<FrequencyDriveDevice> FrequencyDrive::Device() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return device_;
}

void FrequencyDrive::SetDevice(std::shared_ptr<FrequencyDriveDevice> device) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    device_.swap(device);
}

void FrequencyDrive::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    const int previous = model_;
    ReadSettings();
    if (model_ != previous) {
        StopWatchdog();
        watchdogEvent_->Reset();
        if (auto old = Device()) old->Disconnect();
        SetDevice(CreateDevice(model_));
    }
    InitFrequencyDrive();
}

// --- initialisation and references ------------------------------------------------------

bool FrequencyDrive::InitAndApplyFrequencyReference() {
    if (!InitFrequencyDrive()) return false;
    ApplyNominalFrequency(std::max(kLowestReference, static_cast<double>(lastReference_)));
    return true;
}

void FrequencyDrive::RetryInit(void* context) {
    static_cast<FrequencyDrive*>(context)->InitAndApplyFrequencyReference();
}

bool FrequencyDrive::InitFrequencyDrive() {
    const auto device = Device();
    uint16_t status = 0;
    bool ok = false;
    if (device) {
        device->Configure(comPort_, modbusAddress_, baudRate_, 0, 0);
        ok = device->Connect(&status);
    }
    if (ok) {
        if (verbose_)
            TraceText("NOTE: FrequencyDrive: InitFrequencyDrive: Loopback test successful.");
        connected_ = true;
        ClearEvent(EVENT_FREQUENCY_DRIVE_COMMUNICATION_ERROR);
        if (!CheckForMisconfigurationAndFixIfPossible()) return false;
        if (verbose_) TraceText("NOTE: FrequencyDrive: Starting Watchdog ...");
        return StartWatchdog();
    }
    configOk_ = false;
    connected_ = false;
    StopWatchdog();
    if (status != 0)
        TraceFormat("ERROR: FrequencyDrive: InitFrequencyDrive: Error while doing diagnostics "
                    "loopback test: Error Id: %d, %s. Check communication parameters!",
                    static_cast<int>(status), ModbusErrorTexts::Get(status));
    else
        TraceFormat("ERROR: FrequencyDrive: InitFrequencyDrive: Serial configuration problem on "
                    "port %d. Check all communication parameters!",
                    static_cast<int>(comPort_));
    Raise(EVENT_FREQUENCY_DRIVE_COMMUNICATION_ERROR, 10, nullptr, &FrequencyDrive::RetryInit, this);
    return false;
}

bool FrequencyDrive::CheckForMisconfigurationAndFixIfPossible() {
    configOk_ = false;
    const auto device = Device();
    if (!device) return false;
    bool ok = false;
    double hz = 0;
    uint16_t s = device->CheckMinimumOperatingFrequency(&ok, &hz);
    if (s != 0) {
        TraceFormat("ERROR: FrequencyDrive::CheckForMisconfigurationAndFixIfPossible: Checking "
                    "minimum operating frequency failed: Error Id: %d, %s.",
                    static_cast<int>(s), ModbusErrorTexts::Get(s));
        return false;
    }
    if (hz >= 10.0) {
        configOk_ = true;
        ClearEvent(EVENT_VFD_MINIMUM_FREQUENCY);
        return true;
    }
    TraceFormat("ERROR: FrequencyDrive::CheckForMisconfigurationAndFixIfPossible: Minimum "
                "operating frequency is NOT Ok: %.2f",
                hz);
    int status = 0;
    s = device->ReadStatus(&status);
    if (s != 0) {
        TraceFormat("ERROR: FrequencyDrive::CheckForMisconfigurationAndFixIfPossible: Couldn't "
                    "read status: Error Id: %d, %s.",
                    static_cast<int>(s), ModbusErrorTexts::Get(s));
        return false;
    }
    if (status != 2) {
        Raise(EVENT_VFD_MINIMUM_FREQUENCY, EVENT_RAISE, nullptr, nullptr, nullptr);
        return true;
    }
    if (verbose_)
        TraceText("NOTE: FrequencyDrive::CheckForMisconfigurationAndFixIfPossible: VFD is in STOP "
                  "mode. Try to set minimum operating frequency.");
    s = device->WriteDefaultMinimumOperatingFrequency();
    if (s != 0) {
        Raise(EVENT_VFD_MINIMUM_FREQUENCY, EVENT_RAISE, nullptr, nullptr, nullptr);
        TraceFormat("ERROR: FrequencyDrive::CheckForMisconfigurationAndFixIfPossible: Setting "
                    "minimum operating frequency failed: Error Id: %d, %s.",
                    static_cast<int>(s), ModbusErrorTexts::Get(s));
        return false;
    }
    if (verbose_)
        TraceText("NOTE: FrequencyDrive::CheckForMisconfigurationAndFixIfPossible: Setting "
                  "minimum operating frequency successful.");
    configOk_ = true;
    ClearEvent(EVENT_VFD_MINIMUM_FREQUENCY);
    return true;
}

bool FrequencyDrive::ConfigRefused() const {
    if (configOk_) return false;
    TraceText("ERROR: FrequencyDrive::SetFrequencyReference: Configuration is not ok. Setting VFD "
              "config error.");
    return true;
}

bool FrequencyDrive::WriteReference(double hz, bool nominal) {
    const auto device = Device();
    const uint16_t s = device ? device->WriteFrequencyReference(hz) : MODBUS_PORT_NOT_OPEN;
    if (s == 0) return true;
    configOk_ = false;
    if (nominal)
        TraceFormat("ERROR: FrequencyDrive: SetFrequencyReference FAILED (%d): Error Id: %d, %s.",
                    0, static_cast<int>(s), ModbusErrorTexts::Get(s));
    else
        TraceFormat("ERROR: FrequencyDrive: SetFrequencyReference FAILED: Error Id: %d, %s.",
                    static_cast<int>(s), ModbusErrorTexts::Get(s));
    TraceText("ERROR: FrequencyDrive: SetFrequencyReference: Setting VFD config error");
    return false;
}

bool FrequencyDrive::ApplyNominalFrequency(double hz) {
    if (!(hz >= kLowestReference)) hz = kLowestReference;
    lastReference_ = hz;
    if (verbose_) TraceFormat("NOTE: FrequencyDrive: Using frequency %.2f", hz);
    if (ConfigRefused()) return false;
    if (!WriteReference(hz, true)) return false;
    configOk_ = true;
    if (verbose_)
        TraceFormat("NOTE: FrequencyDrive: Setting frequency reference (nominal frequency) to %dHz",
                    static_cast<int>(hz));
    ClearEvent(EVENT_FREQUENCY_REFERENCE_FAILED);
    return true;
}

bool FrequencyDrive::SetFrequencyReference(double hz) {
    if (!(hz >= kLowestReference)) hz = kLowestReference;
    if (ConfigRefused()) return false;
    if (!WriteReference(hz, true)) return false;
    lastReference_ = hz;
    configOk_ = true;
    if (verbose_)
        TraceFormat("FrequencyDrive: Setting frequency reference (nominal frequency) to %dHz",
                    static_cast<int>(hz));
    return true;
}

bool FrequencyDrive::SetFrequencyReferenceAfterStopAndReset() {
    if (ConfigRefused()) return false;
    const double hz = lastReference_;
    if (hz == 0) {
        if (verbose_)
            TraceText("FrequencyDrive:SetFrequencyReferenceAfterStopAndReset: Last frequency "
                      "reference is zero.");
        return false;
    }
    if (!WriteReference(hz, false)) return false;
    if (verbose_)
        TraceFormat("FrequencyDrive: Setting frequency reference after stop/reset(nominal "
                    "frequency): %d",
                    static_cast<int>(hz));
    return true;
}

// --- watchdog ---------------------------------------------------------------------------

bool FrequencyDrive::StartWatchdog() {
    std::lock_guard<std::mutex> guard(watchdogMutex_);
    if (watchdog_ && watchdog_->Running()) return true;
    watchdog_.reset();
    ResumeWatchdog();
    stopWatchdog_ = false;
    auto thread = std::make_unique<plat::Thread>();
    if (!thread->Create([this] { return WatchdogThread(); })) return false;
    thread->SetName("FrequencyDrive watchdog");
    watchdog_ = std::move(thread);
    return true;
}

void FrequencyDrive::StopWatchdog() {
    std::lock_guard<std::mutex> guard(watchdogMutex_);
    ResumeWatchdog();
    stopWatchdog_ = true;
    if (watchdog_) watchdog_->Join();
    watchdog_.reset();
}

void FrequencyDrive::PauseWatchdog() { watchdogEvent_->Reset(); }

void FrequencyDrive::ResumeWatchdog() { watchdogEvent_->Set(); }

uint32_t FrequencyDrive::WatchdogThread() {
    if (verbose_) TraceText("FrequencyDrive WatchdogThread is starting...");
    int lastStatus = 100;
    bool inError = false;
    int errorCount = 0;
    while (!stopWatchdog_) {
        watchdogEvent_->Wait();
        if (stopWatchdog_) break;
        try {
            const auto device = Device();
            int status = 100;
            const uint16_t s = device ? device->ReadStatus(&status) : MODBUS_PORT_NOT_OPEN;
            if (s == 0) {
                if (inError) {
                    inError = false;
                    errorCount = 0;
                    TraceText("FrequencyDrive Watchdog: Recovered from Error.");
                }
                if (status != lastStatus || status == 8) {
                    lastStatus = status;
                    const char* line = nullptr;
                    switch (status) {
                    case 0: line = "FrequencyDrive: New status: Initialization"; break;
                    case 2: line = "FrequencyDrive: New status: STOPMode"; break;
                    case 3: line = "FrequencyDrive: New status: RUNMode"; break;
                    case 4: line = "FrequencyDrive: New status: FRS"; break;
                    case 5: line = "FrequencyDrive: New status: JOGMode"; break;
                    case 6: line = "FrequencyDrive: New status: DCBraking"; break;
                    case 7: line = "FrequencyDrive: New status: ReadyForOperation/Retrying"; break;
                    default: break;
                    }
                    if (line) {
                        if (verbose_) TraceText(line);
                    } else if (status == 8) {
                        TraceText("ERROR: FrequencyDrive: New status: FaultSignal/Tripping");
                    } else if (status == 9) {
                        TraceText("ERROR: FrequencyDrive: New status: Undervoltage");
                    } else if (status == 100) {
                        TraceText("ERROR: FrequencyDrive: New status: Unknown");
                    } else {
                        TraceText("ERROR: FrequencyDrive: Undefined status");
                    }
                    if (status == 2 && !configOk_) CheckForMisconfigurationAndFixIfPossible();
                    if (status == 3) SetFrequencyReferenceAfterStopAndReset();
                    if (status == 8) HandleFaultSignal();
                }
            } else {
                if (errorCount < kReportedFailures - 1)
                    TraceFormat("WARNING: Communication with FrequencyDrive failed: Error Id: %d: "
                                "%s.",
                                static_cast<int>(s), ModbusErrorTexts::Get(s));
                else if (errorCount == kReportedFailures - 1)
                    TraceFormat("ERROR: Last Time Reporting: Communication with FrequencyDrive "
                                "failed: Error Id: %d: %s.",
                                static_cast<int>(s), ModbusErrorTexts::Get(s));
                if (errorCount < kReportedFailures) ++errorCount;
                inError = true;
            }
        } catch (...) { TraceText("ERROR: FrequencyDrive Exception in WatchdogThread"); }
        plat::Sleep(pauseMs_);
    }
    if (verbose_) TraceText("FrequencyDrive WatchdogThread is stopped.");
    return 0;
}

void FrequencyDrive::HandleFaultSignal() {
    PauseWatchdog();
    const auto device = Device();
    int code = 0;
    const uint16_t s = device ? device->ReadLastFaultCode(&code) : MODBUS_PORT_NOT_OPEN;
    if (s != 0) {
        TraceFormat("ERROR: FrequencyDrive: Reading last fault code failed: Error Id: %d, %s.",
                    static_cast<int>(s), ModbusErrorTexts::Get(s));
        code = 0;
    }
    configOk_ = false;
    TraceFormat("ERROR: FrequencyDrive: Fault code: %d", code);
    const uint32_t event = device ? device->FaultCodeToEvent(code) : 0;
    // Event 0 stands for no message: the watchdog stays paused until it is restarted.
    if (event != 0)
        Raise(static_cast<int>(event), 18, &FrequencyDrive::AcknowledgeFault, nullptr, this);
}

void FrequencyDrive::AcknowledgeFault(void* context) {
    static_cast<FrequencyDrive*>(context)->AcknowledgeFault();
}

void FrequencyDrive::AcknowledgeFault() {
    ResetFaultSignal();
    plat::Sleep(100);
    ResumeWatchdog();
    configOk_ = true;
}

bool FrequencyDrive::ResetFaultSignal() {
    const auto device = Device();
    const uint16_t s = device ? device->ResetFault() : MODBUS_PORT_NOT_OPEN;
    if (s == 0) return true;
    TraceFormat("ERROR: FrequencyDrive: Resetting fault signal failed: Error Id: %d, %s.",
                static_cast<int>(s), ModbusErrorTexts::Get(s));
    return false;
}

// --- diagnostics page -------------------------------------------------------------------

bool FrequencyDrive::ConnectForDiagnostics(uint8_t slaveAddress, uint8_t port, char* text,
                                           size_t textSize) {
    const auto device = Device();
    uint16_t status = 0;
    bool ok = false;
    if (device) {
        device->Configure(port, slaveAddress, baudRate_, 0, 0);
        ok = device->Connect(&status);
    }
    connected_ = ok;
    if (ok) return true;
    if (text && textSize > 0) {
        if (status != 0)
            std::snprintf(text, textSize,
                          "ERROR: FrequencyDrive: Error while doing diagnostics loopback test: "
                          "Error Id: %d, %s. Check communication parameters!",
                          static_cast<int>(status), ModbusErrorTexts::Get(status));
        else
            std::snprintf(text, textSize,
                          "ERROR: FrequencyDrive: Serial configuration problem on port %d. Check "
                          "all communication parameters!",
                          static_cast<int>(port));
    }
    return false;
}

bool FrequencyDrive::Disconnect() {
    const auto device = Device();
    if (device && !device->Disconnect()) return false;
    connected_ = false;
    return true;
}

void FrequencyDrive::UpdateIniFile() {
    if (!ini_) return;
    ini_->WriteInt(kSection, L"COM-Port", comPort_);
    ini_->WriteInt(kSection, L"Modbus Device Address", modbusAddress_);
    ini_->WriteFile();
}

bool FrequencyDrive::ReadFrequencyReference(double* hz, std::string* text) {
    const auto device = Device();
    const uint16_t s = device ? device->ReadFrequencyReference(hz) : MODBUS_PORT_NOT_OPEN;
    return s == 0 ||
           Fail(text, "ERROR: : FrequencyDrive: Error while reading frequency reference: ", s);
}

bool FrequencyDrive::ReadMinimumOperatingFrequency(double* hz, std::string* text) {
    const auto device = Device();
    const uint16_t s = device ? device->ReadMinimumOperatingFrequency(hz) : MODBUS_PORT_NOT_OPEN;
    return s == 0 || Fail(text,
                          "ERROR: : FrequencyDrive: Error while reading minimum operating "
                          "frequency: ",
                          s);
}

bool FrequencyDrive::ReadMaximumFrequency(uint16_t* hz, std::string* text) {
    const auto device = Device();
    const uint16_t s = device ? device->ReadMaximumFrequency(hz) : MODBUS_PORT_NOT_OPEN;
    return s == 0 || Fail(text, "ERROR: : FrequencyDrive: Error while reading max frequency: ", s);
}

bool FrequencyDrive::SetMinimumOperatingFrequency(double hz, std::string* text) {
    const auto device = Device();
    const uint16_t s = device ? device->WriteMinimumOperatingFrequency(hz) : MODBUS_PORT_NOT_OPEN;
    return s == 0 || Fail(text,
                          "ERROR: : FrequencyDrive: Error while setting minimum operating "
                          "frequency: ",
                          s);
}

bool FrequencyDrive::WriteDefaultMinimumOperatingFrequency(std::string* text) {
    const auto device = Device();
    const uint16_t s =
            device ? device->WriteDefaultMinimumOperatingFrequency() : MODBUS_PORT_NOT_OPEN;
    return s == 0 || Fail(text,
                          "ERROR: : FrequencyDrive: Error while setting minimum operating "
                          "frequency: ",
                          s);
}

bool FrequencyDrive::PollDriveValues(std::string* text) {
    if (text) *text = ModbusErrorTexts::Get(0);
    const auto device = Device();
    if (!device) return Fail(text, "", MODBUS_PORT_NOT_OPEN);
    const bool fixed = readFixedValues_.exchange(false);
    int status = 0, rotation = 0, source = 0;
    double reference = 0, minimum = 0, maximumOperating = 0;
    uint16_t maximum = 0;
    uint16_t s = device->ReadStatus(&status);
    if (s == 0) s = device->ReadMonitor();
    if (s == 0) s = device->ReadFrequencyReference(&reference);
    if (s == 0) s = device->ReadMinimumOperatingFrequency(&minimum);
    if (s == 0 && fixed) s = device->ReadRotation(&rotation);
    if (s == 0 && fixed) s = device->ReadFrequencySource(&source);
    if (s == 0 && fixed) s = device->ReadRampTimes();
    if (s == 0 && fixed) s = device->ReadMaximumFrequency(&maximum);
    if (s == 0 && fixed) s = device->ReadMaximumOperatingFrequency(&maximumOperating);
    if (s != 0) {
        readFixedValues_ = true;
        return Fail(text, "", s);
    }
    // The page shows whole polls only.
    status_ = status;
    frequencyReference_ = reference;
    minimumOperatingFrequency_ = minimum;
    if (fixed) {
        rotation_ = rotation;
        frequencySource_ = source;
        maximumFrequency_ = maximum;
        maximumOperatingFrequency_ = maximumOperating;
    }
    return true;
}

std::string FrequencyDrive::GetStatusText() const {
    static const char* const kTexts[] = {
            "Initialization",    "UNK",         "STOP",        "RUN", "FRS", "JOG", "DCBraking",
            "ReadyForOperation", "FaultSignal", "Undervoltage"};
    const int s = status_;
    return s >= 0 && s <= 9 ? kTexts[s] : "UNK";
}

std::string FrequencyDrive::GetFrequencySourceText() const {
    static const char* const kTexts[] = {"Potentiometer", "AnalogInput", "Keypad", "Modbus"};
    const int s = frequencySource_;
    return s >= 0 && s <= 3 ? kTexts[s] : "UNK";
}

std::string FrequencyDrive::GetDirectionText() const {
    static const char* const kTexts[] = {"STOP", "FWD", "REV"};
    const auto device = Device();
    const int d = device ? device->GetDirection() : -1;
    return d >= 0 && d <= 2 ? kTexts[d] : "UNK";
}

std::string FrequencyDrive::GetRotationText() const {
    const int r = rotation_;
    return r == 0 ? "REV" : r == 1 ? "FWD" : "UNK";
}

std::string FrequencyDrive::FormatOutputFrequency() {
    const auto device = Device();
    return Fixed2(device ? device->GetOutputFrequency() : 0);
}

double FrequencyDrive::GetOutputFrequency() {
    const auto device = Device();
    return device ? device->GetOutputFrequency() : 0;
}

bool FrequencyDrive::RestartAfterDiagnostics() {
    readFixedValues_ = true;
    return InitAndApplyFrequencyReference();
}

std::string FrequencyDrive::FormatOutputCurrent() {
    const auto device = Device();
    return Fixed2(device ? device->GetOutputCurrent() : 0);
}

std::string FrequencyDrive::FormatFrequencyReference() const { return Fixed2(frequencyReference_); }
std::string FrequencyDrive::FormatMaximumFrequency() const { return Fixed2(maximumFrequency_); }
std::string FrequencyDrive::FormatMaximumOperatingFrequency() const {
    return Fixed2(maximumOperatingFrequency_);
}
std::string FrequencyDrive::FormatMinimumOperatingFrequency() const {
    return Fixed2(minimumOperatingFrequency_);
}

std::string FrequencyDrive::FormatAccelerationTime() {
    const auto device = Device();
    return Fixed2(device ? device->GetAccelerationTime() : 0);
}

std::string FrequencyDrive::FormatDecelerationTime() {
    const auto device = Device();
    return Fixed2(device ? device->GetDecelerationTime() : 0);
}
