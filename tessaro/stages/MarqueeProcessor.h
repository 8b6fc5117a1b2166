#pragma once
// The marquee display stage: for every counted object image it composes one 256-byte
// message of text fields and printable physical values and hands it to the machine's
// marquee connection, which writes the latest message to the display.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/pipe/Processor.h"

class IniFile;
class ImageInfo;
class Pipe;
class PhysicalValueDescription;
class StatisticInfo;

// Narrow text for the printers and displays: Windows-1252, "?" for what it cannot hold, and
// control bytes (which would be commands to the device) as "_". At most max bytes.
std::string DeviceText(const std::wstring& text, size_t max = 255);
// The same into out (no terminator); the number of bytes written.
size_t DeviceTextTo(std::wstring_view text, char* out, size_t max);

// A line of a message or print string on the stack (composing needs no heap), at most 255
// bytes; longer output is cut.
struct PrintText {
    char bytes[256];
    size_t size = 0;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Add(std::wstring_view wide, size_t max = 255);
    void Bytes(const char* text, size_t n);
};

// The printable values of a pipe's operators, ordered for printing: descending by priority
// (equal priorities by name, greatest first) or ascending (lowest priority, smallest name).
std::vector<PhysicalValueDescription*>
OrderPrintValues(const std::set<PhysicalValueDescription*>& values, bool descending);
std::set<PhysicalValueDescription*> CollectPrintValues(Pipe* pipe);
// The same into values (cleared first), without the heap once it has grown.
void CollectPrintValues(Pipe* pipe, std::vector<PhysicalValueDescription*>& values);
void SortPrintValues(std::vector<PhysicalValueDescription*>& list, bool descending);
// The number a value prints for PrintResult 1 to 8; statistic may be null for 1 and 2.
double PrintNumber(int32_t printResult, int32_t setupPage, double value, double auxValue,
                   const StatisticInfo* statistic);

class MarqueeProcessor : public Processor {
public:
    static constexpr int kMessageSize = 256;

    MarqueeProcessor(const std::wstring& folder, const std::wstring& productFile, PipeCoreIfc* core,
                     Pipe* pipe);
    ~MarqueeProcessor() override;

    void OnIniFileChanged(IniFile* file, void* writer) override;
    void DoProcess(ImageInfo* image) override;
    void Reset() override {
        plat::CriticalSectionLock guard(lock_);
        resetPending_ = true;
    }
    void ReadSettings();

    // The message of an image with the given values in print order; `statistic` fetches a
    // value's statistic by UniqueID (false when there is none).
    using StatisticFetch = bool (*)(void* context, int32_t id, bool previousRun,
                                    StatisticInfo& info);
    void Compose(ImageInfo* image, const std::vector<PhysicalValueDescription*>& values,
                 StatisticFetch statistic, void* context, uint8_t* message);

    static char FontCode(int32_t size, int32_t style);
    static char ColourCode(int32_t colour);

private:
    // Settings are re-read on the thread that changed a file while images are processed.
    mutable plat::CriticalSection lock_;
    Pipe* pipe_;
    std::wstring settingsPath_;
    IniFile* settings_ = nullptr;
    bool verbose_ = false;
    bool enabled_ = true;
    int32_t displayCondition_ = 0;
    bool resetPending_ = false;
    std::vector<PhysicalValueDescription*> values_;
};
