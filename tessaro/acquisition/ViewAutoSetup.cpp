// The view auto-setups: one product passed through the machine measures where it shows up
// relative to the photo eye and to the other views; the derived shutter and pairing values
// go into the acquisition file.
#include <algorithm>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/RadShutter.h"
#include "IniManager/IniFile.h"
#include "tessaro/acquisition/ImageAcquisition.h"

namespace {

// Belt positions run from 0 to 16383 and then start again at 0, so a later position can be the
// smaller number. Differences and interval ends below are corrected by this amount.
constexpr int32_t kBeltWrap = 16384;

// The way forward along the belt from one position to the other, never the shorter way round. From
// 16000 to 200 the difference is -15800, which becomes 584. Both arguments must be real positions:
// the -1 for "not measured" would be counted like any other number, so the callers rule it out
// first.
int32_t BeltDistance(int32_t from, int32_t to) {
    const int32_t d = to - from;
    return d < 0 ? d + kBeltWrap : d;
}

}  // namespace

// Puts both shutters into the same mode; without a machine or its board nothing happens.
void ImageAcquisition::ForceShutters(int mode) {
    IOBTavo* board = machine_ ? machine_->GetIOBTavo() : nullptr;
    if (!board) return;
    board->ForceShutter(0, mode);
    board->ForceShutter(1, mode);
}

// The mark for "not measured" is -1 because 0 is a valid belt position. The evaluations test for
// it, so a value left over from an earlier run would pass as a measurement.
void ImageAcquisition::ResetAutoSetup() {
    photoEyeStart_ = -1;
    photoEyeEnd_ = -1;
    for (int32_t& position : viewPositions_) position = -1;
    autoSetupImages_ = 0;
}

// The old measurement is wiped before the flag goes up, because QueueViewImage records positions
// and counts images as soon as the flag is set.
void ImageAcquisition::StartShutterAutoSetup() {
    TraceText("RadShutterAutoSetup: AutoSetup started.");
    ForceShutters(3);
    ResetAutoSetup();
    autoSetupActive_ = true;
}

// The flag is lowered first, so that images queued from now on no longer change the positions and
// the count that FinishShutterAutoSetup evaluates.
void ImageAcquisition::StopShutterAutoSetup() {
    autoSetupActive_ = false;
    TraceText("RadShutterAutoSetup: AutoSetup stopped.");
    ForceShutters(4);
    FinishShutterAutoSetup();
}

void ImageAcquisition::StartQuadAutoSetup() {
    TraceText("QuadAutoSetup: AutoSetup started.");
    ResetAutoSetup();
    autoSetupActive_ = true;
}

// Also reached from QueueViewImage, which calls it once the fourth view image of a type 12 machine
// is recorded.
void ImageAcquisition::StopQuadAutoSetup() {
    autoSetupActive_ = false;
    ClearEvent(EVENT_INSERT_ONE_PRODUCT);
    TraceText("QuadAutoSetup: AutoSetup stopped.");
    EvaluateQuadAutoSetup();
}

// Hands the current members to the shutter as they stand, without checking them;
// FinishShutterAutoSetup calls it only after an evaluation has not refused the measurement. A
// machine without this shutter is left alone.
void ImageAcquisition::ApplyShutterTiming() {
    RadShutter* shutter =
            machine_ && machine_->HasRadShutter() ? machine_->GetRadShutter() : nullptr;
    if (!shutter) return;
    shutter->SetTiming(shutter1Delay_, shutter2Delay_, hold_, peLen_, peMaxLen_,
                       shutterEarlyLateDistance_);
}

void ImageAcquisition::FinishShutterAutoSetup() {
    const int type = machineConfig_ ? machineConfig_->GetMachineType() : 0;
    // A refused measurement must not steer the shutters or the pairing: the members keep
    // the values of the file.
    const int32_t saved[6] = {
            peLen_, peMaxLen_, shutter1Delay_, shutter2Delay_, shutterEarlyLateDistance_, 0};
    bool ok = true;
    if (type == 17)
        ok = EvaluateSingleView();
    else if (type == 21)
        ok = EvaluateDualView();
    // The evaluations write their results into the members before their last plausibility checks,
    // so a refusal can leave new values behind. All five are put back before the event is raised,
    // and the shutter keeps its timing.
    if (!ok) {
        peLen_ = saved[0];
        peMaxLen_ = saved[1];
        shutter1Delay_ = saved[2];
        shutter2Delay_ = saved[3];
        shutterEarlyLateDistance_ = saved[4];
        RaiseEvent(EVENT_RADIATION_SHUTTER_AUTOLEARN_TIMEOUT);
        return;
    }
    ApplyShutterTiming();
    if (EventSink)
        EventSink(EVENT_RADIATION_SHUTTER_AUTOLEARN_SUCCESSFUL, EVENT_FLAGS_RAISE, nullptr, nullptr,
                  nullptr, peLen_, nullptr, peLen_);
}

