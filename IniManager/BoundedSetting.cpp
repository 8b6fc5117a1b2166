#include "IniManager/BoundedSetting.h"

#include <cmath>
#include <cwchar>
#include <locale.h>
#include <string>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The number a value text stands for: blanks around it, an optional sign, then digits (or,
// for a real, what the C locale's reader takes). Anything else is no number.
bool ParseNumber(std::wstring_view text, bool real, double& value) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    if (first == last) return false;
    const std::wstring t(text.substr(first, last - first));
    if (real) {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        wchar_t* end = nullptr;
        value = cLocale ? wcstod_l(t.c_str(), &end, cLocale) : std::wcstod(t.c_str(), &end);
        return end == t.c_str() + t.size() && !std::isnan(value);
    }
    size_t i = 0;
    bool negative = false;
    if (t[i] == L'+' || t[i] == L'-') negative = t[i++] == L'-';
    if (i == t.size()) return false;
    double v = 0.0;
    for (; i < t.size(); ++i) {
        if (t[i] < L'0' || t[i] > L'9') return false;
        // Past 2^53 the value is outside every range a key has; it stays that large.
        if (v < 9007199254740992.0) v = v * 10.0 + double(t[i] - L'0');
    }
    value = negative ? -v : v;
    return true;
}

// The value text as the log shows it: a long text cut, so that a line stays a line.
std::wstring Shown(std::wstring_view value) {
    constexpr size_t kShown = 40;
    if (value.size() <= kShown) return std::wstring(value);
    return std::wstring(value.substr(0, kShown)) + L"...";
}

// "ERROR: <reader>: [section] key=value in 'file' lies outside minimum to maximum; <used>
// is used."
void TraceRefusedSetting(const char* reader, std::wstring_view section, std::wstring_view key,
                         std::wstring_view value, std::wstring_view file, SettingBound bound,
                         double used) {
    const std::wstring s(section), k(key), v = Shown(value), f(file);
    TraceFormat("ERROR: %s: [%S] %S=%S in '%S' lies outside %.17g to %.17g; %.17g is used.",
                reader ? reader : "", s.c_str(), k.c_str(), v.c_str(), f.c_str(), bound.minimum,
                bound.maximum, used);
}

// The checked value, or none (false) when the key is missing or the value was refused.
bool ReadInBound(const IniFile& file, std::wstring_view section, std::wstring_view key,
                 bool real, SettingBound bound, double fallback, const char* reader,
                 double& value) {
    const wchar_t* text = file.ReadString(section, key, nullptr);
    if (!text) return false;
    const std::wstring valueText = text;
    double v = 0.0;
    if (ParseNumber(valueText, real, v) && v >= bound.minimum && v <= bound.maximum) {
        value = v;
        return true;
    }
    TraceRefusedSetting(reader, section, key, valueText, file.GetPath(), bound, fallback);
    return false;
}

}  // namespace

int32_t ReadIntInBound(const IniFile& file, std::wstring_view section, std::wstring_view key,
                       int32_t fallback, SettingBound bound, const char* reader) {
    double v = 0.0;
    return ReadInBound(file, section, key, false, bound, fallback, reader, v) ? int32_t(v)
                                                                               : fallback;
}

uint32_t ReadUIntInBound(const IniFile& file, std::wstring_view section, std::wstring_view key,
                         uint32_t fallback, SettingBound bound, const char* reader) {
    double v = 0.0;
    return ReadInBound(file, section, key, false, bound, fallback, reader, v) ? uint32_t(v)
                                                                               : fallback;
}

double ReadDoubleInBound(const IniFile& file, std::wstring_view section, std::wstring_view key,
                         double fallback, SettingBound bound, const char* reader) {
    double v = 0.0;
    return ReadInBound(file, section, key, true, bound, fallback, reader, v) ? v : fallback;
}

