/*
 * Converts the radiation shutter settings, kept in belt pulses and milliseconds, into the delay,
 * hold and belt-speed registers of the board. Settings arrive from the ini file, from a change of
 * that file, or from a caller setting the timing or the maximum belt speed; after construction,
 * each of these routes ends in Apply, which picks the calculation by machine type. Both
 * calculations work at the maximum belt speed, limit the counts to the register width, and then
 * derive the minimum belt speed at which delay plus hold still fits the time limit.
 */
#include "IOBMachine/machine/RadShutter.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"

namespace {
constexpr int kMaxPulses = 0x3FFF;  // the controller's delay and hold registers
// Longest time that delay plus hold may take at the minimum belt speed; beyond it the timing
// methods raise that minimum speed.
constexpr double kMaxDelaySeconds = 10;

// The settings reach the whole int range: products are formed in double and held within
// int before they are truncated, sums of counts in 64 bits.
int ClampToInt(double value) {
    // NaN fails every comparison, so the negated test catches it together with the values at or
    // below INT_MIN. It becomes 0, because casting NaN to int is undefined.
    if (!(value > double(INT_MIN))) return value != value ? 0 : INT_MIN;
    if (value >= double(INT_MAX)) return INT_MAX;
    return static_cast<int>(value);
}
}  // namespace

RadShutter::RadShutter(const std::wstring& iniPath, IOBTavo& board, MachineConfig& config)
    : iniPath_(iniPath), board_(board), config_(config) {
    // An empty path leaves the object without a file: settings then keep their initial values and
    // SetTiming stores nothing. Passing this registers the object under the same pair that the
    // destructor releases.
    if (!iniPath_.empty()) ini_ = GetIniManager()->OpenFile(iniPath_, this);
    // Only reads; the board is not written until SetPVmax, SetTiming or a file change calls Apply.
    ReadSettings();
}

RadShutter::~RadShutter() {
    if (ini_) GetIniManager()->ReleaseFile(iniPath_, this);
}

void RadShutter::ReadSettings() {
    // Taken from the configuration even without an ini file. SetPVmax writes its value there too,
    // so a reload of the file does not fall back to an older speed.
    pvMax_ = config_.GetPVmax();
    if (!ini_) return;
    verbose_ = ini_->ReadInt(L"RadShutter", L"Verbose", 0) != 0;
    epsilon_ = ini_->ReadInt(L"RadShutter", L"Epsilon", 1);
    // The warning does not correct anything: a smaller epsilon is still used in the calculations.
    if (epsilon_ < 107)
        TraceFormat("WARNING: Shutter Epsilon should be >= 107 ms! (%d ms)", epsilon_);
    delay_[0] = ini_->ReadInt(L"RadShutter", L"Shutter1Delay", 1);
    delay_[1] = ini_->ReadInt(L"RadShutter", L"Shutter2Delay", 1);
    hold_[0] = ini_->ReadInt(L"RadShutter", L"Shutter1Hold", 1);
    hold_[1] = ini_->ReadInt(L"RadShutter", L"Shutter2Hold", 1);
    earlyLate_ = ini_->ReadInt(L"RadShutter", L"EarlyLateDistance", 1);
    peMaxPulse_ = ini_->ReadInt(L"RadShutter", L"PEMaxPulse", 20);
}

void RadShutter::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    ReadSettings();
    Apply();
}

void RadShutter::Apply() {
    // 17 and 21 are Brevo ProNL and Brevo ProNL DV in the model table. For other types no shutter
    // register is written.
    switch (config_.GetMachineType()) {
    case 17: TwoShutterTiming(); break;
    case 21: CommonTiming(); break;
    default: break;
    }
}

void RadShutter::SetPVmax(double pvMax) {
    // An unchanged speed is skipped only once pvMaxApplied_ is set, so the first call reaches the
    // board even if the configuration already held that value.
    if (pvMax == pvMax_ && pvMaxApplied_) return;
    pvMaxApplied_ = true;
    pvMax_ = pvMax < 1 ? 1 : pvMax;
    config_.SetPVmax(pvMax_);
    Apply();
}

void RadShutter::SetTiming(int shutter1Delay, int shutter2Delay, double holdFactor,
                           int photoEyeLength, int photoEyeMaxPulse, int earlyLateDistance) {
    delay_[0] = shutter1Delay;
    delay_[1] = shutter2Delay;
    // Holds follow from the delays and are truncated: a delay of 333 with factor 1.5 gives 499.
    hold_[0] = ClampToInt(shutter1Delay * holdFactor);
    hold_[1] = ClampToInt(shutter2Delay * holdFactor);
    peLength_ = photoEyeLength;
    peMaxPulse_ = photoEyeMaxPulse;
    earlyLate_ = earlyLateDistance;
    if (ini_) {
        ini_->WriteInt(L"RadShutter", L"Shutter1Delay", delay_[0]);
        ini_->WriteInt(L"RadShutter", L"Shutter2Delay", delay_[1]);
        ini_->WriteInt(L"RadShutter", L"Shutter1Hold", hold_[0]);
        ini_->WriteInt(L"RadShutter", L"Shutter2Hold", hold_[1]);
        ini_->WriteInt(L"RadShutter", L"EarlyLateDistance", earlyLate_);
        ini_->WriteInt(L"RadShutter", L"PEMaxPulse", peMaxPulse_);
        ini_->WriteFile();
    }
    Apply();
}

