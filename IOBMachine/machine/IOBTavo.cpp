/*
 * Drives the machine's input, output and shutter registers, and its line transfer, through the
 * TavoIfc board library. Outputs are kept as shadow words in memory: a setter changes its own bits
 * and sends the whole word, so neighbouring outputs in that word survive. Status reads are stored
 * in the same way, and the getters decode the stored word without going to the board. OpenBoard
 * creates the library object, and InitializeAcquisition then programs the board, opens the
 * detector of the configured family, resets the shadows and finally sets ready_. The shadows are
 * guarded by lock_, which nested calls take again, so it has to be recursive.
 */
#include "IOBMachine/machine/IOBTavo.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cwchar>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/detectors/KYDetectorF01.h"
#include "IOBMachine/detectors/KYDetectorF5.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/devices/RFIDPlateCodeReader.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"

namespace {

int32_t NowSeconds() { return static_cast<int32_t>(std::time(nullptr)); }

uint32_t Select(uint32_t word) { return TavoIfc::RegisterASelect(word); }

// Four code bits and their parity bit hold an odd number of ones.
bool ParityOk(uint32_t code, uint32_t parity) {
    // Code 5 (0101) has two ones, so it passes only with parity bit 1, which makes three. A word
    // of all zeros has no ones and fails, so a dead input is not taken for code 0. Only bit 0 of
    // parity counts, so callers may pass a whole shifted status word.
    int ones = parity & 1u;
    for (int i = 0; i < 4; ++i) ones += (code >> i) & 1u;
    return (ones & 1) != 0;
}

// The two words are each other's complement, with neighbouring bits different, so a stuck or
// bridged data line shows up as some other word.
bool IsTestWord(uint32_t w) { return w == 0x55555555u || w == 0xAAAAAAAAu; }

// Raised with the event text's arguments.
template <typename... Args>
void RaiseEventWith(int code, int flags, Args... args) {
    // Without an event sink the event is dropped silently.
    if (EventSink) EventSink(code, flags, nullptr, nullptr, nullptr, 0, nullptr, args...);
}

}  // namespace

IOBTavo::IOBTavo() {
    // This text stays in place until ReadFirmwareVersion has a board to ask.
    std::wcscpy(firmwareVersion_, L"n/a");
    lastXRayCheckTime_ = NowSeconds();
    acquisitionStartTime_ = NowSeconds();
}

IOBTavo::~IOBTavo() { CloseBoard(); }

// --- start-up and shut-down -------------------------------------------------------------

bool IOBTavo::OpenBoard(MachineConfig* config) {
    // ready_ goes down first and comes up again only at the end of InitializeAcquisition. The
    // result says whether the library object could be created: hardware and detector errors met
    // after that are traced or raised as events and do not turn it to false.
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
    InitializeAcquisition(config);
    ReadFirmwareVersion();
    return true;
}

// Translates the configuration into the library's structure. The structure is emptied first, so
// entries of unused ports and the CalculatedLineTime field do not carry old values. Half pitch,
// dual energy and the cable compensation check are passed on for the Lif family alone; the other
// families also get a fixed 64 words per line instead of the pixel count.
void IOBTavo::FillHardwareConfig(const MachineConfig& config, int lineTime, _HardwareConfig& hw) {
    hw = _HardwareConfig{};
    const bool lif = config.GetDetectorFamily() == MachineConfig::kFamilyLif;
    hw.LinesPerBuf = config.GetLifLinesPerBuffer();
    hw.WordsPerLine = lif ? config.GetPixelCount() : 64;
    hw.LIFClockFrequency = static_cast<int32_t>(config.GetLIFClockFrequency());
    // The clamp also bounds the loop below that fills the per-port arrays.
    hw.NumLIFPorts = std::clamp(config.GetLifBoardCount(), 0, 16);
    hw.ConfigFolder = config.GetConfigFolder();
    hw.VerifyCableCompensation = lif;
    hw.IORate = config.GetIORate();
    hw.LineTime = lineTime;
    hw.LIFSamplingFrequency = static_cast<int32_t>(config.GetLIFSamplingFrequency());
    hw.MaxBoardsOnLIF = static_cast<int32_t>(config.GetMaxBoardsPerLif());
    hw.DoublePixelsPerBoard = lif && config.IsHalfPitch() ? 1 : 0;
    hw.DualEnergy = lif && config.IsDualEnergy() ? 1 : 0;
    for (int i = 0; i < hw.NumLIFPorts; ++i) {
        hw.NumBoardsOnLIF[i] = static_cast<int32_t>(config.GetBoardsOnLif(i));
        hw.ReadoutInverse[i] = static_cast<int32_t>(config.GetReadoutInverse(i));
    }
}

// Changes memory only; the board sees these values with the next write of each word. The words are
// built by RegisterAWord so that each one carries its own register select, which WriteIobAShadow
// relies on.
void IOBTavo::ResetShadows() {
    plat::CriticalSectionLock guard(lock_);
    faultA_ = faultB_ = false;
    for (int i = 0; i < 9; ++i) iobA_[i] = TavoIfc::RegisterAWord(uint32_t(i), 0);
    // The 16-bit field that SetWatchdogTimeout writes starts at its largest value.
    iobA_[3] |= 0xFFFFu;
    iobBOld_ = iobBNew_ = 0;
    verifyStatusOld_ = verifyStatusNew_ = 0;
    // The input word starts with bits 17 to 19 set and keeps this value until ReadIOB delivers a
    // real one.
    inputs_ = 0x000E0000u;
}

