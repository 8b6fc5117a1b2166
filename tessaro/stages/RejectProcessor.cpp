/*
 * Decides for each image which rejecter outputs fire over which belt positions, and hands these
 * pulses to the machine's Rejecter. The reject-system file, found through the lane file, gives the
 * wiring and names; the product file gives the bank distances and pulse limits. DoProcess takes
 * one of two paths: ContainerRejecter picks one bank for the image, while ObjectRejecter pulses
 * per record or once for the whole product. ReadSettings runs again when another writer changes a
 * file, so what it enabled in the rejecter has to be taken back first with ResetRejectVerify.
 */
#include "tessaro/stages/RejectProcessor.h"

#include <algorithm>
#include <cwchar>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/PipeHost.h"

namespace {

constexpr int kEventCancelButton = 0x22;
// Minimum distance while there are no banks: the largest int32, so the first real distance always
// replaces it in a minimum search, unless it is equal.
constexpr int32_t kNoBanksDistance = 2147483647;
// One round of the belt position counter, 16384. It is added to an end that came out below its
// start.
constexpr int32_t kWrap = 0x4000;

// Events of the stage carry one callback, run when the operator closes the message.
void PostEvent(int code, int flags, EventCallbackFn onClose, void* data) {
    // Without a sink the event is dropped and its callback never runs, so no state may depend on
    // the callback alone.
    if (EventSink) EventSink(code, flags, nullptr, nullptr, onClose, 0, data);
}
template <typename... Args>
void PostEventWith(int code, int flags, EventCallbackFn onClose, void* data, Args... args) {
    if (EventSink) EventSink(code, flags, nullptr, nullptr, onClose, 0, data, args...);
}

// The value of the first key of a section, empty without one.
std::wstring FirstValue(IniFile* file, const wchar_t* section) {
    // The key's name does not matter here, just its place as the first one in the section.
    if (!file || file->GetKeyCount(section) < 1) return {};
    const wchar_t* key = file->GetKeyName(section, 0);
    const wchar_t* value = key ? file->ReadString(section, key, L"") : nullptr;
    return value ? value : L"";
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    // The separator is kept so that a file name can be appended directly; a path without one gives
    // an empty folder.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Reads of a file that may be missing give the defaults.
int ReadInt(IniFile* file, const wchar_t* section, const wchar_t* key, int fallback) {
    return file ? file->ReadInt(section, key, fallback) : fallback;
}
std::wstring ReadText(IniFile* file, const wchar_t* section, const wchar_t* key,
                      const wchar_t* fallback) {
    const wchar_t* value = file ? file->ReadString(section, key, fallback) : fallback;
    return value ? value : fallback;
}
const wchar_t* KeyName(IniFile* file, const wchar_t* section, int index) {
    // The range test lets WriteSettings walk the system file's bank count over the product file
    // too, which may list fewer banks.
    return file && index < file->GetKeyCount(section) ? file->GetKeyName(section, index) : nullptr;
}

int64_t Counter() {
    int64_t count = 0;
    plat::QueryPerformanceCounter(count);
    return count;
}

}  // namespace

// --- life ------------------------------------------------------------------------------

RejectProcessor::RejectProcessor(const std::wstring& folder, const std::wstring& fileName,
                                 PipeCoreIfc* core, PipeLaneIfc* lane)
    : Processor(folder, core), fileName_(fileName), lane_(lane) {
    name_ = L"RejectProcessor";
    IniManager* manager = GetIniManager();
    // Without a lane, or without a value in its RejectSystem section, the path stays empty. The
    // stage then has no banks, and DoProcess gives the accept signal at most.
    if (lane_) {
        const std::wstring lanePath = lane_->GetLaneFilePath();
        IniFile* laneFile = manager->OpenFile(lanePath);
        const std::wstring value = FirstValue(laneFile, L"RejectSystem");
        if (laneFile) manager->ReleaseFile(lanePath);
        if (!value.empty()) rejectSystemPath_ = FolderOf(lanePath) + value;
    }
    machine_ = GetMachine();
    // Either pointer may stay null; the per-image code is reached just when both are set.
    rejecter_ = machine_ ? machine_->GetRejecter() : nullptr;
    productPath_ = folder_ + fileName_;
    productFile_ = manager->OpenFile(productPath_, this);
    iniFile_ = productFile_;
    if (!rejectSystemPath_.empty()) systemFile_ = manager->OpenFile(rejectSystemPath_, this);
    // Both files must be open by now, because ReadSettings works through the two file pointers.
    ReadSettings();
}

RejectProcessor::~RejectProcessor() {
    // Verify is a setting of the machine's rejecter, not of this object, so it would stay on after
    // the stage is gone.
    ResetRejectVerify();
    // A learn still armed would call this stage back after it is gone.
    const int index = boxDetect_.firstRejecter - 1;
    // The test keeps a callback that another user has registered on the same output.
    if (rejecter_ && rejecter_->GetRejecterUser(index).CallbackUser == this)
        rejecter_->SetAutoLearnCallback(index, nullptr, nullptr);
    // Messages still on screen carry this stage to their close handlers: they go with it,
    // whether or not an output was switched for them. A learn without its message is over.
    if (learnShown_) CancelSecondaryCheckAutoLearn(this);
    if (outputOn_ || alarmShown_) ClearEvent(EVENT_CONSECUTIVE_REJECT_LIMIT);
    if (outputOn_) {
        SwitchConsecutiveOutput(false);
        outputOn_ = false;
    }
    IniManager* manager = GetIniManager();
    if (systemFile_) manager->ReleaseFile(rejectSystemPath_, this);
    if (productFile_) manager->ReleaseFile(productPath_, this);
    systemFile_ = productFile_ = nullptr;
    iniFile_ = nullptr;
}

// --- settings --------------------------------------------------------------------------

void RejectProcessor::ReadSettings() {
    IniFile* product = productFile_;
    IniFile* system = systemFile_;
    if (!product) return;

    verbose_ = product->ReadInt(L"Rejecter", L"Verbose", 0) != 0;
    showTimes_ = product->ReadInt(L"Rejecter", L"ShowTimes", 0) != 0;
    laneCount_ = system ? system->GetKeyCount(L"RejectLane") : 0;
    if (rejecter_)
        rejecter_->SetDisableRejectDistanceTooShortWarning(
                ReadInt(system, L"RejectSystem", L"DisableRejectDistanceTooShortWarning", 0) != 0);

    // The old output has to go off before consecutiveOutput_ is read below:
    // SwitchConsecutiveOutput picks the output by that number, and after a change from 1 to 2
    // output 1 would stay on.
    if (outputOn_) {
        ClearEvent(EVENT_CONSECUTIVE_REJECT_LIMIT);
        alarmShown_ = false;
        SwitchConsecutiveOutput(false);
        outputOn_ = false;
    }
    {
        plat::CriticalSectionLock guard(lock_);
        // A new ObjectSet changes how many slots are in use, so counting starts again from an
        // empty ring.
        ringIndex_ = 0;
        alarmRaised_ = false;
        std::fill(std::begin(ring_), std::end(ring_), 0);
    }
    consecutiveEnabled_ = product->ReadInt(L"ConsecutiveReject", L"Enable", 0) != 0;
    // The alarm comes when RejectSubset of the last ObjectSet images were rejected.
    rejectSubset_ = product->ReadInt(L"ConsecutiveReject", L"RejectSubset", kRingSize);
    int32_t objectSet = product->ReadInt(L"ConsecutiveReject", L"ObjectSet", kRingSize);
    // ObjectSet is the divisor that moves the ring index on, so it must not be 0.
    if (objectSet < 1) objectSet = 1;
    if (objectSet > kRingSize) {
        // The ring holds 1024 images; a larger set would count outside it.
        TraceFormat("WARNING: ConsecutiveReject: Invalid ObjectSet '%d'! Using %d.", objectSet,
                    kRingSize);
        objectSet = kRingSize;
    }
    objectSet_ = objectSet;
    consecutiveOutput_ = product->ReadInt(L"ConsecutiveReject", L"OutputSignal", 0);

    // Needs laneCount_, read above; ReadBanks further down needs it too.
    ReadRejectLanes();

    {
        // Locked for the assignment alone, because GetBoxDetectName takes the same lock a few
        // lines below.
        plat::CriticalSectionLock guard(namesLock_);
        boxDetect_.name = ReadText(system, L"BoxDetectBank", L"Name", L"Empty Packages");
    }
    boxDetect_.type = ReadInt(system, L"BoxDetectBank", L"Type", 1);
    boxDetect_.conveyorStop =
            ReadInt(system, L"BoxDetectBank", L"ConveyorStopOnSecondaryCheckError", 0) != 0;
    boxDetect_.firstRejecter = ReadInt(system, L"BoxDetectBank", L"FirstRejecter", 0);
    // FirstRejecter counts from 1 and the rejecter's user index from 0: FirstRejecter 5 is index
    // 4. The value 0, also the default without a system file, means there is no box detect.
    if (boxDetect_.firstRejecter > 0 && rejecter_) {
        const int index = boxDetect_.firstRejecter - 1;
        rejecter_->SetRejecterUser(index, boxDetect_.type, GetBoxDetectName());
        rejecter_->SetSecondaryCheckConveyorStop(index, boxDetect_.conveyorStop);
        rejecter_->ClearSecondaryCheckError(index);
    }
    boxDetect_.distance = ReadInt(system, L"BoxDetectBank", L"Distance", 12000);
    boxDetect_.minPulse = ReadInt(system, L"BoxDetectBank", L"MinPulse", 10);
    boxDetect_.maxPulse = ReadInt(system, L"BoxDetectBank", L"MaxPulse", 1000);
    boxDetect_.disabled = ReadInt(system, L"BoxDetectBank", L"Disabled", 0) != 0;

    dump_.enabled = ReadInt(system, L"AdditionalDumpRejecter", L"Enabled", 0) != 0;
    dump_.output = ReadInt(system, L"AdditionalDumpRejecter", L"OutputSignal", 1);
    dump_.distance = ReadInt(system, L"AdditionalDumpRejecter", L"Distance", 12000);
    const wchar_t* dumpSection = L"AdditionalDumpRejecterSettings";
    // Limits for a single object: ObjectRejecter sends the image to the dump output when one
    // record reaches at least one of the three.
    dump_.objectSize = product->ReadInt(dumpSection, L"ObjectSize", 2000);
    dump_.objectGrayValue = product->ReadInt(dumpSection, L"ObjectGrayValue", 60000);
    dump_.objectAvgGrayValue = product->ReadDouble(dumpSection, L"ObjectAvgGrayValue", 60000.0);
    dump_.minPulse = product->ReadInt(dumpSection, L"MinPulse", 10);
    dump_.maxPulse = product->ReadInt(dumpSection, L"MaxPulse", 1000);

    ReadBanks();

    // ContainerRejecter settles equal distances by priority, which cannot decide between two banks
    // that both have priority 1. Each pair is compared for that case.
    for (int i = 0; i < bankCount_; ++i) {
        for (int j = 0; j < bankCount_; ++j) {
            if (i == j || banks_[i].distance != banks_[j].distance) continue;
            if (banks_[i].priority != 1 || banks_[j].priority != 1) continue;
            TraceText("ERROR: Do not configure two highpriority reject banks with the same "
                      "distance!!!");
            RaiseEvent(EVENT_HIGH_PRIORITY_REJECT_BANKS_SAME_DISTANCE);
            // Ends both loops, so one event is raised however many pairs clash.
            i = j = bankCount_;
        }
    }

    // This limit also works with the dump rejecter off: from this many records on, ObjectRejecter
    // rejects the product as a whole.
    dump_.maxObjects = product->ReadInt(L"Rejecter", L"MaxObjectsForObjectRejecter", 5);
    // Uses the distances that ReadBanks has just loaded, so it must follow that call.
    RecomputeMinDistance();

    accept_.enabled = product->ReadInt(L"AcceptSignal", L"Enabled", 0) != 0;
    accept_.output = product->ReadInt(L"AcceptSignal", L"Output", 1);
    accept_.distance = product->ReadInt(L"AcceptSignal", L"Distance", 12000);
    accept_.minPulse = product->ReadInt(L"AcceptSignal", L"MinPulse", 10);
    accept_.maxPulse = product->ReadInt(L"AcceptSignal", L"MaxPulse", 1000);
}

void RejectProcessor::ReadRejectLanes() {
    ReadRejectLaneMap(systemFile_, laneCount_, laneMap_, "RejectLane: ");
}

void RejectProcessor::ReadRejectLaneMap(const IniFile* system, int laneCount, int8_t* map,
                                        const char* prefix) {
    // Pixels that no lane section covers keep this value, the last lane: with 4 lanes the map
    // starts out full of 3. Without lanes it is 0 throughout.
    std::fill(map, map + kPixels, static_cast<int8_t>(laneCount > 0 ? laneCount - 1 : 0));
    int32_t previousEnd = 0;
    for (int i = 0; system && i < laneCount; ++i) {
        const wchar_t* section = system->GetKeyName(L"RejectLane", i);
        if (!section) continue;
        // A lane without a start begins on the previous lane's end. With ends 999 and 1999 alone,
        // lane 0 fills 0 to 999 and lane 1 then fills 999 to 1999, taking over the shared pixel.
        int32_t start = system->ReadInt(section, L"StartPixel", previousEnd);
        if (start < 0 || start >= kPixels) {
            // The map has 12384 pixels; a start outside it would write beyond the map.
            TraceFormat("WARNING: %sInvalid lane start pixel '%d'!", prefix, start);
            start = std::clamp(start, 0, kPixels - 1);
        }
        // A missing end gives a lane of one pixel, the start itself.
        int32_t end = system->ReadInt(section, L"EndPixel", start);
        if (end > kPixels - 1) {
            TraceFormat("WARNING: %sInvalid lane end pixel '%d'!", prefix, end);
            end = kPixels - 1;
        }
        // The end pixel belongs to the lane, hence the + 1. An end below the start maps nothing,
        // and where lanes overlap the later one wins.
        if (end >= start) std::fill(map + start, map + end + 1, static_cast<int8_t>(i));
        previousEnd = end;
    }
}

void RejectProcessor::ReadBanks() {
    IniFile* system = systemFile_;
    IniFile* product = productFile_;
    // The number of banks comes from the system file alone and is limited to kMaxBanks; without
    // that file it is 0.
    bankCount_ = std::min(system ? system->GetKeyCount(L"RejectBank") : 0, kMaxBanks);
    // A bank has one rejecter per lane, and a single one when no lanes are configured.
    const int rejecters = std::max(1, laneCount_);
    IOBTavo* board = machine_ ? machine_->GetIOBTavo() : nullptr;
    for (int i = 0; i < bankCount_; ++i) {
        Bank& bank = banks_[i];
        const wchar_t* section = system->GetKeyName(L"RejectBank", i);
        if (!section) continue;
        {
            plat::CriticalSectionLock guard(namesLock_);
            bank.name = ReadText(system, section, L"Name", L"");
        }
        bank.firstRejecter = system->ReadInt(section, L"FirstRejecter", 1);
        bank.verifyEnabled = system->ReadInt(section, L"EnableRejectVerify", 0) != 0;
        bank.verifyDelay = system->ReadInt(section, L"RejectVerifyDelay", 500);
        bank.verifyConveyorStop = system->ReadInt(section, L"ConveyorStopOnRejectVerifyError", 0);
        bank.diverterOutput = system->ReadInt(section, L"FolvaneDiverter", 0);
        bank.priority = system->ReadInt(section, L"BankPriority", 0);
        bank.pulseType = system->ReadInt(section, L"RejectPulseType", 0);
        // A bank's rejecters are consecutive numbers: first rejecter 5 with 4 lanes covers 5 to 8.
        for (int r = bank.firstRejecter; r < bank.firstRejecter + rejecters; ++r) {
            if (!board) break;
            board->SetRejectPulseType(r, bank.pulseType);
            if (verbose_)
                TraceFormat("NOTE: RejectProcessor: Setting rejecter %d to mode %s.", r,
                            bank.pulseType == 1 ? "'lines based'" : "'belt speed encoder based'");
        }
        if (bank.verifyEnabled) {
            const int last = bank.firstRejecter + rejecters - 1;
            // The whole bank goes without verify if just one of its rejecters is above 8: first
            // rejecter 6 with 4 lanes reaches 9, so 6 to 8 are not enabled either.
            if (bank.firstRejecter > 8 || last > 8) {
                TraceFormat("WARNING: RejectBank '%S': RejectVerify only supported on IOB "
                            "Rejecter 1-8!",
                            GetBankName(i).c_str());
                RaiseEvent(EVENT_TOO_MANY_REJECT_VERIFY_SIGNALS);
            } else if (rejecter_) {
                // Verify takes indexes from 0, so rejecter r is passed as r - 1.
                for (int r = bank.firstRejecter; r <= last; ++r) {
                    rejecter_->EnableRejectVerify(r - 1, static_cast<unsigned>(bank.verifyDelay),
                                                  bank.verifyConveyorStop != 0);
                    if (verbose_)
                        TraceFormat("NOTE: RejectProcessor: Enabling reject verify %d (%dms)", r,
                                    bank.verifyDelay);
                }
            }
        }
    }
    const int productBanks = std::min(product->GetKeyCount(L"RejectBank"), kMaxBanks);
    // Product sections are matched to the system file's banks by position, not by name. A bank
    // that has no section here keeps the values it had before.
    for (int i = 0; i < productBanks; ++i) {
        Bank& bank = banks_[i];
        const wchar_t* section = product->GetKeyName(L"RejectBank", i);
        if (!section) continue;
        bank.correctionMode = product->ReadInt(section, L"Rejecter Distance Correction", 0);
        bank.distance = product->ReadInt(section, L"Distance", 12000);
        bank.highSpeed = product->ReadInt(section, L"High Speed", 0);
        bank.lowSpeedDistance = product->ReadInt(section, L"Low Speed Distance", 100);
        bank.lowSpeed = product->ReadInt(section, L"Low Speed", 0);
        // Mode 1 of CorrectedDistance divides by highSpeed - lowSpeed. Requiring the high speed to
        // be greater keeps that divisor above 0.
        bank.correctionValid =
                bank.highSpeed > 0 && bank.lowSpeed > 0 && bank.highSpeed > bank.lowSpeed;
        bank.minPulse = product->ReadInt(section, L"MinPulse", 10);
        bank.maxPulse = product->ReadInt(section, L"MaxPulse", 320);
        bank.minWidth = product->ReadInt(section, L"MinWidth", 10);
        bank.disabled = product->ReadInt(section, L"Disabled", 0) != 0;
        bank.diverterDistance = product->ReadInt(section, L"FolvaneDiverterDistance", 1000);
        bank.diverterMinPulse = product->ReadInt(section, L"FolvaneMinDiverterPulse", 10);
        bank.diverterMaxPulse = product->ReadInt(section, L"FolvaneMaxDiverterPulse", 1000);
        bank.lanesOffset = product->ReadInt(section, L"RejectLanesOffset", 0);
    }
}

// Switched-off banks count as well: distances 1200 (disabled) and 3000 give 1200.
void RejectProcessor::RecomputeMinDistance() {
    int32_t smallest = kNoBanksDistance;
    for (int i = 0; i < bankCount_; ++i) smallest = std::min(smallest, banks_[i].distance);
    minDistance_ = smallest;
}

// Switches off what ReadBanks enabled. It finds the rejecters from banks_ and laneCount_, so it
// must run before new settings overwrite them.
void RejectProcessor::ResetRejectVerify() {
    if (!rejecter_) return;
    const int rejecters = std::max(1, laneCount_);
    for (int i = 0; i < bankCount_; ++i) {
        const Bank& bank = banks_[i];
        if (!bank.verifyEnabled) continue;
        for (int r = bank.firstRejecter; r < bank.firstRejecter + rejecters; ++r) {
            // Verify exists for rejecters 1 to 8 alone, the same limit ReadBanks applies.
            if (r > 8) continue;
            rejecter_->DisableRejectVerify(r - 1);
            if (verbose_) TraceFormat("NOTE: RejectProcessor: Disabling reject verify %d", r);
        }
    }
}

void RejectProcessor::OnIniFileChanged(IniFile* /*file*/, void* writer) {
    // WriteSettings saves with this as the writer; reading its own values back would also clear
    // the ring and a running alarm.
    if (writer == this) return;
    ResetRejectVerify();
    // New settings may move box detect to another output. The old one gives up its type and name
    // first, and ReadSettings then registers the output now configured.
    if (boxDetect_.firstRejecter > 0 && rejecter_)
        rejecter_->SetRejecterUser(boxDetect_.firstRejecter - 1, 0, L"unknown");
    ReadSettings();
}

void RejectProcessor::WriteSettings() {
    IniFile* product = productFile_;
    IniFile* system = systemFile_;
    if (!product) return;
    // Each bank is split over two files: the name goes to the system file, the switch and the
    // distance to the product file.
    for (int i = 0; i < bankCount_; ++i) {
        if (const wchar_t* section = KeyName(system, L"RejectBank", i))
            system->WriteString(section, L"Name", GetBankName(i), true);
        if (const wchar_t* section = KeyName(product, L"RejectBank", i)) {
            product->WriteInt(section, L"Disabled", banks_[i].disabled ? 1 : 0);
            product->WriteInt(section, L"Distance", banks_[i].distance);
        }
    }
    // Fetching names takes namesLock_, which is why the name setters end their locked block before
    // they save.
    if (system) {
        system->WriteString(L"BoxDetectBank", L"Name", GetBoxDetectName(), true);
        system->WriteInt(L"BoxDetectBank", L"Distance", boxDetect_.distance);
        system->WriteInt(L"BoxDetectBank", L"Disabled", boxDetect_.disabled ? 1 : 0);
    }
    product->WriteInt(L"AcceptSignal", L"Enabled", accept_.enabled ? 1 : 0);
    product->WriteInt(L"AcceptSignal", L"Distance", accept_.distance);
    // Passing this as the writer lets OnIniFileChanged recognise the save as the stage's own.
    if (system) system->WriteFile(true, this);
    product->WriteFile(true, this);
}

// --- RejectIfc ---------------------------------------------------------------------------

std::wstring RejectProcessor::GetBankName(int32_t bank) {
    if (!ValidBank(bank)) return {};
    plat::CriticalSectionLock guard(namesLock_);
    // The string is copied while the lock is held, since SetBankName may replace it from another
    // thread.
    return banks_[bank].name;
}

void RejectProcessor::SetBankName(int32_t bank, const std::wstring& name) {
    if (!ValidBank(bank)) return;
    {
        plat::CriticalSectionLock guard(namesLock_);
        banks_[bank].name = name;
    }
    WriteSettings();
}

int32_t RejectProcessor::GetBankCount() { return bankCount_; }

// Modes 0 and 1 change the flag in memory and do not save; -1 just asks. Any other mode saves the
// settings and then reports the state, so a caller switches first and saves with a further call.
bool RejectProcessor::SwitchEnabled(bool& disabled, int32_t mode) {
    switch (mode) {
    case 0: disabled = true; return false;
    case 1: disabled = false; return true;
    case -1: return !disabled;
    default: WriteSettings(); return !disabled;
    }
}

bool RejectProcessor::BankEnabled(int32_t bank, int32_t mode) {
    // An invalid bank number reads as disabled and changes nothing.
    return ValidBank(bank) && SwitchEnabled(banks_[bank].disabled, mode);
}

// A negative distance asks. Any other value is brought into the allowed range, saved, and returned
// as it was really set, which may differ from the value passed in.
int32_t RejectProcessor::BankDistance(int32_t bank, int32_t distance) {
    if (!ValidBank(bank)) return -1;
    if (distance < 0) return banks_[bank].distance;
    banks_[bank].distance = std::clamp(distance, kMinDistance, kMaxDistance);
    WriteSettings();
    // The cached minimum must follow each change of a bank distance.
    RecomputeMinDistance();
    return banks_[bank].distance;
}

bool RejectProcessor::HasBoxDetect() { return boxDetect_.firstRejecter != 0; }

std::wstring RejectProcessor::GetBoxDetectName() {
    plat::CriticalSectionLock guard(namesLock_);
    return boxDetect_.name;
}

void RejectProcessor::SetBoxDetectName(const std::wstring& name) {
    {
        plat::CriticalSectionLock guard(namesLock_);
        boxDetect_.name = name;
    }
    WriteSettings();
}

bool RejectProcessor::BoxDetectEnabled(int32_t mode) {
    return SwitchEnabled(boxDetect_.disabled, mode);
}

int32_t RejectProcessor::BoxDetectDistance(int32_t distance) {
    if (distance < 0) return boxDetect_.distance;
    boxDetect_.distance = std::clamp(distance, kMinDistance, kMaxDistance);
    WriteSettings();
    return boxDetect_.distance;
}

// Starts learning the box detect distance from a real product. The rejecter flag decides what
// BoxDetectPulse does: while it is set, the product's position goes to the learning instead of
// causing a pulse.
void RejectProcessor::StartSecondaryCheckAutoLearn(bool flag) {
    if (!rejecter_) return;
    const int index = boxDetect_.firstRejecter - 1;
    // Registered before the flag is set, so that a learn started by the flag finds its callback in
    // place.
    rejecter_->SetAutoLearnCallback(index, &RejectProcessor::SecondaryCheckAutoLearnDone, this);
    rejecter_->SetRejecterFlag(index, flag);
    PostEvent(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED, kEventCancelButton,
              &RejectProcessor::CancelSecondaryCheckAutoLearn, this);
    // Tells the destructor that a message carrying this stage is on screen. Both ways out, done
    // and cancelled, clear it.
    learnShown_ = true;
}

// The rejecter takes a plain function pointer, so the stage comes back through the void pointer
// given at registration.
void RejectProcessor::SecondaryCheckAutoLearnDone(int32_t distance, void* stage) {
    auto* self = static_cast<RejectProcessor*>(stage);
    self->learnShown_ = false;
    // -1 reports a failed learn: the configured distance stays and nothing is saved.
    if (distance == -1) {
        ClearEvent(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED);
        RaiseEvent(EVENT_SECONDARY_CHECK_AUTOLEARN_FAILED);
        return;
    }
    self->boxDetect_.distance = distance;
    self->WriteSettings();
    ClearEvent(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED);
    RaiseEvent(EVENT_SECONDARY_CHECK_AUTOLEARN_DONE);
}

// Runs as the close handler of the feed message and is also called by the destructor. With the
// flag off, BoxDetectPulse goes back to pulsing.
void RejectProcessor::CancelSecondaryCheckAutoLearn(void* stage) {
    auto* self = static_cast<RejectProcessor*>(stage);
    if (self->rejecter_)
        self->rejecter_->SetRejecterFlag(self->boxDetect_.firstRejecter - 1, false);
    self->learnShown_ = false;
    ClearEvent(EVENT_SECONDARY_CHECK_AUTOLEARN_FEED);
}

bool RejectProcessor::IsAcceptSignalEnabled() { return accept_.enabled; }

void RejectProcessor::SetAcceptSignalEnabled(bool enabled) {
    // An unchanged value causes no write of the ini files.
    if (accept_.enabled == enabled) return;
    accept_.enabled = enabled;
    WriteSettings();
}

int32_t RejectProcessor::GetAcceptSignalDistance() { return accept_.distance; }

void RejectProcessor::SetAcceptSignalDistance(int32_t distance) {
    // Limited before the comparison, so a request outside the range that ends on the current value
    // writes nothing.
    distance = std::clamp(distance, kMinDistance, kMaxDistance);
    if (accept_.distance == distance) return;
    accept_.distance = distance;
    WriteSettings();
}

// --- consecutive-reject alarm ----------------------------------------------------------------

void RejectProcessor::SwitchConsecutiveOutput(bool on) {
    IOBTavo* board = machine_ ? machine_->GetIOBTavo() : nullptr;
    if (!board) return;
    // The number is looked up at each call, so an output must be switched off before the number
    // changes. The default 0 and other numbers outside 1 to 4 switch nothing, and the alarm is
    // then a message alone.
    switch (consecutiveOutput_) {
    case 1: board->SetReservedOut1(on); break;
    case 2: board->SetReservedOut2(on); break;
    case 3: board->SetReservedOut3(on); break;
    case 4: board->SetReservedOut4(on); break;
    default: break;
    }
}

void RejectProcessor::ClearRing() {
    plat::CriticalSectionLock guard(lock_);
    // Just the slots in use are cleared; the count in CountConsecutive does not look beyond them.
    std::fill(ring_, ring_ + objectSet_, 0);
}

// Close handler of the alarm message. It switches the output off, starts the alarm number again
// and empties the ring, so a full RejectSubset of new rejects is needed for the next alarm.
void RejectProcessor::AcknowledgeConsecutiveAlarm(void* stage) {
    auto* self = static_cast<RejectProcessor*>(stage);
    self->alarmShown_ = false;
    if (self->outputOn_) self->SwitchConsecutiveOutput(false);
    self->outputOn_ = false;
    self->alarmCount_ = 0;
    self->ClearRing();
}

// Example with ObjectSet 5 and RejectSubset 3: rejected, passed, rejected, rejected makes 3 on the
// fourth image and raises the alarm. A fifth image that is rejected empties the ring first and
// counts as 1, so the alarm is not repeated for each following image.
void RejectProcessor::CountConsecutive(bool rejected) {
    // The index moves on before the write and lands on the oldest result, which this image
    // replaces.
    ringIndex_ = (ringIndex_ + 1) % objectSet_;
    if (!rejected) {
        ring_[ringIndex_] = 0;
        return;
    }
    // After an alarm the next reject starts a new count; passed images before it leave the flag as
    // it is.
    if (alarmRaised_) ClearRing();
    ring_[ringIndex_] = 1;
    int32_t count = 0;
    for (int i = 0; i < objectSet_; ++i) count += ring_[i] != 0 ? 1 : 0;
    if (count < rejectSubset_) {
        alarmRaised_ = false;
        return;
    }
    ++alarmCount_;
    PostEventWith(EVENT_CONSECUTIVE_REJECT_LIMIT, EVENT_FLAGS_RAISE,
                  &RejectProcessor::AcknowledgeConsecutiveAlarm, this, alarmCount_);
    alarmShown_ = true;
    // Switched on once and then left on until the message is closed, the settings are read again
    // or the stage ends.
    if (!outputOn_ && consecutiveOutput_ >= 1 && consecutiveOutput_ <= 4) {
        SwitchConsecutiveOutput(true);
        outputOn_ = true;
    }
    alarmRaised_ = true;
}

// --- per image -------------------------------------------------------------------------------

int32_t RejectProcessor::CorrectedDistance(const Bank& bank, int32_t speed, double& latency) {
    latency = 0.0;
    switch (bank.correctionMode) {
    case 1:
        if (!bank.correctionValid) return bank.distance;
        latency = static_cast<double>(bank.lowSpeedDistance - bank.distance) /
                  static_cast<double>(bank.highSpeed - bank.lowSpeed);
        return static_cast<int32_t>((bank.highSpeed - speed) * latency + bank.distance);
    case 3: return bank.lowSpeedDistance;
    default: return bank.distance;
    }
}

// Example with distance 1000 and an object from 16300 to 100, across the counter's wrap: start is
// 17300 and end 1100, which becomes 17484, a length of 184. Left wrapped, the length would be
// negative and every such pulse would shrink to minPulse.
void RejectProcessor::MakeWindow(int32_t distance, int32_t first, int32_t last, int32_t minPulse,
                                 int32_t maxPulse, int32_t& start, int32_t& end) {
    start = distance + first;
    end = distance + last;
    if (end < start) end += kWrap;
    // Both limits move the end alone, so the pulse still begins where the object arrives.
    if (end - start < minPulse)
        end = start + minPulse;
    else if (end - start > maxPulse)
        end = start + maxPulse;
}

// Widens around the middle: pixels 100 to 103 with minWidth 10 give x0 = 100 - 7 / 2 = 97 and x1 =
// 97 + 9 = 106.
void RejectProcessor::WidenPixels(int32_t minWidth, int32_t& x0, int32_t& x1) {
    if (x1 - x0 + 1 < minWidth) {
        x0 = x0 - (minWidth - (x1 - x0)) / 2;
        x1 = x0 + minWidth - 1;
    }
    // Cut after widening, so a range at the edge may end up narrower than minWidth: 0 to 1 with 10
    // becomes -4 to 5 and then 0 to 5.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, kPixels - 1);
}

int32_t RejectProcessor::Lane(int32_t pixel) const {
    // Clamped on both sides because WidenPixels limits x0 just from below, and a lanes offset can
    // push it past the last pixel.
    return laneMap_[std::clamp(pixel, 0, kPixels - 1)];
}

// A record with a bad bank number is still rejected, on bank 0. DoProcess leaves earlier when
// there are no banks, so bank 0 exists here.
int32_t RejectProcessor::CheckedBank(int32_t bank) const {
    if (ValidBank(bank)) return bank;
    TraceFormat("WARNING: Invalid bank number: %d! Using 0.", bank);
    PostEventWith(EVENT_INVALID_REJECT_BANK_NUMBER, EVENT_FLAGS_RAISE, nullptr, nullptr, bank);
    return 0;
}

// Attaches the bank and its name to the image. Callers have set their pulse already and ignore the
// result, so a shortage of records costs the entry but not the reject.
bool RejectProcessor::AddRejectRecord(ImageInfo* image, int32_t bank) {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    InfoContainer* record = pools ? pools->GetInfoContainer() : nullptr;
    if (!record) {
        TraceText("ERROR: RejectProcessor: Out of memory! (InfoContainer).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return false;
    }
    record->kind = InfoContainer::KindRejectBank;
    {
        plat::CriticalSectionLock guard(namesLock_);
        const std::wstring& name = banks_[bank].name;
        // Longer names are cut to 255 characters; the terminator then needs a 256th place.
        const size_t n = std::min<size_t>(name.size(), 255);
        char16_t* out = record->payload.rejectBank.name;
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(name[i]);
        out[n] = 0;
    }
    record->payload.rejectBank.bank = bank;
    image->AddInfoContainer(record);
    return true;
}

// Lists the banks named by the records with their state, each once and in rising order: records
// for bank 0 (on) and bank 2 (off) give "R0(E),R2(D)". Bank numbers outside the range are left
// out.
void RejectProcessor::BuildBankSummary(ImageInfo* image) {
    bool marked[kMaxBanks] = {};
    for (const RejectInfo* r : image->GetRejectInfos())
        if (r->rejectBank >= 0 && r->rejectBank < kMaxBanks) marked[r->rejectBank] = true;
    // An entry takes 5 characters, plus a comma from the second one on, so five banks need 29 of
    // the 32 places. More marked banks would need a larger buffer.
    wchar_t text[32];
    size_t n = 0;
    for (int i = 0; i < kMaxBanks; ++i) {
        if (!marked[i]) continue;
        if (n > 0) text[n++] = L',';
        text[n++] = L'R';
        text[n++] = static_cast<wchar_t>(L'0' + i);
        const wchar_t* state = BankEnabled(i, -1) ? L"(E)" : L"(D)";
        for (int k = 0; k < 3; ++k) text[n++] = state[k];
    }
    image->imageText.assign(text, n);
}

void RejectProcessor::GiveAcceptSignal(ImageInfo* image) {
    if (!accept_.enabled || !rejecter_) return;
    const ImageData* view = image->GetImage(0);
    int32_t firstPos = -1, lastPos = -1;
    // The boundary lines at both ends do not belong to the product. The test keeps lastLine -
    // boundaryLines from going below 0, which the unsigned cast would turn into a huge line
    // number.
    if (view && view->lastLine >= view->boundaryLines) {
        firstPos = view->GetBeltPosition(uint32_t(view->firstLine + view->boundaryLines));
        lastPos = view->GetBeltPosition(uint32_t(view->lastLine - view->boundaryLines));
    }
    int32_t start, end;
    // Without usable lines both positions are -1, and the window becomes distance - 1 with length
    // 0, which is then stretched to a positive minPulse.
    MakeWindow(accept_.distance, firstPos, lastPos, accept_.minPulse, accept_.maxPulse, start, end);
    rejecter_->SetRejectPulse(start, end, accept_.output, accept_.output);
    if (verbose_)
        TraceFormat("RejectProcessor: AcceptSignal at BeltPos (%d - %d), rejecter %d", start, end,
                    accept_.output);
}

void RejectProcessor::BoxDetectPulse(ImageInfo* /*image*/, const ImageData* view, int32_t firstPos,
                                     int32_t lastPos) {
    int32_t start, end;
    MakeWindow(boxDetect_.distance, firstPos, lastPos, boxDetect_.minPulse, boxDetect_.maxPulse,
               start, end);
    int32_t firstColumn = 0, lastColumn = 0;
    if (view) {
        firstColumn = view->firstColumn;
        lastColumn = view->lastColumn;
    }
    const int32_t first = boxDetect_.firstRejecter + Lane(firstColumn);
    const int32_t last = boxDetect_.firstRejecter + Lane(lastColumn);
    const int index = boxDetect_.firstRejecter - 1;
    // While learning, the rejecter gets the object's own belt positions, without distance or pulse
    // limits, and no pulse is set.
    if (rejecter_->GetRejecterFlag(index)) {
        // The end is unwrapped as in MakeWindow: an object from 16380 to 20 ends at 16404.
        const int32_t objectEnd = lastPos < firstPos ? lastPos + kWrap : lastPos;
        rejecter_->SetAutoLearnObject(index, firstPos, objectEnd);
    } else {
        rejecter_->SetBoxDetectPulse(start, end, first, last);
    }
    if (verbose_)
        TraceFormat("RejectProcessor: BoxDetect mask (%d - %d) set at BeltPos (%d - %d)", first,
                    last, start, end);
}

void RejectProcessor::ContainerRejecter(ImageInfo* image, const ImageData* view, int32_t firstPos,
                                        int32_t lastPos, bool& scheduled) {
    // Type 1 pulses for each product that gets here; the other types leave out those already
    // marked as rejected.
    if (boxDetect_.firstRejecter != 0 && !boxDetect_.disabled &&
        (boxDetect_.type == 1 || !image->rejected))
        BoxDetectPulse(image, view, firstPos, lastPos);

    const RejectInfo* remembered = nullptr;
    int32_t chosen = -1;
    for (const RejectInfo* r : image->GetRejectInfos()) {
        remembered = r;
        const int32_t b = CheckedBank(r->rejectBank);
        if (banks_[b].disabled) continue;
        // The closest enabled bank wins, and priority decides between equal distances. With 3000
        // at priority 0 and 3000 at priority 1 the second is chosen; on a full tie the first one
        // found stays.
        if (chosen < 0 || banks_[b].distance < banks_[chosen].distance ||
            (banks_[b].distance == banks_[chosen].distance &&
             banks_[b].priority > banks_[chosen].priority))
            chosen = b;
    }
    // An image counts as rejected just when an enabled bank was found, so records for switched-off
    // banks do not bring the alarm nearer.
    if (consecutiveEnabled_) CountConsecutive(chosen >= 0);
    // A product whose banks are all off passes the line, so it gets the accept signal like one
    // without records.
    if (chosen < 0) {
        GiveAcceptSignal(image);
        return;
    }

    const Bank& bank = banks_[chosen];
    int32_t d = bank.distance;
    // The distance modes apply with external timestamps alone; otherwise the configured distance
    // holds whatever the mode.
    if (machine_->HasExternalTimestamps()) {
        if (bank.correctionMode == 1 && bank.correctionValid) {
            IOBTavo* board = machine_->GetIOBTavo();
            const int32_t speed = board ? board->GetBEPsPerSec() : 0;
            double latency = 0.0;
            d = CorrectedDistance(bank, speed, latency);
            // The line of mode 1 goes on rising as the belt slows below the low speed, so the
            // result needs an upper limit.
            if (d > kMaxDistance) {
                TraceFormat("RejectProcessor: Distance correction: Calculated bank distance (%d "
                            "BEP) > MAX_DISTANCE. Clipped value to MAX_DISTANCE",
                            d);
                d = kMaxDistance;
            }
            TraceFormat("RejectProcessor: Distance correction: Configured Distance: %d BEP, "
                        "Calculated Distance: %d BEP (Current BeltSpeed: %d BEP/s, Latency: "
                        "%4.4f)",
                        bank.distance, d, speed, latency);
        } else if (bank.correctionMode == 2) {
            TraceFormat("RejectProcessor: Distance Setup High Speed: Distance: %d, Speed: %d",
                        bank.distance, bank.highSpeed);
        } else if (bank.correctionMode == 3) {
            TraceFormat("RejectProcessor: Distance Setup Low Speed: Distance: %d, Speed: %d",
                        bank.lowSpeedDistance, bank.lowSpeed);
            d = bank.lowSpeedDistance;
        }
    }

    int32_t start, end;
    MakeWindow(d, remembered->startBeltPosition, remembered->endBeltPosition, bank.minPulse,
               bank.maxPulse, start, end);
    int32_t x0 = remembered->xStart, x1 = remembered->xEnd;
    WidenPixels(bank.minWidth, x0, x1);
    const int32_t first = bank.firstRejecter + Lane(x0);
    const int32_t last = bank.firstRejecter + Lane(x1);
    rejecter_->SetRejectPulse(start, end, first, last);
    // DoProcess takes the image's rejected mark back if this stays false, unless a certain
    // container is attached to the image.
    scheduled = true;
    AddRejectRecord(image, chosen);

    // The diverter is a further output with its own distance and pulse limits, timed from the same
    // belt positions. Output 0 means there is none.
    if (bank.diverterOutput != 0) {
        int32_t ds, de;
        MakeWindow(bank.diverterDistance, remembered->startBeltPosition,
                   remembered->endBeltPosition, bank.diverterMinPulse, bank.diverterMaxPulse, ds,
                   de);
        rejecter_->SetRejectPulse(ds, de, bank.diverterOutput, bank.diverterOutput);
        if (verbose_)
            TraceFormat("RejectProcessor: Folvane reject Rej%d BeltPos (%d - %d)",
                        bank.diverterOutput, ds, de);
    }
    if (verbose_)
        TraceFormat("RejectProcessor: Container Rejecter: Rejecting BeltPos (%d - %d, len: %d),  "
                    "LinePos (%d - %d) => Rejecter (%d - %d) on bank %d",
                    start, end, end - start, x0, x1, first, last, chosen);
}

bool RejectProcessor::ObjectRejecter(ImageInfo* image, const ImageData* view, int32_t firstPos,
                                     int32_t lastPos, bool& scheduled) {
    const std::vector<RejectInfo*>& records = image->GetRejectInfos();
    const int32_t count = static_cast<int32_t>(records.size());
    bool useDump = false;
    // With few records their properties decide: one that reaches the size, grey or average limit
    // is enough. At 2000 and 60000, a record of size 2500 goes to the dump whatever its grey
    // value. Larger counts are handled below without this look at each record.
    if (dump_.enabled && count < dump_.maxObjects) {
        for (const RejectInfo* r : records) {
            if (r->size < dump_.objectSize && r->greyMax < dump_.objectGrayValue &&
                r->meanGrey < dump_.objectAvgGrayValue)
                continue;
            useDump = true;
            if (verbose_)
                TraceFormat("NOTE: RejectProcessor: Use Dump Rejecter because of object "
                            "conditions (Size: %d >= %d OR GrayValue: %d >= %d OR AvgGrayValue: "
                            "%.0f >= %.0f)",
                            r->size, dump_.objectSize, r->greyMax, dump_.objectGrayValue,
                            r->meanGrey, dump_.objectAvgGrayValue);
            break;
        }
    }

    RejectInfo* const* list = records.data();
    size_t listSize = records.size();
    // Lives outside the block below because list may point at it until the loop has finished.
    RejectInfo* whole = &wholeImage_;
    // One record replaces the list in two cases: too many records, or one that met a dump
    // condition. With a limit of 5, a fifth record is enough, and the dump output is then used if
    // it is enabled.
    if (count >= dump_.maxObjects || useDump) {
        if (dump_.enabled && !useDump) {
            useDump = true;
            if (verbose_)
                TraceFormat("NOTE: RejectProcessor: Use Dump Rejecter because of number of "
                            "contaminants (%d)",
                            count);
        }
        // The stage's own record: a heavily contaminated product is rejected whole even
        // when the record pool is empty.
        wholeImage_.Clear();
        wholeImage_.xStart = view ? view->pixelOffset + view->firstColumn : 0;
        wholeImage_.xEnd = view ? view->pixelOffset + view->lastColumn : 0;
        wholeImage_.startBeltPosition = firstPos;
        wholeImage_.endBeltPosition = lastPos;
        // The closest bank that rejects at all: a switched-off bank would let the most
        // contaminated products pass. With every bank off, the closest one is skipped below.
        auto closestOf = [this](bool enabledOnly) {
            int32_t closest = -1;
            for (int i = 0; i < bankCount_; ++i) {
                if (enabledOnly && banks_[i].disabled) continue;
                if (closest < 0 || banks_[i].distance < banks_[closest].distance) closest = i;
            }
            return closest;
        };
        const int32_t enabled = closestOf(true);
        // DoProcess has made sure that there is at least one bank, so the second search finds one
        // when the first does not.
        wholeImage_.rejectBank = enabled >= 0 ? enabled : closestOf(false);
        list = &whole;
        listSize = 1;
    }

    for (size_t k = 0; k < listSize; ++k) {
        const RejectInfo* r = list[k];
        const int32_t b = CheckedBank(r->rejectBank);
        const Bank& bank = banks_[b];
        int32_t start, end;
        // Comes before the disabled test: the dump output fires even if the record's bank is off.
        // The bank number then serves the trace and the attached record alone.
        if (useDump) {
            MakeWindow(dump_.distance, r->startBeltPosition, r->endBeltPosition, dump_.minPulse,
                       dump_.maxPulse, start, end);
            rejecter_->SetRejectPulse(start, end, dump_.output, dump_.output);
            scheduled = true;
            if (verbose_)
                TraceFormat("RejectProcessor: Object Rejecter: Dump Rejecting BeltPos (%d - %d), "
                            "LinePos (%d - %d) => Rejecter (%d - %d) on bank %d",
                            start, end, std::max(r->xStart, 0), std::min(r->xEnd, kPixels - 1),
                            dump_.output, dump_.output, b);
            AddRejectRecord(image, b);
            continue;
        }
        if (bank.disabled) continue;
        MakeWindow(bank.distance, r->startBeltPosition, r->endBeltPosition, bank.minPulse,
                   bank.maxPulse, start, end);
        // The offset is added before widening, so the minimum width applies to the shifted pixels.
        // The container and dump paths do not use it.
        int32_t x0 = bank.lanesOffset + r->xStart, x1 = bank.lanesOffset + r->xEnd;
        WidenPixels(bank.minWidth, x0, x1);
        // With first rejecter 5, pixels that lie in lanes 1 to 2 fire rejecters 6 to 7.
        const int32_t first = bank.firstRejecter + Lane(x0);
        const int32_t last = bank.firstRejecter + Lane(x1);
        rejecter_->SetRejectPulse(start, end, first, last);
        scheduled = true;
        if (verbose_)
            TraceFormat("RejectProcessor: Object Rejecter: Rejecting BeltPos (%d - %d), LinePos "
                        "(%d - %d) => Rejecter (%d - %d) on bank %d",
                        start, end, x0, x1, first, last, b);
        AddRejectRecord(image, b);
    }
    // An image without records has nothing to reject and counts as accepted.
    if (listSize == 0) GiveAcceptSignal(image);
    return true;
}

void RejectProcessor::DoProcess(ImageInfo* image) {
    // An image marked noReject gets no accept signal either.
    if (!machine_ || !rejecter_ || !image || image->noReject) return;
    // These images get the accept signal at most and leave before the end of the method, so their
    // rejected mark stays as it came in.
    if (bankCount_ == 0 || image->boneInProduct) {
        GiveAcceptSignal(image);
        return;
    }
    int64_t t0 = 0;
    // Kept in a local because the settings may be read again meanwhile: if timing were switched on
    // halfway, t0 would still be 0 and the trace would show a meaningless time.
    const bool timing = showTimes_;
    if (timing) t0 = Counter();
    BuildBankSummary(image);

    const ImageData* view = image->GetImage(0);
    int32_t firstPos = -1, lastPos = -1;
    // The same line test as in GiveAcceptSignal; without usable lines both positions stay -1.
    if (view && view->lastLine >= view->boundaryLines) {
        firstPos = view->GetBeltPosition(uint32_t(view->firstLine + view->boundaryLines));
        lastPos = view->GetBeltPosition(uint32_t(view->lastLine - view->boundaryLines));
    }
    bool scheduled = false;
    if (image->containerReject)
        ContainerRejecter(image, view, firstPos, lastPos, scheduled);
    else
        ObjectRejecter(image, view, firstPos, lastPos, scheduled);

    if (timing) {
        int64_t frequency = 1;
        plat::QueryPerformanceFrequency(frequency);
        // Counter ticks become milliseconds: 5000 ticks at 10000000 per second are 0.5 ms.
        const double ms = static_cast<double>(Counter() - t0) * 1000.0 / double(frequency);
        TraceFormat("Runtime Tp %d Rejecter: %.3fms", image->runningNumber, ms);
    }
    // Rejected only when a rejecter was scheduled: a reject pulse that went out counts
    // even when no record could be attached for it.
    if (image->rejected && !scheduled && image->FindContainerOfKind3() < 0) image->rejected = false;
}
