/*
 * Splits a text into tokens once, in the constructor, and converts them to numbers only when they
 * are read.
 */
#include "gui/editor/diagram/FieldSplitter.h"

#include <cwchar>

CFieldSplitter::CFieldSplitter(const std::wstring& text, wchar_t delimiter) {
    size_t from = 0;
    for (;;) {
        const size_t p = text.find(delimiter, from);
        if (p == std::wstring::npos) break;
        // "a,,b" yields "a", "" and "b"; the text after the last delimiter is added below the
        // loop.
        tokens_.push_back(text.substr(from, p - from));
        from = p + 1;
    }
    tokens_.push_back(text.substr(from));
}

std::wstring CFieldSplitter::GetAt(int index) const {
    return index >= 0 && index < GetSize() ? tokens_[size_t(index)] : std::wstring();
}

void CFieldSplitter::GetAt(int index, std::wstring& value) const { value = GetAt(index); }

void CFieldSplitter::GetAt(int index, int& value) const {
    // Reads leading digits only: "12px" gives 12 and "abc" gives 0.
    value = static_cast<int>(std::wcstol(GetAt(index).c_str(), nullptr, 10));
}

void CFieldSplitter::GetAt(int index, int16_t& value) const {
    int v = 0;
    GetAt(index, v);
    value = static_cast<int16_t>(v);
}

void CFieldSplitter::GetAt(int index, double& value) const {
    value = std::wcstod(GetAt(index).c_str(), nullptr);
}

std::wstring TrimField(const std::wstring& text) {
    const wchar_t* space = L" \t\r\n";
    const size_t first = text.find_first_not_of(space);
    // Must return here, as substr throws for a start of npos.
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}
