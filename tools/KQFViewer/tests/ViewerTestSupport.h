#pragma once
// Image files and message-box answers for the viewer's tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kqfvtest {

inline std::wstring W(const std::filesystem::path& p) { return p.wstring(); }

struct FileSpec {
    int width = 64, height = 16;
    bool dual = false, overlay = false, transmission = true;
    int views = 1;
    // Layer 1 value at (x, y), and layer 2 from it.
    std::function<uint16_t(int x, int y)> pixel = [](int x, int) { return uint16_t(x * 1000); };
    std::function<uint16_t(uint16_t layer1)> pixel2 = [](uint16_t v) { return uint16_t(v / 2); };
    int objects = 0;
};
// Writes the file; false when it could not be written.
bool WriteKqf(const std::filesystem::path& path, const FileSpec& spec);

// Runs a command line and returns what it printed.
std::string Output(const std::string& command);

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b);

// Answers every message box with `answer` and records its text; restores on destruction.
class MessageBoxes {
public:
    explicit MessageBoxes(int answer = 1 /* IDOK */);
    ~MessageBoxes();
    std::vector<std::wstring> texts;
    // The image and bitmap windows of the main frame at each box.
    std::vector<size_t> windowsBehind;
    int answer;
};

}  // namespace kqfvtest
