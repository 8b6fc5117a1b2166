/*
 * Reads and edits one module of a tree of ini files, in which a parent lists its children as keys
 * and the class metadata says which kinds may be listed and how many. To add a child,
 * CanAddSubModule picks the list, a folder and file name are found, the file is made or opened,
 * and RegisterSubModule writes the key and moves the counter on. Copying repeats these steps
 * recursively below the new copy. Removing first walks the branch with BranchIsConfined, then
 * marks files for deletion and drops keys. Modules share the files the IniManager holds open and
 * the process-wide number for new file names.
 */
#include "MetaData/Module.h"

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <new>

#include "Base/Counters.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace {

// The constructors cut a longer class name to this length, while ScanLink refuses a link whose
// type name is longer.
constexpr size_t kMaxClassName = 79;
// The registered tree is six levels deep; a deeper branch can only be a file that lists
// itself (directly or further down), which would recurse without end.
constexpr int kMaxBranchDepth = 32;

// Process-wide counter of new sub-module file names; 0 at program start.
std::atomic<int> g_nextFileNumber{0};

void ReportOutOfMemory() {
    TraceText("ERROR: Module: Out of memory!");
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

// A null text becomes an empty string, so the constructors accept a null class name.
std::wstring Cut(const wchar_t* text, size_t max) {
    std::wstring s = text ? text : L"";
    if (s.size() > max) s.resize(max);
    return s;
}

// A drive prefix is enough: D:x counts as absolute just as D:\x does, and ResolvePath leaves both
// as they are.
bool IsAbsoluteValue(const std::wstring& p) {
    return (!p.empty() && p[0] == L'\\') || (p.size() > 1 && p[1] == L':');
}

// The name Setup gives NextSetupID. Sub-modules and repeatable sections share this form but keep
// their counters in different sections, so equal names do not collide.
std::wstring CounterKey(const std::wstring& name) { return L"Next" + name + L"ID"; }

// Setup and 3 give Setup3. GetSubModule parses the number back out of this form and
// RemoveReference rebuilds the key from it, so all three must change together.
std::wstring ListKey(const std::wstring& name, int id) { return name + std::to_wstring(id); }

template <typename Fn>
void ForEachKind(const SubModuleMetaData& list, Fn fn) {
    ForEachListKind(list, fn);
}

// Null metadata is walked as having no kinds, which spares the callers a test when the class was
// not found or there is no repository.
template <typename Fn>
void ForEachListKind(const ClassMetaData* meta, Fn fn) {
    if (!meta) return;
    const int32_t lists = meta->GetSubModuleListCount();
    for (int32_t i = 0; i < lists; ++i)
        if (const SubModuleMetaData* list = meta->GetSubModuleList(i)) ForEachKind(*list, fn);
}

// The section count is taken once before the loop, so this relies on DeleteKey leaving the section
// itself in place.
void DeleteUniqueIds(IniFile* file) {
    const int sections = file->GetSectionCount();
    for (int s = 0; s < sections; ++s) {
        const std::wstring name = file->GetSectionName(s);
        file->DeleteKey(name, L"UniqueID");
    }
}

// The old target has to go first because the copy call does not overwrite.
bool CopyReplacing(const std::wstring& from, const std::wstring& to) {
    if (plat::FileExists(to)) plat::DeleteFile(to);
    return plat::CopyFileNoOverwrite(from, to);
}

// Normalising an empty path yields the folder itself; here it serves just the error text of
// BranchIsConfined.
std::wstring ConfigurationFolder() { return GetIniManager()->NormalizePath(L""); }

const MetaDataRepository* Repository() { return GetMetaDataRepository(); }

}  // namespace

// --- construction --------------------------------------------------------------

