/*
 * Reads tagged values as numbers or display text, and gives each view-model variable a property
 * that shows and edits it. Metadata text is taken apart once, at construction; reading the text
 * later tries the list of value texts first, then the number-and-text pairs, then the formatter.
 * An edit goes through the by-reference value straight into the bound variable, which must
 * therefore outlive the property. Each change raises the property's event, and the bag that owns
 * the property passes it on as its own. The bag deletes its properties, so pointers handed out by
 * it end with them.
 */
#include "tools/Probix/viewmodel/Property.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <locale.h>

namespace {

bool IsKind(const TaggedValue& v, uint16_t kind) { return v.kind == kind; }

// Nothing is checked here: callers test the kind first, T must be the type that was bound, and the
// reference must not be null.
template <class T>
T& Ref(const TaggedValue& v) {
    return *static_cast<T*>(v.data.ref);
}

// Leading blanks, an optional sign, digits; anything else ends the number; no digits give 0.
long long DecimalOf(const std::wstring& text) { return std::wcstoll(text.c_str(), nullptr, 10); }

std::wstring TrimRight(std::wstring s) {
    while (!s.empty() && s.back() == L' ') s.pop_back();
    return s;
}
std::wstring TrimLeft(std::wstring s) {
    size_t i = 0;
    while (i < s.size() && s[i] == L' ') ++i;
    return s.substr(i);
}

// Formats with a full stop as decimal separator whatever the user's locale; the locale is
// switched for this thread only.
template <class... A>
std::wstring FormatC(const std::wstring& format, A... args) {
    // Created at the first call and never freed; a template makes one such object for each list of
    // argument types.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    // The previous locale is put back before any return, so the rest of the thread keeps the
    // user's number format.
    const locale_t previous = uselocale(c);
    wchar_t buffer[501];
    // The size counts the terminating null, which leaves 500 characters of text.
    const int n = std::swprintf(buffer, 501, format.c_str(), args...);
    uselocale(previous);
    // Unlike snprintf, swprintf reports a text that does not fit as a negative number, not as the
    // length needed. The search for the end of the text is therefore bounded to stay inside the
    // buffer.
    if (n < 0) return std::wstring(buffer, wcsnlen(buffer, 500));
    return std::wstring(buffer, size_t(n) > 500 ? 500 : size_t(n));
}

}  // namespace

// These tests compare the whole kind, so a plain Int32 (3) fails where the bound one (0x4003)
// passes.
bool IsInt32Ref(const TaggedValue& v) { return IsKind(v, TaggedValue::ByRef | TaggedValue::Int32); }
bool IsUInt32Ref(const TaggedValue& v) { return IsKind(v, TaggedValue::ByRef | TaggedValue::UInt32); }
bool IsUInt16Ref(const TaggedValue& v) { return IsKind(v, TaggedValue::ByRef | TaggedValue::UInt16); }
bool IsFloatRef(const TaggedValue& v) { return IsKind(v, TaggedValue::ByRef | TaggedValue::Float32); }
bool IsBoolRef(const TaggedValue& v) { return IsKind(v, TaggedValue::ByRef | TaggedValue::Bool); }

// Strips the by-reference bit to find the base type, then reads either the bound variable or the
// data word cut to that type: a plain UInt16 holding 65537 gives 1. Floating-point, 64-bit, text
// and empty kinds give 0.
int VariantToInt(const TaggedValue& v) {
    const bool byRef = (v.kind & TaggedValue::ByRef) != 0;
    switch (v.kind & ~TaggedValue::ByRef) {
    case TaggedValue::Int16: return byRef ? Ref<int16_t>(v) : int16_t(v.data.i64);
    case TaggedValue::UInt16: return byRef ? Ref<uint16_t>(v) : uint16_t(v.data.u64);
    case TaggedValue::Int32: return byRef ? Ref<int32_t>(v) : int32_t(v.data.i64);
    // Values above 2147483647 come out negative, 4294967295 as -1. A caller that needs the
    // unsigned number casts the result back.
    case TaggedValue::UInt32: return int32_t(byRef ? Ref<uint32_t>(v) : uint32_t(v.data.u64));
    case TaggedValue::Int8:
    case TaggedValue::UInt8: return byRef ? Ref<uint8_t>(v) : uint8_t(v.data.u64);
    case TaggedValue::Bool: return byRef ? (Ref<uint8_t>(v) != 0 ? 1 : 0) : 0;
    default: return 0;
    }
}

