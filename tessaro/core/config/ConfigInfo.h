#pragma once
// Common base of the configuration records (system, lane, setup, product): binds a record to
// its shared ini file and observes it, so that a save with the notify flag re-reads the record.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "IniManager/IniObserver.h"

class IniFile;

class ConfigInfo : public IniObserver {
public:
    // One accepted entry of a list section: where the child's file lies.
    struct ChildEntry {
        int keyIndex;            // position of the key in its section
        std::wstring directory;  // without a trailing backslash
        std::wstring fileName;
    };

    // Opens the shared file folder + fileName with this record as observer; reads nothing.
    ConfigInfo(std::wstring_view folder, std::wstring_view fileName);
    virtual ~ConfigInfo();
    ConfigInfo(const ConfigInfo&) = delete;
    ConfigInfo& operator=(const ConfigInfo&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override = 0;
    // Re-reads the record from its own file; both arguments are ignored.
    virtual void Reload(IniFile* file, void* context) = 0;

    const std::wstring& GetName() const { return Name; }
    // With a trailing backslash unless empty.
    const std::wstring& GetFolder() const { return folder_; }
    const std::wstring& GetFileName() const { return fileName_; }
    std::wstring GetPath() const { return folder_ + fileName_; }
    IniFile* GetIniFile() const { return iniFile_; }

    // Reads the counter (default 0), writes it plus one back and saves the file without the
    // notify flag; returns the value read, -1 without a file.
    static int32_t DrawNextID(IniFile* file, std::wstring_view section,
                              std::wstring_view counterKey);
    // [section] UniqueID of this record's file; when it has none and the file is present, one
    // drawn from the parent file's counter, written and saved at once. -1 otherwise.
    int32_t ReadOrDrawUniqueID(const wchar_t* section, bool present, IniFile* parentFile,
                               const wchar_t* parentSection, const wchar_t* counterKey);

protected:
    // False when the file is missing or holds nothing: such a record keeps its defaults and
    // writes nothing back (no identifiers are drawn for a file that is not there).
    bool HasContent(const char* className) const;

    // A path value of a list section: used unchanged when absolute ("\..." or "X:..."), else
    // appended to `base` (always appended with appendAlways), never cut, and split at its last
    // backslash. False, with a log line, for an empty file name or a path that
    // leaves the configuration folder.
    bool ResolveEntry(std::wstring_view base, std::wstring_view value, const wchar_t* section,
                      const char* className, ChildEntry& out, bool appendAlways = false) const;
    // Every key of `section` of `file`, resolved against this record's folder; refused
    // entries are left out.
    std::vector<ChildEntry> ReadListSection(IniFile* file, const wchar_t* section,
                                            const char* className) const;

    // Keeps the children listed in `entries` in step: a matching old child is kept (and not
    // re-read), a missing one constructed with make(directory, fileName); children no longer
    // listed are deleted. A child that cannot be allocated is logged and left out.
    template <class Child, class Make>
    static void Reconcile(std::vector<Child*>& children, const std::vector<ChildEntry>& entries,
                          Make make, const char* outOfMemoryLine);

    IniFile* iniFile_ = nullptr;
    std::wstring Name;

private:
    static bool Matches(const ConfigInfo& child, const ChildEntry& entry);
    static void ReportOutOfMemory(const char* line);

    std::wstring folder_;
    std::wstring fileName_;
};

template <class Child, class Make>
void ConfigInfo::Reconcile(std::vector<Child*>& children, const std::vector<ChildEntry>& entries,
                           Make make, const char* outOfMemoryLine) {
    std::vector<Child*> fresh;
    fresh.reserve(entries.size());
    for (const ChildEntry& entry : entries) {
        auto it = std::find_if(children.begin(), children.end(),
                               [&](const Child* c) { return Matches(*c, entry); });
        if (it != children.end()) {
            fresh.push_back(*it);
            children.erase(it);
            continue;
        }
        Child* child = nullptr;
        try {
            child = make(entry.directory, entry.fileName);
        } catch (const std::bad_alloc&) { child = nullptr; }
        if (!child) {
            ReportOutOfMemory(outOfMemoryLine);
            continue;
        }
        fresh.push_back(child);
    }
    for (Child* gone : children) delete gone;
    children.swap(fresh);
}
