#pragma once
// The registry of every configuration class and node type: sections, typed parameters
// with defaults, ranges and choices, sub-module lists, repeatable sections and node pins.
// The description records are static tables owned by the registering code; the
// repository keeps pointers to them and never copies or frees them.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

class IniFile;

enum ParameterType : int32_t {
    PT_Int = 0,
    PT_UInt = 1,
    PT_Double = 2,
    PT_String = 3,
    PT_Bool = 4,
};

struct EnumValueMetaData {
    const wchar_t* name;  // what the user sees
    double value;         // what is stored
};

struct ParameterMetaData {
    const wchar_t* name;
    int32_t type;         // ParameterType
    double defaultValue;  // numeric types and Bool
    double minimum;
    double maximum;
    const wchar_t* defaultText;        // String
    const EnumValueMetaData* choices;  // or null
    int32_t choiceCount;
    const wchar_t* description;
};

struct SectionMetaData {
    const wchar_t* name;
    const ParameterMetaData* parameters;
    int32_t parameterCount;
    const wchar_t* description;
};

struct SubModuleMetaData {
    // One kind: the sub-modules' class name and the listing section. Several kinds: a
    // caption; each kind is listed in a section of its own name.
    const wchar_t* name;
    int32_t minCount;
    int32_t maxCount;                // 2147483647: no limit
    const wchar_t* directoryPrefix;  // null: sub-modules lie in the parent's folder
    int32_t typeCount;               // 0 for a list of one kind
    const wchar_t* const* types;
};

struct RepeatableSectionMetaData {
    const wchar_t* name;  // also the section that lists the instances
    const wchar_t* const* types;
    int32_t typeCount;
    int32_t minCount;
    int32_t maxCount;
    uint8_t showInTree;  // the only field changed at registration
    const wchar_t* description;
};

struct NodePinMetaData {
    const wchar_t* name;
    const wchar_t* dataType;     // "ImageData" or "ObjectInfoList"
    const wchar_t* sectionType;  // null, or the repeatable section class: one pin per instance
};

constexpr int32_t kNoLimit = 2147483647;

// The listing sections of a sub-module list: its name for one kind, each kind otherwise.
template <typename Fn>
void ForEachListKind(const SubModuleMetaData& list, Fn fn) {
    if (list.typeCount == 0) {
        if (list.name) fn(list.name);
    } else {
        for (int32_t t = 0; list.types && t < list.typeCount; ++t)
            if (list.types[t]) fn(list.types[t]);
    }
}

class MetaDataRepository;

class ClassMetaData {
public:
    ClassMetaData(const MetaDataRepository* owner, const SectionMetaData* sections,
                  int32_t sectionCount, const SubModuleMetaData* subModules, int32_t subModuleCount,
                  const RepeatableSectionMetaData* repeatables, int32_t repeatableCount,
                  const wchar_t* baseClassName);

    // Counts and indices include the base classes; the root base's entries come first.
    int32_t GetSectionCount() const;
    const SectionMetaData* GetSection(int32_t index) const;
    int32_t GetSubModuleListCount() const;
    const SubModuleMetaData* GetSubModuleList(int32_t index) const;
    int32_t GetRepeatableSectionCount() const;
    const RepeatableSectionMetaData* GetRepeatableSection(int32_t index) const;
    const SubModuleMetaData* FindSubModuleList(const wchar_t* name) const;
    const RepeatableSectionMetaData* FindRepeatableSection(const wchar_t* name) const;

    const std::wstring& GetBaseClassName() const { return baseClassName_; }
    const ClassMetaData* GetBase() const;

private:
    const ClassMetaData* BaseAt(int depth) const;
    int32_t SectionCountAt(int depth) const;
    int32_t SubModuleCountAt(int depth) const;
    int32_t RepeatableCountAt(int depth) const;
    const SectionMetaData* SectionAt(int32_t& index, int depth) const;
    const SubModuleMetaData* SubModuleAt(int32_t& index, int depth) const;
    const RepeatableSectionMetaData* RepeatableAt(int32_t& index, int depth) const;
    const SubModuleMetaData* FindSubModuleAt(const wchar_t* name, int depth) const;
    const RepeatableSectionMetaData* FindRepeatableAt(const wchar_t* name, int depth) const;