// Can be run again on an open board: it replaces the detector and rebuilds the shadows. The order
// matters: the board is initialized before a detector is opened on it, and the shadows are reset
// before the first register write. It returns kNoDevice without a board and otherwise 0, since
// later failures are reported by trace lines and events.
int IOBTavo::InitializeAcquisition(MachineConfig* config) {
    ClearEvent(EVENT_LEFT_LOUVER_PLATE_PARITY);
    ClearEvent(EVENT_RIGHT_LOUVER_PLATE_PARITY);
    config_ = config;
    acquisitionStartTime_ = NowSeconds();
    ClearBoardEvents();
    if (!board_) return kNoDevice;

    family_ = config->GetDetectorFamily();
    configuredLineTime_ = config->GetLineTimeInForce();
    TraceFormat("NOTE: IOBTavo configured line time: %d µs", configuredLineTime_);

    _HardwareConfig hw;
    // hw carries values both ways: the library gets it by pointer, and CalculatedLineTime is read
    // from it after the detector is set up.
    FillHardwareConfig(*config, configuredLineTime_, hw);
    ReportStartupStatus(L"Initializing TAVO");
    const int init = board_->InitializeHardware(&hw);
    if (init != 0)
        TraceFormat("ERROR: mKXTavoAcq->InitializeHardware failed with error %u",
                    static_cast<unsigned>(init));

    // This object owns the detector, so the old one is closed and deleted before a new one is
    // created. The pointer is set to null because the new choice may create none.
    if (detector_) {
        detector_->Close();
        delete detector_;
        detector_ = nullptr;
    }

    const int pixels = config->GetPixelCount();
    const int boxes = static_cast<int>(config->GetDetectorBoxCount());
    const int orientation = static_cast<int>(config->GetDetectorOrientation());
    const bool rightToLeft = !config->IsConveyorLeftToRight();
    const int machineType = config->GetMachineType();
    const bool validMarking = machineType == 17 || machineType == 21;
    const uint8_t energy = config->IsDualEnergy() ? 1 : 0;

    const DetectorChoice choice = ChooseDetector(*config);
    if (choice.cls != DetectorClass::None) {
        ReportStartupStatus(choice.status);
        // A family whose class is not part of the program creates nothing: the detector
        // then counts as not connected.
        detector_ = CreateDetector(*config, choice);
        if (detector_) {
            switch (family_) {
            case MachineConfig::kFamilyQD:
                detector_->SetConnectionKind(choice.cls == DetectorClass::QDDetectorNewQuelix ? 2
                                                                                              : 0);
                break;
            case MachineConfig::kFamilyKY:
                // The serial numbers exist only on this class, so another detector of the family
                // is left as it is.
                if (auto* f5 = dynamic_cast<KYDetectorF5*>(detector_))
                    f5->SetDetectorSerials(config->GetDetectorSerials(), orientation);
                break;
            case MachineConfig::kFamilyKL:
                detector_->SetEnergyMode(energy);
                detector_->SetDetectorIPAddress(config->GetDetectorIPAddress());
                detector_->SetDetectorPort(static_cast<int>(config->GetDetectorPort()));
                detector_->SetLineTime(configuredLineTime_);
                break;
            case MachineConfig::kFamilyPhotonCounting:
                detector_->SetDetectorIPAddress(config->GetDetectorIPAddress());
                // Binning comes from the detector choice, not straight from the configuration, and
                // has to be set before Open like the other settings of this family.
                if (auto* zv = dynamic_cast<ZVDetector*>(detector_)) zv->SetPixelBinning(choice.binning);
                detector_->SetEnergyMode(energy);
                detector_->SetDetectorOrientation(orientation);
                detector_->SetLineTime(configuredLineTime_);
                detector_->SetConveyorRightToLeft(rightToLeft);
                detector_->SetLowThreshold(config->GetLowThreshold());
                detector_->SetHighThreshold(config->GetHighThreshold());
                detector_->SetReverseBoxOrder(rightToLeft);
                detector_->SetValidLineMarking(validMarking);
                // This family is opened here, after its complete set of settings. The common path
                // further down skips it, so it is not opened twice.
                if (!detector_->Open(board_, pixels, boxes)) {
                    TraceText("ERROR: Could not connect to detector");
                    RaiseEventWith(270, EVENT_RAISE);
                }
                break;
            case MachineConfig::kFamilyPellon:
                // A configured address selects connection kind 1, an empty one kind 2.
                detector_->SetConnectionKind(config->GetDetectorIPAddress()[0] != '\0' ? 1 : 2);
                detector_->SetDetectorIPAddress(config->GetDetectorIPAddress());
                detector_->SetDetectorPort(static_cast<int>(config->GetDetectorPort()));
                break;
            default: break;
            }
        }
        // The remaining families are opened first and then get gain, sensitivity and geometry, the
        // reverse of the photon-counting order. A detector that was not created takes the same
        // path as a failed Open and raises event 270.
        if (family_ != MachineConfig::kFamilyPhotonCounting) {
            if (!detector_ || !detector_->Open(board_, pixels, boxes)) {
                TraceText("ERROR: Could not connect to detector");
                RaiseEventWith(270, EVENT_RAISE);
            } else {
                // A refused gain or sensitivity is only traced and the start-up goes on.
                const uint32_t g = detector_->SetGain(config->GetLSGain());
                if (g != 0)
                    TraceFormat("ERROR: Detector: Setting raw gain failed (%d)!",
                                static_cast<int>(g));
                const int sensitivity = static_cast<int>(config->GetSensitivity());
                // A sensitivity of 0 or less means that none is configured, so the detector keeps
                // its own.
                if (sensitivity > 0) {
                    const uint32_t s = detector_->SetSensitivity(sensitivity);
                    if (s != 0)
                        TraceFormat("ERROR: Detector: Setting sensitivity to %d failed (%d)!",
                                    sensitivity, static_cast<int>(s));
                }
                detector_->SetEnergyMode(energy);
                detector_->SetDetectorOrientation(orientation);
                detector_->SetReverseBoxOrder(rightToLeft);
                detector_->SetValidLineMarking(validMarking);
            }
        }
    }

    // From here the line time is checked by family: Lif compares the configured value with the
    // calculated one, KL works out its own minimum, photon counting already has its line time, and
    // the others are given the calculated one.
    calculatedLineTime_ = hw.CalculatedLineTime;
    switch (family_) {
    case MachineConfig::kFamilyLif:
        if (!IsLineTimeReachable(configuredLineTime_, calculatedLineTime_))
            RaiseEventWith(260, EVENT_FLAGS_RAISE, configuredLineTime_,
                           static_cast<double>(static_cast<float>(calculatedLineTime_)));
        break;
    case MachineConfig::kFamilyKL: {
        int boards = config->GetKLNumBoards();
        // With detector type 1 two boards count as one, and an odd board counts in full: 5 boards
        // give 3.
        if (config->GetKLDetectorType() == 1) boards = (boards + 1) / 2;
        // Rounded up, so the minimum is a whole number that is long enough. With 3 boards, 3 *
        // 102.4 + 2.4 + 30.0 is 339.6, which becomes 340: a configured 339 raises event 260 and
        // 340 passes.
        const int minimum = static_cast<int>(std::ceil(boards * 102.4 + 2.4 + 30.0));
        if (configuredLineTime_ < minimum) {
            TraceFormat("ERROR KL: Configured linetime %dus is less than minimum linetime %dus",
                        configuredLineTime_, minimum);
            // A minimum above 100000 is handed to the event text as 0.0 instead of the figure
            // itself.
            RaiseEventWith(260, EVENT_FLAGS_RAISE, configuredLineTime_,
                           minimum > 100000 ? 0.0 : static_cast<double>(minimum));
        } else {
            TraceFormat("KL: Configured linetime: %dus, minimum linetime: %dus",
                        configuredLineTime_, minimum);
        }
        break;
    }
    case MachineConfig::kFamilyPhotonCounting: break;
    default:
        // Adding 0.5 before the cast rounds to the nearest whole value: 499.6 becomes 500, where
        // the cast alone would give 499. Without a detector the step is skipped and no event is
        // raised.
        if (detector_ && detector_->SetLineTime(static_cast<int>(calculatedLineTime_ + 0.5)) != 0)
            RaiseEventWith(198, EVENT_FLAGS_RAISE);
        if (auto* f01 = dynamic_cast<KYDetectorF01*>(detector_))
            f01->SetThTime(config->GetKYF01Threshold());
        break;
    }

    // From here on the register writes start from known shadows; resetting them later would lose
    // what the following lines set.
    ResetShadows();
    for (int index = 13; index <= 16; ++index) WriteIndexedRegister(index, 0xFFFF);
    ClearPhotoEyeWiring();
    {
        plat::CriticalSectionLock guard(lock_);
        ClearShadowData(iobA_[0]);
    }
    // Sends word 0 with its data just cleared, and puts back the run state remembered in
    // runOutput_, so initializing again does not change the run output.
    SetRunOutput(runOutput_);

    // Latched lamp-current and port-changed errors get one reset pulse.
    int read = -1;
    // Refreshes inputs_, whose bits 6 and 21 decide below which reset bits are pulsed.
    ReadIOB(0, read);
    {
        plat::CriticalSectionLock guard(lock_);
        if (inputs_ & (1u << 6)) iobA_[1] |= 1u << 0;
        if (inputs_ & (1u << 21)) iobA_[1] |= 1u << 6;
        // The mask leaves out the top four bits, which hold the register select. Without it word 1
        // would look non-zero even when no reset bit is set.
        if (iobA_[1] & 0x0FFFFFFFu) {
            WriteIobAShadow(1);
            // The data bits are cleared in the shadow between the two writes, so the first write
            // raises the reset bits and the second, 10 ms later, drops them.
            ClearShadowData(iobA_[1]);
            BusyWaitMilliseconds(10.0);
            WriteIobAShadow(1);
        }
    }

    SetGain(config, nullptr);

    {
        plat::CriticalSectionLock guard(lock_);
        // The shutter words are prepared in memory only. Word 0 starts with bit 6 set, the bit
        // that SetUseShutter1AOnly switches, and reaches the controller with the next write of
        // that word. Holds set earlier by ForceShutter are forgotten.
        for (int i = 0; i < 10; ++i) zjwA_[i] = TavoIfc::RegisterAWord(uint32_t(i), 0);
        zjwA_[0] = 0x40u;
        shutterHold_[0] = shutterHold_[1] = false;
    }
    // Set after the board, the shadows and the gains are done, so ready_ does not show a
    // half-programmed board.
    ready_ = true;

    // Any other setting than 1 makes the delay 0 and turns the dynamic calculation off, so
    // GetRemainingWarmupTime then returns 0.
    if (config->GetNormalizationConfirmation() == 1) {
        confirmationDelay_ = config->GetNormalizationConfirmationDelay();
        dynamicConfirmationDelay_ = config->UseDynamicNormalizationConfirmationDelay();
    } else {
        confirmationDelay_ = 0;
        dynamicConfirmationDelay_ = false;
    }
    // These values are the starting point from which GetRemainingWarmupTime counts up or down.
    remainingWarmupTime_ = config->GetRemainingWarmupTimeInSec();
    lastXRayOffTime_ = config->GetLastXRayOffTime();
    lastXRayCheckTime_ = NowSeconds();
    return 0;
}

