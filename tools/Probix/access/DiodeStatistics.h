#pragma once
// The per-second summary of a detector's active diodes: its own thread closes one record a
// second into a ring of 28800 (eight hours). Can also dump lines to a text file.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tools/Probix/utils/DateTime.h"

namespace CVNQ {
class Detector;
}

struct DiodeSecond {
    uint16_t Minimum = 0xFFFF;  // 0xFFFF: an empty record
    uint16_t Maximum = 0;
    uint16_t Mean = 0;
    uint16_t Range = 0;
    float Rms = 0;
    uint32_t Lines = 0;
    Utils::DateTime Time;
    float DetectorTemperature = 0;
    float CpuTemperature = 0;
};

class DiodeStatistics {
public:
    explicit DiodeStatistics(CVNQ::Detector* owner) : Owner(owner) {}
    ~DiodeStatistics();
    DiodeStatistics(const DiodeStatistics&) = delete;
    DiodeStatistics& operator=(const DiodeStatistics&) = delete;

    void Resize(size_t records);
    // Starts the thread (the detector does so when it is made); throws std::system_error.
    void Start();
    // Ends and joins the thread (the destructor does so too).
    void Stop();
    bool IsRunning() const { return Running; }
    void AddLine(std::span<const uint16_t> line);
    // Newest first, as long as the ring.
    std::vector<DiodeSecond> CopyResults();
    void Clear();
    // Writes the next `lines` lines to `file` (owned from then on, closed after the last).
    void StartDump(FILE* file, uint64_t lines);
    // One pass of the thread: closes the second when more than 1000 ms have passed since the
    // last record (now is a millisecond tick).
    void Pass(uint32_t now);

    CVNQ::Detector* const Owner;

private:
    void CloseRecord(uint32_t now);

    std::vector<DiodeSecond> Records;
    uint64_t WritePosition = 0;
    uint16_t Minimum = 0xFFFF;
    uint16_t Maximum = 0;
    float MeanSum = 0;
    uint32_t Lines = 0;
    float LastRms = 0;
    std::thread Worker;
    std::atomic<bool> Running{false};
    std::mutex StopLock;  // with Stopping: wakes the thread's sleep at once
    std::condition_variable Stopping;
    uint32_t LastRecordTick = 0;
    std::mutex Lock;
    uint64_t DumpLinesLeft = 0;
    FILE* DumpFile = nullptr;
};
