#include "tools/Probix/moduletest/ModuleTests.h"

#include <cstdio>

#include "platform/text/Text.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/utils/AppUtils.h"

namespace YarleModuleTest {

namespace {

const std::string Command = "ZAZUZOVER";

bool HasAddress(const std::string& name) {
    const size_t open = name.find("etector[");
    return open != std::string::npos && name.find(']', open + 8) != std::string::npos;
}

// Back to waiting at the first stage. A completed run also drops its "LINEARITY" entry, so
// that recording the stages again without a restart ends in a new evaluation.
void ToFirstStage(ModuleTestRun& run) {
    run.running = false;
    run.stageIndex = 0;
    if (run.stageNames.size() > run.rawLines.size()) {
        run.stageNames.resize(run.rawLines.size());
        run.moduleResults.resize(run.rawLines.size());
    }
}

}  // namespace

ModuleTests::ModuleTests(std::wstring settingsPath) : settingsPath_(std::move(settingsPath)) {
    settings_.Load(settingsPath_);
}

ModuleTestRun& ModuleTests::RunOf(CVNQ::Detector* detector) {
    std::unique_ptr<ModuleTestRun>& run = runs_[detector];
    if (!run) run = std::make_unique<ModuleTestRun>(settings_, detector);
    run->clock = clock;
    return *run;
}

void ModuleTests::Collect(ViewModel::IViewModel* model) {
    if (!model) return;
    CVNQ::Detector* detector = model->GetSelectedDetector();
    if (!detector) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        current_ = detector;
        currentRun_ = &RunOf(detector);
    }
    bool completed = false;
    model->TakeLines(detector, this, line_, [&](const DiodeLine& line) {
        std::lock_guard<std::mutex> hold(lock_);
        if (currentRun_->Record(line.diodes)) completed = true;
    });
    if (!completed) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (settings_.AutoSaveResults) AutoSave(*currentRun_);
}

void ModuleTests::AutoSave(ModuleTestRun& run) {
    const std::tm now = clock ? clock() : LocalTimeNow();
    const std::string folder = Utils::DetectorDocumentsFolder(run.detector->Info.Name);
    if (folder.empty()) return;
    const std::string stamp = FileStamp(now);
    WriteTextFile(plat::Utf8ToWide(folder + "/MODULE TEST RESULTS " + stamp + ".csv"), run.resultsText);
    if (settings_.SaveRawData) run.WriteRawData(plat::Utf8ToWide(folder + "/MODULE TEST RAWDATA " + stamp + ".csv"));
}

void ModuleTests::Advance(const AskText& ask) {
    ModuleTestRun* run = nullptr;
    size_t modules = 0;
    ModuleTestSettings s;
    {
        std::lock_guard<std::mutex> hold(lock_);
        run = currentRun_;
        if (!run || run->running) return;
        if (run->Complete()) {
            ToFirstStage(*run);
            return;
        }
        if (run->stageIndex > 0) {
            run->linesCollected = 0;
            run->running = true;
            return;
        }
        run->Start();
        modules = run->moduleNames.size();
        s = settings_;
    }
    // The questions run without the lock: the screen keeps recording meanwhile.
    struct Question {
        bool on;
        std::string text, answer;
        std::string* target;
        size_t module;
    };
    std::vector<Question> questions{
            {s.IncludeUSBBoardSerialNumber, "Enter USB board serial number", "USB1", &run->usbBoardSerial, 0},
            {s.IncludePrimaryBoardSerialNumber, "Enter primary board serial number", "PRI1", &run->primaryBoardSerial, 0},
            {s.IncludeSecondaryBoardSerialNumber, "Enter secondary board serial number", "SEC1",
             &run->secondaryBoardSerial, 0}};
    for (size_t m = 1; s.IncludeModuleSerialNumbers && m <= modules; ++m)
        questions.push_back({true, "Enter module " + std::to_string(m) + " serial number", "Pos " + std::to_string(m),
                             nullptr, m});
    for (Question& q : questions) {
        if (!q.on) continue;
        const bool answered = ask && ask(q.text, q.answer);
        std::lock_guard<std::mutex> hold(lock_);
        if (!answered) {
            ToFirstStage(*run);
            return;
        }
        if (q.target)
            *q.target = q.answer;
        else if (q.module - 1 < run->moduleNames.size())
            run->moduleNames[q.module - 1] = q.answer;
    }
}

