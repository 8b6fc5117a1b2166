/*
 * Turns machine.ini and the sensor-gain files into the fields the machine works with, and writes
 * changed settings back. Read runs its steps in a fixed order: the LIF boards give a board total,
 * the line type turns it into a pixel count, and blind diodes and ignore zones are then held
 * against that count. Settings and gains exist twice, for the machine and for the selected
 * product; globalActive_ tells which pair is in use, and SelectMachineSettings switches it.
 * committedGainFile_ keeps the gains that RestoreSensorGainFile goes back to. The ini files are
 * opened through the IniManager and released by path in the destructor.
 */
#include "IOBMachine/machine/shared/MachineConfig.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/DetectorPause.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/file/File.h"
#include "platform/module/Module.h"
#include "detectors/Mirvel/Mirvel.h"
#include "platform/text/Text.h"

namespace {

// The counts that size the detector line, with the ranges the machine class registers.
constexpr SettingBound kLifBoardsBound{0, 64};
// Never 0, because the count multiplies the pixels of one box.
constexpr SettingBound kDetectorBoxesBound{1, 4};
// At most 20 boards of 64 pixels, which in dual energy make a line of 2560.
constexpr SettingBound kKlBoardsBound{0, 20};
// Pixels cut off either end: no more than the largest line has (16 LIF boards of 64 boards of
// 64 pixels, half pitch and dual energy), so that the sums and doublings of the pixel ranges
// cannot wrap; the registered range reaches 2147483647.
constexpr SettingBound kIgnorePixelsBound{0, 4 * 16 * 64 * 64};
// A defined message's delay in seconds (the registered range): four ticks a second.
constexpr SettingBound kMessageDelayBound{0, 300};

constexpr wchar_t kMachineIniName[] = L"machine.ini";
constexpr wchar_t kMainIniName[] = L"tessaro.ini";
constexpr wchar_t kSensorGainName[] = L"SensorGain.ini";
constexpr char kGains[] = "Gains";
// Not a real address: the generator reached over TCP answers wherever the plant puts it.
constexpr wchar_t kDefaultGeneratorIp[] = L"192.168.1.100";
// Also the number of board and inverse slots that ReadLifBoards fills in lifTable_, whether a
// board is configured or not.
constexpr size_t kMaxLifBoards = 16;

// Narrow file name of a wide path, as the sensor-gain files take it. Never cut short: a cut
// name would read and write the gains of some other file.
std::string NarrowPath(const std::wstring& path) { return plat::WideToUtf8(path); }

// Folder of the running program, in the system's backslash form.
std::wstring ProgramFolder() {
    std::wstring folder = plat::Utf8ToWide(plat::ProgramFolder());
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder;
}

// Does nothing while no EventSink is set. The text is handed on as a pointer, so it has to live
// through the call.
void RaiseEventWithText(int code, const wchar_t* text) {
    if (EventSink) EventSink(code, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr, text);
}

// Parts of the detector-compensation table name; null where a value has none.
const wchar_t* MachineTypePart(int type) {
    // Several types share a part: 3 and 30 both give "VeskaD-", and 19, 26 and 27 all give
    // "DrumoGv5-". An unlisted type gives null, and its part is left out of the table name.
    switch (type) {
    case 1: return L"VeskaA-";
    case 2: return L"VeskaB-";
    case 24: return L"VeskaC-";
    case 3: return L"VeskaD-";
    case 18: return L"VeskaE-";
    case 4: return L"VeskaF-";
    case 5: return L"VeskaG-";
    case 6: return L"DrumoA-";
    case 30: return L"VeskaD-";
    case 7: return L"DrumoD-";
    case 8: return L"DrumoE-";
    case 9: return L"TamsuA-";
    case 10: return L"TamsuB-";
    case 11: return L"Brevo-";
    case 12: return L"Sondo-";
    case 13: return L"Gv7-";
    case 14: return L"Gv8-";
    case 15: return L"DrumoGv7-";
    case 19: return L"DrumoGv5-";
    case 20: return L"VeskaGv5-";
    case 27: return L"DrumoGv5-";
    case 26: return L"DrumoGv5-";
    case 16: return L"BrevoProN-";
    case 17: return L"BrevoProNL-";
    case 21: return L"BrevoProNLDV-";
    default: return nullptr;
    }
}

const wchar_t* GeneratorPart(int type) {
    switch (type) {
    case 0: return L"Vellix7-";
    case 1: return L"Vellix9-";
    case 2: return L"Vellix9WF-";
    case 3: return L"Vellix10-";
    case 4: return L"Vellix11-";
    default: return nullptr;
    }
}

// Despite its name the argument is an index into the list, not a voltage: the default 7 in
// ReadDetectorCompensation selects "140keV-". The index test must follow the length of the list
// when an entry is added.
const wchar_t* VoltagePart(int kv) {
    static const wchar_t* const parts[] = {L"40keV-", L"50keV-",  L"60keV-",  L"70keV-", L"80keV-",
                                           L"90keV-", L"100keV-", L"140keV-", L"160keV-"};
    return kv >= 0 && kv < 9 ? parts[kv] : nullptr;
}

const wchar_t* PitchPart(int lineType) {
    switch (lineType) {
    case 0:
    case 2:
    case 39: return L"1.6mm-";
    case 1: return L"0.8mm-";
    case 3:
    case 4:
    case 38:
    case 100: return L"1.2mm-";
    default: return nullptr;
    }
}

// What the line-type table says about a line: family, energies, pitch, pixels, blind pixels.
struct LineTypeInfo {
    // Stays 0 for line types 0 to 4 and for types the table does not list.
    int family = 0;
    bool dual = false;
    bool halfPitch = false;
    int pixels = 0;  // per box (families 1, 2), per line otherwise; family 0: unused
    // Blind pixels at the start and the end are counted per energy; the users double them for a
    // dual-energy line.
    int lead = 0;
    int trail = 0;
};

// A type that is not listed keeps the defaults, so it is treated like types 0 and 3: family 0,
// single energy, full pitch.
LineTypeInfo LookUpLineType(unsigned lineType) {
    // The list must hold one value for each case label of its group, in label order: type 42 with
    // first 40 takes element 2 of {10240, 5120, 2560, 1280}, which is 2560. The index is not
    // tested, only the case labels keep it in range.
    auto pick = [](unsigned first, unsigned type, std::initializer_list<int> values) {
        return *(values.begin() + (type - first));
    };
    LineTypeInfo t;
    switch (lineType) {
    case 0:
    case 3: break;
    case 1: t.halfPitch = true; break;
    case 2:
    case 4: t.dual = true; break;
    // Of the 1027 pixels of a box, 3 at the start and 256 at the end are blind, which leaves 768.
    case 5: t = {1, false, false, 1027, 3, 256}; break;
    case 6: t = {1, false, false, 1027, 3, 0}; break;
    case 7: t = {1, false, false, 2051, 3, 768}; break;
    case 8: t = {1, false, false, 2051, 3, 512}; break;
    case 9: t = {2, false, false, 512, 0, 0}; break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        t = {2, false, false, pick(10, lineType, {768, 1024, 1280, 1536, 1792, 2048}), 0, 0};
        break;
    case 17: t = {2, false, false, 384, 0, 0}; break;
    case 18: t = {2, false, false, 512, 0, 0}; break;
    case 19: t = {2, false, false, 640, 0, 0}; break;
    case 21: t = {2, false, false, 896, 0, 0}; break;
    case 22: t = {2, false, false, 1024, 0, 0}; break;
    case 37: t = {2, false, false, 1408, 0, 0}; break;
    case 33: t = {2, false, false, 680, 0, 0}; break;
    case 40:
    case 41:
    case 42:
    // Counts of dual-energy lines include both energies: 10240 pixels are 5120 for each.
    case 43: t = {4, true, false, pick(40, lineType, {10240, 5120, 2560, 1280}), 0, 0}; break;
    case 44:
    case 45: t = {5, true, false, pick(44, lineType, {2112, 1088}), 0, 0}; break;
    case 48:
    case 49: t = {1, false, false, pick(48, lineType, {1280, 768}), 0, 0}; break;
    case 50:
    case 51: t = {1, false, false, pick(50, lineType, {640, 384}), 0, 0}; break;
    case 52: t = {1, false, false, 640, 0, 0}; break;
    case 60:
    case 61:
    case 62:
    case 63: t = {4, true, false, pick(60, lineType, {13312, 6656, 3328, 1664}), 0, 0}; break;
    case 64:
    case 65:
    case 66:
    case 67: t = {4, true, false, pick(64, lineType, {16384, 8192, 4096, 2048}), 0, 0}; break;
    case 68:
    case 69:
    case 70:
    case 71: t = {4, true, false, pick(68, lineType, {6144, 3072, 1536, 768}), 0, 0}; break;
    case 72:
    case 73:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 79:
    case 80:
    case 81:
        t = {5,     false,
             false, pick(72, lineType, {792, 408, 1320, 680, 1584, 816, 2112, 1088, 2904, 1496}),
             0,     0};
        break;
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
    case 90:
    case 91:
        // Types 82 to 91 are the dual-energy forms of 72 to 81, each with twice the pixels of the
        // type ten below: 792 for type 72, 1584 for type 82. A change in one list belongs in the
        // other too.
        t = {5,     true,
             false, pick(82, lineType, {1584, 816, 2640, 1360, 3168, 1632, 4224, 2176, 5808, 2992}),
             0,     0};
        break;
    // The pixel count and energy of this entry are replaced in ReadLineType by the detector's own
    // answer or the fallback. Type 100 has no count here either, because its line is formed from
    // the configured boards.
    case 99: t = {5, false, false, 512, 0, 0}; break;
    case 100: t = {3, false, false, 0, 0, 0}; break;
    case 999: t = {2, true, false, 408, 0, 0}; break;
    default: break;
    }
    return t;
}

}  // namespace

