#include "gui/shell/StartupStatics.h"

#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "MetaData/ProcessStatics.h"
#include "gui/shell/EventTable.h"
#include "gui/shell/StatusBarEventHandler.h"

namespace {

struct StartupStatics {
    StartupStatics() {
        GetMetaDataRepository();
        // An empty folder: the working directory at start, kept for the whole run.
        GetIniManager(L"");
        TessaroExternMessage();
        TessaroInternMessage();
        EnableKeyboardShortcutsMessage();
        DisableKeyboardShortcutsMessage();
        ModuleClipboardFormat();
        LogOf65535();
        EventLock();  // the table's lock exists before the first event can be raised
        SetEventTable(&ProcessEventTable());
    }
    ~StartupStatics() { SetEventTable(nullptr); }
};

StartupStatics g_startupStatics;

}  // namespace

OrderedEventTable& ProcessEventTable() {
    static OrderedEventTable table(EventTableCodeList());
    return table;
}
