/*
 * Builds and owns the list of product pipes from which a lane's switch chooses. A settings change
 * runs StopImageProcessing, then the derived kind's ReadSettings, which refills the list through
 * CreatePipes, then StartImageProcessing. A slot may hold a null pipe, so whatever walks the list
 * tests each entry. A factory at the end makes the switch of the wanted kind.
 */
#include "tessaro/stages/SetupSwitch.h"

#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeSupport.h"
#include "tessaro/stages/BarcodeSwitch.h"
#include "tessaro/stages/MaterialSwitches.h"

SetupSwitch::SetupSwitch(const std::wstring& folder, const std::wstring& fileName,
                         PipeCoreIfc* core, int algorithmCount, PipeLaneIfc* pipeLane,
                         SwitchLaneIfc* lane)
    : lane_(lane), core_(core), pipeLane_(pipeLane), algorithmCount_(algorithmCount),
      folder_(folder), fileName_(fileName) {
    // The folder is joined to file names and relative product paths as a plain prefix, so it must
    // end in a backslash.
    if (folder_.empty() || folder_.back() != L'\\') folder_.push_back(L'\\');
    settings_ = GetIniManager()->OpenFile(folder_ + fileName_, this);
}

SetupSwitch::~SetupSwitch() {
    // No rebuild from a save on another thread once the switch is going away.
    if (settings_) GetIniManager()->ReleaseFile(folder_ + fileName_, this);
    // OnIniFileChanged returns at once while this is null, before it touches the lane or the
    // pipes.
    settings_ = nullptr;
    pipes_.clear();
}

Pipe* SetupSwitch::NewPipe(const std::wstring& productPath) {
    return new Pipe(productPath, core_, algorithmCount_, pipeLane_, false);
}

void SetupSwitch::CreatePipes() {
    const int count = settings_ ? settings_->GetKeyCount(L"Product") : 0;
    std::vector<std::unique_ptr<Pipe>> made;
    made.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::wstring value =
                settings_->ReadString(L"Product", settings_->GetKeyName(L"Product", i), L"");
        // Whole: a cut path would name some other product.
        const std::wstring path = IsAbsolutePath(value) ? value : folder_ + value;
        Pipe* pipe = nullptr;
        // Only running out of memory is handled here. Any other exception leaves the method with
        // pipes_ unchanged, because the new list is still local.
        try {
            pipe = NewPipe(path);
        } catch (const std::bad_alloc&) {
            TraceText("ERROR: SetupSwitch: Out of memory! Could not create pipe.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
        }
        // A product without a pipe keeps its index: the products after it must not move up
        // into a pipe that judges by another product's limits.
        made.emplace_back(pipe);
    }
    if (lane_) {
        plat::CriticalSectionLock guard(lane_->GetCoreLock());
        pipes_.swap(made);
    } else {
        pipes_.swap(made);
    }
    // After the swap this list holds the previous pipes. Clearing it here keeps their teardown out
    // of the time the core lock is held.
    made.clear();
}

void SetupSwitch::OnIniFileChanged(IniFile* file, void* originator) {
    (void)originator;
    if (!settings_ || file != settings_) return;
    // Remembers whether StopImageProcessing returned true. If it returned false, the loop is not
    // started afterwards, so a settings change does not set a stopped lane running.
    const bool ran = lane_ && lane_->StopImageProcessing();
    ReadSettings();
    if (ran) lane_->StartImageProcessing();
}

void SetupSwitch::ResetPendingPipes() {
    for (const auto& pipe : pipes_)
        if (pipe && pipe->IsResetPending()) pipe->ResetProcessors();
}

bool SetupSwitch::HasMultiObjectRejectPipe() const {
    for (const auto& pipe : pipes_)
        if (pipe && pipe->GetHoldUsers() > 0) return true;
    return false;
}

SetupSwitch* CreateSetupSwitch(SetupSwitch::Kind kind, const std::wstring& setupFolder,
                               const std::wstring& file, PipeCoreIfc* core, int algorithmCount,
                               PipeLaneIfc* pipeLane, SwitchLaneIfc* lane) {
    switch (kind) {
    case SetupSwitch::Barcode:
        return new BarcodeSwitch(setupFolder, file, core, algorithmCount, pipeLane, lane);
    case SetupSwitch::AvgMat:
        return new AvgMatSwitch(setupFolder, file, core, algorithmCount, pipeLane, lane);
    case SetupSwitch::BarcodeAvgMat:
        return new BarcodeAvgMatSwitch(setupFolder, file, core, algorithmCount, pipeLane, lane);
    case SetupSwitch::Size:
        return new SizeSwitch(setupFolder, file, core, algorithmCount, pipeLane, lane);
    }
    // Reached only for a value outside the enum, so a caller that converts a number to a kind has
    // to expect null.
    return nullptr;
}
