/*
 * Reads X-ray lines from up to four USB or network line detectors (boxes) and merges them into one
 * block of pixel lines followed by one 32-bit word per line. One reader thread per found box moves
 * lines from the driver library into that box's buffer; ReadLines runs on the caller's thread,
 * aligns the boxes, merges, then stamps. The two sides share the box records, each under its own
 * lock, and the atomic drop counts that keep the boxes in step. Starting needs a fixed order:
 * open, find boxes, read geometry, set the trigger, flush, start readers, take the first board
 * stamp.
 */
#include "IOBMachine/detectors/QDDetector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/DetectorPause.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "detectors/Mirvel/Mirvel.h"

namespace {

// The networked detector's fault flag belongs to the process, not to one object.
std::atomic<bool> g_pellonFault{false};

// All bits set marks "no handle". A null from MIRVA_OpenEx is turned into this value as well, so
// the closing code has one value to test; IsOpen refuses both.
void* const kNone = reinterpret_cast<void*>(~uintptr_t{0});

// Taken from the steady clock, so only differences mean anything, and a change of the system time
// cannot bend the measured intervals.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// Asks with a null handle, so it also works after a failed open, when there is no handle to ask
// with. Call it directly after the failing call, before another library call.
unsigned LibraryStatus() { return static_cast<unsigned>(MIRVA_GetLastError(nullptr)); }

}  // namespace

// Clears counters and positions but keeps geometry, slot and buffer memory. The caller holds the
// box lock, as the reader changes the same fields.
void BoxRecord::Reset() {
    bufferedLines = lostLines = overflowLines = emptyPolls = 0;
    dropCount = 0;
    taken = 0;
    // Hole positions are counted on the scale of taken, so both must go back together; an old hole
    // against a taken of 0 would hold back merging at a place that means nothing.
    holes.clear();
    syncSeen = false;
    // A negative index makes the reader treat the next line as the first one, so no gap is counted
    // against a line from before the reset.
    lastIndex = -1;
    packetErrors = syncErrors = sequenceErrors = lineErrors = 0;
}

void BoxRecord::TakeFront(int n) {
    n = std::clamp(n, 0, bufferedLines);
    if (n == 0) return;
    const size_t s = static_cast<size_t>(stride);
    // Source and destination overlap whenever more lines stay than go, which memmove allows and
    // memcpy does not.
    std::memmove(buffer.data(), buffer.data() + static_cast<size_t>(n) * s,
                 static_cast<size_t>(bufferedLines - n) * s * sizeof(uint16_t));
    bufferedLines -= n;
    // bufferedLines + taken stays the same here, so the position of a hole noted earlier remains
    // valid however many lines leave.
    taken += n;
}

// ---------------------------------------------------------------- shared

void UsbBoxDetector::SetSleepFunction(SleepFn fn) { detector_pause::SetSleepFunction(fn); }

void UsbBoxDetector::Pause(uint32_t ms) { detector_pause::Pause(ms); }

// The sink is optional: without one, events are dropped and the detector works on.
void UsbBoxDetector::Report(int code, int flags) {
    if (EventSink) EventSink(code, flags, nullptr, nullptr, nullptr, 0, nullptr);
}

// For the two Quelix families a 1.x library below 1.4 clears libraryOk_, and StartDMA then returns
// 110 before it touches the hardware. The Pellon family only traces the version.
UsbBoxDetector::UsbBoxDetector(Family family) : family_(family), handle_(kNone) {
    for (BoxRecord& b : boxes_) b.owner = this;
    int16_t major = 0, minor = 0;
    MIRVA_GetLibVersion(&major, &minor);
    if (family != Family::Pellon) {
        if (major == 1 && minor < 4) {
            libraryOk_ = false;
            TraceText("ERROR: Wrong USB Detector DLL version, at least version 1.4 required.");
        }
        // The library carries no version resource here: its file version is not traced.
    } else {
        TraceFormat("USB Detector DLL version %u.%u", static_cast<unsigned>(major),
                    static_cast<unsigned>(minor));
    }
    // The Pellon flag outlives its object, so a new detector also ends a fault that an earlier one
    // left raised.
    TakeFaultBack();
}

UsbBoxDetector::~UsbBoxDetector() = default;

// Both values count as closed: the sentinel set by this code and a plain null.
bool UsbBoxDetector::IsOpen() const { return handle_ != kNone && handle_ != nullptr; }

// Named by slot, not by place in boxes_: a lone box in slot 2 is traced as C although it is
// boxes_[0]. A slot outside 0 to 3 gives X.
char UsbBoxDetector::BoxLetter(const BoxRecord& box) {
    return box.slot >= 0 && box.slot < 4 ? static_cast<char>('A' + box.slot) : 'X';
}

void UsbBoxDetector::ResetBoxes() {
    for (BoxRecord& b : boxes_) {
        plat::CriticalSectionLock hold(b.lock);
        b.Reset();
    }
}

// The exchange lets EndFault run once for each BeginFault, however often this is called. The event
// is cleared in any case, even if no fault was raised.
void UsbBoxDetector::TakeFaultBack() {
    Report(294, EVENT_CLEAR);
    std::atomic<bool>& flag = family_ == Family::Pellon ? g_pellonFault : ownFault_;
    if (flag.exchange(false))
        if (Machine* m = GetMachine()) m->EndFault();
    faultRaised_ = false;
}

// Several readers may find trouble at the same moment. The exchange lets the first one through, so
// the machine's fault is begun once and faultCount_ rises by one until TakeFaultBack.
void UsbBoxDetector::RaiseFault() {
    std::atomic<bool>& flag = family_ == Family::Pellon ? g_pellonFault : ownFault_;
    if (!flag.exchange(true)) {
        faultRaised_ = true;
        ++faultCount_;
        if (Machine* m = GetMachine()) m->BeginFault();
    }
}

bool UsbBoxDetector::FaultRaised() const {
    return family_ == Family::Pellon ? g_pellonFault.load() : ownFault_.load();
}

int UsbBoxDetector::BufferedLines(int j) {
    plat::CriticalSectionLock hold(boxes_[j].lock);
    return boxes_[j].bufferedLines;
}

// Gives the worst box, not the sum: with 3 lost + 0 overflowed on one box and 1 + 4 on another the
// result is 5.
int UsbBoxDetector::GetLostDMACycles() {
    int most = 0;
    for (BoxRecord& b : boxes_) {
        plat::CriticalSectionLock hold(b.lock);
        most = std::max(most, b.lostLines + b.overflowLines);
    }
    return most;
}

// Packs the connected slots to the front of boxes_. A mask of binary 0101 gives boxes_[0].slot =
// 0, boxes_[1].slot = 2 and the text [A][C]. Library calls therefore take the slot, while the
// loops and syncMask_ use the index.
bool UsbBoxDetector::FindDetectors() {
    if (!IsOpen()) return false;
    foundCount_ = 0;
    uint8_t mask = 0;
    if (!MIRVA_GetDetectorConnected(handle_, &mask)) {
        if (family_ == Family::Pellon)
            TraceFormat("ERROR Pellon: MIRVA_GetDetectorConnected failed! [%u]", LibraryStatus());
        else
            TraceFormat("ERROR Quelix Detector: MIRVA_GetDetectorConnected failed! [%u]",
                        LibraryStatus());
        return false;
    }
    std::string found;
    for (int slot = 0; slot < 4; ++slot) {
        if (!(mask & (1u << slot))) continue;
        boxes_[foundCount_].slot = slot;
        found += "[";
        found += static_cast<char>('A' + slot);
        found += "]";
        ++foundCount_;
    }
    if (foundCount_ > 0)
        TraceFormat("%sDetectors found: %s", family_ == Family::Pellon ? "Pellon: " : "",
                    found.c_str());
    // Exactly the expected number is wanted: one box too many fails like one too few, and the
    // callers then poll again.
    return foundCount_ == expectedCount_;
}

// Lines can be merged only as far as the shortest box reaches. Without a box the starting value
// kBufferLines would come back, hence the explicit 0.
int UsbBoxDetector::MinBufferedLines() {
    int least = kBufferLines;
    for (int j = 0; j < foundCount_; ++j) least = std::min(least, BufferedLines(j));
    return foundCount_ > 0 ? least : 0;
}

// The rate is in lines per second. The first box that refuses ends the loop, so boxes after it
// keep their old rate.
uint32_t UsbBoxDetector::SetLineRate(int rate) {
    for (int j = 0; j < foundCount_; ++j) {
        if (!MIRVA_SetLineRate(handle_, boxes_[j].slot, rate)) {
            if (family_ == Family::Pellon)
                TraceFormat("ERROR Pellon: Could not set line rate! [%u]", LibraryStatus());
            else
                TraceFormat("ERROR Quelix detector: Could not set line rate! [%u]",
                            LibraryStatus());
            return 87;
        }
    }
    return 0;
}

