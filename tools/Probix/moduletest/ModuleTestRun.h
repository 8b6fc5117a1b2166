#pragma once
// One detector's module production test: the lines recorded per stage, the evaluation of every
// module against its stage limits and the linearity check, the results text and the raw data
// file. The owner serialises every call under its lock.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tools/Probix/moduletest/ModuleTestSettings.h"

namespace CVNQ {
class Detector;
}

namespace YarleModuleTest {

enum ResultCode : int32_t { Pass = 0, FailFloor = 1, FailCeiling = 2, FailHeight = 3, FailLinearity = 4 };
const char* ResultText(int32_t code);

struct ModuleResult {
    uint16_t minimum = 0, maximum = 0, height = 0, mid = 0;
    int32_t code = Pass;
};

// The geometry a run reads of its detector.
struct Geometry {
    size_t modules = 0;
    size_t imageDiodes = 0;  // per module
    size_t references = 0;   // of all modules, at the start of a line
    size_t totalDiodes = 0;
};
Geometry GeometryOf(const CVNQ::Detector* detector);

class ModuleTestRun {
public:
    ModuleTestRun(const ModuleTestSettings& settings, CVNQ::Detector* detector);

    void Reset();
    void Start();
    float Progress() const;
    bool Complete() const { return stageIndex >= stageNames.size(); }
    // One received line into the current stage while recording; true when it ended the test.
    bool Record(const std::vector<uint16_t>& diodes);
    void Evaluate();
    bool WriteRawData(const std::wstring& path) const;
    // The local time of the evaluation (tests set it).
    std::tm (*clock)() = nullptr;

    bool running = false;
    uint64_t stageIndex = 0;
    uint64_t offsetsStage = 0, gainsStage = 0, checkStage = 0;
    uint64_t failures = 0;
    uint64_t linesCollected = 0;
    std::vector<std::string> stageNames;
    std::string usbBoardSerial, primaryBoardSerial, secondaryBoardSerial;
    std::vector<std::string> moduleNames;
    std::vector<std::vector<std::vector<uint16_t>>> rawLines;
    std::vector<std::vector<ModuleResult>> moduleResults;
    std::string resultsText;
    const ModuleTestSettings& settings;
    CVNQ::Detector* detector;

private:
    struct Channel;
    void CheckLinearity(const std::vector<std::vector<Channel>>& diodes, const Geometry& g);
    void BuildResultsText(const std::tm& now);
};

// Writes the text with CR LF line ends; false when the file cannot be made.
bool WriteTextFile(const std::wstring& path, const std::string& text);
// "2026-12-20 03-04-05" of the time.
std::string FileStamp(const std::tm& t);
std::tm LocalTimeNow();

}  // namespace YarleModuleTest
