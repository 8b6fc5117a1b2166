/*
 * Turns each reject record of an image into three pulses: ink bank, air bank and reject-detect
 * output. Settings come from the module's own ini file and from the reject-system file that the
 * lane file names; ReadSettings loads them under lock_, and DoProcess holds the same lock for the
 * whole image. The setters change the fields under the lock, leave it and then call WriteSettings,
 * which takes it again for a copy. Window, pixel and lane map arithmetic comes from static
 * functions of RejectProcessor, so a change there changes this stage too.
 */
#include "tessaro/stages/QuorvelRejectProcessor.h"

#include <algorithm>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/stages/RejectProcessor.h"

namespace {

const wchar_t* const kQuorvelSection = L"QuorvelRejecter";
const wchar_t* const kAirAndInk = L"AirAndInkBank";

// The lane file names its reject-system file relative to its own folder.
std::wstring RejectSystemPathOf(PipeLaneIfc* lane) {
    // An empty result, whether for want of a lane, a file, a key or a value, leaves the stage
    // without a reject-system file; it then works with lane count 0 and first rejecter 1.
    if (!lane) return {};
    IniManager* manager = GetIniManager();
    const std::wstring lanePath = lane->GetLaneFilePath();
    IniFile* laneFile = manager->OpenFile(lanePath);
    std::wstring value;
    if (laneFile) {
        if (laneFile->GetKeyCount(L"RejectSystem") > 0) {
            const wchar_t* key = laneFile->GetKeyName(L"RejectSystem", 0);
            const wchar_t* text = key ? laneFile->ReadString(L"RejectSystem", key, L"") : nullptr;
            if (text) value = text;
        }
        // value holds its own copy of the text by now, so the result does not depend on the file
        // staying open.
        manager->ReleaseFile(lanePath);
    }
    if (value.empty()) return {};
    const size_t slash = lanePath.find_last_of(L"\\/");
    // The slash stays in the prefix: a lane file "cfg\lane1.ini" naming "rej.ini" gives
    // "cfg\rej.ini". Without a slash the name is used alone.
    return (slash == std::wstring::npos ? std::wstring() : lanePath.substr(0, slash + 1)) + value;
}

int64_t QuorvelTicks() {
    int64_t count = 0;
    plat::QueryPerformanceCounter(count);
    return count;
}

}  // namespace

QuorvelRejectProcessor::QuorvelRejectProcessor(const std::wstring& folder,
                                               const std::wstring& fileName, PipeCoreIfc* core,
                                               PipeLaneIfc* lane)
    : Processor(folder, core) {
    name_ = L"QuorvelRejectProcessor";
    rejectSystemPath_ = RejectSystemPathOf(lane);
    machine_ = GetMachine();
    rejecter_ = machine_ ? machine_->GetRejecter() : nullptr;
    IniManager* manager = GetIniManager();
    // The destructor releases each file with the same path and the same user pointer, so neither
    // path may change while the stage lives.
    modulePath_ = folder_ + fileName;
    moduleFile_ = manager->OpenFile(modulePath_, this);
    iniFile_ = moduleFile_;
    if (!rejectSystemPath_.empty()) systemFile_ = manager->OpenFile(rejectSystemPath_, this);
    ReadSettings();
}

QuorvelRejectProcessor::~QuorvelRejectProcessor() {
    IniManager* manager = GetIniManager();
    if (systemFile_) manager->ReleaseFile(rejectSystemPath_, this);
    if (moduleFile_) manager->ReleaseFile(modulePath_, this);
    systemFile_ = moduleFile_ = nullptr;
    iniFile_ = nullptr;
}

