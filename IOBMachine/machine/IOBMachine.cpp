#include "IOBMachine/machine/IOBMachine.h"

#include <atomic>
#include <cmath>
#include <new>

#include "Base/LogFolder.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/KYDetectorF01.h"
#include "IOBMachine/detectors/KYDetector.h"
#include "IOBMachine/detectors/KLDetector.h"
#include "IOBMachine/detectors/QDDetector.h"
#include "IOBMachine/detectors/KYDetectorF5.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "IOBMachine/machine/DemoAcquisition.h"
#include "IOBMachine/machine/IOBTavoWithGeneratorIfc.h"
#include "IOBMachine/devices/MarqueeConnection.h"
#include "IOBMachine/devices/RFIDPlateCodeReader.h"
#include "IOBMachine/machine/RejectBinLock.h"
#include "IOBMachine/peripherals/DemoCalibShutter.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "platform/sync/NamedSync.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"
#include "IOBMachine/machine/RadShutter.h"
#include "IOBMachine/peripherals/QDGenerator.h"
#include "IOBMachine/peripherals/SpellmanGenerator.h"
#include "IOBMachine/machine/TimedOutputList.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"

namespace {

IOBMachine* g_machine = nullptr;
// Set while the core holds the machine: it keeps a pointer to it until its own end.
std::atomic<bool> g_machineHeld{false};
// Set by the first product switch of the process.
bool g_settingsSwitched = false;

constexpr wchar_t kMachineIniName[] = L"machine.ini";

std::wstring WithBackslash(const std::wstring& folder) {
    std::wstring f = folder;
    if (!f.empty() && f.back() != L'\\') f.push_back(L'\\');
    return f;
}

}  // namespace

// --- process-wide functions -------------------------------------------------------

