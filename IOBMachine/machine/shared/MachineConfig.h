/*
 * Holds the machine's configuration in memory and hands it out through small getters, most of
 * which return a stored field unchanged. The flag globalActive_ runs through the design: it
 * chooses which of two gain files is in use and whether a product's own line time can replace the
 * machine's. The LIF parameters sit together in one table of 32-bit words, and several getters are
 * named views of single entries in it. References and pointers returned here look into the object
 * itself, so their contents can change when the settings are read again.
 */
#pragma once
// The machine's description of itself, read from machine.ini of the configuration folder,
// with the values derived from it and the two sensor-gain files. One object per process,
// a member of the machine object. No lock of its own: the machine reads and reloads it
// while the line callbacks are stopped; other threads only read.
#include <cstdint>
#include <string>
#include <vector>

#include "IOBMachine/machine/shared/CIniFile.h"

// Only pointers to IniFile appear in this header, so the declaration is enough. CIniFile is
// different: three objects of it are members by value, which needs the full type from its header.
class IniFile;

// The settings one product, or the machine as a whole, asks for.
struct MachineSettings {
    double Voltage = -1.0;           // kV; -1 when not set by software
    double Current = -1.0;           // mA; -1 likewise
    // Not set is -1, but GetLineTimeInForce tests for a value above zero, so 0 also falls back to
    // the machine's line time.
    int32_t LineTime = -1;           // µs
    std::wstring SetupFolder;        // ends with a backslash
    std::wstring SetupFile;          // empty in the global record
    double NominalFrequency = -1.0;  // belt drive, Hz
    uint8_t UseGlobalFrequency = 1;  // 1: the product runs with the global settings
};

// One user-definable input message of [Definable Messages].
struct DefinedMessage {
    int32_t InputSignal = -1;
    int32_t EventCode = 0;
    int32_t Countdown = 0;
    int32_t DelayTicks = 0;
    int32_t OutputSignal = 0;
    uint8_t Auto = 0;
    uint8_t ConveyorStop = 0;
    int32_t OutputOnClose = 0;
    int32_t OutputOnCloseDuration = 250;
    int64_t Runtime = 0;  // used by the poller
    std::wstring Message;
};

// The member initializers at the end of the class are the values a getter returns for any setting
// that has not been assigned since. Getters that return a const reference or a pointer avoid a
// copy, so a caller that needs the value to stay fixed across a reload has to take its own copy.
class MachineConfig {
public:
    // Entries of the 40-word LIF table.
    enum LifTableIndex {
        // Start of a run of 16 words, one per LIF board, covering indexes 0 to 15. Board i is
        // found at kLifBoardsFirst + i.
        kLifBoardsFirst = 0,
        // Second run of 16 words, indexes 16 to 31, in the same board order as the first. The
        // inverse setting of board 3 is therefore entry 19.
        kLifInverseFirst = 16,
        kLifMaxBoards = 32,
        kLifTotalBoards = 33,
        kLifSamplingFrequency = 34,
        kLifClockFrequency = 35,
        kLifLineTime = 36,
        kLifHalfPitch = 37,
        kLifDualEnergy = 38,
        kLifKYF01Threshold = 39,
        // Doubles as the length of lifTable_, so it must stay one above the highest index, here 39
        // + 1. A new entry that is not below this number would lie outside the array.
        kLifTableSize = 40
    };
    // GetDetectorFamily returns a plain int, to be compared with these names. The field behind it
    // starts at 0, which means kFamilyLif until another family is stored.
    enum DetectorFamily {
        kFamilyLif = 0,
        kFamilyKY = 1,
        kFamilyQD = 2,
        kFamilyKL = 3,
        kFamilyPhotonCounting = 4,
        kFamilyPellon = 5
    };

    // folder: the configuration folder, ending with a backslash.
    explicit MachineConfig(const std::wstring& configFolder);
    ~MachineConfig();
    // Copying is ruled out because a memberwise copy would leave two objects holding the same raw
    // IniFile pointers, and two sets of settings that drift apart.
    MachineConfig(const MachineConfig&) = delete;
    MachineConfig& operator=(const MachineConfig&) = delete;

