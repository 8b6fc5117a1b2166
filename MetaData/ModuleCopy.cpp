/*
 * Copies a whole branch of module files into another module so that a failed copy leaves no listed
 * remains, and checks beforehand where the files of a branch lie. BranchStaysInside walks the
 * branch without changing it; CopyBranchInto does not call it, so a caller who wants the check
 * runs it first. A copy that gets a folder of its own is built in a staging folder, renamed and
 * then listed. RemoveStaleCopies later clears staging folders of copies that were cut short.
 */
#include "MetaData/ModuleCopy.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "MetaData/Module.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;

namespace modules {
namespace {

// Same bound as in Module.cpp, where CreateSubModule stops at 32 levels; a larger value here would
// let through branches that the copy then refuses.
constexpr int kMaxDepth = 32;
// Module files a branch may name, counted as often as they are named: a copy copies each
// naming again, so a file naming one setup 400 times, which names one product 400 times,
// would copy 160000 products.
constexpr int kMaxBranchFiles = 100000;

// A leading forward slash counts as absolute here too.
bool IsAbsoluteValue(const std::wstring& p) {
    return (!p.empty() && (p[0] == L'\\' || p[0] == L'/')) || (p.size() > 1 && p[1] == L':');
}

// Compares whole steps between separators: a\..\b has a parent step, while a\..b does not, because
// there the dots are part of a name.
bool HasParentStep(const std::wstring& p) {
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = p.size();
        if (p.compare(start, end - start, L"..") == 0) return true;
        start = end + 1;
    }
    return false;
}

template <typename Fn>
void ForEachKind(const ClassMetaData* meta, Fn fn) {
    if (!meta) return;
    for (int32_t i = 0; i < meta->GetSubModuleListCount(); ++i)
        if (const SubModuleMetaData* list = meta->GetSubModuleList(i)) ForEachListKind(*list, fn);
}

// Carries the state of one walk. Offending keeps the value or path that caused the refusal.
struct Walker {
    std::wstring root;
    SourceRule rule;
    std::wstring offending;
    struct Seen {
        int64_t files;
        int height;
    };
    // Keyed by class name and path, since the class decides which sections are followed: the same
    // file read as another class is another branch. Entries are added after a branch has passed
    // completely.
    std::map<std::wstring, Seen> seen;
    bool tooMany = false;

    // Under the strict rule the value is judged as written, so a path that leaves the folder and
    // comes back is refused too. The resolved path must lie inside the root under either rule.
    bool Accept(const std::wstring& value, const std::wstring& resolved) {
        if (rule == SourceRule::RelativeInsideFolder &&
            (IsAbsoluteValue(value) || HasParentStep(value))) {
            offending = value;
            return false;
        }
        if (!plat::IsInsideFolder(root, resolved)) {
            offending = resolved;
            return false;
        }
        return true;
    }

    // Whether the files a copy would create stay within the bound: each naming of a module
    // counts its whole branch again. A branch seen before is counted from its first walk
    // (with its height, so that a deeper naming still meets the depth bound).
    bool Count(int64_t& files, const std::wstring& path) {
        if (files <= kMaxBranchFiles) return true;
        if (!tooMany)
            TraceFormat("ERROR: ModuleTree: The branch names more than %d module files (at "
                        "'%S'); nothing is copied.",
                        kMaxBranchFiles, path.c_str());
        tooMany = true;
        offending = path;
        return false;
    }

