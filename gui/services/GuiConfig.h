#pragma once
// The GUI configuration: one object of the process, made before anything else runs. It
// records the folder the program was started in (the configuration folder), creates the
// process's ini manager on it, holds the operator interface's settings of gui.ini,
// localui.ini and machine.ini, the user levels with their passwords and the validation users,
// and the program's version texts.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "IniManager/IniObserver.h"
#include "gui/services/Repository.h"

class CAccessItem;
class CWnd;
class IniFile;

class CGuiConfig final : public IniObserver {
public:
    // Fixes the folders only: the program folder of the running program file, the working
    // folder the current directory. Load reads the files.
    CGuiConfig();
    // Folders given (each with or without the trailing backslash); for tools and tests.
    CGuiConfig(std::wstring programFolder, std::wstring workingFolder);
    ~CGuiConfig();
    CGuiConfig(const CGuiConfig&) = delete;
    CGuiConfig& operator=(const CGuiConfig&) = delete;

    // The current folder at start, with a trailing backslash.
    const std::wstring& GetConfigFolder() const { return configFolder_; }
    const std::wstring& GetWorkingFolder() const { return configFolder_; }
    // The folder of the running program, with a trailing backslash.
    const std::wstring& GetProgramFolder() const { return programFolder_; }
    const std::wstring& GetLogFolder() const { return logFolder_; }
    const std::wstring& GetProductPhotoFolder() const { return photoFolder_; }
    // The standard setups file of the create panel: gui.ini [GuiSettings] StdSetupsFile,
    // relative to the configuration folder unless it starts with a separator; empty when the
    // value names a drive.
    std::wstring GetStdSetupsFile() const;

    // Opens the five files as their observer, reads the settings and writes gui.ini back, so
    // that a new gui.ini gets every written key; then reads localui.ini and machine.ini.
    // Once; later calls do nothing.
    void Load();
    bool IsLoaded() const { return gui_ != nullptr; }
    // gui.ini was there but could not be read whole: it is never written over, and every level
    // above level 0 stays closed until it is mended.
    bool IsGuiIniDamaged() const { return guiDamaged_; }
    const std::wstring& GetGuiIniPath() const { return guiPath_; }
    void ReadSettings();
    // The changeable settings into gui.ini, saved without notification.
    bool WriteSettings();
    // At shut-down: WriteSettings, ProductSwitchMode into localui.ini, then every file
    // released.
    void SaveAndRelease();
    void ReadMachineValues();
    void ReadProductSwitchMode();
    void OnIniFileChanged(IniFile* file, void* context) override;

    // ---- user levels ----------------------------------------------------------------------
    // 0 member of production, 1 production technician, 2 member of QS, 3 service technician.
    int GetUserLevel() const { return userLevel_.load(); }
    // Stores the level and tells the program's windows whether keyboard shortcuts are on.
    void SetUserLevel(int level);
    std::wstring GetUserLevelName(int level) const;
    void SetUserLevelName(int level, const std::wstring& name);
    std::wstring GetUserLevelKey(int level) const;
    // Passwords are kept protected; nothing hands them back, they are only checked.
    void SetUserLevelPassword(int level, const std::wstring& password);
    // A level above 0 without a stored password is closed: no typed text enters it.
    bool CheckUserLevelPassword(int level, const std::wstring& typed) const;
    bool IsUserLevelClosed(int level) const;
    // Which levels are closed, and why, into the log.
    void LogUserLevelAccess() const;
    // Sets the level's password and saves gui.ini; false (nothing changed on disk) when the
    // password is empty, gui.ini is damaged or cannot be saved.
    bool StoreUserLevelPassword(int level, const std::wstring& password);
    // index 0 or 1; an empty text unsets it. An unset master password admits nothing.
    void SetMasterPassword(int index, const std::wstring& password);
    bool CheckMasterPassword(int index, const std::wstring& typed) const;
    // The generator board page's access code ([Users] GENERATOR_BOARD_PW, kept protected);
    // unset, it admits nobody.
    bool CheckGeneratorBoardCode(const std::wstring& typed) const;
    bool HasValidationUserNames() const;
    bool HasValidationPasswords() const;
    bool CheckValidationUser(const std::wstring& name, const std::wstring& password) const;
    int GetValidationUserCount() const { return static_cast<int>(validationUsers_.size()); }
    // Replaces the validation users in memory (name, password); passwords kept protected.
    void SetValidationUsers(const std::vector<std::pair<std::wstring, std::wstring>>& users);
    // Balloon messages ask for a password only when one is configured.
    bool HasBalloonPassword() const { return !settings_.balloonPassword.empty(); }
    bool CheckBalloonPassword(const std::wstring& typed) const;