void CreateMachine(const std::wstring& folder) {
    if (g_machine) return;
    RegisterZVDetectorClass();
    RegisterKYDetectorF5Class();
    RegisterKYDetectorF01Class();
    RegisterKYDetectorClass();
    RegisterQDDetectorClasses();
    RegisterKLDetectorClasses();
    try {
        g_machine = new IOBMachine(folder);
    } catch (const std::bad_alloc&) {
        g_machine = nullptr;
        TraceText("ERROR: Machine: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    g_machine->Initialize();
}

void HoldMachine(bool hold) { g_machineHeld = hold; }

void DeleteMachine() {
    if (g_machineHeld) {
        TraceText("ERROR: Machine: not deleted, the core still uses it.");
        return;
    }
    IOBMachine* machine = g_machine;
    g_machine = nullptr;
    delete machine;
}

Machine* GetMachine() { return g_machine; }

bool IsBoardReady(Machine* machine) {
    IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    return board && board->IsReady();
}

// --- life ---------------------------------------------------------------------------

IOBMachine::IOBMachine(const std::wstring& folder)
    : folder_(WithBackslash(folder)), config_(WithBackslash(folder)),
      rejecter_(this, &IOBTavo::Instance()) {
    machineIni_ = GetIniManager(folder_)->OpenFile(folder_ + kMachineIniName, this);
}

IOBMachine::~IOBMachine() {
    TimedOutputList::Instance().Clear();
    Shutdown();
    delete calibShutter_;
    calibShutter_ = nullptr;
    if (machineIni_) GetIniManager()->ReleaseFile(folder_ + kMachineIniName, this);
    machineIni_ = nullptr;
    TraceText("IOBMachine terminated.");
}

void IOBMachine::Initialize() {
    IOBTavo& board = IOBTavo::Instance();
    if (!board.OpenBoard(&config_)) {
        TraceText("Unable to open driver handle. Is KXAcq.sys started?");
        TraceText("Close this program, open DOS box and enter \"net start KXAcq\"");
        // The driver here is a process that serves the board in the runtime folder.
        TraceFormat("On this system: start the board's driver process (KXAcqWdm, or Tavo3 for a "
                    "TAVO3 board) with its board library; it serves the board in %s/devices "
                    "(on the simulated board: scripts/kxacq-sim start or scripts/tavo3-sim start).",
                    plat::RuntimeFolder().c_str());
        TraceText("Then restart this program..");
        TraceText("Otherwise we proceed in Demo-Mode !");
        RaiseEvent(EVENT_NO_MACHINE_HARDWARE);
    }
    ClearEvent(EVENT_NORVO_GENERATOR_COMMUNICATION);
    ClearEvent(EVENT_NORVO_GENERATOR_NOT_REACHABLE);

    if (board.IsReady()) {
        // Generator types 5 to 15 are the generator board, 16 the TCP generator; any other
        // value switches the X-rays through the board's own outputs. Both devices switch the
        // board's enable output along with them.
        const int type = config_.GetGeneratorType();
        auto* builtIn = static_cast<IOBTavoWithGeneratorIfc*>(&board);
        if (type >= 5 && type <= 15) {
            QDGenerator::Settings settings;
            settings.generatorValue = type;
            settings.verbose = config_.IsGeneratorVerbose();
            settings.detectorFamily = config_.GetDetectorFamily();
            settings.configuredKVMA = [this](double& kV, double& mA) {
                kV = config_.GetVoltage();
                mA = config_.GetCurrent();
            };
            ownedGenerator_ = std::make_unique<QDGenerator>(builtIn, settings);
            generator_ = ownedGenerator_.get();
        } else if (type == 16) {
            SpellmanGenerator::Settings settings;
            settings.ipAddress = config_.GetGeneratorIPAddress();
            settings.port = static_cast<uint16_t>(config_.GetGeneratorPort());
            settings.verbose = config_.IsGeneratorVerbose();
            const std::wstring logFolder = LogFolder();
            if (!logFolder.empty()) settings.logFolder = plat::NativePath(logFolder);
            ownedGenerator_ = std::make_unique<SpellmanGenerator>(
                    builtIn, [builtIn] { return builtIn->GetInputB19() != 0; }, settings);
            generator_ = ownedGenerator_.get();
        } else {
            generator_ = builtIn;
        }
        CreateCalibShutter();
        CreateFrequencyDrive();
        if (frequencyDrive_) frequencyDrive_->ApplyNominalFrequency(config_.GetBeltFrequency());
        if (generator_) generator_->SetKVMA(config_.GetVoltage(), config_.GetCurrent());
    }

    if (board.IsReady()) CreateRejectBinLock();
    CreateBatchQueueManager();
    CreateMarquee();
    CreatePlateCodeReader();

    if (!board.IsReady()) {
        // Demo mode: no board devices; the demo acquisition takes the board's place.
        rejecter_.SetPhotoEye(false, 0);
        try {
            demo_ = new DemoAcquisition();
        } catch (const std::bad_alloc&) {
            TraceText("ERROR: Could not create DemoAcquisition!");
            RaiseEvent(EVENT_DEMOACQUISITION_STARTUP_PROBLEM);
            return;
        }
        demo_->Start(folder_, config_);
        return;
    }

    lineAcquisition_.ClearStopRequest();
    try {
        lineAcquisition_.Initialize(&config_, &board, generator_);
    } catch (...) {
        TraceText("ERROR: IOBMachine: Could not create line acquisition!");
        if (EventSink) EventSink(28, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
        board.ClearReadyFlag();
        return;
    }
    lineAcquisition_.SetCalibShutterPresent(calibShutter_ != nullptr);
    rejecter_.Initialize();
    rejecter_.SetVerifyErrorOutput(config_.IsRejectVerifyErrorOutput());
    inkjetPrinter_.ClearQueue();
    if (calibShutter_ && !calibShutterStarted_) {
        calibShutter_->Start();
        calibShutterStarted_ = true;
    }

    board.ReadShutterAPortReg0();
    const int revision = static_cast<int>((board.GetShutterStatus0() >> 24) & 0xF);
    const unsigned source = config_.GetTimestampSource();
    if (revision >= 1 && revision <= 3 && source == 1) {
        TraceFormat("NOTE: ZJW-Board FPGA Revision %d", revision);
        zjwBoardPresent_ = true;
    }
    switch (source) {
    case 0: TraceText("Using hardware counter as timestamp source."); break;
    case 1:
        if (zjwBoardPresent_)
            TraceText("Using ZJW board as timestamp source.");
        else
            TraceText("ERROR: ZJW board not connected, cannot be used as timestamp source! Choose "
                      "a different timestamp source or connect an ZJW board!");
        break;
    case 2: TraceText("Using encoder interface as timestamp source."); break;
    default: break;
    }
    board.SetTimeStampSource(static_cast<int>(source));
    board.SetEncoderMode(static_cast<int>(config_.GetEncoderMode()));
    board.SetEncoderDirection(static_cast<int>(config_.GetEncoderDirection()));
    if (!radShutter_ && zjwBoardPresent_ && machineIni_ &&
        machineIni_->GetKeyCount(L"RadShutter") > 0) {
        std::wstring file = machineIni_->ReadString(L"RadShutter",
                                                    machineIni_->GetKeyName(L"RadShutter", 0), L"");
        if (!file.empty() && !plat::IsAbsolutePath(file)) file = folder_ + file;
        radShutter_ = new (std::nothrow) RadShutter(file, board, config_);
    }
    if (source == 1 || source == 2) SetMinimalBeltSpeedHysteresis();

    stateMachine_.Reset();
    stateMachine_.SetCalibShutter(calibShutter_, stepperCalibShutter_);
    // Before the control threads start: their pollers read both.
    stateMachine_.SetRadShutter(radShutter_);
    stateMachine_.SetZjwBoardPresent(zjwBoardPresent_);
    stateMachine_.Initialize(&config_, &lineAcquisition_, GetRejecter(), &board, generator_,
                             GetInkjetPrinter(), frequencyDrive_);
    controlInitialized_ = true;

    const int wiring = config_.GetPhotoEyeWiring();
    for (int i = 0; i < 5; ++i) {
        if (i > 0) plat::Sleep(10);
        board.SetPhotoEyeWiring(wiring);
    }
    // The acquisition photo eyes sit on wiring bits 0, 3, 6 and 8.
    const int eyes = (wiring & 1) | ((wiring >> 2) & 2) | ((wiring >> 4) & 4) | ((wiring >> 5) & 8);
    rejecter_.SetPhotoEye(eyes != 0, eyes);
}

void IOBMachine::CreateRejectBinLock() {
    if (rejectBinLock_ || !machineIni_ || machineIni_->GetKeyCount(L"RejectBinLock") <= 0) return;
    std::wstring file = machineIni_->ReadString(L"RejectBinLock",
                                                machineIni_->GetKeyName(L"RejectBinLock", 0), L"");
    if (file.empty()) return;
    if (!plat::IsAbsolutePath(file)) file = folder_ + file;
    rejectBinLock_ = new (std::nothrow) RejectBinLock(file, this);
}

// The servo shutter is preferred, then the stepper; a listed stepper section keeps the demo
// shutter from standing in for real hardware.
void IOBMachine::CreateCalibShutter() {
    stepperCalibShutter_ = false;
    if (calibShutter_ || !machineIni_) return;
    const int servoKeys = machineIni_->GetKeyCount(L"GVCalibShutterServo");
    const int stepperKeys = machineIni_->GetKeyCount(L"MDriveCalibShutterStepper");
    auto firstValue = [this](const wchar_t* section) {
        return std::wstring(
                machineIni_->ReadString(section, machineIni_->GetKeyName(section, 0), L""));
    };
    if (servoKeys > 0) {
        std::wstring file = firstValue(L"GVCalibShutterServo");
        if (!file.empty()) {
            if (!plat::IsAbsolutePath(file)) file = folder_ + file;
            try {
                calibShutter_ = new GVCalibShutterServo(file);
            } catch (...) {
                TraceText("ERROR: IOBMachine: Unknown exception in GVCalibShutterServo!");
                if (EventSink)
                    EventSink(39, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
                calibShutter_ = nullptr;
            }
        }
    }
    if (!calibShutter_ && stepperKeys > 0) {
        std::wstring file = firstValue(L"MDriveCalibShutterStepper");
        if (!file.empty()) {
            if (!plat::IsAbsolutePath(file)) file = folder_ + file;
            calibShutter_ = new (std::nothrow) MDriveCalibShutter(file);
            stepperCalibShutter_ = calibShutter_ != nullptr;
        }
    }
    if (calibShutter_ || !(servoKeys > 0 || stepperKeys == 0)) return;
    if (machineIni_->GetKeyCount(L"DemoShutter") <= 0 || firstValue(L"DemoShutter").empty()) return;
    calibShutter_ = new (std::nothrow) DemoCalibShutter();
    DemoCalibShutter::SetTravel(machineIni_->ReadDouble(L"DemoShutter", L"StepsPerTick", 1.0),
                                machineIni_->ReadDouble(L"DemoShutter", L"Travel", 1875.0));
}

void IOBMachine::CreateFrequencyDrive() {
    if (frequencyDrive_ || !machineIni_ || machineIni_->GetKeyCount(L"FrequencyDrive") <= 0) return;
    std::wstring file = machineIni_->ReadString(L"FrequencyDrive",
                                                machineIni_->GetKeyName(L"FrequencyDrive", 0), L"");
    if (file.empty() || !FrequencyDrive::IniPathInFolder(folder_, file, file)) return;
    TraceText("NOTE: Frequency Drive configured. Trying to create Frequency Drive.");
    try {
        frequencyDrive_ = new FrequencyDrive(file, this);
        if (!frequencyDrive_->InitAndApplyFrequencyReference())
            TraceText("ERROR: IOBMachine: Error during initialization of the Frequency Drive!");
    } catch (const std::bad_alloc&) {
        delete frequencyDrive_;
        frequencyDrive_ = nullptr;
        TraceText("ERROR: IOBMachine: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    } catch (...) {
        delete frequencyDrive_;
        frequencyDrive_ = nullptr;
        TraceText("ERROR: IOBMachine: Unknown exception in FrequencyDrive!");
        if (EventSink)
            EventSink(EVENT_FREQUENCY_DRIVE_ERROR, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
                      nullptr);
    }
}

namespace {
IOBMachine::BatchQueueManagerCreate g_createBatchQueue = nullptr;
IOBMachine::BatchQueueManagerDelete g_deleteBatchQueue = nullptr;
}  // namespace

void IOBMachine::RegisterBatchQueueManager(BatchQueueManagerCreate create,
                                           BatchQueueManagerDelete destroy) {
    g_createBatchQueue = create;
    g_deleteBatchQueue = destroy;
}

void IOBMachine::CreateBatchQueueManager() {
    const std::wstring file = DeviceFile(L"BatchQueueManager");
    if (file.empty()) {
        DeleteBatchQueueManager();  // the section is gone
        return;
    }
    if (!g_createBatchQueue || !g_deleteBatchQueue) return;
    plat::CriticalSectionLock guard(batchQueueLock_);
    if (batchQueueManager_) return;
    TraceText("NOTE: BatchQueueManager configured. Try to create it...");
    try {
        batchQueueManager_ = g_createBatchQueue(file, this);
        ownsBatchQueueManager_ = batchQueueManager_ != nullptr;
    } catch (const std::bad_alloc&) {
        batchQueueManager_ = nullptr;
        TraceText("ERROR: IOBMachine: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    } catch (...) {
        batchQueueManager_ = nullptr;
        TraceText("ERROR: IOBMachine: Unknown exception in BatchQueueManager!");
    }
}

void IOBMachine::DeleteBatchQueueManager() {
    plat::CriticalSectionLock guard(batchQueueLock_);
    if (!ownsBatchQueueManager_) return;  // handed in from outside
    if (batchQueueManager_ && g_deleteBatchQueue) g_deleteBatchQueue(batchQueueManager_);
    batchQueueManager_ = nullptr;
    ownsBatchQueueManager_ = false;
}

std::wstring IOBMachine::DeviceFile(const wchar_t* section) const {
    if (!machineIni_ || machineIni_->GetKeyCount(section) <= 0) return {};
    std::wstring file = machineIni_->ReadString(section, machineIni_->GetKeyName(section, 0), L"");
    if (!file.empty() && !plat::IsAbsolutePath(file)) file = folder_ + file;
    return file;
}

void IOBMachine::CreateMarquee() {
    const std::wstring file = DeviceFile(L"MarqueeConnection");
    if (file.empty() || marquee_) return;
    try {
        marquee_ = new MarqueeConnection(file);
    } catch (const std::bad_alloc&) {
        marquee_ = nullptr;
        TraceText("ERROR: IOBMachine: MarqueeConnection: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
}

void IOBMachine::CreatePlateCodeReader() {
    IOBTavo& board = IOBTavo::Instance();
    board.SetPlateCodeReader(nullptr);
    const std::wstring file = DeviceFile(L"RFIDPlateCodeReader");
    if (file.empty() || rfidReader_) return;
    try {
        rfidReader_ = new RFIDPlateCodeReader(file);
        board.SetPlateCodeReader(rfidReader_);
    } catch (const std::bad_alloc&) {
        rfidReader_ = nullptr;
        TraceText("ERROR: IOBMachine: mRFIDPlateCodeReader: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
}

void IOBMachine::Shutdown() {
    IOBTavo& board = IOBTavo::Instance();
    if (board.IsReady() || controlInitialized_) {
        lineAcquisition_.RequestStop();
        stateMachine_.Shutdown();
        controlInitialized_ = false;
        rejecter_.Shutdown();
        lineAcquisition_.ReleaseBuffers();
    }
    // The built-in generator is the board object itself; a device generator is ours.
    generator_ = nullptr;
    ownedGenerator_.reset();
    if (demo_) {
        demo_->Stop();
        delete demo_;
        demo_ = nullptr;
    }
    ClearEvent(EVENT_RADIATION_SHUTTER_HARDWARE_PROBLEM);
    DeleteBatchQueueManager();  // switches its alarm off while the board is open
    delete radShutter_;
    radShutter_ = nullptr;
    delete frequencyDrive_;
    frequencyDrive_ = nullptr;
    delete marquee_;
    marquee_ = nullptr;
    // The servo survives a reconfiguration while machine.ini lists it: homing it again on
    // every product switch would move it for nothing.
    if (!machineIni_ || machineIni_->GetKeyCount(L"GVCalibShutterServo") <= 0) {
        delete calibShutter_;
        calibShutter_ = nullptr;
        calibShutterStarted_ = false;
    }
    delete rejectBinLock_;
    rejectBinLock_ = nullptr;
    board.SetPlateCodeReader(nullptr);
    delete rfidReader_;
    rfidReader_ = nullptr;
    config_.SetRemainingWarmupTimeInSec(board.GetRemainingWarmupTime());
    config_.SetLastXRayOffTime(board.GetLastXRayOffTime());
    board.CloseBoard();
    zjwBoardPresent_ = false;
}

// A save of machine.ini by the machine's own configuration is no change for the machine.
void IOBMachine::OnIniFileChanged(IniFile* /*file*/, void* context) {
    if (context == &config_) return;
    Reconfigure();
}

void IOBMachine::ReloadConfiguration() { Reconfigure(); }

void IOBMachine::Reconfigure() {
    const LineCallbackPair kept = SetLineCallback(nullptr, 0);
    Shutdown();
    config_.Read();
    Initialize();
    SetLineCallback(kept.callback, kept.user);
    RequestNormalization();
}

void IOBMachine::SwitchTimedOutput(int output, bool on) {
    IOBTavo& board = IOBTavo::Instance();
    switch (output) {
    case 1: board.SetReservedOut1(on); break;
    case 2: board.SetReservedOut2(on); break;
    case 3: board.SetReservedOut3(on); break;
    case 4: board.SetReservedOut4(on); break;
    default: break;
    }
}

// --- state machine requests -----------------------------------------------------

void IOBMachine::PostStateEvent(int event) { stateMachine_.PostEvent(event); }

void IOBMachine::RequestStart() { stateMachine_.StartDiagnosticAcquisition(); }

void IOBMachine::RequestStop() { stateMachine_.StopDiagnosticAcquisition(); }

void IOBMachine::RequestNormalization(int /*arg*/) { PostStateEvent(64); }

void IOBMachine::RequestDetectorCompensation(int /*arg*/) { PostStateEvent(62); }

void IOBMachine::RequestCalibration(int /*a*/, int /*b*/) { PostStateEvent(63); }

void IOBMachine::RequestValidation(int /*a*/, int /*b*/) {
    stateMachine_.ValidationOnly = true;
    PostStateEvent(63);
}

void IOBMachine::SetQualityTest(bool on) { stateMachine_.SetQualityTest(on); }

void IOBMachine::SetQualityTestMode(int mode) { stateMachine_.SetQualityTestMode(mode); }

int IOBMachine::GetQualityTestMode() { return stateMachine_.GetQualityTestMode(); }

plat::EventObject& IOBMachine::GetCalibrationStepEvent() {
    return stateMachine_.GetCalibrationStepEvent();
}

bool IOBMachine::HasCalibrationSucceeded() { return stateMachine_.CalibrationValid; }

void IOBMachine::SetPhantomRepeats(int repeats) { stateMachine_.PhantomRepeats = repeats; }

void IOBMachine::SetLowPhantomFirst(int lowFirst) { stateMachine_.LowPhantomFirst = lowFirst; }

void IOBMachine::ContinueCalibration(int /*a*/, int /*b*/) { PostStateEvent(18); }

void IOBMachine::AbortCalibration(int /*a*/, int /*b*/) { PostStateEvent(17); }

bool IOBMachine::AreServiceButtonsAllowed() { return stateMachine_.AreServiceButtonsAllowed(); }

void IOBMachine::ConfirmServiceButtonsLocked() { stateMachine_.ServiceButtonsLocked = true; }

bool IOBMachine::AreCalibrationButtonsAllowed() { return stateMachine_.CalibrationButtonsAllowed; }

void IOBMachine::ConfirmCalibrationButtonsLocked() {
    stateMachine_.CalibrationButtonsLocked = true;
}

void IOBMachine::SwitchXRays(bool on, int /*a*/, int /*b*/) { PostStateEvent(on ? 66 : 65); }

// --- configuration and board ------------------------------------------------------

MachineConfig* IOBMachine::GetMachineConfig() { return &config_; }

void IOBMachine::SetUseNormalization(bool on) { lineAcquisition_.SetUseNormalization(on); }

int* IOBMachine::GetBadDiodeFlags() { return lineAcquisition_.GetBadDiodeFlags(); }

int IOBMachine::GetLostDMACycles() { return IOBTavo::Instance().GetLostDMACycles(); }

void IOBMachine::SetRunOutput(bool on) {
    IOBTavo& board = IOBTavo::Instance();
    if (board.IsReady()) board.SetRunOutput(on);
}

void IOBMachine::ExecLifCommand(int command, int a, int b) {
    if (IOBTavo::Instance().IsReady() && lineAcquisition_.IsInitialized())
        lineAcquisition_.ExecLifCommand(command, a, b);
}

void IOBMachine::SetGainLevel(int level, int /*arg*/) {
    IOBTavo& board = IOBTavo::Instance();
    if (!board.IsReady()) return;
    if (config_.GetDetectorFamily() != MachineConfig::kFamilyLif) {
        board.SetDetectorGain(level);
        return;
    }
    PostStateEvent(10);
    if (level <= 8) {
        for (int i = 0; i < config_.GetPixelCount(); ++i) config_.SetPixelGain(i, level - 1);
        config_.CommitSensorGainFile();
        if (lineAcquisition_.IsInitialized()) lineAcquisition_.SetGains(nullptr);
    } else if (level <= 12 && lineAcquisition_.IsInitialized()) {
        lineAcquisition_.CalcPirelle4AutoGain(level - 9);
    }
    PostStateEvent(9);
}

LineCallbackPair IOBMachine::SetLineCallback(LineCallbackFn callback, uint64_t user) {
    if (!IOBTavo::Instance().IsReady()) {
        if (demo_) return demo_->SetLineCallback(callback, user);
        return LineCallbackPair{};  // no board and no demo acquisition: nothing stored
    }
    return stateMachine_.SetLineCallback(callback, user);
}

IOBTavo* IOBMachine::GetIOBTavo() { return &IOBTavo::Instance(); }

Generator* IOBMachine::GetGenerator() { return generator_; }

CalibShutter* IOBMachine::GetCalibShutter() { return calibShutter_; }

RadShutter* IOBMachine::GetRadShutter() { return radShutter_; }

bool IOBMachine::HasRadShutter() { return radShutter_ != nullptr; }

FrequencyDrive* IOBMachine::GetFrequencyDrive() { return frequencyDrive_; }

Rejecter* IOBMachine::GetRejecter() { return &rejecter_; }

InkjetPrinter* IOBMachine::GetInkjetPrinter() { return &inkjetPrinter_; }

RejectBinLock* IOBMachine::GetRejectBinLock() { return rejectBinLock_; }

MarqueeConnection* IOBMachine::GetMarqueeConnection() { return marquee_; }

DetectorStatusLog* IOBMachine::GetDetectorStatusLog() {
    return IOBTavo::Instance().GetDetectorStatusLog();
}

BatchQueueManager* IOBMachine::GetBatchQueueManager() { return batchQueueManager_; }

plat::CriticalSection& IOBMachine::GetBatchQueueLock() { return batchQueueLock_; }

void IOBMachine::SetBatchQueueManager(BatchQueueManager* manager) {
    plat::CriticalSectionLock guard(batchQueueLock_);
    batchQueueManager_ = manager;
}

// The fault lamp counters count only while the machine control drives a board.
void IOBMachine::BeginFaultBlink() { stateMachine_.ChangeFaultCounters(2); }
void IOBMachine::EndFaultBlink() { stateMachine_.ChangeFaultCounters(3); }
void IOBMachine::BeginFault() { stateMachine_.ChangeFaultCounters(0); }
void IOBMachine::EndFault() { stateMachine_.ChangeFaultCounters(1); }

void IOBMachine::SetExpectedPlateCode(int code) { stateMachine_.ExpectedPlateCode = code; }

bool IOBMachine::IsSafetyInputLow() { return stateMachine_.SafetyInputLow; }

void IOBMachine::SetEmergencyStopFlag(bool on) { stateMachine_.EmergencyStopFlag = on; }

int IOBMachine::GetMachineStatus() { return stateMachine_.MachineStatus; }

bool IOBMachine::IsRunning() { return stateMachine_.Running; }

bool IOBMachine::IsZjwBoardPresent() { return zjwBoardPresent_; }

bool IOBMachine::IsDemoMode() { return !IOBTavo::Instance().IsReady(); }

bool IOBMachine::HasExternalTimestamps() {
    const unsigned source = config_.GetTimestampSource();
    return source == 1 || source == 2;
}

void IOBMachine::ApplyProductSettings(const MachineSettings& product) {
    const bool changed = config_.SelectMachineSettings(product);
    if (!changed && g_settingsSwitched) return;
    g_settingsSwitched = true;
    ReloadConfiguration();
    const MachineSettings& active = config_.GetActiveMachineSettings();
    TraceFormat("NOTE: Machine settings switched to: kV: %.1f, mA: %.1f, LineTime: %d us, Gain: "
                "%d, VFD Freq: %.1f Hz",
                active.Voltage, active.Current, active.LineTime, config_.GetLSGain(),
                active.NominalFrequency);
}

void IOBMachine::SetBeltSpeed(double hz) { config_.SetBeltFrequency(hz); }

void IOBMachine::SetVoltage(double kV) { config_.SetVoltage(kV); }

void IOBMachine::SetCurrent(double mA) { config_.SetCurrent(mA); }

bool IOBMachine::AreMachineSettingsActive() { return config_.AreMachineSettingsActive(); }

void IOBMachine::PulseOutputDelayed(int output, int delayMs, int durationMs) {
    TimedOutputList& list = TimedOutputList::Instance();
    const uint64_t on = TimedOutputList::Now() + static_cast<uint64_t>(delayMs) * 10000u;
    const uint64_t off = on + static_cast<uint64_t>(durationMs) * 10000u;
    plat::CriticalSectionLock guard(list.Lock());
    list.Insert(on, output, true);
    list.Insert(off, output, false);
    list.ArmNext();
}

void IOBMachine::SetPVmax(double pvMax) {
    const double stored = config_.GetPVmax();
    if (pvMax == stored && !std::isnan(pvMax) && !std::isnan(stored)) return;
    config_.SetPVmax(pvMax);
    config_.SaveMachineSettings(false);
    SetMinimalBeltSpeedHysteresis();
}

void IOBMachine::SetMinimalBeltSpeedHysteresis() {
    const double pvMax = config_.GetPVmax();
    if (radShutter_) {
        radShutter_->SetPVmax(pvMax);  // the shutter controller's timing follows PVmax
        return;
    }
    TraceFormat("NOTE: IOBMachine::SetMinimalBeltSpeedHysteresis: PVMax: %f", pvMax);
    const int low = static_cast<int>(pvMax * 0.05 * 0.5);
    const int high = 2 * low;
    IOBTavo& board = IOBTavo::Instance();
    board.SetLowThresBEPulses(low);
    board.SetHighThresBEPulses(high);
    TraceFormat("NOTE: IOBMachine::SetMinimalBeltSpeedHysteresis: LowThresPulses: %d, "
                "HighThresPulses: %d",
                low, high);
}

void IOBMachine::SetEncoderDirection(int direction) {
    if (direction == static_cast<int>(config_.GetEncoderDirection())) return;
    config_.SetEncoderDirection(static_cast<unsigned>(direction));
    config_.SaveMachineSettings(false);
    IOBTavo::Instance().SetEncoderDirection(direction);
}

void IOBMachine::SetEncoderMode(int mode) {
    if (mode == static_cast<int>(config_.GetEncoderMode())) return;
    config_.SetEncoderMode(static_cast<unsigned>(mode));
    config_.SaveMachineSettings(false);
    IOBTavo::Instance().SetEncoderMode(mode);
}

int IOBMachine::SetIOBBatchQueueAlarmSignal(int output, bool on) {
    IOBTavo& board = IOBTavo::Instance();
    switch (output) {
    case 1: return board.SetReservedOut1(on);
    case 2: return board.SetReservedOut2(on);
    case 3: return board.SetReservedOut3(on);
    case 4: return board.SetReservedOut4(on);
    default:
        TraceText("ERROR: IOBMachine::SetIOBBatchQueueAlarmSignal: Invalid IOB output.");
        return -1;
    }
}

InputSignalIfc* IOBMachine::GetInputSignalIfc() { return &stateMachine_; }

void IOBMachine::SetConveyorStopSignal() {
    if (!config_.IsConveyorStopSignalEnabled() || conveyorStopOn_) return;
    conveyorStopOutput_ = config_.GetConveyorStopOutput();
    IOBTavo::Instance().SetReservedOut(conveyorStopOutput_, true);
    conveyorStopOn_ = true;
}

void IOBMachine::ClearConveyorStopSignal() {
    if (!conveyorStopOn_) return;
    IOBTavo::Instance().SetReservedOut(conveyorStopOutput_, false);
    conveyorStopOn_ = false;
}

void IOBMachine::AddStatusListener(StatusListenerFn callback, uint64_t user) {
    stateMachine_.AddStatusListener(callback, user);
}

void IOBMachine::RemoveStatusListener(StatusListenerFn callback) {
    stateMachine_.RemoveStatusListener(callback);
}

void IOBMachine::LogValidationFlags() {
    TraceFormat("NOTE: ValidationOK: %d  CalibrationOK: %d  WarmupAborted: %d",
                stateMachine_.ValidationOK ? 1 : 0, stateMachine_.CalibrationOK ? 1 : 0,
                stateMachine_.WarmupAborted ? 1 : 0);
}

void IOBMachine::SetValidationOK(bool ok) {
    stateMachine_.ValidationOK = ok;
    LogValidationFlags();
}

void IOBMachine::SetCalibrationOK(bool ok) {
    stateMachine_.CalibrationOK = ok;
    LogValidationFlags();
}

void IOBMachine::SetWarmupAborted(bool aborted) {
    stateMachine_.WarmupAborted = aborted;
    LogValidationFlags();
}

void IOBMachine::SetDetectorAdjustmentMode(int mode) {
    IOBTavo::Instance().SetDetectorAdjustmentMode(mode);
}