    // Adds the files of this branch to the caller's total and returns its height, which is 1 for a
    // file without children. The result false ends the whole walk.
    bool Walk(const std::wstring& className, const std::wstring& path, int depth,
              int64_t& files, int& height) {
        // A file that lists itself is not yet in seen while its own walk runs, so it ends up here.
        if (depth >= kMaxDepth) {
            offending = path;
            return false;
        }
        const std::wstring seenKey = className + L'\n' + path;
        if (const auto it = seen.find(seenKey); it != seen.end()) {
            // A branch of height 5 named at depth 27 ends exactly at 32 and passes; at depth 28 it
            // would reach 33 and is refused, although its first walk was fine.
            if (depth + it->second.height > kMaxDepth) {
                offending = path;
                return false;
            }
            files += it->second.files;
            height = it->second.height;
            return Count(files, path);
        }
        // The count starts with the file itself and grows by the whole count of each child.
        int64_t mine = 1;
        int myHeight = 1;
        // Read into an object of its own and not through the IniManager, so the check leaves no
        // shared file open.
        IniFile file(path);
        file.ReadFile();
        const std::wstring folder = plat::DirectoryOf(path);
        const auto resolve = [&](const std::wstring& v) {
            return IsAbsoluteValue(v) ? v : plat::JoinPath(folder, v);
        };
        const MetaDataRepository* repository = GetMetaDataRepository();
        const ClassMetaData* meta = repository ? repository->FindClass(className.c_str()) : nullptr;
        bool ok = true;
        ForEachKind(meta, [&](const wchar_t* kind) {
            const int keys = file.GetKeyCount(kind);
            for (int k = 0; k < keys && ok; ++k) {
                const wchar_t* key = file.GetKeyName(kind, k);
                const wchar_t* v = key ? file.ReadString(kind, key, L"") : nullptr;
                const std::wstring value = v ? v : L"";
                if (value.empty()) continue;
                const std::wstring resolved = resolve(value);
                int childHeight = 0;
                // The location is accepted before the child is opened, so a file outside the root
                // is not read. Counting after each child stops a wide branch early.
                ok = Accept(value, resolved) &&
                     Walk(kind, resolved, depth + 1, mine, childHeight) && Count(mine, path);
                myHeight = std::max(myHeight, childHeight + 1);
            }
        });
        if (!ok) return false;
        // Copying a product takes the node's file alone, without sub-modules of its own, so a link
        // is tested for its location but not walked. The value is cut at the comma and at blanks
        // much as ScanLink does.
        if (className == L"Product") {
            const int nodes = file.GetKeyCount(L"Node");
            for (int i = 0; i < nodes && ok; ++i) {
                const wchar_t* section = file.GetKeyName(L"Node", i);
                if (!section) continue;
                const wchar_t* v = file.ReadString(section, L"IniFile", L"");
                const std::wstring link = v ? v : L"";
                const size_t comma = link.find(L',');
                if (comma == std::wstring::npos) continue;
                std::wstring value = link.substr(comma + 1);
                while (!value.empty() && (value[0] == L' ' || value[0] == L'\t')) value.erase(0, 1);
                const size_t blank = value.find_first_of(L" \t");
                if (blank != std::wstring::npos) value.resize(blank);
                if (value.empty()) continue;
                ok = Accept(value, resolve(value));
            }
        }
        if (!ok) return false;
        seen[seenKey] = {mine, myHeight};
        files += mine;
        height = myHeight;
        return Count(files, path);
    }
};

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename());
    return out;
}

}  // namespace

// True when the start file and the files its branch names pass. If the start file itself lies
// outside the root, the walk does not run and offending receives its path.
bool BranchStaysInside(const std::wstring& className, const std::wstring& path,
                       const std::wstring& root, SourceRule rule, std::wstring* offending) {
    // The values follow the order of Walker's fields, so a field added in between must be added
    // here as well.
    Walker w{root, rule, {}, {}, false};
    int64_t files = 0;
    int height = 0;
    const bool ok = plat::IsInsideFolder(root, path) && w.Walk(className, path, 0, files, height);
    if (offending) *offending = ok ? std::wstring() : (w.offending.empty() ? path : w.offending);
    return ok;
}

// Deletes recursively, hence the test in both directions: the folder must lie in the root, and the
// root must not lie in the folder. A folder that is already gone counts as success, since
// remove_all reports no error for it.
bool RemoveFolderTree(const std::wstring& root, const std::wstring& folder) {
    if (folder.empty() || root.empty() || !plat::IsInsideFolder(root, folder) ||
        plat::IsInsideFolder(folder, root)) {
        TraceFormat("ERROR: ModuleTree: '%S' lies outside '%S'! Nothing removed.", folder.c_str(),
                    root.c_str());
        return false;
    }
    std::error_code ec;
    fs::remove_all(plat::NativePath(folder), ec);
    return !ec;
}

// The prefix Setup and 0 give ~SetupCopy0. RemoveStaleCopies recognises this form and depends on
// the number standing at the end.
std::wstring StagingName(const wchar_t* prefix, int n) {
    return plat::FormatWString(L"~%sCopy%d", prefix, n);
}

// Must not run while a copy into the same folder is under way, because a staging folder in use has
// the same kind of name as one left over.
void RemoveStaleCopies(const Module& module) {
    const ClassMetaData* meta = module.GetMetaData();
    const std::wstring folder = module.GetFolder();
    if (!meta || folder.empty() || !GetIniManager()->IsInConfigurationFolder(folder)) return;
    std::error_code ec;
    for (int32_t l = 0; l < meta->GetSubModuleListCount(); ++l) {
        const SubModuleMetaData* list = meta->GetSubModuleList(l);
        if (!list || !list->directoryPrefix) continue;
        const std::wstring stem = StagingName(list->directoryPrefix, 0);
        // Dropping the single digit 0 leaves the common start of the names.
        const std::wstring start = stem.substr(0, stem.size() - 1);  // "~SetupCopy"
        for (const auto& e : fs::directory_iterator(plat::NativePath(folder), ec)) {
            // ~SetupCopy12 matches; ~SetupCopy without a number and ~SetupCopy1a do not, so
            // folders with merely similar names stay.
            const std::wstring name = plat::Utf8ToWide(e.path().filename().string());
            if (!e.is_directory() || name.size() <= start.size() ||
                name.compare(0, start.size(), start) != 0 ||
                name.find_first_not_of(L"0123456789", start.size()) != std::wstring::npos)
                continue;
            TraceFormat("WARNING: ModuleTree: Removing '%S', left by a copy that did not end.",
                        name.c_str());
            RemoveFolderTree(folder, plat::JoinPath(folder, name));
        }
    }
}

