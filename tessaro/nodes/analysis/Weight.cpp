/*
 * Turns the grey-value sums of an image's objects into weights, reports them as results and
 * rejects containers by weight, either per image or against running statistics. Process runs the
 * base analysis first, then either the five-zone step or the moving-average and EU checks on the
 * total weight. The five-zone step can also feed averaged weights back to a filler: the image path
 * switches an output on, and a timer event lets a separate thread switch it off. Two derived
 * classes supply the calibration, a straight line or one division factor, and learn it from images
 * of known weight. learnLock_ keeps image processing, reloads and learning apart.
 */
#include "tessaro/nodes/analysis/Weight.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/DecoratedObjectInfo.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "platform/time/Time.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

// Opens the upper weight limit during learning. As the default of WeightMyRho it makes the
// quotient practically 0, so an uncalibrated node shows little more than its offset.
constexpr double kNoUpperLimit = std::numeric_limits<double>::max();
// The largest double as the ini file gives it for a missing key (14 significant digits).
constexpr double kUnlimitedAsRead = 1.7976931348623e308;
constexpr const wchar_t* kCalculation = L"WeightCalculation";

// Reports a failed allocation and returns; the callers then go on without that one description or
// result.
void WeightOutOfMemory(const char* text) {
    TraceText(text);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

}  // namespace

// ---- settings -------------------------------------------------------------------------

