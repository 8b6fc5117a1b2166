/*
 * Drives an X-ray generator through NVGenIfc while keeping the I/O board's X-ray enable output in
 * step with it. The constructor picks a board key, and the later calls address the board through
 * key_; TriggerWatchdog replaces that key when the board is lost or found again. SetKVMA programs
 * the demands and stores what the board accepted in kVSetpoint_ and mASetpoint_, which CheckKVMA
 * then compares with the measured values. SetXRays keeps xraysOn_ up to date, so that the watchdog
 * call knows whether the enable output must go off when the board disappears. A background thread
 * shares key_ with these calls, which is why the shared values are atomic.
 */
#include "IOBMachine/peripherals/QDGenerator.h"

#include <cstring>
#include <string>

#include "Base/Trace.h"
#include "IOBMachine/peripherals/NVGenIfc.h"

namespace {

// Does nothing when no EventSink is installed, so callers can raise and clear events without
// checking.
void Event(int code, int flags) {
    if (EventSink) EventSink(code, flags, nullptr, nullptr, nullptr, 0, nullptr);
}

// SetKVMA reports this answer from SetVoltage or SetCurrent as a value out of range and not as an
// error; the old setpoint stays in force either way.
constexpr int kInvalidParameter = 87;

}  // namespace

// Construction succeeds without a board too: key_ then stays 0, the communication event is raised,
// and TriggerWatchdog looks for a board later. The board manager is held by reference and the I/O
// board by plain pointer, so both must outlive this object.
QDGenerator::QDGenerator(Generator* board, Settings settings, NVGenIfc* boards)
    : board_(board), settings_(std::move(settings)),
      boards_(boards ? *boards : NVGenIfc::Instance()) {
    unsigned major = 0, minor = 0;
    NVGenIfc::GetLibraryVersion(major, minor);
    TraceFormat("NVGenLib Version %u.%u", major, minor);
    ReportStartupStatus(L"Connecting NVGen");
    boards_.SetVerbose(settings_.verbose);
    std::set<uint64_t> keys;
    boards_.GetDeviceKeys(keys);
    if (keys.empty()) TraceText("ERROR: No NVGen found!");
    LogBoardList(keys);
    if (!keys.empty()) {
        // The set is ordered, so with several boards the one with the lowest key is used. SetKVMA
        // and TriggerWatchdog choose in the same way.
        key_ = *keys.begin();
        Event(EVENT_NORVO_GENERATOR_COMMUNICATION, EVENT_CLEAR);
        CheckType();
    } else {
        Event(EVENT_NORVO_GENERATOR_COMMUNICATION, EVENT_RAISE);
    }
    stop_.Reset();
    // The thread starts last because it uses boards_, key_ and stop_ straight away.
    monitor_ = std::thread([this] { MonitorThread(); });
}

// The thread reads members of this object, so it must have ended before they are destroyed.
// Setting stop_ cuts its 800 ms wait short; the join then lasts at most as long as a readout in
// progress. Destroying a std::thread that is still joinable would end the process.
QDGenerator::~QDGenerator() {
    stop_.Set();
    if (monitor_.joinable()) monitor_.join();
}

// Compares the board's type with the configured generator, which is numbered 4 higher: type 7
// belongs to the setting 11. The event is cleared on a match as well, so a fitting board found
// later takes back an earlier mismatch.
void QDGenerator::CheckType() {
    int type = 0;
    boards_.GetGeneratorType(key_, type);
    Event(EVENT_GENERATOR_MISMATCH,
          settings_.generatorValue == type + 4 ? EVENT_CLEAR : EVENT_RAISE);
}