// Derives the pulse length and one common delay from a single view. On false the members may
// already be changed; the caller restores them.
bool ImageAcquisition::EvaluateSingleView() {
    // The count alone is not enough: one image from another view also makes it 1, but leaves
    // position 0 at -1.
    if (autoSetupImages_ != 1 || viewPositions_[0] == -1) {
        TraceText("ERROR: BrevoAutoSetup: Number of auto setup views != 1! Check configuration and "
                  "rerun auto setup!");
        return false;
    }
    if (photoEyeStart_ == -1 || photoEyeEnd_ == -1) {
        TraceText("ERROR: BrevoAutoSetup: Photo eye pulse not correctly detected! Check hardware "
                  "and rerun auto setup!");
        return false;
    }
    // A pulse that runs over the wrap ends at a smaller number than it starts. Start 16300 and end
    // 100 give an end of 16484 and, with both end positions counted, a length of 185.
    const int32_t end = photoEyeEnd_ < photoEyeStart_ ? photoEyeEnd_ + kBeltWrap : photoEyeEnd_;
    peLen_ = end - photoEyeStart_ + 1;
    // Half as much again is allowed for the longest pulse, cut to a whole number: 185 gives 277.
    peMaxLen_ = int32_t(peLen_ * 1.5);
    shutter1Delay_ = shutter2Delay_ = BeltDistance(photoEyeStart_, viewPositions_[0]);
    // The delay has to be larger than the longest pulse; with a limit of 277, a delay of 277 is
    // refused and 278 accepted.
    if (shutter1Delay_ <= peMaxLen_) {
        TraceText("ERROR: BrevoAutoSetup: Distance between photo eye and shutter too small for "
                  "product width!");
        TraceFormat("NOTE: BrevoAutoSetup: Shutter1Delay = %d; PEMAxLen = %d", shutter1Delay_,
                    peMaxLen_);
        return false;
    }
    // Written only after the last check, so a refused measurement never reaches the file. Without
    // a file the result still counts and holds in the members.
    if (iniFile_) {
        iniFile_->WriteInt(L"RadShutter", L"Shutter1Delay", shutter1Delay_);
        iniFile_->WriteInt(L"RadShutter", L"Shutter2Delay", shutter2Delay_);
        iniFile_->WriteInt(L"RadShutter", L"PELen", peLen_);
        iniFile_->WriteInt(L"RadShutter", L"PEMaxLen", peMaxLen_);
        iniFile_->WriteFile(false);
    }
    TraceText("NOTE: BrevoAutoSetup results:\n====================================");
    TraceFormat("NOTE: BrevoAutoSetup results:\nShutter1Delay = %d\nPEMaxLen = %d\n",
                shutter1Delay_, peMaxLen_);
    return true;
}

// Works like EvaluateSingleView, but with a delay for each of two views and the distance between
// them, which TrackDualViews later adds to the early images.
bool ImageAcquisition::EvaluateDualView() {
    if (autoSetupImages_ != 2 || viewPositions_[0] == -1 || viewPositions_[1] == -1) {
        TraceFormat("ERROR: Dual View AutoSetup: Wrong number of auto setup views (%d - should be "
                    "2)! Check configuration and rerun auto setup!",
                    int(autoSetupImages_));
        return false;
    }
    if (photoEyeStart_ == -1 || photoEyeEnd_ == -1) {
        TraceText("ERROR: Dual View AutoSetup: Photo eye pulse not correctly detected! Check "
                  "hardware and rerun auto setup!");
        return false;
    }
    const int32_t end = photoEyeEnd_ < photoEyeStart_ ? photoEyeEnd_ + kBeltWrap : photoEyeEnd_;
    peLen_ = end - photoEyeStart_ + 1;
    // The margin here is a tenth, not a half: a pulse of 185 gives 203.
    peMaxLen_ = int32_t(peLen_ * 1.1);
    shutter1Delay_ = BeltDistance(photoEyeStart_, viewPositions_[0]);
    shutter2Delay_ = BeltDistance(photoEyeStart_, viewPositions_[1]);
    // Measured forward from view 0 to view 1, so view 0 has to be the one the product reaches
    // first.
    shutterEarlyLateDistance_ = BeltDistance(viewPositions_[0], viewPositions_[1]);
    if (shutter1Delay_ <= peMaxLen_) {
        TraceText("ERROR: Dual View AutoSetup: Distance between photo eye and shutter too small "
                  "for product width!");
        TraceFormat("NOTE: Dual View AutoSetup: Shutter1Delay = %d; PEMaxLen = %d", shutter1Delay_,
                    peMaxLen_);
        return false;
    }
    // This also catches views in the wrong order: with view 0 at 500 and view 1 at 400 the forward
    // distance is 16284, far over the limit.
    if (shutterEarlyLateDistance_ > 8000) {
        TraceText("ERROR: Dual View AutoSetup: Early Late Distance between View1 and View2 larger "
                  "than usual!");
        TraceFormat("NOTE: Dual View AutoSetup: EarlyLateDistance = %d. > 8000. Check wiring or "
                    "configuration of detectors for View1 and View2 (A and B in Probix)",
                    shutterEarlyLateDistance_);
        return false;
    }
    if (iniFile_) {
        iniFile_->WriteInt(L"RadShutter", L"Shutter1Delay", shutter1Delay_);
        iniFile_->WriteInt(L"RadShutter", L"Shutter2Delay", shutter2Delay_);
        iniFile_->WriteInt(L"RadShutter", L"PELen", peLen_);
        iniFile_->WriteInt(L"RadShutter", L"PEMaxLen", peMaxLen_);
        iniFile_->WriteInt(L"RadShutter", L"EarlyLateDistance", shutterEarlyLateDistance_);
        iniFile_->WriteFile(false);
    }
    TraceFormat("NOTE: DualView AutoSetup results:\n=================================\n"
                "Shutter1Distance = %d\nShutter2Distance = %d\nEarlyLate Distance = %d\n"
                "PELen = %d\nPEMaxLen = %d",
                shutter1Delay_, shutter2Delay_, shutterEarlyLateDistance_, peLen_, peMaxLen_);
    return true;
}