// Levels 1 and 2 become switch positions 0 and 1; another level gives 87, a closed library 2250. A
// box that refuses is traced and the rest are still set, so 0 does not mean that every box
// switched.
uint32_t UsbBoxDetector::SetSensitivityOnBoxes(int level) {
    if (!IsOpen()) return 2250;
    if (level != 1 && level != 2) return 87;
    for (int j = 0; j < foundCount_; ++j) {
        if (MIRVA_SetGainSwitch(handle_, boxes_[j].slot, level == 2 ? 1 : 0)) continue;
        if (family_ == Family::Pellon)
            TraceFormat("ERROR Pellon: MIRVA_SetGainSwitch returned FALSE for detector %i! [%u]", j,
                        LibraryStatus());
        else
            TraceFormat("ERROR: MIRVA_SetGainSwitch returned FALSE for detector %i! [%u]", j,
                        LibraryStatus());
    }
    return 0;
}

// The board's stamp when the lines start: the first block's stamps go on from it.
void UsbBoxDetector::TakeFirstStamp(const char* failure) {
    int stamp = 0;
    // Without a board both the stamp and the line counter stay as they are, and StampLines leaves
    // the words alone.
    if (!board_) return;
    if (ReadBoardStamp(stamp)) {
        lastTimeStamp_ = lineCounter_ = stamp;
    } else {
        TraceText(failure);
        // Tells StampLines that there is no starting point: it takes the next good stamp as the
        // start and leaves the stamp bits of that block at zero.
        lastTimeStamp_ = -1;
    }
}

// At a stop, each box's measured line rate and its lost and overflowed lines; the texts
// differ by family.
void UsbBoxDetector::ReportClosedBoxes(const char* closed, const char* failed) {
    // Needs the library still open for the scan info, so the callers run it before Close. A rate
    // of 2000 Hz is shown as 500.0 microseconds; a rate of 0 would divide by zero and is shown as
    // 0.0.
    for (int j = 0; j < foundCount_; ++j) {
        BoxRecord& b = boxes_[j];
        int32_t rate = 0;
        float speed = 0;
        if (MIRVA_GetScanInfo(handle_, b.slot, &rate, &speed))
            TraceFormat(plat::RuntimeFormat(closed), BoxLetter(b), rate,
                        rate > 0 ? 1000000.0 / rate : 0.0, b.lostLines, b.overflowLines);
        else
            TraceFormat(plat::RuntimeFormat(failed), LibraryStatus());
    }
}

int UsbBoxDetector::FindSyncSignal(int lines) {
    // One bit per found box: two boxes give 3. syncMask_ is kept between calls, so the boxes may
    // show their signal in different blocks.
    const int complete = (1 << foundCount_) - 1;
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < foundCount_; ++j) {
            BoxRecord& b = boxes_[j];
            plat::CriticalSectionLock hold(b.lock);
            // The lock is taken anew for every line, so the buffer may have become shorter since
            // the caller counted.
            if (i >= b.bufferedLines) continue;
            const uint16_t* line = b.buffer.data() + static_cast<size_t>(i) * b.stride;
            // Only a box's first signal counts; a later one must not be taken for the start again.
            if ((line[1] & 0x4000) && !b.syncSeen) {
                syncMask_ |= 1 << j;
                TraceFormat("%sSync signal for detector %c: %u; %d",
                            family_ == Family::Pellon ? "Pellon: " : "", BoxLetter(b),
                            static_cast<unsigned>(line[0]), b.dropCount.load());
                b.syncSeen = true;
            }
        }
        if (syncMask_ != 0 && syncMask_ != complete)
            for (int j = 0; j < foundCount_; ++j)
                if (!(syncMask_ & (1 << j))) ++boxes_[j].dropCount;
    }
    return MinBufferedLines();
}

// Dropping lines can bring a box to one of its gaps, whose lost lines the others then drop
// in turn: repeated until nothing more is dropped.
int UsbBoxDetector::DropSyncCycles() {
    // Each round hands on the gaps already reached, cancels what all boxes would drop alike, then
    // removes lines. Another round follows only if lines were removed, since only that can bring a
    // box up to a further gap.
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (int j = 0; j < foundCount_; ++j) {
            plat::CriticalSectionLock hold(boxes_[j].lock);
            SettleHoles(boxes_[j]);
        }
        // A drop asked of all boxes would shift nothing between them and only waste lines: counts
        // of 3 and 1 become 2 and 0.
        int least = 1 << 30;
        for (int j = 0; j < foundCount_; ++j)
            least = std::min(least, boxes_[j].dropCount.load());
        for (int j = 0; j < foundCount_; ++j) {
            BoxRecord& b = boxes_[j];
            plat::CriticalSectionLock hold(b.lock);
            // Other boxes' readers add to the count meanwhile: only ever subtract from it.
            b.dropCount -= least;
            const int r = b.dropCount;
            const int have = b.bufferedLines;
            if (r <= 0 || have <= 0) continue;
            // What cannot be dropped yet stays in the count: with 5 to drop and 3 buffered, 3 go
            // now and 2 wait for lines still to come.
            const int count = std::min(r, have);
            b.TakeFront(count);
            b.dropCount -= count;
            dropped = true;
            TraceFormat("Sync cycles for detector %c: %d", BoxLetter(b), count);
        }
    }
    return MergeableLines();
}

// A gap in box b is passed on to the others once all its lines from before the gap have been
// taken. With taken = 10 and 4 lines buffered when 3 lines are lost, the hole stands at 14, and
// the other boxes are told to drop 3 when taken reaches 14. The caller holds b's lock; the other
// boxes' counts are atomic, so their locks are not needed.
bool UsbBoxDetector::SettleHoles(BoxRecord& b) {
    size_t reached = 0;
    int lost = 0;
    // Holes are appended at taken + bufferedLines, which never falls, so the list is sorted and
    // the reached ones are at its front.
    while (reached < b.holes.size() && b.holes[reached].at <= b.taken)
        lost += b.holes[reached++].count;
    if (reached == 0) return false;
    b.holes.erase(b.holes.begin(), b.holes.begin() + static_cast<std::ptrdiff_t>(reached));
    for (int j = 0; j < foundCount_; ++j)
        if (&boxes_[j] != &b) boxes_[j].dropCount += lost;
    return true;
}

// A block may not run across a gap, because beyond it the other boxes must first drop the partners
// of the lost lines. With 8 and 6 lines buffered, taken = 10 and a hole at 14 in one box, 4 lines
// may be merged.
int UsbBoxDetector::MergeableLines() {
    int64_t least = kBufferLines;
    for (int j = 0; j < foundCount_; ++j) {
        BoxRecord& b = boxes_[j];
        plat::CriticalSectionLock hold(b.lock);
        least = std::min<int64_t>(least, b.bufferedLines);
        if (!b.holes.empty()) least = std::min(least, b.holes.front().at - b.taken);
    }
    return foundCount_ > 0 ? static_cast<int>(std::max<int64_t>(least, 0)) : 0;
}

