/*
 * Matches a clock time against each lane's weekly shifts and turns a change of the running shift
 * into a setup switch, ended runs, log lines and events. A CShiftList spreads its data over ini
 * files, the times in the lane's file and the setup assignments in the setups' files, and undoes a
 * time edit that breaks the schedule's rules. CShiftManager::CheckShifts first collects Change
 * records under the core lock, then Handle works through them after the guard has let it go.
 * Initialize comes before the first check, because it opens the log and loads the lists.
 */
#include "gui/services/ShiftList.h"

#include <cwchar>
#include <memory>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/services/GuiConfig.h"
#include "platform/file/File.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace {

// Codes for ShiftHost::SendEvent; receivers tell the events apart by these numbers, so they must
// stay as they are.
constexpr int kShiftStarted = 4, kShiftStopped = 5, kShiftWithoutSwitch = 7,
              kShiftNormalization = 36;
// Counted in wchar_t units, not in bytes; Cut applies it.
constexpr size_t kMaxEventText = 255;
constexpr time_t kWeekSeconds = 604800;

// Not owned: neither the setter nor the manager's destructor deletes or clears it, so whoever
// installs a manager must reset this before deleting it.
CShiftManager* g_manager = nullptr;

// Holds the core lock when there is one.
class CoreGuard {
public:
    explicit CoreGuard(plat::CriticalSection* lock) : lock_(lock) {
        if (lock_) lock_->Enter();
    }
    ~CoreGuard() {
        if (lock_) lock_->Leave();
    }
    CoreGuard(const CoreGuard&) = delete;
    CoreGuard& operator=(const CoreGuard&) = delete;

private:
    plat::CriticalSection* lock_;
};

// A record's ini file through the shared manager, released with the scope; null, logged with
// the operation's name, when there is no manager or no file.
class RecordIni {
public:
    RecordIni(const ShiftRecord& record, const char* operation, const char* what) {
        // A record that does not exist takes the same path as a missing manager, so callers need
        // to test nothing but File().
        manager_ = record.exists ? GetIniManager(record.folder) : nullptr;
        if (!manager_) {
            TraceFormat("CShiftList: %s: Failed to get IniManager", operation);
            return;
        }
        // Folder and file are joined without a separator, so the folder has to end with one.
        path_ = record.folder + record.file;
        file_ = manager_->OpenFile(path_);
        if (!file_) TraceFormat("CShiftList: %s: Failed to get %s", operation, what);
    }
    ~RecordIni() {
        // Released by path, and only after a successful open, so each OpenFile that gave a file
        // has exactly one ReleaseFile.
        if (file_) manager_->ReleaseFile(path_);
    }
    RecordIni(const RecordIni&) = delete;
    RecordIni& operator=(const RecordIni&) = delete;
    IniFile* File() const { return file_; }
    const std::wstring& Path() const { return path_; }

private:
    IniManager* manager_ = nullptr;
    IniFile* file_ = nullptr;
    std::wstring path_;
};

// Start 9900 (Sun 21:00) with stop 300 (Mon 05:00) wraps; equal start and stop do not.
bool Wraps(const ShiftEntry& e) { return e.start > e.stop; }

// Ordered pair check of the validity rule.
bool PairValid(const ShiftEntry& A, const ShiftEntry& B) {
    const int a = A.start, b = A.stop, c = B.start, d = B.stop;
    const bool aw = Wraps(A), bw = Wraps(B);
    // Two wrapping shifts both cover the week's end, so they overlap whatever their times are.
    if (aw && bw) return false;
    // A wrapping A leaves the gap b to a free, and B must lie wholly inside it. With A 9900 to
    // 300, B 300 to 780 passes: it may touch A's stop, and it lasts 480 minutes.
    if (aw) return b <= c && c < a && b < d && d <= a && a - b >= 30 && d - c >= 30;
    if (bw) return d <= a && a < c && d < b && b <= c && b - a >= 30 && c - d >= 30;
    // Catches an end of A inside B; touching ends are allowed. B strictly inside A slips through:
    // for A 0 to 600 and B 100 to 200 both tests are false. The swapped pair catches it (0 <= 100
    // and 100 < 600), so the caller must try both orders.
    if ((c <= a && a < d) || (c < b && b <= d)) return false;
    return b - a >= 30 && d - c >= 30;
}

