#pragma once
// Raw file access for tests, so that what reaches the disk is checked byte for byte and
// not through the classes under test.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text/Text.h"

namespace testsupport {

inline std::wstring W(const std::string& utf8) { return plat::Utf8ToWide(utf8); }
inline std::string U8(const std::wstring& wide) { return plat::WideToUtf8(wide); }

// UTF-16LE bytes of a wide text, with the byte order mark in front when asked.
inline std::string Utf16Bytes(const std::wstring& text, bool bom = true) {
    std::u16string units = plat::WideToUtf16(text);
    std::string bytes;
    if (bom) bytes.append("\xFF\xFE", 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// The system's ini form of a text: UTF-16LE with byte order mark, CR LF line ends. `text`
// is UTF-8 with "\n" line ends.
inline std::string IniBytes(const std::string& text) {
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    return Utf16Bytes(plat::Utf8ToWide(crlf));
}

// A folder in the system's form, with the trailing backslash the classes expect.
inline std::wstring SystemFolder(const std::filesystem::path& dir) {
    std::wstring d = W(dir.string());
    for (auto& c : d)
        if (c == L'/') c = L'\\';
    return d + L"\\";
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