// Returns the listed copy, which belongs to the caller, or null. The optional prepare may adjust
// the copy and drops it by returning false. With a folder of its own the copy is not yet listed in
// the target at that point; without one it already is.
Module* CopyBranchInto(Module& target, const std::wstring& className, const std::wstring& path,
                       const std::function<bool(Module&)>& prepare) {
    const SubModuleMetaData* list = nullptr;
    if (!target.CanAddSubModule(className.c_str(), &list) || target.GetFolder().empty())
        return nullptr;
    const std::wstring folder = target.GetFolder();
    if (!list->directoryPrefix) {
        // Into the target's own folder: whatever a failed copy left there goes again.
        const std::string native = plat::NativePath(folder);
        // The names before and after are compared to find what a failed copy left, so nothing else
        // may create files in this folder meanwhile.
        const std::set<std::string> before = Entries(native);
        Module* copy = target.CreateSubModule(className.c_str(), path.c_str());
        if (copy && (!prepare || prepare(*copy))) return copy;
        if (copy) {
            // The entry was already written and saved, so it is removed and the target saved
            // again. The copy is released before the folder is compared.
            target.RemoveReference(*copy);
            delete copy;
            target.Save();
        }
        for (const std::string& name : Entries(native))
            if (!before.count(name)) {
                std::error_code ec;
                fs::remove_all(fs::path(native) / name, ec);
            }
        return nullptr;
    }
    // A folder of its own: made under a temporary name, which no list names.
    std::wstring staging;
    for (int n = 0;; ++n) {
        staging = plat::JoinPath(folder, StagingName(list->directoryPrefix, n));
        if (!plat::FileExists(staging)) break;
    }
    if (!plat::CreateDirectories(staging)) {
        TraceFormat("ERROR: ModuleTree: Could not create directory '%S'!", staging.c_str());
        return nullptr;
    }
    std::wstring inner;
    {
        // The holder has the target's class, so the same lists admit the copy, but its folder is
        // the staging folder. Its block ends before the rename, so that the files are released by
        // then.
        Module holder(target.GetClassName().c_str(), plat::JoinPath(staging, L"~Copy.ini").c_str(),
                      false);
        Module* copy = holder.CreateSubModule(className.c_str(), path.c_str());
        if (copy) {
            const int keys = holder.GetKeyCount(className.c_str());
            // The entry just registered is the last key of the section. A refusal by prepare
            // leaves inner empty, which leads to the clean-up below.
            if (!prepare || prepare(*copy)) inner = holder.GetValueAt(className.c_str(), keys - 1);
            delete copy;
        }
    }
    const size_t slash = inner.find_first_of(L"\\/");
    if (inner.empty() || slash == std::wstring::npos) {
        RemoveFolderTree(folder, staging);
        return nullptr;
    }
    std::wstring finalName;
    for (int k = 0;; ++k) {
        finalName = plat::FormatWString(L"%s%d", list->directoryPrefix, k);
        if (!plat::FileExists(plat::JoinPath(folder, finalName))) break;
    }
    std::error_code ec;
    // With inner Setup0\Setup7.ini and Setup2 as the first free name, the folder Setup0 moves out
    // of staging and becomes Setup2, listed as Setup2\Setup7.ini. The copy's own lists hold paths
    // relative to their files, so they stay valid after the move.
    fs::rename(plat::NativePath(plat::JoinPath(staging, inner.substr(0, slash))),
               plat::NativePath(plat::JoinPath(folder, finalName)), ec);
    // Comes before the test of the error, as the staging folder has to go either way.
    RemoveFolderTree(folder, staging);
    if (ec) {
        TraceFormat("ERROR: ModuleTree: Could not move the copy into '%S'!", finalName.c_str());
        return nullptr;
    }
    Module* listed = target.AddExistingSubModule(className.c_str(),
                                                 finalName + L"\\" + inner.substr(slash + 1));
    // The moved folder is not in any list if the target refuses it, so it is removed again.
    if (!listed) RemoveFolderTree(folder, plat::JoinPath(folder, finalName));
    return listed;
}

}  // namespace modules
