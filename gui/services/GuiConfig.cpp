/*
 * Holds the program's settings in memory and keeps them in step with five ini files, two beside
 * the program and three in the working folder. The constructor only works out paths and defaults;
 * Load opens the files with this object as observer, and from then on OnIniFileChanged reads all
 * but access.ini again when they change. The same object checks the passwords, keeps a registry of
 * controls with one right per user level, and finds and loads the language packs. A gui.ini that
 * could not be read whole sets guiDamaged_, which stops all writing to it and closes the levels
 * above 0. SaveAndRelease ends the cycle: it saves, gives the files back and clears the file
 * pointers that the other methods test.
 */
#include "gui/services/GuiConfig.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/controls/AccessItem.h"
#include "gui/services/StoredPassword.h"
#include "platform/file/File.h"
#include "platform/module/FileVersion.h"
#include "platform/module/Module.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ResourceFile.h"
#include "platform/ui/Wnd.h"

namespace {

// The program's version resource.
constexpr int kVersion[4] = {4, 0, 0, 1};
// IsDevelopmentBuild looks at the last three characters: a longer text ending in "tag" is no
// development build, while "dev" counts as one.
constexpr wchar_t kBuild[] = L"dev";

constexpr wchar_t kGui[] = L"GuiSettings";
constexpr wchar_t kUsers[] = L"Users";
constexpr wchar_t kValidationUser[] = L"ValidationUser";
// The service level's two master passwords; installation settings, never built in.
constexpr const wchar_t* kMasterKeys[2] = {L"UL_SERVICE_MASTER1_PW", L"UL_SERVICE_MASTER2_PW"};
// The access code of the generator board page's identification write.
constexpr const wchar_t* kGeneratorBoardKey = L"GENERATOR_BOARD_PW";
// The program file's name: packs beside it are named after it.
constexpr wchar_t kProgramName[] = L"Tessaro";
// The configuration whose access registry hears of controls that go (the process has one).
CGuiConfig* g_registryOwner = nullptr;
constexpr wchar_t kGatewayUrl[] = L"http://localhost/gateway.html";

// An empty folder becomes a lone backslash, which means the root. Callers that want "no folder" to
// stay empty must test for it first, as ReadSaveImageSettings does. A trailing forward slash is
// not recognised and gets a backslash after it.
std::wstring WithBackslash(std::wstring folder) {
    if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

std::wstring RunningProgramFolder() {
    const std::string path = plat::ProgramPath();
    if (path.empty()) return L"";
    std::wstring wide = plat::Utf8ToWide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return WithBackslash(plat::DirectoryOf(wide));
}

// The value in memory serves as the default, so a key missing from the file leaves the setting as
// it is. Any number other than 0 counts as true.
bool ReadFlag(const IniFile& ini, const wchar_t* section, const wchar_t* key, bool current) {
    return ini.ReadInt(section, key, current ? 1 : 0) != 0;
}

void WriteFlag(IniFile& ini, const wchar_t* section, const wchar_t* key, bool value) {
    ini.WriteString(section, key, value ? L"1" : L"0", true);
}

void WriteNumber(IniFile& ini, const wchar_t* section, const wchar_t* key, int value) {
    ini.WriteString(section, key, std::to_wstring(value), true);
}

// Only these picture formats are written; a few common spellings are mapped to them.
std::wstring NormalizedImageFormat(std::wstring format) {
    // The comparison is exact, so case matters: "jpg" becomes "jpeg", but "JPG" matches nothing
    // and ends as "png". WriteSettings stores the result, so the file then holds the mapped
    // spelling.
    if (format == L"jpg") format = L"jpeg";
    if (format == L"tif") format = L"tiff";
    for (const wchar_t* known : {L"bmp", L"jpeg", L"gif", L"tiff", L"png"})
        if (format == known) return format;
    return L"png";
}

// The defaults here are fixed, not the values in memory: removing a key from the file turns the
// reminder off, or puts its timeout back to 90, at the next read.
void ReadReminder(const IniFile& ini, const wchar_t* section, CGuiConfig::Reminder& reminder) {
    reminder.enabled = ini.ReadInt(section, L"Enabled", 0) != 0;
    reminder.timeout = ini.ReadInt(section, L"Timeout", 90);
    reminder.outputSignal = ini.ReadInt(section, L"OutputSignal", 0);
}

void WriteReminder(IniFile& ini, const wchar_t* section, const CGuiConfig::Reminder& reminder) {
    WriteFlag(ini, section, L"Enabled", reminder.enabled);
    WriteNumber(ini, section, L"Timeout", reminder.timeout);
    WriteNumber(ini, section, L"OutputSignal", reminder.outputSignal);
}

}  // namespace

CGuiConfig::CGuiConfig() : CGuiConfig(RunningProgramFolder(), plat::GetCurrentDirectory()) {}

// The log and photo folders are built from configFolder_, because the parameter has already been
// moved from. Members are initialised in the order of their declaration, so configFolder_ must
// stay declared before both of them.
CGuiConfig::CGuiConfig(std::wstring programFolder, std::wstring workingFolder)
    : configFolder_(WithBackslash(std::move(workingFolder))),
      programFolder_(WithBackslash(std::move(programFolder))), logFolder_(configFolder_ + L"log"),
      photoFolder_(configFolder_ + L"ProductPhotos") {
    static const wchar_t* const kNames[] = {L"Member of Production", L"Production Technician",
                                            L"Member of QS", L"Service Technician"};
    static const wchar_t* const kKeys[] = {L"UL_PM", L"UL_PT", L"UL_QS", L"UL_SERVICE"};
    // The key is the stem of the level's entries in the [Users] section: "UL_PT" gives UL_PT_NM
    // for the name and UL_PT_PW for the password. The password starts empty, which keeps the
    // levels 1 to 3 closed until one is read or set.
    for (int i = 0; i < 4; ++i) levels_[i] = {kNames[i], kKeys[i], L""};
    settings_.gatewayWebpageUrl = kGatewayUrl;
    settings_.passesTitle = L"Bonefree";
    settings_.rejectsTitle = L"Out of Bounds";
    guiPath_ = programFolder_ + L"gui.ini";
    accessPath_ = programFolder_ + L"access.ini";
    mainPath_ = configFolder_ + L"tessaro.ini";
    localPath_ = configFolder_ + L"localui.ini";
    machinePath_ = configFolder_ + L"machine.ini";
    GetIniManager(configFolder_);
}

CGuiConfig::~CGuiConfig() {
    // The hook captured this object, so it must be gone before the registry is. A hook that
    // another configuration has installed since then is left alone.
    if (g_registryOwner == this) {
        touch::SetAccessItemGoneHook(nullptr);
        g_registryOwner = nullptr;
    }
    // Files still held at exit (no SaveAndRelease ran) go back without being saved.
    if (IniManager* manager = GetIniManager(); manager && gui_) {
        // SaveAndRelease sets gui_ to null, so after it the test above fails and no file is
        // released twice.
        for (const std::wstring* path :
             {&guiPath_, &accessPath_, &localPath_, &machinePath_, &mainPath_})
            manager->ReleaseFile(*path, this);
    }
}

// Passing this object as the observer is what leads to OnIniFileChanged being called. The result
// is null when there is no ini manager, so callers must test it.
IniFile* CGuiConfig::OpenObserved(const std::wstring& path) {
    IniManager* manager = GetIniManager();
    return manager ? manager->OpenFile(path, this) : nullptr;
}

void CGuiConfig::Load() {
    // A second call does nothing while the files are held. After SaveAndRelease the pointer is
    // null again and the files can be loaded anew.
    if (gui_) return;
    plat::CreateDirectories(photoFolder_);  // a failure is of no consequence here
    gui_ = OpenObserved(guiPath_);
    access_ = OpenObserved(accessPath_);
    if (!gui_ || !access_) {
        TraceText("CGuiConfig: cannot open gui.ini or access.ini");
        return;
    }
    gui_->Reload();
    // Must be known before ReadSettings and WriteSettings run: both can write gui.ini, and this
    // flag is what holds them back from writing over a file that was only partly read.
    guiDamaged_ = gui_->LastReadFailed();
    if (guiDamaged_)
        TraceFormat(L"ERROR: CGuiConfig: '%s' could not be read whole: it is not written, and "
                    L"the user levels above '%s' stay closed until it is mended",
                    guiPath_.c_str(), levels_[0].name.c_str());
    access_->Reload();
    // These three may stay null without stopping the load; each method that uses them tests its
    // pointer and otherwise keeps the defaults.
    main_ = OpenObserved(mainPath_);
    local_ = OpenObserved(localPath_);
    machine_ = OpenObserved(machinePath_);
    // Read once ahead of ReadSettings, which compares the file's value with the one in memory and
    // asks for a restart when they differ. Without this line a stored 1 would differ from the
    // initial value at each start if that is false, and raise the event although the program has
    // only just started.
    settings_.swapValidationButton = gui_->ReadInt(kGui, L"SwapValidationButton", 0) != 0;
    settings_.bottomAlignedControls = gui_->ReadInt(kGui, L"BottomAlignedControls", 0) != 0;
    ReadSettings();
    // Writing straight after reading puts the defaults of missing keys into the file, and also the
    // stored form of passwords that ReadUsers has passed through ProtectIfPlain.
    WriteSettings();
    ReadProductSwitchMode();
    ReadMachineValues();
    ReadSaveImageSettings();
}

// Each key of [SaveImage] is the name of another section, which holds that entry's values. The
// list is built aside and replaces the old one in a single step, so entries removed from the file
// vanish and no reader sees a half-filled list.
void CGuiConfig::ReadSaveImageSettings() {
    if (!main_) return;
    std::vector<SaveImageEntry> entries;
    // A folder ends in a separator; either kind counts.
    const auto withBackslash = [](std::wstring text) {
        // The cut comes before the separator is added, so a text of 300 characters becomes 259
        // and, with its backslash, 260 at most.
        if (text.size() > 259) text.resize(259);
        // An empty text has to stay empty here, since WithBackslash would turn it into the root
        // folder.
        return text.empty() || text.back() == L'/' ? text : WithBackslash(std::move(text));
    };
    const int n = main_->GetKeyCount(L"SaveImage");
    for (int i = 0; i < n; ++i) {
        const wchar_t* key = main_->GetKeyName(L"SaveImage", i);
        if (!key) continue;
        const std::wstring section = key;
        SaveImageEntry entry;
        entry.enabled = main_->ReadInt(section, L"Enabled", 1);
        entry.noRead = main_->ReadString(section, L"BarcodeNoReadString", L"");
        entry.rejectBank = main_->ReadInt(section, L"RejectBank", 0);
        entry.imageName = main_->ReadInt(section, L"ImageName", 0);
        entry.directory = withBackslash(main_->ReadString(section, L"ImageDirectoryName", L""));
        entry.path = withBackslash(main_->ReadString(section, L"Path", L""));
        entries.push_back(std::move(entry));
    }
    // The lock is held just for the move, not while the ini file is read, so GetSaveImageEntries
    // waits only briefly.
    std::lock_guard lock(saveImageLock_);
    saveImageEntries_ = std::move(entries);
}

std::vector<SaveImageEntry> CGuiConfig::GetSaveImageEntries() const {
    // The copy is made while the lock is held, so the caller can go through its own list even if a
    // changed tessaro.ini replaces the member meanwhile.
    std::lock_guard lock(saveImageLock_);
    return saveImageEntries_;
}

// A plain name is taken relative to the working folder, a path with a leading slash or backslash
// is returned unchanged, and a drive path gives an empty result with a warning. For example,
// "std\a.ini" becomes configFolder_ + "std\a.ini", while "D:\a.ini" gives "". Callers must
// therefore take an empty result as "no standard setups".
std::wstring CGuiConfig::GetStdSetupsFile() const {
    const std::wstring& value = settings_.stdSetupsFile;
    if (value.empty()) return value;
    if (value.size() > 1 && value[1] == L':') {
        TraceFormat(L"WARNING: CGuiConfig: StdSetupsFile '%s' names a drive; no standard setups",
                    value.c_str());
        return std::wstring();
    }
    if (value[0] == L'\\' || value[0] == L'/') return value;
    return configFolder_ + value;
}

// Uses gui_ without testing it, so the caller must have opened the file. A UUID is generated only
// when the file has none, and is written at once so that the next start finds the same one.
void CGuiConfig::ReadUuid() {
    std::wstring text = gui_->ReadString(kGui, L"UUID", L"");
    if (text.empty()) {
        uuid_t id;
        uuid_generate(id);
        // The text form of a UUID has 36 characters, and uuid_unparse_lower adds the terminating
        // zero.
        char buffer[37];
        uuid_unparse_lower(id, buffer);
        text = plat::Utf8ToWide(buffer);
        gui_->WriteString(kGui, L"UUID", text, true);
        // With a damaged file the new UUID stays in memory only and is not saved.
        if (!guiDamaged_ && !gui_->WriteFile()) TraceText("CGuiConfig: Failed to write gui.ini");
    }
    settings_.uuid = text;
}

// Runs at load and again whenever gui.ini changes, so it must give the right result when repeated.
// Most [GuiSettings] values use the one in memory as default and survive a missing key; most
// values from the other sections have fixed defaults and fall back to them.
void CGuiConfig::ReadSettings() {
    if (!gui_) return;
    const IniFile& ini = *gui_;
    Settings& s = settings_;
    ReadUuid();
    s.language = static_cast<uint16_t>(ini.ReadInt(kGui, L"Language", s.language));
    s.showJustRejectImages = ReadFlag(ini, kGui, L"ShowJustRejectImages", s.showJustRejectImages);
    s.saveRejectImages = ReadFlag(ini, kGui, L"SaveRejectImages", s.saveRejectImages);
    s.showProductPhoto = ReadFlag(ini, kGui, L"ShowProductPhoto", s.showProductPhoto);
    s.showImageType = ini.ReadInt(kGui, L"ShowImageType", s.showImageType);
    s.showTitleType = ini.ReadInt(kGui, L"ShowTitleType", s.showTitleType);
    s.flipFrames = ReadFlag(ini, kGui, L"FlipFrames", s.flipFrames);
    s.repositoryKeepingTime = ini.ReadInt(kGui, L"RepositoryKeepingTime", s.repositoryKeepingTime);
    s.autoPrintReport = ReadFlag(ini, kGui, L"AutoPrintReport", s.autoPrintReport);
    s.normalizeAfterProductChange =
            ReadFlag(ini, kGui, L"NormalizeAfterProductChange", s.normalizeAfterProductChange);
    s.normalizeAfterShiftEnd =
            ReadFlag(ini, kGui, L"NormalizeAfterShiftEnd", s.normalizeAfterShiftEnd);
    s.balloonPassword = ini.ReadString(kGui, L"BalloonPassword", s.balloonPassword.c_str());
    s.autoLogoffTimeout = ini.ReadInt(kGui, L"AutoLogoffTimeout", s.autoLogoffTimeout);
    s.validationTimeout = ini.ReadInt(kGui, L"ValidationTimeout", s.validationTimeout);
    s.showPassesRate = ReadFlag(ini, kGui, L"ShowPassesRate", s.showPassesRate);
    s.showRejectRate = ReadFlag(ini, kGui, L"ShowRejectRate", s.showRejectRate);
    s.clearBarcodeBuffersButton =
            ReadFlag(ini, kGui, L"ClearBarcodeBuffersButton", s.clearBarcodeBuffersButton);
    s.enterChargeNumber = ReadFlag(ini, kGui, L"EnterChargeNumber", s.enterChargeNumber);
    const bool swap = ReadFlag(ini, kGui, L"SwapValidationButton", s.swapValidationButton);
    if (swap != s.swapValidationButton) {
        // Takes effect only after a restart, which the status bar asks for.
        s.swapValidationButton = swap;
        RaiseEvent(EVENT_RESTART_REQUIRED);
    } else {
        ClearEvent(EVENT_RESTART_REQUIRED);
    }
    s.bottomAlignedControls =
            ReadFlag(ini, kGui, L"BottomAlignedControls", s.bottomAlignedControls);

    s.customOutputEnabled = ini.ReadInt(L"CustomOutput", L"Enabled", 0) != 0;
    s.customOutputMessage = ini.ReadString(L"CustomOutput", L"Message", L"");
    s.customOutputSignal = ini.ReadInt(L"CustomOutput", L"CustomOutputSignal", 0);
    s.customOutputDuration = ini.ReadInt(L"CustomOutput", L"Duration", 5);
    s.showDisplayInfos = ReadFlag(ini, kGui, L"ShowDisplayInfos", s.showDisplayInfos);
    s.imgFormat = NormalizedImageFormat(ini.ReadString(kGui, L"ImgFormat", s.imgFormat.c_str()));
    s.stdSetupsFile = ini.ReadString(kGui, L"StdSetupsFile", s.stdSetupsFile.c_str());
    s.textViewer = ini.ReadString(kGui, L"TextViewer", s.textViewer.c_str());

    ReadUsers();
    // Cleared first because this method runs again on each change of the file; otherwise the
    // contacts would be appended a second time.
    s.supportContacts.clear();
    const int contacts = ini.GetKeyCount(L"SupportContact");
    for (int i = 0; i < contacts; ++i) {
        const std::wstring section = ini.GetKeyName(L"SupportContact", i);
        s.supportContacts.emplace_back(ini.ReadString(section, L"SupportContactName", L""),
                                       ini.ReadString(section, L"SupportContactPhone", L""));
    }

    ReadReminder(ini, L"ValidationReminder", s.validationReminder);
    s.validationImageDirectory =
            ini.ReadString(L"ValidationImageDirectory", L"Directory", L"d:\\ValidationImages");
    s.saveValidationImages =
            ini.ReadInt(L"ValidationImageDirectory", L"SaveValidationImages", 0) != 0;
    ReadReminder(ini, L"CalibrationReminder", s.calibrationReminder);
    s.rejectQueueManualMode = ini.ReadInt(L"RejectQueueMode", L"ManualMode", 0) != 0;
    s.exportEnabled = ini.ReadInt(L"AutomaticRepositoryExport", L"Enabled", 0) != 0;
    s.exportDirectory = ini.ReadString(L"AutomaticRepositoryExport", L"Directory", L"");
    s.exportInterval = ini.ReadInt(L"AutomaticRepositoryExport", L"ExportInterval", 0);
    s.gatewayWebpageEnabled = ini.ReadInt(L"GatewayWebpage", L"Enabled", 0) != 0;
    s.gatewayWebpageUrl = ini.ReadString(L"GatewayWebpage", L"URL", kGatewayUrl);
    s.chickenOptionEnabled = ini.ReadInt(L"ChickenOption", L"Enabled", 0) != 0;
    s.chickenDisplayMode = ini.ReadInt(L"ChickenOption", L"DisplayMode", 2);
    s.passesTitle = ini.ReadString(L"ChickenOption", L"PassesTitle", L"Bonefree");
    s.rejectsTitle = ini.ReadString(L"ChickenOption", L"RejectsTitle", L"Out of Bounds");
}

// Validation users are rebuilt from nothing, so one removed from the file is gone after the next
// read. The levels, master passwords and board code are instead overwritten in place with the old
// value as default, so a missing key keeps what is in memory.
void CGuiConfig::ReadUsers() {
    const IniFile& ini = *gui_;
    validationUsers_.clear();
    const int keys = ini.GetKeyCount(kValidationUser);
    if (keys > kMaxValidationUsers)
        TraceFormat("CGuiConfig: %d validation users configured, only the first %d are used", keys,
                    kMaxValidationUsers);
    // Skipped keys count towards the limit too, since it is the key's position that is compared
    // and not the number of users accepted.
    for (int i = 0; i < keys && i < kMaxValidationUsers; ++i) {
        const std::wstring section = ini.GetKeyName(kValidationUser, i);
        // A key naming no section would be a user with empty credentials, which an empty
        // login would match.
        if (ini.FindSection(section) < 0) {
            TraceFormat(L"CGuiConfig: validation user '%s' has no section [%s], skipped",
                        section.c_str(), section.c_str());
            continue;
        }
        ValidationUser user;
        user.section = section;
        user.name = ini.ReadString(section, L"ValidationName", L"");
        user.password = stored_password::ProtectIfPlain(
                ini.ReadString(section, L"ValidationPassword", L""));
        validationUsers_.push_back(std::move(user));
    }
    for (UserLevel& level : levels_) {
        // The first read passes the built-in name as default, so a file without UL_QS_NM shows
        // "Member of QS", and WriteUsers then stores that name.
        level.name = ini.ReadString(kUsers, level.key + L"_NM", level.name.c_str());
        level.password = stored_password::ProtectIfPlain(
                ini.ReadString(kUsers, level.key + L"_PW", level.password.c_str()));
    }
    for (int i = 0; i < 2; ++i)
        masterPasswords_[i] = stored_password::ProtectIfPlain(
                ini.ReadString(kUsers, kMasterKeys[i], masterPasswords_[i].c_str()));
    generatorBoardCode_ = stored_password::ProtectIfPlain(
            ini.ReadString(kUsers, kGeneratorBoardKey, generatorBoardCode_.c_str()));
}

// Needs an open gui_ and only changes the entries; the caller, WriteSettings, writes the file.
void CGuiConfig::WriteUsers() {
    IniFile& ini = *gui_;
    for (const ValidationUser& user : validationUsers_) {
        ini.WriteString(user.section, L"ValidationName", user.name, true);
        ini.WriteString(user.section, L"ValidationPassword", user.password, true);
    }
    for (const UserLevel& level : levels_) {
        ini.WriteString(kUsers, level.key + L"_NM", level.name, true);
        ini.WriteString(kUsers, level.key + L"_PW", level.password, true);
    }
    // An empty master password means that none is set. It is left out so that the file doesn't
    // gain an empty key; the board code below follows the same rule. The level passwords above are
    // written even when empty.
    for (int i = 0; i < 2; ++i)
        if (!masterPasswords_[i].empty())
            ini.WriteString(kUsers, kMasterKeys[i], masterPasswords_[i], true);
    if (!generatorBoardCode_.empty())
        ini.WriteString(kUsers, kGeneratorBoardKey, generatorBoardCode_, true);
}

// The result is true on every path, and a failed write shows only in the trace. Not every setting
// that is read is written: AutoLogoffTimeout is left out, for one, so the 0 it holds while the
// user settings sheet is open does not get into the file from here.
bool CGuiConfig::WriteSettings() {
    if (!gui_ || guiDamaged_) return true;
    IniFile& ini = *gui_;
    const Settings& s = settings_;
    WriteNumber(ini, kGui, L"Language", s.language);
    WriteFlag(ini, kGui, L"ShowJustRejectImages", s.showJustRejectImages);
    WriteFlag(ini, kGui, L"SaveRejectImages", s.saveRejectImages);
    WriteFlag(ini, kGui, L"ShowProductPhoto", s.showProductPhoto);
    WriteNumber(ini, kGui, L"ShowImageType", s.showImageType);
    WriteNumber(ini, kGui, L"ShowTitleType", s.showTitleType);
    WriteFlag(ini, kGui, L"FlipFrames", s.flipFrames);
    WriteNumber(ini, kGui, L"RepositoryKeepingTime", s.repositoryKeepingTime);
    WriteFlag(ini, kGui, L"AutoPrintReport", s.autoPrintReport);
    WriteFlag(ini, kGui, L"NormalizeAfterProductChange", s.normalizeAfterProductChange);
    WriteFlag(ini, kGui, L"NormalizeAfterShiftEnd", s.normalizeAfterShiftEnd);
    ini.WriteString(kGui, L"ImgFormat", s.imgFormat, true);
    WriteFlag(ini, kGui, L"ShowDisplayInfos", s.showDisplayInfos);
    WriteNumber(ini, L"CustomOutput", L"Duration", s.customOutputDuration);
    WriteUsers();
    WriteReminder(ini, L"ValidationReminder", s.validationReminder);
    WriteReminder(ini, L"CalibrationReminder", s.calibrationReminder);
    if (!ini.WriteFile()) TraceText("CGuiConfig: Failed to write gui.ini");
    return true;
}

void CGuiConfig::ReadMachineValues() {
    if (!machine_) return;
    settings_.conveyorLeftToRight = ReadFlag(*machine_, L"Acquisition", L"ConveyorLeftToRight",
                                             settings_.conveyorLeftToRight);
    settings_.machineType =
            machine_->ReadInt(L"MachineIdentification", L"MachineType", settings_.machineType);
}

void CGuiConfig::ReadProductSwitchMode() {
    if (local_)
        settings_.productSwitchMode =
                local_->ReadInt(kGui, L"ProductSwitchMode", settings_.productSwitchMode);
}

// The one place that stores the product switch mode. Access rights are not saved here; that takes
// a call of WriteAccessRights before this one, because afterwards access_ is null and that method
// returns at once.
void CGuiConfig::SaveAndRelease() {
    if (!gui_) return;
    WriteSettings();
    if (local_) {
        WriteNumber(*local_, kGui, L"ProductSwitchMode", settings_.productSwitchMode);
        if (!local_->WriteFile()) TraceText("CGuiConfig: Failed to write localui.ini");
    }
    if (IniManager* manager = GetIniManager())
        for (const std::wstring* path :
             {&guiPath_, &accessPath_, &localPath_, &machinePath_, &mainPath_})
            manager->ReleaseFile(*path, this);
    // Null marks the files as given back: the destructor won't release them again, later writes do
    // nothing, and a later Load opens them afresh.
    gui_ = access_ = main_ = local_ = machine_ = nullptr;
}

// The file is recognised by its pointer, so once SaveAndRelease has cleared the pointers a late
// notification matches nothing. access.ini has no branch: a right is read from it when its control
// is registered.
void CGuiConfig::OnIniFileChanged(IniFile* file, void*) {
    if (!file) return;
    if (file == gui_) {
        // Kept because ReadSettings overwrites it. The message then appears only when the language
        // has really changed to one without a usable pack, not at each later change of another
        // key.
        const uint16_t language = settings_.language;
        ReadSettings();
        if (settings_.language != language &&
            std::find(languages_.begin(), languages_.end(), settings_.language) == languages_.end())
            AfxMessageBox(
                    L"Couldn't find the DLL required for the selected language.\n\n"
                    L"Please make sure you have a DLL of the form 'TessaroXYZ.dll' (where XYZ is "
                    L"the 3-Letter-Acronym shown after the language name) in the same directory "
                    L"as Tessaro.exe.",
                    MB_OK);
    } else if (file == machine_) {
        ReadMachineValues();
    } else if (file == local_) {
        ReadProductSwitchMode();
    } else if (file == main_) {
        ReadSaveImageSettings();
    }
}

void CGuiConfig::SetSaveValidationImages(bool on) {
    settings_.saveValidationImages = on;
    if (!gui_) return;
    // Written here directly because WriteSettings does not include this key.
    WriteFlag(*gui_, L"ValidationImageDirectory", L"SaveValidationImages", on);
    if (!guiDamaged_ && !gui_->WriteFile()) TraceText("CGuiConfig: Failed to write gui.ini");
}

// Works with or without a previous Load. Without one, gui.ini is opened just for this call and
// with no observer, so no settings are read and no change is reported.
std::wstring CGuiConfig::EnsureMachineUuid() {
    if (gui_) return settings_.uuid;
    // Not loaded (tools): the UUID alone, created in gui.ini when missing.
    IniManager* manager = GetIniManager();
    if (!manager) return settings_.uuid;
    // ReadUuid works through the member, so it is set for a moment. It must be null again at the
    // end, or a later Load would take the files as already open and return without reading them.
    gui_ = manager->OpenFile(guiPath_);
    if (gui_) {
        guiDamaged_ = gui_->LastReadFailed();  // read, never written over
        ReadUuid();
        manager->ReleaseFile(guiPath_);
        gui_ = nullptr;
    }
    return settings_.uuid;
}

// ---- user levels --------------------------------------------------------------------------

void CGuiConfig::SetUserLevel(int level) {
    // A level outside 0 to 3 is ignored and the current one stays, so userLevel_ can be used as an
    // index into m_rights.
    if (level < 0 || level > 3) return;
    userLevel_ = level;
    static const UINT enable = ::RegisterWindowMessage(L"ENABLE_KEYBOARD_SHORTCUTS_MSG");
    static const UINT disable = ::RegisterWindowMessage(L"DISABLE_KEYBOARD_SHORTCUTS_MSG");
    uintptr_t result = 0;
    // Other programs are told to allow keyboard shortcuts at level 3 and to block them at any
    // lower level. The new level is already set by now, so a failed or timed out broadcast is
    // traced but does not undo it. Controls are not touched here; ApplyAccessRights does that for
    // each dialog.
    if (!::SendMessageTimeout(HWND_BROADCAST, level == 3 ? enable : disable, 0, 0, SMTO_BLOCK, 1000,
                              &result)) {
        const unsigned error = plat::GetLastError();
        const char* what = level == 3 ? "enable" : "disable";
        // A timeout is traced with the fixed number 1460 in place of the platform's ETIMEDOUT;
        // other errors keep their own number.
        if (error == ETIMEDOUT)
            TraceFormat("ERROR: Sending %s keyboard shortcuts timed out (%u/%u)", what, 1460u,
                        static_cast<unsigned>(result));
        else
            TraceFormat("ERROR: Sending %s keyboard shortcuts failed (%u/%u)", what, error,
                        static_cast<unsigned>(result));
    }
}

std::wstring CGuiConfig::GetUserLevelName(int level) const {
    return level >= 0 && level <= 3 ? levels_[level].name : L"";
}

void CGuiConfig::SetUserLevelName(int level, const std::wstring& name) {
    if (level >= 0 && level <= 3) levels_[level].name = name;
}

std::wstring CGuiConfig::GetUserLevelKey(int level) const {
    return level >= 0 && level <= 3 ? levels_[level].key : L"";
}

void CGuiConfig::SetUserLevelPassword(int level, const std::wstring& password) {
    // Changes the password in memory only. WriteSettings brings it to gui.ini, whereas
    // StoreUserLevelPassword does both at once.
    if (level >= 0 && level <= 3) levels_[level].password = stored_password::Protect(password);
}

// An empty password stays empty instead of being protected, because empty is the mark for "not
// set": CheckMasterPassword refuses such an entry and WriteUsers leaves it out.
void CGuiConfig::SetMasterPassword(int index, const std::wstring& password) {
    if (index >= 0 && index <= 1)
        masterPasswords_[index] = password.empty() ? L"" : stored_password::Protect(password);
}

// Replaces the whole list in memory. The name also serves as the section under which WriteUsers
// stores the user.
void CGuiConfig::SetValidationUsers(
        const std::vector<std::pair<std::wstring, std::wstring>>& users) {
    validationUsers_.clear();
    for (const auto& [name, password] : users) {
        ValidationUser user;
        user.section = name;
        user.name = name;
        user.password = password.empty() ? L"" : stored_password::Protect(password);
        validationUsers_.push_back(std::move(user));
    }
}

// Level 0 is never closed, so the program can be used even with a damaged gui.ini. Levels 1 to 3
// are closed while they have no password: on a new installation with none set, only level 0 is
// open. A level out of range gives false, so callers must check the range themselves.
bool CGuiConfig::IsUserLevelClosed(int level) const {
    if (level <= 0 || level > 3) return false;
    return guiDamaged_ || levels_[level].password.empty();
}

bool CGuiConfig::CheckUserLevelPassword(int level, const std::wstring& typed) const {
    // The closed test comes before the comparison, so a level from 1 to 3 without a stored
    // password refuses every input, an empty one included.
    if (level < 0 || level > 3 || IsUserLevelClosed(level)) return false;
    return stored_password::Matches(levels_[level].password, typed);
}

void CGuiConfig::LogUserLevelAccess() const {
    if (guiDamaged_) {
        TraceFormat(L"ERROR: User levels: '%s' could not be read whole; the levels above '%s' "
                    L"stay closed and the file is left as it is until it is mended",
                    guiPath_.c_str(), levels_[0].name.c_str());
        return;
    }
    std::wstring closed;
    // Builds one list for a single trace line, such as 'Production Technician' (UL_PT), 'Member of
    // QS' (UL_QS). The key is shown along with the name because names can be changed.
    for (int level = 1; level < 4; ++level)
        if (IsUserLevelClosed(level))
            closed += (closed.empty() ? L"'" : L", '") + levels_[level].name + L"' (" +
                      levels_[level].key + L")";
    if (!closed.empty())
        TraceFormat(L"NOTE: User levels closed until a password is set (Tessaro --set-password "
                    L"LEVEL): %s",
                    closed.c_str());
}

// Saves this one password at once and leaves the other settings alone. False means that nothing
// was changed, or that the write itself failed; in the second case the new password already holds
// in memory.
bool CGuiConfig::StoreUserLevelPassword(int level, const std::wstring& password) {
    if (level < 0 || level > 3 || password.empty() || !gui_ || guiDamaged_) return false;
    levels_[level].password = stored_password::Protect(password);
    IniFile& ini = *gui_;
    ini.WriteString(kUsers, levels_[level].key + L"_PW", levels_[level].password, true);
    return ini.WriteFile();
}

bool CGuiConfig::CheckMasterPassword(int index, const std::wstring& typed) const {
    // A password that was never set matches nothing, not even empty input, and a damaged gui.ini
    // refuses everything.
    if (index < 0 || index > 1 || masterPasswords_[index].empty() || guiDamaged_) return false;
    return stored_password::Matches(masterPasswords_[index], typed);
}

bool CGuiConfig::CheckGeneratorBoardCode(const std::wstring& typed) const {
    if (generatorBoardCode_.empty() || guiDamaged_) return false;
    return stored_password::Matches(generatorBoardCode_, typed);
}

bool CGuiConfig::HasValidationUserNames() const {
    for (const ValidationUser& user : validationUsers_)
        if (!user.name.empty()) return true;
    return false;
}

bool CGuiConfig::HasValidationPasswords() const {
    for (const ValidationUser& user : validationUsers_)
        if (!user.password.empty()) return true;
    return false;
}

bool CGuiConfig::CheckValidationUser(const std::wstring& name, const std::wstring& password) const {
    // Without any validation user in the list there is nothing to check against, and every login
    // passes. With users, name and password must both match in the same entry, so one user's name
    // with another's password is refused. Names are compared exactly.
    if (validationUsers_.empty()) return true;
    for (const ValidationUser& user : validationUsers_)
        if (user.name == name && stored_password::Matches(user.password, password)) return true;
    return false;
}

bool CGuiConfig::CheckBalloonPassword(const std::wstring& typed) const {
    return stored_password::Matches(settings_.balloonPassword, typed);
}

// ---- access rights ------------------------------------------------------------------------

void CGuiConfig::RegisterControlAccess(CWnd* panel, int dialogId, int controlId, int right0,
                                       int right1, int right2, int right3, int helpTextId) {
    if (!panel) return;
    // Each level's right takes two bits, level 0 the highest. The rights 0, 0, 2, 0 give 2 * 4 =
    // 8, and 3, 3, 3, 0 give 192 + 48 + 12 = 252. This is only the default: a value stored in
    // access.ini under the dialog and control number replaces it.
    int packed = (right0 & 3) * 64 + (right1 & 3) * 16 + (right2 & 3) * 4 + (right3 & 3);
    if (access_)
        packed = access_->ReadInt(std::to_wstring(dialogId), std::to_wstring(controlId), packed);
    CWnd* control = panel->GetDlgItem(controlId);
    // A control that is missing or isn't a CAccessItem gives null here and is left out without a
    // trace, so its rights are never applied or written.
    CAccessItem* item = dynamic_cast<CAccessItem*>(control);
    if (!item) return;
    item->m_control = control;
    item->m_showState = SW_SHOW;
    // Undoes the packing with the shifts 6, 4, 2 and 0. A stored 72 gives 72 >> 6 = 1, (72 >> 4) &
    // 3 = 0, (72 >> 2) & 3 = 2 and 72 & 3 = 0, which are the rights 1, 0, 2, 0.
    for (int level = 0; level < 4; ++level) item->m_rights[level] = (packed >> (6 - 2 * level)) & 3;
    item->m_helpTextId = helpTextId;
    if (g_registryOwner != this) {
        // A control that goes leaves the registry, so nothing applies rights to a freed one.
        touch::SetAccessItemGoneHook([this](CAccessItem* gone) {
            for (auto& [id, entry] : accessRegistry_) std::erase(entry.controls, gone);
        });
        g_registryOwner = this;
    }
    AccessEntry& entry = accessRegistry_[dialogId];
    // The first panel registered for a dialog number stays its panel; later ones only add their
    // controls.
    if (!entry.panel) entry.panel = panel;
    entry.controls.push_back(item);
}

// A new user level shows on a dialog only once this has been called for it, and an unregistered
// dialog number is ignored. A control with the rights 0, 0, 2, 0 is hidden at level 2 and comes
// back, enabled, when this runs at level 3.
void CGuiConfig::ApplyAccessRights(int dialogId) {
    const auto found = accessRegistry_.find(dialogId);
    if (found == accessRegistry_.end()) return;
    const int level = GetUserLevel();
    for (CAccessItem* item : found->second.controls) {
        CWnd* control = item->m_control;
        if (!control) continue;
        switch (item->m_rights[level]) {
        case 2: control->ShowWindow(SW_HIDE); break;
        case 1: control->EnableWindow(0); break;
        case 0:
            control->ShowWindow(item->m_showState);
            control->EnableWindow(1);
            break;
        default: break;  // the panel decides
        }
    }
}

void CGuiConfig::WriteAccessRights() {
    if (!access_) return;
    access_->WriteString(L"Revision", L"rev", L"1", true);
    // Only controls registered now are written. The entries of others are not touched, so rights
    // of a dialog that was not opened stay as stored.
    for (const auto& [dialogId, entry] : accessRegistry_) {
        const std::wstring section = std::to_wstring(dialogId);
        for (const CAccessItem* item : entry.controls) {
            if (!item->m_control) continue;
            // Must use the same bit order as RegisterControlAccess, which reads the number back:
            // the rights 1, 0, 2, 0 give 64 + 8 = 72.
            const int packed = item->m_rights[0] * 64 + item->m_rights[1] * 16 +
                               item->m_rights[2] * 4 + item->m_rights[3];
            access_->WriteString(section, std::to_wstring(item->m_control->GetDlgCtrlID()),
                                 std::to_wstring(packed), true);
        }
    }
    if (!access_->WriteFile()) TraceText("CGuiConfig: Failed to write access.ini");
}

// ---- language packs -----------------------------------------------------------------------

namespace {
std::wstring VersionText(const ui::ResourceFileInfo& info) {
    // A file without version information gives an empty text, which can't equal a filled-in
    // program version, so FindLanguageDlls refuses such a pack.
    if (!info.hasVersion) return L"";
    return plat::FormatWString(L"%d.%d.%d.%d", info.fileVersion[0], info.fileVersion[1],
                               info.fileVersion[2], info.fileVersion[3]);
}
bool IsPackName(const std::wstring& name) {
    const size_t prefix = std::wcslen(kProgramName);
    // The 7 characters after the program name are three letters and ".dll", so "TessaroDEU.dll"
    // has 7 + 7 = 14. The program name must match in case, but the ending may be in either case.
    // What the three letters are is not checked.
    if (name.size() != prefix + 7 || name.compare(0, prefix, kProgramName) != 0) return false;
    std::wstring tail = name.substr(prefix + 3);
    for (wchar_t& c : tail) c = static_cast<wchar_t>(std::towlower(c));
    return tail == L".dll";
}
}  // namespace

void CGuiConfig::FindLanguageDlls() {
    const std::wstring program = GetProgramVersionText();
    languages_.clear();
    if (kProgramLanguage != 0) languages_.push_back(kProgramLanguage);
    // With an error code, a folder that can't be opened gives an empty loop instead of an
    // exception, and only the program's own language remains.
    std::error_code error;
    std::vector<std::wstring> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(plat::NativePath(programFolder_), error))
        if (entry.is_regular_file(error))
            names.push_back(plat::Utf8ToWide(entry.path().filename().string()));
    // The order in which a directory is listed is not defined; sorting keeps the list of languages
    // the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        if (!IsPackName(name)) continue;
        // The pack is read into a module that is thrown away after this round, since only its
        // language and version are wanted here. LoadLanguage reads the chosen pack again to keep
        // it.
        ui::ResourceModule scratch("pack");
        ui::ResourceFileInfo info;
        ui::ReadResourceFile(programFolder_ + name, scratch, info);
        const std::wstring version = VersionText(info);
        // All four parts of the version must agree, so a pack has to be renewed with each program
        // version.
        if (version != program) {
            TraceFormat(
                    "WARNING: Tessaro (Vers.: %S) and Language-DLL (%S, Lang-ID: 0x%x, Vers.: %S) "
                    "do not match, language disabled!",
                    program.c_str(), name.c_str(), unsigned(info.language), version.c_str());
            continue;
        }
        TraceFormat("Valid Language-DLL found (%S, Lang-ID: 0x%x, Vers.: %S)", name.c_str(),
                    unsigned(info.language), version.c_str());
        if (info.language != 0) languages_.push_back(info.language);
    }
}

