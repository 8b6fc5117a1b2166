/*
 * Captures a detector's lines to disk between Start and Stop. Pump takes them from the detector's
 * ring through Process, which passes them on, averages them or reduces them to one mean, and Push
 * queues the result in a FIFO. WriterLoop empties that FIFO on its own thread, puts a header ahead
 * of the first line and ends the capture at a limit or a write error. Stop must run before another
 * Start, even when the capture ended by itself, because it joins the thread.
 */
#include "tools/Probix/data/DataLogger.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

int32_t Setting(const char* key, const char* fallback) {
    return plat::ParseIntSaturating(Utils::CustomSettings().Get(key, fallback));
}

void AppendUnsigned(std::string& out, unsigned value) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
    out.push_back(',');
}

void AppendHex4(std::string& out, unsigned value) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    const size_t digits = static_cast<size_t>(end - buffer);
    if (digits < 4) out.append(4 - digits, '0');
    out.append(buffer, end);
    out.push_back(',');
}

// Low byte first whatever the machine's byte order: 1025 (0x401) becomes 01 04 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

DataLogger::DataLogger(DiodeLineRings& rings, CVNQ::Detector* detector)
    : rings_(rings), detector_(detector), fifo_(FifoSize) {
    EndCount = Setting("DataLoggerEndCount", "0");
    SizeLimit = int64_t{Setting("DataLoggerEndSize", "0")} * (1 << 20);
    EndTime = Setting("DataLoggerEndTime", "0");
    AverageCount = Setting("DataLoggerAverageCount", "1");
    FromDiode = Setting("DataLoggerFromDiode", "0");
    ToDiode = Setting("DataLoggerToDiode", "0");
    TubeAnalysisOutput = Setting("DataLoggerTubeAnalysisOutput", "0") == 1;
}

DataLogger::~DataLogger() { Stop(); }

bool DataLogger::Start(const std::wstring& fileName) {
    // A thread that ended at a limit is still joinable, so this also refuses a restart until Stop
    // has joined it.
    if (writer_.joinable() || !detector_) return false;
    const int32_t n = static_cast<int32_t>(detector_->Info.TotalDiodes);
    const int32_t top = std::max(n - 1, 0);
    // Both ends are clamped to the detector's diodes, then put in order. With 1024 diodes, 2000 to
    // 100 clamps to 1023 and 100 and is swapped to 100..1023, which is 924 diodes.
    first_ = std::clamp(FromDiode, 0, top);
    last_ = std::clamp(ToDiode, 0, top);
    if (last_ < FromDiode) std::swap(first_, last_);
    rangeCount_ = last_ - first_ + 1;

    LinesWritten = 0;
    BytesWritten = 0;
    ElapsedSeconds = 0;
    LoggingErrors = 0;
    summed_ = 0;
    sums_.clear();
    tubeAnalysis_ = TubeAnalysisOutput;
    format_ = OutputFormat;
    fileName_ = fileName;
    headerWritten_ = false;
    writeFailed_ = false;
    finished_ = false;
    draining_ = false;
    writeIndex_ = 0;
    readIndex_ = 0;
    pushed_ = taken_ = 0;

    // Binary in every format: the text formats put their CR LF themselves.
    file_ = plat::OpenFile(fileName, "wb");
    if (!file_) return false;
    // Has to come before the first write. With 64 KiB buffered, a disk error may surface only at
    // the close, which is why WriterLoop checks that too.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);

    // Known to the ring before its reset, so the first Pump already reads.
    DiodeLineRing& ring = rings_.GetLineRing(detector_);
    ring.PendingCount(this);
    ring.Reset();

    startTime_ = Now();
    // Set before the thread starts: WriterLoop tests it first and would otherwise return at once.
    running_ = true;
    writer_ = std::thread([this] { WriterLoop(); });
    return true;
}

