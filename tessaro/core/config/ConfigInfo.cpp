/*
 * Binds a configuration record to a shared ini file from construction to destruction, opening and
 * releasing it under the same path and observer. List sections run through ReadListSection and
 * ResolveEntry, which split each value into directory and file name and drop refused ones; Matches
 * then lets Reconcile recognise children that already exist. Identifiers are drawn from a counter
 * in the parent's file and saved at once.
 */
#include "tessaro/core/config/ConfigInfo.h"

#include "Base/Counters.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"

namespace {

bool IsAbsoluteEntry(std::wstring_view value) {
    // The size test guards value[1], so a one-character value such as "a" counts as relative.
    return (!value.empty() && value[0] == L'\\') || (value.size() > 1 && value[1] == L':');
}

// A record's folder: the directory with a backslash appended unless empty or already there.
std::wstring FolderForm(std::wstring_view directory) {
    std::wstring folder(directory);
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

}  // namespace

// The path members are set in the initializer list because GetPath in the body joins them.
ConfigInfo::ConfigInfo(std::wstring_view folder, std::wstring_view fileName)
    : folder_(FolderForm(folder)), fileName_(fileName) {
    // The manager the core created on the configuration folder.
    iniFile_ = GetIniManager()->OpenFile(GetPath(), this);
}

ConfigInfo::~ConfigInfo() {
    if (iniFile_) GetIniManager()->ReleaseFile(GetPath(), this);
}

int32_t ConfigInfo::DrawNextID(IniFile* file, std::wstring_view section,
                               std::wstring_view counterKey) {
    if (!file) return -1;
    const int32_t id = file->ReadInt(section, counterKey, 0);
    // The advanced counter is saved before the identifier is handed out, so the next draw from
    // this file does not start from the old value.
    file->WriteInt(section, counterKey, NextCounterValue(id));
    file->WriteFile(false, nullptr);
    return id;
}

int32_t ConfigInfo::ReadOrDrawUniqueID(const wchar_t* section, bool present, IniFile* parentFile,
                                       const wchar_t* parentSection, const wchar_t* counterKey) {
    if (!iniFile_) return -1;
    int32_t id = iniFile_->ReadInt(section, L"UniqueID", -1);
    // An identifier already stored is returned as it is; saving a drawn one below makes later
    // calls take that path, so the record keeps its number.
    if (id == -1 && present && parentFile) {
        id = DrawNextID(parentFile, parentSection, counterKey);
        iniFile_->WriteInt(section, L"UniqueID", id);
        iniFile_->WriteFile(false, nullptr);
    }
    return id;
}

bool ConfigInfo::HasContent(const char* className) const {
    if (!iniFile_) return false;
    if (iniFile_->GetSectionCount() > 0) return true;
    TraceFormat("WARNING: %s: Ini-file '%S' is missing or empty!", className, GetPath().c_str());
    return false;
}

bool ConfigInfo::ResolveEntry(std::wstring_view base, std::wstring_view value,
                              const wchar_t* section, const char* className, ChildEntry& out,
                              bool appendAlways) const {
    // Base "C:\cfg\" and value "lane1\setup.ini" give directory "C:\cfg\lane1" and file name
    // "setup.ini". The base needs its trailing backslash, since nothing is inserted between the
    // two.
    std::wstring path = IsAbsoluteEntry(value) && !appendAlways
                                ? std::wstring(value)
                                : std::wstring(base) + std::wstring(value);
    const size_t slash = path.rfind(L'\\');
    out.directory = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    out.fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Catches a value ending in a backslash, and an empty value appended to a folder.
    if (out.fileName.empty()) {
        TraceFormat("WARNING: %s: Entry '%S' in section [%S] of '%S' names no file! Entry ignored.",
                    className, std::wstring(value).c_str(), section, GetPath().c_str());
        return false;
    }
    // Configuration files may name only files of the configuration tree.
    if (!GetIniManager()->IsInConfigurationFolder(path)) {
        TraceFormat("ERROR: %s: Path '%S' in section [%S] of '%S' lies outside the configuration "
                    "folder '%S'! "
                    "Entry ignored.",
                    className, path.c_str(), section, GetPath().c_str(),
                    GetIniManager()->NormalizePath(L"").c_str());
        return false;
    }
    return true;
}

std::vector<ConfigInfo::ChildEntry>
ConfigInfo::ReadListSection(IniFile* file, const wchar_t* section, const char* className) const {
    std::vector<ChildEntry> entries;
    if (!file) return entries;
    const int keys = file->GetKeyCount(section);
    for (int k = 0; k < keys; ++k) {
        const std::wstring key = file->GetKeyName(section, k);
        const std::wstring value = file->ReadString(section, key, L"");
        // The index is the key's position, not the entry's: if the second of three keys is
        // refused, the entries carry 0 and 2.
        ChildEntry entry{k, {}, {}};
        if (ResolveEntry(folder_, value, section, className, entry))
            entries.push_back(std::move(entry));
    }
    return entries;
}

bool ConfigInfo::Matches(const ConfigInfo& child, const ChildEntry& entry) {
    // ChildEntry directories lack the trailing backslash that folder_ carries, so FolderForm must
    // restore it before comparing. Both comparisons are exact, including upper and lower case.
    return child.fileName_ == entry.fileName && child.folder_ == FolderForm(entry.directory);
}

void ConfigInfo::ReportOutOfMemory(const char* line) {
    TraceText(line);
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}
