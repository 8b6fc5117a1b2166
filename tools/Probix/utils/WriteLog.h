#pragma once
// The tool's log: WriteLog formats a line into the log view's ring of 512 wide lines. Until
// the log view's window exists (Open) lines are dropped. The log window itself comes with the
// application; this is the ring it shows.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Utils {

class LogRing {
public:
    static constexpr size_t Capacity = 512;

    LogRing() : lines_(Capacity) {}
    // The log view's window comes and goes.
    void Open();
    void Close();
    bool IsOpen() const;

    void Write(const std::wstring& line);
    // The lines written, oldest first (at most Capacity).
    std::vector<std::wstring> Lines() const;
    uint64_t WrittenCount() const;
    // The log view's tick: the slots from readIndex up to the write index (at most
    // Capacity - 1), readIndex moved behind them. More lines than the ring holds since the
    // last tick leave only those the ring's wrap shows.
    std::vector<std::wstring> TakeFrom(size_t& readIndex) const;
    // Drops every line (the counters stay).
    void Clear();

private:
    mutable std::mutex lock_;
    std::vector<std::wstring> lines_;
    size_t writeIndex_ = 0;
    size_t lastWritten_ = 0;
    uint64_t writtenCount_ = 0;
    bool open_ = false;
};

// The process's one log ring.
LogRing& Log();

}  // namespace Utils

// level 0 information, 1 warning, 2 error, 3 missing component; source e.g. "DIODES".
void WriteLog(int level, const char* source, const char* format, ...);
