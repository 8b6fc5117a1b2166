#pragma once
// Cuts a text at a one-character delimiter; empty tokens count, an empty text is one token.
#include <cstdint>
#include <string>
#include <vector>

class CFieldSplitter {
public:
    CFieldSplitter(const std::wstring& text, wchar_t delimiter);

    int GetSize() const { return static_cast<int>(tokens_.size()); }
    // An index at or past the end yields an empty string, 0 or 0.0.
    void GetAt(int index, std::wstring& value) const;
    void GetAt(int index, int& value) const;
    void GetAt(int index, int16_t& value) const;
    void GetAt(int index, double& value) const;
    std::wstring GetAt(int index) const;

private:
    std::vector<std::wstring> tokens_;
};

// The text without white space at both ends.
std::wstring TrimField(const std::wstring& text);