Module::Module(const wchar_t* className, const wchar_t* path, bool writeDefaults)
    : className_(Cut(className, kMaxClassName)) {
    // Without a repository or a matching class meta_ stays null. The module can still read and
    // write its keys, but CanAddSubModule and AddRepeatableSection then refuse.
    if (const MetaDataRepository* repository = Repository())
        meta_ = repository->FindClass(className_.c_str());
    IniManager* manager = GetIniManager();
    const std::wstring given = path ? path : L"";  // whole: a cut path names another file
    file_ = manager->OpenFile(given, nullptr);
    // On failure path_ and folder_ stay empty as well, and the methods that touch the file test
    // file_ before using it.
    if (!file_) return;
    path_ = manager->NormalizePath(given);
    if (writeDefaults) ::SetDefaultValues(className_.c_str(), file_);
    const size_t slash = path_.rfind(L'\\');
    if (slash != std::wstring::npos) folder_ = path_.substr(0, slash);
}

// Builds a module without a path. The private file is owned here, and path_ and folder_ stay
// empty, so ResolvePath returns values unchanged. With makePrivateFile false, or when memory runs
// out, file_ stays null.
Module::Module(const wchar_t* className, int32_t id, bool makePrivateFile)
    : className_(Cut(className, kMaxClassName)), id_(id) {
    if (const MetaDataRepository* repository = Repository())
        meta_ = repository->FindClass(className_.c_str());
    if (!makePrivateFile) return;
    file_ = new (std::nothrow) IniFile(L"");
    if (!file_) {
        ReportOutOfMemory();
        return;
    }
    ownsFile_ = true;
}

// The id -1 marks a module that no parent lists.
Module::Module(const wchar_t* className) : Module(className, -1, true) {
    if (file_) ::SetDefaultValues(className_.c_str(), file_);
}

// The copy keeps the other's id and metadata but gets a file of its own with no path, so changes
// to it do not reach the file the original may share.
Module::Module(const Module& other) : Module(other.className_.c_str(), other.id_, true) {
    meta_ = other.meta_;
    if (file_ && other.file_) file_->CopyFrom(*other.file_);
}

// Does nothing when the classes differ or either side has no file. The id, the path and the file
// object of the left side stay; just the contents are replaced, so a shared file remains shared.
Module& Module::operator=(const Module& other) {
    if (this != &other && className_ == other.className_ && file_ && other.file_)
        file_->CopyFrom(*other.file_);
    return *this;
}

// A private file is deleted here, a shared one is handed back to the IniManager under its
// normalised path. Deleting a shared file directly would pull it from under other modules that
// have it open.
Module::~Module() {
    if (!file_) return;
    if (ownsFile_)
        delete file_;
    else
        GetIniManager()->ReleaseFile(path_, nullptr);
}

// --- keys ------------------------------------------------------------------------

int Module::GetKeyCount(const wchar_t* section) const {
    // Zero for a missing file or null section makes the loops over keys elsewhere run no rounds,
    // with no test of their own.
    return file_ && section ? file_->GetKeyCount(section) : 0;
}

std::wstring Module::GetKeyName(const wchar_t* section, int index) const {
    if (!file_ || !section) return std::wstring();
    const wchar_t* key = file_->GetKeyName(section, index);
    return key ? key : L"";
}

// Looks up the key name at the index and then reads by name. A bad index gives the same empty
// string as a key with an empty value, so a caller that must tell them apart compares with
// GetKeyCount first.
std::wstring Module::GetValueAt(const wchar_t* section, int index) const {
    if (!file_ || !section || index < 0 || index >= file_->GetKeyCount(section))
        return std::wstring();
    const std::wstring key = GetKeyName(section, index);
    const wchar_t* value = file_->ReadString(section, key, L"");
    return value ? value : L"";
}

// Both deletions belong together: the key in the list section and the section it names carry the
// same name, as AddRepeatableSection writes them.
void Module::RemoveSection(const wchar_t* listSection, const wchar_t* name) {
    if (!file_ || !listSection || !name) return;
    file_->DeleteSection(name);
    file_->DeleteKey(listSection, name);
}

// The file's observers (the running node, the pipe) are told, so that a lane judges its next
// images by what was saved.
bool Module::Save() { return file_ && file_->WriteFile(true, nullptr); }

bool Module::Reload() { return file_ && file_->Reload(); }