Weight::Weight(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : ObjectAnalyser(1, 0, iniPath, owner, core) {
    // On failure the pointer stays null, and CheckEU then lets each weight pass unchecked.
    euStats_.reset(new (std::nothrow) Statistics<double>(1, 0.0, 0.0));
    if (!euStats_ || euStats_->Bins() != 1) {
        euStats_.reset();
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
    // The qualified call reads just this class's settings, as the derived part does not exist yet.
    // Each derived constructor then calls its own ReadSettings, which runs this one a second time.
    Weight::ReadSettings();
}

// The timer is stopped first so that it sets no more events. Ending the thread then also ends a
// pulse that is still running, so the output does not stay on.
Weight::~Weight() {
    pulseTimer_.Stop();
    StopFillerFeedback();
}

// Takes no lock itself: the derived versions call it with learnLock_ held, and a std::mutex must
// not be locked twice by one thread. Without an ini file the earlier values stay.
void Weight::ReadSettings() {
    ObjectAnalyser::ReadSettings();
    if (!iniFile_) return;
    IniFile* f = iniFile_;
    weightOffset_ = f->ReadDouble(kCalculation, L"WeightOffset", 0.0);
    containerWeightType_ = f->ReadInt(kCalculation, L"ContainerWeightType", 1);

    // Slots 0 to 2 report the total weight of all, good and bad objects, slots 3 to 5 the weights
    // of single objects in the same order. Clearing them first leaves no pointer from an earlier
    // reading, and a type without a key stays null and is not reported.
    std::fill(std::begin(weights_), std::end(weights_), nullptr);
    const int n = f->GetKeyCount(L"WeightResult");
    for (int i = 0; i < n; ++i) {
        const wchar_t* key = f->GetKeyName(L"WeightResult", i);
        if (!key) continue;
        auto* d = new (std::nothrow) PhysicalValueDescription(f, key, owner_);
        if (!d) {
            WeightOutOfMemory("ERROR: Weight: Out of memory! (PhysicalValueDescription).");
            continue;
        }
        d->SetOperatorIndex(operatorIndex_);
        // The last key of a type reports it.
        if (d->Type >= 0 && d->Type <= 5) weights_[d->Type] = d;
        AddValueDescription(d);
    }

    const wchar_t* filler = L"FillerFeedback";
    fillerFeedbackEnabled_ = f->ReadInt(filler, L"FillerFeedbackEnabled", 0) != 0;
    numAverageSamples_ = f->ReadInt(filler, L"NumAverageSamples", 20);
    numNeutralSamples_ = f->ReadInt(filler, L"NumNeutralSamples", 0);
    posPort_ = f->ReadInt(filler, L"PosFeedbackPort", 1);
    negPort_ = f->ReadInt(filler, L"NegFeedbackPort", 2);
    pulseFactor_ = f->ReadInt(filler, L"PulseFactor", 10);
    ignoreRejectLimits_ = f->ReadInt(filler, L"IgnoreRejectLimits", 0) != 0;
    // A new reading starts a fresh average, since the sample counts may have changed.
    neutralCountdown_ = 0;
    fillerStats_.Reset();
    if (fillerFeedbackEnabled_)
        StartFillerFeedback();
    else
        StopFillerFeedback();

    // Deferred execution stays on while any description checks the image sequence,
    // whatever order the descriptions are visited in.
    hasEU_ = hasMovingAverage_ = hasFiveZone_ = false;
    bool deferred = false;
    for (PhysicalValueDescription* d : GetValueDescriptions()) {
        switch (d->SetupPage) {
        case MovingAveragePage: {
            d->ReadLimits(movingLimits_);
            hasMovingAverage_ = true;
            // At least one slot, because CheckMovingAverage takes ringPos_ modulo the ring's size
            // and divides by it.
            const int32_t packs = std::max(movingLimits_.Int(9, 1), 1);
            ring_.assign(size_t(packs), 0.0);
            deferred = true;
            break;
        }
        case FiveZonePage:
            d->ReadLimits(fiveZoneLimits_);
            hasFiveZone_ = true;
            // Plain five-zone limits judge each image alone. The auto mean (byte 8) and the filler
            // average depend on the images before, so just these two need deferred execution here.
            if (fiveZoneLimits_.Byte(8, 0) != 0 || fillerFeedbackEnabled_) deferred = true;
            break;
        case EUPage:
            d->ReadLimits(euLimits_);
            hasEU_ = true;
            deferred = true;
            break;
        default: break;
        }
    }
    SetDeferred(deferred);
    if (fillerFeedbackEnabled_ && !hasFiveZone_)
        TraceText("ERROR: FillerFeedback enabled, but no FiveZone-SetupPage defined!");
    // Runs last, when the ring has its new size.
    Weight::Reset();
}

// Forgets the weights seen so far, so all running checks start again as after loading. The limits
// and a running pulse are left alone.
void Weight::Reset() {
    tu1Step_ = 40;
    tu1Threshold_ = tu1Step_;
    if (euStats_) euStats_->Reset();
    ringFill_ = ringPos_ = 0;
    std::fill(ring_.begin(), ring_.end(), 0.0);
    movingAverage_ = -1.0;
    fiveZoneStats_.Reset();
    fillerStats_.Reset();
    neutralCountdown_ = 0;
}

// ---- one image ------------------------------------------------------------------------

void Weight::Process(bool learning) {
    // Both flags are taken before the base class works on the image, as that work may itself
    // reject it. rejectedBefore thus tells whether the image came in already rejected.
    ImageInfo* image = CurrentImage();
    const bool counted = image && !image->noReject;
    const bool rejectedBefore = image && image->rejected;
    // The calibration and the learning sums belong to the operator thread meanwhile, and
    // a settings reload rebuilds the descriptions and checks this image uses.
    std::lock_guard<std::mutex> lock(learnLock_);
    // Points into the previous image's results and must not be written through for this one.
    movingResult_ = nullptr;
    ObjectAnalyser::Process(learning);
    // The checks below use image_ and all_, which must belong to the image taken at the start.
    if (!image_ || image_ != image || !view_) return;

    if (!learning && createObjectReasons_) {
        int32_t bad = 0;
        for (DecoratedObjectInfo* d : objects_)
            if (!MatchesObjectCondition(*d)) ++bad;
        image_->AddRejectReason(objectReasonIdx_, 2, bad);
    }
    // The five-zone step replaces the other two checks: with such a page set up, neither the
    // moving average nor the EU check runs.
    if (hasFiveZone_) {
        FiveZoneStep(learning, rejectedBefore);
        return;
    }
    const double w = all_.dtotal[ObjectInfoSum::Weight];
    // The moving average also runs while learning; the EU check does not, and it skips an image
    // that the moving average has just rejected.
    if (hasMovingAverage_ && counted) CheckMovingAverage(w);
    if (hasEU_ && counted && !learning && !image_->rejected) CheckEU(w);
}

// Rejects a weight outside the fixed limits, or too far from the mean of the last accepted
// weights. While the ring fills, just the fixed limits count. An image rejected elsewhere leaves
// the ring untouched.
void Weight::CheckMovingAverage(double w) {
    const PhysicalValueLimits& l = movingLimits_;
    const double upper = l.Value(1), upperOffset = l.Value(2), lowerOffset = l.Value(4);
    const double lower = l.Value(5);
    if (w > upper || w < lower) {
        Reject(useGoodObjects_);
    } else if (!image_->rejected) {
        const uint32_t packs = uint32_t(ring_.size());
        // The weight is stored before the mean is taken, so it counts in its own average. With 3
        // slots holding 10, 10, 10, a weight of 13 replaces one and gives a mean of 11; with an
        // upper offset of 1 the limit is 12 and 13 is rejected.
        ring_[ringPos_] = w;
        if (ringFill_ < packs) {
            ++ringFill_;
            ringPos_ = (ringPos_ + 1) % packs;
            // Until the ring is full there is no mean to show, so the configured start value
            // stands in for it, or -1 for none.
            movingAverage_ = l.Byte(9, 0) != 0 ? l.Value(8) : -1.0;
        } else {
            double sum = 0.0;
            for (double v : ring_) sum += v;
            const double a = sum / double(packs);
            // The lower side is checked in any case, the upper side just when byte 10 is set. The
            // fixed limits still cap both: an offset can narrow the range but not widen it.
            const bool useUpper = l.Byte(10, 0) != 0;
            if ((useUpper && w > std::min(a + upperOffset, upper)) ||
                w < std::max(a + lowerOffset, lower)) {
                // Stays in its slot only until the next weight overwrites it.
                Reject(useGoodObjects_);
            } else {
                movingAverage_ = a;
                // The position moves on for accepted weights alone, so a rejected one is replaced
                // by the next weight stored.
                ringPos_ = (ringPos_ + 1) % packs;
            }
        }
    }
    // After a rejection this shows the last accepted average, not the one that led to the
    // rejection.
    if (movingResult_) movingResult_->secondValue = movingAverage_;
}

// Rejects weights below tu2, optionally those above the high limit, and optionally those that
// would pull the mean of all accepted weights below the target. Rejected weights never enter the
// statistics, so they cannot shift the mean or the count.
void Weight::CheckEU(double w) {
    if (!euStats_) return;
    const PhysicalValueLimits& l = euLimits_;
    const double target = l.Value(2), high = l.Value(3), tu1 = l.Value(4), tu2 = l.Value(5);
    const bool autoMean = l.Byte(9, 4) != 0, rejectHigh = l.Byte(9, 5) != 0;
    Statistics<double>& s = *euStats_;
    if (w < tu2 || (rejectHigh && w > high) ||
        (autoMean && (w + s.Sum(0)) / double(s.Count(0) + 1) < target)) {
        Reject(useGoodObjects_);
        return;
    }
    if (w < tu1) {
        // Only one weight between the two limits per 40 accepted ones.
        if (s.Count(0) < tu1Threshold_) {
            Reject(useGoodObjects_);
            return;
        }
        // The threshold moves by 40 per light weight, not to the current count, so unused
        // allowance carries over. With 120 accepted and none light so far, three light ones may
        // pass in a row (thresholds 40, 80, 120); the next must wait until 160 are accepted.
        tu1Threshold_ += tu1Step_;
    }
    s.Add(w, 0);
}

// Handles the auto mean and the filler feedback; learning images and those marked noReject take no
// part in either.
void Weight::FiveZoneStep(bool learning, bool rejectedBefore) {
    if (learning || image_->noReject) return;
    const PhysicalValueLimits& l = fiveZoneLimits_;
    const double w = all_.dtotal[ObjectInfoSum::Weight];
    if (verbose_) {
        // Without a board the weights are shown, as nothing reaches a filler.
        Machine* machine = GetMachine();
        if (machine && machine->IsDemoMode()) TraceFormat("%S: %g", image_->imageName.c_str(), w);
    }
    if (l.Byte(8, 0) != 0 && !image_->rejected) {
        // The mean as it would be with this weight. With nominal 100 and two accepted weights
        // summing to 200, a weight of 97 gives 297 / 3 = 99 and is rejected; its sum and count are
        // then left as they were.
        const double m = (w + fiveZoneStats_.Sum(0)) / double(fiveZoneStats_.Count(0) + 1);
        const double nominal = l.Value(3);
        if (nominal > m) {
            TraceFormat("5 Zone Auto Mean Violation: mean value = %.3f, nominal = %.3f", m,
                        nominal);
            Reject(useGoodObjects_);
        } else {
            fiveZoneStats_.Add(w, 0);
        }
    }
    // Weights that arrive during a pulse are not averaged. An image rejected just above still
    // counts for the filler, while one that came in rejected does not.
    if (fillerFeedbackEnabled_ && !pulse_ && !rejectedBefore) FillerFeedback(w);
}

// Collects numAverageSamples_ weights, compares their mean with the zones and, if it lies between
// accept and reject limit, starts one pulse whose length grows with the distance from nominal.
// After each decision, with or without a pulse, the average restarts and numNeutralSamples_
// weights are skipped.
void Weight::FillerFeedback(double w) {
    if (neutralCountdown_ > 0) {
        --neutralCountdown_;
        return;
    }
    fillerStats_.Add(w, 0);
    if (fillerStats_.Count(0) < numAverageSamples_) return;
    const PhysicalValueLimits& l = fiveZoneLimits_;
    const double upperReject = l.Value(1), upperAccept = l.Value(2), nominal = l.Value(3);
    const double lowerAccept = l.Value(4), lowerReject = l.Value(5);
    const double a = fillerStats_.Mean(0);
    if (verbose_)
        TraceFormat("Filler Feedback: Checking limits: average = %.3f, lower accept weight = "
                    "%.3f, upper accept weight = %.3f",
                    a, lowerAccept, upperAccept);
    // With nominal 100, lower accept 99, lower reject 90 and factor 10, an average of 98.5 gives a
    // positive pulse of 15 ms. An average of 85 gives none, unless the reject limits are ignored:
    // the range then starts at 0 and the pulse is 150 ms.
    const double low = ignoreRejectLimits_ ? 0.0 : lowerReject;
    const double high = ignoreRejectLimits_ ? std::max(upperReject, 2 * nominal) : upperReject;
    const bool positive = low <= a && a < lowerAccept;
    const bool negative = upperAccept < a && a <= high;
    if (positive || negative) {
        const int port = positive ? posPort_ : negPort_;
        const double length = (positive ? nominal - a : a - nominal) * pulseFactor_;
        // Cut towards zero, so a length below 1 ms becomes 0 and starts no pulse.
        const int32_t d = int32_t(std::trunc(length));
        image_->AddPositivePulse(positive ? d : 0);
        image_->AddNegativePulse(positive ? 0 : d);
        if (d != 0) {
            if (verbose_ && positive)
                TraceFormat("Filler Feedback: Positive feedback on IOB:ReservedOut%d for %ums. "
                            "(%u)",
                            port, uint32_t(d), plat::GetTickCount());
            else if (verbose_)
                TraceFormat("Filler Feedback: Negative feedback on IOB:ReservedOut%d for %ums. "
                            "(%u)",
                            port, uint32_t(d), plat::GetTickCount());
            SetFeedbackOutput(port, true);
            // The state must be complete before the timer starts: the filler thread may wake at
            // once, and EndPulse does nothing while output_ is false.
            pulsePort_ = port;
            output_ = true;
            pulse_ = true;
            if (!StartPulseTimer(uint32_t(d))) {
                // Without a timer nothing would end the pulse, so it is taken back here.
                SetFeedbackOutput(port, false);
                output_ = false;
                pulse_ = false;
                TraceText("ERROR: Filler Feedback: Could not start timer!");
            }
        } else {
            TraceFormat("Filler Feedback: Feedback pulse %fms ignored.", length);
        }
    } else if (verbose_) {
        TraceText(a < low || a > high ? "Filler Feedback: Outside of feedback range."
                                      : "Filler Feedback: No feedback necessary.");
    }
    fillerStats_.Reset();
    neutralCountdown_ = numNeutralSamples_;
}

// The callback just sets an event; the output itself is switched off by the filler thread. A
// system error becomes false, so that the caller can undo the pulse.
bool Weight::StartPulseTimer(uint32_t ms) {
    try {
        pulseTimer_.Start(ms, 0, [this] { timerEvent_.Set(); });
    } catch (const std::system_error&) { return false; }
    return true;
}

// Ports 1 to 4 are the board's reserved outputs, and 5 to 26 map to extension outputs 0 to 21.
// Other ports, or having no board, do nothing.
void Weight::SetFeedbackOutput(int port, bool on) {
    Machine* machine = GetMachine();
    IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    if (!board) return;
    if (port >= 1 && port <= 4)
        board->SetReservedOut(port, on);
    else if (port >= 5 && port <= 26)
        board->SetExtensionOutput(port - 5, on);
}

// May be called at any time: without an active output it returns at once. The thread calls it on
// the timer event and once more before it ends.
void Weight::EndPulse() {
    if (!output_) return;
    const int port = pulsePort_;
    SetFeedbackOutput(port, false);
    pulse_ = false;
    output_ = false;
    if (verbose_)
        TraceFormat("Filler disabled IOB:ReservedOut%d. (%u)", port, plat::GetTickCount());
}

// A running thread is kept across a settings reload. The new one is stored after its creation
// succeeded, so a failed start is tried again at the next reading.
void Weight::StartFillerFeedback() {
    if (fillerThread_) return;
    auto thread = std::make_unique<plat::Thread>();
    const bool verbose = verbose_;
    const bool made = thread->Create([this, verbose]() -> uint32_t {
        if (verbose) TraceText("NOTE: Weight: Filler Feedback thread started.");
        // The order matters: the result is an index into this array, 0 for the timer and 1 for the
        // stop request.
        plat::Waitable* events[2] = {&timerEvent_, &stopEvent_};
        for (;;) {
            const uint32_t r = plat::WaitForMultiple(events, 2, plat::INFINITE_WAIT);
            if (r == plat::WAIT_OBJECT_0) {
                EndPulse();
            } else if (r == plat::WAIT_OBJECT_0 + 1) {
                break;
            } else {
                TraceFormat("WARNING: Weight: Unknown event in Filler Feedback callback (%d)!",
                            int(r));
            }
        }
        EndPulse();
        if (verbose) TraceText("NOTE: Weight: Filler Feedback thread terminated.");
        return 0;
    });
    if (!made) {
        TraceText("ERROR: Weight: Could not start Filler Feedback thread!");
        return;
    }
    fillerThread_ = std::move(thread);
}

void Weight::StopFillerFeedback() {
    if (!fillerThread_) {
        // No thread to end a running pulse: its output must not stay on.
        EndPulse();
        return;
    }
    stopEvent_.Set();
    if (fillerThread_->Join(5000) != plat::WAIT_OBJECT_0) {
        TraceText("WARNING: Weight: Killing Filler Feedback thread!");
        fillerThread_->Abandon();
    }
    // Cleared after the wait, as an event left set would end the next thread as soon as it starts.
    stopEvent_.Reset();
    fillerThread_.reset();
}

// ---- results --------------------------------------------------------------------------

void Weight::AddWeightResult(PhysicalValueDescription* d, double value, bool setLimits,
                             TessaroResourceServer* pools, const char* label) {
    ResultInfo* r = pools ? pools->GetResultInfo() : nullptr;
    if (!r) {
        WeightOutOfMemory("ERROR: Weight: Out of memory! (ResultInfos).");
        return;
    }
    r->value = value;
    r->valueId = d->GetUniqueID();
    r->name = d->Name;
    r->unit = d->Unit;
    if (d->SetupPage == MovingAveragePage) movingResult_ = r;
    // Counts stored pairs, not conditions: a fully open range (0 to unlimited) is skipped, so the
    // stored pairs stay without gaps. Pairs beyond MaxPairs are dropped.
    int32_t pairs = 0;
    auto pair = [&](double lo, double hi) {
        if ((lo == 0.0 && hi >= kUnlimitedAsRead) || uint32_t(pairs) >= ResultInfo::MaxPairs)
            return;
        r->SetValue(uint32_t(pairs), lo);
        r->SetSecondValue(uint32_t(pairs), hi);
        ++pairs;
    };
    // Container totals show the limits on the set's weight sum, single objects the limits on one
    // object's weight.
    if (setLimits) {
        for (int i = 0; i < setConditionCount_; ++i) {
            const SetCondition& c = setConditions_[i];
            pair(c.dmin[ObjectInfoSum::Weight][ASum], c.dmax[ObjectInfoSum::Weight][ASum]);
        }
    } else {
        for (int i = 0; i < objectConditionCount_; ++i)
            pair(objectConditions_[i].dmin[OWeight], objectConditions_[i].dmax[OWeight]);
    }
    r->pairCount = pairs;
    image_->AddResultInfo(r);
    // The label is used as a format and must take the operator name first, then the value.
    if (verbose_) TraceFormat(plat::RuntimeFormat(label), GetOperatorName().c_str(), value);
}

void Weight::AddResultInfos(ImageInfo* image, TessaroResourceServer* pools) {
    ObjectAnalyser::AddResultInfos(image, pools);
    movingResult_ = nullptr;
    const ObjectInfoSum* sums[3] = {&all_, &good_, &bad_};
    const char* labels[3] = {"%S: Weight = %f", "%S: GoodWeight = %f", "%S: BadWeight = %f"};
    for (int t = 0; t < 3; ++t) {
        PhysicalValueDescription* d = weights_[t];
        if (!d) continue;
        AddWeightResult(d, sums[t]->dtotal[ObjectInfoSum::Weight], true, pools, labels[t]);
        if (owner_ && d->GetUniqueID() == owner_->GetCheckRequest()) {
            // The operator weighs this product by hand: it must leave the line. The
            // image's no-reject mark would also hold back its reject, so only the
            // check-weight flag marks it.
            Reject(useGoodObjects_);
            image_->manualWeightCheck = true;
            // Cleared at once, so that one request takes out one product.
            owner_->SetCheckRequest(-1);
        }
    }
    // Object weights: the first object type the node has decides which objects report.
    const char* objectLabels[3] = {"%S: ObjectWeight = %f", "%S: GoodObjectWeight = %f",
                                   "%S: BadObjectWeight = %f"};
    for (int t = 3; t < 6; ++t) {
        if (!weights_[t]) continue;
        for (DecoratedObjectInfo* o : objects_) {
            // Type 4 reports selected objects, type 5 the others, type 3 all of them; each object
            // gets a result of its own.
            if ((t == 4 && !o->selected) || (t == 5 && o->selected)) continue;
            AddWeightResult(weights_[t], o->value, false, pools, objectLabels[t - 3]);
        }
        break;
    }
}

// ---- learning -------------------------------------------------------------------------

void Weight::BackupWeightLimits() {
    limitBackup_.clear();
    for (int i = 0; i < objectConditionCount_; ++i) {
        ObjectCondition& c = objectConditions_[i];
        limitBackup_.emplace_back(c.dmin[OWeight], c.dmax[OWeight]);
        c.dmin[OWeight] = 0.0;
        c.dmax[OWeight] = kNoUpperLimit;
    }
}

void Weight::RestoreWeightLimits() {
    // Bounded by both counts, as the number of conditions may have changed since the backup. With
    // an empty backup nothing happens.
    for (size_t i = 0; i < limitBackup_.size() && int(i) < objectConditionCount_; ++i) {
        objectConditions_[i].dmin[OWeight] = limitBackup_[i].first;
        objectConditions_[i].dmax[OWeight] = limitBackup_[i].second;
    }
    limitBackup_.clear();
}

// Restores the limits first, so that the open learning limits are not what gets written. Callers
// hold learnLock_ and have already put their calibration values into the ini file.
void Weight::SaveAfterLearning() {
    RestoreWeightLimits();
    ObjectAnalyser::WriteSettings();
    if (iniFile_) iniFile_->WriteFile();
}

// ---- linear weight --------------------------------------------------------------------

WeightLin::WeightLin(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : Weight(iniPath, owner, core) {
    WeightLin::ReadSettings();
}

TessaroNode* WeightLin::Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts&) {
    return new WeightLin(iniPath, owner, core);
}

void WeightLin::ReadSettings() {
    std::lock_guard<std::mutex> lock(learnLock_);
    Weight::ReadSettings();
    if (!iniFile_) return;
    m_ = iniFile_->ReadDouble(kCalculation, L"WeightM", 0.0);
    n_ = iniFile_->ReadDouble(kCalculation, L"WeightN", 0.0);
    background_ = double(iniFile_->ReadInt(kCalculation, L"BackgroundThreshold", 0));
}

// Subtracts the background once per pixel, then applies the line and the offset; neither step goes
// below 0. A sum of 5000 over 100 pixels with background 10 leaves 4000, and with m = 0.01, n = 2
// and no offset the weight is 42.
double WeightLin::CalculateWeight(double value, uint32_t size) {
    if (background_ != 0.0) value = std::max(value - double(size) * background_, 0.0);
    return std::max(value * m_ + n_ + weightOffset_, 0.0);
}

double WeightLin::GetObjectWeight(const DecoratedObjectInfo& object) {
    const ObjectInfo* o = object.GetObjectInfo();
    return o ? CalculateWeight(double(o->greySum), o->size) : 0.0;
}

// For type 1 the line is applied once to the whole grey sum, so n and the offset enter once
// however many objects there are. Otherwise the weight total already gathered in the sum is used.
double WeightLin::GetSumWeight(const ObjectInfoSum& sum) {
    if (containerWeightType_ == 1)
        return CalculateWeight(sum.GetSum(ObjectInfoSum::GrayValueSum),
                               uint32_t(sum.GetSum(ObjectInfoSum::Size)));
    return sum.dtotal[ObjectInfoSum::Weight];
}

// Runs inside Process, under the learning lock.
void WeightLin::LoopBackUsedObjects() {
    // Both points of the line are taken, so further images no longer count.
    if (pass_ > 1) return;
    const ObjectInfoSum& s = UsedSum();
    const double total = s.GetSum(ObjectInfoSum::GrayValueSum);
    accumulator_ += total;
    ++count_;
    TraceFormat("GrayValueSum: %.2f AvgSize: %.2f Objects: %d", total, s.GetAvgSize(),
                int(s.count));
}

void WeightLin::OnStartAutoLearn(int32_t, void*) {
    std::lock_guard<std::mutex> lock(learnLock_);
    savedM_ = m_, savedN_ = n_, savedOffset_ = weightOffset_;
    accumulator_ = gv1_ = gv2_ = 0.0;
    count_ = 0;
    pass_ = 0;
    BackupWeightLimits();
}

// Called once for each of two known weights, after images of it were processed. A refused value
// changes nothing: the images gathered so far stay and the same pass goes on.
void WeightLin::OnAutoLearnValue(double x) {
    std::lock_guard<std::mutex> lock(learnLock_);
    if (pass_ > 1) return;
    if (count_ == 0) {
        TraceText("ERROR: Weight: no learning image for this weight; the value is refused.");
        return;
    }
    const double gv = accumulator_ / double(count_);
    // Equal grey values would make the slope's divisor 0.
    if (pass_ == 1 && gv == gv1_) {
        TraceText("ERROR: Weight: both weights have the same grey-value sum; the value is "
                  "refused.");
        return;
    }
    accumulator_ = 0.0;
    count_ = 0;
    if (pass_ == 0) {
        weight1_ = x, gv1_ = gv, pass_ = 1;
        return;
    }
    weight2_ = x, gv2_ = gv, pass_ = 2;
    TraceFormat("weight1: %.2f weight2: %.2f GV1: %.2f GV2: %.2f", weight1_, weight2_, gv1_, gv2_);
    // The line goes through both points by itself, so an old offset would shift it. Weights 10 and
    // 20 at grey values 1000 and 3000 give m = 10 / 2000 = 0.005 and n = 10 - 5 = 5.
    weightOffset_ = 0.0;
    m_ = (weight2_ - weight1_) / (gv2_ - gv1_);
    n_ = weight1_ - m_ * gv1_;
    TraceFormat("Gewichtsgerade: %.12g GV + %.12g", m_, n_);
}

void WeightLin::OnAcceptAutoLearn(int32_t) {
    std::lock_guard<std::mutex> lock(learnLock_);
    if (iniFile_) {
        // Twenty significant digits are more than a double needs to read back unchanged.
        iniFile_->WriteFormat(kCalculation, L"WeightM", L"%.20g", m_);
        iniFile_->WriteFormat(kCalculation, L"WeightN", L"%.20g", n_);
        iniFile_->WriteFormat(kCalculation, L"WeightOffset", L"%.20g", weightOffset_);
    }
    SaveAfterLearning();
}

void WeightLin::OnCancelAutoLearn(int32_t) {
    // Only an accepted learning reaches the file: the file still holds what is restored here.
    std::lock_guard<std::mutex> lock(learnLock_);
    m_ = savedM_, n_ = savedN_, weightOffset_ = savedOffset_;
    RestoreWeightLimits();
}

// ---- logarithmic weight ---------------------------------------------------------------

WeightLn::WeightLn(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core)
    : Weight(iniPath, owner, core) {
    WeightLn::ReadSettings();
}

TessaroNode* WeightLn::Create(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                              const NodePorts&) {
    return new WeightLn(iniPath, owner, core);
}

void WeightLn::ReadSettings() {
    std::lock_guard<std::mutex> lock(learnLock_);
    Weight::ReadSettings();
    if (!iniFile_) return;
    myRho_ = iniFile_->ReadDouble(kCalculation, L"WeightMyRho", kNoUpperLimit);
    if (verbose_) TraceFormat("NOTE: Read Weight Params: myRho=%f", myRho_);
}

// A sum of 600 with a factor of 20 and an offset of 1 weighs 31. A factor of 0 yields just the
// offset instead of a division by zero.
double WeightLn::CalculateWeight(double value, uint32_t) {
    const double w = (myRho_ == 0.0 ? 0.0 : value / myRho_) + weightOffset_;
    return std::max(w, 0.0);
}

double WeightLn::GetObjectWeight(const DecoratedObjectInfo& object) {
    const ObjectInfo* o = object.GetObjectInfo();
    return o ? CalculateWeight(o->logSum, 0) : 0.0;
}

double WeightLn::GetSumWeight(const ObjectInfoSum& sum) {
    if (containerWeightType_ == 1)
        return CalculateWeight(sum.dtotal[ObjectInfoSum::LnGrayValueSum], 0);
    return sum.dtotal[ObjectInfoSum::Weight];
}

// Runs inside Process, under the learning lock.
void WeightLn::LoopBackUsedObjects() {
    const ObjectInfoSum& s = UsedSum();
    const double total = s.dtotal[ObjectInfoSum::LnGrayValueSum];
    accumulator_ += total;
    // The count sets what the learned mean refers to: images for type 1, single objects otherwise.
    // The first image fixes the expected number of objects; a different number later raises an
    // event, but the image still counts.
    if (containerWeightType_ == 1) {
        ++count_;
    } else {
        count_ += s.count;
        if (objectsPerImage_ < 0)
            objectsPerImage_ = int32_t(s.count);
        else if (int32_t(s.count) != objectsPerImage_)
            RaiseEvent(EVENT_INCONSISTENT_OBJECT_COUNT);
    }
    TraceFormat("NOTE: WeightLn::AutoLearn: LnGrayValueSum: %.2f AvgSize: %.2f Objects: %d", total,
                s.GetAvgSize(), int(s.count));
}

void WeightLn::OnStartAutoLearn(int32_t, void*) {
    std::lock_guard<std::mutex> lock(learnLock_);
    savedMyRho_ = myRho_, savedOffset_ = weightOffset_;
    accumulator_ = 0.0;
    count_ = 0;
    // The factor is learned as a plain ratio of sum to weight, without an offset; cancelling
    // brings the old one back.
    weightOffset_ = 0.0;
    objectsPerImage_ = -1;
    pass_ = 0;
    BackupWeightLimits();
}

void WeightLn::OnAutoLearnValue(double x) {
    std::lock_guard<std::mutex> lock(learnLock_);
    // The value given is for the whole image, while the mean is per object. With 3 objects per
    // image and x = 30 each weighs 10; two images with a total sum of 1200 then give 1200 / 6 / 10
    // = 20.
    if (containerWeightType_ == 0 && objectsPerImage_ > 0) x /= double(objectsPerImage_);
    if (count_ == 0 || x == 0.0) {
        TraceText("ERROR: WeightLn: no learning image or a weight of 0; the value is refused.");
        return;
    }
    const double c = (accumulator_ / double(count_)) / x;
    // The running mean over all passes. In pass 0 the old factor is multiplied by 0 and drops out;
    // if pass 0 gave 20 and pass 1 gives 22, the factor becomes 21.
    myRho_ = (double(pass_) * myRho_ + c) / double(pass_ + 1);
    TraceFormat("NOTE: WeightLn::OnAutoLearnBreak: Pass: %d, NumImages: %d, val: %f, "
                "mSumGrayValueSum: %f, newMyRho: %f  |  avg. -my/rho (mMyRho): %f",
                pass_, int(count_), x, accumulator_, c, myRho_);
    ++pass_;
    accumulator_ = 0.0;
    count_ = 0;
}

void WeightLn::OnAcceptAutoLearn(int32_t) {
    std::lock_guard<std::mutex> lock(learnLock_);
    if (iniFile_) {
        iniFile_->WriteFormat(kCalculation, L"WeightMyRho", L"%.20g", myRho_);
        iniFile_->WriteFormat(kCalculation, L"WeightOffset", L"%.20g", weightOffset_);
    }
    SaveAfterLearning();
}

void WeightLn::OnCancelAutoLearn(int32_t) {
    std::lock_guard<std::mutex> lock(learnLock_);
    // The ini file was not touched while learning, so putting back the members and the limits is
    // enough.
    myRho_ = savedMyRho_, weightOffset_ = savedOffset_;
    RestoreWeightLimits();
}