// Searches for the packs first, because the stored language is accepted only if it is in that
// list. True means that the wanted resources are in use, either the program's own or those of a
// loaded pack; on false the pack was not installed.
bool CGuiConfig::LoadLanguage() {
    FindLanguageDlls();
    if (std::find(languages_.begin(), languages_.end(), settings_.language) == languages_.end())
        settings_.language = 1033;  // stored by the next WriteSettings
    if (settings_.language == kProgramLanguage) return true;
    const std::wstring abbreviation = ui::LanguageAbbreviation(settings_.language);
    if (abbreviation.empty()) {
        TraceText("CLanguage: LoadLanguage: GetLocaleInfo failed");
        return false;
    }
    auto pack = std::make_shared<ui::ResourceModule>(plat::WideToUtf8(kProgramName + abbreviation));
    ui::ResourceFileInfo info;
    const std::wstring name = GetLanguageName(settings_.language);
    if (!ui::ReadResourceFile(programFolder_ + kProgramName + abbreviation + L".dll", *pack,
                              info)) {
        TraceFormat(L"Loading Resource-DLL for language '%s' failed, using default language!",
                    name.c_str());
        return false;
    }
    TraceFormat(L"Loaded Resource-DLL for language: '%s'", name.c_str());
    // The pack is installed only after it has been read completely, so a failure above leaves the
    // current resources and loadedLanguage_ unchanged.
    ui::SetLanguageModule(std::move(pack));
    loadedLanguage_ = settings_.language;
    return true;
}

