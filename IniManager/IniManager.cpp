/*
 * Keeps one loaded copy of each ini file, found by its lower-cased full path and shared by
 * everyone who opens it. An open normalises the path, loads the file on first use, registers the
 * observer and raises the use count; the matching release undoes this, and the last one drops the
 * entry. A save with the notify flag runs from the shared file through its IniInfo to the
 * observers. One lock, owned by the manager's state and lent to each IniInfo, guards the map, the
 * counts and the observer lists.
 */
#include "IniManager/IniManager.h"

#include <algorithm>
#include <map>
#include <new>

#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"

namespace {

// The system's rule: a leading backslash or a drive colon. A forward slash is no separator here.
bool IsAbsoluteIniPath(std::wstring_view path) {
    // Only the colon in second place counts, so "c:a.ini" is absolute too, while "sub/a.ini" is
    // relative.
    return (!path.empty() && path[0] == L'\\') || (path.size() > 1 && path[1] == L':');
}

void LogOutOfMemory(const char* line) {
    TraceText(line);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

}  // namespace

// --- ObservedIniFile ------------------------------------------------------------

ObservedIniFile::ObservedIniFile(std::wstring_view path, IniInfo* info)
    : IniFile(path), info_(info) {}

ObservedIniFile::~ObservedIniFile() = default;

// The base read adds to what is in memory, so a user reading after an open would merge the disk
// contents into data that others share.
bool ObservedIniFile::ReadFile() { return false; }

// Notification does not depend on the save's result. It comes after the base call has returned, so
// observers run outside the file's lock.
bool ObservedIniFile::WriteFile(bool notify, void* context) {
    bool saved = IniFile::WriteFile(notify, context);
    if (notify && info_) info_->NotifyObservers(context);
    return saved;
}

// --- IniInfo --------------------------------------------------------------------

IniInfo::IniInfo(const std::wstring& path, plat::CriticalSection& lock) : lock_(lock) {
    try {
        file_ = new ObservedIniFile(path, this);
    } catch (const std::bad_alloc&) { file_ = nullptr; }
    if (!file_) {
        LogOutOfMemory("ERROR: IniInfo: Out of memory!");
        return;
    }
    // The qualified call is needed: the override reads nothing, and the file would stay empty.
    file_->IniFile::ReadFile();
}

IniInfo::~IniInfo() {
    if (!observers_.empty()) {
        if (file_)
            TraceFormat(
                    "WARNING: IniInfo: Destroying ini file ('%S') with non empty observer list!",
                    file_->GetPath().c_str());
        else
            TraceText("WARNING: IniInfo: Destroying ini file with non empty observer list!");
    }
    observers_.clear();
    delete file_;
}

void IniInfo::AddRef() {
    plat::CriticalSectionLock guard(lock_);
    ++useCount_;
}

// The count is unsigned: without the test, a release at 0 would wrap to 4294967295 and the file
// would never reach the unload test in ReleaseFile.
uint32_t IniInfo::Release() {
    plat::CriticalSectionLock guard(lock_);
    if (useCount_ > 0) --useCount_;
    return useCount_;
}

// An observer that opens the same file twice is listed once but counted twice, so its first
// release already ends its notifications while the file stays loaded.
void IniInfo::AddObserver(IniObserver* observer) {
    plat::CriticalSectionLock guard(lock_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void IniInfo::RemoveObserver(IniObserver* observer) {
    plat::CriticalSectionLock guard(lock_);
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end()) observers_.erase(it);
}

// Works on a copy because callbacks may change the list. With A, B and C registered, if A's
// callback removes B and adds D, then C is called next and D waits for the next notification.
void IniInfo::NotifyObservers(void* context) {
    std::vector<IniObserver*> snapshot;
    {
        plat::CriticalSectionLock guard(lock_);
        snapshot = observers_;
    }
    for (IniObserver* observer : snapshot) {
        bool registered;
        {
            plat::CriticalSectionLock guard(lock_);
            registered =
                    std::find(observers_.begin(), observers_.end(), observer) != observers_.end();
        }
        // Called without the lock: observers re-read and may open or release files.
        if (registered) observer->OnIniFileChanged(file_, context);
    }
}

// --- IniManager -----------------------------------------------------------------

struct IniManager::State {
    // Must allow re-entry by the same thread: OpenFile and ReleaseFile hold it while calling
    // IniInfo methods that take it again. Declared before the map so that it outlives the entries
    // that refer to it.
    plat::CriticalSection lock;
    std::map<std::wstring, std::unique_ptr<IniInfo>> files;  // by normalised path
};

IniManager::IniManager(std::wstring_view folder) : state_(std::make_unique<State>()) {
    std::wstring f = folder.empty() ? plat::GetCurrentDirectory() : std::wstring(folder);
    folder_ = plat::ToLower(f);
    if (folder_.empty() || folder_.back() != L'\\') folder_.push_back(L'\\');
}

IniManager::~IniManager() {
    // Unloads without saving; each file still observed says so.
    plat::CriticalSectionLock guard(state_->lock);
    // Destroys every entry whatever its use count, so pointers handed out by OpenFile end here.
    state_->files.clear();
}

std::wstring IniManager::NormalizePath(std::wstring_view path) const {
    // Never cut: two long paths that differ only at their ends must stay two files.
    std::wstring lower = plat::ToLower(path);
    // With the folder "c:\cfg\", "Sub\A.INI" becomes "c:\cfg\sub\a.ini"; the folder's trailing
    // backslash makes plain joining enough.
    if (IsAbsoluteIniPath(lower)) return lower;
    return folder_ + lower;
}

bool IniManager::IsInConfigurationFolder(std::wstring_view path) const {
    return plat::IsInsideFolder(folder_, path);
}

std::wstring IniManager::GetDirectory(std::wstring_view path) const {
    std::wstring normalized = NormalizePath(path);
    size_t last = normalized.rfind(L'\\');
    if (last != std::wstring::npos) normalized.resize(last + 1);
    return normalized;
}

IniFile* IniManager::OpenFile(const std::wstring& path, IniObserver* observer) {
    try {
        const std::wstring key = NormalizePath(path);
        // Held from the lookup through the load to the count, so two threads opening the same path
        // cannot both load it, and no release can unload it in between.
        plat::CriticalSectionLock guard(state_->lock);
        auto it = state_->files.find(key);
        if (it == state_->files.end()) {
            std::unique_ptr<IniInfo> info;
            try {
                info.reset(new IniInfo(key, state_->lock));
            } catch (const std::bad_alloc&) {
                LogOutOfMemory("ERROR: IniManager: Out of memory!");
                return nullptr;
            }
            it = state_->files.emplace(key, std::move(info)).first;
        }
        IniInfo& info = *it->second;
        if (observer) info.AddObserver(observer);
        info.AddRef();
        return info.GetFile();
    } catch (const std::bad_alloc&) {
        LogOutOfMemory("ERROR: IniManager: Out of memory!");
        return nullptr;
    }
}

IniFile* IniManager::OpenFileW(const wchar_t* path, IniObserver* observer) {
    if (!path) return nullptr;
    return OpenFile(std::wstring(path), observer);
}

IniFile* IniManager::OpenFileIn(std::wstring_view folder, std::wstring_view name,
                                IniObserver* observer) {
    std::wstring path;
    if (IsAbsoluteIniPath(name) || folder.empty()) {
        path = name;
    } else {
        path = folder;
        if (path.back() != L'\\') path.push_back(L'\\');
        path.append(name);
    }
    // A relative folder still ends up below the manager's own: "sub" and "a.ini" give "sub\a.ini",
    // which OpenFile then normalises.
    return OpenFileW(path.c_str(), observer);
}

void IniManager::ReleaseFile(const std::wstring& path, IniObserver* observer) {
    const std::wstring key = NormalizePath(path);
    plat::CriticalSectionLock guard(state_->lock);
    auto it = state_->files.find(key);
    if (it == state_->files.end()) {
        TraceFormat("WARNING: IniManager: Releasing unknown ini file (%S)!", path.c_str());
        return;
    }
    // Goes before the count, so that a last release finds the observer already gone and the unload
    // does not warn about it.
    if (observer) it->second->RemoveObserver(observer);
    if (it->second->Release() < 1) state_->files.erase(it);  // unloads without saving
}

void IniManager::ReleaseFileW(const wchar_t* path, IniObserver* observer) {
    if (!path) return;
    ReleaseFile(std::wstring(path), observer);
}

// --- the process's manager ------------------------------------------------------

namespace {

// Deletes the manager at process exit. Set up by the first GetIniManager call, so it is
// destroyed after every static object whose construction created the manager.
struct IniManagerHolder {
    IniManager* manager = nullptr;
    ~IniManagerHolder() {
        delete manager;
        manager = nullptr;
    }
};

}  // namespace

IniManager* GetIniManager(std::wstring_view folder) {
    static IniManagerHolder holder;
    // Should construction throw, the pointer stays null and the next call tries again.
    if (!holder.manager) holder.manager = new IniManager(folder);
    return holder.manager;
}
