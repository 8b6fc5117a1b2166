/*
 * Keeps descriptions of classes and node types by name and answers lookups over them. Registration
 * wraps the caller's tables in heap records owned by the repository. A class record finds its base
 * by name through that repository, and its counts, index walks and name searches climb the chain
 * recursively, base entries first. The default writers at the end fetch a class from the
 * process-wide repository, walk its sections and convert each stored default to the form its type
 * needs.
 */
#include "MetaData/MetaData.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"

namespace {

// A base chain longer than this can only be a loop in the tables.
constexpr int kMaxBaseDepth = 32;

// Null matches nothing, not even another null, so table entries without a name are passed over by
// the searches.
bool Same(const wchar_t* a, const wchar_t* b) { return a && b && std::wcscmp(a, b) == 0; }

void ReportOutOfMemory() {
    TraceText("ERROR: MetaDataRepository: Out of memory!");
    RaiseEvent(EVENT_OUT_OF_MEMORY);
}

}  // namespace

// --- ClassMetaData -------------------------------------------------------------

ClassMetaData::ClassMetaData(const MetaDataRepository* owner, const SectionMetaData* sections,
                             int32_t sectionCount, const SubModuleMetaData* subModules,
                             int32_t subModuleCount, const RepeatableSectionMetaData* repeatables,
                             int32_t repeatableCount, const wchar_t* baseClassName)
    : owner_(owner), sections_(sections), sectionCount_(sections ? sectionCount : 0),
      subModules_(subModules), subModuleCount_(subModules ? subModuleCount : 0),
      repeatables_(repeatables), repeatableCount_(repeatables ? repeatableCount : 0),
      baseClassName_(baseClassName ? baseClassName : L"") {}

const ClassMetaData* ClassMetaData::GetBase() const { return BaseAt(0); }

// The base is looked up by name on each call, so it may be registered after the classes that name
// it; an unregistered base counts as none. The depth is the number of base steps already taken,
// and the limit is what ends the recursion for looped tables: a class with 2 sections that names
// itself is counted at depths 0 to 32, giving 66.
const ClassMetaData* ClassMetaData::BaseAt(int depth) const {
    if (baseClassName_.empty() || !owner_ || depth >= kMaxBaseDepth) return nullptr;
    return owner_->FindClass(baseClassName_.c_str());
}

// Counts and index walks must climb the same chain under the same limit, or an index below the
// count could yield null.
int32_t ClassMetaData::SectionCountAt(int depth) const {
    const ClassMetaData* base = BaseAt(depth);
    return (base ? base->SectionCountAt(depth + 1) : 0) + sectionCount_;
}
int32_t ClassMetaData::SubModuleCountAt(int depth) const {
    const ClassMetaData* base = BaseAt(depth);
    return (base ? base->SubModuleCountAt(depth + 1) : 0) + subModuleCount_;
}
int32_t ClassMetaData::RepeatableCountAt(int depth) const {
    const ClassMetaData* base = BaseAt(depth);
    return (base ? base->RepeatableCountAt(depth + 1) : 0) + repeatableCount_;
}

int32_t ClassMetaData::GetSectionCount() const { return SectionCountAt(0); }
int32_t ClassMetaData::GetSubModuleListCount() const { return SubModuleCountAt(0); }
int32_t ClassMetaData::GetRepeatableSectionCount() const { return RepeatableCountAt(0); }

// Each *At asks the base first; on a miss the base's entries have been taken off the index.
const SectionMetaData* ClassMetaData::SectionAt(int32_t& index, int depth) const {
    // The index is a reference so that a miss in the base carries over. With 2 base sections and 3
    // own ones, index 3 misses in the base, becomes 1 and picks the second own section; index 5
    // becomes 3, then 0, and the result is null.
    if (const ClassMetaData* base = BaseAt(depth))
        if (const SectionMetaData* s = base->SectionAt(index, depth + 1)) return s;
    if (index < sectionCount_) return &sections_[index];
    index -= sectionCount_;
    return nullptr;
}
const SubModuleMetaData* ClassMetaData::SubModuleAt(int32_t& index, int depth) const {
    if (const ClassMetaData* base = BaseAt(depth))
        if (const SubModuleMetaData* s = base->SubModuleAt(index, depth + 1)) return s;
    if (index < subModuleCount_) return &subModules_[index];
    index -= subModuleCount_;
    return nullptr;
}
const RepeatableSectionMetaData* ClassMetaData::RepeatableAt(int32_t& index, int depth) const {
    if (const ClassMetaData* base = BaseAt(depth))
        if (const RepeatableSectionMetaData* r = base->RepeatableAt(index, depth + 1)) return r;
    if (index < repeatableCount_) return &repeatables_[index];
    index -= repeatableCount_;
    return nullptr;
}