std::wstring TimeText(time_t t, const wchar_t* format) {
    struct tm local {};
    localtime_r(&t, &local);
    wchar_t out[128];
    // wcsftime returns 0 when the text does not fit and then leaves the buffer unspecified, so it
    // must not be used.
    if (std::wcsftime(out, std::size(out), format, &local) == 0) return {};
    return out;
}


// The occurrence of the shift that contains t (both ends included), or the latest one that
// ended at or before t when `ended`.
bool Occurrence(time_t t, const ShiftEntry& e, bool ended, time_t& begin, time_t& end) {
    bool found = false;
    // Three weeks are needed because a shift can cross the week's end. On Sunday 23:00 a shift
    // from Sun 21:00 to Mon 05:00 is found with weeks = 1, its stop lying in the next week; on
    // Monday 02:00 the same shift is found with weeks = 0 and a start in the week before.
    for (int weeks = 1; weeks >= -1; --weeks) {
        const time_t b = WeekMinuteToTime(t, e.start, Wraps(e) ? weeks - 1 : weeks);
        const time_t s = WeekMinuteToTime(t, e.stop, weeks);
        // For an ended shift every week is tried and the latest stop not after t is kept; a
        // running one returns at the first hit. Without a hit begin and end keep the caller's
        // values.
        if (ended ? (s <= t && (!found || s > end)) : (b <= t && t <= s)) {
            begin = b, end = s, found = true;
            if (!ended) return true;
        }
    }
    return found;
}

std::wstring Cut(std::wstring text) {
    if (text.size() > kMaxEventText) text.resize(kMaxEventText);
    return text;
}

}  // namespace

time_t WeekMinuteToTime(time_t t, int m, int weeks) {
    struct tm local {};
    localtime_r(&t, &local);
    // tm_wday counts from Sunday = 0; this turns it into Monday = 0, the base of the week minutes.
    const int weekday = (local.tm_wday + 6) % 7;
    m = WeekMinute(m);
    struct tm target {};
    target.tm_year = local.tm_year;
    target.tm_mon = local.tm_mon;
    // The day may fall outside the month, and mktime normalizes it. For t on Wednesday the 1st and
    // m = 0 it is 1 - 2 + 0 = -1, which becomes the Monday two days earlier in the previous month.
    target.tm_mday = local.tm_mday - weekday + DayOfWeek(m) + 7 * weeks;
    target.tm_hour = HourOfDay(m);
    target.tm_min = MinuteOfHour(m);
    // Lets mktime find out whether summer time applies on the target day, which may differ from
    // t's own day.
    target.tm_isdst = -1;
    return mktime(&target);
}

