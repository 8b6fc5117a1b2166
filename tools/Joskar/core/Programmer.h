#pragma once
// The long device operations: erase, the erase/program/verify sequence with signing, verify
// and blank check. They report only through the Sink, from whatever thread runs them.
#include <atomic>
#include <string>

#include "tools/Joskar/core/Comm.h"
#include "tools/Joskar/core/DeviceProfile.h"

namespace joskar {

struct WriteOptions {
    bool writeFlash = true;
    bool writeEeprom = false;
    bool writeConfig = false;
    bool preserveEeprom = false;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void Started(const std::string& msg) = 0;
    virtual void Completed(const std::string& msg, Comm::ErrorCode result, double seconds) = 0;
    virtual void Append(const std::string& msg) = 0;
    virtual void Progress(int value) = 0;
    // Why an operation failed, for the person at the window or the console.
    virtual void Reason(const std::string& line) { (void)line; }
};

class Programmer {
public:
    Programmer(Comm& comm, DeviceProfile& profile, RegionList& image, ExtendedQueryInfo& extended,
               WriteOptions& options, Sink& sink)
        : comm_(comm), profile_(profile), image_(image), extended_(extended), options_(options),
          sink_(sink) {}

    void EraseDevice();
    void WriteDevice();
    void VerifyDevice();
    void BlankCheckDevice();

    bool SequenceFinished() const { return finished_; }
    bool SequenceSuccessful() const { return successful_; }

    // Expected and board blocks of the post-signing check; one byte beyond the largest page
    // so that the 16-bit value at its last byte stays inside.
    static constexpr size_t kBlockSize = 8196;

private:
    bool Touched(uint8_t type) const;
    // A warning of the log that is also the failure's reason.
    void Fail(const std::string& line);

    Comm& comm_;
    DeviceProfile& profile_;
    RegionList& image_;
    ExtendedQueryInfo& extended_;
    WriteOptions& options_;
    Sink& sink_;
    std::atomic<bool> finished_{false}, successful_{false};
};

}  // namespace joskar
