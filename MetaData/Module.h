#pragma once
// The handle of one file of the configuration tree together with the metadata of its
// class: adds, copies, opens and removes sub-module files and repeatable sections.
//
// Layout (T a class name, R a repeatable section name):
//   parent file  [T]                     T<id> = path of the sub-module's file (relative
//                                        to the parent's folder unless absolute)
//   parent file  [SubModuleIDs]          Next<T>ID = next id (missing: 0)
//   module file  [R]                     R<id> = class name of the instance's type
//   module file  [R<id>]                 the parameters of the instance's type
//   module file  [RepeatableSectionIDs]  Next<R>ID = next id (missing: 1)
//
// A module has no lock and is used by one thread at a time; its shared file has its own.
// Removing a branch touches only files inside the configuration folder.
#include <cstdint>
#include <string>

class IniFile;
class ClassMetaData;
struct SubModuleMetaData;

class Module {
public:
    // Opens the file through the IniManager (shared, no observer); with writeDefaults the
    // class's defaults are written into it.
    Module(const wchar_t* className, const wchar_t* path, bool writeDefaults);
    // A module held only in memory: a private file that belongs to no path, with defaults.
    explicit Module(const wchar_t* className);
    // A private copy of the other module's sections and keys.
    Module(const Module& other);
    // Replaces the sections and keys by a copy of the other's when the classes match.
    Module& operator=(const Module& other);
    virtual ~Module();

    const std::wstring& GetClassName() const { return className_; }
    const std::wstring& GetFolder() const { return folder_; }
    // Normalised path of a shared file; empty for a private one.
    const std::wstring& GetPath() const { return path_; }
    IniFile* GetFile() const { return file_; }
    const ClassMetaData* GetMetaData() const { return meta_; }
    int32_t GetId() const { return id_; }
    void SetId(int32_t id) { id_ = id; }

    int GetKeyCount(const wchar_t* section) const;
    std::wstring GetKeyName(const wchar_t* section, int index) const;
    std::wstring GetValueAt(const wchar_t* section, int index) const;
    // Deletes the section [name] and the key `name` of [listSection].
    void RemoveSection(const wchar_t* listSection, const wchar_t* name);
    bool Save();
    bool Reload();

    // Every parameter of the class into the one section (a new repeatable-section instance).
    void SetDefaultValues(const wchar_t* className, const wchar_t* sectionName);

    bool CanAddSubModule(const wchar_t* type, const SubModuleMetaData** list) const;
    std::wstring GetNewSubModuleRelPath(const SubModuleMetaData* list) const;
    static std::wstring GetNewSubModuleFileName(const wchar_t* type, const std::wstring& directory);

    // The returned modules belong to the caller; null when refused or out of memory.
    Module* AddSubModule(const wchar_t* type);
    Module* GetSubModule(const wchar_t* section, int index) const;
    Module* CreateSubModule(const wchar_t* type, const wchar_t* sourcePath);
    // Lists a sub-module file already in place (path relative to this module's folder) and
    // opens it; null when the list has no room or the file is missing.
    Module* AddExistingSubModule(const wchar_t* type, const std::wstring& relPath);
    Module* OpenLinkedModule(const wchar_t* section, const wchar_t* key) const;
    // Removes the child's key and marks its branch for deletion. False when nothing was
    // removed (no such key, or a file of the branch lies outside the configuration folder).
    bool RemoveReference(Module& child);
    bool DeleteLinkedModule(const wchar_t* section, const wchar_t* key);

    // Adds an instance of the repeatable section; returns its key name, empty when refused.
    std::wstring AddRepeatableSection(const wchar_t* name, const wchar_t* type, int32_t* id);

    // A path of the module's file made absolute: unchanged when it begins with a backslash
    // or has a colon as its second character, else relative to the module's folder.
    std::wstring ResolvePath(const std::wstring& value) const;

private:
    Module(const wchar_t* className, int32_t id, bool makePrivateFile);
    Module* CreateSubModuleAt(const wchar_t* type, const wchar_t* sourcePath, int depth);
    bool RemoveReferenceAt(Module& child, int depth);
    bool BranchIsConfined(const Module& m, int depth) const;
    bool ScanLink(const wchar_t* section, const wchar_t* key, std::wstring& className,
                  std::wstring& path) const;
    void RegisterSubModule(const wchar_t* type, const std::wstring& relPath, Module& child);

    std::wstring className_;
    std::wstring folder_;
    std::wstring path_;
    IniFile* file_ = nullptr;
    bool ownsFile_ = false;
    const ClassMetaData* meta_ = nullptr;
    int32_t id_ = -1;
};