// Does not convert numbers: an Int32 holding 1 gives false.
bool VariantToBool(const TaggedValue& v) {
    if (v.kind == TaggedValue::Bool) return v.data.i64 != 0;
    if (IsBoolRef(v)) return Ref<uint8_t>(v) != 0;
    return false;
}

std::wstring VariantToText(const TaggedValue& v) {
    if (v.kind == (TaggedValue::ByRef | TaggedValue::Text))
        return v.data.ref ? Ref<std::wstring>(v) : std::wstring();
    // Has to come before the switch, whose Bool case reads the data word; for a bound variable
    // that word is its address.
    if (IsBoolRef(v)) return Ref<uint8_t>(v) ? L"True" : L"False";
    const bool byRef = (v.kind & TaggedValue::ByRef) != 0;
    switch (v.kind & ~TaggedValue::ByRef) {
    case TaggedValue::Int64: return std::to_wstring(byRef ? Ref<int64_t>(v) : v.data.i64);
    case TaggedValue::UInt64: return std::to_wstring(byRef ? Ref<uint64_t>(v) : v.data.u64);
    case TaggedValue::Float32:
        // %g keeps six significant digits, so 1234567 is shown as 1.23457e+06.
        return FormatC(L"%g", double(byRef ? Ref<float>(v) : v.data.f32));
    case TaggedValue::Float64: return FormatC(L"%g", byRef ? Ref<double>(v) : v.data.f64);
    // Handled apart from the default case because VariantToInt would turn large values negative.
    case TaggedValue::UInt32:
        return std::to_wstring(byRef ? Ref<uint32_t>(v) : uint32_t(v.data.u64));
    case TaggedValue::Bool: return v.data.i64 ? L"True" : L"False";
    case TaggedValue::Empty: return L"";
    default: return std::to_wstring(VariantToInt(v));
    }
}

void BindStringRef(TaggedValue& v, std::wstring& text) {
    // Must be worked out before the kind is overwritten on the next line, which would make any
    // value look like a bound string.
    const bool referenced = v.kind == (TaggedValue::ByRef | TaggedValue::Text) && v.data.ref;
    v.kind = TaggedValue::ByRef | TaggedValue::Text;
    if (!referenced)
        v.data.ref = &text;
    else if (&Ref<std::wstring>(v) != &text)
        Ref<std::wstring>(v) = text;
}

// The text "a,,b," gives "a", "" and "b"; an empty text gives no items. After a final separator
// the start equals the size, which ends the loop.
std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> items;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(separator, start);
        if (end == std::wstring::npos) {
            items.push_back(text.substr(start));
            break;
        }
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Metadata looks like "Units=mm|Order=2|Flag|". Keys lose blanks at their right end and values at
// their left, and an item without an equals sign gets the value 1.
Property::Property(std::wstring name, const std::wstring& metadata) : Name(std::move(name)) {
    for (const std::wstring& item : SplitText(metadata, L'|')) {
        if (item.empty()) continue;
        const std::vector<std::wstring> pieces = SplitText(item, L'=');
        const std::wstring key = TrimRight(pieces.empty() ? std::wstring() : pieces[0]);
        const std::wstring value = pieces.size() < 2 ? L"1" : TrimLeft(pieces[1]);
        SetMetadata(key, value);
    }
}