// Programs either the external trigger with a fixed exposure or free running at the line rate. A
// refused trigger or exposure raises event 270 and gives 87, which ends the start before any
// reader is launched.
uint32_t UsbBoxDetector::ApplyTrigger() {
    const bool pellon = family_ == Family::Pellon;
    const bool named = family_ == Family::NewQuelix;
    if (externalTrigger_) {
        // The line time is in microseconds: 500 gives 2000 lines per second. The lower bound of 1
        // keeps an unset time of 0 from dividing by zero.
        SetLineRate(1000000 / std::max(lineTime_, 1));
        // The exposure must end before the next trigger: a line time of 500 gives 450 - 25 = 425
        // microseconds. Below 28 the result is negative, and the call further down clamps it to 0
        // before the cast to an unsigned value.
        const int exposure = static_cast<int>(0.9 * lineTime_) - 25;
        for (int j = 0; j < foundCount_; ++j) {
            const char letter = BoxLetter(boxes_[j]);
            if (!MIRVA_SetExtTriggerMode(handle_, boxes_[j].slot, 1)) {
                if (pellon)
                    TraceFormat("ERROR Pellon: Could not set external trigger! (%u)",
                                LibraryStatus());
                else if (named)
                    TraceFormat("ERROR Quelix detector [%c]: Could not set external trigger! (%u)",
                                letter, LibraryStatus());
                else
                    TraceFormat("ERROR Quelix detector: Could not set external trigger! (%u)",
                                LibraryStatus());
                Report(270, EVENT_RAISE);
                return 87;
            }
            Pause(200);
            if (!MIRVA_SetExposureTime(handle_, boxes_[j].slot,
                                       static_cast<uint16_t>(std::max(exposure, 0)))) {
                if (pellon)
                    TraceFormat("ERROR Pellon: Could not set exposure time! (%u)", LibraryStatus());
                else if (named)
                    TraceFormat("ERROR Quelix detector [%c]: Could not set exposure time! (%u)",
                                letter, LibraryStatus());
                else
                    TraceFormat("ERROR Quelix detector: Could not set exposure time! (%u)",
                                LibraryStatus());
                Report(270, EVENT_RAISE);
                return 87;
            }
        }
        const char* prefix = pellon ? "Pellon: " : "";
        TraceFormat("%sExternal trigger enabled", prefix);
        TraceFormat("%sSetting line time to %d \xC2\xB5s", prefix, lineTime_);
        TraceFormat("%sSetting exposure time to %d \xC2\xB5s", prefix, exposure);
        return 0;
    }
    // The trigger mode is switched off explicitly, since a box may still be in it from an earlier
    // start.
    for (int j = 0; j < foundCount_; ++j) {
        if (!MIRVA_SetExtTriggerMode(handle_, boxes_[j].slot, 0)) {
            if (pellon)
                TraceFormat("ERROR Pellon: Could not disable external trigger! (%u)",
                            LibraryStatus());
            else
                TraceFormat("ERROR Quelix detector: Could not disable external trigger! (%u)",
                            LibraryStatus());
            Report(270, EVENT_RAISE);
            return 87;
        }
    }
    // Programs the level remembered by SetSensitivity, which may have been chosen while the
    // library was closed.
    if (!pellon) SetSensitivityOnBoxes(gainSwitch_);
    SetLineRate(1000000 / std::max(lineTime_, 1));
    TraceFormat("%sSetting line time to %d \xC2\xB5s", pellon ? "Pellon: " : "", lineTime_);
    return 0;
}

// Throws away lines the boxes gathered before or during the setup, so that the buffers begin with
// fresh ones. It ends when each box has given up at least 256 lines, or when too many polls found
// nothing.
uint32_t UsbBoxDetector::Flush() {
    const bool pellon = family_ == Family::Pellon;
    size_t largest = 0;
    for (int j = 0; j < foundCount_; ++j)
        largest = std::max(largest, static_cast<size_t>(boxes_[j].stride));
    // One buffer serves all boxes, so it has the size of the longest line plus one spare word. It
    // is only ever enlarged.
    if (scratch_.size() < largest + 1) scratch_.assign(largest + 1, 0);
    int flushed[kBoxes] = {};
    int emptyPolls = 0;
    for (;;) {
        uint8_t mask = 0xF;
        if (pellon && !MIRVA_GetDetectorConnected(handle_, &mask)) mask = 0;
        for (int j = 0; j < foundCount_; ++j) {
            BoxRecord& b = boxes_[j];
            if (pellon && !(mask & (1u << b.slot))) break;
            // Held from begin to end of the read-out: after a NewQuelix restart the readers are
            // still running, and one of them must not start a read-out of the same box in between.
            plat::CriticalSectionLock hold(b.lock);
            int32_t waiting = 0;
            if (!MIRVA_BeginLineReadOut(handle_, b.slot, &waiting)) {
                if (pellon) continue;
                TraceFormat("ERROR Quelix detector [%c] BeginLineReadOut failed in StartDMA [%u]",
                            BoxLetter(b), LibraryStatus());
                if (!MIRVA_EndLineReadOut(handle_, b.slot))
                    TraceFormat("ERROR Quelix detector [%c] EndLineReadOut failed in StartDMA "
                                "(1) [%u]",
                                BoxLetter(b), LibraryStatus());
                Report(270, EVENT_RAISE);
                return 30;
            }
            // Counted over all boxes together. With two boxes the limit is 200, so the 201st empty
            // poll ends the flush even if no line ever arrives, as when an external trigger is not
            // yet running.
            if (waiting == 0) ++emptyPolls;
            for (int k = 0; k < waiting; ++k) MIRVA_ReadNextLine(handle_, b.slot, scratch_.data());
            flushed[j] += waiting;
            if (!MIRVA_EndLineReadOut(handle_, b.slot) && !pellon)
                TraceFormat("ERROR Quelix detector [%c] EndLineReadOut failed in StartDMA (2) [%u]",
                            BoxLetter(b), LibraryStatus());
        }
        bool all = true;
        for (int j = 0; j < foundCount_; ++j) all = all && flushed[j] >= 256;
        if (all || emptyPolls > 100 * foundCount_) return 0;
    }
}

void UsbBoxDetector::StartReaders() {
    for (int j = 0; j < foundCount_; ++j) {
        BoxRecord& b = boxes_[j];
        // A joinable thread is still at work. NewQuelix leaves its readers running over a stop,
        // and a second thread on the same box must not be started; assigning to a joinable
        // std::thread would end the process.
        if (b.thread.joinable()) continue;
        // Cleared before the thread exists; a request left from the last stop would end the new
        // reader at once.
        b.stopRequest = false;
        b.passes = 0;
        b.thread = std::thread([this, &b] { Reader(b); });
    }
}

// Returns when no reader runs any more, so handle and buffers may then be released. Do not call it
// with a box lock held: the reader needs that lock to finish its pass, and the join would wait
// forever.
void UsbBoxDetector::StopReaders(bool trace) {
    // Goes through all records rather than the found ones, as foundCount_ may have changed since
    // the threads were started.
    for (BoxRecord& b : boxes_) {
        if (!b.thread.joinable()) continue;
        b.stopRequest = true;
        b.thread.join();
        if (trace)
            TraceFormat("%sClosing detector %c (Packet = %d, Sync = %d, Seq = %d, Line = %d)",
                        family_ == Family::Pellon ? "Pellon: " : "", BoxLetter(b), b.packetErrors,
                        b.syncErrors, b.sequenceErrors, b.lineErrors);
    }
}