std::wstring CGuiConfig::GetLanguageName(uint16_t language) const {
    std::wstring name = ui::NativeLanguageName(language);
    if (name.empty()) name = ui::SystemLanguageName(language);
    if (name.empty()) name = plat::FormatWString(L"%u - ???", unsigned(language));
    return name;
}

std::wstring CGuiConfig::GetBuildString() const { return kBuild; }

// The compiler fills in date and time when it compiles this very file, so the stamp doesn't move
// when only other files are rebuilt.
std::wstring CGuiConfig::GetBuildStamp() const { return FormatBuildStamp(__DATE__, __TIME__); }

// Expects the fixed forms of __DATE__ and __TIME__ and gives year, month and day in two digits
// each, a dash, then hour and minute. Seconds are read but not shown. An unknown month name counts
// as January.
std::wstring CGuiConfig::FormatBuildStamp(const char* date, const char* time) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 1;
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(date, kMonths[i], 3) == 0) month = i + 1;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // Starts behind the three letters of the month. __DATE__ pads a day below 10 with a blank, and
    // %d skips any number of blanks.
    std::sscanf(date + 3, "%d %d", &day, &year);
    std::sscanf(time, "%d:%d:%d", &hour, &minute, &second);
    return plat::FormatWString(L"%02d%02d%02d-%02d%02d", year % 100, month, day, hour, minute);
}