// Units, Formatter, Values and ValueAt go to fields of their own and are not found through Meta. A
// repeated key replaces the earlier value, except Values, which appends to the list.
void Property::SetMetadata(const std::wstring& key, const std::wstring& value) {
    if (key == L"Units")
        Units = value;
    else if (key == L"Formatter")
        Formatter = value;
    else if (key == L"Values")
        for (const std::wstring& text : SplitText(value, L',')) Values.push_back(text);
    else if (key == L"ValueAt")
        ValueAt = value;
    else
        Metadata[key] = value;
}

std::wstring Property::Meta(const std::wstring& key) const {
    const auto it = Metadata.find(key);
    return it == Metadata.end() ? std::wstring() : it->second;
}

std::wstring Property::GetValueText() {
    // GetUnits reads this flag, so its answer belongs to the latest call of this method: ask for
    // the text first, then the units.
    ValueTextFromValueAt = false;
    if (!Values.empty()) {
        const int n = VariantToInt(Value);
        if (n >= 0 && size_t(n) < Values.size()) return Values[size_t(n)];
        const std::wstring outOfRange = Meta(L"OutOfRange");
        return outOfRange.empty() ? L"??" : outOfRange;
    }
    if (!ValueAt.empty()) {
        const std::vector<std::wstring> pieces = SplitText(ValueAt, L',');
        // Pairs of number and text: "0,Off,5,High" shows 5 as "High" and suppresses the units. A
        // list of odd length is ignored as a whole, and a value without a pair goes on to the
        // formatter.
        if (pieces.size() % 2 == 0) {
            const int n = VariantToInt(Value);
            for (size_t i = 0; i + 1 < pieces.size(); i += 2)
                if (DecimalOf(pieces[i]) == n) {
                    ValueTextFromValueAt = true;
                    return pieces[i + 1];
                }
        }
    }
    if (Formatter.empty()) return VariantToText(Value) + Units;
    const bool byRef = (Value.kind & TaggedValue::ByRef) != 0;
    std::wstring text;
    // The argument type must fit the conversion inside the formatter, which nothing checks at run
    // time; metadata must be written for the kind that is bound.
    switch (Value.kind) {
    case TaggedValue::Int16:
    case TaggedValue::Int32:
    case TaggedValue::Int8:
    case TaggedValue::ByRef | TaggedValue::Int32: text = FormatC(Formatter, VariantToInt(Value)); break;
    case TaggedValue::Float32:
    case TaggedValue::Float64:
    case TaggedValue::ByRef | TaggedValue::Float32: {
        const float f = Value.kind == TaggedValue::Float64 ? float(Value.data.f64)
                        : byRef                          ? Ref<float>(Value)
                                                         : Value.data.f32;
        text = FormatC(Formatter, double(f));
        break;
    }
    case TaggedValue::UInt32:
    // The cast undoes the sign VariantToInt gave to large values, so 4294967295 is formatted as
    // itself.
    case TaggedValue::ByRef | TaggedValue::UInt32: text = FormatC(Formatter, unsigned(VariantToInt(Value))); break;
    case TaggedValue::ByRef | TaggedValue::Bool: text = FormatC(Formatter, VariantToInt(Value)); break;
    case TaggedValue::Bool: text = FormatC(Formatter, int(Value.data.i64 ? -1 : 0)); break;
    case TaggedValue::UInt8:
    case TaggedValue::UInt16:
    case TaggedValue::ByRef | TaggedValue::UInt8:
    case TaggedValue::ByRef | TaggedValue::UInt16: text = FormatC(Formatter, VariantToInt(Value)); break;
    // Here the formatter receives a wide string, so it needs a string conversion. The temporary
    // text lives until the call is done.
    default: text = FormatC(Formatter, VariantToText(Value).c_str()); break;
    }
    return text + Units;
}