void Module::SetDefaultValues(const wchar_t* className, const wchar_t* sectionName) {
    if (!file_) return;
    SetDefaultValuesInSection(className, sectionName, file_);
}

// With the folder D:\Conf\Lane0, the value Setup1\Setup3.ini becomes
// D:\Conf\Lane0\Setup1\Setup3.ini. A private module has no folder and gets the value back as it
// is.
std::wstring Module::ResolvePath(const std::wstring& value) const {
    if (IsAbsoluteValue(value) || folder_.empty()) return value;
    return folder_ + L"\\" + value;
}

// --- sub-modules ---------------------------------------------------------------------

bool Module::CanAddSubModule(const wchar_t* type, const SubModuleMetaData** listOut) const {
    // Finds the list that admits the type and then checks its room. On success listOut points into
    // the metadata, so it is not to be freed; on refusal it is left untouched.
    if (!meta_ || !type) return false;
    const SubModuleMetaData* found = nullptr;
    const int32_t lists = meta_->GetSubModuleListCount();
    for (int32_t i = 0; i < lists; ++i) {
        const SubModuleMetaData* list = meta_->GetSubModuleList(i);
        if (!list) continue;
        // A list without types is named after the one class it holds. Otherwise the types are
        // searched, and if several such lists name the type, the last one counts unless a list
        // found by name ends the search.
        if (list->typeCount == 0) {
            if (list->name && std::wcscmp(list->name, type) == 0) {
                found = list;
                break;
            }
        } else {
            for (int32_t t = 0; list->types && t < list->typeCount; ++t)
                if (list->types[t] && std::wcscmp(list->types[t], type) == 0) found = list;
        }
    }
    if (!found) return false;
    // The limit is shared by the kinds of the list: with maxCount 4, three keys of one kind and
    // one of another already fill it.
    int count = 0;
    ForEachKind(*found, [&](const wchar_t* kind) { count += GetKeyCount(kind); });
    if (count >= found->maxCount) return false;
    if (listOut) *listOut = found;
    return true;
}

// Picks the lowest free number and creates that folder: if Setup0 and Setup1 exist, the result is
// Setup2. A list without a prefix gives an empty string, which tells the callers to use this
// module's own folder. When the folder cannot be created the name is still returned, and the
// failure shows up in the trace.
std::wstring Module::GetNewSubModuleRelPath(const SubModuleMetaData* list) const {
    if (!list || !list->directoryPrefix) return std::wstring();
    std::wstring name;
    std::wstring full;
    for (int k = 0;; ++k) {
        name = plat::FormatWString(L"%s%d", list->directoryPrefix, k);
        full = folder_.empty() ? name : folder_ + L"\\" + name;
        if (!plat::FileExists(full)) break;
    }
    if (!plat::CreateDirectories(full))
        TraceFormat(
                "ERROR: GetNewSubModuleRelPath: Could not create directory: '%S' (lasterr = %d)",
                full.c_str(), static_cast<int>(plat::GetLastError()));
    return name;
}

// With type Setup and the counter at 5, Setup5.ini is tried first, and while a file of that name
// opens, the number moves on through NextCounterValue. The file is not created here. Moving the
// counter past the result keeps the next call from handing out the same name before the caller has
// made the file.
std::wstring Module::GetNewSubModuleFileName(const wchar_t* type, const std::wstring& directory) {
    int n = g_nextFileNumber.load();
    std::wstring name;
    for (;; n = NextCounterValue(n)) {
        name = plat::FormatWString(L"%s%d.ini", type ? type : L"", n);
        const std::wstring full = directory.empty() ? name : directory + L"\\" + name;
        FILE* f = plat::OpenFile(full, "rb");
        if (!f) break;
        std::fclose(f);
    }
    g_nextFileNumber.store(NextCounterValue(n));
    return name;
}

