/*
 * Keeps one CL calculator for the process, picks it from the machine configuration and sends each
 * request to it. The static entry points take the lock, let SelectCalculator compare the
 * configuration with the remembered machine and line type, and then call the calculator's virtual
 * operation with the lock still held. The calculator is rebuilt only when one of those types
 * changes, while the detector geometry is refreshed on each call that finds a configuration. The
 * helpers at the end give the calculators their log file, line start and product centre.
 */
#include "tessaro/nodes/analysis/GV.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tessaro/nodes/analysis/GV5.h"
#include "tessaro/nodes/analysis/GV7.h"

namespace {

struct CalculatorState {
    // Recursive because CalculateCL and CalculateCLPerPixel hold it while they call
    // SelectCalculator, which locks it again; a plain mutex would deadlock there.
    std::recursive_mutex lock;
    std::unique_ptr<GV> current;
    int machineType = 0;
    // 0 for the machine type and -1 for the line type mean that nothing has been selected yet.
    int lineType = -1;
    int pixelCount = 0;
    int firstBlind = 0;
    int lastBlind = -1;
    GV::ClockFn clock = nullptr;
};

CalculatorState& State() {
    static CalculatorState state;
    return state;
}

std::unique_ptr<GV> CreateCalculator(int machineType, int lineType, bool dual) {
    // Line type 2 gives variant 0, 39 gives 1, and 100 gives 2 only with dual energy. Since the
    // other cases leave here, the last return of each three-way case below stands for variant 2.
    const int variant = lineType == 2 ? 0 : lineType == 39 ? 1 : (lineType == 100 && dual) ? 2 : -1;
    if (variant < 0) return nullptr;
    switch (machineType) {
    case 13:
    case 15: return variant == 0 ? std::make_unique<GV7>() : nullptr;
    case 19:
        if (variant == 0) return std::make_unique<GV5P_DK16>();
        if (variant == 1) return std::make_unique<GV5P_KL16>();
        return std::make_unique<GV5P_KL12>();
    case 20:
        if (variant == 0) return std::make_unique<GV5_default>();
        if (variant == 1) return std::make_unique<GV5Q_KL16>();
        return std::make_unique<GV5Q_KL12>();
    case 26:
        if (variant == 0) return std::make_unique<GV5W_DK16>();
        if (variant == 1) return std::make_unique<GV5W_KL16>();
        return std::make_unique<GV5W_KL12>();
    case 27:
        if (variant == 0) return std::make_unique<GV5S_DK16>();
        if (variant == 1) return std::make_unique<GV5S_KL16>();
        return std::make_unique<GV5S_KL12>();
    default: return nullptr;
    }
}

void ReportNoCalculator(const char* entry, int lineType) {
    TraceText((std::string("ERROR: GV::") + entry +
               ": Configuration invalid! Make sure Machine Type and Line Type are suitable for CL "
               "measurement!")
                      .c_str());
    if (lineType == 100)
        TraceText("ERROR: GV::CalculateCL: When using Kalvex detector, make sure it is "
                  "configured for DualEnergy use.");
}

}  // namespace

GV* GV::SelectCalculator() {
    CalculatorState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    Machine* machine = GetMachine();
    MachineConfig* config = machine ? machine->GetMachineConfig() : nullptr;
    // With no configuration at hand the calculator chosen earlier stays in use.
    if (!config) return s.current.get();
    const int machineType = config->GetMachineType();
    const int lineType = static_cast<int>(config->GetLineType());
    s.pixelCount = config->GetPixelCount();
    s.firstBlind = config->GetFirstBlindDiode();
    s.lastBlind = config->GetLastBlindDiode();
    // A machine type of 0 or a line type of -1 does not count as a change, so a configuration that
    // reports neither keeps the present calculator.
    const bool redo = (machineType != s.machineType && machineType != 0) ||
                      (lineType != s.lineType && lineType != -1);
    if (!redo) return s.current.get();
    s.current.reset();
    // The types are remembered even if no calculator fits them, so an unsupported pair is not
    // tried again on each call.
    s.machineType = machineType;
    s.lineType = lineType;
    std::unique_ptr<GV> next = CreateCalculator(machineType, lineType, config->IsDualEnergy());
    if (next) next->Initialise();
    s.current = std::move(next);
    return s.current.get();
}

bool GV::CalculateCL(CLRequest* request, CLResult* result) {
    CalculatorState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    // The lock is held until the calculation returns, so the calculator cannot be replaced or
    // released while it is in use.
    if (GV* calculator = SelectCalculator()) {
        // The const request picks the calculator's own operation, not this entry point.
        calculator->CalculateCL(static_cast<const CLRequest*>(request), result);
        return true;
    }
    ReportNoCalculator("CalculateCL", s.lineType);
    if (result) {
        result->CL = -1.0;
        result->Weight = 0.0;
    }
    return false;
}

bool GV::CalculateCLPerPixel(CLRequest* request, double* map) {
    CalculatorState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    if (GV* calculator = SelectCalculator()) {
        calculator->CalculateCLPerPixel(static_cast<const CLRequest*>(request), map);
        return true;
    }
    ReportNoCalculator("CalculateCLPerPixel", s.lineType);
    return false;
}

void GV::Release() {
    CalculatorState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    s.current.reset();
    // Back to the unselected values; otherwise the next selection would see no change and return
    // null.
    s.machineType = 0;
    s.lineType = -1;
}

int GV::PixelCount() { return State().pixelCount; }
int GV::FirstBlindDiode() { return State().firstBlind; }
int GV::LastBlindDiode() { return State().lastBlind; }

void GV::SetClock(ClockFn clock) {
    CalculatorState& s = State();
    std::lock_guard<std::recursive_mutex> hold(s.lock);
    s.clock = clock;
}

void GV::LocalTime(SYSTEMTIME& now) {
    if (ClockFn clock = State().clock)
        clock(now);
    else
        plat::GetLocalTime(now);
}

CLResultsLog::CLResultsLog(const CLRequest& request, const SYSTEMTIME& now) {
    // The folder is read up to 259 characters, so a field without a terminator is not overrun.
    std::string folder(request.LogFolder, strnlen(request.LogFolder, 259));
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    char name[40];
    std::snprintf(name, sizeof name, "%02u-%02u-%04u_results_log.txt", unsigned{now.wDay},
                  unsigned{now.wMonth}, unsigned{now.wYear});
    // Opened for appending: lines already written that day are kept, and a missing file is
    // created.
    file_ = plat::OpenFile(plat::Utf8ToWide(folder + name), "a+");
}

CLResultsLog::~CLResultsLog() {
    if (file_) std::fclose(file_);
}

int CLProductCentre(const CLRequest& q, int first, int last) {
    if (q.LineCount <= 0) return 0;
    const uint16_t* row =
            q.LowLayer +
            static_cast<ptrdiff_t>((q.FirstLine + q.FirstLine + q.LineCount) / 2) * q.Width;
    int from = -1, to = -1;
    for (int c = first; c <= last; ++c)
        if (row[c] > 10000) {
            if (from < 0) from = c;
            to = c;
        }
    // Gaps between the outer columns do not matter: values above 10000 at columns 40 and 60 alone
    // give 50.
    return from < 0 ? 0 : (from + to) / 2;
}

void WriteCLLineStart(FILE* f, const CLRequest& q, const SYSTEMTIME& now) {
    std::fprintf(f, "%s,%02u:%02u:%02u,", q.Barcode, unsigned{now.wHour}, unsigned{now.wMinute},
                 unsigned{now.wSecond});
}