std::wstring WeekMinuteText(int m) {
    static const wchar_t* const kDays[] = {L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat", L"Sun"};
    // Reducing m to one week first keeps the index into kDays within 0 to 6.
    m = WeekMinute(m);
    return plat::FormatWString(L"%s %02d:%02d", kDays[DayOfWeek(m)], HourOfDay(m),
                               MinuteOfHour(m));
}

// ---- shift log ------------------------------------------------------------------------

ShiftLog::~ShiftLog() { Close(); }

bool ShiftLog::Open(const std::wstring& path) {
    // Closes a log that is still open, so that opening again does not leak its handle.
    Close();
    file_ = std::fopen(plat::NativePath(path).c_str(), "a");
    // The resource text is a wcsftime format, not a printf one; the fallback keeps lines dated
    // when the string is missing.
    format_ = ui::LoadStringRes(3030);
    if (format_.empty()) format_ = L"%a, %d. %b %Y, %H:%M:%S";
    return file_ != nullptr;
}

void ShiftLog::Write(time_t t, const std::wstring& text) {
    if (!file_) return;
    // The file gets UTF-8, converted from the wide text only after the time has been put in front.
    WriteRaw(plat::WideToUtf8(TimeText(t, format_.c_str()) + L" : " + text) + "\n");
}

void ShiftLog::WriteRaw(const std::string& text) {
    if (!file_) return;
    std::fputs(text.c_str(), file_);
    // Flushed after every write, so that lines do not wait in the stdio buffer and get lost if the
    // process dies.
    std::fflush(file_);
}

void ShiftLog::Close() {
    if (file_) std::fclose(file_);
    // Null marks the log as closed: later writes do nothing and a second Close, such as the
    // destructor's, is harmless.
    file_ = nullptr;
}

// ---- the list -------------------------------------------------------------------------

int CShiftList::SetShiftSetup(int position, int setup) {
    if (position < 0 || position >= GetCount()) return -1;
    // The setup number is not checked against the lane; validity concerns times alone, so no
    // IsValid call is needed.
    shifts_[size_t(position)].setup = setup;
    return position;
}

bool CShiftList::SetTime(int position, int minute, bool rounding, bool start) {
    if (position < 0 || position >= GetCount()) return false;
    int32_t& value = start ? shifts_[size_t(position)].start : shifts_[size_t(position)].stop;
    const int32_t old = value;
    // Rounds down to the quarter hour: 374 / 15 * 15 gives 360. The value is written into the list
    // first because IsValid judges the whole list, and it is put back if the check fails.
    value = rounding ? minute / 15 * 15 : minute;
    if (IsValid()) return true;
    value = old;
    return false;
}

bool CShiftList::SetShiftStart(int position, int minute, bool rounding) {
    return SetTime(position, minute, rounding, true);
}

bool CShiftList::SetShiftStop(int position, int minute, bool rounding) {
    return SetTime(position, minute, rounding, false);
}

int CShiftList::AddShiftAfter(int position) {
    if (position < 0 || position >= GetCount()) return -1;
    const int32_t s = shifts_[size_t(position)].stop;
    // Adds a 30-minute shift that begins at the given shift's stop. The modulo carries it over the
    // week's end: stop 10065 gives 10065 to 15. It goes to the end of the list, whatever its time,
    // so existing positions stay valid; if it does not fit it is taken off again and the result is
    // -1.
    shifts_.push_back({-1, s, (s + 30) % kMinutesPerWeek});
    if (IsValid()) return GetCount() - 1;
    shifts_.pop_back();
    return -1;
}

bool CShiftList::DeleteShift(int position) {
    if (position < 0 || position >= GetCount()) return false;
    // Shifts behind the erased one move down by one position. Positions are what Save writes into
    // the setups' files, so these change with the next Save.
    shifts_.erase(shifts_.begin() + position);
    return true;
}

bool CShiftList::IsValid() const {
    if (shifts_.empty()) return true;
    for (const ShiftEntry& e : shifts_)
        if (e.start < 0 || e.start >= kMinutesPerWeek || e.stop < 0 || e.stop >= kMinutesPerWeek)
            return false;
    // A lone shift has no partner for PairValid, which otherwise makes the 30-minute check, so it
    // is made here.
    if (shifts_.size() == 1) return shifts_[0].stop - shifts_[0].start >= 30;
    // Both orders of each pair are tested, because PairValid misses a B that lies strictly inside
    // A.
    for (size_t i = 0; i < shifts_.size(); ++i)
        for (size_t j = 0; j < shifts_.size(); ++j)
            if (i != j && !PairValid(shifts_[i], shifts_[j])) return false;
    return true;
}

bool CShiftList::Load(ShiftHost& host, int lane, ShiftLog* log, time_t now) {
    plat::CriticalSection* lock = host.GetCoreLock();
    ShiftRecord record;
    {
        // The lock covers just the copy of the record; the lane's file is then read without this
        // guard.
        CoreGuard guard(lock);
        record = host.GetLane(lane);
    }
    std::wstring lanePath;
    bool damaged = false;
    {
        RecordIni ini(record, "Load", "lane ini-file");
        if (!ini.File()) return false;
        lanePath = ini.Path();
        // A damaged file loads no schedule rather than a week of garbage.
        const int n = ini.File()->ReadInt(section_, section_ + L"Count", 0);
        // Cleared only after the file has been opened, so a lane file that cannot be opened leaves
        // the previous list in place.
        shifts_.clear();
        damaged = n < 0 || n > kMaxShifts;
        for (int i = 0; !damaged && i < n; ++i) {
            // A missing key reads as -1 and so counts as damage, just like a value outside the
            // week. The loop stops at the first such entry, and the whole list is dropped below.
            const int start = ini.File()->ReadInt(section_, plat::FormatWString(L"Start%d", i), -1);
            const int stop = ini.File()->ReadInt(section_, plat::FormatWString(L"Stop%d", i), -1);
            damaged = start < 0 || start >= kMinutesPerWeek || stop < 0 || stop >= kMinutesPerWeek;
            shifts_.push_back({-1, start, stop});
        }
    }
    if (damaged) {
        shifts_.clear();
        TraceFormatW(L"CShiftList: Load: Damaged schedule in lane ini-file '%s', no shifts for "
                     L"Lane #%d",
                     lanePath.c_str(), lane);
        return false;
    }

    // Taken for the rest of the load, since the setup records are fetched one after another while
    // their number must not change.
    CoreGuard guard(lock);
    const int setups = host.GetSetupCount(lane);
    for (int s = 0; s < setups; ++s) {
        RecordIni ini(host.GetSetup(lane, s), "Load", "ini-file");
        if (!ini.File()) return false;
        const int m = ini.File()->ReadInt(section_, section_ + L"Count", 0);
        for (int j = 0; j < m && j <= kMaxShifts; ++j) {
            // Each setup's file lists the positions of its shifts: with section "Shift", Shift0=2
            // gives shift 2 to this setup. Missing or out-of-range positions are skipped, and if
            // two setups name the same shift the later one wins. A shift that no setup names keeps
            // -1.
            const int k = ini.File()->ReadInt(
                    section_, plat::FormatWString(L"%s%d", section_.c_str(), j), -1);
            if (k >= 0 && k < GetCount()) shifts_[size_t(k)].setup = s;
        }
    }
    if (!log) return true;
    if (shifts_.empty()) {
        log->Write(now, plat::FormatWString(L" No Shifts defined for Lane #%d ('%s')", lane,
                                            record.name.c_str()));
        return true;
    }
    log->Write(now, plat::FormatWString(L"Loaded Shifts for Lane #%d ('%s')", lane,
                                        record.name.c_str()));
    for (int j = 0; j < GetCount(); ++j) {
        const ShiftEntry& e = shifts_[size_t(j)];
        // The dates come from the week of `now`; the list itself knows only minutes of the week.
        std::wstring line = TimeText(WeekMinuteToTime(now, e.start), L"   - %a, %H:%M:%S");
        if (e.stop >= 0) line += TimeText(WeekMinuteToTime(now, e.stop), L" -> %a, %H:%M:%S");
        line += plat::FormatWString(L" | #%03d | Setup-ID: %d", j, e.setup);
        log->Write(now, line);
    }
    return true;
}

bool CShiftList::Save(ShiftHost& host, int lane) {
    plat::CriticalSection* lock = host.GetCoreLock();
    ShiftRecord record;
    {
        CoreGuard guard(lock);
        record = host.GetLane(lane);
    }
    {
        RecordIni ini(record, "Save", "lane ini-file");
        if (!ini.File()) return false;
        // Start and stop keys beyond the new count may remain from a longer list; Load ignores
        // them because it reads only up to the count.
        ini.File()->WriteInt(section_, section_ + L"Count", GetCount());
        for (int i = 0; i < GetCount(); ++i) {
            ini.File()->WriteInt(section_, plat::FormatWString(L"Start%d", i),
                                 shifts_[size_t(i)].start);
            ini.File()->WriteInt(section_, plat::FormatWString(L"Stop%d", i),
                                 shifts_[size_t(i)].stop);
        }
        // Leaves before the setups' files are touched, so they never refer to positions of a lane
        // file that failed to write.
        if (!ini.File()->WriteFile(false)) {
            TraceText("CShiftList: Save: Failed to write to lane ini-file");
            return false;
        }
    }

    CoreGuard guard(lock);
    const int setups = host.GetSetupCount(lane);
    for (int s = 0; s < setups; ++s) {
        RecordIni ini(host.GetSetup(lane, s), "Save", "ini-file");
        if (!ini.File()) return false;
        int j = 0;
        // Numbers the setup's shifts without gaps while storing their list positions. If shifts 0
        // and 2 belong to setup 1, its file gets Shift0=0, Shift1=2 and ShiftCount=2.
        for (int k = 0; k < GetCount(); ++k)
            if (shifts_[size_t(k)].setup == s)
                ini.File()->WriteInt(section_, plat::FormatWString(L"%s%d", section_.c_str(), j++),
                                     k);
        // Written even when it is 0; otherwise a setup that lost its last shift would claim it
        // again on the next Load.
        ini.File()->WriteInt(section_, section_ + L"Count", j);
        if (!ini.File()->WriteFile(false)) {
            TraceText("CShiftList: Save: Failed to write to ini-file");
            // Files of the setups before this one are already written and are not rolled back.
            return false;
        }
    }
    return true;
}

// ---- the manager ----------------------------------------------------------------------

struct CShiftManager::Change {
    // Ended means no shift runs any more, Followed that another shift took over, Started that one
    // began after none was running.
    enum Kind { Ended, Followed, Started } kind;
    time_t t;
    // r is the position that was running and n the one running now, each -1 for none.
    int lane, r, n;
    ShiftEntry ended, next;
    // Copies taken under the core lock, c for the ended shift's setup and d for the next one's, so
    // that Handle can use names and ids without holding it.
    ShiftRecord laneRecord, c, d;
    bool editMode;
    int switchTo = -1;  // the setup to switch the lane to, decided under the lock
};

CShiftManager* GetShiftManager() { return g_manager; }
void SetShiftManager(CShiftManager* manager) { g_manager = manager; }

CShiftManager::CShiftManager(ShiftHost& host)
    : host_(host), checking_(GetGuiConfig().GetSettings().productSwitchMode == 1) {}

CShiftManager::~CShiftManager() {
    // The end line is written only to an open log, as the file may have failed to open.
    if (log_.IsOpen()) {
        log_.Write(time(nullptr), L"<<<<<<< Shifts end\n");
        log_.Close();
    }
}

void CShiftManager::Initialize(time_t now, const std::wstring& logPath) {
    const std::wstring path =
            logPath.empty() ? GetGuiConfig().GetWorkingFolder() + L"log\\shifts.log" : logPath;
    // A failed open is not fatal: the log's writes then do nothing and the schedule runs without
    // it.
    if (!log_.Open(path))
        TraceText("Error opening Shift-Logfile");
    else
        log_.Write(now, L">>>>>>> Shifts begin");
    int lanes = 0;
    {
        CoreGuard guard(host_.GetCoreLock());
        lanes = host_.GetLaneCount();
    }
    // The lists must be loaded before the check below. A lane whose load fails does not stop the
    // others.
    for (int i = 0; i < kShiftLanes && i < lanes; ++i) lists_[i].Load(host_, i, &log_, now);
    if (lanes > kShiftLanes && !extraLanesLogged_) {
        extraLanesLogged_ = true;
        TraceFormat("CShiftManager: %d lanes, lanes %d and above run no shift schedule", lanes,
                    kShiftLanes);
    }
    // With nothing marked as running, the next check treats a shift already in progress as Started
    // and switches to its setup if needed.
    for (LaneState& state : states_) state.running = -1;
    if (GetGuiConfig().GetSettings().productSwitchMode == 1 && checking_) CheckShifts(now);
}

CShiftList* CShiftManager::GetShiftList(int lane) {
    return lane >= 0 && lane < kShiftLanes ? &lists_[lane] : nullptr;
}

int CShiftManager::GetRunningIndex(int lane) const {
    return lane >= 0 && lane < kShiftLanes ? states_[lane].running : -1;
}

bool CShiftManager::SaveAll() {
    CoreGuard guard(host_.GetCoreLock());
    const int lanes = host_.GetLaneCount();
    bool ok = lanes > 0;
    // Save stands left of && so that it still runs for the remaining lanes after one has failed.
    // Save enters the core lock again, which works because the lock is recursive.
    for (int i = 0; i < lanes && i < kShiftLanes; ++i) ok = lists_[i].Save(host_, i) && ok;
    return ok;
}

void CShiftManager::ReloadAll(time_t now) {
    CoreGuard guard(host_.GetCoreLock());
    const int lanes = host_.GetLaneCount();
    // The running positions are not reset, so the next check compares them with the reloaded list.
    for (int i = 0; i < lanes && i < kShiftLanes; ++i) lists_[i].Load(host_, i, &log_, now);
}

void CShiftManager::OnTimer(time_t now) {
    // Both the setting and the manager's own switch must be on; a direct call of CheckShifts
    // passes by both.
    if (GetGuiConfig().GetSettings().productSwitchMode == 1 && checking_) CheckShifts(now);
}

void CShiftManager::CheckShifts(time_t t) {
    // A modal dialog of a pass (the charge number) keeps the message loop running: one pass
    // at a time.
    if (inCheck_) return;
    inCheck_ = true;
    std::vector<Change> changes;
    {
        // Records read and switches decided under the core lock; setups switch, runs end,
        // reports print and the operator is asked for charge numbers outside it, so the
        // core's threads never wait for the operator.
        CoreGuard guard(host_.GetCoreLock());
        const bool editMode = host_.IsEditMode();
        const int lanes = host_.GetLaneCount();
        for (int i = 0; i < lanes && i < kShiftLanes; ++i) {
            const CShiftList& list = lists_[i];
            LaneState& state = states_[i];
            int n = -1;
            time_t b = 0, e = 0;
            // The first match wins. Both ends of a shift count as inside, so at exactly 14:00:00 a
            // shift ending then and one starting then both match, and the one earlier in the list
            // is taken.
            for (int k = 0; k < list.GetCount() && n < 0; ++k)
                if (Occurrence(t, list.GetShift(k), false, b, e)) n = k;
            const int r = state.running;
            // Compares positions, not contents: a change to the running shift's setup alone causes
            // no switch.
            if (n == r) continue;
            Change change{};
            change.t = t, change.lane = i, change.r = r, change.n = n;
            change.editMode = editMode;
            change.laneRecord = host_.GetLane(i);
            // A running index past the edited list's end ends that shift without a setup.
            change.ended = r >= 0 && r < list.GetCount() ? list.GetShift(r) : ShiftEntry{-1, 0, 0};
            // Without a running shift, next keeps its default setup -1, so no record is fetched
            // for it and no switch is chosen.
            if (n >= 0) change.next = list.GetShift(n);
            if (change.ended.setup >= 0) change.c = host_.GetSetup(i, change.ended.setup);
            if (change.next.setup >= 0) change.d = host_.GetSetup(i, change.next.setup);
            const int c = change.ended.setup, d = change.next.setup;
            if (n < 0) {
                change.kind = Change::Ended;
            } else if (r >= 0) {
                change.kind = Change::Followed;
                // In edit mode, or when the next shift has no setup, the lane keeps its setup.
                if (c != d && !editMode && d >= 0) change.switchTo = d;
            } else {
                change.kind = Change::Started;
                // After a pause the lane may already be on the right setup, for instance at
                // start-up, and is then left alone.
                if (d >= 0 && !editMode && d != host_.GetCurrentSetup(i)) change.switchTo = d;
            }
            // Recorded before the change is handled, so a refused switch does not come back with
            // every timer tick.
            state.running = n;
            if (n >= 0) state.entry = change.next;
            changes.push_back(std::move(change));
        }
    }
    // The guard's scope has ended here, and inCheck_ stays set until the last change is done,
    // since host calls may lead back into this method.
    for (const Change& change : changes) Handle(change);
    inCheck_ = false;
}

void CShiftManager::Handle(const Change& ch) {
    const int lane = ch.lane, c = ch.ended.setup, d = ch.next.setup;
    // A switch the core refuses is not retried.
    if (ch.switchTo >= 0) host_.SwitchSetup(lane, ch.switchTo);
    const ShiftRecord& L = ch.laneRecord;
    switch (ch.kind) {
    case Change::Ended:
        // The runs end before the stop is logged and before normalization is requested.
        ShiftReport(ch, ch.ended, ch.r);
        log_.Write(ch.t, plat::FormatWString(L"- Stopped Shift %d on Lane %d with Setup %d", ch.r,
                                             lane, c));
        // Events carry names and ids of both records, so they are sent only when both exist; the
        // log line needs just the numbers.
        if (L.exists && ch.c.exists) {
            Event(kShiftStopped,
                  plat::FormatWString(L"Shift stopped on Lane '%s' with Setup '%s'", L.name.c_str(),
                                      ch.c.name.c_str()),
                  L.id, ch.c.id);
            NormalizeAfterShiftEnd(L.id, ch.c.id);
        }
        break;
    case Change::Followed:
        log_.Write(ch.t, plat::FormatWString(L"- >Stopped Shift %d on Lane %d with Setup %d", ch.r,
                                             lane, c));
        log_.Write(ch.t, plat::FormatWString(L"+ <Started Shift %d on Lane %d with Setup %d", ch.n,
                                             lane, d));
        // Edit mode counts as staying on the setup even if the shifts name different ones, because
        // CheckShifts chose no switch then. The old shift's runs therefore have to be ended here.
        if (c == d || ch.editMode) {
            ShiftReport(ch, ch.ended, ch.r);
            if (ch.c.exists && L.exists) {
                Event(kShiftWithoutSwitch,
                      plat::FormatWString(L"Shift without Setup-Switch on Lane '%s' for Setup '%s'",
                                          L.name.c_str(), ch.c.name.c_str()),
                      L.id, ch.c.id);
                NormalizeAfterShiftEnd(L.id, ch.c.id);
            }
        } else if (d < 0) {
            // Switching to no setup would end the lane's runs while the core refuses it: the
            // shift ends as without a following one.
            ShiftReport(ch, ch.ended, ch.r);
            log_.Write(ch.t, plat::FormatWString(L"Shift %d on Lane %d has no Setup, no Switch",
                                                 ch.n, lane));
            if (L.exists && ch.c.exists) {
                Event(kShiftStopped,
                      plat::FormatWString(L"Shift stopped on Lane '%s' with Setup '%s'",
                                          L.name.c_str(), ch.c.name.c_str()),
                      L.id, ch.c.id);
                NormalizeAfterShiftEnd(L.id, ch.c.id);
            }
        } else {
            log_.Write(ch.t, plat::FormatWString(L"Switched to Setup %d", d));
            if (L.exists && ch.c.exists && ch.d.exists) {
                // A switch goes out under the code for a stopped shift, with the new setup's id as
                // an extra value; the other events leave that value at 0.
                Event(kShiftStopped,
                      plat::FormatWString(L"Shift switched Setup on Lane '%s' from '%s' to '%s'",
                                          L.name.c_str(), ch.c.name.c_str(), ch.d.name.c_str()),
                      L.id, ch.c.id, ch.d.id);
                NormalizeAfterShiftEnd(L.id, ch.c.id);
            }
        }
        break;
    case Change::Started:
        log_.Write(ch.t, plat::FormatWString(L"+ Started Shift %d on Lane %d with Setup %d", ch.n,
                                             lane, d));
        // Nothing was running before, so there are no runs to end; a shift without a setup gets
        // the log line alone.
        if (L.exists && ch.d.exists)
            Event(kShiftStarted,
                  plat::FormatWString(L"Shift started on Lane '%s' with Setup '%s'", L.name.c_str(),
                                      ch.d.name.c_str()),
                  L.id, ch.d.id);
        break;
    }
}

void CShiftManager::ShiftReport(const Change& ch, const ShiftEntry& ended, int position) {
    if (ch.lane < 0 || ended.setup < 0) return;
    time_t begin = 0, end = 0;
    // Looks up the shift's scheduled times instead of using the time of the check: for Mon 06:00
    // to 14:00 noticed at 14:00:05, the report covers 06:00 to 14:00.
    Occurrence(ch.t, ended, true, begin, end);
    const bool print = GetGuiConfig().GetSettings().autoPrintReport;
    // Called even when printing is off, because it also ends the runs; the log then gets one line
    // for each report printed.
    const int printed = host_.EndShiftRuns(ch.lane, ended.setup, begin, end, print);
    for (int i = 0; i < printed; ++i)
        log_.Write(ch.t, plat::FormatWString(L"# Printing Report for Shift %d on Lane %d and "
                                             L"Setup %d",
                                             position, ch.lane, ended.setup));
}

void CShiftManager::NormalizeAfterShiftEnd(int laneId, int setupId) {
    if (!GetGuiConfig().GetSettings().normalizeAfterShiftEnd) return;
    // The event follows only an accepted request, so without a machine none is recorded.
    if (!host_.RequestNormalization()) return;
    Event(kShiftNormalization, L"Normalization after shift end", laneId, setupId);
}

void CShiftManager::Event(int code, const std::wstring& text, int a, int b, int c) {
    // Cut once, so that the stored and the sent event have the same text.
    const std::wstring cut = Cut(text);
    host_.AddEvent(cut);
    host_.SendEvent(code, cut, a, b, c);
}

void CShiftManager::RunShiftTest(time_t now, int steps, int pauseMs) {
    time_t t = now;
    log_.Write(t, L"======= Shift-Test begin");
    for (int i = 0; i < steps; ++i) {
        // Runs on a made-up clock: the default 120960 steps of 10 s cover 14 days, so each weekly
        // shift comes up. With 500 ms pauses that takes at least 16.8 hours and blocks the calling
        // thread. The checks are the normal ones, with real switches, ended runs and events.
        t += 10;
        CheckShifts(t);
        if (pauseMs > 0) plat::Sleep(uint32_t(pauseMs));
    }
    log_.Write(t, L"======= Shift-Test end");
}