// Needs file_ to be set, which the callers test. With no counter yet, the first Setup is stored
// under Setup0. The id comes from this file's counter and has nothing to do with the number in the
// file name, so Setup0 may well point to Setup7.ini. The child learns its id because
// RemoveReference finds the key through it.
void Module::RegisterSubModule(const wchar_t* type, const std::wstring& relPath, Module& child) {
    const std::wstring counter = CounterKey(type);
    const int id = file_->ReadInt(L"SubModuleIDs", counter, 0);
    file_->WriteString(type, ListKey(type, id), relPath, true);
    file_->WriteInt(L"SubModuleIDs", counter, NextCounterValue(id));
    child.id_ = id;
}

// Makes a new child file filled with defaults. Unlike AddExistingSubModule and CreateSubModule,
// this does not call Save, so the caller saves the parent when the new entry is to last.
Module* Module::AddSubModule(const wchar_t* type) {
    const SubModuleMetaData* list = nullptr;
    if (!file_ || !CanAddSubModule(type, &list)) return nullptr;
    const std::wstring rel = GetNewSubModuleRelPath(list);
    const std::wstring directory = rel.empty() ? folder_ : ResolvePath(rel);
    const std::wstring name = GetNewSubModuleFileName(type, directory);
    const std::wstring full = directory.empty() ? name : directory + L"\\" + name;
    Module* child = new (std::nothrow) Module(type, full.c_str(), true);
    if (!child) {
        ReportOutOfMemory();
        return nullptr;
    }
    RegisterSubModule(type, rel.empty() ? name : rel + L"\\" + name, *child);
    return child;
}

// The path is stored as given, so a relative one keeps working when the whole tree is moved.
// Refusals come before the first write, leaving the lists as they were.
Module* Module::AddExistingSubModule(const wchar_t* type, const std::wstring& relPath) {
    if (!file_ || relPath.empty() || !CanAddSubModule(type, nullptr)) return nullptr;
    const std::wstring full = ResolvePath(relPath);
    if (!plat::FileExists(full)) return nullptr;
    Module* child = new (std::nothrow) Module(type, full.c_str(), false);
    if (!child) {
        ReportOutOfMemory();
        return nullptr;
    }
    RegisterSubModule(type, relPath, *child);
    Save();
    return child;
}

// Opens the file that the key at this position names. The index is a position in the section and
// not the id: after removals, index 0 may hold Setup4.
Module* Module::GetSubModule(const wchar_t* section, int index) const {
    if (!file_ || !section || index < 0 || index >= GetKeyCount(section)) return nullptr;
    const std::wstring value = GetValueAt(section, index);
    if (value.empty()) return nullptr;
    const std::wstring key = GetKeyName(section, index);
    Module* child = new (std::nothrow) Module(section, ResolvePath(value).c_str(), false);
    if (!child) {
        ReportOutOfMemory();
        return nullptr;
    }
    // In section Setup the key Setup12 gives the id 12. A key without the section name in front,
    // or without anything after it, leaves the id at -1.
    const size_t prefix = std::wcslen(section);
    if (key.size() > prefix && key.compare(0, prefix, section) == 0)
        child->id_ = static_cast<int32_t>(std::wcstol(key.c_str() + prefix, nullptr, 10));
    return child;
}

// Splits a link into its type and resolved file. The value "Camera,  Cam3.ini old" gives the type
// Camera and the file Cam3.ini: blanks after the comma are skipped and the name ends at the next
// blank. The outputs are written just before success, so a refusal leaves them alone.
bool Module::ScanLink(const wchar_t* section, const wchar_t* key, std::wstring& className,
                      std::wstring& path) const {
    if (!file_ || !section || !key) return false;
    // "type,file" as "%[^,],%s" reads it, with the file name of any length.
    const std::wstring value = file_->ReadString(section, key, L"");
    const size_t comma = value.find(L',');
    if (comma == 0 || comma == std::wstring::npos || comma > kMaxClassName) return false;
    size_t begin = comma + 1;
    while (begin < value.size() && std::iswspace(value[begin])) ++begin;
    size_t end = begin;
    while (end < value.size() && !std::iswspace(value[end])) ++end;
    if (end == begin) return false;
    className = value.substr(0, comma);
    path = ResolvePath(value.substr(begin, end - begin));
    return true;
}