// Without a module file this returns before read_ is set, and DoProcess then fires nothing.
void QuorvelRejectProcessor::ReadSettings() {
    IniFile* module = moduleFile_;
    IniFile* system = systemFile_;
    if (!module) return;
    plat::CriticalSectionLock guard(lock_);
    verbose_ = module->ReadInt(kQuorvelSection, L"Verbose", 0) != 0;
    showTimes_ = module->ReadInt(kQuorvelSection, L"ShowTimes", 0) != 0;
    laneCount_ = system ? system->GetKeyCount(L"RejectLane") : 0;
    rejectDetectSignal_ = module->ReadInt(kQuorvelSection, L"RejectDetectSignal", 41);

    // Limited like the standard stage's: never written past the map.
    static_assert(kPixels == RejectProcessor::kPixels);
    RejectProcessor::ReadRejectLaneMap(system, laneCount_, laneMap_, "");

    const int bankCount = system ? system->GetKeyCount(L"RejectBank") : 0;
    if (bankCount != 2) TraceText("WARNING: Quorvel rejecter only supports 2 reject banks!");
    for (int i = 0; i < 2; ++i) {
        Bank& bank = banks_[i];
        // A bank without a section gets an empty name and first rejecter 1, so DoProcess can still
        // address it.
        const wchar_t* section = i < bankCount ? system->GetKeyName(L"RejectBank", i) : nullptr;
        const wchar_t* name = section ? system->ReadString(section, L"Name", L"") : nullptr;
        bank.name = name ? name : L"";
        bank.firstRejecter = section ? system->ReadInt(section, L"FirstRejecter", 1) : 1;
        // Distance, pulse limits, width and the disabled flag come from one section for both
        // banks; ink and air differ just in name and first rejecter.
        bank.distance = module->ReadInt(kAirAndInk, L"Distance", 1600);
        bank.minPulse = module->ReadInt(kAirAndInk, L"MinPulse", 10);
        bank.maxPulse = module->ReadInt(kAirAndInk, L"MaxPulse", 320);
        bank.minWidth = module->ReadInt(kAirAndInk, L"MinWidth", 10);
        bank.disabled = module->ReadInt(kAirAndInk, L"Disabled", 0) != 0;
    }

    MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr;
    lineTime_ = config ? config->GetLineTimeInForce() : 0;
    additionalAirTime_ = module->ReadInt(kAirAndInk, L"AdditionalAirTime", 250);
    if (lineTime_ >= 1) {
        // The time is in milliseconds and the line time in microseconds: 250 ms at 500 us per line
        // give 250 * 1000 / 500 = 500 lines. The division drops any remainder.
        airLines_ = additionalAirTime_ * 1000 / lineTime_;
    } else {
        // No lines can be counted for the air time: the air bank stops with the ink bank.
        airLines_ = 0;
        // Warned once per stage object: the flag is not cleared when the settings are read again.
        if (!lineTimeWarned_)
            TraceFormat("WARNING: QuorvelRejectProcessor: Invalid line time %d us! No additional "
                        "air time.",
                        lineTime_);
        lineTimeWarned_ = true;
    }
    read_ = true;
}

void QuorvelRejectProcessor::OnIniFileChanged(IniFile* /*file*/, void* writer) {
    // WriteSettings saves with this as the writer, and the fields already hold what it wrote, so
    // its own saves need no new read.
    if (writer != this) ReadSettings();
}

void QuorvelRejectProcessor::WriteSettings() {
    IniFile* module = moduleFile_;
    IniFile* system = systemFile_;
    if (!module) return;
    // Copied under the lock so that the file work below runs without it and does not hold up
    // DoProcess.
    Bank bank[2];
    {
        plat::CriticalSectionLock guard(lock_);
        bank[0] = banks_[0];
        bank[1] = banks_[1];
    }
    for (int i = 0; i < 2 && system; ++i)
        if (i < system->GetKeyCount(L"RejectBank"))
            if (const wchar_t* section = system->GetKeyName(L"RejectBank", i))
                system->WriteString(section, L"Name", bank[i].name, true);
    // One key serves both banks, so bank 0 stands for the pair; the setters keep the two equal.
    module->WriteInt(kAirAndInk, L"Disabled", bank[0].disabled ? 1 : 0);
    module->WriteInt(kAirAndInk, L"Distance", bank[0].distance);
    if (system) system->WriteFile(true, this);
    module->WriteFile(true, this);
}

QuorvelRejectProcessor::Bank QuorvelRejectProcessor::GetBank(int i) const {
    plat::CriticalSectionLock guard(lock_);
    // i must be 0 or 1, as it indexes the array directly. The caller gets a copy that later
    // changes do not touch.
    return banks_[i];
}

int32_t QuorvelRejectProcessor::GetMinDistance() {
    plat::CriticalSectionLock guard(lock_);
    return banks_[0].distance;
}

std::wstring QuorvelRejectProcessor::GetBankName(int32_t bank) {
    if (bank != 0 && bank != 1) return {};
    plat::CriticalSectionLock guard(lock_);
    return banks_[0].name;
}

void QuorvelRejectProcessor::SetBankName(int32_t bank, const std::wstring& name) {
    if (bank != 0 && bank != 1) return;
    {
        plat::CriticalSectionLock guard(lock_);
        // Both banks take the name, so both bank sections of the reject-system file are saved with
        // the same one.
        banks_[0].name = banks_[1].name = name;
    }
    WriteSettings();
}

bool QuorvelRejectProcessor::BankEnabled(int32_t bank, int32_t mode) {
    if (bank != 0) return false;
    if (mode == 0 || mode == 1) {
        {
            plat::CriticalSectionLock guard(lock_);
            banks_[0].disabled = banks_[1].disabled = mode == 0;
        }
        WriteSettings();
        return mode == 1;
    }
    plat::CriticalSectionLock guard(lock_);
    // Enabled means that neither flag is set, matching DoProcess, which stops as soon as one of
    // them is.
    return !banks_[0].disabled && !banks_[1].disabled;
}