// Runs Read once, so the fields are filled when the constructor returns. Read can be called again
// later to take over changed settings. Without a machine.ini object it returns at once, and the
// fields keep their initial values.
MachineConfig::MachineConfig(const std::wstring& configFolder) : configFolder_(configFolder) {
    // Step order: files first, then the main ini file, then the values.
    IniManager* manager = GetIniManager(configFolder_);
    machineIni_ = manager->OpenFile(configFolder_ + kMachineIniName);

    machineGainFile_.SetFileName(NarrowPath(configFolder_ + kSensorGainName));
    machineGainFile_.ReadFile();
    // The backup starts as the state just read, so a restore before the first commit goes back to
    // the file's content.
    committedGainFile_ = machineGainFile_;

    mainIni_ = manager->OpenFile(configFolder_ + kMainIniName);

    // Read fills these, but it returns early without machine.ini; the four empty entries keep
    // positions A to D present even then.
    detectorSerials_.assign(4, std::wstring());
    Read();
}

// The save comes first because it writes through machineIni_, which may not be used after its
// release. Both files are released under the same path text they were opened with.
MachineConfig::~MachineConfig() {
    SaveMachineSettings(false);
    IniManager* manager = GetIniManager();
    if (machineIni_) manager->ReleaseFile(configFolder_ + kMachineIniName);
    if (mainIni_) manager->ReleaseFile(configFolder_ + kMainIniName);
}

// The configuration's own saves notify the other users of machine.ini; the machine object
// recognises itself as the writer by the context and does not restart on its own save.
void MachineConfig::SaveMachineIniNotify() {
    if (machineIni_) machineIni_->WriteFile(true, this);
}

void MachineConfig::SaveMachineIni() { SaveMachineIniNotify(); }

// Puts six values into machine.ini; the other settings are written by their own setters. The gain
// file in use, the machine's or the product's, is saved along with them.
void MachineConfig::SaveMachineSettings(bool notify) {
    // Without a machine.ini object nothing is saved here, the gain file included.
    if (!machineIni_) return;
    machineIni_->WriteInt(L"Acquisition", L"LineTime", GetLineTime());
    machineIni_->WriteInt(L"Acquisition", L"EncoderDirection", static_cast<int>(encoderDirection_));
    machineIni_->WriteInt(L"Acquisition", L"EncoderMode", static_cast<int>(encoderMode_));
    machineIni_->WriteInt(L"SensorSettings", L"LSGain", static_cast<int>(commonGain_));
    machineIni_->WriteInt(L"Normalization", L"RemainingWarmupTimeInSec", remainingWarmupTimeInSec_);
    machineIni_->WriteInt(L"Normalization", L"LastXRayOffTime", lastXRayOffTime_);
    machineIni_->WriteFile(notify, this);
    ActiveGainFile().WriteFile();
}

