#include "tessaro/system/BatchQueueFile.h"

#include <filesystem>
#include <new>
#include <stdexcept>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "IniManager/IniObserver.h"
#include "platform/text/Text.h"

namespace {

constexpr wchar_t kSection[] = L"BatchQueueManager";

// The manager together with its settings file: released before the manager stops, so no
// change notice reaches a manager being torn down.
class FileBatchQueueManager final : public BatchQueueManager, public IniObserver {
public:
    FileBatchQueueManager(const std::wstring& path, IniFile* file, Machine* machine)
        : BatchQueueManager(
                  ReadBatchQueueSettings(*file),
                  [machine](int output, bool on) {
                      machine->SetIOBBatchQueueAlarmSignal(output, on);
                  },
                  DumpFileBeside(path)),
          path_(path) {}
    ~FileBatchQueueManager() {
        if (file_) GetIniManager()->ReleaseFile(path_, this);
    }

    void Observe() { file_ = GetIniManager()->OpenFile(path_, this); }
    void OnIniFileChanged(IniFile* file, void* /*context*/) override {
        if (file) ApplySettings(ReadBatchQueueSettings(*file));
    }

private:
    // queuedump.db lies in the configuration folder, beside the settings file.
    static std::filesystem::path DumpFileBeside(const std::wstring& path) {
        std::wstring unix = path;
        for (wchar_t& c : unix)
            if (c == L'\\') c = L'/';
        return std::filesystem::path(plat::WideToUtf8(unix)).parent_path() / "queuedump.db";
    }

    std::wstring path_;
    IniFile* file_ = nullptr;
};

BatchQueueManager* Create(const std::wstring& path, Machine* machine) {
    IniFile* file = GetIniManager()->OpenFile(path);
    if (!file) throw std::runtime_error("no settings file");
    FileBatchQueueManager* manager = nullptr;
    try {
        manager = new FileBatchQueueManager(path, file, machine);
    } catch (...) {
        GetIniManager()->ReleaseFile(path);
        throw;
    }
    manager->Observe();
    GetIniManager()->ReleaseFile(path);
    if (!manager->Start())
        TraceText("ERROR: BatchQueueManager: Could not start the polling thread");
    return manager;
}

void Delete(BatchQueueManager* manager) { delete static_cast<FileBatchQueueManager*>(manager); }

}  // namespace

BatchQueueSettings ReadBatchQueueSettings(const IniFile& f) {
    BatchQueueSettings s;
    s.verbose = f.ReadBool(kSection, L"Verbose", false);
    s.server = plat::WideToUtf8(f.ReadString(kSection, L"Database Server", L"localhost"));
    // The registered ranges: a port past 16 bits wrapped into another one, an interval past
    // them overflowed the wait in milliseconds.
    s.port = static_cast<uint16_t>(
            ReadUIntInBound(f, kSection, L"Server Port", 5432, {1024, 65535}, "BatchQueueManager"));
    s.database = plat::WideToUtf8(f.ReadString(kSection, L"Database Name", L"dozazavev"));
    s.user = plat::WideToUtf8(f.ReadString(kSection, L"Username", L"batch"));
    s.password = plat::WideToUtf8(f.ReadString(kSection, L"Password", L"quiltor"));
    s.alarmOutput = f.ReadInt(kSection, L"IOB Alarm Signal", 0);
    s.pollingSeconds = static_cast<int>(ReadUIntInBound(f, kSection, L"Polling Interval [s]", 10,
                                                        {2, 10}, "BatchQueueManager"));
    return s;
}

void RegisterBatchQueueManagerCreator() { IOBMachine::RegisterBatchQueueManager(Create, Delete); }