// A linked module is not an entry of a sub-module list, so its id stays -1 and RemoveReference
// cannot remove it; DeleteLinkedModule does that.
Module* Module::OpenLinkedModule(const wchar_t* section, const wchar_t* key) const {
    std::wstring type, path;
    if (!ScanLink(section, key, type, path)) return nullptr;
    Module* linked = new (std::nothrow) Module(type.c_str(), path.c_str(), false);
    if (!linked) ReportOutOfMemory();
    return linked;
}

// --- copying a branch ------------------------------------------------------------------

Module* Module::CreateSubModule(const wchar_t* type, const wchar_t* sourcePath) {
    return CreateSubModuleAt(type, sourcePath, 0);
}

// Copies the source file, empties the lists in the copy, then refills them by copying the
// original's children one by one below it. The depth grows by one per level and stops a file that
// lists itself. The entry in this module is written last, so a failure on the way leaves its lists
// unchanged.
Module* Module::CreateSubModuleAt(const wchar_t* type, const wchar_t* sourcePath, int depth) {
    const SubModuleMetaData* list = nullptr;
    if (!file_ || !sourcePath || !CanAddSubModule(type, &list)) return nullptr;
    if (depth >= kMaxBranchDepth) {
        TraceFormat("ERROR: CreateSubModule: Configuration branch deeper than %d levels at '%S'!",
                    kMaxBranchDepth, sourcePath);
        return nullptr;
    }
    const std::wstring source = sourcePath;
    const std::wstring rel = GetNewSubModuleRelPath(list);
    const std::wstring directory = rel.empty() ? folder_ : ResolvePath(rel);
    const std::wstring name = GetNewSubModuleFileName(type, directory);
    const std::wstring full = directory.empty() ? name : directory + L"\\" + name;
    if (!plat::CopyFileNoOverwrite(source, full)) {
        TraceFormat("ERROR: CreateSubModule: CopyFile returned error code %d! (%S -> %S)",
                    static_cast<int>(plat::GetLastError()), source.c_str(), full.c_str());
        return nullptr;
    }
    Module* copy = new (std::nothrow) Module(type, full.c_str(), false);
    if (!copy) {
        ReportOutOfMemory();
        return nullptr;
    }
    // The copied file still lists the original's children. Left in place, those keys would make
    // the copy share them, and removing the copy would delete them.
    if (copy->file_) {
        // The copied sub-modules are numbered from 0 again; the records give new identifiers.
        ForEachListKind(copy->meta_, [&](const wchar_t* kind) {
            copy->file_->DeleteSection(kind);
            copy->file_->DeleteKey(L"SubModuleIDs", CounterKey(kind));
        });
        DeleteUniqueIds(copy->file_);
        // Written at once: a copy that gets no sub-module of its own is saved by nobody
        // else, and on disk it would keep the original's identifier.
        copy->Save();
    }

    // Children are read through the original's own path, because their relative values resolve
    // against its folder and not the copy's.
    Module original(type, source.c_str(), false);
    bool failed = false;
    ForEachListKind(original.meta_, [&](const wchar_t* kind) {
        if (failed) return;
        const int keys = original.GetKeyCount(kind);
        for (int i = 0; i < keys && !failed; ++i) {
            Module* sub = original.GetSubModule(kind, i);
            if (!sub) continue;
            Module* subCopy = copy->CreateSubModuleAt(kind, sub->GetPath().c_str(), depth + 1);
            // One failed child ends the whole copy: the inner loop stops and the remaining kinds
            // return at once.
            if (!subCopy) failed = true;
            delete subCopy;
            delete sub;
        }
    });
    // Files already copied stay on disk and no list of this module names them; CopyBranchInto
    // clears them away.
    if (failed) {
        delete copy;
        return nullptr;
    }

    // Nodes hang on links and not on sub-module lists, so the walk above misses them. If [Node]
    // has the key Camera0, then section [Camera0] holds a value such as Camera,Cam3.ini. That file
    // is copied into the new product's folder and the link rewritten to the new name; otherwise
    // both products would use one node file.
    if (std::wcscmp(type, L"Product") == 0 && copy->file_ && original.file_) {
        const int nodes = original.GetKeyCount(L"Node");
        for (int i = 0; i < nodes; ++i) {
            const std::wstring section = original.GetKeyName(L"Node", i);
            std::wstring nodeType, nodePath;
            if (!original.ScanLink(section.c_str(), L"IniFile", nodeType, nodePath)) continue;
            const std::wstring newName = GetNewSubModuleFileName(nodeType.c_str(), copy->folder_);
            const std::wstring newPath = copy->ResolvePath(newName);
            if (!plat::CopyFileNoOverwrite(nodePath, newPath)) {
                delete copy;
                return nullptr;
            }
            {
                // The inner block closes this handle before the link is written.
                Module node(nodeType.c_str(), newPath.c_str(), false);
                if (node.file_) {
                    DeleteUniqueIds(node.file_);
                    node.Save();
                }
            }
            copy->file_->WriteFormat(section, L"IniFile", L"%s,%s", nodeType.c_str(),
                                     newName.c_str());
        }
        copy->Save();
    }
    // The gain file is found by its fixed name beside the setup file and not through a key, so it
    // has to be carried over separately.
    if (std::wcscmp(type, L"Setup") == 0) {
        const std::wstring gain = plat::JoinPath(plat::DirectoryOf(source), L"SensorGain.ini");
        if (plat::FileExists(gain))
            CopyReplacing(gain, plat::JoinPath(directory, L"SensorGain.ini"));
    }

    RegisterSubModule(type, rel.empty() ? name : rel + L"\\" + name, *copy);
    Save();
    return copy;
}

