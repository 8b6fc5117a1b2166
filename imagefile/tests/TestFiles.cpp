#include "imagefile/tests/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/text/Text.h"

namespace imgtest {

std::filesystem::path FreshDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const auto dir = std::filesystem::current_path() / "imagefile_test_tmp" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::wstring W(const std::filesystem::path& p) { return plat::Utf8ToWide(p.string()); }

std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

int RunCommand(const std::string& commandLine, std::string* output) {
    const std::string full = commandLine + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    const int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HavePython() { return RunCommand("python3 -c 'import struct, zlib'") == 0; }

int RunPython(const std::string& script, const std::string& args, std::string* output) {
    return RunCommand(
            "python3 '" + std::string(IMAGEFILE_TEST_SCRIPTS) + "/" + script + "' " + args, output);
}

}  // namespace imgtest