// Sends one gain table to the Lif boards. A null gains pointer means the configured gains, copied
// into a local table that lives until the call returns. Returns false without a board or
// configuration, or when the library reports an error.
bool IOBTavo::SetGain(MachineConfig* config, int* gains) {
    if (!board_ || !config) return false;
    gain_ = config->GetLSGain();
    TraceFormat("NOTE: IOBTavo: Using gain %d.", gain_);
    // A given table, like the configured one, holds one gain per pixel value of the line.
    const int pixels = std::max(config->GetPixelCount(), 0);
    std::vector<int> table;
    if (!gains) {
        // At least one entry is allocated, so data() gives a usable pointer even when the pixel
        // count is 0.
        table.resize(static_cast<size_t>(std::max(pixels, 1)));
        for (int i = 0; i < pixels; ++i) table[static_cast<size_t>(i)] = config->GetPixelGain(i);
        gains = table.data();
    }
    int boards[16] = {};
    int inverse[16] = {};
    const int ports = std::clamp(config->GetLifBoardCount(), 0, 16);
    // The arrays are filled for all 16 places, while ports tells the library how many of them
    // count.
    for (int i = 0; i < 16; ++i) {
        boards[i] = static_cast<int>(config->GetBoardsOnLif(i));
        inverse[i] = static_cast<int>(config->GetReadoutInverse(i));
    }
    const uint32_t result = board_->AdjustPirelle4Detectors(
            ports, boards, inverse, static_cast<int>(config->GetLIFClockFrequency()),
            config->IsHalfPitch() ? 1 : 0, config->IsDualEnergy() ? 1 : 0, gains,
            static_cast<size_t>(pixels), config->GetFilterMode());
    BusyWaitMilliseconds(14.0);
    return result == 0;
}

// May be called more than once: the pointers are set to null after release, so the destructor
// finds nothing left to do after an explicit close. ready_ drops before anything is released.
void IOBTavo::CloseBoard() {
    ready_ = false;
    if (board_) {
        board_->DestroyObject();
        board_ = nullptr;
        TraceText("TAVO DriverHandle closed.");
    }
    if (detector_) {
        detector_->Close();
        delete detector_;
        detector_ = nullptr;
    }
    acquisitionRunning_ = false;
}

void IOBTavo::ClearBoardEvents() {
    // Takes back the events of an earlier start, so those still standing after initialization
    // belong to the present one.
    for (int code :
         {EVENT_ACQUISITION_HARDWARE_INIT_FAILED, EVENT_DMA_BUFFER_TOO_SMALL, EVENT_DMA_READ_ERROR,
          EVENT_DMA_PROGRAMMING_ERROR, EVENT_DMA_CABLE_COMPENSATION_FAILED,
          EVENT_ACQUISITION_HARDWARE_PROGRAMMING_FAILED,
          EVENT_ACQUISITION_TIMING_PROGRAMMING_FAILED, EVENT_DETECTOR_CONNECTION_ERROR})
        ClearEvent(code);
}

// --- register access ----------------------------------------------------------------------

int IOBTavo::WriteIobAShadow(int sub) {
    // Neither checks board_ nor takes the lock, so a caller must have done both. The recorded
    // select is what ReadIOB prints when it cannot reach a register.
    lastWrittenSelect_ = static_cast<int>(Select(iobA_[sub]));
    return static_cast<int>(board_->WriteIobA(iobA_[sub]));
}

// The common path for output changes on register A. Bits outside mask keep their shadow value, and
// bits of value outside mask are ignored. The shadow is changed before the write and keeps the new
// bits even if the write fails, so the next write of that word sends them again. The lock is held
// during the wait, which keeps other register writes from following too soon.
int IOBTavo::SetIobABits(int sub, uint32_t mask, uint32_t value, double waitMs) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    iobA_[sub] = (iobA_[sub] & ~mask) | (value & mask);
    const int result = WriteIobAShadow(sub);
    if (waitMs > 0) BusyWaitMilliseconds(waitMs);
    return result;
}

// Goes past the shadow: iobA_ keeps its old word for this register, so a later SetIobABits on the
// same register would send the old bits again.
int IOBTavo::WriteIobRegister(int select, uint32_t value) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    lastWrittenSelect_ = select & 0xF;
    return static_cast<int>(
            board_->WriteIobA(TavoIfc::RegisterAWord(uint32_t(select), value)));
}

// An empty mask changes no bit, so this sends word 0 as it stands and makes select 0 the last one
// written.
int IOBTavo::RewriteIobA() { return SetIobABits(0, 0, 0); }

int IOBTavo::RewriteIobSub1() { return SetIobABits(1, 0, 0); }