    void Read();
    bool ReadDetectorInfo(const std::string& connection, int& pixels, bool& dual);
    // Writes the machine's write-back keys, saves machine.ini (notify flag as given) and
    // writes the active sensor-gain file.
    void SaveMachineSettings(bool notify);
    void SaveMachineIni();

    // --- files and identity ---------------------------------------------------------
    std::wstring GetConfigFolder() const { return configFolder_; }
    // This pointer and the one from GetMainIni start out null and are plain views: the caller
    // receives no ownership with them.
    IniFile* GetMachineIni() const { return machineIni_; }
    IniFile* GetMainIni() const { return mainIni_; }
    const std::wstring& GetMachineName() const { return machineName_; }
    int GetMachineType() const { return machineType_; }
    unsigned GetLineType() const { return lineType_; }
    unsigned GetXRCType() const { return xrcType_; }
    const std::wstring& GetSerialNumber() const { return serialNumber_; }
    bool IsFatAnalysisMachine() const;

    // --- line and detector ----------------------------------------------------------
    int GetDetectorFamily() const { return detectorFamily_; }
    // Any nonzero table word counts as true, here and in IsHalfPitch. A zeroed table thus reads as
    // single energy and full pitch.
    bool IsDualEnergy() const { return lifTable_[kLifDualEnergy] != 0; }
    bool IsHalfPitch() const { return lifTable_[kLifHalfPitch] != 0; }
    int GetPixelCount() const { return pixelCount_; }
    int GetUsablePixelCount() const;
    unsigned GetDetectorBoxCount() const { return detectorBoxCount_; }
    int GetLeadingBlindPixels() const { return leadingBlindPixels_; }
    int GetTrailingBlindPixels() const { return trailingBlindPixels_; }
    int GetIgnoreLeadingPixels() const { return ignoreLeadingPixels_; }
    int GetIgnoreTrailingPixels() const { return ignoreTrailingPixels_; }
    int GetFirstBlindDiode() const { return firstBlindDiode_; }
    int GetLastBlindDiode() const { return lastBlindDiode_; }
    // The zones are kept as two parallel vectors, and the count is taken from the starts alone.
    // Both vectors must therefore always have the same length. With starts {0, 600} and ends {9,
    // 639} the count is 2, and zone 1 is the pair 600 and 639.
    int GetIgnoreZoneCount() const { return static_cast<int>(zoneStarts_.size()); }
    // Points into the vector's own storage, as GetIgnoreZoneEnds does, so it becomes invalid once
    // the vector is refilled or grows. With no zones the pointer may be null and must not be
    // dereferenced; check GetIgnoreZoneCount first.
    const int32_t* GetIgnoreZoneStarts() const { return zoneStarts_.data(); }
    const int32_t* GetIgnoreZoneEnds() const { return zoneEnds_.data(); }
    bool IsIgnoredPixel(int index) const;
    // Points at the buffer inside the object. The address stays valid as long as the object lives,
    // but the text behind it can change.
    const char* GetDetectorIPAddress() const { return detectorIp_; }
    unsigned GetDetectorPort() const { return detectorPort_; }
    bool IsNewQuelix() const { return isNewQuelix_; }
    bool IsHarnelMode() const { return isHarnelMode_; }
    unsigned GetSensitivity() const { return sensitivity_; }
    unsigned GetDetectorOrientation() const { return detectorOrientation_; }
    const std::vector<std::wstring>& GetDetectorSerials() const { return detectorSerials_; }
    const std::string& GetDetectorConnection() const { return detectorConnection_; }
    bool IsVJTHighSpeedMode() const { return vjtHighSpeedMode_; }
    int GetLowThreshold() const { return lowThreshold_; }
    int GetHighThreshold() const { return highThreshold_; }
    bool UseExternalLineTrigger() const { return useExternalLineTrigger_; }
    int GetKLDetectorType() const { return klType_; }
    int GetKLNumBoards() const { return klNumBoards_; }
    int GetKLLinesPerBuffer() const { return klLinesPerBuffer_; }
    int GetKYF01Threshold() const { return static_cast<int>(lifTable_[kLifKYF01Threshold]); }

