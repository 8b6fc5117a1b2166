#pragma once
// Between the board object and the core's line callback: reads blocks of raw lines,
// normalizes every pixel with the offset and scale learned from a dark and a bright field,
// applies the detector compensation of the material library when it is active, clamps and
// inverts (0 no absorption, 65535 full absorption). It measures the two fields, computes and
// stores the normalization in Normalize.ini and keeps it current while the belt runs empty.
//
// No lock of its own: reading runs on the acquisition request, measuring from state actions
// while that request is paused. Every buffer is allocated once in Initialize, and so are the
// helper threads that normalize parts of a large block beside the reading thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/Statistics.h"

namespace wdm {
class ReadBuffer;
}

class DK01;
class MachineConfig;
class LineBoard;
class Generator;
class LineHelpers;

// Blocks pass only while the belt speed is inside the window: leaving the outer limits
// raises the event and latches; only the inner limits release the latch.
struct BeltSpeedGate {
    bool latched = false;
    // True when the block passes.
    bool Pass(double speed, const MachineConfig& config);
};

// The dual-energy compensation coefficients of the material library, taken before a block
// when they may have changed (loading and learning change them between blocks, never within
// one).
struct DualCompensation {
    static constexpr int kRatios = 256;
    std::vector<double> highPosition;  // per pixel pair
    std::vector<double> lowPosition;
    // Per ratio index, side by side: high slope, high offset, low slope, low offset.
    enum { kHighSlope, kHighOffset, kLowSlope, kLowOffset };
    alignas(32) double ratio[kRatios][4] = {};
    // The block's normalization rows split by energy, pairs in order, one row after the
    // other: low scale, high scale, low offset, high offset.
    enum { kLowScale, kHighScale, kLowNormOffset, kHighNormOffset };
    std::vector<double> split;
};

class LineAcquisition {
public:
    static constexpr int kLinesPerBlock = 256;
    static constexpr int kRingLines = 30;

    LineAcquisition();
    virtual void ReleaseBuffers();
    virtual ~LineAcquisition();
    LineAcquisition(const LineAcquisition&) = delete;
    LineAcquisition& operator=(const LineAcquisition&) = delete;
    virtual void ClearStopRequest() { stop_ = false; }

    // False when the buffers could not be allocated (then not usable for reading).
    bool Initialize(MachineConfig* config, LineBoard* board, Generator* generator);
    bool IsInitialized() const { return pixels_ > 0; }

    // Reads one block of at most min(count, 256) lines and writes count normalized lines:
    // single energy P values per line into low; dual energy P/2 low values into low and P/2
    // high values into high; the line words into words.
    // Virtual, as ResetInitialSamples and AcquireInitialANSamples: the machine control's
    // loop reads through them, and a benchmark serves it lines from memory.
    virtual bool ReadLines(uint16_t* low, uint16_t* high, uint64_t& count, uint32_t* words);

    virtual void ResetInitialSamples();
    virtual bool AcquireInitialANSamples();

    bool GetOffsetValues();
    bool GetFullScaleValues();
    bool CalcNormalizationParameter();
    // Marks the diodes first..end-1 whose fields or swing are out of limits; true when one
    // was bad.
    virtual bool CheckSensors(int first, int end, double minimumSwing);
    // The last three normalizations' diode statistics in log\MeasuredDiodes.csv, and the
    // diode record of the trace feed.
    void WriteMeasuredDiodesLog(const int* bad);
    void SendMeasuredDiodesRecord(const int* bad);
    // The material tables Acryl.lut and Fe.lut, measured with the reference material in the
    // beam; false when no table was written (the old file is kept then).
    bool GetAcrylValues();
    bool GetFEValues();
    // Learns the detector compensation through the material library.
    bool DetectorCompensationLearn();

    void SetGains(int* gains);
    // Chooses a gain level per pixel of the line-interface boards from 1000 lines at each of
    // the eight levels, stores and programs it. Mode 0 to 3 (the gain values 9 to 12); -1
    // takes it from the common gain. False leaves the stored levels programmed.
    bool CalcPirelle4AutoGain(int mode = -1);
    void ExecLifCommand(int command, int a, int b);
    void RequestStop() { stop_ = true; }
    bool IsStopRequested() const { return stop_; }
    void SetRawOutput(bool on) { rawOutput_ = on; }
    void SetUseNormalization(bool on) { useNormalization_ = on; }
    void SetMaterialMeasuring(bool on) { materialMeasuring_ = on; }
    // With a calibration shutter the compensation learning asks the operator for nothing.
    void SetCalibShutterPresent(bool present) { calibShutterPresent_ = present; }
    bool IsMaterialMeasuring() const { return materialMeasuring_; }
    int* GetBadDiodeFlags() { return badDiodes_.empty() ? nullptr : badDiodes_.data(); }
    bool IsAutoNormalizationOn() const { return autoNormalize_; }
    bool IsCompensationActive() const { return compensationActive_; }
    // The calibration sequences switch it off while they learn and back afterwards.
    void SetCompensationActive(bool on) {
        coefficientsTaken_ = false;
        compensationActive_ = on;
    }
    int GetCompensationCentre() const { return centre_; }
    int GetCurrentRow() const { return currentRow_; }
    const double* GetOffsetRow(int r) const { return offset_[r].data(); }
    const double* GetScaleRow(int r) const { return scale_[r].data(); }
    const double* GetDarkReference() const { return dark_.data(); }
    const double* GetBrightReference() const { return bright_.data(); }
    Statistics<unsigned short>* GetFullScaleStatistics() { return fullScale_.get(); }
    Statistics<unsigned short>* GetOffsetStatistics() { return offsets_.get(); }
    int GetPixelCount() const { return pixels_; }
    // Threads that normalize parts of a large block beside the reading thread.
    int GetHelperCount() const { return parts_ - 1; }
    int GetUsableFirst() const { return usableFirst_; }
    int GetUsableEnd() const { return usableEnd_; }

