#pragma once
// The weekly shift schedule of the lanes: one `CShiftList` per lane with its ini storage, and
// the `CShiftManager` that finds every lane's running shift on a clock, switches setups, ends
// the shift's runs and keeps the shift log. Times are minutes of the week in local time
// (0 = Monday 00:00, 10080 a week); a stop below the start runs over the week end.
//
// The application reaches the core, the documents and the machine through `ShiftHost`; the
// checks take their time as an argument, so tests drive their own clock.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "gui/controls/ShiftChartList.h"
#include "gui/services/ShiftMinutes.h"

namespace plat {
class CriticalSection;
}

constexpr int kShiftLanes = 12;
// No more than this many 30-minute shifts fit into a week.
constexpr int kMaxShifts = kMinutesPerWeek / 30;

struct ShiftEntry {
    int32_t setup = -1;  // the lane's setup index, -1 none
    int32_t start = 0;
    int32_t stop = 0;
    bool operator==(const ShiftEntry&) const = default;
};

// A configuration record as the shift schedule needs it.
struct ShiftRecord {
    bool exists = false;
    std::wstring name;
    std::wstring folder;  // the record's ini file
    std::wstring file;
    int32_t id = -1;
};

class ShiftHost {
public:
    virtual ~ShiftHost() = default;
    // The core's critical section (recursive); null without a core.
    virtual plat::CriticalSection* GetCoreLock() = 0;
    virtual int GetLaneCount() = 0;
    virtual ShiftRecord GetLane(int lane) = 0;
    virtual int GetSetupCount(int lane) = 0;
    virtual ShiftRecord GetSetup(int lane, int setup) = 0;
    virtual int GetCurrentSetup(int lane) = 0;
    virtual bool IsEditMode() = 0;
    virtual bool SwitchSetup(int lane, int setup) = 0;
    // Ends the product runs of the setup's view documents and, when `print`, prints each
    // one's report with the shift's begin and end; returns the number of reports printed.
    virtual int EndShiftRuns(int lane, int setup, int64_t begin, int64_t end, bool print) = 0;
    // False without a machine.
    virtual bool RequestNormalization() = 0;
    virtual void AddEvent(const std::wstring& text) = 0;
    virtual void SendEvent(int code, const std::wstring& text, int a, int b, int c) = 0;
};

// The time at which the local clock shows minute `m` of t's week (m taken modulo a week);
// `weeks` moves it by whole weeks. Calendar fields are used, so a clock change inside the
// week does not shift the result.
time_t WeekMinuteToTime(time_t t, int m, int weeks = 0);
// "Mon 06:00" style text of a minute of the week, as the shift panel and clock show it.
std::wstring WeekMinuteText(int m);

// The shift log: lines of "<time> : <text>", appended.
class ShiftLog {
public:
    ShiftLog() = default;
    ~ShiftLog();
    ShiftLog(const ShiftLog&) = delete;
    ShiftLog& operator=(const ShiftLog&) = delete;
    bool Open(const std::wstring& path);
    bool IsOpen() const { return file_ != nullptr; }
    void Write(time_t t, const std::wstring& text);
    void WriteRaw(const std::string& text);
    void Close();

private:
    FILE* file_ = nullptr;
    std::wstring format_;  // string 3030 of the language in use
};

class CShiftList : public ShiftChartList {
public:
    explicit CShiftList(std::wstring section = L"Shift") : section_(std::move(section)) {}

    int GetCount() const override { return int(shifts_.size()); }
    void GetShiftTimes(int position, int& start, int& stop) const override {
        start = shifts_.at(size_t(position)).start, stop = shifts_.at(size_t(position)).stop;
    }
    // Callers check the position first.
    ShiftEntry GetShift(int position) const { return shifts_.at(size_t(position)); }
    int SetShiftSetup(int position, int setup);
    bool SetShiftStart(int position, int minute, bool rounding) override;
    bool SetShiftStop(int position, int minute, bool rounding) override;
    int AddShiftAfter(int position);
    bool DeleteShift(int position);
    void Clear() { shifts_.clear(); }
    bool IsValid() const;
    // Test and panel use: the list as it stands, unchecked.
    void Append(const ShiftEntry& entry) { shifts_.push_back(entry); }

    bool Load(ShiftHost& host, int lane, ShiftLog* log, time_t now);
    bool Save(ShiftHost& host, int lane);

private:
    // The start or the stop; the old value kept when the list becomes invalid.
    bool SetTime(int position, int minute, bool rounding, bool start);
    std::wstring section_;
    std::vector<ShiftEntry> shifts_;
};

class CShiftManager {
public:
    explicit CShiftManager(ShiftHost& host);
    ~CShiftManager();
    CShiftManager(const CShiftManager&) = delete;
    CShiftManager& operator=(const CShiftManager&) = delete;

    // The log file; empty: "shifts.log" in the working folder's "log".
    void Initialize(time_t now, const std::wstring& logPath = {});
    // Null for lanes outside 0 … 11.
    CShiftList* GetShiftList(int lane);
    bool SaveAll();
    // Every lane's list again from its files (the shifts panel's Cancel), into the shift log.
    void ReloadAll(time_t now);
    void OnTimer(time_t now);
    void CheckShifts(time_t t);
    // The switch SHIFT_TEST: `steps` checks 10 s apart from `now`, `pause` ms between them.
    void RunShiftTest(time_t now, int steps = 120960, int pauseMs = 500);

    bool IsChecking() const { return checking_; }
    void SetChecking(bool on) { checking_ = on; }
    int GetRunningIndex(int lane) const;
    ShiftLog& GetLog() { return log_; }

private:
    struct LaneState {
        int running = -1;
        ShiftEntry entry{-1, 0, 0};
    };
    struct Change;
    void Handle(const Change& change);
    void ShiftReport(const Change& change, const ShiftEntry& ended, int position);
    void NormalizeAfterShiftEnd(int laneId, int setupId);
    void Event(int code, const std::wstring& text, int a, int b, int c = 0);

    ShiftHost& host_;
    bool checking_;
    bool inCheck_ = false;
    LaneState states_[kShiftLanes];
    CShiftList lists_[kShiftLanes];
    ShiftLog log_;
    bool extraLanesLogged_ = false;
};

// The manager of the process, null before start-up and after shut-down.
CShiftManager* GetShiftManager();
void SetShiftManager(CShiftManager* manager);