    // --- LIF boards and board settings ----------------------------------------------
    int GetLifBoardCount() const { return lifBoardCount_; }
    // The index is not checked: i must be from 0 to 15. A value of 16 would still lie inside the
    // table but would return the first readout-inverse word instead of a board count. The same
    // range holds for GetReadoutInverse, where 16 would land on kLifMaxBoards.
    unsigned GetBoardsOnLif(int i) const { return lifTable_[kLifBoardsFirst + i]; }
    const uint32_t* GetBoardsOnLifTable() const { return &lifTable_[kLifBoardsFirst]; }
    unsigned GetReadoutInverse(int i) const { return lifTable_[kLifInverseFirst + i]; }
    const uint32_t* GetReadoutInverseTable() const { return &lifTable_[kLifInverseFirst]; }
    unsigned GetMaxBoardsPerLif() const { return lifTable_[kLifMaxBoards]; }
    unsigned GetTotalBoards() const { return lifTable_[kLifTotalBoards]; }
    const uint32_t* GetLifTable() const { return lifTable_; }
    unsigned GetLIFSamplingFrequency() const { return lifTable_[kLifSamplingFrequency]; }
    unsigned GetLIFClockFrequency() const { return lifTable_[kLifClockFrequency]; }
    int GetLineTime() const { return static_cast<int>(lifTable_[kLifLineTime]); }
    // The machine's line time while its own settings are active, else the product's when
    // it is positive.
    int GetLineTimeInForce() const {
        // With 500 in the table and 400 in the product record, the result is 500 while
        // globalActive_ is true and 400 once it is false. If the product has -1 or 0 instead, the
        // result is 500 in both cases.
        return !globalActive_ && productSettings_.LineTime > 0 ? productSettings_.LineTime
                                                               : GetLineTime();
    }
    int GetLifLinesPerBuffer() const { return lifLinesPerBuffer_; }
    int GetFilterMode() const { return filterMode_; }
    int GetIORate() const { return ioRate_; }
    int GetWatchdogTimeout() const { return watchdogTimeout_; }
    bool NormalizeWithExternalTrigger() const { return normalizeWithExternalTrigger_; }

    // --- sensor and normalization -----------------------------------------------------
    int GetDarkMin() const { return darkMin_; }
    int GetDarkMax() const { return darkMax_; }
    int GetBrightMin() const { return brightMin_; }
    int GetBrightMax() const { return brightMax_; }
    int GetSensorSwingPercentage() const { return sensorSwingPercentage_; }
    int GetNormalizationDelaySec() const { return normalizationDelaySec_; }
    int GetFullScaleDelaySec() const { return fullScaleDelaySec_; }
    int GetNormalizationConfirmation() const { return normalizationConfirmation_; }
    int GetNormalizationConfirmationDelay() const { return normalizationConfirmationDelay_; }
    bool UseDynamicNormalizationConfirmationDelay() const {
        // The flag is stored as an int32_t, so the test against zero makes any nonzero value mean
        // on. The other normalization flags kept as integers are read the same way.
        return useDynamicConfirmationDelay_ != 0;
    }
    int GetRemainingWarmupTimeInSec() const { return remainingWarmupTimeInSec_; }
    int GetLastXRayOffTime() const { return lastXRayOffTime_; }
    // Changes the value in memory and nothing else, as SetLastXRayOffTime does; no file is written
    // by the call.
    void SetRemainingWarmupTimeInSec(int seconds) { remainingWarmupTimeInSec_ = seconds; }
    void SetLastXRayOffTime(int time) { lastXRayOffTime_ = time; }
    bool IsAutoNormalize() const { return autoNormalize_ != 0; }
    bool UseBlindDiodes() const { return useBlindDiodes_ != 0; }
    bool ShowAutoNormalizationTimes() const { return showAutoNormalizationTimes_ != 0; }