bool DataLogger::Pump() {
    if (!running_) return finished_;
    DiodeLineRing& ring = rings_.GetLineRing(detector_);
    // PendingCount fixes the batch and works out the overrun, so it has to precede both TakeLost
    // and TakeNext.
    const size_t pending = ring.PendingCount(this);
    if (const uint64_t lost = ring.TakeLost(this)) {
        LoggingErrors += static_cast<uint32_t>(lost);
        WriteLog(2, "DataLogger", "%llu lines lost: the logger fell a whole ring behind",
                 static_cast<unsigned long long>(lost));
    }
    if (pending) {
        while (true) {
            // The result tells whether another line follows, so the last line comes with false and
            // is processed before the test.
            const bool more = ring.TakeNext(this, scratch_);
            Process(scratch_);
            if (!more) break;
        }
        wake_.notify_one();
    }
    return finished_;
}

void DataLogger::Process(const DiodeLine& line) {
    if (tubeAnalysis_) {
        double sum = 0;
        const int32_t size = static_cast<int32_t>(line.diodes.size());
        for (int32_t i = first_; i <= last_ && i < size; ++i)
            sum += line.diodes[static_cast<size_t>(i)];
        DiodeLine mean;
        mean.number = line.number;
        mean.diodes.assign(1, static_cast<uint16_t>(sum / rangeCount_));
        Push(mean);
        return;
    }
    if (AverageCount < 2) {
        Push(line);
        return;
    }
    // A change of line length starts a new group; the partial sums of the old length are
    // discarded.
    if (sums_.size() != line.diodes.size()) {
        sums_.assign(line.diodes.size(), 0);
        summed_ = 0;
    }
    for (size_t i = 0; i < line.diodes.size(); ++i) sums_[i] += line.diodes[i];
    // Nothing is queued until the group is full. With AverageCount 4, the values 10, 11, 12 and 14
    // sum to 47 and yield 11, under the number of the fourth line.
    if (++summed_ < AverageCount) return;
    DiodeLine averaged;
    averaged.number = line.number;
    averaged.diodes.resize(sums_.size());
    for (size_t i = 0; i < sums_.size(); ++i)
        averaged.diodes[i] = static_cast<uint16_t>(static_cast<float>(sums_[i]) /
                                                   static_cast<float>(AverageCount));
    std::fill(sums_.begin(), sums_.end(), 0u);
    summed_ = 0;
    Push(averaged);
}

// Only this method moves writeIndex_ during a capture, and only the writer moves readIndex_. One
// slot stays empty so that equal indices mean an empty FIFO, which leaves room for 9999 lines.
void DataLogger::Push(const DiodeLine& line) {
    const size_t w = writeIndex_.load(std::memory_order_relaxed);
    const size_t next = (w + 1) % FifoSize;
    // A full FIFO drops the new line rather than overwrite lines the writer has not taken.
    if (next == readIndex_.load(std::memory_order_acquire)) {
        ++LoggingErrors;
        WriteLog(2, "DataLogger", "FIFO Full!!");
        return;
    }
    DiodeLine& entry = fifo_[w];
    entry.number = line.number;
    entry.diodes.assign(line.diodes.begin(), line.diodes.end());
    // Publishes the entry: the writer's acquire load of this index then sees the complete line.
    writeIndex_.store(next, std::memory_order_release);
    ++pushed_;
}

// The last Pump queues what the ring still holds, then draining_ lets the writer leave once the
// FIFO is empty. running_ is cleared only after the join, since clearing it earlier would make
// WriterLoop drop queued lines. The error count is read last because writing and closing can still
// add to it.
uint32_t DataLogger::Stop() {
    if (writer_.joinable()) {
        if (running_) Pump();
        {
            // Setting the flag under the lock keeps it from slipping in between the writer's check
            // and its sleep.
            std::lock_guard<std::mutex> guard(wakeLock_);
            draining_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }
    running_ = false;
    finished_ = false;
    return LoggingErrors;
}

void DataLogger::UpdateElapsed() {
    if (!running_) return;
    const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Now() - startTime_).count();
    ElapsedSeconds = static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, INT32_MAX));
    // An idle detector must not keep the capture past its time limit.
    if (EndTime) wake_.notify_one();
}

