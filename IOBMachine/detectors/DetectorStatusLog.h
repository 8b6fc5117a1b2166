/*
 * Keeps the latest housekeeping values in plain members, so the inline getters answer from memory
 * and cause no CAN traffic. Per-board values sit in arrays of eight, and the inline getters that
 * take a board index answer zero or false for an index outside them instead of reading past the
 * end. The object holds its own thread, stop flag and poll count, and refers to the detector by
 * pointer.
 */
#pragma once
// Housekeeping of the photon-counting detector's boards: polled every 10 s over the
// detector's CAN messages, kept for the diagnostics page, one CSV row every 2 minutes into
// a daily file in the "vjtlog" folder, and the temperature warning.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"

// A forward declaration is enough as long as this header holds just a pointer to the detector.
class ZVDetectorZorvath;

class DetectorStatusLog {
public:
    explicit DetectorStatusLog(ZVDetectorZorvath* detector);
    ~DetectorStatusLog();
    // Not copyable: the thread and the atomics belong to one instance.
    DetectorStatusLog(const DetectorStatusLog&) = delete;
    DetectorStatusLog& operator=(const DetectorStatusLog&) = delete;

    // The tick count the polling paces itself by (milliseconds); tests step it.
    using TickFn = uint64_t (*)();
    // Static, so one call sets the tick source without naming a particular log.
    static void SetTickSource(TickFn fn);

    uint32_t GetSerialNumber() const;
    uint32_t GetAvrFirmware() const { return avrFirmware_; }
    uint32_t GetBoardCount() const { return boardCount_; }
    uint32_t GetDetectorLengthMm() const { return detectorLengthMm_; }
    // The index is unsigned, so one comparison covers both ends: 8 yields 0, and so does a
    // caller's -1, which arrives as 4294967295.
    int GetAsicCount(uint32_t b) const { return b < 8 ? asicCount_[b] : 0; }
    float GetTargetTemperature() const { return targetTemperature_; }
    float GetMaxPeltierVoltage() const { return maxPeltierVoltage_; }
    bool IsDetectorReady() const { return detectorReady_; }
    float GetPeltierVoltage(uint32_t b) const { return b < 8 ? peltierVoltage_[b] : 0.0f; }
    float GetPeltierCurrent(uint32_t b) const { return b < 8 ? peltierCurrent_[b] : 0.0f; }
    float GetAsicVoltage(uint32_t b) const { return b < 8 ? asicVoltage_[b] : 0.0f; }
    float GetAsicCurrent(uint32_t b) const { return b < 8 ? asicCurrent_[b] : 0.0f; }
    float GetAsicTemperature(uint32_t b, uint32_t k) const;
    bool HasFan(uint32_t b) const { return b < 8 && hasFan_[b]; }
    uint32_t GetBoardStatus(uint32_t b) const { return b < 8 ? boardStatus_[b] : 0; }
    float GetHighVoltage() const { return highVoltage_; }
    float GetHumidity() const { return humidity_; }
    float GetFanSpeed(uint32_t b) const { return b < 8 ? fanSpeed_[b] : 0.0f; }
    const wchar_t* GetFlagMessage(uint32_t i) const;
    const wchar_t* GetFlagAction(uint32_t i) const;
    int Polls() const { return polls_.load(); }
    const std::wstring& Folder() const { return folder_; }

private:
    void Run();
    float ReadFloat(uint32_t message, uint32_t board);

    ZVDetectorZorvath* detector_;
    std::vector<int> asicsPerBoard_;
    uint32_t detectorLengthMm_ = 0;
    uint32_t avrFirmware_ = 0;
    float targetTemperature_ = 0, maxPeltierVoltage_ = 0;
    bool detectorReady_ = false;
    uint32_t boardCount_ = 0;
    int asicCount_[8] = {};
    float peltierVoltage_[8] = {}, peltierCurrent_[8] = {}, asicVoltage_[8] = {},
          asicCurrent_[8] = {};
    // Eight boards by six readings; [7][5] is the last valid element.
    float asicTemperature_[8][6] = {};
    bool hasFan_[8] = {};
    uint32_t boardStatus_[8] = {};
    float highVoltage_ = 0, humidity_ = 0, fanSpeed_[8] = {};
    std::wstring folder_;
    plat::Thread thread_;
    std::atomic<bool> stopRequested_{false};
    // Atomic, so Polls() can be called from another thread while the count goes up.
    std::atomic<int> polls_{0};
};
