#pragma once
// The composition statistics of a folder's dual-energy transmission images: over the pixels
// whose layer-1 value lies strictly inside a threshold window, minimum, maximum, mean,
// deviation and relative deviation of both layers and of their composition ratio, one CSV
// line per file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KQFFile;

namespace stelvan {

struct Settings {
    uint32_t minThreshold = 60000, maxThreshold = 65535;
    bool logComposition = true;  // ln(65535 / a) / ln(65535 / b) instead of a / b
    bool invertData = true;      // layer values enter as 65535 - value
};

struct Summary {
    double minimum = 0, maximum = 0, mean = 0, sd = 0, relSd = 0;
};

struct FileStatistics {
    int64_t area = 0;  // a layer may hold up to 65535 x 65535 pixels
    Summary layer1, layer2, composition;
};

enum class Outcome {
    kLine,        // two layers in transmission mode: statistics made
    kNotDual,     // one layer or no transmission flag: no line, no message
    kUnreadable,  // the file could not be read
};

// The statistics of a loaded image's two layers (w x h, line after line).
FileStatistics Accumulate(const uint16_t* layer1, const uint16_t* layer2, int w, int h,
                          const Settings& settings);

// One file through the image-file object `file` (its buffers are released afterwards).
Outcome AnalyzeFile(const std::wstring& path, const Settings& settings, KQFFile& file,
                    FileStatistics& out);

// The output's header and one file's line, 8-bit with the micro sign as 0xB5 and CR LF.
std::string HeaderLine();
std::string FileLine(const std::wstring& name, const FileStatistics& s);

struct RunResult {
    bool opened = false;                  // the output file could be written
    int lines = 0;
    std::vector<std::wstring> unreadable;  // names, in list order
};
// The analysis of the named files of the folder into `output`; `step` after each file.
RunResult Run(const std::wstring& folder, const std::vector<std::wstring>& names,
              const std::wstring& output, const Settings& settings,
              const std::function<void()>& step = {});

}  // namespace stelvan
