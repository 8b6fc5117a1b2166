/*
 * Gives the shift handling its view of lanes, setups and product runs. Lane and setup records are
 * read from the core's configuration, while counts, edit mode, setup changes and run ends go
 * through the document registry. Normalization goes to the machine and events to the repository or
 * the trace feed. Each source is looked up on every call, and a missing one gives an empty, zero
 * or negative answer.
 */
#include "gui/app/AppShiftHost.h"

#include "IOBMachine/machine/shared/Machine.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/Repository.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/pipe/TraceFeed.h"

plat::CriticalSection* AppShiftHost::GetCoreLock() {
    GuiCore* core = GetGuiCore();
    return core ? &core->GetCoreLock() : nullptr;
}

int AppShiftHost::GetLaneCount() {
    CNorvoAppDocs* docs = GetAppDocs();
    return docs ? docs->GetLaneCount() : 0;
}

ShiftRecord AppShiftHost::GetLane(int lane) {
    GuiCore* core = GetGuiCore();
    const LaneInfo* info = core ? FindLaneConfig(*core, lane) : nullptr;
    if (!info) return {};
    // The leading true marks the record as found. The values are matched by position, so their
    // order must follow the members of ShiftRecord; GetSetup relies on the same order.
    return {true, info->GetName(), info->GetFolder(), info->GetFileName(), info->GetUniqueID()};
}

int AppShiftHost::GetSetupCount(int lane) {
    CNorvoAppDocs* docs = GetAppDocs();
    return docs ? docs->GetSetupCount(lane) : 0;
}

ShiftRecord AppShiftHost::GetSetup(int lane, int setup) {
    GuiCore* core = GetGuiCore();
    const SetupInfo* info = core ? FindSetupConfig(*core, lane, setup) : nullptr;
    if (!info) return {};
    return {true, info->GetName(), info->GetFolder(), info->GetFileName(), info->GetUniqueID()};
}

int AppShiftHost::GetCurrentSetup(int lane) {
    GuiCore* core = GetGuiCore();
    const LaneInfo* info = core ? FindLaneConfig(*core, lane) : nullptr;
    // Returns -1 without a core or lane, so that it is not mistaken for setup 0.
    return info ? info->GetCurrentSetup() : -1;
}

bool AppShiftHost::IsEditMode() {
    CNorvoAppDocs* docs = GetAppDocs();
    return docs && docs->IsEditMode();
}

bool AppShiftHost::SwitchSetup(int lane, int setup) {
    CNorvoAppDocs* docs = GetAppDocs();
    return docs && docs->SwitchSetup(lane, setup);
}

int AppShiftHost::EndShiftRuns(int lane, int setup, int64_t begin, int64_t end, bool print) {
    CNorvoAppDocs* docs = GetAppDocs();
    return docs ? docs->EndShiftRuns(lane, setup, begin, end, print) : 0;
}

bool AppShiftHost::RequestNormalization() {
    Machine* machine = GetMachine();
    if (!machine) return false;
    machine->RequestNormalization();
    return true;
}

void AppShiftHost::AddEvent(const std::wstring& text) {
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
}

void AppShiftHost::SendEvent(int code, const std::wstring& text, int a, int b, int c) {
    TraceFeed* feed = TraceFeed::GetInstance();
    // Without a feed the event is dropped silently, before any work is done on the id.
    if (!feed) return;
    uint32_t uuid[4];
    // The id is parsed from the settings for each event, so a changed setting takes effect with
    // the next one. It is passed as four 32-bit words, 128 bits in all.
    TraceUuid::Parse(GetGuiConfig().GetSettings().uuid.c_str()).ToWords(uuid);
    feed->SendEvent(code, text, uuid, a, b, c, 0, 0.0);
}