// The machine may be null, and then its four values read "n/a". With a machine, an empty serial
// number or "-1" and an IOB generation of 0 also stay "n/a"; a generation of 2 is shown as "2.0".
std::wstring CGuiConfig::GetSystemInfoText(const MachineFacts* machine) const {
    std::wstring type = L"n/a", serial = L"n/a", iob = L"n/a", tavo = L"n/a";
    if (machine) {
        type = machine->modelName + (machine->demo ? L" (Demo)" : L"");
        if (!machine->serialNumber.empty() && machine->serialNumber != L"-1")
            serial = machine->serialNumber;
        if (machine->iobGeneration != 0) iob = plat::FormatWString(L"%d.0", machine->iobGeneration);
        tavo = machine->tavoFirmware;
    }
    const wchar_t dash = L'-';
    return plat::FormatWString(
            L"Machine:\n     %c Type: %s\n     %c Serial-Nr.: %s\n\nSoftware Versions:\n     %c "
            L"Build: %s (%s)\n     %c KXTavoAcq.dll: %s\n\nFirmware Versions:\n     %c IOB-Board: "
            L"%s\n     %c TAVO-Board: %s",
            dash, type.c_str(), dash, serial.c_str(), dash, GetBuildStamp().c_str(),
            GetBuildString().c_str(), dash, GetBoardLibraryVersion().c_str(), dash, iob.c_str(),
            dash, tavo.c_str());
}

