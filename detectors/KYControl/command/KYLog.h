#pragma once
// The library's one global log: a line per command, reply, failure and socket event, with
// the local time and a level, written through a store (the log file, once the first
// detector with its log enabled opens). Before that lines go nowhere.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class IStoreLog {
public:
    virtual ~IStoreLog() = default;
    virtual void Flush() = 0;
    virtual void Write(const char* text, uint32_t length) = 0;
    virtual void SetBufferSize(uint32_t bytes) = 0;
};

// Thrown by CFileLog when its file cannot be opened.
struct CKYLogError {
    const char* message;
};

class CFileLog : public IStoreLog {
public:
    // Appends to the file (created when missing); one above 10 MiB starts anew, empty.
    // Throws CKYLogError{"Error Opening file"}.
    CFileLog(const char* fileName, uint32_t bufferSize);
    ~CFileLog() override;  // closes without flushing
    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;

    void Flush() override;
    void Write(const char* text, uint32_t length) override;
    void SetBufferSize(uint32_t bytes) override;

    static constexpr uint64_t kRestartSize = 0xA00000;

private:
    void WriteFile(const char* data, size_t length);

    int fd_ = -1;
    uint32_t bufferSize_ = 0;
    std::vector<char> buffer_;
    uint32_t fill_ = 0;
};

class CLog {
public:
    enum Level : uint32_t { kError = 0, kWarning = 1, kInfo = 2 };
    static constexpr size_t kScratch = 8192;

    CLog(uint32_t level, bool ownsStore);
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    int Log(uint32_t level, const char* text);
    // printf-style into the scratch text (at most 8191 characters); returns a copy.
    std::string Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetStore(IStoreLog* store);
    IStoreLog* GetStore();
    uint32_t GetLevel() const { return level_; }
    void SetAutoFlush(bool on);
    void SetTimestamp(bool on);
    virtual const char* GetCategoryName(uint32_t level);

    // The line as Log writes it (time text given), for callers that check the format.
    static std::string FormatLine(const char* timeText, const char* levelName, const char* text);

private:
    std::recursive_mutex lock_;  // whole lines from concurrent writers
    IStoreLog* store_ = nullptr;
    uint32_t level_;
    bool autoFlush_ = true;
    bool ownsStore_;
    bool timestamp_ = true;
    char scratch_[kScratch] = {};
    std::string last_;
};

// The library's global log (level 2, owns its store) and its file name ("KYLog.dat").
CLog& KYGlobalLog();
std::string KYLogFileName();
void KYSetLogFileName(const char* name);
// Attaches the file store when there is none; false with the store's message when the file
// cannot be opened (the log then stays without a file).
bool KYAttachLogFile(const char** failure);
// Flushes and drops the file store (what unloading the library does).
void KYDetachLogFile();
