#pragma once
// Writes the lines of one detector to a file while it runs: decimal or hexadecimal CSV rows,
// binary "det" records, or in tube-analysis mode the mean of a diode range per line. The GUI
// thread takes the lines from the detector's ring (Pump) into a FIFO of the logger's own; a
// writer thread formats and writes them, so a slow disk never stalls the display.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/Probix/data/DiodeLineRing.h"

namespace CVNQ {
class Detector;
}

class DataLogger {
public:
    static constexpr size_t FifoSize = 10000;
    enum Format : int { DecimalCsv = 0, HexCsv = 1, DetFile = 2 };
    using Clock = std::chrono::steady_clock;

    // Reads the settings from the tool's custom settings.
    DataLogger(DiodeLineRings& rings, CVNQ::Detector* detector);
    // Ends a running capture as Stop does.
    ~DataLogger();
    DataLogger(const DataLogger&) = delete;
    DataLogger& operator=(const DataLogger&) = delete;

    // Opens the file and starts the writer; false when the file cannot be opened or a capture
    // already runs.
    bool Start(const std::wstring& fileName);
    // Every 100 ms on the GUI thread: takes the new lines of the ring; returns the finished flag.
    bool Pump();
    // Takes the lines still waiting in the ring, lets the writer write what the FIFO holds
    // (unless a limit already ended the capture), waits for it and closes the file. Returns
    // the logging error count.
    uint32_t Stop();
    // Every 500 ms on the GUI thread: the elapsed seconds the writer checks the time limit by.
    void UpdateElapsed();
    // The progress bar: the largest share of a limit reached, in percent; 0 without limits.
    int Progress() const;
    // "There were %d logging errors :(" when there were any, else empty.
    std::string ErrorReport() const;

    bool IsRunning() const { return running_.load(); }
    bool IsFinished() const { return finished_.load(); }
    const std::wstring& FileName() const { return fileName_; }

    // The settings, as read when made; the dialog changes them before Start.
    int32_t EndCount = 0;
    int64_t SizeLimit = 0;  // bytes
    int32_t EndTime = 0;    // seconds
    int32_t AverageCount = 1;
    int32_t FromDiode = 0;
    int32_t ToDiode = 0;
    bool TubeAnalysisOutput = false;
    int OutputFormat = DecimalCsv;
    // The clock elapsed seconds are taken from; tests step it.
    std::function<Clock::time_point()> Now = [] { return Clock::now(); };

    // Shown by the dialog; written by the writer thread.
    std::atomic<int64_t> LinesWritten{0};
    std::atomic<int64_t> BytesWritten{0};
    std::atomic<int32_t> ElapsedSeconds{0};
    std::atomic<uint32_t> LoggingErrors{0};

    // The range of the running capture.
    int32_t RangeFirst() const { return first_; }
    int32_t RangeLast() const { return last_; }

private:
    void Push(const DiodeLine& line);
    void Process(const DiodeLine& line);
    void WriterLoop();
    bool LimitReached() const;
    void WriteHeader(const DiodeLine& first);
    void WriteLine(const DiodeLine& line);
    // Hands the text to the file, CR LF for every LF in the text formats; false on an error.
    bool Emit(const std::string& text, bool count);
    bool EmitBytes(const void* data, size_t size);
    void Fail(const char* what);

    DiodeLineRings& rings_;
    CVNQ::Detector* const detector_;
    std::wstring fileName_;
    FILE* file_ = nullptr;
    std::thread writer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> draining_{false};
    Clock::time_point startTime_{};

    bool tubeAnalysis_ = false;
    int format_ = DecimalCsv;
    int32_t first_ = 0, last_ = 0, rangeCount_ = 1;

    std::vector<DiodeLine> fifo_;
    std::atomic<size_t> writeIndex_{0};
    std::atomic<size_t> readIndex_{0};
    uint64_t pushed_ = 0;
    uint64_t taken_ = 0;
    std::mutex wakeLock_;
    std::condition_variable wake_;

    std::vector<uint32_t> sums_;
    int32_t summed_ = 0;
    DiodeLine scratch_;

    // Writer thread only.
    bool headerWritten_ = false;
    size_t recordValues_ = 0;
    std::string text_;
    std::vector<uint16_t> record_;
    bool writeFailed_ = false;
};