// The walk changes only this function's copy of the index. A negative index has to be stopped
// here, because SectionAt tests just the upper bound and would address memory in front of the
// table.
const SectionMetaData* ClassMetaData::GetSection(int32_t index) const {
    return index < 0 ? nullptr : SectionAt(index, 0);
}
const SubModuleMetaData* ClassMetaData::GetSubModuleList(int32_t index) const {
    return index < 0 ? nullptr : SubModuleAt(index, 0);
}
const RepeatableSectionMetaData* ClassMetaData::GetRepeatableSection(int32_t index) const {
    return index < 0 ? nullptr : RepeatableAt(index, 0);
}

const SubModuleMetaData* ClassMetaData::FindSubModuleAt(const wchar_t* name, int depth) const {
    // A match in the base wins, so a derived class cannot replace an inherited list by registering
    // one of the same name.
    if (const ClassMetaData* base = BaseAt(depth))
        if (const SubModuleMetaData* s = base->FindSubModuleAt(name, depth + 1)) return s;
    for (int32_t i = 0; i < subModuleCount_; ++i) {
        const SubModuleMetaData& list = subModules_[i];
        // With several kinds, asking for any one of them returns the whole list, and the list's
        // own name is not compared.
        if (list.typeCount == 0) {
            if (Same(list.name, name)) return &list;
        } else {
            for (int32_t t = 0; t < list.typeCount; ++t)
                if (Same(list.types[t], name)) return &list;
        }
    }
    return nullptr;
}
const SubModuleMetaData* ClassMetaData::FindSubModuleList(const wchar_t* name) const {
    return name ? FindSubModuleAt(name, 0) : nullptr;
}

const RepeatableSectionMetaData* ClassMetaData::FindRepeatableAt(const wchar_t* name,
                                                                 int depth) const {
    if (const ClassMetaData* base = BaseAt(depth))
        if (const RepeatableSectionMetaData* r = base->FindRepeatableAt(name, depth + 1)) return r;
    // The section's own name is compared even when it has several types. The constructor sets the
    // count to 0 for a null table, so the loop needs no pointer test.
    for (int32_t i = 0; i < repeatableCount_; ++i)
        if (Same(repeatables_[i].name, name)) return &repeatables_[i];
    return nullptr;
}
const RepeatableSectionMetaData* ClassMetaData::FindRepeatableSection(const wchar_t* name) const {
    return name ? FindRepeatableAt(name, 0) : nullptr;
}

// --- NodeMetaData --------------------------------------------------------------

NodeMetaData::NodeMetaData(const NodePinMetaData* inputs, int32_t inputCount,
                           const NodePinMetaData* outputs, int32_t outputCount)
    : inputs_(inputs), inputCount_(inputs ? inputCount : 0), outputs_(outputs),
      outputCount_(outputs ? outputCount : 0) {}

const NodePinMetaData* NodeMetaData::GetInputDescription(int32_t index) const {
    return index >= 0 && index < inputCount_ ? &inputs_[index] : nullptr;
}
const NodePinMetaData* NodeMetaData::GetOutputDescription(int32_t index) const {
    return index >= 0 && index < outputCount_ ? &outputs_[index] : nullptr;
}
// Null can mean either an index out of range or a pin without a section type; a caller that must
// tell them apart asks GetInputDescription.
const wchar_t* NodeMetaData::GetInputSectionType(int32_t index) const {
    const NodePinMetaData* pin = GetInputDescription(index);
    return pin ? pin->sectionType : nullptr;
}
const wchar_t* NodeMetaData::GetOutputSectionType(int32_t index) const {
    const NodePinMetaData* pin = GetOutputDescription(index);
    return pin ? pin->sectionType : nullptr;
}
// A null type gives false even if some pin has a null sectionType, since Same rejects null.
bool NodeMetaData::HasInputSectionType(const wchar_t* type) const {
    for (int32_t i = 0; i < inputCount_; ++i)
        if (Same(inputs_[i].sectionType, type)) return true;
    return false;
}
bool NodeMetaData::HasOutputSectionType(const wchar_t* type) const {
    for (int32_t i = 0; i < outputCount_; ++i)
        if (Same(outputs_[i].sectionType, type)) return true;
    return false;
}