// The read port delivers whichever register is selected at the moment, so the word's own select
// decides where it is stored. The parameter read tells what arrived: 5, 6, 0 for the input word,
// or -1 for nothing usable. A return of 0 only means that the transfer worked, so a caller that
// needs a certain register must check read as well.
int IOBTavo::ReadIOB(int type, int& read) {
    read = -1;
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    uint32_t word = 0;
    if (const uint32_t e = board_->ReadIobA(word)) return static_cast<int>(e);
    uint32_t selects[3] = {Select(word), 0, 0};
    // Registers 5 and 6 are selected by writing their own word; the other types are selected
    // through word 0.
    const int selecting = type == 5 ? 5 : type == 6 ? 6 : 0;
    // Nothing is written when the right register is already selected. Otherwise, say after a
    // monitor read that left select 5 while type is 0, word 0 is written and the port read again
    // after 1 ms, then once more after 2 ms.
    for (int attempt = 1; attempt <= 2 && Select(word) != static_cast<uint32_t>(type); ++attempt) {
        board_->WriteIobA(iobA_[selecting]);
        BusyWaitMilliseconds(attempt == 1 ? 1.0 : 2.0);
        if (const uint32_t e = board_->ReadIobA(word)) return static_cast<int>(e);
        selects[attempt] = Select(word);
        if (attempt == 2 && Select(word) != static_cast<uint32_t>(type))
            TraceFormat("ERROR: IOBTavo: ReadIOB unable to read register %d! Register read: %d, "
                        "%d, %d.  Last written %d.",
                        type, static_cast<int>(selects[0]), static_cast<int>(selects[1]),
                        static_cast<int>(selects[2]), lastWrittenSelect_);
    }
    switch (Select(word)) {
    case 5:
        // The answer replaces the shadow, so word 5 then holds the board's channel and value
        // instead of the request.
        iobA_[5] = word;
        read = 5;
        break;
    case 6:
        iobA_[6] = word;
        read = 6;
        break;
    // Words that arrive under these selects are all taken as the input word, hence the common
    // result 0.
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
        inputs_ = word;
        read = 0;
        break;
    default: break;
    }
    return 0;
}

// A failed read leaves the status in force: the board then delivered no word.
uint32_t IOBTavo::ReadRegisterB() {
    if (!board_) return 0;
    plat::CriticalSectionLock guard(lock_);
    uint32_t word = 0;
    // The two board generations lay out the status differently, so each has its own word. The
    // decoding methods pick theirs by the same version test.
    const bool version3 = GetBoardVersion() >= 3;
    if (board_->ReadIobB(word) != 0) return version3 ? verifyStatusNew_ : verifyStatusOld_;
    (version3 ? verifyStatusNew_ : verifyStatusOld_) = word;
    return word;
}

void IOBTavo::RefreshX38X39ShadowReg() {
    if (!board_) return;
    plat::CriticalSectionLock guard(lock_);
    // Selects register 6 without touching its shadow; the ReadIOB below then stores the board's
    // answer there for the extension input getters.
    WriteIobRegister(6, 0);
    BusyWaitMilliseconds(1.0);
    int read = -1;
    ReadIOB(6, read);
    if (read != 6) TraceText("ERROR: IOBTavo: RefreshX38X39ShadowReg!");
}

void IOBTavo::SaveRegisters() {
    plat::CriticalSectionLock guard(lock_);
    // Two words of register A come first, then nine shutter words. Index 6 is left out, and
    // RestoreRegisters has to use the same order.
    RegisterSnapshot s{{iobA_[0], iobA_[1], zjwA_[0], zjwA_[1], zjwA_[2], zjwA_[3], zjwA_[4],
                        zjwA_[5], zjwA_[7], zjwA_[8], zjwA_[9]}};
    registerStack_.push_back(s);
}

// Takes back the latest SaveRegisters, so the calls must pair up like brackets; an empty stack
// gives false. Only the words are restored: runOutput_, the fault flags and the counts of the
// reserved outputs keep their present values. The result does not tell whether the single writes
// worked.
bool IOBTavo::RestoreRegisters() {
    if (!board_) return false;
    plat::CriticalSectionLock guard(lock_);
    if (registerStack_.empty()) return false;
    const RegisterSnapshot s = registerStack_.back();
    registerStack_.pop_back();
    iobA_[1] = s.words[1];
    WriteIobAShadow(1);
    BusyWaitMilliseconds(1.0);
    // Word 0 follows word 1, so select 0 is left in force on register A.
    iobA_[0] = s.words[0];
    WriteIobAShadow(0);
    BusyWaitMilliseconds(1.0);
    static constexpr int kZjw[9] = {0, 1, 2, 3, 4, 5, 7, 8, 9};
    for (int i = 0; i < 9; ++i) {
        // The table skips index 6 as the snapshot does: for i = 6, words[8] goes to zjwA_[7].
        zjwA_[kZjw[i]] = s.words[2 + i];
        board_->WriteZjwA(zjwA_[kZjw[i]]);
        BusyWaitMilliseconds(1.0);
    }
    return true;
}

// --- outputs of sub-register 0 --------------------------------------------------------------

void IOBTavo::MarkOutput(uint32_t bits, bool on) {
    // Changes the shadow without sending it; the bits go out with the next write of word 0.
    plat::CriticalSectionLock guard(lock_);
    iobA_[0] = on ? (iobA_[0] | bits) : (iobA_[0] & ~bits);
}

// The same three-bit channel goes into two fields, bits 3 to 5 and bits 9 to 11. Channel 5 gives
// 0x28 and 0xA00, together 0xA28. Larger numbers wrap: 9 selects channel 1.
int IOBTavo::SelectMonitorChannel(int channel) {
    const uint32_t c = static_cast<uint32_t>(channel) & 7u;
    return SetIobABits(0, (7u << 3) | (7u << 9), (c << 3) | (c << 9));
}

int IOBTavo::SetRunOutput(bool on) {
    // Remembered even when no board is open, so that InitializeAcquisition can apply it later.
    runOutput_ = on;
    return SetIobABits(0, 1u << 12, on ? 1u << 12 : 0);
}

// Two independent causes share one output, which stays on while either is set. After mode 0 and
// mode 2, mode 1 clears the first cause but the output stays on for the second; mode 3 then
// switches it off. Mode 4 clears both at once, and an unknown mode sends the present state again.
int IOBTavo::SetFaultOutput(int mode) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    bool lamp;
    switch (mode) {
    case 0:
    case 5:
        faultA_ = true;
        lamp = true;
        break;
    case 1:
        faultA_ = false;
        lamp = faultB_;
        break;
    case 2:
        faultB_ = true;
        lamp = true;
        break;
    case 3:
        faultB_ = false;
        lamp = faultA_ || faultB_;
        break;
    case 4:
        faultA_ = faultB_ = false;
        lamp = false;
        break;
    default: lamp = faultA_ || faultB_; break;
    }
    return SetIobABits(0, 1u << 13, lamp ? 1u << 13 : 0, 1.0);
}

int IOBTavo::SetProductionOutput(bool on) {
    return SetIobABits(0, 1u << 14, on ? 1u << 14 : 0, 1.0);
}

// The two direction bits must not be on together. If reverse is on, a word with both bits off is
// sent first, and when that write fails forward is not switched on.
int IOBTavo::ConveyorForward() {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    if (iobA_[0] & (1u << 16)) {
        iobA_[0] &= ~((1u << 15) | (1u << 16));
        if (const int result = WriteIobAShadow(0)) return result;
    }
    return SetIobABits(0, 1u << 15, 1u << 15);
}