std::wstring CGuiConfig::LibraryFileVersion(std::wstring_view library) {
    const std::string file = plat::FindLibraryFile(library);
    std::string block;
    std::wstring text;
    if (file.empty() || !plat::GetFileVersionInfo(file, block) ||
        !plat::VerQueryValue(block, L"\\StringFileInfo\\040904b0\\FileVersion", text))
        return L"n/a";
    // Starts with one empty part so that back() is valid from the first character. A separator
    // opens a new part only if the current one has text, so the comma and blank in "4, 0, 0, 1"
    // count once; the result is "4.0.0".
    std::vector<std::wstring> parts(1);
    for (wchar_t c : text) {
        if (c != L' ' && c != L',')
            parts.back() += c;
        else if (!parts.back().empty())
            parts.emplace_back();
    }
    // A separator at the end, or an empty text, leaves an empty last part, which must not count
    // towards the three that are needed.
    if (parts.back().empty()) parts.pop_back();
    if (parts.size() < 3) return L"n/a";
    return parts[0] + L"." + parts[1] + L"." + parts[2];
}

std::wstring CGuiConfig::GetFileVersionString(int parts) const {
    return parts == 3 ? plat::FormatWString(L"%d.%d.%d", kVersion[0], kVersion[1], kVersion[2])
                      : plat::FormatWString(L"%d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2],
                                            kVersion[3]);
}

CGuiConfig& GetGuiConfig() {
    // Created at the first call, which also fixes the working folder that the paths are built
    // from, so a later change of folder has no effect on them. The files are not open yet: Load
    // must be called once before settings are used.
    static CGuiConfig config;
    return config;
}

bool IsDevelopmentBuild(const std::wstring& build) {
    // The length test comes first because size() - 3 would wrap around for a shorter text.
    // "4.0-tag" is no development build, while "dev" and a bare "tag" both are.
    return build.size() <= 3 || build.compare(build.size() - 3, 3, L"tag") != 0;
}

bool IsDevelopmentBuild() { return IsDevelopmentBuild(GetGuiConfig().GetBuildString()); }
