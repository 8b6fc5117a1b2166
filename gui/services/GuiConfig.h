#pragma once
// The GUI configuration: one object of the process, made before anything else runs. It
// records the folder the program was started in (the configuration folder), creates the
// process's ini manager on it, and keeps the user level and the program's version texts.
#include <atomic>
#include <string>

class CGuiConfig {
public:
    CGuiConfig();
    CGuiConfig(const CGuiConfig&) = delete;
    CGuiConfig& operator=(const CGuiConfig&) = delete;

    // The current folder at start, with a trailing backslash.
    const std::wstring& GetConfigFolder() const { return configFolder_; }
    const std::wstring& GetWorkingFolder() const { return configFolder_; }
    // The folder of the running program, with a trailing backslash.
    const std::wstring& GetProgramFolder() const { return programFolder_; }

    // 0 member of production, 1 production technician, 2 member of QS, 3 service technician.
    int GetUserLevel() const { return userLevel_.load(); }
    void SetUserLevel(int level);
    std::wstring GetUserLevelName(int level) const;
    std::wstring GetUserLevelKey(int level) const;

    std::wstring GetBuildString() const;
    // "%d.%d.%d" (3 parts) or "%d.%d.%d.%d" (4 parts).
    std::wstring GetFileVersionString(int parts) const;
    std::wstring GetProgramVersion() const { return GetFileVersionString(4); }
    // The board library's file version; "n/a" (libraries here carry no version record).
    std::wstring GetBoardLibraryVersion() const { return L"n/a"; }

    // What the lane documents, image frames and views read: gui.ini [GuiSettings],
    // [RejectQueueMode], [ValidationImageDirectory]; machine.ini [Acquisition].
    struct DocSettings {
        bool showJustRejectImages = false;
        bool saveRejectImages = false;
        bool flipFrames = false;
        int showImageType = 0;
        bool showDisplayInfos = false;
        bool rejectQueueManualMode = false;
        bool conveyorLeftToRight = false;
        int productSwitchMode = 0;
        int autoLogoffTimeout = 0;  // minutes
        std::wstring validationImageDirectory = L"d:\\ValidationImages";
        std::wstring uuid;  // the installation's
    };
    // Reads the settings above: gui.ini lies in the program folder (as the start-up reads
    // it), machine.ini in the configuration folder.
    void ReadDocSettings();
    // The installation's UUID from gui.ini, created there on first start (and saved) when
    // missing; also kept in the doc settings.
    std::wstring EnsureMachineUuid();
    DocSettings& GetDocSettings() { return docSettings_; }
    // Stores the option in gui.ini.
    void SetShowJustRejectImages(bool on);
    bool GetShowJustRejectImages() const { return docSettings_.showJustRejectImages; }
    std::wstring GetValidationImageDirectory() const {
        return docSettings_.validationImageDirectory;
    }

private:
    std::wstring configFolder_;
    std::wstring programFolder_;
    std::atomic<int> userLevel_{0};
    DocSettings docSettings_;
};

// The process's GUI configuration, created on first use.
CGuiConfig& GetGuiConfig();