// Mirrors ConveyorForward, with the two direction bits exchanged.
int IOBTavo::ConveyorReverse() {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    if (iobA_[0] & (1u << 15)) {
        iobA_[0] &= ~((1u << 15) | (1u << 16));
        if (const int result = WriteIobAShadow(0)) return result;
    }
    return SetIobABits(0, 1u << 16, 1u << 16);
}

int IOBTavo::ConveyorStop() { return SetIobABits(0, (1u << 15) | (1u << 16), 0); }

int IOBTavo::SetNormalizeOutput(bool on) { return SetIobABits(0, 1u << 17, on ? 1u << 17 : 0); }

// Reserved outputs are shared: each user switches on and off for itself, and the output
// stays on while any user still holds it. An extra off stops at 0, so it cannot switch the
// output on again.
int IOBTavo::SetReservedOutN(int n, bool on) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    // n must be 1 to 4, which is checked in SetReservedOut and not here. After on, on, off the
    // count is 1 and the output stays on; the second off brings it to 0 and switches it off.
    int& count = reservedCounts_[n - 1];
    if (on) {
        ++count;
    } else if (count > 0) {
        --count;
    } else {
        TraceFormat("WARNING: IOBTavo: Reserved output %d switched off more often than on!", n);
    }
    // Outputs 1 to 4 are bits 20 to 23 of word 0.
    const uint32_t bit = 1u << (19 + n);
    return SetIobABits(0, bit, count != 0 ? bit : 0);
}

// Drops the holds of all users at once. A user that switches off afterwards gets the warning in
// SetReservedOutN, and the count stays at 0.
int IOBTavo::ClearReservedOutN(int n) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    reservedCounts_[n - 1] = 0;
    return SetIobABits(0, 1u << (19 + n), 0);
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
    // Answers from the shadow, that is, what was last asked for and not what the board reports.
    return Bit(iobA_[0], 19 + pin);
}

// --- other sub-registers of register A --------------------------------------------------------

int IOBTavo::PulseSub1(int bit, int ms) {
    // The lock is held for the whole pulse, so no other thread's write of word 1 can shorten or
    // repeat it. The result is that of the write that ends the pulse, or of the first one if it
    // failed.
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    iobA_[1] |= 1u << bit;
    const int result = WriteIobAShadow(1);
    if (result == 0) {
        BusyWaitMilliseconds(ms);
        iobA_[1] &= ~(1u << bit);
        return WriteIobAShadow(1);
    }
    return result;
}

int IOBTavo::SetIobTestPattern(bool on) { return SetIobABits(1, 1u << 1, on ? 1u << 1 : 0); }

// After the enable bit in word 1 has had 10 ms, word 0 is written again, which leaves select 0 in
// force for reading the inputs.
int IOBTavo::EnableRejecters(bool on) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    const int result = SetIobABits(1, 1u << 5, on ? 1u << 5 : 0);
    if (result == 0) {
        BusyWaitMilliseconds(10.0);
        return WriteIobAShadow(0);
    }
    return result;
}

// The bit in word 1 is changed only in the shadow here, while the port outputs in word 7 are sent
// at once: 0x3FFF is all 14 bits of a port.
void IOBTavo::SetLedTest(bool on) {
    plat::CriticalSectionLock guard(lock_);
    iobA_[1] = on ? (iobA_[1] | (1u << 4)) : (iobA_[1] & ~(1u << 4));
    if (on)
        WriteOutputPorts(0x3FFF, 0x3FFF);
    else
        WriteOutputPorts(0, 0);
}

// Packs a six-bit index above a 16-bit value: index 13 with 0xFFFF gives 0x000DFFFF. All indices
// share shadow word 2, so it remembers only the latest pair.
int IOBTavo::WriteIndexedRegister(int index, int value) {
    return SetIobABits(2, 0x003FFFFFu,
                       ((static_cast<uint32_t>(index) & 0x3Fu) << 16) |
                               (static_cast<uint32_t>(value) & 0xFFFFu));
}

int IOBTavo::SetWatchdogTimeout(int value) {
    // Only the low 16 bits are used, so 65536 would arrive as 0.
    return SetIobABits(3, 0xFFFFu, static_cast<uint32_t>(value), 1.0);
}

// The address goes into the high byte and the value into the low byte: address 0x12 with value
// 0x34 gives 0x1234.
int IOBTavo::WriteMonitorRegister(int address, int value) {
    return SetIobABits(4, 0xFFFFu,
                       ((static_cast<uint32_t>(address) & 0xFFu) << 8) |
                               (static_cast<uint32_t>(value) & 0xFFu));
}

// Writes the channel number into word 5, gives the board 25 ms and reads the same register back,
// where the low byte is the measured value. The lock is held throughout, because another write in
// between would change the selected register. On an error, value is left unchanged.
int IOBTavo::ReadMonitorChannel(int channel, int& value) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    const int result = SetIobABits(5, 0xFFFFu, (static_cast<uint32_t>(channel) & 0xFFu) << 8);
    if (result != 0) return result;
    BusyWaitMilliseconds(25.0);
    int read = -1;
    if (const int e = ReadIOB(5, read)) return e;
    // The transfer worked but another register came back; a separate code keeps this apart from
    // the library's errors.
    if (read != 5) return 0x10003000;
    value = static_cast<int>(iobA_[5] & 0xFFu);
    return 0;
}

// Decodes the latest word 5 without asking the board, so it shows a reading only after
// ReadMonitorChannel or ReadIOB has fetched one.
void IOBTavo::GetMonitorReadback(int& channel, int& value) {
    plat::CriticalSectionLock guard(lock_);
    channel = static_cast<int>((iobA_[5] >> 8) & 0xFFu);
    value = static_cast<int>(iobA_[5] & 0xFFu);
}

// Splits the stored word 6 into two ports of 14 bits each. RefreshX38X39ShadowReg has to run first
// for fresh values.
void IOBTavo::GetExtensionInputs(int& x38, int& x39) {
    plat::CriticalSectionLock guard(lock_);
    x38 = static_cast<int>(iobA_[6] & 0x3FFFu);
    x39 = static_cast<int>((iobA_[6] >> 14) & 0x3FFFu);
}

// This and the next two methods cut the same word into groups of 8, 8 and 12 bits, which do not
// follow the 14-bit ports: the lowest bit of x39 is bit 14, so it is number 6 of the second group.
// A number out of range reads as 0.
int IOBTavo::GetExtensionInputA(int n) {
    plat::CriticalSectionLock guard(lock_);
    return n >= 0 && n <= 7 ? Bit(iobA_[6], n) : 0;
}

int IOBTavo::GetExtensionInputB(int n) {
    plat::CriticalSectionLock guard(lock_);
    return n >= 0 && n <= 7 ? Bit(iobA_[6], n + 8) : 0;
}

int IOBTavo::GetExtensionInputC(int n) {
    plat::CriticalSectionLock guard(lock_);
    return n >= 0 && n <= 11 ? Bit(iobA_[6], n + 16) : 0;
}

// Sets both ports in one write, x29 in bits 0 to 13 and x30 in bits 14 to 27: 1 and 1 give 0x4001.
// It overwrites what SetExtensionOutput set before, since both use word 7.
int IOBTavo::WriteOutputPorts(int x29, int x30) {
    return SetIobABits(7, 0x0FFFFFFFu,
                       ((static_cast<uint32_t>(x30) & 0x3FFFu) << 14) |
                               (static_cast<uint32_t>(x29) & 0x3FFFu));
}

