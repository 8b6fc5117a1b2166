#include "IOBMachine/machine/IOBTavo.h"

#include <algorithm>
#include <ctime>
#include <cwchar>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"

namespace {

int32_t NowSeconds() { return static_cast<int32_t>(std::time(nullptr)); }

}  // namespace

IOBTavo& IOBTavo::Instance() {
    static IOBTavo* instance = new IOBTavo();
    return *instance;
}

IOBTavo::IOBTavo() {
    std::wcscpy(firmwareVersion_, L"n/a");
    lastXRayCheckTime_ = NowSeconds();
}

IOBTavo::~IOBTavo() { CloseBoard(); }

bool IOBTavo::OpenBoard(MachineConfig* config) {
    ready_ = false;
    acquisitionRunning_ = false;
    lostDMACycles_ = 0;
    std::fill(std::begin(reservedCounts_), std::end(reservedCounts_), 0);

    // The library reports through the program's own log lines and numbered events.
    TavoIfc* board = TavoIfc::CreateObject(TraceSink, EventSink);
    if (!board) return false;
    board_ = board;
    calculatedLineTime_ = 0.0;
    ReportStartupStatus(L"Initializing Hardware");
    if (InitializeAcquisition(config) != 0) {
        // An opened board that could not be brought up is not used: the machine then runs
        // as it does without one instead of driving an unprogrammed board.
        TraceText("ERROR: IOBTavo: acquisition board found but it could not be initialized, "
                  "proceeding without it!");
        CloseBoard();
        return false;
    }
    ReadFirmwareVersion();
    return true;
}

int IOBTavo::InitializeAcquisition(MachineConfig* config) {
    ClearEvent(EVENT_LEFT_LOUVER_PLATE_PARITY);
    ClearEvent(EVENT_RIGHT_LOUVER_PLATE_PARITY);
    config_ = config;
    ClearBoardEvents();
    if (!board_) return kNoDevice;
    // Programming the board and its detector from the configuration is not part of this
    // build; the board is never reported ready without it.
    return kNoDevice;
}

void IOBTavo::CloseBoard() {
    ready_ = false;
    if (board_) {
        board_->DestroyObject();
        board_ = nullptr;
        TraceText("TAVO DriverHandle closed.");
    }
}

void IOBTavo::ClearBoardEvents() {
    for (int code :
         {EVENT_ACQUISITION_HARDWARE_INIT_FAILED, EVENT_DMA_BUFFER_TOO_SMALL, EVENT_DMA_READ_ERROR,
          EVENT_DMA_PROGRAMMING_ERROR, EVENT_DMA_CABLE_COMPENSATION_FAILED,
          EVENT_ACQUISITION_HARDWARE_PROGRAMMING_FAILED,
          EVENT_ACQUISITION_TIMING_PROGRAMMING_FAILED, EVENT_DETECTOR_CONNECTION_ERROR})
        ClearEvent(code);
}

int IOBTavo::WriteIobA0() {
    lastWrittenSelect_ = static_cast<int>(iobA0_ >> 28);
    return static_cast<int>(board_->WriteIobA(iobA0_));
}

int IOBTavo::SetRunOutput(bool on) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    iobA0_ = on ? (iobA0_ | (1u << 12)) : (iobA0_ & ~(1u << 12));
    runOutput_ = on;
    return WriteIobA0();
}

// Reserved outputs are shared: each user switches on and off for itself, and the output
// stays on while any user still holds it.
int IOBTavo::SetReservedOutN(int n, bool on) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    int& count = reservedCounts_[n - 1];
    count += on ? 1 : -1;
    const uint32_t bit = 1u << (19 + n);
    iobA0_ = count != 0 ? (iobA0_ | bit) : (iobA0_ & ~bit);
    return WriteIobA0();
}

int IOBTavo::SetReservedOut(int pin, bool on) {
    if (pin < 1 || pin > 4) {
        TraceFormat("ERROR: IOBTavo: SetReservedOut: Unknown output pin %d!", pin);
        return -1;
    }
    return SetReservedOutN(pin, on);
}

int IOBTavo::GetReservedOut(int pin) {
    if (pin < 1 || pin > 4) {
        TraceFormat("ERROR: IOBTavo: GetReservedOut: Unknown output pin %d!", pin);
        return -1;
    }
    return (iobA0_ >> (19 + pin)) & 1u;
}

void IOBTavo::SetPhotoEyeWiring(int mask) {
    if (!board_) return;
    plat::CriticalSectionLock guard(lock_);
    lastWrittenSelect_ = 8;
    board_->WriteIobA(0x80000000u | (static_cast<uint32_t>(mask) & 0x0FFFFFFFu));
}