// Called at start and again when TriggerWatchdog finds a board after a loss. A read that fails is
// traced and the remaining ones still run, so the summary line appears for each board with
// whatever could be read.
void QDGenerator::LogBoardList(const std::set<uint64_t>& keys) {
    if (keys.empty()) return;
    if (keys.size() == 1)
        TraceText("1 NVGen device found.");
    else
        TraceFormat("%u NVGen devices found.", static_cast<unsigned>(keys.size()));
    for (uint64_t key : keys) {
        std::string version, description, serial;
        unsigned number = static_cast<unsigned>(-1);
        int r;
        if ((r = boards_.ReadVersionText(key, version)) != 0)
            TraceFormat("ERROR: NVGen: Could not read firmware version (%u)",
                        static_cast<unsigned>(r));
        if ((r = boards_.GetGeneratorDescription(key, description)) != 0)
            TraceFormat("ERROR: NVGen: Could not read generator description (%u)",
                        static_cast<unsigned>(r));
        if ((r = boards_.GetGeneratorNumber(key, number)) != 0)
            TraceFormat("ERROR: NVGen: Could not read generator number (%u)",
                        static_cast<unsigned>(r));
        if ((r = boards_.GetSerialNumber(key, serial)) != 0)
            TraceFormat("ERROR: NVGen: Could not read generator serial number (%u)",
                        static_cast<unsigned>(r));
        TraceFormat("NVGen [%s] (Generator-Number: %u, Serial-Number: %s, Firmware-Version: %s)",
                    description.c_str(), number, serial.c_str(), version.c_str());
        int type = 0;
        // Starting from 0 means that a major version the call leaves untouched counts as older
        // than 4 in the check below.
        unsigned fwMajor = 0;
        int fwMinor = 0;
        boards_.GetGeneratorType(key, type);
        boards_.GetFirmwareVersion(key, fwMajor, fwMinor);
        // The 420W 84kV generator needs firmware 4 on photon-counting machines.
        if (type == 7 && fwMajor < 4 && settings_.detectorFamily == 4)
            Event(EVENT_OLD_GENERATOR_FIRMWARE, EVENT_FLAGS_RAISE);
    }
}

// Asks the board and keeps the answer for GetLastXRayState, which returns it without touching the
// hardware: 0 is off, 1 is on and 2 is unknown. After an error the caller sees false, so the
// return value is needed to tell "off" from "not known".
int QDGenerator::IsXRayOn(bool& on) {
    const int result = boards_.IsXrayEmitted(key_, on);
    if (result != 0) {
        on = false;
        xrayState_ = 2;
    } else {
        xrayState_ = on ? 1 : 0;
    }
    return result;
}

// Switching on needs two steps, first the I/O board's enable output and then the generator board.
// If the output fails, the generator board is not asked at all. The return value is 0 only when
// both steps succeeded.
int QDGenerator::SetXRays(bool on) {
    if (on) {
        int result = board_->SetXRays(true);
        if (result != 0) return result;
        result = boards_.XrayOn(key_);
        if (result != 0) {
            // The generator board refused: the enable output must not stay on alone.
            const int off = board_->SetXRays(false);
            TraceFormat("ERROR: QDGenerator: Switching X-rays on failed (%d); X-ray enable "
                        "switched off (%d)",
                        result, off);
            xraysOn_ = false;
            return result;
        }
        xraysOn_ = true;
        return 0;
    }
    xraysOn_ = false;
    // Both are switched off whatever the other answers.
    const int output = board_->SetXRays(false);
    const int result = boards_.XrayOff(key_);
    if (output != 0) {
        TraceFormat("ERROR: QDGenerator: Switching the X-ray enable output off failed (%d)",
                    output);
        // When both calls fail, the caller gets the output's error; the generator board's error is
        // returned only if the output went off properly.
        return output;
    }
    return result;
}

void QDGenerator::SwitchOffForProductChange() {
    if (SetXRays(false) == 0)
        TraceText("NVGen Product Change: Xrays switched off");
    else
        TraceText("ERROR: NVGen Product Change: Switching Xrays off failed");
}

