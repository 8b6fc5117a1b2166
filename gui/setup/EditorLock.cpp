#include "gui/setup/EditorLock.h"

#include "gui/host/CoreEditing.h"
#include "platform/sync/Sync.h"

namespace {
int g_openEditors = 0;
}  // namespace

int GetOpenEditorCount() { return g_openEditors; }

void EditorLock::Enter() {
    if (held_) return;
    if (CoreEditing* core = GetCoreEditing()) {
        plat::CriticalSection& lock = core->GetClientLock();
        lock.Enter();
        lock_ = &lock;
        // The client lock keeps other threads out; a switch confirmed on this thread (the
        // plant's remote switch from its balloon) is refused by the core.
        core->BeginSetupEditing();
        editingCore_ = core;
    }
    ++g_openEditors;
    held_ = true;
}

void EditorLock::Leave() {
    if (!held_) return;
    held_ = false;
    --g_openEditors;
    if (editingCore_) editingCore_->EndSetupEditing();
    editingCore_ = nullptr;
    if (lock_) lock_->Leave();
    lock_ = nullptr;
}