int RadShutter::Epsilon() const {
    // Milliseconds to belt pulses at maximum speed: 107 ms at 2000 pulses per second are 214
    // pulses. At least 1 is returned, so the opening time never vanishes from the timing.
    const int eps = ClampToInt(epsilon_ * pvMax_ / 1000.0);
    return eps < 1 ? 1 : eps;
}

// A count beyond the 14-bit register would wrap into a short one and open the beam at the
// wrong place: it is written as the largest count and reported.
int RadShutter::Register(const char* name, int64_t pulses) {
    if (pulses <= kMaxPulses) return static_cast<int>(std::max<int64_t>(pulses, INT_MIN));
    TraceFormat("ERROR: RadShutter: %s of %lld pulses exceeds the controller's limit; %d is used!",
                name, static_cast<long long>(pulses), kMaxPulses);
    RaiseEvent(EVENT_RADIATION_SHUTTER_OPEN_DELAY_TOO_SHORT);
    return kMaxPulses;
}

void RadShutter::TwoShutterTiming() {
    const int eps = Epsilon();
    const int pe = peMaxPulse_;
    int delay[2], hold[2];
    for (int n = 0; n < 2; ++n) {
        // Centres the hold on the configured delay and starts early by the opening time. With
        // delay 1000, hold 400 and eps 214, d is 586 and the hold below 614: the shutter has had
        // its 214 pulses by 800 and the hold ends at 1200.
        const int64_t d = int64_t(delay_[n]) - hold_[n] / 2 - eps;
        int64_t delayPulses, holdPulses;
        if (d <= pe) {
            // The delay is kept one pulse above the photo-eye's maximum pulse, so here the start
            // can no longer move earlier.
            delayPulses = int64_t(pe) + 1;
            // Tells a lost lead from a missed opening. With pe 20 and eps 214 the shutter is open
            // at 235: a delay of 300 gives just the note, a delay of 200 the error and the event.
            // The registers are written in both cases.
            if (int64_t(pe) + 1 + eps < delay_[n])
                TraceFormat("NOTE: RadShutter %d: Belt Speed too high to use the hold parameter! "
                            "Hold paramater is ignored for delay calculation",
                            n + 1);
            else {
                TraceFormat("ERROR: RadShutter %d: Belt Speed too high or configured Shutter "
                            "Epsilon (Time to be opened) too high! Shutter can not be opened in "
                            "time!",
                            n + 1);
                RaiseEvent(EVENT_RADIATION_SHUTTER_OPEN_DELAY_TOO_SHORT);
            }
            // Shortens the hold so that its end stays in place although the start was moved. Delay
            // 300, hold 400, eps 214 and pe 20 give d = -114 and a hold of 480, ending at 21 + 480
            // = 501 instead of 500.
            holdPulses = d + eps + hold_[n] - pe;
            if (holdPulses < 0) holdPulses = 0;
        } else {
            delayPulses = d;
            holdPulses = int64_t(eps) + hold_[n];
        }
        delay[n] = Register(n == 0 ? "Shutter1Delay" : "Shutter2Delay", delayPulses);
        hold[n] = Register(n == 0 ? "Shutter1Hold" : "Shutter2Hold", holdPulses);
    }
    // The belt direction decides which shutter gets which settings: left to right keeps the order,
    // the other direction swaps both delay and hold.
    const int a = config_.IsConveyorLeftToRight() ? 0 : 1;
    const int b = 1 - a;
    board_.SetShutter1Delay(delay[a]);
    board_.SetShutter2Delay(delay[b]);
    board_.SetShutter1Hold(hold[a]);
    board_.SetShutter2Hold(hold[b]);

    double r = pvMax_ * 0.05;
    // ReadSettings takes the speed without SetPVmax's lower bound of 1, so r can be 0 here; both
    // thresholds then become 0 as well.
    if (r > 0) {
        // Seconds needed at 5% of the maximum speed, truncated before the comparison, so the
        // recalculation starts at 11 whole seconds.
        const int t = ClampToInt((double(delay[0]) + hold[0]) / r);
        if (t > kMaxDelaySeconds) {
            // Raises the minimum speed with a 10% margin: 586 + 614 = 1200 pulses give 132 pulses
            // per second instead of 100, and the time falls from 12 to about 9 seconds.
            r = (double(delay[0]) + hold[0]) / kMaxDelaySeconds * 1.1;
            if (verbose_)
                TraceFormat("NOTE: RadShutter Initialize Hardware:\nUnable to set the minimal belt "
                            "speed to 5%% of the maximum value ( %d BEP/s).\nRecalculated minimal "
                            "belt speed to %d BEP/s ( %4.2f%% ).\n(Calculated required delay time "
                            "was %ds)",
                            static_cast<int>(pvMax_), static_cast<int>(r),
                            pvMax_ > 0 ? r / pvMax_ * 100 : 0.0, t);
        }
    }
    // The thresholds count pulses in 500 ms, hence half the speed: 132 per second gives low 66 and
    // high 132.
    const int low = ClampToInt(r * 0.5);
    const int high = ClampToInt(2.0 * low);
    board_.SetUseShutter1AOnly(true);
    board_.SetPhotoEyeMaxPulse(pe);
    board_.SetLowThresBEPulses(low);
    board_.SetHighThresBEPulses(high);
    if (verbose_)
        TraceFormat("RadShutter Initialize Hardware:\n===============================\n"
                    "Shutter1Delay (distance photo-eye - beam): %d\nShutter1Delay (epsilon "
                    "corrected, hold included): %d\nShutter1Hold (epsilon included): %d\n"
                    "Shutter1Hold (adjusted): %d\nLowThres BE Pulses in 500ms: %d\nHighThres BE "
                    "Pulses in 500ms: %d\nPhotoEyeMaxPulse: %d\nPhotoEyeLen: %d\n"
                    "UseShutter1AOnly: %s\nEpsilon [BEP]: %d\n",
                    delay_[0], delay[0], ClampToInt(double(eps) + hold_[0]), hold[0], low, high, pe,
                    peLength_, "yes", eps);
}