    // ---- language packs -------------------------------------------------------------------
    // The program's own language first, then that of every pack beside the program file whose
    // version equals the program's.
    void FindLanguageDlls();
    // Makes the pack of the configured language the source of every later resource; true when
    // the program's own language is in use or the pack was loaded.
    bool LoadLanguage();
    const std::vector<uint16_t>& GetAvailableLanguages() const { return languages_; }
    // The language whose resources are in use.
    uint16_t GetLoadedLanguage() const { return loadedLanguage_; }
    // Its native name, else its name in the system language, else "%u - ???".
    std::wstring GetLanguageName(uint16_t language) const;
    std::wstring GetProgramVersionText() const { return GetFileVersionString(4); }
    static constexpr uint16_t kProgramLanguage = 1033;

    std::wstring GetBuildString() const;
    // When the program was built: "%02d%02d%02d-%02d%02d" of year, month, day, hour, minute.
    std::wstring GetBuildStamp() const;
    // The same of a compiler's date ("Mar  3 2021") and time ("09:05:00").
    static std::wstring FormatBuildStamp(const char* date, const char* time);
    // What the system information tells of the machine, when it has its I/O board object.
    struct MachineFacts {
        std::wstring modelName;
        bool demo = false;  // no board hardware found
        std::wstring serialNumber;
        int iobGeneration = 0;  // 0: unknown
        std::wstring tavoFirmware;
    };
    // The machine, software and firmware block; every value not known reads "n/a".
    std::wstring GetSystemInfoText(const MachineFacts* machine) const;
    // "%d.%d.%d" (3 parts) or "%d.%d.%d.%d" (4 parts).
    std::wstring GetFileVersionString(int parts) const;
    std::wstring GetProgramVersion() const { return GetFileVersionString(4); }
    // The board library's file version from the version record it carries, "%s.%s.%s" of the
    // first three parts; "n/a" when the library or its record cannot be read.
    std::wstring GetBoardLibraryVersion() const { return LibraryFileVersion(L"KXTavoAcq.dll"); }
    static std::wstring LibraryFileVersion(std::wstring_view library);

    struct Reminder {
        bool enabled = false;
        int timeout = 90;  // minutes
        int outputSignal = 0;
    };
    // What the panels, documents, frames and views read.
    struct Settings {
        uint16_t language = 1033;
        bool showJustRejectImages = false;
        bool saveRejectImages = false;
        int repositoryKeepingTime = 7;  // days
        bool showProductPhoto = true;
        int showImageType = 0;
        int showTitleType = 0;
        std::wstring imgFormat = L"png";
        int reportImageWidth = 720;
        int reportImageHeight = 540;
        bool conveyorLeftToRight = true;
        bool autoPrintReport = false;
        bool normalizeAfterProductChange = false;
        bool normalizeAfterShiftEnd = false;
        std::wstring balloonPassword;  // as the file holds it: plain or protected
        int autoLogoffTimeout = 5;     // minutes
        int validationTimeout = 5;     // minutes
        int productSwitchMode = 0;
        bool flipFrames = true;
        bool showPassesRate = false;
        bool showRejectRate = false;
        bool enterChargeNumber = false;
        bool swapValidationButton = false;
        bool bottomAlignedControls = false;
        bool customOutputEnabled = false;
        std::wstring customOutputMessage;
        int customOutputSignal = 0;
        int customOutputDuration = 5;  // seconds
        bool showDisplayInfos = true;
        bool clearBarcodeBuffersButton = false;
        bool gatewayWebpageEnabled = false;
        std::wstring gatewayWebpageUrl;
        bool chickenOptionEnabled = false;
        int chickenDisplayMode = 2;
        std::wstring passesTitle;
        std::wstring rejectsTitle;
        int machineType = 0;
        int parkedAutoLogoffTimeout = -1;                                    // -1: nothing parked
        std::vector<std::pair<std::wstring, std::wstring>> supportContacts;  // name, phone
        Reminder validationReminder;
        bool saveValidationImages = false;
        std::wstring validationImageDirectory = L"d:\\ValidationImages";
        Reminder calibrationReminder;
        bool rejectQueueManualMode = false;
        bool exportEnabled = false;
        std::wstring exportDirectory;
        int exportInterval = 0;
        std::wstring uuid;  // the installation's
        std::wstring stdSetupsFile = L"Import\\StdSetups.kzr";
        // The info panel's viewer of the log and data files; empty: the program's own.
        std::wstring textViewer;
    };
    using DocSettings = Settings;
    Settings& GetSettings() { return settings_; }
    const Settings& GetSettings() const { return settings_; }
    Settings& GetDocSettings() { return settings_; }