    // --- wiring, safety, messages ---------------------------------------------------
    int GetPhotoEyeWiring() const { return photoEyeWiring_; }
    bool IsRejectVerifyErrorOutput() const { return rejectVerifyErrorOutput_; }
    int GetSafetySystem() const { return safetySystem_; }
    int GetSafetySystemComPort() const { return safetyComPort_; }
    bool IsSafetySystemVerbose() const { return safetyVerbose_; }
    bool IsCompressorSignalConnected() const { return compressorConnected_; }
    int GetCompressorErrorDelay() const { return compressorErrorDelay_; }
    bool IsWaterFlowSignalConnected() const { return waterFlowConnected_; }
    int GetWaterFlowErrorDelay() const { return waterFlowErrorDelay_; }
    // Returns the stored list itself, not const, so that fields such as Runtime can be updated in
    // place. Binding the result to a plain vector variable makes a copy, and changes to that copy
    // do not reach the configuration.
    std::vector<DefinedMessage>& GetDefinedMessages() { return definedMessages_; }
    bool IsBeltSlippageDetection() const { return beltSlippageEnabled_; }
    int GetBeltSlippageThreshold() const { return beltSlippageThreshold_; }
    bool IsConveyorLeftToRight() const { return conveyorLeftToRight_; }
    int GetReversedConveyor() const { return reversedConveyor_; }
    bool IsConveyorStopSignalEnabled() const { return conveyorStopEnabled_; }
    int GetConveyorStopOutput() const { return conveyorStopOutput_; }
    int GetCalibShutterCount() const { return calibShutterCount_; }
    bool IsCalibShutterTestMode() const { return calibShutterTestMode_; }
    bool IsRadShutterTestMode() const { return radShutterTestMode_; }

    // --- encoder and time stamps ----------------------------------------------------
    unsigned GetTimestampSource() const { return timestampSource_; }
    unsigned GetEncoderMode() const { return encoderMode_; }
    unsigned GetEncoderDirection() const { return encoderDirection_; }
    // Like SetEncoderDirection, this replaces the stored value only; the call itself does not
    // write an ini file or pass the mode on to any device.
    void SetEncoderMode(unsigned mode) { encoderMode_ = mode; }
    void SetEncoderDirection(unsigned direction) { encoderDirection_ = direction; }

    // --- demo acquisition -----------------------------------------------------------
    bool IsInvertDemoImages() const { return invertDemoImages_; }
    bool IsShowDemoTimes() const { return showDemoTimes_; }
    int GetDemoImageDelay() const { return demoImageDelay_; }
    int GetDemoGap() const { return demoGap_; }
    bool IsDemoVerbose() const { return demoVerbose_; }

    // --- generator and compensation -------------------------------------------------
    int GetGeneratorType() const { return generatorType_; }
    std::string GetGeneratorIPAddress() const;
    unsigned GetGeneratorPort() const { return generatorPort_; }
    bool IsGeneratorVerbose() const { return generatorInfo_.verbose != 0; }
    // The array parameter is really a pointer, so the compiler does not check its size. The caller
    // must provide room for all eight bytes of GeneratorInfo.
    void GetOptionBytes(uint8_t out[8]) const;
    bool IsBoardGenerator() const { return generatorInfo_.board != 0; }
    bool IsAdjustableGenerator() const { return generatorInfo_.adjustable != 0; }
    bool IsDetectorCompensationEnabled() const { return compensationEnabled_; }
    // [DetectorCompensation] Enabled as machine.ini has it, whether or not its table loaded.
    bool IsDetectorCompensationConfigured() const { return compensationConfigured_; }
    const std::wstring& GetCompensationTableName() const { return compensationTableName_; }
    bool IsGeoCorrect() const { return geoCorrect_; }
    unsigned GetAdjustableXRCMode() const { return adjustableXrcMode_; }

    // --- belt speed thresholds ------------------------------------------------------
    double GetPVmax() const { return pvMax_; }
    double GetPVmaxHi() const { return pvMaxHi_; }
    double GetPVmaxLo() const { return pvMaxLo_; }
    double GetPVminHi() const { return pvMinHi_; }
    double GetPVminLo() const { return pvMinLo_; }
    void SetPVmax(double x);
    // Both limit setters take the low value first, although the matching fields are declared high
    // first. As both arguments are doubles, swapping them compiles without complaint.
    void SetPVminLimits(double lo, double hi);
    void SetPVmaxLimits(double lo, double hi);