void MachineConfig::Read() {
    IniFile* ini = machineIni_;
    if (!ini) return;
    auto readInt = [ini](const wchar_t* s, const wchar_t* k, int d) {
        return ini->ReadInt(s, k, d);
    };
    auto readBool = [ini](const wchar_t* s, const wchar_t* k, bool d) {
        return ini->ReadInt(s, k, d ? 1 : 0) != 0;
    };
    auto readText = [ini](const wchar_t* s, const wchar_t* k) {
        const wchar_t* v = ini->ReadString(s, k, L"");
        return std::wstring(v ? v : L"");
    };

    calibShutterTestMode_ = readBool(L"CalibShutter", L"TestMode", false);
    radShutterTestMode_ = readBool(L"RadShutterMode", L"TestMode", false);
    enableChangeOfMachineSettings_ =
            readBool(L"GlobalSettings", L"EnableChangeOfMachineSettings", true);

    // ReadLineType multiplies the board total that ReadLifBoards leaves in lifTable_, so these two
    // calls cannot change places. The detector family found here is needed further down as well.
    ReadLifBoards();
    ReadLineType();

    lifTable_[kLifLineTime] = static_cast<uint32_t>(readInt(L"Acquisition", L"LineTime", 1500));
    TraceFormat("Line-Time: %d us", GetLineTime());
    conveyorLeftToRight_ = readBool(L"Acquisition", L"ConveyorLeftToRight", true);
    isNewQuelix_ = readBool(L"Acquisition", L"IsNewQuelix", false);
    isHarnelMode_ = readBool(L"Acquisition", L"IsHarnelMode", false);
    lifTable_[kLifKYF01Threshold] =
            static_cast<uint32_t>(readInt(L"Acquisition", L"KYF01Threshold", 123));
    sensitivity_ = static_cast<uint32_t>(readInt(L"Acquisition", L"Sensitivity", 1));
    timestampSource_ = static_cast<uint32_t>(readInt(L"Acquisition", L"TimestampSource", 0));
    encoderMode_ = static_cast<uint32_t>(readInt(L"Acquisition", L"EncoderMode", 0));
    encoderDirection_ = static_cast<uint32_t>(readInt(L"Acquisition", L"EncoderDirection", 0));
    useExternalLineTrigger_ = readBool(L"Acquisition", L"UseExternalLineTrigger", false);
    beltSlippageEnabled_ = readBool(L"BeltSlippageDetection", L"Enabled", false);
    beltSlippageThreshold_ = readInt(L"BeltSlippageDetection", L"Threshold", 85);
    if (beltSlippageEnabled_ && useExternalLineTrigger_)
        TraceText("ERROR: Belt Slippage Detection cannot be used in combination with External Line "
                  "Trigger. Belt Slippage will not be detected!");

    static const wchar_t* const positions[4] = {L"A", L"B", L"C", L"D"};
    detectorSerials_.assign(4, std::wstring());
    // One bit for each position, A in bit 0: orientations set on A and C give 1 + 4 = 5. The mask
    // starts from 0 so that a repeated Read drops bits no longer set in the file.
    detectorOrientation_ = 0;
    for (int i = 0; i < 4; ++i) {
        detectorSerials_[static_cast<size_t>(i)] = readText(
                L"Acquisition", (std::wstring(L"DetectorOnPosition") + positions[i]).c_str());
        if (readInt(L"Acquisition", (std::wstring(L"DetectorOrientation") + positions[i]).c_str(),
                    0) != 0)
            detectorOrientation_ |= 1u << i;
    }
    reversedConveyor_ = conveyorLeftToRight_ ? 0 : 1;
    vjtHighSpeedMode_ = readInt(L"Acquisition", L"VJTHighSpeedMode", 0) != 0;
    lowThreshold_ = readInt(L"Acquisition", L"LowThreshold", 10);
    highThreshold_ = readInt(L"Acquisition", L"HighThreshold", 35);
    {
        const std::wstring ip = readText(L"Acquisition", L"DetectorIPAddress");
        std::memset(detectorIp_, 0, sizeof detectorIp_);
        plat::WideToUtf8(ip.c_str(), ip.size(), detectorIp_, sizeof detectorIp_);
        // A text of exactly the buffer's size is already too long, since the last byte belongs to
        // the terminator; hence >= and not >.
        if (plat::WideToUtf8Length(ip.c_str(), ip.size()) >= sizeof detectorIp_)
            TraceFormat("WARNING: MachineConfig: DetectorIPAddress '%S' is longer than %d "
                        "characters, using '%s'!",
                        ip.c_str(), static_cast<int>(sizeof detectorIp_ - 1), detectorIp_);
    }
    detectorPort_ = static_cast<uint32_t>(readInt(L"Acquisition", L"DetectorPort", 5556));

    lifTable_[kLifSamplingFrequency] =
            static_cast<uint32_t>(readInt(L"LIFSettings", L"LIFSamplingFrequency", 800));
    lifTable_[kLifClockFrequency] =
            static_cast<uint32_t>(readInt(L"LIFSettings", L"LIFClockFrequency", 8));
    lifLinesPerBuffer_ = readInt(L"LIFSettings", L"LinesPerBuf", 8);
    filterMode_ = readInt(L"LIFSettings", L"FilterMode", 1);
    ioRate_ = readInt(L"IOBSettings", L"IORate", 63);
    watchdogTimeout_ = readInt(L"IOBSettings", L"WatchdogTimeout", 15000);
    // Reading can therefore write: an entry of 5000 becomes 15000 both in memory and in
    // machine.ini, which is saved at once and its other users notified. A value of 15000 or more
    // is taken as it stands.
    if (watchdogTimeout_ < 15000) {
        watchdogTimeout_ = 15000;
        ini->WriteInt(L"IOBSettings", L"WatchdogTimeout", 15000);
        SaveMachineIniNotify();
    }

    // These families do not use the LIF settings, so fixed values replace what the file gave. The
    // block has to stay below the reads of those settings, or they would overwrite it again. The
    // test is a range and relies on the order of the family constants: a new family placed between
    // the two is caught as well.
    if (detectorFamily_ >= kFamilyKY && detectorFamily_ <= kFamilyPellon) {
        lifBoardCount_ = 1;
        lifTable_[kLifTotalBoards] = 1;
        lifTable_[kLifMaxBoards] = 1;
        lifTable_[kLifSamplingFrequency] = 800;
        lifTable_[kLifClockFrequency] = 8;
        lifLinesPerBuffer_ = 8;
        filterMode_ = 0;
    }

    darkMin_ = readInt(L"SensorSettings", L"DarkMin", 1);
    darkMax_ = readInt(L"SensorSettings", L"DarkMax", 65535);
    brightMin_ = readInt(L"SensorSettings", L"BrightMin", 1);
    brightMax_ = readInt(L"SensorSettings", L"BrightMax", 65535);
    sensorSwingPercentage_ = readInt(L"SensorSettings", L"SensorSwingPercentage", 5);
    ignoreLeadingPixels_ = ReadIntInBound(*ini, L"SensorSettings", L"IgnoreLeadingPixels", 0,
                                          kIgnorePixelsBound, "MachineConfig");
    ignoreTrailingPixels_ = ReadIntInBound(*ini, L"SensorSettings", L"IgnoreTrailingPixels", 0,
                                           kIgnorePixelsBound, "MachineConfig");
    normalizationDelaySec_ = readInt(L"Normalization", L"NormalizationDelaySec", 0);
    fullScaleDelaySec_ = readInt(L"Normalization", L"FullScaleDelaySec", 2);
    normalizationConfirmation_ = readInt(L"Normalization", L"NormalizationConfirmation", 0);
    normalizationConfirmationDelay_ =
            readInt(L"Normalization", L"NormalizationConfirmationDelay", 1800);
    useDynamicConfirmationDelay_ =
            readInt(L"Normalization", L"UseDynamicNormalizationConfirmationDelay", 0);
    // The confirmation delay is the default here and has to be read first: with neither key in the
    // file, 1800 remains.
    remainingWarmupTimeInSec_ =
            readInt(L"Normalization", L"RemainingWarmupTimeInSec", normalizationConfirmationDelay_);
    lastXRayOffTime_ = readInt(L"Normalization", L"LastXRayOffTime", 0);
    normalizeWithExternalTrigger_ =
            readBool(L"Normalization", L"NormalizeWithExternalTrigger", false);
    autoNormalize_ = readInt(L"Normalization", L"AutoNormalize", 0);
    useBlindDiodes_ = readInt(L"Normalization", L"UseBlindDiodes", 0);
    showAutoNormalizationTimes_ = readInt(L"Normalization", L"ShowAutoNormalizationTimes", 0);

    // The ignored pixels read above go into both ReadBlindDiodes and ReadIgnoreZones, and
    // useBlindDiodes_ into the first, so neither call can move further up.
    ReadBlindDiodes();
    commonGain_ = static_cast<uint32_t>(readInt(L"SensorSettings", L"LSGain", 1));
    ReadIgnoreZones();

    invertDemoImages_ = readBool(L"DemoAcquisition", L"InvertDemoImages", false);
    showDemoTimes_ = readBool(L"DemoAcquisition", L"ShowDemoTimes", false);
    demoImageDelay_ = readInt(L"DemoAcquisition", L"DemoImageDelay", 1500);
    demoVerbose_ = readBool(L"DemoAcquisition", L"Verbose", false);
    demoGap_ = readInt(L"DemoAcquisition", L"Gap", 1);
    rejectVerifyErrorOutput_ =
            readInt(L"RejectVerifyOutputWiring", L"RejectVerifyError Output", 0) != 0;

    ReadPhotoEyeWiring();
    ReadDefinedMessages();

    compressorConnected_ =
            readBool(L"AirConditionWiring", L"CompressorMalfunction Signal Connected", false);
    compressorErrorDelay_ = readInt(L"AirConditionWiring", L"CompressorMalfunction Error Delay", 0);
    waterFlowConnected_ = readBool(L"AirConditionWiring",
                                   L"InsufficientCoolingWaterFlow Signal Connected", false);
    waterFlowErrorDelay_ = readInt(L"AirConditionWiring", L"Water Flow Error Delay", 0);
    safetySystem_ = readInt(L"SafetySystem", L"Safety System", 0);
    safetyComPort_ = readInt(L"SafetySystem", L"Safety System COM Port", 2);
    safetyVerbose_ = readBool(L"SafetySystem", L"Verbose", false);
    machineName_ = readText(L"MachineIdentification", L"MachineName");
    machineType_ = readInt(L"MachineIdentification", L"MachineType", 0);
    xrcType_ = static_cast<uint32_t>(readInt(L"MachineIdentification", L"XRCType", 1));
    serialNumber_ = readText(L"MachineIdentification", L"SerialNumber");

    // The name of the compensation table is built from machineType_ and generatorType_, so both
    // must be known before ReadDetectorCompensation runs.
    ReadGenerator();
    ReadDetectorCompensation();

    // The keys of three sections are added up, so shutters of different kinds count together.
    calibShutterCount_ = ini->GetKeyCount(L"GVCalibShutterServo") +
                         ini->GetKeyCount(L"DemoShutter") +
                         ini->GetKeyCount(L"MDriveCalibShutterStepper");

    pvMax_ = ini->ReadDouble(L"ZJWBoard", L"PVmax", 100.0);
    pvMaxHi_ = ini->ReadDouble(L"Quad", L"PVmaxHi", 4400.0);
    pvMaxLo_ = ini->ReadDouble(L"Quad", L"PVmaxLo", 4180.0);
    pvMinHi_ = ini->ReadDouble(L"Quad", L"PVminHi", 100.0);
    pvMinLo_ = ini->ReadDouble(L"Quad", L"PVminLo", 95.0);
    adjustableXrcMode_ = static_cast<uint32_t>(readInt(L"AdjustableXRC", L"Mode", 0));

    // By the type as read: a type taken over from [DetectorCompensation] sets no voltage.
    if (generatorInfo_.board || generatorInfo_.adjustable) {
        globalSettings_.Voltage = ini->ReadDouble(L"Generator", L"Voltage(kV)", 70.0);
        globalSettings_.Current = ini->ReadDouble(L"Generator", L"Current(mA)", 0.1);
    } else {
        // A generator that has neither a board nor an adjustable output gets -1 for both, whatever
        // the file holds under those keys.
        globalSettings_.Voltage = -1.0;
        globalSettings_.Current = -1.0;
    }
    globalSettings_.LineTime = GetLineTime();
    globalSettings_.SetupFolder = configFolder_;
    // An empty SetupFile marks the machine's own settings: SelectMachineSettings then compares
    // commonGain_ instead of looking for a gain file.
    globalSettings_.SetupFile.clear();
    const bool fortyHz = machineType_ == 13 || machineType_ == 14 || machineType_ == 15;
    globalSettings_.NominalFrequency =
            ini->ReadDouble(L"BeltSpeed", L"NominalFrequency", fortyHz ? 40.0 : 20.0);

    conveyorStopEnabled_ = readBool(L"ConveyorStopSignal", L"Enabled", false);
    conveyorStopOutput_ = readInt(L"ConveyorStopSignal", L"OutputSignal", 1);
}