// --- MetaDataRepository --------------------------------------------------------

MetaDataRepository::~MetaDataRepository() {
    // The maps hold plain pointers, so erasing or clearing them would not free the records.
    for (auto& entry : classes_) delete entry.second;
    for (auto& entry : nodes_) delete entry.second;
}

bool MetaDataRepository::AddMetaData(const wchar_t* className, const SectionMetaData* sections,
                                     int32_t sectionCount, const SubModuleMetaData* subModules,
                                     int32_t subModuleCount, RepeatableSectionMetaData* repeatables,
                                     int32_t repeatableCount, const wchar_t* baseClassName) {
    if (!className) return false;
    // The first registration of a name stays. Testing before the loop below also leaves a rejected
    // caller's table unchanged, and lets the later emplace go without a check for an existing key,
    // which would leave the new record without an owner.
    if (classes_.count(className)) {
        TraceFormat("WARNING: Duplicate meta data registered (%S)!", className);
        return false;
    }
    // The record keeps a pointer to this same table, so the changed flag is what later readers
    // see. Two types with flag 0 become flag 1; a single type keeps 0.
    for (int32_t i = 0; repeatables && i < repeatableCount; ++i) {
        RepeatableSectionMetaData& r = repeatables[i];
        if (r.typeCount > 1 && !r.showInTree) {
            TraceFormat("WARNING: AddMetaData: Repeatable Section '%S' with multiple types will be "
                        "shown in tree!",
                        r.name ? r.name : L"");
            r.showInTree = 1;
        }
    }
    // The record gets this repository as its owner for base lookups, so it must not outlive it.
    auto* record = new (std::nothrow)
            ClassMetaData(this, sections, sectionCount, subModules, subModuleCount, repeatables,
                          repeatableCount, baseClassName);
    if (!record) {
        ReportOutOfMemory();
        return false;
    }
    // The map allocates its entry and key here. Until that succeeds nothing owns the record, so
    // the handler deletes it before returning.
    try {
        classes_.emplace(className, record);
    } catch (const std::bad_alloc&) {
        delete record;
        ReportOutOfMemory();
        return false;
    }
    return true;
}

bool MetaDataRepository::AddNodeMetaData(const wchar_t* typeName, const NodePinMetaData* inputs,
                                         int32_t inputCount, const NodePinMetaData* outputs,
                                         int32_t outputCount) {
    if (!typeName) return false;
    if (nodes_.count(typeName)) {
        TraceFormat("WARNING: Duplicate meta data registered (%S)!", typeName);
        return false;
    }
    // A node record has no base and needs no owner; the steps otherwise follow AddMetaData.
    auto* record = new (std::nothrow) NodeMetaData(inputs, inputCount, outputs, outputCount);
    if (!record) {
        ReportOutOfMemory();
        return false;
    }
    try {
        nodes_.emplace(typeName, record);
    } catch (const std::bad_alloc&) {
        delete record;
        ReportOutOfMemory();
        return false;
    }
    return true;
}

const ClassMetaData* MetaDataRepository::FindClass(const wchar_t* className) const {
    if (!className) return nullptr;
    // The match is exact, including case, and there is no fallback as in FindNodeType.
    auto it = classes_.find(className);
    return it == classes_.end() ? nullptr : it->second;
}

const NodeMetaData* MetaDataRepository::FindNodeType(const wchar_t* typeName) const {
    if (typeName) {
        auto it = nodes_.find(typeName);
        if (it != nodes_.end()) return it->second;
        // The name just missed was the fallback itself, so a second search could only miss again.
        if (std::wcscmp(typeName, L"Unknown") == 0) return nullptr;
    }
    auto unknown = nodes_.find(L"Unknown");
    return unknown == nodes_.end() ? nullptr : unknown->second;
}

