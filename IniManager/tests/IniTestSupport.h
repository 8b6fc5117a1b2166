#pragma once
// Shared helpers of the ini tests: a scratch folder per test and raw file access, so
// that what reaches the disk is checked byte for byte and not through the class itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/testsupport/TestSinks.h"
#include "platform/text/Text.h"

namespace initest {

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

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test (its name has capitals, which the manager lower-cases).
class IniFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/IniTest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        testsupport::ClearAll();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    // Native path of a file in the folder, and the same as the wide path the classes take.
    std::filesystem::path Native(const std::string& name) const { return dir_ / name; }
    std::wstring Path(const std::string& name) const { return W((dir_ / name).string()); }
    // The folder in the system's backslash form.
    std::wstring BackslashDir() const {
        std::wstring d = W(dir_.string());
        for (auto& c : d)
            if (c == L'/') c = L'\\';
        return d;
    }

    std::filesystem::path dir_;
};

} // namespace initest