// The key names in [LifBoard] are themselves the names of the sections that describe the boards.
// Three boards with 5, 5 and 4 give a total of 14 and a maximum of 5; a section without the entry
// counts as 5.
void MachineConfig::ReadLifBoards() {
    IniFile* ini = machineIni_;
    int count = ini->GetKeyCount(L"LifBoard");
    if (count > static_cast<int>(kMaxLifBoards)) {
        TraceFormat("WARNING: MachineConfig: %d LIF boards configured, only the first %d are used!",
                    count, static_cast<int>(kMaxLifBoards));
        count = static_cast<int>(kMaxLifBoards);
    }
    lifBoardCount_ = count;
    uint32_t total = 0, maximum = 0;
    for (int i = 0; i < count; ++i) {
        const wchar_t* name = ini->GetKeyName(L"LifBoard", i);
        const std::wstring section = name ? name : L"";
        // The count sizes the line and the lanes' pixel ranges.
        const uint32_t boards = static_cast<uint32_t>(ReadIntInBound(
                *ini, section, L"NumBoardsOnLIF", 5, kLifBoardsBound, "MachineConfig"));
        lifTable_[kLifBoardsFirst + i] = boards;
        total += boards;
        maximum = std::max(maximum, boards);
        lifTable_[kLifInverseFirst + i] =
                ini->ReadInt(section, L"ReadoutInverse", 0) != 0 ? 1u : 0u;
    }
    // Slots past the count are cleared, so a second Read with fewer boards leaves nothing of the
    // earlier ones behind.
    for (size_t i = static_cast<size_t>(count); i < kMaxLifBoards; ++i) {
        lifTable_[kLifBoardsFirst + i] = 0;
        lifTable_[kLifInverseFirst + i] = 0;
    }
    // With no board listed, count, total and maximum become 1, so a LIF line at full pitch and
    // single energy still has 64 pixels.
    if (count == 0) {
        lifBoardCount_ = 1;
        total = 1;
        maximum = 1;
    }
    lifTable_[kLifTotalBoards] = total;
    lifTable_[kLifMaxBoards] = maximum;
}