int32_t QuorvelRejectProcessor::BankDistance(int32_t bank, int32_t distance) {
    if (bank != 0) return -1;
    if (distance < 0) {
        plat::CriticalSectionLock guard(lock_);
        return banks_[0].distance;
    }
    // Zero counts as a value, not as a question: 0 becomes 300, and 9000 becomes 6000.
    distance = std::clamp(distance, kMinDistance, kMaxDistance);
    {
        plat::CriticalSectionLock guard(lock_);
        banks_[0].distance = banks_[1].distance = distance;
    }
    WriteSettings();
    return distance;
}

// Attaches the bank name to the image. DoProcess ignores the result because the pulses are already
// set by then; a failure is traced and raised as an event.
bool QuorvelRejectProcessor::AddBankRecord(ImageInfo* image, const std::wstring& name) {
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    InfoContainer* record = pools ? pools->GetInfoContainer() : nullptr;
    if (!record) {
        TraceText("ERROR: QuorvelRejectProcessor: Out of memory! (InfoContainer).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return false;
    }
    record->kind = InfoContainer::KindRejectBank;
    // At most 255 characters are copied and the terminator goes to index 255 at the furthest, so
    // the name field must hold 256.
    const size_t n = std::min<size_t>(name.size(), 255);
    char16_t* out = record->payload.rejectBank.name;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(name[i]);
    out[n] = 0;
    record->payload.rejectBank.bank = 0;
    image->AddInfoContainer(record);
    return true;
}

void QuorvelRejectProcessor::DoProcess(ImageInfo* image) {
    if (!image || image->noReject || !machine_ || !rejecter_) return;
    plat::CriticalSectionLock guard(lock_);
    if (!read_) return;
    const bool timing = showTimes_;
    const int64_t t0 = timing ? QuorvelTicks() : 0;
    const Bank& ink = banks_[0];
    const Bank& air = banks_[1];
    for (const RejectInfo* r : image->GetRejectInfos()) {
        if (ink.disabled || air.disabled) break;
        int32_t start = 0, end = 0;
        // The standard stage's window: a wrapped end is unwrapped before the pulse limits.
        RejectProcessor::MakeWindow(ink.distance, r->startBeltPosition, r->endBeltPosition,
                                    ink.minPulse, ink.maxPulse, start, end);
        int32_t first = r->xStart, last = r->xEnd;
        RejectProcessor::WidenPixels(ink.minWidth, first, last);
        const int32_t laneFirst = laneMap_[first], laneLast = laneMap_[last];
        const int32_t airEnd = end + airLines_;
        // A bank's outputs follow the lanes one by one: with first rejecter 9 and lanes 2 to 3,
        // outputs 11 to 12 fire.
        const int32_t ink0 = ink.firstRejecter + laneFirst, ink1 = ink.firstRejecter + laneLast;
        const int32_t air0 = air.firstRejecter + laneFirst, air1 = air.firstRejecter + laneLast;
        rejecter_->SetRejectPulse(start, end, ink0, ink1);
        rejecter_->SetRejectPulse(start, airEnd, air0, air1);
        // The reject-detect output uses the air window and is passed as a range of one output.
        rejecter_->SetRejectPulse(start, airEnd, rejectDetectSignal_, rejectDetectSignal_);
        AddBankRecord(image, ink.name);
        if (verbose_) {
            TraceFormat("QuorvelRejectProcessor: Rejecting InkBeltPos (%d - %d), LinePos (%d - "
                        "%d) => Rejecter (%d - %d) on bank 0",
                        start, end, first, last, ink0, ink1);
            TraceFormat("QuorvelRejectProcessor: Rejecting AirBeltPos (%d - %d), LinePos (%d - "
                        "%d) => Rejecter (%d - %d) on bank 0",
                        start, airEnd, first, last, air0, air1);
            TraceFormat("QuorvelRejectProcessor: Rejecting RejectDetect (%d - %d), LinePos (%d - "
                        "%d) => Rejecter (%d - %d) on bank 0",
                        start, airEnd, first, last, rejectDetectSignal_, rejectDetectSignal_);
        }
    }
    if (timing) {
        int64_t frequency = 1;
        plat::QueryPerformanceFrequency(frequency);
        // Ticks become milliseconds: 20000 ticks at 10000000 per second are 2 ms.
        const double ms = static_cast<double>(QuorvelTicks() - t0) * 1000.0 / double(frequency);
        TraceFormat("Runtime Tp %d QuorvelRejecter: %.3fms", image->runningNumber, ms);
    }
}