// Writes Int32, UInt32, UInt16 and Float32 variables bound by reference; other kinds return false
// unchanged. The upper limit is applied before the lower, so with a maximum of 5 and a minimum of
// 10 the result is 10.
bool Property::SetValue(int value) {
    if (!Settable) return false;
    const std::wstring maxText = Meta(L"MaxValue"), minText = Meta(L"MinValue");
    // An equal value is skipped unless ForceNotify is set. It starts out true, so the first write
    // notifies even when nothing differs.
    auto store = [this](auto& variable, auto v) {
        const bool differs = !(variable == v);
        if (!ForceNotify && !differs) return false;
        // Stored before the event, so that handlers reading the variable see the new value.
        variable = v;
        NotifyChanged();
        return true;
    };
    if (IsInt32Ref(Value)) {
        int32_t v = value;
        if (!maxText.empty()) v = std::min<int32_t>(v, int32_t(DecimalOf(maxText)));
        if (!minText.empty()) v = std::max<int32_t>(v, int32_t(DecimalOf(minText)));
        return store(Ref<int32_t>(Value), v);
    }
    if (IsUInt32Ref(Value)) {
        uint32_t v = uint32_t(value);
        if (!maxText.empty()) v = std::min<uint32_t>(v, uint32_t(DecimalOf(maxText)));
        if (!minText.empty()) v = std::max<uint32_t>(v, uint32_t(DecimalOf(minText)));
        return store(Ref<uint32_t>(Value), v);
    }
    if (IsUInt16Ref(Value)) {
        uint16_t v = uint16_t(value);
        if (!maxText.empty()) v = std::min<uint16_t>(v, uint16_t(DecimalOf(maxText)));
        if (!minText.empty()) v = std::max<uint16_t>(v, uint16_t(DecimalOf(minText)));
        return store(Ref<uint16_t>(Value), v);
    }
    if (IsFloatRef(Value)) {
        float v = float(value);
        // Float limits are parsed as floating point, since DecimalOf would cut 0.5 to 0.
        if (!maxText.empty()) v = std::min(v, float(std::wcstod(maxText.c_str(), nullptr)));
        if (!minText.empty()) v = std::max(v, float(std::wcstod(minText.c_str(), nullptr)));
        return store(Ref<float>(Value), v);
    }
    return false;
}

void Property::NotifyChanged() {
    // The arguments live on the stack, so a handler must not keep the pointer after it returns.
    PropertyChangedEventArgs args{Name};
    PropertyChanged.Raise(this, &args);
    // Cleared after the event, so it is still set while handlers run. Whoever wants another
    // unconditional notification sets it again.
    ForceNotify = false;
}

void PropertyBag::Add(Property* property) {
    property->PropertyChanged.Subscribe(this, &PropertyBag::OnPropertyChanged);
    auto [it, inserted] = properties_.try_emplace(property->Name, property);
    // try_emplace leaves an existing entry alone. Comparing the pointers keeps a property that is
    // added again from being deleted while it stays in the map.
    if (!inserted && it->second != property) {
        delete it->second;
        it->second = property;
    }
}

Property* PropertyBag::Find(const std::wstring& name) const {
    if (const auto it = properties_.find(name); it != properties_.end()) return it->second;
    for (const auto& [key, property] : properties_) {
        // Equal length is what lets the loop below index both strings with one counter.
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < key.size(); ++i) same = std::towlower(key[i]) == std::towlower(name[i]);
        if (same) return property;
    }
    return nullptr;
}

// Rows a SortedPropertyBag built from this bag keep raw pointers to the properties, so they must
// not be used after this until it is refreshed.
void PropertyBag::DeleteAll() {
    for (auto& [name, property] : properties_) delete property;
    properties_.clear();
}

// Handlers get the bag as sender and tell the property by the name in the arguments.
void PropertyBag::OnPropertyChanged(Property*, PropertyChangedEventArgs* args) { PropertyChanged.Raise(this, args); }
