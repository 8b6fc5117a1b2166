#pragma once
// Recorded line files played back as detectors: every "CSV Data Log" or "DET" file loaded
// becomes one detector that replays its lines in an endless loop, about ten lines every 10 ms,
// so each panel works on data taken elsewhere. The dialogs are the application's; it hands
// them in through Prompts (the desktop's are in tools/Probix/panels/CSVDesktopPrompts.h).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/Probix/access/Detector.h"

namespace CSV {

// The dialog answers (the message box's Yes, No and Cancel).
inline constexpr int AnswerYes = 6, AnswerNo = 7, AnswerCancel = 2;
// The open dialog's filters, first and second.
inline constexpr int FilterCsvDataLog = 1, FilterDet = 2;

struct Prompts {
    // "Open CSV Data Log": false when cancelled; the chosen filter by its number.
    std::function<bool(std::wstring& fileName, int& filter)> OpenFile;
    // "Load section '%s'?": AnswerYes, AnswerNo or AnswerCancel. Unset: every section loads.
    std::function<int(const std::string& question)> AskSection;
    // An error box titled "Load CSV Data".
    std::function<void(const std::string& text)> ShowError;
};

struct Recording {
    uint64_t position = 0;
    std::vector<std::vector<uint16_t>> lines;
};

// A replay keeps at most this many lines and values (2 bytes each) in memory; a longer file
// loads its first part, with a line naming the file and the bound.
inline constexpr size_t MaxReplayLines = 1000000;
inline constexpr uint64_t MaxReplayValues = uint64_t(1) << 27;  // 256 MiB of values
// A "DET" file's description text (the detector's XML) at most 1 MiB: a longer one is no
// detector file.
inline constexpr size_t MaxDescriptionBytes = size_t(1) << 20;

// What a file holds: the description text and its lines. False when it is no detector file.
bool ReadCsvDataLog(const std::wstring& path,
                    const std::function<int(const std::string&)>& askSection,
                    std::string& description, std::vector<std::vector<uint16_t>>& lines);
bool ReadDetFile(const std::wstring& path, std::string& description,
                 std::vector<std::vector<uint16_t>>& lines);

class Interface : public CVNQ::IInterface {
public:
    static constexpr const char* InvalidFile = "This doesnt appear to be a valid detector file";

    explicit Interface(CVNQ::DataSink* sink, std::string name = "CSV");
    ~Interface() override;

    std::string SendCommand(CVNQ::Detector*, const std::string&) override {
        return "NOT SUPPORTED";
    }
    void ReadConfiguration(CVNQ::Detector*) override {}
    std::string GetDetectorName(CVNQ::Detector*) override { return "Detector"; }
    void SetScanRate(CVNQ::Detector*, unsigned) override {}
    unsigned GetScanRate(CVNQ::Detector*) override { return 0; }
    void SetExposureTime(CVNQ::Detector*, unsigned) override {}
    unsigned GetExposureTime(CVNQ::Detector*) override { return 0; }
    void SetMode(CVNQ::Detector*, unsigned) override {}
    unsigned GetMode(CVNQ::Detector*) override { return 0; }
    void SetScanning(CVNQ::Detector*, bool) override {}
    void SetState(CVNQ::Detector*, int) override {}

    bool OpenInterface() override;
    void CloseInterface() override;
    bool IsConnected(CVNQ::Detector* detector) override { return Holds(detector); }
    bool Connect(CVNQ::Detector*) override { return false; }
    void Disconnect(CVNQ::Detector*) override {}
    bool RemoveDetector(CVNQ::Detector* detector) override;
    void ScanForDetectors() override {}
    unsigned GetLineSize(CVNQ::Detector*) override { return 0; }
    unsigned GetLineErrors(CVNQ::Detector*) override { return 0; }
    bool ConfigureDetector(CVNQ::Detector*, void*) override { return false; }
    std::string GetInterfaceInfo() override;
    std::string GetAddress(CVNQ::Detector* detector) override;
    bool CanAddDetector() override { return true; }
    bool CanScanForDetectors() override { return false; }
    bool SettingsAreAdjustable() override { return false; }
    void PromptAddDetector() override;

    // Loads one file as the chosen filter reads it; the new detector, or null after the error
    // was shown.
    CVNQ::Detector* LoadRecording(const std::wstring& fileName, int filter);

    Prompts Prompt;

private:
    void ReplayLoop();

    std::mutex replayLock_;
    std::condition_variable wake_;
    bool running_ = false;
    std::thread replayThread_;
    std::map<CVNQ::Detector*, Recording> recordings_;
    // Taken out of the list but perhaps still pointed at by the view model: freed at the end.
    std::vector<CVNQ::Detector*> removed_;
};

}  // namespace CSV