    // --- machine settings and gains -------------------------------------------------
    unsigned GetMachineLSGain() const { return commonGain_; }
    int GetLSGain() const;
    void SetLSGain(int gain);
    int GetPixelGain(int index) const;
    void SetPixelGain(int index, int gain);
    bool CommitSensorGainFile();
    bool RestoreSensorGainFile();
    // A reference cannot be rebound, so one kept from an earlier call does not follow a later
    // switch between the machine's and a product's settings. Call this again after
    // SelectMachineSettings.
    const MachineSettings& GetActiveMachineSettings() const;
    const MachineSettings& GetGlobalMachineSettings() const { return globalSettings_; }
    bool AreMachineSettingsActive() const { return globalActive_; }
    // Passes on whatever the active record holds, including the -1 that means not set by software.
    // Callers must rule that out before using the number as a real voltage; the same goes for
    // GetCurrent and GetBeltFrequency.
    double GetVoltage() const { return GetActiveMachineSettings().Voltage; }
    double GetCurrent() const { return GetActiveMachineSettings().Current; }
    double GetBeltFrequency() const { return GetActiveMachineSettings().NominalFrequency; }
    void SetVoltage(double kV);
    void SetCurrent(double mA);
    void SetBeltFrequency(double hz);
    bool SelectMachineSettings(const MachineSettings& settings);
    void SetMultiLane(bool on) { multiLane_ = on; }
    bool IsMultiLane() const { return multiLane_; }
    void SetEnableChangeOfMachineSettings(bool on);
    bool IsChangeOfMachineSettingsEnabled() const { return enableChangeOfMachineSettings_; }

private:
    // The field order is also the byte layout: type takes bytes 0 to 3, then board is byte 4,
    // adjustable 5, reserved 6 and verbose 7. Reordering the fields would keep the size at eight,
    // so the assertion below would still pass while the copied bytes changed meaning.
    struct GeneratorInfo {
        int32_t type = -1;
        uint8_t board = 0;
        uint8_t adjustable = 0;
        uint8_t reserved = 0;
        uint8_t verbose = 0;
    };
    static_assert(sizeof(GeneratorInfo) == 8, "copied out whole as eight bytes");

    // Picks the gain file at the moment of the call, so the result should not be kept across a
    // change of globalActive_.
    CIniFile& ActiveGainFile() { return globalActive_ ? machineGainFile_ : productGainFile_; }
    // Read-only twin of the function above. Both must use the same condition, or a gain written
    // through one would not be found through the other.
    const CIniFile& ActiveGainFile() const {
        return globalActive_ ? machineGainFile_ : productGainFile_;
    }
    void SaveMachineIniNotify();
    void ReadLifBoards();
    void ReadLineType();
    void ReadBlindDiodes();
    void ReadIgnoreZones();
    void ReadPhotoEyeWiring();
    void ReadDefinedMessages();
    void ReadGenerator();
    void ReadDetectorCompensation();
    void WriteSetupValue(const wchar_t* section, const wchar_t* key, double value);
    // The pointer to member lets one routine work on any of the double fields of MachineSettings,
    // that is Voltage, Current or NominalFrequency. LineTime is an int32_t and cannot be passed
    // this way.
    void SetActiveValue(double MachineSettings::*field, const wchar_t* section, const wchar_t* key,
                        double value);

    bool safetyVerbose_ = false;
    CIniFile machineGainFile_;
    CIniFile productGainFile_;
    // A third gain file beside the two in use; ActiveGainFile never returns it.
    CIniFile committedGainFile_;