    const MetaDataRepository* owner_;
    const SectionMetaData* sections_;
    int32_t sectionCount_;
    const SubModuleMetaData* subModules_;
    int32_t subModuleCount_;
    const RepeatableSectionMetaData* repeatables_;
    int32_t repeatableCount_;
    std::wstring baseClassName_;
};

class NodeMetaData {
public:
    NodeMetaData(const NodePinMetaData* inputs, int32_t inputCount, const NodePinMetaData* outputs,
                 int32_t outputCount);

    int32_t GetInputCount() const { return inputCount_; }
    int32_t GetOutputCount() const { return outputCount_; }
    int32_t GetCount() const { return outputCount_; }  // the output count
    const NodePinMetaData* GetInputDescription(int32_t index) const;
    const NodePinMetaData* GetOutputDescription(int32_t index) const;
    const wchar_t* GetInputSectionType(int32_t index) const;
    const wchar_t* GetOutputSectionType(int32_t index) const;
    bool HasInputSectionType(const wchar_t* type) const;
    bool HasOutputSectionType(const wchar_t* type) const;

private:
    const NodePinMetaData* inputs_;
    int32_t inputCount_;
    const NodePinMetaData* outputs_;
    int32_t outputCount_;
};

class MetaDataRepository {
public:
    MetaDataRepository() = default;
    virtual ~MetaDataRepository();
    MetaDataRepository(const MetaDataRepository&) = delete;
    MetaDataRepository& operator=(const MetaDataRepository&) = delete;

    // Registers a class. A repeatable section with several types and a clear show-in-tree
    // flag gets the flag set in the caller's table.
    bool AddMetaData(const wchar_t* className, const SectionMetaData* sections,
                     int32_t sectionCount, const SubModuleMetaData* subModules,
                     int32_t subModuleCount, RepeatableSectionMetaData* repeatables,
                     int32_t repeatableCount, const wchar_t* baseClassName);
    bool AddNodeMetaData(const wchar_t* typeName, const NodePinMetaData* inputs, int32_t inputCount,
                         const NodePinMetaData* outputs, int32_t outputCount);

    const ClassMetaData* FindClass(const wchar_t* className) const;
    // An unregistered name yields the "Unknown" type (when that is registered).
    const NodeMetaData* FindNodeType(const wchar_t* typeName) const;
    int32_t GetNodeTypeCount() const { return static_cast<int32_t>(nodes_.size()); }
    std::wstring GetNodeTypeName(int32_t index) const;

    int32_t GetClassCount() const { return static_cast<int32_t>(classes_.size()); }
    const std::map<std::wstring, ClassMetaData*>& Classes() const { return classes_; }

    // The two documentation dumps; the main file and the folder of the table files
    // (TeX form) are given by the caller.
    bool WriteLatex(const std::wstring& mainFile, const std::wstring& tableFolder) const;
    bool WriteText(FILE* out, const wchar_t* version) const;

private:
    std::map<std::wstring, ClassMetaData*> classes_;
    std::map<std::wstring, NodeMetaData*> nodes_;
};

// The process's repository, created and filled with every registration on first use.
MetaDataRepository* GetMetaDataRepository();

// Registers every class and node type of the program (one function per group).
void RegisterAllMetaData(MetaDataRepository& repository);

// Writes every parameter of the class (base classes first) into its own section.
void SetDefaultValues(const wchar_t* className, IniFile* file);
// The same, with every parameter into the one section `sectionName`.
void SetDefaultValuesInSection(const wchar_t* className, const wchar_t* sectionName, IniFile* file);

// "MetaInfo.tex" in the configuration folder, the table files in the working folder.
void DumpMetaData();
// "Metadata<version>.txt" in the configuration folder.
void DumpMetaDataAsText(const wchar_t* version);

// LaTeX form of a text, at most 4095 characters.
std::wstring EscapeLatex(const wchar_t* text);