int IOBTavo::SetExtensionOutput(int bit, bool on) {
    // As in the reject methods, 87 is the answer to an argument out of range.
    if (bit < 0 || bit > 21) return 87;
    return SetIobABits(7, 1u << bit, on ? 1u << bit : 0);
}

void IOBTavo::ClearPhotoEyeWiring() { WriteIobRegister(8, 0); }

void IOBTavo::SetPhotoEyeWiring(int mask) { WriteIobRegister(8, static_cast<uint32_t>(mask)); }

// --- register B and extended reject boards ----------------------------------------------------

int IOBTavo::WriteErb1(uint32_t value) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->WriteErb1(value));
}

int IOBTavo::WriteErb2(uint32_t value) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->WriteErb2(value));
}

int IOBTavo::SetManualRejectOutputs(uint8_t outputs) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    ShadowWord& shadow = GetBoardVersion() >= 3 ? iobBNew_ : iobBOld_;
    // Only the low byte is replaced, so the box detect bits that SetBoxDetectOutput keeps in the
    // same word stay on.
    shadow = (shadow & ~0xFFu) | outputs;
    const int result = static_cast<int>(board_->WriteIobB(shadow));
    BusyWaitMilliseconds(1.0);
    return result;
}

int IOBTavo::SetBoxDetectOutput(int value) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    // Boards from version 3 on have eight box detect bits, older ones a single bit. A value of 3
    // sets 0x300 on the former and 0x100 on the latter.
    if (GetBoardVersion() >= 3)
        iobBNew_ = (iobBNew_ & ~0xFF00u) | ((static_cast<uint32_t>(value) & 0xFFu) << 8);
    else
        iobBOld_ = (iobBOld_ & ~0x100u) | ((static_cast<uint32_t>(value) & 1u) << 8);
    const int result =
            static_cast<int>(board_->WriteIobB(GetBoardVersion() >= 3 ? iobBNew_ : iobBOld_));
    BusyWaitMilliseconds(1.0);
    return result;
}

// --- reject verification ------------------------------------------------------------------------

bool IOBTavo::ValidRejecter(int rejecter, const char* operation) {
    if (rejecter >= 0 && rejecter <= 7) return true;
    TraceFormat("WARNING: %s: Invalid rejecter index(%d)!", operation, rejecter);
    return false;
}

// Sends the interval five times, 10 ms apart, and returns the result of the last attempt only, so
// an earlier failure does not show.
int IOBTavo::InitRejVerifyIntervall(int rejecter, unsigned interval) {
    if (!ValidRejecter(rejecter, "InitRejVerifyIntervall")) return 87;
    if (!board_) return kNoDevice;
    int result = 0;
    for (int i = 0; i < 5; ++i) {
        // The pause comes before the lock is taken, so other threads can reach the board between
        // the attempts.
        if (i > 0) plat::Sleep(10);
        plat::CriticalSectionLock guard(lock_);
        result = static_cast<int>(board_->InitRejVerifyIntervall(rejecter, interval));
    }
    return result;
}

int IOBTavo::DisableRejVerify(int rejecter) {
    if (!ValidRejecter(rejecter, "DisableRejVerify")) return 87;
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->DisableRejVerify(rejecter));
}

int IOBTavo::ClearRejectVerifyError(int rejecter) {
    if (!ValidRejecter(rejecter, "ClearRejectVerifyError")) return 87;
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->ClearRejectVerifyError(rejecter));
}

void IOBTavo::ClearAllRejectVerifyErrors() {
    for (int r = 0; r < 8; ++r) ClearRejectVerifyError(r);
}

int IOBTavo::ClearEmptyPackageSecondaryCheckError(int rejecter) {
    if (!ValidRejecter(rejecter, "ClearEmptyPackageSecondaryCheckError")) return 87;
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    // The library uses one call for both kinds of error: numbers 0 to 7 are the reject errors and
    // 8 to 15 the secondary checks, so rejecter 2 is passed as 10.
    return static_cast<int>(board_->ClearRejectVerifyError(rejecter + 8));
}

// Judges the status last stored by ReadRegisterB. From version 3 on, two bits must both be set,
// for rejecter 2 bits 26 and 18. Older boards have one bit each for rejecters 0 to 3, in bits 12
// to 15, and report no error for higher numbers.
bool IOBTavo::IsRejectVerifyError(int rejecter) {
    plat::CriticalSectionLock guard(lock_);
    if (rejecter < 0 || rejecter > 7) return false;
    if (GetBoardVersion() >= 3)
        return Bit(verifyStatusNew_, 24 + rejecter) && Bit(verifyStatusNew_, 16 + rejecter);
    return rejecter <= 3 && Bit(verifyStatusOld_, 12 + rejecter);
}

bool IOBTavo::AnyRejectVerifyError() {
    plat::CriticalSectionLock guard(lock_);
    // The shifts lay both bit groups over each other, so only bits of the same rejecter can meet:
    // 0x04040000 is an error of rejecter 2, while 0x04020000 is none.
    if (GetBoardVersion() >= 3)
        return ((verifyStatusNew_ >> 24) & (verifyStatusNew_ >> 16) & 0xFFu) != 0;
    return (verifyStatusOld_ & 0xF000u) != 0;
}

bool IOBTavo::IsEmptyPackageSecondaryCheckError(int rejecter) {
    plat::CriticalSectionLock guard(lock_);
    // Input bit 27 has to be set for this check to count at all; without it the status bits are
    // ignored.
    if (!Bit(inputs_, 27) || rejecter < 0 || rejecter > 7) return false;
    return Bit(verifyStatusNew_, 8 + rejecter) != 0;
}

bool IOBTavo::AnyEmptyPackageSecondaryCheckError() {
    plat::CriticalSectionLock guard(lock_);
    return Bit(inputs_, 27) && (verifyStatusNew_ & 0xFF00u) != 0;
}

// --- board services ------------------------------------------------------------------------------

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

int IOBTavo::SetRejectPulseType(int rejecter, int type) {
    // Rejecters count from 1 to 8 here, unlike the 0 to 7 of the verification methods. A number
    // out of range is ignored, and the 0 returned looks the same as success.
    if (rejecter < 1 || rejecter > 8) return 0;
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    return static_cast<int>(board_->SetRejectPulseType(rejecter, type));
}

// A result of 0 can mean no pulses, no board or a failed read; only the failed read leaves a trace
// line.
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

uint32_t IOBTavo::GetTimeStamp() {
    if (!board_) return 0;
    uint32_t stamp = 0;
    const uint32_t result = board_->GetTimeStamp(stamp);
    if (result != 0) {
        TraceFormat("ERROR: GetTimeStamp returned error code %d!", static_cast<int>(result));
        return 0;
    }
    return stamp;
}

// The two further parameters have no effect. A failure is returned and also raised as event 25.
int IOBTavo::ExecLifCommand(int command, int /*a*/, int /*b*/) {
    if (!board_) return kNoDevice;
    const int result = static_cast<int>(board_->SetLIFCommand(command));
    if (result != 0) {
        TraceFormat("ERROR: ExecLifCommand failed! (%d)", result);
        RaiseEventWith(25, EVENT_FLAGS_RAISE);
    }
    return result;
}