// The local pixel count starts as the table's value and is then replaced or multiplied, depending
// on line type and family; pixelCount_ is set once, at the end. ReadLifBoards must have run
// before.
void MachineConfig::ReadLineType() {
    IniFile* ini = machineIni_;
    lineType_ = static_cast<uint32_t>(ini->ReadInt(L"Acquisition", L"LineType", 0));
    TraceFormat("Line-Type: %u", lineType_);
    detectorFamily_ = 0;
    leadingBlindPixels_ = 0;
    trailingBlindPixels_ = 0;
    // Both multiply the line's pixel count.
    detectorBoxCount_ = static_cast<uint32_t>(ReadIntInBound(
            *ini, L"Acquisition", L"DetectorBoxCount", 1, kDetectorBoxesBound, "MachineConfig"));
    detectorConnection_.clear();

    const LineTypeInfo t = LookUpLineType(lineType_);
    detectorFamily_ = t.family;
    bool dual = t.dual;
    int pixels = t.pixels;
    leadingBlindPixels_ = t.lead;
    trailingBlindPixels_ = t.trail;
    // This type has four boxes whatever the file says, so the table's 640 pixels a box make a line
    // of 2560.
    if (lineType_ == 52) detectorBoxCount_ = 4;

    if (lineType_ == 99) {
        const std::wstring ip = ini->ReadString(L"Acquisition", L"DetectorIPAddress", L"");
        // The address chooses the road to the detector: with one it is reached over TCP, without
        // one over USB. At most 23 characters of the address go into the connection text.
        if (!ip.empty()) {
            const std::wstring shortIp = ip.substr(0, 23);
            detectorConnection_ = plat::FormatString("TCP:%S;%d;%d", shortIp.c_str(), 56789, 56790);
        } else {
            detectorConnection_ = "MX6USB";
        }
        int perDetector = 512;
        bool detectorDual = false;
        if (ReadDetectorInfo(detectorConnection_, perDetector, detectorDual)) {
            dual = detectorDual;
        } else {
            // A detector that does not answer does not stop the configuration: the line is then
            // sized with 512 pixels a box in single energy, so two boxes give 1024.
            TraceText("ERROR: ReadDetectorInfo for Pellon failed!");
            perDetector = 512;
            dual = false;
        }
        // Multiplied here because the family step at the end of the method applies the box count
        // only to the KY and QD families.
        pixels = static_cast<int>(detectorBoxCount_) * perDetector;
    } else if (lineType_ == 100) {
        klType_ = ini->ReadInt(L"KLDetector", L"Type", 1);
        dual = ini->ReadInt(L"KLDetector", L"IsDualEnergy", 0) != 0;
        klNumBoards_ =
                ReadIntInBound(*ini, L"KLDetector", L"NumBoards", 5, kKlBoardsBound, "MachineConfig");
        klLinesPerBuffer_ = ini->ReadInt(L"KLDetector", L"LinesPerBuffer", 32);
        // The count covers both energies: 5 boards in dual energy give 5 * 64 * 2 = 640 pixels.
        pixels = klNumBoards_ * 64 * (dual ? 2 : 1);
    }

    lifTable_[kLifHalfPitch] = t.halfPitch ? 1u : 0u;
    lifTable_[kLifDualEnergy] = dual ? 1u : 0u;
    // Both flags are 0 or 1, so each plus 1 is a factor of 1 or 2. Fifteen boards on a dual-energy
    // line at full pitch give (0 + 1) * (1 + 1) * 15 * 64 = 1920 pixels. Families named in neither
    // branch keep the count they have.
    if (detectorFamily_ == kFamilyLif)
        pixels = static_cast<int>((lifTable_[kLifHalfPitch] + 1) * (lifTable_[kLifDualEnergy] + 1) *
                                  lifTable_[kLifTotalBoards] * 64);
    else if (detectorFamily_ == kFamilyKY || detectorFamily_ == kFamilyQD)
        pixels *= static_cast<int>(detectorBoxCount_);
    pixelCount_ = pixels;
}

// Pellon detectors are asked through the USB detector interface library, which opens them
// by the connection text.
bool MachineConfig::ReadDetectorInfo(const std::string& connection, int& pixels, bool& dual) {
    MIRVA_HANDLE handle = MIRVA_OpenEx(connection.c_str());
    if (!handle) {
        TraceText("ERROR: ReadDetectorInfo failed (1)!");
        return false;
    }
    uint8_t connected = 0;
    // At most ten tries of 200 ms, about two seconds in all. The pause comes before the test, so a
    // detector that is connected at the first question still gets one pause. Running out of tries
    // is no error yet; the metrics call below decides.
    for (int i = 0; i < 10; ++i) {
        MIRVA_GetDetectorConnected(handle, &connected);
        detector_pause::Pause(200);
        if (connected) break;
    }
    detectorFamily_ = kFamilyPellon;
    uint32_t metrics[13] = {52};
    const bool ok = MIRVA_GetDetectorMetrics(handle, 0, metrics) != 0;
    // The caller's values are changed only on success, so a failure leaves pixels and dual as they
    // were passed in.
    if (ok) {
        pixels = static_cast<int>(metrics[7]);
        dual = metrics[10] > 1;
    } else {
        TraceText("ERROR: ReadDetectorInfo failed (2)!");
    }
    // From here on the path is the same for success and failure, so an opened handle is closed
    // either way. A return added above this point would have to close it too.
    MIRVA_SetLineRate(handle, 0, 1000);
    MIRVA_Close(handle);
    return ok;
}

// Accepts the configured range when its first and last diode lie in the line but not among the
// usable pixels. In the other cases the range stays empty, with a warning and an event when the
// entries are at fault.
void MachineConfig::ReadBlindDiodes() {
    const int first = machineIni_->ReadInt(L"Normalization", L"FirstBlindDiode", 0);
    const int last = machineIni_->ReadInt(L"Normalization", L"LastBlindDiode", 0);
    // First 0 and last -1 form an empty range, over which a loop from first to last does not run.
    // It is set before the checks so that the early returns leave it in place.
    firstBlindDiode_ = 0;
    lastBlindDiode_ = -1;
    // When blind diodes are switched off, or the line is not of the LIF family, the entries are
    // not judged and no warning is given.
    if (!useBlindDiodes_ || detectorFamily_ != kFamilyLif) return;
    const bool dual = IsDualEnergy();
    // The file's diodes may be anything in int: the edges are formed in 64 bits.
    int64_t lead = int64_t{leadingBlindPixels_} + ignoreLeadingPixels_;
    int64_t end = int64_t{pixelCount_} - trailingBlindPixels_ - ignoreTrailingPixels_;
    // Blind and ignored pixels are counted per energy, diodes by their index in the whole line.
    // With 1920 pixels and 8 ignored at each end, lead is 16 and end is 1904.
    if (dual) {
        lead *= 2;
        end = int64_t{pixelCount_} - 2 * (int64_t{trailingBlindPixels_} + ignoreTrailingPixels_);
    }
    // Half-open, as end is one past the last usable pixel. On a single-energy line of 960 pixels
    // with 8 ignored at the start, diodes 0 to 7 are accepted, while 0 to 8 are refused because 8
    // is usable.
    auto usable = [&](int d) { return d >= lead && d < end; };
    if (last < first || first < 0 || last >= pixelCount_ || usable(first) || usable(last)) {
        TraceText("WARNING: Blind diodes out of range. Ignoring blind diodes.");
        RaiseEvent(EVENT_BLIND_DIODES_OUT_OF_RANGE);
        return;
    }
    if (dual && first == last) {
        TraceText("WARNING: Invalid parameters FirstBlindDiode/LastBlindDiode! Dual energy "
                  "requires at least 2 blind diodes. Ignoring blind diodes!");
        RaiseEvent(EVENT_BLIND_DIODES_DUAL);
        return;
    }
    firstBlindDiode_ = first;
    lastBlindDiode_ = last;
}