// --- removing a branch -------------------------------------------------------------------

bool Module::BranchIsConfined(const Module& m, int depth) const {
    // A file that lists itself reaches this bound and is refused, where it would otherwise recurse
    // without end.
    if (depth >= kMaxBranchDepth) {
        TraceFormat("ERROR: Module: Configuration branch deeper than %d levels at '%S'! Nothing "
                    "removed.",
                    kMaxBranchDepth, m.path_.c_str());
        return false;
    }
    // Private files have no path on disk to protect, and a module without a file has nothing to
    // delete, so both pass.
    if (!m.ownsFile_ && m.file_ && !GetIniManager()->IsInConfigurationFolder(m.path_)) {
        TraceFormat(
                "ERROR: Module: '%S' lies outside the configuration folder '%S'! Nothing removed.",
                m.path_.c_str(), ConfigurationFolder().c_str());
        return false;
    }
    // The first refusal ends the loops here and passes up through the levels.
    bool confined = true;
    ForEachListKind(m.meta_, [&](const wchar_t* kind) {
        const int keys = m.GetKeyCount(kind);
        for (int i = 0; i < keys && confined; ++i) {
            Module* sub = m.GetSubModule(kind, i);
            if (!sub) continue;
            confined = BranchIsConfined(*sub, depth + 1);
            delete sub;
        }
    });
    if (!confined) return false;
    if (m.className_ == L"Product" && m.file_) {
        const int nodes = m.GetKeyCount(L"Node");
        for (int i = 0; i < nodes && confined; ++i) {
            const std::wstring section = m.GetKeyName(L"Node", i);
            // A key whose section is gone has no link to follow. RemoveReferenceAt makes the same
            // test, so the check covers the node files that the removal will reach.
            if (m.file_->FindSection(section) < 0) continue;
            Module* node = m.OpenLinkedModule(section.c_str(), L"IniFile");
            if (!node) continue;
            confined = BranchIsConfined(*node, depth + 1);
            delete node;
        }
    }
    return confined;
}

// The child must carry the id under which this module lists it, as GetSubModule and the adding
// methods set it. The change is not saved here; the caller does that.
bool Module::RemoveReference(Module& child) {
    if (!file_) return false;
    const std::wstring key = ListKey(child.className_, child.id_);
    const wchar_t* value = file_->ReadString(child.className_, key, L"");
    if (!value || !*value) return false;
    // The whole branch is checked before anything is marked, so a refusal leaves it intact.
    if (!BranchIsConfined(child, 0)) return false;
    return RemoveReferenceAt(child, 0);
}

