#pragma once
// A named reference to one view-model variable with its metadata text (units, format, value
// texts, limits, grouping), and the bag that owns the properties and forwards their changes.
// GUI thread only, no lock.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "detectors/link/EventSource.h"

// A tagged value: a kind code as the platform's variants number them and the data word.
// By-reference kinds (bit 0x4000) hold the bound variable's address, never owned.
struct TaggedValue {
    enum : uint16_t {
        Empty = 0,
        Int16 = 2,
        Int32 = 3,
        Float32 = 4,
        Float64 = 5,
        Bool = 11,
        Int8 = 16,
        UInt8 = 17,
        UInt16 = 18,
        UInt32 = 19,
        Int64 = 20,
        UInt64 = 21,
        Text = 8,
        ByRef = 0x4000
    };
    uint16_t kind = Empty;
    union {
        int64_t i64;
        uint64_t u64;
        double f64;
        float f32;
        void* ref;
    } data{};

    template <class T>
    void Bind(uint16_t byRefKind, T* variable) {
        kind = byRefKind;
        data.ref = variable;
    }
};

bool IsInt32Ref(const TaggedValue& v);
bool IsUInt32Ref(const TaggedValue& v);
bool IsUInt16Ref(const TaggedValue& v);
bool IsFloatRef(const TaggedValue& v);
bool IsBoolRef(const TaggedValue& v);
int VariantToInt(const TaggedValue& v);
bool VariantToBool(const TaggedValue& v);
std::wstring VariantToText(const TaggedValue& v);
// Points at `text` when nothing is referenced yet, else copies it into the referenced string.
void BindStringRef(TaggedValue& v, std::wstring& text);
// Cut at each separator; empty items between separators stay, a final separator adds none.
std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator);

class Property;
struct PropertyChangedEventArgs {
    std::wstring PropertyName;
};

class Property {
public:
    Property(std::wstring name, const std::wstring& metadata);
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    void SetMetadata(const std::wstring& key, const std::wstring& value);
    std::wstring GetValueText();
    std::wstring GetUnits() const { return ValueTextFromValueAt ? std::wstring() : Units; }
    // Clamps to MinValue/MaxValue, stores and notifies; true when written.
    bool SetValue(int value);
    void NotifyChanged();
    // The metadata entry, or empty.
    std::wstring Meta(const std::wstring& key) const;

    EventSource<Property*, PropertyChangedEventArgs*> PropertyChanged;
    std::wstring Name;
    bool Settable = false;
    int32_t AlarmState = 0;
    bool ForceNotify = true;
    TaggedValue Value;
    std::map<std::wstring, std::wstring> Metadata;
    std::vector<std::wstring> Values;
    std::wstring Formatter, Units, ValueAt;
    bool ValueTextFromValueAt = false;
};

class PropertyBag {
public:
    PropertyBag() = default;
    ~PropertyBag() { DeleteAll(); }
    PropertyBag(const PropertyBag&) = delete;
    PropertyBag& operator=(const PropertyBag&) = delete;

    // Takes ownership; a property of the same name is replaced (and deleted).
    void Add(Property* property);
    // Exact name first, else the first that matches without regard to case; null when none.
    Property* Find(const std::wstring& name) const;
    void DeleteAll();
    void OnPropertyChanged(Property* sender, PropertyChangedEventArgs* args);
    const std::map<std::wstring, Property*>& All() const { return properties_; }

    EventSource<PropertyBag*, PropertyChangedEventArgs*> PropertyChanged;

private:
    std::map<std::wstring, Property*> properties_;
};