// With 250 of 1000 lines (25) and 4 of 10 MiB (40) the result is 40. A zero limit is skipped,
// which also avoids dividing by it.
int DataLogger::Progress() const {
    if (!running_) return 0;
    int64_t best = 0;
    if (EndCount) best = std::max(best, LinesWritten * 100 / EndCount);
    if (SizeLimit) best = std::max(best, BytesWritten * 100 / SizeLimit);
    if (EndTime) best = std::max<int64_t>(best, int64_t{ElapsedSeconds} * 100 / EndTime);
    return static_cast<int>(std::min<int64_t>(best, 100));
}

std::string DataLogger::ErrorReport() const {
    const uint32_t errors = LoggingErrors;
    return errors ? plat::FormatString("There were %d logging errors :(", static_cast<int>(errors))
                  : std::string();
}

// Checked after each line, so the size can pass SizeLimit by part of a line. A limit of zero is
// off.
bool DataLogger::LimitReached() const {
    return (EndCount && LinesWritten >= EndCount) || (SizeLimit && BytesWritten >= SizeLimit) ||
           (EndTime && ElapsedSeconds >= EndTime);
}

void DataLogger::WriterLoop() {
    while (running_) {
        {
            std::unique_lock<std::mutex> guard(wakeLock_);
            // Pump notifies without the lock, so a wake-up can be missed; the 50 ms timeout bounds
            // that delay and also brings an idle capture round to the limit check below.
            wake_.wait_for(guard, std::chrono::milliseconds(50), [this] {
                return draining_ || !running_ ||
                       writeIndex_.load(std::memory_order_acquire) !=
                               readIndex_.load(std::memory_order_relaxed);
            });
        }
        size_t r = readIndex_.load(std::memory_order_relaxed);
        const size_t snapshot = writeIndex_.load(std::memory_order_acquire);
        // Lines queued at this moment, counted across the wrap: read index 9998 and write index 3
        // give (3 + 10000 - 9998) % 10000 = 5.
        size_t k = (snapshot + FifoSize - r) % FifoSize;
        while (running_ && k > 0) {
            const DiodeLine& line = fifo_[r];
            if (!headerWritten_) WriteHeader(line);
            WriteLine(line);
            r = (r + 1) % FifoSize;
            // Hands the slot back to Push, so it must follow the last use of line.
            readIndex_.store(r, std::memory_order_release);
            ++taken_;
            --k;
            if (writeFailed_) break;
            ++LinesWritten;
            if (LimitReached()) break;
        }
        if (writeFailed_ || LimitReached()) {
            // Set before running_ is cleared below, so a Pump that finds the writer stopped
            // returns true.
            finished_ = true;
            break;
        }
        if (draining_ && readIndex_.load() == writeIndex_.load(std::memory_order_acquire)) break;
    }
    running_ = false;
    if (!plat::FlushAndClose(file_) && !writeFailed_) Fail("closing");
    file_ = nullptr;
}

// Runs once per capture: EmitBytes refuses further writes after writeFailed_ is set, and a failing
// close is then not reported again.
void DataLogger::Fail(const char* what) {
    writeFailed_ = true;
    ++LoggingErrors;
    WriteLog(2, "DataLogger", "Error %s %s: %s", what, plat::WideToUtf8(fileName_).c_str(),
             std::strerror(errno));
}

bool DataLogger::EmitBytes(const void* data, size_t size) {
    if (writeFailed_) return false;
    if (std::fwrite(data, 1, size, file_) != size || std::ferror(file_)) {
        Fail("writing");
        return false;
    }
    return true;
}

bool DataLogger::Emit(const std::string& text, bool count) {
    bool ok = true;
    if (format_ == DetFile) {
        ok = EmitBytes(text.data(), text.size());
    } else {
        size_t from = 0;
        while (ok && from < text.size()) {
            const size_t lf = text.find('\n', from);
            const size_t end = lf == std::string::npos ? text.size() : lf;
            ok = EmitBytes(text.data() + from, end - from);
            if (ok && lf != std::string::npos) ok = EmitBytes("\r\n", 2);
            from = end + 1;
        }
    }
    if (ok && count) BytesWritten += static_cast<int64_t>(text.size());
    return ok;
}

