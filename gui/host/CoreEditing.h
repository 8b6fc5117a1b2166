#pragma once
// Setup editing as the editing panels and the product panels ask the core for it.
#include <string>

namespace plat {
class CriticalSection;
}  // namespace plat

class CoreEditing {
public:
    virtual ~CoreEditing() = default;
    // An open editing panel holds the client lock, which keeps the core's other clients out,
    // and is counted, so that the core refuses switches meanwhile.
    virtual plat::CriticalSection& GetClientLock() = 0;
    virtual void BeginSetupEditing() = 0;
    virtual void EndSetupEditing() = 0;
    // The product panels' copy (through the clipboard) and creation from the standard setups
    // file: the new setup is appended to the lane, named `name`; false when nothing was made.
    virtual bool CopySetupToClipboard(int lane, int setup) = 0;
    virtual bool PasteSetup(int lane, const std::wstring& name) = 0;
    virtual bool CreateSetupFromStandard(int lane, int entry, const std::wstring& name) = 0;
    // The standard setups file that the creation copies from.
    virtual void SetStandardSetupFile(const std::wstring& path) = 0;
    // The machine record sent to the plant interfaces again (a product was chosen).
    virtual void SendMachineRecord() = 0;
};

// The core's setup editing (none before start-up and after shut-down). Set on the GUI thread.
CoreEditing* GetCoreEditing();
void SetCoreEditing(CoreEditing* editing);
