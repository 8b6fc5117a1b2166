#pragma once
// Helpers of the configuration record tests: a scratch configuration folder per test inside
// the folder the process-wide ini manager was created on, ini files written as raw UTF-16LE
// text (independent of the ini file class), byte snapshots of a folder, and a text dump of
// the record tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Base/testsupport/TestSinks.h"

class TessaroInfo;
class IniFile;

namespace cfgtest {

std::wstring W(const std::string& utf8);
std::string U8(const std::wstring& wide);

// The configuration folder of the test process (native form); the ini manager's folder.
const std::filesystem::path& RootFolder();
// A path in the system's backslash form.
std::wstring SystemForm(const std::filesystem::path& path);

// Writes `text` ("\n" line ends) as UTF-16LE with byte order mark and CR LF line ends.
void WriteIni(const std::filesystem::path& path, const std::string& text);
// The text of a UTF-16LE ini file with "\n" line ends; empty when the file is missing.
std::string ReadIniText(const std::filesystem::path& path);
// Every file below the folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);

// Number of captured trace lines that start with the text.
size_t CountLinesStartingWith(const std::string& prefix);

// The record tree as indented text, one record per line.
std::string DumpTree(const TessaroInfo& system);

// One shared file of the manager for the test's scope (no observer).
class SharedIni {
public:
    explicit SharedIni(const std::filesystem::path& path);
    ~SharedIni();
    SharedIni(const SharedIni&) = delete;
    SharedIni& operator=(const SharedIni&) = delete;
    IniFile* operator->() const { return file_; }
    IniFile& operator*() const { return *file_; }
    IniFile* get() const { return file_; }

private:
    std::wstring path_;
    IniFile* file_;
};

// A fresh configuration folder per test inside the root folder.
class ConfigFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path File(const std::string& relative) const { return dir_ / relative; }
    // The folder in the system's form, as the records take it.
    std::wstring Folder() const { return SystemForm(dir_); }
    void Write(const std::string& relative, const std::string& text) {
        WriteIni(File(relative), text);
    }
    // Copies samples/<sample>/Lane0/<setup> of the source tree (TESSARO_SOURCE_DIR) into the
    // folder; the sample's folder, or empty (with a failure) without the source tree.
    std::filesystem::path CopySampleSetup(const std::string& sample, const std::string& setup);

    std::filesystem::path dir_;
};

}  // namespace cfgtest