// Limits the wanted values to what the board allows and programs only those that differ from its
// present demands. X-rays that were on go off before a change and are switched on again at the
// end. The value -1 asks for the lower limit. Without a board nothing happens.
void QDGenerator::SetKVMA(double kV, double mA) {
    std::set<uint64_t> keys;
    boards_.GetDeviceKeys(keys);
    if (keys.empty()) return;
    const uint64_t key = *keys.begin();

    // These limits stand in when the board's own cannot be read. A wanted 80 kV is then cut to 10,
    // while with limits of 20 to 84 it would stay 80 and a wanted 100 would become 84.
    double minKV = 0, maxKV = 10;
    int r = boards_.GetVoltageLimits(key, minKV, maxKV);
    if (r != 0) {
        TraceFormat(
                "ERROR: NVGen:GetVoltageLimits returned error %d! (IOBMachine::SetMachineSettings)",
                r);
        minKV = 0;
        maxKV = 10;
    }
    const double newKV = kV == -1 ? minKV : std::min(std::max(kV, minKV), maxKV);
    double minMA = 0.1, maxMA = 0.2;
    r = boards_.GetCurrentLimits(key, minMA, maxMA);
    if (r != 0) {
        TraceFormat(
                "ERROR: NVGen:GetCurrentLimits returned error %d! (IOBMachine::SetMachineSettings)",
                r);
        minMA = 0.1;
        maxMA = 0.2;
    }
    const double newMA = mA == -1 ? minMA : std::min(std::max(mA, minMA), maxMA);

    // Only the adjustable generators take demands.
    if (settings_.generatorValue < 5 || settings_.generatorValue > 11) return;

    double kVDemand = 0, mADemand = 0;
    if ((r = boards_.GetVoltageDemand(key, kVDemand)) != 0)
        TraceFormat(
                "ERROR: NVGen:GetVoltageDemand returned error %d! (IOBMachine::SetMachineSettings)",
                r);
    if ((r = boards_.GetCurrentDemand(key, mADemand)) != 0)
        TraceFormat(
                "ERROR: NVGen:GetCurrentDemand returned error %d! (IOBMachine::SetMachineSettings)",
                r);
    // The state is taken before anything is changed, because it decides at the end whether X-rays
    // come back on. A failed query gives false, and X-rays are then neither switched off nor on
    // here.
    bool wasOn = false;
    IsXRayOn(wasOn);

    bool kVChanged = false;
    if (newKV != kVDemand) {
        kVChanged = true;
        if (wasOn) SwitchOffForProductChange();
        r = boards_.SetVoltage(key, newKV);
        if (r == kInvalidParameter) {
            TraceFormat("NVGen: New kVDemand %4.1lf is out of range, not programmed", newKV);
        } else if (r != 0) {
            TraceFormat("ERROR: NVGen: New kVDemand %4.1lf failed", newKV);
        } else {
            TraceFormat("NVGen: New kVDemand successfully set to %4.1lf", newKV);
            // Stored only after the board took the value, so CheckKVMA does not measure against a
            // demand that was refused.
            kVSetpoint_ = newKV;
        }
    }
    if (newMA != mADemand) {
        // A kV change has already switched the X-rays off, so this is needed only when the current
        // alone changes.
        if (!kVChanged && wasOn) {
            SwitchOffForProductChange();
            plat::Sleep(25);
        }
        r = boards_.SetCurrent(key, newMA);
        if (r == kInvalidParameter) {
            TraceFormat("NVGen: New mADemand %3.2lf is out of range, not programmed", newMA);
        } else if (r != 0) {
            TraceFormat("ERROR: NVGen: New mADemand %3.2lf failed", newMA);
        } else {
            TraceFormat("NVGen: New mADemand successfully set to %3.2lf", newMA);
            mASetpoint_ = newMA;
        }
    }
    // This depends on the earlier state alone: X-rays that were on are requested again even if
    // neither value had to be programmed or programming failed.
    if (wasOn) {
        if (SetXRays(true) == 0)
            TraceText("NVGen Product Change: Xrays switched on");
        else
            TraceText("ERROR: NVGen Product Change: Switching Xrays back on failed");
        plat::Sleep(25);
    }
}