// Loop of one box's thread. Each pass compares the transport errors, fetches the waiting lines,
// makes room if needed, and turns jumps of the line index into drops for the other boxes. All this
// happens under the box lock; faults are only noted there and reported after it is released.
void UsbBoxDetector::Reader(BoxRecord& box) {
    plat::SetCurrentThreadPriority(plat::THREAD_PRIORITY_TIME_CRITICAL);
    const bool pellon = family_ == Family::Pellon;
    const bool newQuelix = family_ == Family::NewQuelix;
    const char letter = BoxLetter(box);
    while (!box.stopRequest) {
        // Sets the polling interval, and gives ReadLines time to take the box lock. The request is
        // tested again afterwards, so a stop does not cost another read-out.
        Pause(20);
        if (box.stopRequest) break;
        if (pellon) {
            const int32_t e = MIRVA_GetLastError(handle_);
            if (e != 0) TraceFormat("##### DET Last Error: %u", static_cast<unsigned>(e));
        }
        bool raise294 = false, raise198 = false;
        {
            plat::CriticalSectionLock hold(box.lock);
            int32_t p = 0, s = 0, q = 0, l = 0;
            if (MIRVA_GetTransportErrors(handle_, box.slot, &p, &s, &q, &l)) {
                // Traced only when a counter moved, else the log would fill fifty times a second.
                // The kept values also serve the closing trace in StopReaders.
                if (p != box.packetErrors || s != box.syncErrors || q != box.sequenceErrors ||
                    l != box.lineErrors) {
                    TraceFormat("%c: Packet = %d, Sync = %d, Seq = %d, Line = %d", letter, p, s, q,
                                l);
                    box.packetErrors = p;
                    box.syncErrors = s;
                    box.sequenceErrors = q;
                    box.lineErrors = l;
                }
            } else if (pellon) {
                TraceFormat("ERROR Pellon: [%c] GetTransportErrors returned FALSE [%u]", letter,
                            LibraryStatus());
            } else {
                TraceFormat("ERROR Quelix detector [%c] GetTransportErrors returned FALSE [%u]",
                            letter, LibraryStatus());
            }
            if (pellon) {
                uint8_t mask = 0;
                // A failed query says nothing about the box; only a good mask without this slot's
                // bit counts as a lost connection.
                if (MIRVA_GetDetectorConnected(handle_, &mask) && !(mask & (1u << box.slot)))
                    raise198 = true;
            }
            int32_t c = 0;
            if (!MIRVA_BeginLineReadOut(handle_, box.slot, &c)) {
                if (newQuelix)
                    TraceFormat(
                            "ERROR NewQuelix detector [%c] BeginLineReadOut returned FALSE [%u]",
                            letter, LibraryStatus());
                else if (!pellon)
                    TraceFormat("ERROR Quelix detector [%c] BeginLineReadOut returned FALSE [%u]",
                                letter, LibraryStatus());
                // Skips the whole read-out, including its end call, because none was begun.
                c = -1;
            }
            if (c >= 0) {
                // A stopped NewQuelix box goes on being emptied, so its lines do not pile up in
                // the library. Index and time are still followed, so the next start does not take
                // the pause for lost lines.
                const bool discard = newQuelix && stopped_;
                if (c > 0) {
                    box.emptyPolls = 0;
                } else if (!pellon) {
                    ++box.emptyPolls;
                    if (externalTrigger_) {
                        box.emptyPolls = 0;  // no line is expected without a trigger
                    } else if (box.emptyPolls % 1000 == 0) {
                        // With at least 20 ms between polls, 1000 empty ones in a row mean that no
                        // line came for 20 seconds or more. The count runs on, so the trace
                        // repeats every further 1000.
                        TraceFormat("ERROR: MIRVA_BeginLineReadOut returned TRUE with no lines "
                                    "(%u times) [%u]",
                                    static_cast<unsigned>(box.emptyPolls), LibraryStatus());
                        raise294 = true;
                    }
                }
                const size_t stride = static_cast<size_t>(box.stride);
                const int d = box.bufferedLines;
                // The newest lines win: if the new ones exceed the free room by 4, the 4 oldest
                // leave. When even the whole buffer would not do, f is limited to the d lines
                // held.
                if (c > kBufferLines - d) {
                    const int f = std::min(c + d - kBufferLines, d);
                    box.TakeFront(f);
                    // Their partners are gone from this box, so the other boxes must drop as many
                    // lines to stay aligned.
                    for (int j = 0; j < foundCount_; ++j)
                        if (&boxes_[j] != &box) boxes_[j].dropCount += f;
                    SettleHoles(box);  // gaps among the dropped lines
                    if (!discard) {
                        box.overflowLines += f;
                        TraceFormat("Buffer cycles on detector %c: %d", letter, f);
                    }
                }
                // After the clearing above this is true only when the new lines alone exceed the
                // whole buffer.
                if (!discard && c > kBufferLines - box.bufferedLines) {
                    if (box.bufferedLines == 0)
                        TraceFormat("%c: More lines available than will fit into buffer (%d/%d)",
                                    letter, kBufferLines - box.bufferedLines, c);
                    else
                        TraceFormat("%c: More lines available than will fit into buffer (%d/%d). "
                                    "Buffer-indexes: %d - %d",
                                    letter, kBufferLines - box.bufferedLines, c,
                                    static_cast<int>(box.buffer[0]),
                                    static_cast<int>(box.buffer[(box.bufferedLines - 1) * stride]));
                }
                // Close releases the buffer; with no memory there is nowhere to write, and the
                // lines stay with the library.
                for (int i = 0; i < c && !box.buffer.empty(); ++i) {
                    uint16_t* slot = box.buffer.data() + box.bufferedLines * stride;
                    MIRVA_ReadNextLine(handle_, box.slot, slot);
                    // The library fills the index and D - 1 values: the last value repeats
                    // the one before it, so the merged line never carries an unwritten word.
                    if (stride > static_cast<size_t>(box.words) && box.words > 0)
                        slot[box.words] = slot[box.words - 1];
                    const int64_t now = NowNs();
                    // Word 0 is the box's own running line index, the sole sign of a line lost on
                    // the way.
                    const int g = slot[0];
                    if (box.lastIndex < 0) {
                        TraceFormat("%sInitial index for detector %c: %u", pellon ? "Pellon: " : "",
                                    letter, static_cast<unsigned>(g));
                    } else if (!discard) {
                        int gap = g - box.lastIndex;
                        // The index runs from 0 to 10000 and then starts again. From 10000 to 0
                        // the gap is -10000 + 10001 = 1, so nothing was lost; from 9998 to 2 it is
                        // 5, so 4 lines are missing.
                        if (gap < 0) gap += 10001;
                        // Only slot 0 advances the common counter, as otherwise it would run once
                        // per box. It moves by the index gap, lost lines included, and wraps at 14
                        // bits like the board's stamp.
                        if (box.slot == 0) lineCounter_ = (lineCounter_ + gap) & 0x3FFF;
                        if (gap > 1 && externalTrigger_ && !newQuelix && foundCount_ > 1) {
                            // The other boxes drop their oldest lines to stay in step. While
                            // this box still holds lines from before the gap, their oldest
                            // lines are those lines' partners: the gap waits until the merge
                            // has taken them.
                            box.lostLines += gap - 1;
                            // The position is the value taken will have when the line after the
                            // gap comes to the front. If nothing is buffered, that is already so,
                            // and the SettleHoles call passes the loss on at once.
                            box.holes.push_back({box.taken + box.bufferedLines, gap - 1});
                            SettleHoles(box);
                        } else if (gap > 1) {
                            box.lostLines += gap - 1;
                            // Here the other boxes are charged right away, with no waiting for the
                            // lines before the gap.
                            for (int j = 0; j < foundCount_; ++j)
                                if (&boxes_[j] != &box) boxes_[j].dropCount += gap - 1;
                        }
                        if (gap > 1) {
                            TraceFormat("Setup cycles on detector %c: %d [%d/%u]; dT: %.3fms; "
                                        "newLines: %d, linesInBuf: %d",
                                        letter, gap - 1, box.lastIndex, static_cast<unsigned>(g),
                                        static_cast<double>(now - box.previousLineTime) / 1e6, c,
                                        box.bufferedLines);
                        }
                    }
                    box.lastIndex = g;
                    // The count stops one short of the capacity, so the next slot always lies
                    // inside the buffer; lines beyond that reuse the last place.
                    if (box.bufferedLines < kBufferLines - 1) ++box.bufferedLines;
                    box.previousLineTime = now;
                }
                if (!MIRVA_EndLineReadOut(handle_, box.slot) && !pellon) {
                    if (newQuelix)
                        TraceFormat("ERROR NewQuelix detector [%c] EndLineReadOut returned FALSE "
                                    "[%u]",
                                    letter, LibraryStatus());
                    else
                        TraceFormat("ERROR Quelix detector [%c] EndLineReadOut returned FALSE [%u]",
                                    letter, LibraryStatus());
                }
                // Goes through TakeFront rather than setting the count to 0, so that taken still
                // counts the discarded lines.
                if (discard) box.TakeFront(box.bufferedLines);
            }
        }
        ++box.passes;
        // Outside the box lock: the machine's fault counters have locks of their own.
        if ((raise294 || raise198) && !FaultRaised()) {
            // Pellon can set only the 198 flag and the other families only 294. While the fault
            // stands the event is not repeated; TakeFaultBack arms it again.
            Report(raise294 ? 294 : 198, EVENT_RAISE);
            RaiseFault();
        }
    }
}

// Only 14 bits are kept, so the stamp wraps from 16383 to 0. False means no board or a failed
// read; stamp is then unchanged.
bool UsbBoxDetector::ReadBoardStamp(int& stamp) {
    uint32_t value = 0;
    if (!board_ || board_->GetTimeStamp(value) != 0) return false;
    stamp = static_cast<int>(value & 0x3FFF);
    return true;
}

// Bits 0 to 13 of the L line words from the previous stamp to the board's stamp now. A
// failed read goes on from the last stamp by the last step: stamps of 0 + k would misplace
// every reject of the block.
void UsbBoxDetector::StampLines(uint8_t* words, int lines, bool wrapHalf) {
    int t1 = -1;
    const bool read = ReadBoardStamp(t1);
    if (board_ && !read) {
        if (family_ == Family::Pellon)
            TraceText("ERROR Pellon: Reading TimeStamp from Driver (2)!");
        else
            TraceText("ERROR Quelix detector reading TimeStamp from Driver (2)!");
    }
    // Without an earlier stamp there is nothing to interpolate from, so this block keeps zeros in
    // its stamp bits and a good stamp becomes the start for the next one.
    if (lastTimeStamp_ < 0 || (!read && !board_)) {
        if (read) lastTimeStamp_ = t1;
        return;
    }
    double step;
    if (read) {
        int delta = t1 - lastTimeStamp_;
        // With wrapHalf only a jump of more than half the range counts as a wrap. From 16380 to 4
        // the difference -16376 becomes 8, while from 100 back to 98 it stays -2. Without it, any
        // smaller stamp is taken as a wrap forward.
        if (wrapHalf) {
            if (t1 < lastTimeStamp_ && lastTimeStamp_ - t1 > 8192) delta += 16384;
            if (t1 >= lastTimeStamp_ && t1 - lastTimeStamp_ > 8192) delta -= 16384;
        } else if (t1 < lastTimeStamp_) {
            delta += 16384;
        }
        // Spreads the difference evenly, so the last line of the block gets the board's stamp. A
        // difference of 3 over 4 lines gives a step of 0.75 and the offsets 0, 1, 2 and 3 after
        // cutting the fractions.
        step = static_cast<double>(delta) / lines;
    } else {
        step = lastStep_;
    }
    double t = lastTimeStamp_;
    for (int k = 0; k < lines; ++k) {
        t += step;
        uint32_t w;
        // The words follow an array of 16-bit values and may lie on an address not divisible by 4,
        // so they are copied rather than accessed through a uint32_t pointer.
        std::memcpy(&w, words + 4 * k, 4);
        // Only adds bits, so the caller must have written the word with bits 0 to 13 clear.
        w |= static_cast<uint32_t>(static_cast<int64_t>(t) & 0x3FFF);
        std::memcpy(words + 4 * k, &w, 4);
    }
    lastStep_ = step;
    // After a failed read the extrapolated value becomes the start, and the next block follows
    // without a step back.
    lastTimeStamp_ = read ? t1 : static_cast<int>(static_cast<int64_t>(t) & 0x3FFF);
}