std::wstring MetaDataRepository::GetNodeTypeName(int32_t index) const {
    // The index counts in name order, not in order of registration: with types A and C, adding B
    // moves C from 1 to 2. The range test must come first, because advancing past the end of the
    // map is undefined.
    if (index < 0 || index >= GetNodeTypeCount()) return std::wstring();
    auto it = nodes_.begin();
    std::advance(it, index);
    return it->first;
}

MetaDataRepository* GetMetaDataRepository() {
    // Built and filled on the first call (the start-up initialiser makes that happen
    // before main); deleted at process exit.
    static std::unique_ptr<MetaDataRepository> repository = [] {
        // This runs once, even if several threads make the first call. Registration has to work on
        // the reference it is given: calling GetMetaDataRepository from inside it would re-enter
        // the initialisation of the static, which is undefined. A failed allocation is kept as
        // null and not tried again.
        std::unique_ptr<MetaDataRepository> r(new (std::nothrow) MetaDataRepository());
        if (!r)
            ReportOutOfMemory();
        else
            RegisterAllMetaData(*r);
        return r;
    }();
    return repository.get();
}

// --- defaults ----------------------------------------------------------------------

namespace {

// Casting NaN or a double outside the target range is undefined, hence the tests before the cast.
// 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
int32_t TruncateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A negative value goes through the signed form first: -1 becomes 4294967295, and -3e9 is held at
// -2147483648, which becomes 2147483648.
uint32_t TruncateToUInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    if (v < 0) return static_cast<uint32_t>(TruncateToInt(v));  // wraps like the stored form
    return static_cast<uint32_t>(v);
}

void WriteDefault(IniFile* file, const wchar_t* section, const ParameterMetaData& p) {
    if (!p.name) return;
    switch (p.type) {
    case PT_Int: file->WriteInt(section, p.name, TruncateToInt(p.defaultValue)); break;
    case PT_UInt: file->WriteUInt(section, p.name, TruncateToUInt(p.defaultValue)); break;
    case PT_Double: file->WriteDouble(section, p.name, p.defaultValue); break;
    case PT_String:
    // The value 5 has no enumerator but is written like PT_String. A missing default text is
    // written as an empty string, so the key is still set.
    case 5: file->WriteString(section, p.name, p.defaultText ? p.defaultText : L"", true); break;
    // A Bool is stored as the integer 0 or 1; a default such as 0.5 counts as true.
    case PT_Bool: file->WriteInt(section, p.name, p.defaultValue != 0.0 ? 1 : 0); break;
    default: break;
    }
}

// Walks every parameter of the class in section order; `into` overrides the section name.
bool WriteDefaults(const wchar_t* className, const wchar_t* into, IniFile* file,
                   const char* where) {
    MetaDataRepository* repository = GetMetaDataRepository();
    const ClassMetaData* meta = repository ? repository->FindClass(className) : nullptr;
    // This comes before the test of the file, so an unknown class is traced even when there is no
    // file to write to.
    if (!meta) {
        TraceFormat("WARNING: Unknown meta data type '%S' (%s)!", className ? className : L"",
                    where);
        return false;
    }
    if (!file) return false;
    const int32_t sections = meta->GetSectionCount();
    for (int32_t s = 0; s < sections; ++s) {
        const SectionMetaData* section = meta->GetSection(s);
        if (!section) continue;
        // With an override, parameters of the same name from different sections go to the same key
        // one after another, those of the base classes first.
        const wchar_t* target = into ? into : section->name;
        if (!target) continue;
        for (int32_t i = 0; section->parameters && i < section->parameterCount; ++i)
            WriteDefault(file, target, section->parameters[i]);
    }
    // True means that the class was found and a file was given; the results of the single writes
    // are not looked at.
    return true;
}

}  // namespace

void SetDefaultValues(const wchar_t* className, IniFile* file) {
    WriteDefaults(className, nullptr, file, "SetDefaultValues");
}

// A null sectionName means no override, so each section then keeps its own name as in
// SetDefaultValues.
void SetDefaultValuesInSection(const wchar_t* className, const wchar_t* sectionName,
                               IniFile* file) {
    WriteDefaults(className, sectionName, file, "SetDefaultValues");
}
