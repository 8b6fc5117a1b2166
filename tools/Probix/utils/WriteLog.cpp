/*
 * Keeps the tool's log as a ring of wide lines behind one mutex and formats new lines into it.
 * WriteLog takes the process's single ring, adds a local time stamp to the message and stores the
 * line while the ring is open; lines from the detector link come in through the same function.
 * Readers copy lines out under the lock, either everything held or what lies past an index they
 * keep themselves.
 */
#include "tools/Probix/utils/WriteLog.h"

#include <cstdarg>

#include "detectors/link/LinkLog.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace Utils {

void LogRing::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
}

void LogRing::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
}

bool LogRing::IsOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return open_;
}

void LogRing::Write(const std::wstring& line) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return;
    lines_[writeIndex_] = line;
    lastWritten_ = writeIndex_;
    writeIndex_ = (writeIndex_ + 1) % Capacity;
    ++writtenCount_;
}

std::vector<std::wstring> LogRing::Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Until the ring has wrapped, the count is the number held. With 515 lines written the next
    // slot is 3, which holds the oldest line, so the copy runs from 3 to 511 and then 0 to 2.
    const size_t held = writtenCount_ < Capacity ? size_t(writtenCount_) : Capacity;
    std::vector<std::wstring> out;
    out.reserve(held);
    for (size_t i = 0; i < held; ++i)
        out.push_back(lines_[(writeIndex_ + Capacity - held + i) % Capacity]);
    return out;
}

std::vector<std::wstring> LogRing::TakeFrom(size_t& readIndex) const {
    std::lock_guard<std::mutex> hold(lock_);
    // Equal indices mean nothing new. With writeIndex_ 3 and readIndex 510, n is (3 + 512 - 510) %
    // 512 = 5: slots 510, 511, 0, 1 and 2.
    const size_t n = (writeIndex_ + Capacity - readIndex % Capacity) % Capacity;
    std::vector<std::wstring> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(lines_[readIndex % Capacity]);
        readIndex = (readIndex + 1) % Capacity;
    }
    return out;
}

uint64_t LogRing::WrittenCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return writtenCount_;
}

void LogRing::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& line : lines_) line.clear();
    writtenCount_ = 0;
    writeIndex_ = 0;
}

LogRing& Log() {
    static LogRing ring;
    return ring;
}

namespace {
// The shared detector link classes log into the tool's log as well.
void LinkLine(int level, const char* source, const char* text) { WriteLog(level, source, "%s", text); }
[[maybe_unused]] const bool linkLogBound = (dlink::SetLogSink(&LinkLine), true);
}  // namespace

}  // namespace Utils

void WriteLog(int level, const char* source, const char* format, ...) {
    Utils::LogRing& ring = Utils::Log();
    // Spares the formatting while closed; Write tests again under its lock, since the ring can
    // close in between.
    if (!ring.IsOpen()) return;
    char message[1024];
    va_list ap;
    va_start(ap, format);
    plat::FormatV(message, sizeof message, format, ap);
    va_end(ap);
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    ring.Write(plat::FormatWString(L"%d,[%02d/%02d/%04d %02d:%02d:%02d/%04d] %S::%.*S", level,
                                   int(now.wDay), int(now.wMonth), int(now.wYear), int(now.wHour),
                                   int(now.wMinute), int(now.wSecond), int(now.wMilliseconds),
                                   source ? source : "", 500, message));
}