void IOBTavo::ReadFirmwareVersion() {
    if (!board_) return;
    plat::CriticalSectionLock guard(lock_);
    board_->GetFirmwareVersion(firmwareVersion_, 80);
}

// --- line transfer and detector ------------------------------------------------------------------

int IOBTavo::StartAcquisition() {
    // The board's transfer is started before the detector's, and StopAcquisition goes the other
    // way round. With a separate detector the returned result is the detector's, while
    // acquisitionRunning_ follows the board.
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    const int result = static_cast<int>(board_->StartDMA());
    if (result == 0) {
        acquisitionRunning_ = true;
        lostDMACycles_ = 0;
    }
    if (family_ != MachineConfig::kFamilyLif && detector_) {
        if (const uint32_t d = detector_->StartDMA()) return static_cast<int>(d);
        return 0;
    }
    return result;
}

int IOBTavo::StopAcquisition() {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    const bool detectorFamily = family_ != MachineConfig::kFamilyLif && detector_;
    if (detectorFamily) {
        // If the detector does not stop, the method leaves here: the board's transfer is not
        // stopped and acquisitionRunning_ stays true, so the stop can be tried again.
        if (const uint32_t d = detector_->StopDMA()) return static_cast<int>(d);
    }
    const int result = static_cast<int>(board_->StopDMA());
    if (result == 0) {
        acquisitionRunning_ = false;
        // Taken after the transfer has stopped, from whichever side delivered the lines;
        // StartAcquisition sets it back to 0.
        lostDMACycles_ =
                detectorFamily ? detector_->GetLostDMACycles() : board_->GetLostDMACycles();
    }
    return result;
}

// Lines come from the board for the Lif family and from the detector otherwise. The lock is not
// taken, unlike in starting and stopping, so register access can go on while a block is being
// read.
int IOBTavo::ReadLineBlock(uint16_t* buffer, uint64_t& bytes) {
    if (!board_) return kNoDevice;
    if (family_ == MachineConfig::kFamilyLif)
        return static_cast<int>(board_->ReadBlockDMA(buffer, bytes));
    if (!detector_) return kNoDevice;
    return static_cast<int>(detector_->ReadLines(buffer, bytes));
}

// Without a detector the setting is dropped and not remembered, so a detector created later does
// not receive it.
void IOBTavo::SetDetectorExternalTrigger(bool on) {
    if (detector_) detector_->SetUseExternalTrigger(on);
}

void IOBTavo::SetHarnelMode(bool on) {
    if (detector_) detector_->SetTestMode(on);
}

void IOBTavo::SetDetectorGain(int level) {
    if (!detector_) return;
    const uint32_t result = detector_->SetGain(level);
    if (result != 0)
        TraceFormat("ERROR: SetGain returned error code %d!", static_cast<int>(result));
}

void IOBTavo::SetDetectorAdjustmentMode(int mode) {
    if (detector_) detector_->SetAdjustmentMode(mode);
}

// The photon-counting detector keeps its boards' status log from a successful open on.
DetectorStatusLog* IOBTavo::GetDetectorStatusLog() const {
    if (family_ != MachineConfig::kFamilyPhotonCounting) return nullptr;
    const auto* zv = dynamic_cast<const ZVDetector*>(detector_);
    return zv ? zv->GetStatusLog() : nullptr;
}

// --- shutter controller ------------------------------------------------------------------------

int IOBTavo::WriteZjwShadow(int sub) { return static_cast<int>(board_->WriteZjwA(zjwA_[sub])); }

// The value must already be shifted to the position of its field, since it is only masked here.
int IOBTavo::WriteZjwField(int sub, uint32_t mask, int value) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    zjwA_[sub] = (zjwA_[sub] & ~mask) | (static_cast<uint32_t>(value) & mask);
    const int result = WriteZjwShadow(sub);
    BusyWaitMilliseconds(1.0);
    return result;
}

int IOBTavo::SetZjwBits(uint32_t mask, bool on, double waitMs) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    zjwA_[0] = on ? (zjwA_[0] | mask) : (zjwA_[0] & ~mask);
    const int result = WriteZjwShadow(0);
    if (waitMs > 0) BusyWaitMilliseconds(waitMs);
    return result;
}

// Holding the lock around both writes keeps another thread's change to word 0 from falling inside
// the pulse.
void IOBTavo::PulseZjw(int bit) {
    if (!board_) return;
    plat::CriticalSectionLock guard(lock_);
    SetZjwBits(1u << bit, true, 1.0);
    SetZjwBits(1u << bit, false, 1.0);
}

int IOBTavo::SetZjwTestPattern(bool on) { return SetZjwBits(1u << 4, on, 0.0); }

int IOBTavo::SetUseShutter1AOnly(bool on) { return SetZjwBits(1u << 6, on, 1.0); }

// Uses the status stored by the last ReadZjwA and does not fetch a new one.
void IOBTavo::ResetFailedShutters() { ResetFailedShutters(zjwStatus0_); }

// The error bits lie three apart, at 2, 5, 8 and 11: status 0x24 has bits 2 and 5 set and so
// resets 1A and 1B. Shutters without an error bit are left alone.
void IOBTavo::ResetFailedShutters(uint32_t status) {
    if (status & (1u << 2)) ResetShutterError1A();
    if (status & (1u << 5)) ResetShutterError1B();
    if (status & (1u << 8)) ResetShutterError2A();
    if (status & (1u << 11)) ResetShutterError2B();
}

// Shutter 0 uses bits 0 and 1 of word 0, shutter 1 bits 2 and 3, and the open and closed bits are
// not set together. Modes 0 and 1 force open and closed, and mode 2 releases. Mode 3 opens and
// sets a hold, which mode 4 removes again.
void IOBTavo::ForceShutter(int shutter, int mode) {
    if (!board_ || shutter < 0 || shutter > 1) return;
    plat::CriticalSectionLock guard(lock_);
    const uint32_t open = 1u << (2 * shutter);
    const uint32_t closed = open << 1;
    // While a hold is set, a release becomes open. After modes 3, 1 and 2 the shutter is closed by
    // mode 1 and opened again by mode 2, because closing does not end the hold.
    if (mode == 2 && shutterHold_[shutter]) mode = 0;
    if (mode == 3) shutterHold_[shutter] = true;
    if (mode == 4) shutterHold_[shutter] = false;
    switch (mode) {
    case 0:
    case 3: zjwA_[0] = (zjwA_[0] | open) & ~closed; break;
    case 1: zjwA_[0] = (zjwA_[0] | closed) & ~open; break;
    case 2:
    case 4: zjwA_[0] &= ~(open | closed); break;
    default: break;
    }
    WriteZjwShadow(0);
    BusyWaitMilliseconds(1.0);
}

// Sends the word exactly as given, so it must already contain the select that belongs to sub; the
// two are not compared. For registers other than 0 to 5 and 8 the shadow is left unchanged.
int IOBTavo::WriteZjwRegister(int sub, uint32_t word) {
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    if ((sub >= 0 && sub <= 5) || sub == 8) zjwA_[sub] = word;
    return static_cast<int>(board_->WriteZjwA(word));
}