// Returns false only when a measured value is off its setpoint by 10 percent or more. With X-rays
// off, or with their state unreadable, there is nothing to compare and the answer is true.
bool QDGenerator::CheckKVMA() {
    bool on = false;
    IsXRayOn(on);
    if (!on) return true;
    std::set<uint64_t> keys;
    boards_.GetDeviceKeys(keys);
    for (uint64_t key : keys) {
        // The -1 marks a value that was not read. One such value ends the check with a warning and
        // true, and boards later in the set are not looked at.
        double kV = -1, mA = -1;
        int r;
        if ((r = boards_.GetMeasuredVoltage(key, kV)) != 0)
            TraceFormat(
                    "ERROR: QDGenerator::CheckKVMA(): NVGen:GetMeasuredVoltage returned error %d!",
                    r);
        if ((r = boards_.GetMeasuredCurrent(key, mA)) != 0)
            TraceFormat(
                    "ERROR: QDGenerator::CheckKVMA(): NVGen:GetMeasuredCurrent returned error %d!",
                    r);
        if (kV == -1 || mA == -1) {
            TraceText("WARNING: QDGenerator::CheckKVMA(): Could not check for correct kV / mA!");
            return true;
        }
        const double K = kVSetpoint_, M = mASetpoint_;
        bool failed = false;
        // The band is relative to the setpoint and its edges count as failures: with 80 kV set, 75
        // passes while 71 and 89 fail. Both quantities are tested before returning, so one call
        // can trace both deviations.
        if (K - kV >= 0.1 * K || K - kV <= -0.1 * K) {
            TraceFormat("ERROR: Actual kV: %.2f (should be %.2f kV)!", kV, K);
            failed = true;
        }
        if (M - mA >= 0.1 * M || M - mA <= -0.1 * M) {
            TraceFormat("ERROR: Actual mA: %.2f (should be %.2f mA)!", mA, M);
            failed = true;
        }
        if (failed) {
            Event(EVENT_GENERATOR_SETPOINT_NOT_REACHED, EVENT_FLAGS_RAISE);
            return false;
        }
    }
    return true;
}

// Must be called regularly, as it serves both watchdogs and also notices a lost or returned board.
// An error of the I/O board's watchdog is only traced; the return value speaks for the generator
// board.
int QDGenerator::TriggerWatchdog() {
    const int io = board_->TriggerWatchdog();
    if (io != 0) TraceFormat("Warning: QDGenerator: IOB watchdog returned error %d!", io);
    if (!boards_.IsConnected(key_)) {
        std::set<uint64_t> keys;
        boards_.GetDeviceKeys(keys);
        if (keys.empty()) {
            key_ = 0;
            // With the board gone nothing switches its X-rays; the enable output goes off too.
            if (xraysOn_.exchange(false)) {
                const int off = board_->SetXRays(false);
                TraceFormat("ERROR: QDGenerator: NVGen lost with X-rays on; X-ray enable "
                            "switched off (%d)",
                            off);
            }
            Event(EVENT_NORVO_GENERATOR_COMMUNICATION, EVENT_RAISE);
            return NVGenIfc::kNoBoard;
        }
        LogBoardList(keys);
        // From here on the other methods and the monitor thread address the board found now. It
        // gets the configured kV and mA, and its type is checked as at start; X-rays are not
        // switched on here.
        key_ = *keys.begin();
        double kV = -1, mA = -1;
        if (settings_.configuredKVMA) settings_.configuredKVMA(kV, mA);
        boards_.SetVoltage(key_, kV);
        boards_.SetCurrent(key_, mA);
        CheckType();
    }
    Event(EVENT_NORVO_GENERATOR_COMMUNICATION, EVENT_CLEAR);
    return boards_.TriggerWatchdog(key_);
}

