#pragma once
// What the editor's tests share: the process's configuration root (the ini manager's folder),
// sample trees copied below it, ini files written and read through a private file object,
// byte snapshots of a folder, and the answers to message boxes.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CWnd;

namespace edtest {

namespace fs = std::filesystem;

// The ini manager's folder, made on first use; every test folder lies inside it.
const fs::path& Root();
// A fresh folder below the root; with a sample name, a copy of samples/<sample> in it.
fs::path Folder(const std::string& name, const std::string& sample = "");
std::wstring Sys(const fs::path& p);
// Writes the sections ("[A]\nk=v\n...") as the system's ini file.
void WriteIni(const fs::path& path, const std::string& text);
std::wstring ReadKey(const fs::path& path, const std::wstring& section, const std::wstring& key);
std::map<std::string, std::string> Snapshot(const fs::path& folder);

// Answers every modal loop: message boxes with `answer`, recording their texts; other
// dialogs are handed to `other` when set.
struct Boxes {
    explicit Boxes(int answer = 1);
    ~Boxes();
    std::vector<std::wstring> texts;
    int answer;
    std::function<void(CWnd*)> other;
};

// Registers the test class "EditorTest" (once).
void RegisterTestClass();

}  // namespace edtest