int IOBTavo::SetConveyorDirection(uint32_t on, uint32_t off) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    if (iobA0_ & off) {
        iobA0_ &= ~(on | off);
        if (const int result = WriteIobA0()) return result;
    }
    iobA0_ |= on;
    return WriteIobA0();
}

int IOBTavo::ConveyorForward() { return SetConveyorDirection(1u << 15, 1u << 16); }

int IOBTavo::ConveyorReverse() { return SetConveyorDirection(1u << 16, 1u << 15); }

int IOBTavo::ConveyorStop() {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    iobA0_ &= ~((1u << 15) | (1u << 16));
    return WriteIobA0();
}

int IOBTavo::GetBEPsPerSec() {
    if (!board_) return 0;
    uint32_t pulses = 0;
    const uint32_t result = board_->GetBEPsPerSec(pulses);
    if (result != 0) {
        TraceFormat("ERROR: GetBEPsPerSec returned error code %d!", static_cast<int>(result));
        return 0;
    }
    return static_cast<int>(pulses);
}

int IOBTavo::SetTimeStampSource(int source) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->SetTimeStampSource(source));
}

int IOBTavo::SetEncoderMode(int mode) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->SetEncoderMode(static_cast<uint32_t>(mode)));
}

int IOBTavo::SetEncoderDirection(int direction) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->SetEncoderDirection(static_cast<uint32_t>(direction)));
}

int IOBTavo::WriteZjwField(uint32_t& shadow, uint32_t mask, uint32_t value) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    shadow = (shadow & ~mask) | (value & mask);
    const int result = static_cast<int>(board_->WriteZjwA(shadow));
    BusyWaitMilliseconds(1.0);
    return result;
}

int IOBTavo::SetLowThresBEPulses(int pulses) {
    return WriteZjwField(zjwA7_, 0xFFFFu, static_cast<uint32_t>(pulses));
}

int IOBTavo::SetHighThresBEPulses(int pulses) {
    return WriteZjwField(zjwA8_, 0xFFFFu, static_cast<uint32_t>(pulses));
}

int IOBTavo::ReadZjwA(int& which) {
    which = -1;
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    uint32_t word = 0;
    const uint32_t result = board_->ReadZjwA(word);
    if (result != 0) return static_cast<int>(result);
    const uint32_t select = word >> 28;
    if (select == 9) {
        zjwStatus9_ = word;
        which = 9;
    } else if (select <= 11) {
        zjwStatus0_ = word;
        which = 0;
    }
    return 0;
}

void IOBTavo::ForceShutter(int shutter, int mode) {
    if (!board_ || shutter < 0 || shutter > 1) return;
    plat::CriticalSectionLock guard(lock_);
    const uint32_t open = 1u << (2 * shutter);
    const uint32_t closed = open << 1;
    if (mode == 2 && shutterHold_[shutter]) mode = 0;
    if (mode == 3) shutterHold_[shutter] = true;
    if (mode == 4) shutterHold_[shutter] = false;
    switch (mode) {
    case 0:
    case 3: zjwA0_ = (zjwA0_ | open) & ~closed; break;
    case 1: zjwA0_ = (zjwA0_ | closed) & ~open; break;
    case 2:
    case 4: zjwA0_ &= ~(open | closed); break;
    default: break;
    }
    board_->WriteZjwA(zjwA0_);
    BusyWaitMilliseconds(1.0);
}

void IOBTavo::ReadShutterAPortReg0() {
    if (!board_) return;
    plat::CriticalSectionLock guard(lock_);
    int which = -1;
    ReadZjwA(which);
    if (which == 0) return;
    board_->WriteZjwA(zjwA0_);
    BusyWaitMilliseconds(1.0);
    ReadZjwA(which);
    if (which != 0) TraceText("ERROR: IOBTavo::ReadShutterAPortReg0: Unable to read register 0!");
}

// The detector object of the detector families arrives with the acquisition start-up;
// until then there is none to forward to.
void IOBTavo::SetDetectorGain(int level) { (void)level; }

void IOBTavo::SetDetectorAdjustmentMode(int mode) { (void)mode; }

DetectorStatusLog* IOBTavo::GetDetectorStatusLog() const { return nullptr; }

void IOBTavo::ReadFirmwareVersion() {
    if (!board_) return;
    plat::CriticalSectionLock guard(lock_);
    board_->GetFirmwareVersion(firmwareVersion_, 80);
}

int IOBTavo::GetRemainingWarmupTime() {
    if (!dynamicConfirmationDelay_) return confirmationDelay_;
    const int32_t now = NowSeconds();
    int remaining = IsXRayOutputOn() ? remainingWarmupTime_ - (now - lastXRayOnTime_)
                                     : remainingWarmupTime_ + (now - lastXRayOffTime_);
    return std::max(std::min(remaining, confirmationDelay_), 60);
}