// ---------------------------------------------------------------- QDDetector

QDDetector::QDDetector() : UsbBoxDetector(Family::QD) {}
QDDetector::QDDetector(Family family) : UsbBoxDetector(family) {}

QDDetector::~QDDetector() {
    // In this destructor the call reaches QDDetector's own StopDMA. A NewQuelix object has already
    // stopped and closed in its own destructor, so the family test keeps it out.
    if (family_ == Family::QD) StopDMA();
}

// Returns true even if the library did not open. StartDMA closes and opens it again in any case,
// and that is where a missing detector is reported.
bool QDDetector::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    expectedCount_ = boxes;
    const bool serial = connectionKind_ == 2;
    const char* entry = serial ? "MX6USB" : "USB";
    TraceFormat("Quelix Connection: %s", entry);
    {
        // Limited to this block, so that the half-second pause below does not keep other callers
        // waiting for lock_.
        plat::CriticalSectionLock hold(lock_);
        CloseLibrary();
        void* h = MIRVA_OpenEx(entry);
        handle_ = h ? h : kNone;
    }
    Pause(500);
    return true;
}

// Repeats the entry once per box, separated by commas: 3 boxes on USB give "USB,USB,USB". An open
// library is left as it is. Otherwise up to 6 attempts are made with 500 ms between them before
// event 270 is raised.
bool QDDetector::OpenLibrary(const char* entry, int boxes) {
    std::string connection;
    for (int i = 0; i < std::max(boxes, 1); ++i) {
        if (i) connection += ",";
        connection += entry;
    }
    for (int attempt = 1; !IsOpen(); ++attempt) {
        if (family_ == Family::NewQuelix) TraceFormat("Connection String: %s", connection.c_str());
        void* h = MIRVA_OpenEx(connection.c_str());
        handle_ = h ? h : kNone;
        if (IsOpen()) break;
        if (attempt >= 6) {
            Report(270, EVENT_RAISE);
            TraceText("ERROR Quelix detector: Failed to open USB detector driver");
            return false;
        }
        Pause(500);
    }
    return true;
}

void QDDetector::CloseLibrary() {
    if (handle_ != kNone) {
        if (handle_ && !MIRVA_Close(handle_))
            TraceText("ERROR Quelix detector: Failed to close USB detector driver");
        // The handle is given up even when closing failed, so a later open starts anew and a
        // second close does nothing.
        handle_ = kNone;
    }
}

// Firmware, geometry and buffer of every found box; failure: 30 (geometry) or 14 (memory).
bool QDDetector::ReadGeometry(int& failure) {
    for (int j = 0; j < foundCount_; ++j) {
        BoxRecord& b = boxes_[j];
        const char letter = BoxLetter(b);
        char firmware[256] = {};
        if (MIRVA_GetFirmwareVersion(handle_, b.slot, firmware, sizeof firmware))
            TraceFormat("Quelix Detector [%c]: Firmware version: %s", letter, firmware);
        else
            TraceFormat(
                    "ERROR Quelix detector [%c]: Could not read detector firmware version! (%u)",
                    letter, LibraryStatus());
        int32_t words = 0;
        float pitch = 0;
        // A width of 0 or less is refused along with a failed call, because the buffer size and
        // the layout in Merge are computed from it.
        if (!MIRVA_GetDetectorInfo(handle_, b.slot, &words, &pitch) || words <= 0) {
            TraceFormat("ERROR Quelix detector [%c]: Could not read detector parameters! (%u)",
                        letter, LibraryStatus());
            Report(270, EVENT_RAISE);
            failure = 30;
            return false;
        }
        int32_t rate = 0;
        float speed = 0;
        if (!MIRVA_GetScanInfo(handle_, b.slot, &rate, &speed)) {
            TraceFormat("ERROR Quelix Detector [%c]: Could not read scan parameters! (%u)", letter,
                        LibraryStatus());
            Report(270, EVENT_RAISE);
            failure = 30;
            return false;
        }
        TraceFormat("Quelix Detector [%c]: %d x %.1fmm", letter, words, static_cast<double>(pitch));
        // Taken only for storing, after the library calls and the early returns.
        plat::CriticalSectionLock hold(b.lock);
        b.words = words;
        // One word more than the box has values, for the line index in word 0; the values are
        // words 1 to D.
        b.stride = words + 1;
        b.headerWords = 0;
        b.pitch = pitch;
        try {
            b.buffer.assign(static_cast<size_t>(kBufferLines) * b.stride, 0);
        } catch (const std::bad_alloc&) {
            // Running out of memory becomes a return code here, so no exception leaves StartDMA or
            // Open.
            failure = 14;
            return false;
        }
    }
    return true;
}

void QDDetector::Close() {
    // The readers go first: they use both the library handle and the buffers released below.
    StopReaders(false);
    CloseLibrary();
    lastTimeStamp_ = -1;
    for (BoxRecord& b : boxes_) {
        plat::CriticalSectionLock hold(b.lock);
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<uint16_t>().swap(b.buffer);
        b.bufferedLines = 0;
        b.holes.clear();
    }
    TakeFaultBack();
}

// Makes a whole new connection at every start, unlike the NewQuelix and Pellon classes. Returns 0,
// or 110 for library or connection, 30 for geometry or read-out, 14 for memory, 87 for the
// trigger.
uint32_t QDDetector::StartDMA() {
    if (!libraryOk_) return 110;
    stopped_ = false;
    TraceText("StartDMA");
    plat::CriticalSectionLock hold(lock_);
    StopReaders(false);
    Close();
    // Goes together with the syncSeen flags cleared by ResetBoxes. A box still marked as seen
    // would never set its bit again, and the mask could not become complete.
    syncMask_ = 0;
    ResetBoxes();
    if (!OpenLibrary(connectionKind_ == 2 ? "MX6USB" : "USB", 1)) return 110;
    bool found = false;
    // Up to 11 looks, 500 ms apart, so a box has about 5.5 seconds to appear after the library was
    // opened.
    for (int i = 0; i < 11 && !found; ++i) {
        Pause(500);
        found = FindDetectors();
    }
    if (!found) {
        Report(270, EVENT_RAISE);
        TraceText(
                "ERROR Quelix detector: Detector open timeout. Please check detector connection.");
        return 110;
    }
    Pause(200);
    TakeFaultBack();
    int failure = 0;
    // Must come after the search, which fills the slots, and before the readers, which write into
    // the buffers allocated here.
    if (!ReadGeometry(failure)) return static_cast<uint32_t>(failure);
    Pause(200);
    if (const uint32_t rc = ApplyTrigger()) return rc;
    return StartLines();
}

// Both Quelix generations: test mode, the flush, the readers and the first stamp.
uint32_t QDDetector::StartLines() {
    // A box that refuses the test mode is only traced; the start goes on.
    for (int j = 0; j < foundCount_; ++j) {
        const char letter = BoxLetter(boxes_[j]);
        if (MIRVA_SetTestMode(handle_, boxes_[j].slot, testMode_ ? 1 : 0))
            TraceFormat("Quelix Detector [%c]: MIRVA_SetTestMode %s", letter,
                        testMode_ ? "on" : "off");
        else
            TraceFormat("ERROR Quelix Detector [%c]: MIRVA_SetTestMode(%s) failed! [%u]", letter,
                        testMode_ ? "true" : "false", LibraryStatus());
    }
    // The time of 256 lines, the number Flush wants from each box: 500 microseconds per line make
    // 128 ms.
    Pause(static_cast<uint32_t>(lineTime_ * 256 / 1000));
    if (const uint32_t rc = Flush()) return rc;
    StartReaders();
    // Taken last, so that the stamp lies close to the first lines the readers keep.
    TakeFirstStamp("ERROR Quelix detector reading TimeStamp from Driver (1)!");
    return 0;
}