void ModuleTests::Cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    if (currentRun_ && (currentRun_->running || currentRun_->stageIndex > 0) && !currentRun_->Complete())
        ToFirstStage(*currentRun_);
}

void ModuleTests::Toggle(int which) {
    std::lock_guard<std::mutex> hold(lock_);
    bool* flags[] = {&settings_.IncludeUSBBoardSerialNumber, &settings_.IncludePrimaryBoardSerialNumber,
                     &settings_.IncludeSecondaryBoardSerialNumber, &settings_.IncludeModuleSerialNumbers,
                     &settings_.AutoSaveResults, &settings_.SaveRawData};
    if (which < 0 || which >= 6) return;
    *flags[which] = !*flags[which];
    settings_.Save(settingsPath_);
}

ModuleTestRun* ModuleTests::Target(std::string& command, const FindDetector& find) {
    CVNQ::Detector* detector = nullptr;
    if (HasAddress(command)) {
        // A named detector that is not there is not answered for another one.
        detector = find ? find(command) : nullptr;
        if (!detector) return nullptr;
    } else {
        detector = current_;
        if (detector && Exists && !Exists(detector)) detector = nullptr;
    }
    if (!detector) return nullptr;
    ModuleTestRun& run = RunOf(detector);
    return command == Command ? &run : nullptr;
}

std::string ModuleTests::StageReply(const ModuleTestRun& run) const {
    if (run.Complete()) return "COMPLETE,COMPLETE,0";
    return run.stageNames[run.stageIndex] + ",WAITING,0";
}

void ModuleTests::OnRead(const std::string& name, std::string& reply, const FindDetector& find) {
    std::string command = name;
    std::lock_guard<std::mutex> hold(lock_);
    ModuleTestRun* run = Target(command, find);
    if (!run) return;
    if (run->Complete()) {
        reply = name + "=COMPLETE,COMPLETE,100," + run->resultsText;
        return;
    }
    char progress[32];
    std::snprintf(progress, sizeof progress, "%.0f", double(run->Progress() * 100.0f));
    reply = name + "=" + run->stageNames[run->stageIndex] + (run->running ? ",RUNNING," : ",WAITING,") + progress;
}

void ModuleTests::OnWrite(const std::string& name, const std::string& value, std::string& reply,
                          const FindDetector& find) {
    std::string command = name;
    std::lock_guard<std::mutex> hold(lock_);
    ModuleTestRun* run = Target(command, find);
    if (!run) return;
    if (value == "start") {
        run->Start();
        reply = name + "=" + run->stageNames[run->stageIndex];
    } else if (value == "stop") {
        ToFirstStage(*run);
        reply = name + "=" + StageReply(*run);
    } else if (value == "next") {
        if (!run->running) {
            if (!run->Complete()) {
                run->linesCollected = 0;
                run->running = true;
            } else {
                ToFirstStage(*run);
            }
        }
        reply = name + "=" + StageReply(*run);
    }
}

ModuleTests::View ModuleTests::Snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    View v;
    if (!currentRun_) return v;
    const ModuleTestRun& r = *currentRun_;
    v.hasRun = true;
    v.running = r.running;
    v.complete = r.Complete();
    v.stageIndex = r.stageIndex;
    v.failures = r.failures;
    v.progress = r.Progress();
    if (!v.complete) {
        v.stage = r.stageNames[r.stageIndex];
        if (r.stageIndex < settings_.limits.size()) v.limits = settings_.limits[r.stageIndex];
    }
    v.moduleNames = r.moduleNames;
    v.stageNames = r.stageNames;
    if (v.complete) v.results = r.moduleResults;
    v.resultsText = r.resultsText;
    return v;
}

CVNQ::Detector* ModuleTests::CurrentDetector() {
    std::lock_guard<std::mutex> hold(lock_);
    return current_;
}

ModuleTestSettings ModuleTests::Settings() {
    std::lock_guard<std::mutex> hold(lock_);
    return settings_;
}

}  // namespace YarleModuleTest