void RadShutter::CommonTiming() {
    const int eps = Epsilon();
    TraceFormat("Epsilon [BEPs] = %d", eps);
    // Both shutters share one delay here, derived from the photo-eye length; the configured delay
    // serves as the beam distance in the check and in the hold.
    const int64_t delayPulses = int64_t(peLength_) + 5;
    TraceFormat("Calculated Delay = %lld", static_cast<long long>(delayPulses));
    // The shutter must be open before the configured distance is reached: length 100 and eps 214
    // need 319 pulses. A failure is reported, but the registers are still written.
    if (delayPulses + eps >= delay_[0]) {
        TraceText("ERROR: RadShutter-Timing cannot be reached!");
        RaiseEvent(EVENT_RADIATION_SHUTTER_OPEN_DELAY_TOO_SHORT);
    }
    // With length 100, early-late distance 50 and delay 1000 this is 400 - 110 + 50 + 1000 = 1340
    // pulses.
    const int64_t holdPulses = 4 * int64_t(peLength_) - static_cast<int64_t>(1.1 * peLength_) +
                               earlyLate_ + delay_[0];
    TraceFormat("Calculated Hold = %lld", static_cast<long long>(holdPulses));
    const int delay = Register("Delay", delayPulses);
    const int hold = Register("Hold", holdPulses);
    board_.SetShutter1Delay(delay);
    board_.SetShutter1Hold(hold);
    board_.SetShutter2Delay(delay);
    board_.SetShutter2Hold(hold);
    const double r = pvMax_ * 0.05;
    const int t = r > 0 ? ClampToInt((double(delay) + hold) / r) : 0;
    int low = ClampToInt(r * 0.5);
    if (t > kMaxDelaySeconds) {
        const double again = (double(delay) + hold) / kMaxDelaySeconds * 1.1;
        if (verbose_) {
            TraceFormat("RadShutter: Unable to set the minimum belt speed to 5%% of the maximum "
                        "value (%.2f/%.2f BEP/s)",
                        r, pvMax_);
            TraceFormat("RadShutter: Recalculated minimum belt speed to %.2f BEP/s (%.2f%%)", again,
                        pvMax_ > 0 ? again * 100 / pvMax_ : 0.0);
            TraceFormat("RadShutter: Calculated required delay time is %d sec, maximum allowed is "
                        "%d sec",
                        t, 10);
        }
        // Continuing that example at a maximum of 2000, delay 105 plus hold 1340 needs 14 seconds,
        // so the speed rises to 158.95 and low from 50 to 79.
        low = ClampToInt(again * 0.5);
    }
    // The gap above low stays at half of the original 5% speed even after a recalculation: 79 + 50
    // = 129.
    const int high = ClampToInt(double(low) + ClampToInt(r * 0.5));
    board_.SetLowThresBEPulses(low);
    board_.SetHighThresBEPulses(high);
    board_.SetUseShutter1AOnly(true);
    board_.SetPhotoEyeMaxPulse(peMaxPulse_);
    if (verbose_)
        TraceFormat("RadShutter Initialize Hardware:\n===============================\n"
                    "Shutter1Delay (distance photo-eye - beam): %d\nShutter1Delay (epsilon "
                    "corrected, hold included): %d\nShutter1Hold (epsilon included): %d\n"
                    "Shutter1Hold (adjusted): %d\nLowThres BE Pulses in 500ms: %d\nHighThres BE "
                    "Pulses in 500ms: %d\nPhotoEyeMaxPulse: %d\nPhotoEyeLen: %d\n"
                    "UseShutter1AOnly: yes\nEpsilon [BEP]: %d\n",
                    delay_[0], delay, ClampToInt(double(eps) + hold_[0]), hold, low, high,
                    peMaxPulse_, peLength_, eps);
}
