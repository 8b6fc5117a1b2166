#pragma once
// The process-wide entry to the generator controller boards: finds the boards present when
// first used, follows their arrival and removal, keeps one NVGen per board and offers every
// board operation by key. Results are 0, 4319 for a key that names no board, or the board's
// error; out-values stay as they were for an unknown key unless said otherwise.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "IOBMachine/peripherals/NVGen.h"
#include "platform/hid/Hid.h"
#include "platform/sync/Sync.h"
#include "platform/time/Time.h"

class NVGenIfc {
public:
    static constexpr int kNoBoard = 4319;

    // The process's manager, made at the first call and destroyed at exit.
    static NVGenIfc& Instance();
    // A manager of its own (tests); it scans and follows the boards like the process's one.
    NVGenIfc();
    virtual ~NVGenIfc();
    NVGenIfc(const NVGenIfc&) = delete;
    NVGenIfc& operator=(const NVGenIfc&) = delete;

    void ScanDevices();

    // --- registry and identification ---
    void GetDeviceKeys(std::set<uint64_t>& keys);
    // The board, or null. Only for use under the caller's own knowledge that it stays.
    NVGen* FindDevice(uint64_t key);
    bool IsConnected(uint64_t key);
    int GetDevicePath(uint64_t key, std::string& path);
    void SetVerbose(bool on);
    static void GetLibraryVersion(unsigned& major, unsigned& minor);
    int GetFirmwareVersion(uint64_t key, unsigned& major, int& minor);
    int ReadVersionText(uint64_t key, std::string& text);
    int GetGeneratorNumber(uint64_t key, unsigned& number);
    int GetSerialNumber(uint64_t key, std::string& serial);
    int GetGeneratorType(uint64_t key, int& type);
    int GetInstallDate(uint64_t key, SYSTEMTIME& date);
    int GetLastUseDate(uint64_t key, SYSTEMTIME& date);
    int GetStandbyTime(uint64_t key, unsigned& minutes);
    int GetEepromWriteCount(uint64_t key, unsigned& count);
    static int TypeName(int type, std::string& name);
    int GetGeneratorTypeName(uint64_t key, std::string& name);
    int GetGeneratorDescription(uint64_t key, std::string& text);
    int GetRuntimeTable(uint64_t key, std::string& text);
    int WriteIdentification(uint64_t key, int number, int type, const std::string& serial,
                            const SYSTEMTIME& date);
    int EraseEeprom(uint64_t key);
    int ResetDevice(uint64_t key);
    int RunEchoTest(uint64_t key, std::string& text);

    // --- X-rays, demands and measurements ---
    int XrayOn(uint64_t key);
    int XrayOff(uint64_t key);
    int IsXrayEmitted(uint64_t key, bool& emitted);
    int TriggerWatchdog(uint64_t key);
    int WriteXRCAP2(uint64_t key, bool on);
    int SetVoltage(uint64_t key, double kV);
    int SetCurrent(uint64_t key, double mA);
    int SetVfd1Speed(uint64_t key, double value);
    int SetVfd2Speed(uint64_t key, double value);
    int GetVoltageDemand(uint64_t key, double& kV);
    int GetCurrentDemand(uint64_t key, double& mA);
    int GetVfd1Speed(uint64_t key, double& value);
    int GetVfd2Speed(uint64_t key, double& value);
    int GetVoltageLimits(uint64_t key, double& min, double& max);
    int GetCurrentLimits(uint64_t key, double& min, double& max);
    int GetMeasuredVoltage(uint64_t key, double& kV);
    int GetMeasuredCurrent(uint64_t key, double& mA);
    int ReadAnalogChannel4(uint64_t key, double& amperes);
    int ReadTemperature1(uint64_t key, double& celsius);
    int ReadTemperature2(uint64_t key, double& celsius);
    int ReadGeneralStatus(uint64_t key, bool& enable, bool& enableInverted, bool& nonAdjustable,
                          bool& noSupervision, bool& spare1, bool& spare2);
    int ReadGeneratorStatus(uint64_t key, bool& fault, bool& xrayOn, bool& xrcXrayOn,
                            bool& genOnCmd, bool& offByEnable, bool& offByWatchdog);
    // bytes: flags, good data, value, filament fail, arc, parity, oil temperature high, high
    // voltage on, parity bit used.
    int ReadGeneratorSerialInfo(uint64_t key, uint8_t bytes[9]);

    // --- tube formatting ---
    int StartFormatting(uint64_t key);
    int StopFormatting(uint64_t key);
    int GetFormattingFlag(uint64_t key, bool& running);
    int GetFormattingProgress(uint64_t key, float& progress);
    // 259 when no message waits.
    int PopFormattingMessage(uint64_t key, std::string& text);

private:
    template <class F>
    int WithBoard(uint64_t key, F&& f);
    void Arrived(const std::string& path, const char* failure);
    void Removed(const std::string& path);
    int ReadDate(uint64_t key, int at, SYSTEMTIME& date);

    plat::CriticalSection registryLock_;
    std::map<uint64_t, std::unique_ptr<NVGen>> boards_;
    uint64_t nextKey_ = 1;  // keys are never reused, so an old key never names a new board
    std::atomic<bool> verbose_{false};
    plat::hid::Monitor monitor_;
};
