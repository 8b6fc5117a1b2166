#pragma once
// Process-wide cache of shared ini files: one loaded IniFile per normalised path, with a
// use count and the observers to call back when a user saves it with the notify flag.
// Nothing watches the disk; changes made by other processes are not seen while loaded.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "IniManager/IniFile.h"
#include "IniManager/IniObserver.h"

namespace plat {
class CriticalSection;
}

class IniInfo;

// The shared form of an ini file: read once when loaded, re-read only through Reload;
// a save with the notify flag calls the observers of its IniInfo.
class ObservedIniFile : public IniFile {
public:
    ObservedIniFile(std::wstring_view path, IniInfo* info);
    ~ObservedIniFile() override;
    // Reads nothing and returns false; use Reload to re-read a shared file.
    bool ReadFile() override;
    // Saves through IniFile::WriteFile, then notifies when asked; returns the save's result.
    bool WriteFile(bool notify = false, void* context = nullptr) override;

private:
    IniInfo* info_;
};

// One loaded file of the manager: use count, the file, and its observers (not owned).
class IniInfo {
public:
    // Creates the file and reads it; a missing file gives an empty one. `lock` is the
    // manager's lock, which guards the count and the observer list.
    IniInfo(const std::wstring& path, plat::CriticalSection& lock);
    virtual ~IniInfo();
    IniInfo(const IniInfo&) = delete;
    IniInfo& operator=(const IniInfo&) = delete;

    void AddRef();
    uint32_t Release();  // returns the new count
    void AddObserver(IniObserver* observer);
    void RemoveObserver(IniObserver* observer);
    // Calls every observer registered now that is still registered at its turn, without
    // the lock, on the calling thread.
    void NotifyObservers(void* context);

    ObservedIniFile* GetFile() const { return file_; }

private:
    uint32_t useCount_ = 0;
    ObservedIniFile* file_ = nullptr;
    std::vector<IniObserver*> observers_;
    plat::CriticalSection& lock_;
};

class IniManager {
public:
    // An empty folder stands for the current directory; kept lower-case with a trailing backslash.
    explicit IniManager(std::wstring_view folder);
    virtual ~IniManager();
    IniManager(const IniManager&) = delete;
    IniManager& operator=(const IniManager&) = delete;

    // Lower-cased; a relative path (neither "\..." nor "X:...") gets the folder in front.
    std::wstring NormalizePath(std::wstring_view path) const;
    // The normalised path up to and including its last backslash.
    std::wstring GetDirectory(std::wstring_view path) const;
    // Whether a path lies inside the configuration folder: configuration files may name
    // only files of their own tree.
    bool IsInConfigurationFolder(std::wstring_view path) const;

    // The shared file of that path, loaded on first use; registers the observer (once) and
    // counts one more user. Null when memory runs out. Pair every open with one release
    // of the same path and observer; never delete the returned file.
    IniFile* OpenFile(const std::wstring& path, IniObserver* observer = nullptr);
    IniFile* OpenFileW(const wchar_t* path, IniObserver* observer = nullptr);
    // folder + "\" + name, or the name alone when it is absolute or the folder is empty.
    IniFile* OpenFileIn(std::wstring_view folder, std::wstring_view name,
                        IniObserver* observer = nullptr);
    // Unregisters the observer and counts one user less; the last release unloads the
    // file without saving it.
    void ReleaseFile(const std::wstring& path, IniObserver* observer = nullptr);
    void ReleaseFileW(const wchar_t* path, IniObserver* observer = nullptr);

private:
    struct State;
    std::wstring folder_;
    std::unique_ptr<State> state_;
};

// The process's manager; the first call creates it with the folder, later calls ignore
// their argument. It is deleted at process exit. Takes no lock: the first call is made
// before other threads exist.
IniManager* GetIniManager(std::wstring_view folder = {});