uint32_t QDDetector::StopDMA() {
    Report(270, EVENT_CLEAR);
    plat::CriticalSectionLock hold(lock_);
    TraceText("StopDMA");
    // The readers are joined before the report, so the counters no longer change while they are
    // printed and the handle can be closed after it.
    StopReaders(true);
    stopped_ = true;
    if (!IsOpen()) return 2250;
    ReportClosedBoxes("Closed Quelix Detector [%c] (%d Hz, %.1f \xC2\xB5s), %d, %d",
                      "ERROR: MIRVA_GetScanInfo returned FALSE! [%u]");
    Close();
    return 0;
}

uint32_t QDDetector::SetSensitivity(int level) {
    // Remembered before the boxes are tried: with the library closed the call returns 2250, yet
    // ApplyTrigger sends the level at the next free-running start.
    gainSwitch_ = level;
    return SetSensitivityOnBoxes(level);
}

uint32_t QDDetector::SetLineTime(int microseconds) {
    if (!IsOpen()) return 2250;
    // Only stored. ApplyTrigger turns it into rate and exposure at the next StartDMA, so a change
    // while lines run has no effect until then.
    lineTime_ = microseconds;
    return 0;
}

// Box j's part of the merged lines: its words from offset `offset`, shifted by 2 bits,
// single energy in order, dual energy as (high, low) pairs of header words and modules.
void QDDetector::Merge(uint16_t* block, int lines, int total) {
    const int order[kBoxes] = {0, 1, 2, 3};
    int offset = 0;
    for (int n = 0; n < foundCount_; ++n) {
        // Reversal changes the order of the boxes along the line; the orientation bit, looked up
        // by slot, turns the pixels within one box. With 3 boxes reversed the order is 2, 1, 0.
        const int j = reverseBoxOrder_ ? order[foundCount_ - 1 - n] : order[n];
        BoxRecord& b = boxes_[j];
        plat::CriticalSectionLock hold(b.lock);
        const int D = b.words;
        const bool mirrored = (orientationMask_ >> b.slot) & 1;
        const size_t stride = static_cast<size_t>(b.stride);
        for (int k = 0; k < lines; ++k) {
            const uint16_t* w = b.buffer.data() + k * stride;
            uint16_t* out = block + static_cast<size_t>(k) * total + offset;
            if (energyMode_ == 0) {
                // Word 0 is the index, so the values are read from w[1] up to w[D], or from w[D]
                // down to w[1] when mirrored. The shift brings 14-bit values to 16 bits, 0x3FFF to
                // 0xFFFC, and pushes the two flag bits of word 1 out at the top.
                if (!mirrored)
                    for (int i = 0; i < D; ++i) out[i] = static_cast<uint16_t>(w[1 + i] << 2);
                else
                    for (int i = 0; i < D; ++i) out[i] = static_cast<uint16_t>(w[D - i] << 2);
            } else {
                // With D = 136, m is 2: 8 header words make 4 pairs and one group of 128 words
                // makes 64 pairs, 136 values in all.
                const int m = D / 68;
                // Mirroring fills the pairs from the end of the box's part backwards. The order
                // within a pair stays, so high and low never change places.
                int pos = mirrored ? D - 2 : 0;
                const int dir = mirrored ? -2 : 2;
                auto pair = [&](uint16_t first, uint16_t second) {
                    out[pos] = static_cast<uint16_t>(first << 2);
                    out[pos + 1] = static_cast<uint16_t>(second << 2);
                    pos += dir;
                };
                for (int i = 0; i < 2 * m; ++i) pair(w[1 + 2 * m + i], w[1 + i]);
                for (int blk = 0; blk < m / 2; ++blk) {
                    const uint16_t* base = w + 1 + 4 * m + 128 * blk;
                    for (int i = 0; i < 64; ++i) pair(base[64 + i], base[i]);
                }
            }
            // Read from the buffer, where the flag bits still stand, as the output has lost them
            // through the shift.
            const uint16_t s = w[1];
            if (!(s & 0x8000)) ++validCount_[k];
            if (s & 0x8000) flagA_[k] = 1;
            // Bit 0 says that any box had the sync bit, bit 1 that box 0 had it. ReadLines looks
            // at bit 1 alone for NewQuelix and at either for the older family.
            if (s & 0x4000) flagB_[k] |= static_cast<uint8_t>(1 + (j == 0 ? 2 : 0));
        }
        // Only now, after the last use of the buffer: removing lines moves the remaining ones to
        // the front.
        b.TakeFront(lines);
        offset += D;
    }
}

// On entry size is the room in bytes, on return the bytes written. No complete line is a normal
// result: 0 with size 0. Lines that do not fit stay buffered for the next call.
uint32_t QDDetector::ReadLines(uint16_t* block, uint64_t& size) {
    plat::CriticalSectionLock hold(lock_);
    int total = 0;
    for (int j = 0; j < foundCount_; ++j) {
        plat::CriticalSectionLock box(boxes_[j].lock);
        total += boxes_[j].words;
    }
    int lines = MinBufferedLines();
    const bool newQuelix = family_ == Family::NewQuelix;
    if (externalTrigger_ && !newQuelix) {
        // The search must come first, as it sets the drop counts DropSyncCycles works off. It ends
        // for good once every found box has shown its signal.
        if (syncMask_ != (1 << foundCount_) - 1) lines = FindSyncSignal(lines);
        lines = DropSyncCycles();
    }
    if (lines == 0 || total == 0) {
        size = 0;
        return 0;
    }
    // The 2 added words are the 32-bit line word. With 256 values a line takes 516 bytes, so room
    // for 2000 bytes limits the block to 3 lines; less than one line gives 122.
    const uint64_t lineBytes = static_cast<uint64_t>(total + 2) * 2;
    if (size < static_cast<uint64_t>(lines) * lineBytes) {
        lines = static_cast<int>(size / lineBytes);
        if (lines == 0) return 122;
    }
    // All pixel lines come first and then all line words, so this place depends on the line count,
    // which must not change from here on.
    auto* words = reinterpret_cast<uint8_t*>(block + static_cast<size_t>(lines) * total);
    // Merge adds up over the boxes, so the three arrays must start from zero for every block.
    std::memset(validCount_, 0, sizeof validCount_);
    std::memset(flagA_, 0, sizeof flagA_);
    std::memset(flagB_, 0, sizeof flagB_);
    Merge(block, lines, total);
    for (int k = 0; k < lines; ++k) {
        // Both basic patterns leave bits 0 to 13 clear for StampLines and the top two free for the
        // flags. The second one needs every box to have marked the line as valid.
        uint32_t w = 0x02490000;
        if (validLineMarking_ && validCount_[k] == foundCount_) w = 0x04920000;
        const bool b = newQuelix ? (flagB_[k] & 2) != 0 : flagB_[k] != 0;
        if (b) w |= 1u << 30;
        if (flagA_[k]) w |= 1u << 31;
        std::memcpy(words + 4 * k, &w, 4);
    }
    StampLines(words, lines, true);
    size = static_cast<uint64_t>(lines) * lineBytes;
    return 0;
}

// ---------------------------------------------------------------- QDDetectorNewQuelix

QDDetectorNewQuelix::QDDetectorNewQuelix() : QDDetector(Family::NewQuelix) {}

// StopDMA leaves the readers and the library running in this class, so Close must follow it here.
QDDetectorNewQuelix::~QDDetectorNewQuelix() {
    StopDMA();
    Close();
}

// Opens once and keeps the connection until Close, over any number of starts and stops. The
// library gets one entry per expected box, and geometry and buffers are prepared here rather than
// in StartDMA.
bool QDDetectorNewQuelix::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    plat::CriticalSectionLock hold(lock_);
    expectedCount_ = boxes;
    syncMask_ = 0;
    ResetBoxes();
    const char* entry = connectionKind_ == 2 ? "MX6USB" : "USB";
    // Usually runs twice: the first pass opens the library, the second finds it open and searches
    // for the boxes. An already open library goes straight to the search.
    for (;;) {
        if (IsOpen()) {
            bool found = false;
            for (int i = 0; i < 11 && !found; ++i) {
                Pause(500);
                found = FindDetectors();
            }
            if (!found) {
                Report(270, EVENT_RAISE);
                TraceText("ERROR Quelix detector: Detector open timeout. Please check detector "
                          "connection.");
                return false;
            }
            break;
        }
        if (!OpenLibrary(entry, boxes)) return false;
    }
    Pause(200);
    int failure = 0;
    if (!ReadGeometry(failure)) return false;
    Pause(200);
    return true;
}