void QDGenerator::ReportStatus() {
    // One copy of the key serves the three reads, so the report does not mix two boards if key_
    // changes meanwhile.
    const uint64_t key = key_;
    bool b[6] = {};
    int r = boards_.ReadGeneratorStatus(key, b[0], b[1], b[2], b[3], b[4], b[5]);
    if (r != 0) {
        TraceFormat("ERROR NVGen: Could not read generator status (%u)", static_cast<unsigned>(r));
    } else {
        TraceFormat("NVGen: Generator Status: generator fault = %d", b[0] ? 1 : 0);
        TraceFormat("NVGen: Generator Status: X-ray on feedback = %d", b[1] ? 1 : 0);
        TraceFormat("NVGen: Generator Status: XRC x-ray on feedback = %d", b[2] ? 1 : 0);
        TraceFormat("NVGen: Generator Status: X-ray switched off due to elapsed IOB watchdog or "
                    "defect x-ray lamp = %d",
                    b[4] ? 1 : 0);
        TraceFormat(
                "NVGen: Generator Status: X-ray switched off due to elapsed NVGen watchdog = %d",
                b[5] ? 1 : 0);
        TraceFormat("NVGen: Generator Status: GenOnCmdSignal = %d", b[3] ? 1 : 0);
    }
    // The array is used again for the second status, of which only the first two flags are traced.
    r = boards_.ReadGeneralStatus(key, b[0], b[1], b[2], b[3], b[4], b[5]);
    if (r != 0) {
        TraceFormat("ERROR NVGen: Could not read general status (%u)", static_cast<unsigned>(r));
    } else {
        TraceFormat("NVGen: General Status: X-ray enable = %d", b[0] ? 1 : 0);
        TraceFormat("NVGen: General Status: X-ray enable inv = %d", b[1] ? 1 : 0);
    }
    uint8_t s[9] = {};
    r = boards_.ReadGeneratorSerialInfo(key, s);
    // This answer means that the generator has no serial readout, so it is traced as information
    // and not as an error.
    if (r == 50) {
        TraceText("NVGen: Generator does not support serial readout");
    } else if (r != 0) {
        TraceFormat("ERROR: NVGen: Could not read serial info (%u)", static_cast<unsigned>(r));
    } else {
        TraceFormat("Serial generator info: 0x%02X 0x%02X", static_cast<unsigned>(s[0]),
                    static_cast<unsigned>(s[2]));
        TraceFormat("Good data received: %s", s[1] ? "1" : "FALSE");
        TraceFormat("Filament fail: %u", static_cast<unsigned>(s[3]));
        TraceFormat("Arc detected: %u", static_cast<unsigned>(s[4]));
        TraceFormat("Oil temp high: %u", static_cast<unsigned>(s[6]));
        TraceFormat("High voltage on: %u", static_cast<unsigned>(s[7]));
        TraceFormat("Parity-Bit used: %u", static_cast<unsigned>(s[8]));
        TraceFormat("Parity: %u", static_cast<unsigned>(s[5]));
    }
}

// Traces the serial status only when one of its nine bytes has changed, which keeps a steady state
// from filling the log. The key is read anew in each round, so the thread follows a replaced
// board.
void QDGenerator::MonitorThread() {
    uint8_t last[9] = {};
    do {
        uint8_t now[9] = {};
        // A failed readout leaves the last state as it was, so the same state read after a gap is
        // not traced again.
        if (boards_.ReadGeneratorSerialInfo(key_, now) == 0 && std::memcmp(now, last, 9) != 0) {
            TraceFormat("Generator-Info: 0x%02X 0x%02X, good data received: %d, filament fail: "
                        "%d, arc detected: %d, oil temp high: %d, high voltage on: %d, parity "
                        "bit used: %d, parity: %d",
                        static_cast<unsigned>(now[0]), static_cast<unsigned>(now[2]), now[1],
                        now[3], now[4], now[6], now[7], now[8], now[5]);
            std::memcpy(last, now, 9);
        }
    } while (stop_.Wait(800) != plat::WAIT_OBJECT_0);
}
