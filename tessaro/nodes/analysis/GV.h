#pragma once
// The chemical-lean (CL) calculators of the fat-analysis machines: one class per machine
// model and detector variant, chosen from the machine configuration. All calculations of
// the process run one at a time under the calculator lock, which also guards the daily
// results log.
#include <cstdint>
#include <cstdio>

struct SYSTEMTIME;

struct CLRequest {
    char Barcode[80] = {};
    const uint16_t* LowLayer = nullptr;
    const uint16_t* HighLayer = nullptr;
    int32_t Width = 0;  // row stride of both layers and of the per-pixel map
    int32_t DetectorOffset = 0;
    int32_t FirstColumn = 0;
    int32_t FirstLine = 0;
    int32_t ColumnCount = 0;
    int32_t LineCount = 0;
    double GoldCalibBodyOffset = 0.0;
    double GoldCalibBodySlope = 1.0;
    double CLOffset = 0.0;
    double CLSlope = 1.0;
    double WeightQuadraticAdj = 0.0;
    double WeightSlopeAdj = 1.0;
    double WeightOffsetAdj = 0.0;
    int32_t CalibMode = 0;  // 1: a calibration body
    int32_t LogFormat = 0;
    char LogFolder[264] = {};
    double CLQuadraticCorrection = 0.0;
    double CLLinearCorrection = 1.0;
    double CLOffsetCorrection = 0.0;
    double LowCalibShutterCL = 0.0;
    double MiddleCalibShutterCL = 0.0;
    double HighCalibShutterCL = 0.0;
    int32_t Unit = 0;  // 1: pounds
};

struct CLResult {
    double CL = 0.0;
    double Weight = 0.0;
    double Reserved1 = 0.0;
    double Reserved2 = 0.0;
    int32_t OutOfRange = 0;
    int32_t Unit = 0;
    char Message[512] = {};
};

class GV {
public:
    virtual ~GV() = default;
    virtual void Initialise() = 0;
    virtual void CalculateCL(const CLRequest* request, CLResult* result) = 0;
    virtual void CalculateCLPerPixel(const CLRequest* request, double* map) = 0;
    // The class name, for the log and the tests.
    virtual const char* Name() const = 0;

    // Brings the process's calculator up to date with the machine configuration; null when
    // the configured combination has none.
    static GV* SelectCalculator();
    // Both return false when no calculator exists for the configuration: the result then
    // says CL -1 and weight 0 and the map is left as it was, so that no caller takes the
    // previous image's values for this one's.
    static bool CalculateCL(CLRequest* request, CLResult* result);
    static bool CalculateCLPerPixel(CLRequest* request, double* map);
    // Destroys the calculator and forgets the selection (program end, tests).
    static void Release();

    // Detector geometry of the last selection.
    static int PixelCount();
    static int FirstBlindDiode();
    static int LastBlindDiode();

    // The local time the calculations stamp their log with; tests set a clock of their own
    // (null restores the system's).
    using ClockFn = void (*)(SYSTEMTIME&);
    static void SetClock(ClockFn clock);
    static void LocalTime(SYSTEMTIME& now);
};

// The middle of the product on the region's middle line: halfway between the first and the
// last column in first..last whose low-energy value is above 10000; 0 when there is none.
int CLProductCentre(const CLRequest& request, int first, int last);
// Barcode and local time, the first two columns of a summary line.
void WriteCLLineStart(FILE* file, const CLRequest& request, const SYSTEMTIME& now);

// The day's results log of a calculation, open from construction to destruction when the
// request's folder allows it; Get() is null otherwise.
class CLResultsLog {
public:
    CLResultsLog(const CLRequest& request, const SYSTEMTIME& now);
    ~CLResultsLog();
    CLResultsLog(const CLResultsLog&) = delete;
    CLResultsLog& operator=(const CLResultsLog&) = delete;
    FILE* Get() const { return file_; }

private:
    FILE* file_ = nullptr;
};