void QDDetectorNewQuelix::Close() {
    // Called with tracing before the base version, whose own silent StopReaders then finds no
    // thread left.
    StopReaders(true);
    QDDetector::Close();
}

uint32_t QDDetectorNewQuelix::StartDMA() {
    TraceText("StartDMA");
    if (!libraryOk_) return 110;
    TakeFaultBack();
    plat::CriticalSectionLock hold(lock_);
    // Ends the discarding: readers still running from an earlier start keep their lines from their
    // next pass on.
    stopped_ = false;
    if (const uint32_t rc = ApplyTrigger()) return rc;
    return StartLines();
}

uint32_t QDDetectorNewQuelix::StopDMA() {
    Report(270, EVENT_CLEAR);
    plat::CriticalSectionLock hold(lock_);
    TraceText("StopDMA");
    // Only this flag stops the flow. The readers go on and throw their lines away, which lets the
    // next start do without a new connection.
    stopped_ = true;
    if (!IsOpen()) return 2250;
    ReportClosedBoxes("Closed new Quelix Detector [%c] (%d Hz, %.1f \xC2\xB5s), %d, %d",
                      "ERROR: MIRVA_GetScanInfo returned FALSE! [%u]");
    return 0;
}

// Adds a trace of how far neighbouring boxes are apart, at most every 300 seconds; the first call
// only starts the interval. The reading itself is the base class's.
uint32_t QDDetectorNewQuelix::ReadLines(uint16_t* block, uint64_t& size) {
    if (foundCount_ > 1) {
        const int64_t now = NowNs();
        if (lastIdDiffTrace_ < 0) {
            lastIdDiffTrace_ = now;
        } else if (now - lastIdDiffTrace_ >= 300LL * 1000000000LL) {
            lastIdDiffTrace_ = now;
            std::string text = "Quelix id diff:";
            // Compares the index of the oldest buffered line of each pair of neighbours: 105, 103
            // and 104 give 2 and -1. An empty box counts as 0. The two locks are taken one after
            // the other, never together.
            for (int j = 0; j + 1 < foundCount_; ++j) {
                int first = 0, second = 0;
                {
                    plat::CriticalSectionLock a(boxes_[j].lock);
                    first = boxes_[j].bufferedLines ? boxes_[j].buffer[0] : 0;
                }
                {
                    plat::CriticalSectionLock b(boxes_[j + 1].lock);
                    second = boxes_[j + 1].bufferedLines ? boxes_[j + 1].buffer[0] : 0;
                }
                char piece[16];
                std::snprintf(piece, sizeof piece, " %5d", first - second);
                text += piece;
            }
            TraceText(text.c_str());
        }
    }
    return QDDetector::ReadLines(block, size);
}

// ---------------------------------------------------------------- PellonDetector

PellonDetector::PellonDetector() : UsbBoxDetector(Family::Pellon) {}

PellonDetector::~PellonDetector() {
    StopDMA();
    // Close of this class leaves the library open, so the connection is ended here.
    if (handle_ != kNone) {
        if (!handle_ || !MIRVA_Close(handle_))
            TraceText("ERROR Pellon: Failed to close USB detector driver");
        handle_ = kNone;
    }
}

std::string PellonDetector::BuildConnectString() const {
    if (connectionKind_ != 1) return "MX6USB";
    // Kind 1 goes over the network to the configured address; every other kind uses the fixed USB
    // entry.
    char text[64];
    std::snprintf(text, sizeof text, "TCP:%s;%d;%d", detectorAddress_, 56789, 56790);
    return text;
}

bool PellonDetector::Open(TavoIfc* board, int pixels, int boxes) {
    Detector::Open(board, pixels, boxes);
    plat::CriticalSectionLock hold(lock_);
    expectedCount_ = boxes;
    StopReaders(false);
    // Stops the readers and frees the buffers but not the library handle, so when the library is
    // already open the loop below is skipped and the connection is used again.
    Close();
    syncMask_ = 0;
    ResetBoxes();
    const std::string connection = BuildConnectString();
    TraceFormat("Pellon: Connect string: %s", connection.c_str());
    for (int attempt = 1; !IsOpen(); ++attempt) {
        const int64_t begin = NowNs();
        void* h = MIRVA_OpenEx(connection.c_str());
        handle_ = h ? h : kNone;
        TraceFormat("Pellon: Attempt %d to open detector (%.2fms)", attempt,
                    static_cast<double>(NowNs() - begin) / 1e6);
        if (attempt == 1)
            ReportStartupStatus(L"Connecting to Norvo Detector");
        else
            ReportStartupStatusFormat(L"Connecting to Norvo Detector (%d)", attempt);
        if (IsOpen()) break;
        if (attempt >= 6) {
            Report(270, EVENT_RAISE);
            TraceText("ERROR Pellon: Failed to open USB detector driver");
            return false;
        }
        Pause(500);
    }
    bool found = false;
    for (int i = 0; i < 11 && !found; ++i) {
        Pause(500);
        found = FindDetectors();
    }
    if (!found) {
        Report(270, EVENT_RAISE);
        TraceText("ERROR Pellon: Detector open timeout. Please check detector connection.");
        return false;
    }
    // Only checks and traces what the boxes report. StartDMA asks again and stores the geometry,
    // since the buffers are released at every stop.
    for (int j = 0; j < foundCount_; ++j) {
        const BoxRecord& b = boxes_[j];
        const char letter = BoxLetter(b);
        char firmware[256] = {};
        if (MIRVA_GetFirmwareVersion(handle_, b.slot, firmware, sizeof firmware))
            TraceFormat("Pellon: [%c]: Firmware version: %s", letter, firmware);
        else
            TraceFormat("ERROR Pellon: [%c]: Could not read detector firmware version! (%u)",
                        letter, LibraryStatus());
        int32_t words = 0;
        float pitch = 0;
        if (!MIRVA_GetDetectorInfo(handle_, b.slot, &words, &pitch)) {
            TraceFormat("ERROR Pellon: [%c]: Could not read detector parameters! (%u)", letter,
                        LibraryStatus());
            Report(270, EVENT_RAISE);
            return false;
        }
        int32_t rate = 0;
        float speed = 0;
        if (!MIRVA_GetScanInfo(handle_, b.slot, &rate, &speed)) {
            TraceFormat("ERROR Pellon: [%c]: Could not read scan parameters! (%u)", letter,
                        LibraryStatus());
            Report(270, EVENT_RAISE);
            return false;
        }
        TraceFormat("Pellon Detector [%c]: %d x %.1fmm", letter, words, static_cast<double>(pitch));
    }
    Pause(500);
    return true;
}

// Unlike QDDetector::Close, this keeps the library open: StopDMA calls it, and the next StartDMA
// relies on the handle and on the boxes found in Open.
void PellonDetector::Close() {
    StopReaders(false);
    lastTimeStamp_ = -1;
    for (BoxRecord& b : boxes_) {
        plat::CriticalSectionLock hold(b.lock);
        std::vector<uint16_t>().swap(b.buffer);
        b.bufferedLines = 0;
        b.holes.clear();
    }
    TakeFaultBack();
}

