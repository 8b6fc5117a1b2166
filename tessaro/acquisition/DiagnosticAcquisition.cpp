/*
 * Gathers grey-value statistics of the low line over one pixel range and traces them once per
 * block of lines. ReadSettings fixes the range and the block length, at Init and again under lock_
 * when the ini file changes. ProcessLine folds each line into the running sum, minimum and
 * maximum, and these members carry the block from call to call until the trace resets them. The
 * high line is ignored and no image is produced.
 */
#include "tessaro/acquisition/DiagnosticAcquisition.h"

#include <cstdint>
#include <cstdio>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniFile.h"
#include "platform/time/Time.h"
#include "tessaro/acquisition/ImageAcquisition.h"

DiagnosticAcquisition::DiagnosticAcquisition(ImageAcquisition* owner,
                                             TessaroResourceServer* resources, ImageInfoFIFO* fifo,
                                             const std::wstring& section,
                                             const std::wstring& iniPath)
    : AcquisitionAlg(owner, resources, fifo, section, iniPath) {}

// A changed file only re-reads the settings; the running statistics go on.
void DiagnosticAcquisition::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    plat::CriticalSectionLock guard(lock_);
    ReadSettings();
}

void DiagnosticAcquisition::Init() { ReadSettings(); }

void DiagnosticAcquisition::ReadSettings() {
    AcquisitionAlg::ReadSettings();
    if (!iniFile_) return;
    // A count below 1 would never be reached: the line counter would run on without end.
    linesToSum_ = ReadIntInBound(*iniFile_, sectionName_, L"NumberOfLinesToSum", 1000,
                                 {1, INT32_MAX}, "DiagnosticAcquisition");
    disableNormalization_ = iniFile_->ReadInt(sectionName_, L"DisableNormalization", 0) != 0;
    // Handed to the machine on each read, so setting the key back to 0 turns normalization on
    // again.
    if (machine_) machine_->SetUseNormalization(!disableNormalization_);
    // A negative start wraps to a huge unsigned number and so gives an empty range.
    startingPixel_ = static_cast<uint32_t>(iniFile_->ReadInt(sectionName_, L"StartingPixel", 0));
    endingPixel_ =
            static_cast<uint32_t>(iniFile_->ReadInt(sectionName_, L"EndingPixel", 2147483647));
    // The default end is cut to the line length here, so it means "to the end of the line": with
    // 1280 pixels per line it becomes 1280. Without an owner the length is 0 and the range is
    // empty.
    const int32_t pixelsPerLine = owner_ ? owner_->GetPixelsPerLine() : 0;
    if (pixelsPerLine >= 0 && endingPixel_ > uint32_t(pixelsPerLine))
        endingPixel_ = uint32_t(pixelsPerLine);
}

// An empty range needs no image: width 0 (the difference would wrap and reserve a huge
// image pool).
void DiagnosticAcquisition::GetRange(uint32_t& width, uint32_t& lines) {
    width = endingPixel_ > startingPixel_ ? endingPixel_ - startingPixel_ : 0;
    lines = 2 * imageBoundary_;
}

void DiagnosticAcquisition::ProcessLine(uint16_t* low, uint16_t* /*high*/, uint32_t count,
                                        int32_t /*pixelsPerLine*/, uint32_t /*beltPosition*/,
                                        uint32_t /*blockStatus*/, const wchar_t* /*sourceName*/,
                                        const char* /*barcode*/) {
    if (count == 0 || !low) return;
    PrepareLow(startingPixel_, endingPixel_);
    // 64 bits because 32769 pixels of value 65535 already exceed a signed 32-bit sum.
    int64_t lineSum = 0;
    // Starting from the members, not from fresh limits, carries the extremes over from the earlier
    // lines of the block.
    int32_t lo = minGv_, hi = maxGv_;
    for (uint32_t p = startingPixel_; p < endingPixel_; ++p) {
        const int32_t v = low[p];
        lineSum += v;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    sum_ += double(lineSum);
    minGv_ = lo;
    maxGv_ = hi;
    if (++lineCount_ != linesToSum_) return;
    SYSTEMTIME now{};
    plat::GetLocalTime(now);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%02u/%02u/%02u", unsigned(now.wMonth), unsigned(now.wDay),
                  unsigned(now.wYear % 100));
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", unsigned(now.wHour), unsigned(now.wMinute),
                  unsigned(now.wSecond));
    const uint32_t width = endingPixel_ > startingPixel_ ? endingPixel_ - startingPixel_ : 0;
    // Two lines summing to 4000 and 6000 over 4 pixels give 10000 / 2 / 4 = 1250. The width test
    // avoids a division by zero for an empty range.
    const double average = width ? sum_ / lineCount_ / width : 0.0;
    TraceFormat("DiagAcq(%d-%d) %s %s: MinGv: %5d MaxGv: %5d AvgGv: %.2f", int(startingPixel_),
                int(endingPixel_), date, time, minGv_, maxGv_, average);
    // The minimum restarts at the largest int32_t, so the first pixel of the next block replaces
    // it.
    sum_ = 0.0;
    minGv_ = 2147483647;
    maxGv_ = 0;
    lineCount_ = 0;
}