// Sorts the four views by belt position into an early and a late pair and stores the distances the
// quad pairing uses. The members are written only after the one check has passed, so nothing has
// to be restored on failure.
void ImageAcquisition::EvaluateQuadAutoSetup() {
    bool seen = autoSetupImages_ == 4;
    // Four images could also come from fewer than four views, so each view must have its own
    // position.
    for (int32_t position : viewPositions_) seen = seen && position != -1;
    if (!seen) {
        TraceText("ERROR: QuadAutoSetup: Number of auto setup views != 4! Check configuration and "
                  "restart auto setup!");
        RaiseEvent(EVENT_AUTOSETUP_FAILED);
        return;
    }
    int32_t v[4];
    std::copy(std::begin(viewPositions_), std::end(viewPositions_), v);
    // Two positions more than half a lap apart lie on either side of the wrap, and the smaller is
    // raised by a lap. 16300, 16350, 100, 150 become 16300, 16350, 16484, 16534; without this the
    // two last views would be sorted first.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if (std::abs(v[a] - v[b]) > 8192) (v[a] < v[b] ? v[a] : v[b]) += kBeltWrap;
    // Ranks by position, equal positions in view order.
    int order[4] = {0, 1, 2, 3};
    std::stable_sort(order, order + 4, [&](int a, int b) { return v[a] < v[b]; });
    const int32_t s0 = v[order[0]], s1 = v[order[1]], s2 = v[order[2]], s3 = v[order[3]];
    earlyDifference_ = s1 - s0;
    lateDifference_ = s3 - s2;
    // The distance between the middles of the two pairs. In the example above 16509 - 16325 = 184,
    // with 50 as the difference inside each pair.
    earlyLateDistance_ = (s2 + s3) / 2 - (s0 + s1) / 2;
    // One byte per view, numbered from 1: the early pair in the two high bytes, the late pair in
    // the two low ones, the smaller number first in each. Views 0 and 2 early, 1 and 3 late give
    // 0x01030204. DecodeViewConfiguration reads the same layout.
    const uint32_t configuration = uint32_t(std::min(order[0], order[1]) + 1) << 24 |
                                   uint32_t(std::max(order[0], order[1]) + 1) << 16 |
                                   uint32_t(std::min(order[2], order[3]) + 1) << 8 |
                                   uint32_t(std::max(order[2], order[3]) + 1);
    if (iniFile_) {
        iniFile_->WriteInt(L"Quad", L"EarlyLateDistance", earlyLateDistance_);
        iniFile_->WriteInt(L"Quad", L"EarlyDifference", earlyDifference_);
        iniFile_->WriteInt(L"Quad", L"LateDifference", lateDifference_);
        iniFile_->WriteInt(L"Quad", L"ViewConfiguration", int32_t(configuration));
        iniFile_->WriteFile(false);
    }
    TraceText("NOTE: QuadAutoSetup results:\n========================");
    TraceFormat("NOTE: QuadAutoSetup: EarlyLateDistance = %d", earlyLateDistance_);
    TraceFormat("NOTE: QuadAutoSetup: EarlyDifference = %d", earlyDifference_);
    TraceFormat("NOTE: QuadAutoSetup: LateDifference = %d", lateDifference_);
    TraceFormat("NOTE: QuadAutoSetup: ViewConfiguration = 0x%x", configuration);
    ClearEvent(EVENT_INSERT_ONE_PRODUCT);
    RaiseEvent(EVENT_AUTOSETUP_SUCCESSFUL);
}
