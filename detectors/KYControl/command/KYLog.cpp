#include "detectors/KYControl/command/KYLog.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "platform/file/LogFile.h"

namespace {

constexpr const char* kTimeFormat = "%02u-%02u %02u:%02u:%02u ms:%03u";
constexpr const char* kLineFormat = "Time : %s : Level : %12s : Message : %s\t\n";

int OpenLogFile(const char* name, bool truncate) {
    // Write-through: a line that was logged survives the process.
    const unsigned flags = plat::kLogFileWriteThrough | (truncate ? unsigned(plat::kLogFileTruncate) : 0u);
    return plat::OpenLogFile(name, flags);
}

}  // namespace

CFileLog::CFileLog(const char* fileName, uint32_t bufferSize) : bufferSize_(bufferSize) {
    fd_ = fileName ? OpenLogFile(fileName, false) : -1;
    if (fd_ < 0) throw CKYLogError{"Error Opening file"};
    int64_t size = 0;
    if (plat::GetLogFileSize(fd_, size) && static_cast<uint64_t>(size) > kRestartSize) {
        plat::CloseLogFile(fd_);
        fd_ = OpenLogFile(fileName, true);
        if (fd_ < 0) throw CKYLogError{"Error Opening file"};
    }
    buffer_.resize(bufferSize_);
}

CFileLog::~CFileLog() {
    plat::CloseLogFile(fd_);
}

void CFileLog::WriteFile(const char* data, size_t length) {
    // Write errors are not reported: the log must never stop the detector.
    while (length > 0) {
        const ssize_t n = plat::WriteLogFile(fd_, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void CFileLog::Write(const char* text, uint32_t length) {
    if (length >= bufferSize_) {
        WriteFile(text, length);
    } else if (length + fill_ < bufferSize_) {
        std::memcpy(buffer_.data() + fill_, text, length);
        fill_ += length;
    } else {
        Flush();
        WriteFile(text, length);
    }
}

void CFileLog::Flush() {
    if (fill_ > 0) WriteFile(buffer_.data(), fill_);
    fill_ = 0;
}

void CFileLog::SetBufferSize(uint32_t bytes) {
    Flush();
    if (bytes != bufferSize_) {
        bufferSize_ = bytes;
        buffer_.assign(bytes, 0);
    }
}

CLog::CLog(uint32_t level, bool ownsStore) : level_(level), ownsStore_(ownsStore) {}

CLog::~CLog() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (store_) {
        store_->Flush();
        if (ownsStore_) delete store_;
        store_ = nullptr;
    }
}

const char* CLog::GetCategoryName(uint32_t) { return " LOG NOT IMPLEMENTED CATEGORY : "; }

std::string CLog::FormatLine(const char* timeText, const char* levelName, const char* text) {
    char line[kScratch + 128];
    std::snprintf(line, sizeof line, kLineFormat, timeText, levelName, text);
    return line;
}

int CLog::Log(uint32_t level, const char* text) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const char* name = level == kError     ? "LOG ERROR"
                       : level == kWarning ? "LOG WARNING"
                       : level == kInfo    ? "LOG INFO"
                                           : GetCategoryName(level);
    char timeText[64] = "";
    if (timestamp_) {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const time_t seconds = time_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
        tm local{};
        ::localtime_r(&seconds, &local);
        std::snprintf(timeText, sizeof timeText, kTimeFormat, unsigned(local.tm_mon + 1),
                      unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                      unsigned(local.tm_sec), unsigned(ms));
    }
    // A text longer than the scratch is cut, as Format cuts it.
    std::string cut(text ? text : "");
    if (cut.size() > kScratch - 1) cut.resize(kScratch - 1);
    last_ = FormatLine(timeText, name, cut.c_str());
    if (store_) {
        store_->Write(last_.data(), static_cast<uint32_t>(last_.size()));
        if (autoFlush_) store_->Flush();
    }
    return 0;
}

std::string CLog::Format(const char* format, ...) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    va_list args;
    va_start(args, format);
    std::vsnprintf(scratch_, sizeof scratch_, format, args);
    va_end(args);
    return scratch_;
}

void CLog::SetStore(IStoreLog* store) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    store_ = store;
}

IStoreLog* CLog::GetStore() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return store_;
}

void CLog::SetAutoFlush(bool on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    autoFlush_ = on;
}

void CLog::SetTimestamp(bool on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    timestamp_ = on;
}

namespace {

std::mutex& LogNameLock() {
    static std::mutex lock;
    return lock;
}
std::string& LogName() {
    static std::string name = "KYLog.dat";
    return name;
}

}  // namespace

CLog& KYGlobalLog() {
    static CLog log(CLog::kInfo, true);
    return log;
}

std::string KYLogFileName() {
    std::lock_guard<std::mutex> hold(LogNameLock());
    return LogName();
}

void KYSetLogFileName(const char* name) {
    if (!name) return;
    std::lock_guard<std::mutex> hold(LogNameLock());
    LogName() = name;
}

bool KYAttachLogFile(const char** failure) {
    // One attach at a time: two detectors opening together make one file store.
    static std::mutex attachLock;
    std::lock_guard<std::mutex> hold(attachLock);
    CLog& log = KYGlobalLog();
    if (log.GetStore()) return true;
    try {
        log.SetStore(new CFileLog(KYLogFileName().c_str(), 8192));
        return true;
    } catch (const CKYLogError& e) {
        if (failure) *failure = e.message;
        return false;
    }
}

void KYDetachLogFile() {
    CLog& log = KYGlobalLog();
    IStoreLog* store = log.GetStore();
    log.SetStore(nullptr);
    if (store) {
        store->Flush();
        delete store;
    }
}