// Marks the child's file, clears its branch from the top down and then drops its key. Confinement
// is not checked again at each level, so callers run BranchIsConfined first.
bool Module::RemoveReferenceAt(Module& child, int depth) {
    if (!file_) return false;
    const std::wstring key = ListKey(child.className_, child.id_);
    const wchar_t* value = file_->ReadString(child.className_, key, L"");
    if (!value || !*value || depth >= kMaxBranchDepth) return false;
    // This just sets a mark; the deletion belongs to the release of the file, so the child can
    // still be read below.
    if (child.file_) child.file_->SetDeleteOnRelease(true);

    ForEachListKind(child.meta_, [&](const wchar_t* kind) {
        const int keys = child.GetKeyCount(kind);
        for (int i = 0; i < keys; ++i) {
            // Index 0 each time, because the call below deletes the key and the next one moves to
            // the front. Counting upwards would skip every second child: of three, the middle one
            // would stay.
            Module* sub = child.GetSubModule(kind, 0);
            if (!sub) continue;
            child.RemoveReferenceAt(*sub, depth + 1);
            delete sub;
        }
    });
    if (child.className_ == L"Product" && child.file_) {
        const int nodes = child.GetKeyCount(L"Node");
        for (int i = 0; i < nodes; ++i) {
            const std::wstring section = child.GetKeyName(L"Node", i);
            if (child.file_->FindSection(section) >= 0)
                child.DeleteLinkedModule(section.c_str(), L"IniFile");
        }
    }
    if (className_ == L"Lane" && child.className_ == L"Setup") {
        // Tested before the key goes, as the lane record expects.
        if (file_->ReadInt(L"Lane", L"CurrentSetup", 0) >= GetKeyCount(L"Setup"))
            file_->WriteInt(L"Lane", L"CurrentSetup", 0);
    }
    file_->DeleteKey(child.className_, key);
    return true;
}

// Follows a link, checks the target's branch and marks it for deletion. The link itself stays in
// the section, for the caller to remove or overwrite.
bool Module::DeleteLinkedModule(const wchar_t* section, const wchar_t* key) {
    Module* linked = OpenLinkedModule(section, key);
    if (!linked) return false;
    if (!BranchIsConfined(*linked, 0)) {
        delete linked;
        return false;
    }
    if (linked->file_) linked->file_->SetDeleteOnRelease(true);
    ForEachListKind(linked->meta_, [&](const wchar_t* kind) {
        const int keys = linked->GetKeyCount(kind);
        for (int i = 0; i < keys; ++i) {
            Module* sub = linked->GetSubModule(kind, 0);
            if (!sub) continue;
            // Depth 1, since the linked module stands at depth 0 of its branch.
            linked->RemoveReferenceAt(*sub, 1);
            delete sub;
        }
    });
    delete linked;
    return true;
}

// --- repeatable sections ----------------------------------------------------------------

std::wstring Module::AddRepeatableSection(const wchar_t* name, const wchar_t* type, int32_t* id) {
    // Refuses when the class has no such section or it is full, before anything is written.
    if (!file_ || !meta_ || !name || !type) return std::wstring();
    const RepeatableSectionMetaData* section = meta_->FindRepeatableSection(name);
    if (!section || GetKeyCount(name) >= section->maxCount) return std::wstring();
    const std::wstring counter = CounterKey(name);
    // Numbering starts at 1 here, not at 0 as for sub-modules: the first instance of Region
    // becomes the key Region1, and its parameters go into section [Region1].
    const int d = file_->ReadInt(L"RepeatableSectionIDs", counter, 1);
    const std::wstring key = ListKey(name, d);
    file_->WriteString(name, key, type, true);
    file_->WriteInt(L"RepeatableSectionIDs", counter, NextCounterValue(d));
    // The key name doubles as the section name, which is what RemoveSection relies on. As in
    // AddSubModule, saving is left to the caller.
    SetDefaultValues(type, key.c_str());
    if (id) *id = d;
    return key;
}