    int32_t normalizationDelaySec_ = 0;
    int32_t fullScaleDelaySec_ = 2;
    int32_t normalizationConfirmation_ = 0;
    int32_t normalizationConfirmationDelay_ = 1800;
    int32_t useDynamicConfirmationDelay_ = 0;
    int32_t remainingWarmupTimeInSec_ = 1800;
    int32_t lastXRayOffTime_ = 0;
    int32_t autoNormalize_ = 0;
    int32_t useBlindDiodes_ = 0;
    int32_t showAutoNormalizationTimes_ = 0;
    int32_t watchdogTimeout_ = 15000;
    int32_t pixelCount_ = 0;
    int32_t lifLinesPerBuffer_ = 8;
    int32_t klType_ = 1;
    int32_t klNumBoards_ = 5;
    int32_t klLinesPerBuffer_ = 32;
    int32_t ignoreLeadingPixels_ = 0;
    int32_t leadingBlindPixels_ = 0;
    int32_t ignoreTrailingPixels_ = 0;
    int32_t trailingBlindPixels_ = 0;
    int32_t darkMin_ = 1;
    int32_t darkMax_ = 65535;
    int32_t brightMin_ = 1;
    int32_t brightMax_ = 65535;
    int32_t sensorSwingPercentage_ = 5;
    int32_t firstBlindDiode_ = 0;
    // With the first diode at 0 and the last at -1, the default range is empty: a loop running
    // from first to last inclusive does nothing.
    int32_t lastBlindDiode_ = -1;
    int32_t lifBoardCount_ = 1;
    // Zeroed at the start, so the board totals, line time and frequencies read from it are 0 until
    // the table is filled. lifBoardCount_ is a separate field and already starts at 1.
    uint32_t lifTable_[kLifTableSize] = {};
    bool normalizeWithExternalTrigger_ = false;
    int32_t ioRate_ = 63;
    int32_t filterMode_ = 1;
    std::wstring configFolder_;
    uint32_t commonGain_ = 1;
    std::vector<int32_t> zoneStarts_;
    std::vector<int32_t> zoneEnds_;
    bool invertDemoImages_ = false;
    bool showDemoTimes_ = false;
    int32_t demoImageDelay_ = 1500;
    int32_t demoGap_ = 1;
    bool conveyorLeftToRight_ = true;
    IniFile* machineIni_ = nullptr;
    IniFile* mainIni_ = nullptr;
    int32_t photoEyeWiring_ = 0;
    int32_t safetySystem_ = 0;
    int32_t safetyComPort_ = 2;
    bool compressorConnected_ = false;
    int32_t compressorErrorDelay_ = 0;
    bool waterFlowConnected_ = false;
    int32_t waterFlowErrorDelay_ = 0;
    std::vector<DefinedMessage> definedMessages_;
    std::vector<std::wstring> detectorSerials_;
    bool compensationEnabled_ = false;
    bool compensationConfigured_ = false;
    std::wstring compensationTableName_;
    bool geoCorrect_ = false;
    bool rejectVerifyErrorOutput_ = false;
    std::wstring machineName_;
    int32_t machineType_ = 0;
    uint32_t lineType_ = 0;
    uint32_t xrcType_ = 1;
    std::wstring serialNumber_;
    // Held apart from generatorInfo_.type, which also starts at -1. GetGeneratorType reads this
    // field, while the eight-byte record carries the other, so the two need to agree.
    int32_t generatorType_ = -1;
    std::wstring generatorIp_;
    uint32_t generatorPort_ = 50001;
    GeneratorInfo generatorInfo_;
    int32_t detectorFamily_ = 0;
    uint32_t sensitivity_ = 1;
    uint32_t encoderMode_ = 0;
    uint32_t encoderDirection_ = 0;
    uint32_t timestampSource_ = 0;
    uint32_t detectorOrientation_ = 0;
    bool beltSlippageEnabled_ = false;
    int32_t beltSlippageThreshold_ = 85;
    int32_t reversedConveyor_ = 0;
    int32_t lowThreshold_ = 10;
    int32_t highThreshold_ = 35;
    bool vjtHighSpeedMode_ = false;
    bool useExternalLineTrigger_ = false;
    uint32_t detectorBoxCount_ = 1;
    int32_t calibShutterCount_ = 0;
    bool calibShutterTestMode_ = false;
    bool radShutterTestMode_ = false;
    bool demoVerbose_ = false;
    char detectorIp_[16] = {};
    uint32_t detectorPort_ = 5556;
    bool isNewQuelix_ = false;
    bool isHarnelMode_ = false;
    double pvMax_ = 100.0;
    // In the defaults each low limit is 95 percent of its high one: 4400 goes with 4180, and 100
    // with 95.
    double pvMaxHi_ = 4400.0;
    double pvMaxLo_ = 4180.0;
    double pvMinHi_ = 100.0;
    double pvMinLo_ = 95.0;
    uint32_t adjustableXrcMode_ = 0;
    std::string detectorConnection_;
    MachineSettings productSettings_;
    MachineSettings globalSettings_;
    // Starts true, so the machine's own gain file is the active one and a product's line time is
    // ignored, even a positive one, until the flag is cleared.
    bool globalActive_ = true;
    bool conveyorStopEnabled_ = false;
    int32_t conveyorStopOutput_ = 1;
    bool multiLane_ = false;
    bool enableChangeOfMachineSettings_ = true;
};
