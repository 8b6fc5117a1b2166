#pragma once
// The module tests of all detectors the test screen has seen: one run per detector, made on
// first need and kept while the screen lives. The screen records lines and takes the
// operator's buttons on the GUI thread; the remote "ZAZUZOVER" commands arrive on the command
// server's thread. One lock covers the map and every run.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/Probix/data/DiodeLineRing.h"
#include "tools/Probix/moduletest/ModuleTestRun.h"
#include "tools/Probix/moduletest/ModuleTestSettings.h"

namespace ViewModel {
class IViewModel;
}

namespace YarleModuleTest {

class ModuleTests {
public:
    // Question and default in, the answer out; false when the operator cancels.
    using AskText = std::function<bool(const std::string& question, std::string& answer)>;
    // Strips a "Detector[key]." address from a command name and gives the detector it names
    // (null when none or when there is no address).
    using FindDetector = std::function<CVNQ::Detector*(std::string& name)>;

    explicit ModuleTests(std::wstring settingsPath);

    // GUI thread: takes the selected detector's pending lines into its run; the detector
    // becomes the current one. Completing a test evaluates it and saves it when set to.
    void Collect(ViewModel::IViewModel* model);
    // The operator's next button: starts (asking for the serial numbers), records the next
    // stage, or returns a completed test to its first stage.
    void Advance(const AskText& ask);
    void Cancel();
    // Flips one of the six switches (0 USB, 1 primary, 2 secondary, 3 modules, 4 auto save,
    // 5 raw data) and writes the configuration.
    void Toggle(int which);

    // The command server's thread; the reply stays untouched for commands not answered here.
    void OnRead(const std::string& name, std::string& reply, const FindDetector& find);
    void OnWrite(const std::string& name, const std::string& value, std::string& reply, const FindDetector& find);

    // A copy of what the screen draws, taken under the lock.
    struct View {
        bool hasRun = false;
        bool running = false, complete = false;
        uint64_t stageIndex = 0, failures = 0;
        float progress = 0;
        std::string stage;
        StageLimits limits;
        std::vector<std::string> moduleNames, stageNames;
        std::vector<std::vector<ModuleResult>> results;
        std::string resultsText;
    };
    View Snapshot();
    CVNQ::Detector* CurrentDetector();
    ModuleTestSettings Settings();
    // Whether a detector is still known: the current one may have gone since the last paint,
    // and a command is then answered for none.
    std::function<bool(CVNQ::Detector*)> Exists;
    // The local time of evaluations and saves (tests set it).
    std::tm (*clock)() = nullptr;

private:
    ModuleTestRun& RunOf(CVNQ::Detector* detector);
    // Resolves a command's run: the named detector, else (without an address) the current one.
    ModuleTestRun* Target(std::string& command, const FindDetector& find);
    void AutoSave(ModuleTestRun& run);
    std::string StageReply(const ModuleTestRun& run) const;

    std::wstring settingsPath_;
    std::mutex lock_;
    ModuleTestSettings settings_;
    std::map<CVNQ::Detector*, std::unique_ptr<ModuleTestRun>> runs_;
    CVNQ::Detector* current_ = nullptr;
    ModuleTestRun* currentRun_ = nullptr;
    DiodeLine line_;
};

}  // namespace YarleModuleTest