// Called with the first line rather than from Start, because the CSV columns and the record length
// are taken from that line. Until one arrives the file stays empty.
void DataLogger::WriteHeader(const DiodeLine& first) {
    headerWritten_ = true;
    text_.clear();
    if (tubeAnalysis_) {
        SYSTEMTIME t{};
        plat::GetLocalTime(t);
        const unsigned rate = detector_->Counters.LineRate;
        text_ = plat::FormatString("Data captured at %02d:%02d:%02d on %02d/%02d/%04d\n",
                                   int{t.wHour}, int{t.wMinute}, int{t.wSecond}, int{t.wDay},
                                   int{t.wMonth}, int{t.wYear});
        text_ += plat::FormatString("Sample frequency = %.6f sec\n", rate ? 1.0 / rate : 0.0);
        text_ += plat::FormatString("From Diode = %d To Diode = %d\n", first_, last_);
        text_ += "Signal:Raw Data\n";
        text_ += "Capture Time;Low Channel;High Channel\n";
        text_ += "--------------------;--------------------;-------------------\n";
        Emit(text_, true);
        return;
    }
    std::string description = detector_->BuildDescriptionXml();
    // A line break inside the description would split the CSV header row.
    std::replace(description.begin(), description.end(), '\r', ' ');
    std::replace(description.begin(), description.end(), '\n', ' ');
    recordValues_ = first.diodes.size();
    if (format_ == DetFile) {
        // The explicit length keeps the NUL byte as part of the four-byte mark.
        text_.assign("DET\0", 4);
        PutU32(text_, static_cast<uint32_t>(description.size()));
        text_ += description;
        // One more than the diodes, because the line number leads every record: 1024 diodes make
        // 1025 values, or 2050 bytes.
        PutU32(text_, static_cast<uint32_t>(recordValues_ + 1));
        Emit(text_, false);
        return;
    }
    text_ = description;
    text_.push_back(',');
    for (size_t i = 0; i < recordValues_; ++i) {
        text_.push_back('D');
        AppendUnsigned(text_, static_cast<unsigned>(i));
    }
    text_.push_back('\n');
    Emit(text_, true);
}

void DataLogger::WriteLine(const DiodeLine& line) {
    text_.clear();
    if (tubeAnalysis_) {
        SYSTEMTIME t{};
        plat::GetLocalTime(t);
        // The time is that of writing, not of arrival. A mean of 101 gives "12:05:09;101;0;".
        text_ = plat::FormatString("%02d:%02d:%02d;%u;0;\n", int{t.wHour}, int{t.wMinute},
                                   int{t.wSecond},
                                   line.diodes.empty() ? 0u : unsigned{line.diodes[0]});
        Emit(text_, true);
        return;
    }
    if (format_ == DetFile) {
        // Every record as long as the header says, so a shorter or longer line cannot shift
        // the records after it.
        record_.assign(recordValues_ + 1, 0);
        record_[0] = line.number;
        std::copy_n(line.diodes.begin(), std::min(recordValues_, line.diodes.size()),
                    record_.begin() + 1);
        text_.resize(record_.size() * 2);
        for (size_t i = 0; i < record_.size(); ++i) {
            text_[2 * i] = static_cast<char>(record_[i] & 0xFF);
            text_[2 * i + 1] = static_cast<char>(record_[i] >> 8);
        }
        Emit(text_, false);
        return;
    }
    AppendUnsigned(text_, line.number);
    if (format_ == HexCsv) {
        for (const uint16_t v : line.diodes) AppendHex4(text_, v);
    } else {
        for (const uint16_t v : line.diodes) AppendUnsigned(text_, v);
    }
    text_.push_back('\n');
    Emit(text_, true);
}