void MachineConfig::ReadIgnoreZones() {
    IniFile* ini = machineIni_;
    zoneStarts_.clear();
    zoneEnds_.clear();
    const int count = ini->GetKeyCount(L"IgnorePixelZone");
    // Both vectors get their full size before the first zone is read. If either allocation fails
    // both are emptied, since IsIgnoredPixel takes its index from the starts and uses it on the
    // ends.
    try {
        zoneStarts_.resize(static_cast<size_t>(count));
        zoneEnds_.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        zoneStarts_.clear();
        zoneEnds_.clear();
        TraceText("ERROR: MachineConfig: Out of memory! No ignore pixel zones.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    const bool dual = IsDualEnergy();
    // A zone's pixels may be anything in int (EndPixel=2147483647 included): the edges and
    // the zone's end past its last pixel are formed in 64 bits, then held within the line.
    const int64_t perEnergy = dual ? pixelCount_ / 2 : pixelCount_;
    // Zones are given per energy and checked against the range of one energy. A dual line of 1920
    // pixels with 8 ignored at each end has 960 per energy, low 8 and high 952. A zone from 940 to
    // 2000 keeps its start, has its end cut to 952, and is stored as 1880 to 1904.
    const int64_t low = int64_t{leadingBlindPixels_} + ignoreLeadingPixels_;
    const int64_t high = perEnergy - ignoreTrailingPixels_ - trailingBlindPixels_;
    for (int j = 0; j < count; ++j) {
        const wchar_t* name = ini->GetKeyName(L"IgnorePixelZone", j);
        const std::wstring section = name ? name : L"";
        // A section without these keys gives -1 and -2, which are both moved to the low edge, so
        // its zone is empty. The defaults are chosen one apart because the end is raised by one
        // below.
        const int startRead = ini->ReadInt(section, L"StartPixel", -1);
        const int endRead = ini->ReadInt(section, L"EndPixel", -2);
        int64_t start = startRead;
        if (start < low)
            start = low;
        else if (start >= high)
            start = high - 1;
        if (start != startRead)
            TraceFormat("WARNING: Start of %d. IgnorePixelZone (%d) is invalid! Moving start to "
                        "%lld.",
                        j + 1, startRead, static_cast<long long>(start));
        // The file names the last pixel of the zone, while the stored end is one past it, as
        // IsIgnoredPixel expects. The warning takes the 1 off again to speak in the file's terms.
        const int64_t endWanted = int64_t{endRead} + 1;
        int64_t end = endWanted;
        if (end < low)
            end = low;
        else if (end > high)
            end = high;
        if (end != endWanted)
            TraceFormat("WARNING: End of %d. IgnorePixelZone (%d) is invalid! Moving end to %lld.",
                        j + 1, endRead, static_cast<long long>(end - 1));
        // Doubling comes last, after the limits per energy have been applied and reported; it
        // turns a pixel number into an index in the whole line.
        if (dual) {
            start *= 2;
            end *= 2;
        }
        // Both lie within the line (its pixels fit int) or at its low edge.
        zoneStarts_[static_cast<size_t>(j)] = static_cast<int>(start);
        zoneEnds_[static_cast<size_t>(j)] = static_cast<int>(end);
    }
}

void MachineConfig::ReadPhotoEyeWiring() {
    IniFile* ini = machineIni_;
    // Ten keys, each a mask of input bits, are merged into this one word; a missing key adds
    // nothing. The table below then looks for groups of bits that exclude each other.
    int w = 0;
    for (int i = 1; i <= 4; ++i)
        w |= ini->ReadInt(L"RejectVerifyPhotoEyeWiring",
                          plat::FormatWString(L"RejectVerify%d PhotoEye", i), 0);
    for (int i = 1; i <= 2; ++i)
        w |= ini->ReadInt(L"EmptyPackageDetectPhotoEyeWiring",
                          plat::FormatWString(L"EmptyPackageDetect%d PhotoEye", i), 0);
    for (int i = 1; i <= 4; ++i)
        w |= ini->ReadInt(L"AcquisitionPhotoEyeWiring",
                          plat::FormatWString(L"Acquisition%d PhotoEye", i), 0);

    // An input that two functions use serves none of them.
    struct Check {
        int testMask;
        // Bits taken out of the wiring on a conflict. This can be more than was tested: bits
        // 0x1800 together also remove 0x400.
        int clearMask;
        // True for groups of three bits, where two set bits are a conflict; false where the
        // conflict is the whole test mask.
        bool twoOrMore;
        const char* line;
        int event;
    };
    static const Check checks[] = {
            {0x7, 0x7, true,
             "ERROR: Input signal PhotoEye1 (IOB X65 1-3) used for more than one function! Usage "
             "disabled!",
             EVENT_PHOTO_EYE1_USED_TWICE},
            {0x38, 0x38, true,
             "ERROR: Input signal PhotoEye2 (IOB X65 4-6) used for more than one function! Usage "
             "disabled!",
             EVENT_PHOTO_EYE2_USED_TWICE},
            {0xC0, 0xC0, false,
             "ERROR: Input signal PhotoEye3 (IOB X64 1-3) used for more than one function! Usage "
             "disabled!",
             EVENT_PHOTO_EYE3_USED_TWICE},
            {0x300, 0x300, false,
             "ERROR: Input signal PhotoEye4 (IOB X64 4-6) used for more than one function! Usage "
             "disabled!",
             EVENT_PHOTO_EYE4_USED_TWICE},
            {0x1800, 0x1C00, false,
             "ERROR: Input signal IOB X49 used for more than one function! Usage disabled!",
             EVENT_INPUT_X49_USED_TWICE},
            {0xC000, 0xE000, false,
             "ERROR: Input signal IOB X51 used for more than one function! Usage disabled!",
             EVENT_INPUT_X51_USED_TWICE},
    };
    // The clear masks of the rows do not overlap, so one conflict leaves the other groups
    // untouched and the order of the rows does not matter.
    for (const Check& c : checks) {
        const int bits = w & c.testMask;
        // Taking bits & (bits - 1) removes the lowest set bit, so a rest means at least two were
        // set: 5 & 4 leaves 4, a conflict, while 4 & 3 leaves 0. The rows without twoOrMore test
        // two bits, and both must be set.
        const bool conflict = c.twoOrMore ? (bits & (bits - 1)) != 0 : bits == c.testMask;
        if (!conflict) continue;
        w &= ~c.clearMask;
        TraceText(c.line);
        RaiseEvent(c.event);
    }
    photoEyeWiring_ = w;
}

void MachineConfig::ReadDefinedMessages() {
    IniFile* ini = machineIni_;
    definedMessages_.clear();
    const int count = ini->GetKeyCount(L"Definable Messages");
    for (int j = 0; j < count; ++j) {
        const wchar_t* name = ini->GetKeyName(L"Definable Messages", j);
        const std::wstring section = name ? name : L"";
        DefinedMessage m;
        m.InputSignal = ini->ReadInt(section, L"InputSignal", -1);
        // A section without an input signal is passed over, so a message's place in
        // definedMessages_ can be lower than its place in the file.
        if (m.InputSignal == -1) continue;
        m.OutputSignal = ini->ReadInt(section, L"OutputSignal", 0);
        // An output outside 0 to 4 is set to 0 with a warning; the message itself is kept.
        // OutputOnClose is handled the same way below.
        if (m.OutputSignal < 0 || m.OutputSignal > 4) {
            m.OutputSignal = 0;
            TraceText("WARNING: MachineConfig: Invalid output signal for user definable message "
                      "configured!");
        }
        m.Auto = ini->ReadInt(section, L"Type", 0) != 0 ? 1 : 0;
        // The seconds are held to 0 to 300 before the multiplication, so the ticks lie between 0
        // and 1200; a delay of 10 gives 40. The countdown starts at the full delay.
        m.DelayTicks =
                ReadIntInBound(*ini, section, L"Delay", 0, kMessageDelayBound, "MachineConfig") * 4;
        m.Countdown = m.DelayTicks;
        const wchar_t* text = ini->ReadString(section, L"Message", L"");
        m.Message = text ? text : L"";
        m.ConveyorStop = ini->ReadInt(section, L"ConveyorStop", 0) != 0 ? 1 : 0;
        m.OutputOnClose = ini->ReadInt(section, L"OutputOnClose", 0);
        if (m.OutputOnClose < 0 || m.OutputOnClose > 4) {
            m.OutputOnClose = 0;
            TraceText("WARNING: MachineConfig: Invalid output signal for user definable message "
                      "(on close) configured!");
        }
        m.OutputOnCloseDuration = ini->ReadInt(section, L"OutputOnCloseDuration", 250);
        definedMessages_.push_back(std::move(m));
    }
}

void MachineConfig::ReadGenerator() {
    IniFile* ini = machineIni_;
    generatorType_ = ini->ReadInt(L"Generator", L"Generator", -1);
    TraceFormat("Generator-Type: %u", static_cast<unsigned>(generatorType_));
    const wchar_t* ip = ini->ReadString(L"Generator", L"IP address", kDefaultGeneratorIp);
    generatorIp_ = ip ? ip : L"";
    generatorPort_ = static_cast<uint32_t>(ini->ReadInt(L"Generator", L"Port", 50001));
    generatorInfo_ = GeneratorInfo{};
    // Taken before the fallback at the end can change generatorType_: a type found only in
    // [DetectorCompensation] leaves -1 here.
    generatorInfo_.type = generatorType_;
    generatorInfo_.verbose = ini->ReadInt(L"Generator", L"Verbose", 0) != 0 ? 1 : 0;

    // Types 5 to 11 have a board and are adjustable, 12 to 15 have only the board, 16 is only
    // adjustable, and 0 to 4 are neither. Either flag makes Read take voltage and current from the
    // file.
    if (generatorType_ >= 5 && generatorType_ <= 11) {
        generatorInfo_.board = 1;
        generatorInfo_.adjustable = 1;
    } else if (generatorType_ >= 12 && generatorType_ <= 15) {
        generatorInfo_.board = 1;
    } else if (generatorType_ == 16) {
        generatorInfo_.adjustable = 1;
    } else if (generatorType_ == -1) {
        // Older files name the generator only for the compensation; it is kept in
        // [Generator] from now on (saved with the next save).
        generatorType_ = ini->ReadInt(L"DetectorCompensation", L"Generator", 0);
        ini->WriteInt(L"Generator", L"Generator", generatorType_);
    }
}

void MachineConfig::ReadDetectorCompensation() {
    IniFile* ini = machineIni_;
    compensationEnabled_ = ini->ReadInt(L"DetectorCompensation", L"Enabled", 0) != 0;
    // Keeps what the file asks for. compensationEnabled_ can still be cleared below, when the
    // machine type is 0 or the table is not found, so the two together tell a refused compensation
    // from one not wanted.
    compensationConfigured_ = compensationEnabled_;
    compensationTableName_.clear();
    // Tables are named for dual energy only; a single-energy line ends here with an empty table
    // name and the enabled flag as read.
    if (!compensationEnabled_ || !IsDualEnergy()) return;
    geoCorrect_ = ini->ReadInt(L"DetectorCompensation", L"GeoCorrect", 0) != 0;
    if (machineType_ == 0) {
        TraceText("ERROR: Detector Compensation requires valid machine type! Detector Compensation "
                  "disabled.");
        compensationEnabled_ = false;
        return;
    }
    // A null part adds nothing and gives no message; the file test at the end judges the name that
    // results.
    auto add = [this](const wchar_t* part) {
        if (part) compensationTableName_ += part;
    };
    // The parts must come in this order, as together they form a file name. Machine type 1,
    // generator 0, line type 2 and defaults for the rest give
    // "VeskaA-Vellix7-140keV-DE-ZOMP1.6mm-Angled-PosX-Al5mm-0.lut".
    add(MachineTypePart(machineType_));
    add(GeneratorPart(generatorType_));
    add(VoltagePart(ini->ReadInt(L"DetectorCompensation", L"kV", 7)));
    add(L"DE-");
    if (detectorFamily_ == kFamilyKL) {
        add(L"KL-");
    } else {
        const int scintillator = ini->ReadInt(L"DetectorCompensation", L"Scintillator", 1);
        add(scintillator == 0 ? L"STD" : scintillator == 1 ? L"ZOMP" : nullptr);
    }
    add(PitchPart(ini->ReadInt(L"Acquisition", L"LineType", 0)));
    const int box = ini->ReadInt(L"DetectorCompensation", L"DetectorBox", 1);
    add(box == 0 ? L"Flat-" : box == 1 ? L"Angled-" : nullptr);
    add(L"PosX-Al5mm-0.lut");

    const std::wstring path = plat::JoinPath(ProgramFolder(), compensationTableName_);
    // The table is looked for in the program's folder, not in the configuration folder. Only its
    // presence is tested at this point; if it is missing, compensation is switched off and the
    // event carries the full path.
    if (plat::FileExists(path)) {
        TraceFormat("NOTE: DetectorCompensation: %S successfully loaded!", path.c_str());
    } else {
        TraceFormat("ERROR DetectorCompensation: Machine configuration not supported (%S)!",
                    path.c_str());
        RaiseEventWithText(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, path.c_str());
        compensationEnabled_ = false;
    }
}

// These are the types whose part in MachineTypePart contains "Gv"; a further type of that kind has
// to be entered in both places.
bool MachineConfig::IsFatAnalysisMachine() const {
    switch (machineType_) {
    case 13:
    case 14:
    case 15:
    case 19:
    case 20:
    case 26:
    case 27: return true;
    default: return false;
    }
}

// Counted per energy: a dual line of 1920 pixels with 8 ignored at each end has 960 - 16 = 944.
// Ignore zones are not taken off, and the result is negative when more pixels are ignored than the
// line has.
int MachineConfig::GetUsablePixelCount() const {
    return pixelCount_ / (IsDualEnergy() ? 2 : 1) - trailingBlindPixels_ - ignoreTrailingPixels_ -
           leadingBlindPixels_ - ignoreLeadingPixels_;
}

// The index counts through the whole line, both energies included, so the per-energy edges are
// doubled first.
bool MachineConfig::IsIgnoredPixel(int index) const {
    int lead = leadingBlindPixels_ + ignoreLeadingPixels_;
    int trail = trailingBlindPixels_ + ignoreTrailingPixels_;
    if (IsDualEnergy()) {
        lead *= 2;
        trail *= 2;
    }
    // An index outside the line counts as ignored too, since lead and trail are not negative. With
    // 1920 dual pixels and 8 ignored at each end, 0 to 15 and 1904 upward are ignored.
    if (index < lead || index >= pixelCount_ - trail) return true;
    for (size_t j = 0; j < zoneStarts_.size(); ++j)
        if (zoneStarts_[j] <= index && index < zoneEnds_[j]) return true;
    return false;
}

std::string MachineConfig::GetGeneratorIPAddress() const {
    char buf[256];
    size_t n = plat::WideToUtf8(generatorIp_.c_str(), generatorIp_.size(), buf, sizeof buf);
    return std::string(buf, n);
}

void MachineConfig::GetOptionBytes(uint8_t out[8]) const {
    // Hands out the structure's bytes as they lie in memory, so the order and size of its fields
    // are part of what callers see. It must not grow beyond the 8 bytes of out.
    std::memcpy(out, &generatorInfo_, sizeof generatorInfo_);
}

void MachineConfig::SetPVmax(double x) {
    // Without a machine.ini object the value in memory stays as it was too; the limit setters
    // below take their values first and leave out only the save.
    if (!machineIni_) return;
    pvMax_ = x;
    machineIni_->WriteDouble(L"ZJWBoard", L"PVmax", x);
    SaveMachineIniNotify();
}

void MachineConfig::SetPVminLimits(double lo, double hi) {
    pvMinLo_ = lo;
    pvMinHi_ = hi;
    if (!machineIni_) return;
    // Both limits are entered before the one save, so the other users of the file are notified
    // once and find a matching pair.
    machineIni_->WriteDouble(L"Quad", L"PVminLo", lo);
    machineIni_->WriteDouble(L"Quad", L"PVminHi", hi);
    SaveMachineIniNotify();
}

void MachineConfig::SetPVmaxLimits(double lo, double hi) {
    pvMaxLo_ = lo;
    pvMaxHi_ = hi;
    if (!machineIni_) return;
    machineIni_->WriteDouble(L"Quad", L"PVmaxLo", lo);
    machineIni_->WriteDouble(L"Quad", L"PVmaxHi", hi);
    SaveMachineIniNotify();
}

// The settings in use are not switched here; SelectMachineSettings looks at this flag the next
// time it is called.
void MachineConfig::SetEnableChangeOfMachineSettings(bool on) {
    enableChangeOfMachineSettings_ = on;
    if (!machineIni_) return;
    machineIni_->WriteInt(L"GlobalSettings", L"EnableChangeOfMachineSettings", on ? 1 : 0);
    SaveMachineIniNotify();
}

// The machine's common gain comes from machine.ini, a product's from its own gain file. A product
// file without the entry falls back to the machine's value.
int MachineConfig::GetLSGain() const {
    if (globalActive_) return static_cast<int>(commonGain_);
    return productGainFile_.GetValueI(kGains, "LSGain", static_cast<int>(commonGain_));
}

// The machine's gain is saved at once. A product's gain changes only in memory and reaches the
// disk with the next commit, settings save or change of product.
void MachineConfig::SetLSGain(int gain) {
    if (globalActive_) {
        commonGain_ = static_cast<uint32_t>(gain);
        SaveMachineSettings(false);
    } else {
        productGainFile_.SetValueI(kGains, "LSGain", gain);
    }
}

// A pixel without an entry of its own has the common gain from machine.ini.
int MachineConfig::GetPixelGain(int index) const {
    return ActiveGainFile().GetValueI(kGains, plat::FormatString("Gain%d", index),
                                      static_cast<int>(commonGain_));
}

// Changes the gain in memory only, so that many pixels can be set before one CommitSensorGainFile,
// or taken back by RestoreSensorGainFile.
void MachineConfig::SetPixelGain(int index, int gain) {
    ActiveGainFile().SetValueI(kGains, plat::FormatString("Gain%d", index), gain);
}

// The backup is taken before the write, so it holds the new gains even when the write fails and
// false comes back.
bool MachineConfig::CommitSensorGainFile() {
    committedGainFile_ = ActiveGainFile();
    return ActiveGainFile().WriteFile();
}

// The copy brings the file name along with the gains, so the backup has to come from the file now
// active; SelectMachineSettings sees to that on a switch. Writing at once takes the disk back
// together with the memory.
bool MachineConfig::RestoreSensorGainFile() {
    ActiveGainFile() = committedGainFile_;
    return ActiveGainFile().WriteFile();
}

const MachineSettings& MachineConfig::GetActiveMachineSettings() const {
    return globalActive_ ? globalSettings_ : productSettings_;
}

// Opens the product's setup file for this one value and releases it under the same path. If it
// cannot be opened nothing is reported, and the new value lives on only in productSettings_.
void MachineConfig::WriteSetupValue(const wchar_t* section, const wchar_t* key, double value) {
    const std::wstring path = productSettings_.SetupFolder + productSettings_.SetupFile;
    IniManager* manager = GetIniManager();
    IniFile* setup = manager->OpenFile(path);
    if (!setup) return;
    setup->WriteDouble(section, key, value);
    setup->WriteFile();
    manager->ReleaseFile(path);
}

// The active settings take the value; the file that holds them is written as well.
void MachineConfig::SetActiveValue(double MachineSettings::*field, const wchar_t* section,
                                   const wchar_t* key, double value) {
    // The same section and key names serve in machine.ini and in a product's setup file, so one
    // call covers both. The pointer to member lets voltage, current and belt frequency share this
    // code.
    if (globalActive_) {
        globalSettings_.*field = value;
        if (machineIni_) {
            machineIni_->WriteDouble(section, key, value);
            SaveMachineIniNotify();
        }
    } else {
        productSettings_.*field = value;
        WriteSetupValue(section, key, value);
    }
}

void MachineConfig::SetVoltage(double kV) {
    SetActiveValue(&MachineSettings::Voltage, L"Generator", L"Voltage(kV)", kV);
}

void MachineConfig::SetCurrent(double mA) {
    SetActiveValue(&MachineSettings::Current, L"Generator", L"Current(mA)", mA);
}

void MachineConfig::SetBeltFrequency(double hz) {
    SetActiveValue(&MachineSettings::NominalFrequency, L"BeltSpeed", L"NominalFrequency", hz);
}

// Switches between the machine's settings and a product's. Returns true when voltage, current,
// line time, frequency or common gain differ from the settings used before.
bool MachineConfig::SelectMachineSettings(const MachineSettings& settings) {
    // The product's gains are written before anything is compared, because gainOf below reads the
    // old gain from the disk and would miss changes made only in memory.
    if (!globalActive_) {
        productGainFile_.WriteFile();
        productGainFile_.Clear();
    }
    const MachineSettings old = GetActiveMachineSettings();
    // One of three conditions is enough for the machine's settings: several lanes, product
    // settings not permitted, or the product's own request. The whole set then comes from the
    // machine, not the frequency alone.
    const bool useGlobal =
            multiLane_ || !enableChangeOfMachineSettings_ || settings.UseGlobalFrequency == 1;
    const MachineSettings next = useGlobal ? globalSettings_ : settings;
    // The backup always belongs to the active file, so a restore never writes one file's
    // gains into the other.
    if (useGlobal && !globalActive_) committedGainFile_ = machineGainFile_;
    globalActive_ = useGlobal;

    // Looks into the gain file through a temporary object, so the members stay as they are during
    // the comparison. missing is returned both for an absent file and for a file without the
    // entry.
    auto gainOf = [this](const MachineSettings& s, int missing) {
        if (s.SetupFile.empty()) return static_cast<int>(commonGain_);
        const std::wstring path = s.SetupFolder + kSensorGainName;
        if (!plat::FileExists(path)) return missing;
        CIniFile file(NarrowPath(path));
        file.ReadFile();
        return file.GetValueI(kGains, "LSGain", missing);
    };
    // The two values for a missing gain differ on purpose of the comparison: two products without
    // a gain file give -2 and -1 and so count as changed.
    const int oldGain = gainOf(old, -2);
    const int newGain = gainOf(next, -1);
    // A new gain above 8 counts as a change even when it equals the old one.
    const bool changed = next.Voltage != old.Voltage || next.Current != old.Current ||
                         next.LineTime != old.LineTime ||
                         next.NominalFrequency != old.NominalFrequency || oldGain != newGain ||
                         newGain > 8;
    // What follows concerns a product only. With the machine's settings active, productSettings_
    // keeps the last product's values, and the backup has been set above.
    if (globalActive_) return changed;

    // ReadFile adds to the model, so gains left from an earlier product would show through
    // wherever the new file has no entry. The step at the start clears them only if a product was
    // active.
    productGainFile_.Clear();
    productGainFile_.SetFileName(NarrowPath(next.SetupFolder + kSensorGainName));
    productGainFile_.ReadFile();
    // Copied after the read, so that a restore without a commit in between returns to this
    // product's file as it was loaded.
    committedGainFile_ = productGainFile_;
    productSettings_ = next;
    return changed;
}
