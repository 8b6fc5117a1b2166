#pragma once
// Helpers of the image-file tests: a fresh folder per test, raw file bytes, outside programs.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace imgtest {

// An empty folder named after the running test, below the working folder.
std::filesystem::path FreshDir();
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::wstring W(const std::filesystem::path& p);

// Runs a shell command line; returns its exit status and what it printed (stdout and stderr).
int RunCommand(const std::string& commandLine, std::string* output = nullptr);
bool HavePython();
// Runs one of the test folder's Python scripts with the arguments.
int RunPython(const std::string& script, const std::string& args, std::string* output);
std::string Quote(const std::filesystem::path& p);

template <typename T>
T Get(const std::vector<uint8_t>& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}
template <typename T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

}  // namespace imgtest