// Unlike WriteZjwRegister this builds the word from sub and a plain value, and it also keeps
// register 7 in the shadow.
int IOBTavo::WriteZjwSubRegister(int sub, uint32_t value) {
    if (!board_ || sub < 0 || sub > 15) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    const uint32_t word = TavoIfc::RegisterAWord(uint32_t(sub), value);
    if ((sub >= 0 && sub <= 5) || sub == 7 || sub == 8) zjwA_[sub] = word;
    const int result = static_cast<int>(board_->WriteZjwA(word));
    BusyWaitMilliseconds(1.0);
    return result;
}

int IOBTavo::ReadZjwA(int& which) {
    which = -1;
    if (!board_) return kNoDevice;
    plat::CriticalSectionLock guard(lock_);
    uint32_t word = 0;
    const uint32_t result = board_->ReadZjwA(word);
    if (result != 0) return static_cast<int>(result);
    // As in ReadIOB, the delivered word tells which register it is. Select 9 has its own status
    // word, the others up to 11 count as the general status, and anything higher is not stored and
    // leaves which at -1, although the result is 0.
    const uint32_t select = Select(word);
    if (select == 9) {
        zjwStatus9_ = word;
        which = 9;
    } else if (select <= 11) {
        zjwStatus0_ = word;
        which = 0;
    }
    return 0;
}

uint32_t IOBTavo::ReadZjwB() {
    if (!board_) return 0;
    plat::CriticalSectionLock guard(lock_);
    uint32_t word = 0;
    if (board_->ReadZjwB(word) != 0) return zjwB_;  // no word: the status in force
    zjwB_ = word;
    return word;
}

// Reads first and writes only when the wrong register came back: the write of word sub selects it
// for a second try 1 ms later. If that fails too, the error is only traced and the stored status
// keeps its former value, which the caller then goes on using.
void IOBTavo::ReadShutterStatus(int sub, int wanted, const char* error) {
    if (!board_) return;
    plat::CriticalSectionLock guard(lock_);
    int which = -1;
    ReadZjwA(which);
    if (which == wanted) return;
    WriteZjwShadow(sub);
    BusyWaitMilliseconds(1.0);
    ReadZjwA(which);
    if (which != wanted) TraceText(error);
}

void IOBTavo::ReadShutterAPortReg0() {
    ReadShutterStatus(0, 0, "ERROR: IOBTavo::ReadShutterAPortReg0: Unable to read register 0!");
}

void IOBTavo::ReadShutterAPortReg9() {
    ReadShutterStatus(9, 9, "ERROR: IOBTavo::ReadShutterAPortReg9: Unable to read register 9!");
}

// The result is true when a code could not be read, hence the negated answer of the plate code
// reader. Without such a reader the codes come from status register 9, with a parity bit below
// each four-bit code: bit 0 for the left one, bit 14 for the right one.
bool IOBTavo::ReadLouverPlateCode(int& left, int& right, int& third, int& fourth) {
    if (plateCodeReader_) return !plateCodeReader_->GetPlateCodes(left, right, third, fourth);
    ReadShutterAPortReg9();
    const uint32_t status = zjwStatus9_;
    left = static_cast<int>((status >> 1) & 0xFu);
    right = static_cast<int>((status >> 15) & 0xFu);
    // -2 stands for a code that is not available; register 9 supplies no third and fourth code.
    third = fourth = -2;
    bool unreadable = false;
    // Status 0x0B holds left code 5 with parity bit 1, three ones in all, and is accepted, which
    // also clears the event. With 0x0A the parity bit is missing: event 180 is raised and left
    // becomes -2.
    if (ParityOk(static_cast<uint32_t>(left), status)) {
        ClearEvent(180);
    } else {
        RaiseEventWith(180, EVENT_RAISE);
        left = -2;
        unreadable = true;
    }
    if (ParityOk(static_cast<uint32_t>(right), status >> 14)) {
        ClearEvent(181);
    } else {
        RaiseEventWith(181, EVENT_RAISE);
        right = -2;
        unreadable = true;
    }
    return unreadable;
}

// --- diagnostics -------------------------------------------------------------------------------------

bool IOBTavo::TransmissionTest(int port, uint32_t& word) {
    // Passes when ten reads in a row succeed and each delivers one of the two test words. The lock
    // is held for the whole test, because a write by another thread could disturb the pattern. On
    // return word holds what the last read left in it, which helps to see the faulty bits.
    if (!board_ || port < 1 || port > 6) return false;
    plat::CriticalSectionLock guard(lock_);
    auto reads = [&](uint32_t (TavoIfc::*read)(uint32_t&)) {
        int good = 0;
        bool pattern = true;
        for (int i = 0; i < 10; ++i) {
            // A failed read ends the test at once, while a wrong word only marks it as failed and
            // the reading goes on.
            if ((board_->*read)(word) != 0) break;
            ++good;
            pattern = pattern && IsTestWord(word);
        }
        return good == 10 && pattern;
    };
    bool passed = false;
    switch (port) {
    case 1:
        SetIobTestPattern(true);
        BusyWaitMilliseconds(1.0);
        passed = reads(&TavoIfc::ReadIobA);
        SetIobTestPattern(false);
        BusyWaitMilliseconds(1.0);
        // Switching the pattern wrote word 1, so word 0 is sent again to bring back select 0 for
        // normal reads.
        RewriteIobA();
        BusyWaitMilliseconds(1.0);
        break;
    case 2: {
        SetIobTestPattern(true);
        BusyWaitMilliseconds(1.0);
        passed = reads(&TavoIfc::ReadIobB);
        SetIobTestPattern(false);
        BusyWaitMilliseconds(1.0);
        RewriteIobA();
        BusyWaitMilliseconds(1.0);
        // Register B is sent again with the manual reject outputs off; outputs that were on before
        // the test are not switched on again.
        SetManualRejectOutputs(0);
        BusyWaitMilliseconds(1.0);
        break;
    }
    // The two reject boards are read as they are, with no test pattern switched on from here.
    case 3: passed = reads(&TavoIfc::ReadErb1); break;
    case 4: passed = reads(&TavoIfc::ReadErb2); break;
    case 5:
        SetZjwTestPattern(true);
        BusyWaitMilliseconds(10.0);
        passed = reads(&TavoIfc::ReadZjwA);
        SetZjwTestPattern(false);
        BusyWaitMilliseconds(10.0);
        break;
    case 6:
        SetZjwTestPattern(true);
        BusyWaitMilliseconds(1.0);
        passed = reads(&TavoIfc::ReadZjwB);
        SetZjwTestPattern(false);
        BusyWaitMilliseconds(1.0);
        break;
    default: break;
    }
    return passed;
}

int IOBTavo::GetRemainingWarmupTime() {
    // Without the dynamic calculation the fixed delay is returned as it is, without the lower
    // limit of 60.
    if (!dynamicConfirmationDelay_) return confirmationDelay_;
    const int32_t now = NowSeconds();
    // Time with X-rays on shortens the wait and time with them off lengthens it. With 300 seconds
    // stored, 100 seconds on leave 200.
    const int remaining = IsXRayOutputOn() ? remainingWarmupTime_ - (now - lastXRayOnTime_)
                                           : remainingWarmupTime_ + (now - lastXRayOffTime_);
    // The upper limit is applied first, so the 60 wins even over a shorter configured delay. With
    // a delay of 600, a calculated 800 becomes 600 and a calculated 20 becomes 60.
    return std::max(std::min(remaining, confirmationDelay_), 60);
}