    // The installation's UUID from gui.ini, created there on first start (and saved) when
    // missing.
    std::wstring EnsureMachineUuid();
    void SetShowJustRejectImages(bool on) { settings_.showJustRejectImages = on; }
    bool GetShowJustRejectImages() const { return settings_.showJustRejectImages; }
    void SetShowTitleType(int type) { settings_.showTitleType = type; }
    void SetShowDisplayInfos(bool on) { settings_.showDisplayInfos = on; }
    void SetProductSwitchMode(int mode) { settings_.productSwitchMode = mode; }
    // Stored in gui.ini at once.
    void SetSaveValidationImages(bool on);
    uint16_t GetLanguage() const { return settings_.language; }
    bool IsGatewayWebpageEnabled() const { return settings_.gatewayWebpageEnabled; }
    std::wstring GetGatewayWebpageURL() const { return settings_.gatewayWebpageUrl; }
    std::wstring GetCustomOutputMessage() const { return settings_.customOutputMessage; }
    std::wstring GetPassesTitle() const { return settings_.passesTitle; }
    std::wstring GetRejectsTitle() const { return settings_.rejectsTitle; }
    std::wstring GetValidationImageDirectory() const { return settings_.validationImageDirectory; }
    std::wstring GetImageFormat() const { return settings_.imgFormat; }
    std::wstring GetExportDirectory() const { return settings_.exportDirectory; }
    std::vector<std::pair<std::wstring, std::wstring>> GetSupportContacts() const {
        return settings_.supportContacts;
    }

    static constexpr int kMaxValidationUsers = 32;

    // ---- automatic image saving -----------------------------------------------------------
    // The [SaveImage] entries of the main ini file, in key order; read by Load and again
    // whenever the file changes.
    void ReadSaveImageSettings();
    std::vector<SaveImageEntry> GetSaveImageEntries() const;

    // ---- access rights per control --------------------------------------------------------
    // One entry per panel (by dialog id): its registered controls, in registration order.
    struct AccessEntry {
        std::vector<CAccessItem*> controls;
        CWnd* panel = nullptr;
        std::wstring text;
    };
    // Registers a touch control of the panel with its rights per level (0 shown, 1 disabled,
    // 2 hidden, 3 left to the panel); access.ini's stored rights win over the defaults. An
    // unknown control id, or a control that is no touch control, is not registered.
    void RegisterControlAccess(CWnd* panel, int dialogId, int controlId, int right0, int right1,
                               int right2, int right3, int helpTextId);
    // Applies the current level's rights to the panel's registered controls.
    void ApplyAccessRights(int dialogId);
    // Every registered control's rights into access.ini, saved without notification.
    void WriteAccessRights();
    const std::map<int, AccessEntry>& GetAccessRegistry() const { return accessRegistry_; }

private:
    struct UserLevel {
        std::wstring name;
        std::wstring key;
        std::wstring password;  // protected, or empty
    };
    struct ValidationUser {
        std::wstring section;  // the [ValidationUser] key naming the entry's section
        std::wstring name;
        std::wstring password;  // protected, or empty
    };
    void ReadUuid();
    void ReadUsers();
    void WriteUsers();
    IniFile* OpenObserved(const std::wstring& path);

    std::wstring configFolder_;
    std::wstring programFolder_;
    std::wstring logFolder_;
    std::wstring photoFolder_;
    std::atomic<int> userLevel_{0};
    bool guiDamaged_ = false;
    Settings settings_;
    UserLevel levels_[4];
    std::vector<ValidationUser> validationUsers_;
    std::wstring masterPasswords_[2];  // protected, or empty (unset)
    std::wstring generatorBoardCode_;  // protected, or empty (unset)
    std::wstring guiPath_, accessPath_, mainPath_, localPath_, machinePath_;
    IniFile* gui_ = nullptr;
    IniFile* access_ = nullptr;
    IniFile* main_ = nullptr;
    IniFile* local_ = nullptr;
    IniFile* machine_ = nullptr;
    std::map<int, AccessEntry> accessRegistry_;
    std::vector<uint16_t> languages_;
    // The entries are read on the GUI thread and replaced by a change notice.
    mutable std::mutex saveImageLock_;
    std::vector<SaveImageEntry> saveImageEntries_;
    uint16_t loadedLanguage_ = kProgramLanguage;
};

// The process's GUI configuration, created on first use.
CGuiConfig& GetGuiConfig();

// True unless the Build string is longer than three characters and ends in "tag"; without
// argument, gui.ini's Build string.
bool IsDevelopmentBuild(const std::wstring& build);
bool IsDevelopmentBuild();