uint32_t PellonDetector::StartDMA() {
    plat::CriticalSectionLock hold(lock_);
    if (started_) {
        TraceFormat("Pellon: StartDMA: DMA already started!(%u)", plat::GetCurrentThreadId());
        return 0;
    }
    TraceFormat("Pellon: StartDMA (%u)", plat::GetCurrentThreadId());
    // Set before the checks, so after a failed start StopDMA has to be called before another
    // StartDMA does any work.
    started_ = true;
    if (!libraryOk_) return 110;
    TakeFaultBack();
    for (int j = 0; j < foundCount_; ++j) {
        BoxRecord& b = boxes_[j];
        const char letter = BoxLetter(b);
        int32_t words = 0;
        float pitch = 0;
        if (!MIRVA_GetDetectorInfo(handle_, b.slot, &words, &pitch) || words <= 0) {
            TraceFormat("ERROR Pellon: [%c]: Could not read detector parameters! (%u)", letter,
                        LibraryStatus());
            Report(270, EVENT_RAISE);
            return 30;
        }
        int32_t rate = 0;
        float speed = 0;
        if (!MIRVA_GetScanInfo(handle_, b.slot, &rate, &speed)) {
            TraceFormat("ERROR Pellon: [%c]: Could not read scan parameters! (%u)", letter,
                        LibraryStatus());
            Report(270, EVENT_RAISE);
            return 30;
        }
        TraceFormat("Pellon: [%c]: %d x %.1fmm", letter, words, static_cast<double>(pitch));
        // Only the two pitches have a known module layout: any other would leave words of
        // every line unwritten.
        const bool coarse = std::abs(pitch - 0.8f) < 0.01f;
        // Compared with a tolerance, because the pitch comes as a float and need not equal the
        // constant bit for bit.
        const bool fine = std::abs(pitch - 0.4f) < 0.01f;
        if (!coarse && !fine) {
            TraceFormat("ERROR Pellon: [%c]: Unsupported diode pitch %.2fmm!", letter,
                        static_cast<double>(pitch));
            Report(270, EVENT_RAISE);
            return 30;
        }
        plat::CriticalSectionLock box(b.lock);
        // No extra word here: the line index takes the place of the first value, which Merge fills
        // in again.
        b.words = b.stride = words;
        b.pitch = pitch;
        // Four header words per module of 68 or 132 words, hence 17 and 33. A coarse box of 136
        // words has 2 modules and 8 header words, a fine one of 264 also 2 and 8.
        b.headerWords = coarse ? words / 17 : words / 33;
        try {
            b.buffer.assign(static_cast<size_t>(kBufferLines) * words, 0);
        } catch (const std::bad_alloc&) { return 14; }
    }
    Pause(200);
    if (const uint32_t rc = ApplyTrigger()) return rc;
    Pause(static_cast<uint32_t>(lineTime_ * 256 / 1000));
    // The result is not looked at: for this family Flush passes over failed read-outs and can only
    // return 0.
    Flush();
    StartReaders();
    TakeFirstStamp("ERROR Pellon: Reading TimeStamp from Driver (1)!");
    return 0;
}

uint32_t PellonDetector::StopDMA() {
    plat::CriticalSectionLock hold(lock_);
    if (!started_) {
        TraceFormat("Pellon: StopDMA: DMA already stopped (%u)!", plat::GetCurrentThreadId());
        return 0;
    }
    TraceFormat("Pellon: StopDMA (%u)!", plat::GetCurrentThreadId());
    started_ = false;
    StopReaders(true);
    if (!IsOpen()) return 2250;
    ReportClosedBoxes("Pellon: Closed Quelix Detector [%c] (%d Hz, %.1f \xC2\xB5s), %d, %d",
                      "ERROR Pellon: MIRVA_GetScanInfo returned FALSE! [%u]");
    // Frees the buffers after the report; handle and found boxes stay for the next start.
    Close();
    return 0;
}

uint32_t PellonDetector::SetSensitivity(int level) { return SetSensitivityOnBoxes(level); }

uint32_t PellonDetector::SetLineTime(int microseconds) {
    if (!IsOpen()) return 2250;
    lineTime_ = microseconds;
    return 0;
}

// The module layout of one box: pixel words after the 4u header words, then the header
// words, unshifted; dual energy as (low, high) pairs.
void PellonDetector::Merge(uint16_t* block, int lines, int total) {
    // Works on box 0 alone and takes no lock: the caller must hold that box's lock.
    BoxRecord& b = boxes_[0];
    const int D = b.words;
    const int o = std::abs(b.pitch - 0.8f) < 0.01f ? 68 : 132;
    const int u = D / o;
    // With D = 136 and o = 68 there are u = 2 modules, P = 128 pixel words and H = 8 header words,
    // which together fill the line.
    const int P = (o - 4) * u;
    const int H = b.headerWords;
    const bool mirrored = (orientationMask_ >> b.slot) & 1;
    const bool dual = energyMode_ != 0;
    for (int k = 0; k < lines; ++k) {
        uint16_t* w = b.buffer.data() + static_cast<size_t>(k) * b.stride;
        const uint16_t s = w[1];
        validCount_[k] = (s & 0x8000) ? 0 : 1;
        // Both flags are set when their bit is clear, the opposite of QDDetector::Merge.
        flagA_[k] = (s & 0x8000) ? 0 : 1;
        flagB_[k] = (s & 0x4000) ? 0 : 1;
        // Word 0 held the line index and takes the value of its neighbour, freed of the two flag
        // bits. This changes the buffer itself, so s must be read before it.
        w[0] = w[1] = static_cast<uint16_t>(s & 0x3FFF);
        uint16_t* out = block + static_cast<size_t>(k) * total;
        const uint16_t* pixels = w + 4 * u;
        if (!dual) {
            for (int i = 0; i < P; ++i) out[i] = pixels[mirrored ? P - 1 - i : i];
            for (int i = 0; i < H; ++i) out[P + i] = w[mirrored ? H - 1 - i : i];
        } else {
            const int half = P / 2;
            for (int l = 0; l < half; ++l) {
                // Mirrors within one energy half, so the low and high value of a pixel stay a
                // pair. With P = 128 the first pair is words 0 and 64, mirrored 63 and 127.
                const int from = mirrored ? half - 1 - l : l;
                out[2 * l] = pixels[from];
                out[2 * l + 1] = pixels[half + from];
            }
            const int hh = H / 2;
            for (int l = 0; l < hh; ++l) {
                const int from = mirrored ? hh - 1 - l : l;
                out[P + 2 * l] = w[from];
                // The high half of the header starts at 2u, which equals H / 2: for 2 modules
                // words 0 to 3 are low and 4 to 7 high.
                out[P + 2 * l + 1] = w[2 * u + from];
            }
        }
    }
    b.TakeFront(lines);
}

uint32_t PellonDetector::ReadLines(uint16_t* block, uint64_t& size) {
    if (foundCount_ == 0 || !started_) {
        size = 0;
        return 0;
    }
    int S = 0;
    for (int j = 0; j < foundCount_; ++j) {
        plat::CriticalSectionLock hold(boxes_[j].lock);
        S += boxes_[j].words;
    }
    int lines = MinBufferedLines();
    if (externalTrigger_) {
        if (syncMask_ != (1 << foundCount_) - 1) lines = FindSyncSignal(lines);
        lines = DropSyncCycles();
    }
    if (lines == 0) {
        size = 0;
        return 0;
    }
    const uint64_t lineBytes = static_cast<uint64_t>(S + 2) * 2;
    // The same layout and limits as in QDDetector::ReadLines, with 122 when not even one line
    // fits.
    if (size < static_cast<uint64_t>(lines) * lineBytes) {
        lines = static_cast<int>(size / lineBytes);
        if (lines == 0) return 122;
    }
    auto* words = reinterpret_cast<uint8_t*>(block + static_cast<size_t>(lines) * S);
    {
        // Covers the whole merge, including the removal of the lines at its end, so the reader
        // cannot move the buffer under it.
        plat::CriticalSectionLock hold(boxes_[0].lock);
        Merge(block, lines, S);
    }
    for (int k = 0; k < lines; ++k) {
        uint32_t w = 0x02490000;
        if (validLineMarking_ && validCount_[k] == foundCount_) w = 0x04920000;
        if (flagB_[k]) w |= 1u << 30;
        if (flagA_[k]) w |= 1u << 31;
        std::memcpy(words + 4 * k, &w, 4);
    }
    if (externalTrigger_) {
        int counter;
        {
            // The reader of slot 0 advances the counter while it fetches lines, so one copy is
            // taken for the whole block.
            plat::CriticalSectionLock hold(boxes_[0].lock);
            counter = lineCounter_;
        }
        for (int k = 0; k < lines; ++k) {
            uint32_t w;
            std::memcpy(&w, words + 4 * k, 4);
            // With an external trigger the lines are numbered by the counted index, not by the
            // board's clock. They run up to one below the counter: with a counter of 5 and 8 lines
            // the first gets -3 & 0x3FFF = 16381 and the last 4.
            w |= static_cast<uint32_t>((counter - lines + k) & 0x3FFF);
            std::memcpy(words + 4 * k, &w, 4);
        }
    } else {
        // Without the half-range rule a smaller stamp always counts as wrapped: from 16000 to 200
        // gives 584.
        StampLines(words, lines, false);
    }
    size = static_cast<uint64_t>(lines) * lineBytes;
    return 0;
}

// The factories ignore configuration and choice. Creating an object only asks for the library
// version and takes back an old fault; hardware is first touched in Open.
void RegisterQDDetectorClasses() {
    RegisterDetectorClassIfNone(DetectorClass::QDDetector,
                                [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                    return new QDDetector();
                                });
    RegisterDetectorClassIfNone(DetectorClass::QDDetectorNewQuelix,
                                [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                    return new QDDetectorNewQuelix();
                                });
    RegisterDetectorClassIfNone(DetectorClass::PellonDetector,
                                [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                    return new PellonDetector();
                                });
}