    std::wstring NormalizeIniPath() const;
    bool WriteNormalizeIni(int row);
    void ReadNormalizeIni();

private:
    // What a measuring loop does with the raw lines it reads.
    enum class Target { Offset, FullScale };
    void CheckBlindBoard();
    void CountSaturatedPairs(const uint16_t* raw);
    void ReportSaturatedPairs(uint64_t lines);
    bool MeasureMaterialTable(const wchar_t* file, const char* openError, const char* writeError);
    bool MeasureField(Target target, const char* readError, bool checkPrematureStop);
    void SetTriggerForNormalization(bool fullScale);
    void AutoNormalizeLine(const uint16_t* raw);
    bool ComputeAutoNormalization();
    void ApplyBlindDiodeDrift();
    void MaskRow(int row, bool skips);
    void RecomputeWindows();
    void NormalizeBlock(const uint16_t* raw, uint64_t lines, uint16_t* low, uint16_t* high);
    // What every part of a block is normalized with, taken once per block.
    struct BlockWork;
    void NormalizeLines(const BlockWork& work, uint64_t first, uint64_t end, int part) const;
    static void NormalizePart(void* work, uint64_t first, uint64_t end, int part);

    std::atomic<bool> stop_{false};
    std::unique_ptr<Statistics<unsigned short>> fullScale_;
    std::unique_ptr<Statistics<unsigned short>> offsets_;
    std::vector<double> offset_[3];
    std::vector<double> scale_[3];
    std::atomic<int> currentRow_{0};
    std::atomic<bool> useNormalization_{true};
    // The raw lines as read: memory the board's driver reads into directly.
    std::unique_ptr<wdm::ReadBuffer> block_;
    uint16_t* BlockData() const;
    std::vector<uint16_t> line_;  // per part, one normalized line before it is split by energy
    std::unique_ptr<LineHelpers> helpers_;
    int parts_ = 1;  // the reading thread and its helpers
    DualCompensation compensation_;
    int linesPerBlock_ = kLinesPerBlock;
    int lineBytes_ = 0;  // L = P x 2
    std::vector<double> bright_;
    std::vector<double> dark_;
    std::vector<double> lowerWindow_;
    std::vector<double> upperWindow_;
    std::vector<int> badDiodes_;
    std::vector<uint16_t> saturation_;  // per pixel pair, while the full scale is measured
    // A dark reference exists (measured, or read from Normalize.ini); pixel 0's value
    // cannot tell, as it may lie in the skipped pixels.
    bool normalized_ = false;
    bool autoNormalize_ = false;
    int ringFill_ = 0;
    std::atomic<bool> rawOutput_{false};
    LineBoard* board_ = nullptr;
    Generator* generator_ = nullptr;
    MachineConfig* config_ = nullptr;
    std::atomic<bool> materialMeasuring_{false};
    bool calibShutterPresent_ = false;
    double lowerFactor_ = 0.995;
    double upperFactor_ = 1.005;
    BeltSpeedGate speedGate;
    bool compensationConfigured_ = false;
    std::atomic<bool> compensationActive_{false};  // read by each block, set by state actions
    // compensation_ holds the coefficients of the library's tables (of coefficientsOf_). The
    // tables change only when this object loads or learns them, and the compensation is
    // switched around a learning: each of these clears it, and the next block takes them anew.
    std::atomic<bool> coefficientsTaken_{false};
    const DK01* coefficientsOf_ = nullptr;
    int centre_ = 0;
    std::vector<uint16_t> ring_;  // 30 rows of P raw values
    std::vector<uint16_t> ringIndex_;
    std::vector<uint32_t> ringSum_;

    // Derived from the configuration in Initialize.
    int pixels_ = 0;
    bool dual_ = false;
    int usableFirst_ = 0;
    int usableEnd_ = 0;
    int blindFirst_ = 0;
    int blindLast_ = -1;
    bool useSpeedGate_ = false;
};
