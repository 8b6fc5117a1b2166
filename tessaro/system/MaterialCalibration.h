#pragma once
// The material calibration: while a step wedge passes the beam again and again, every pixel's
// low- and high-energy answer to each wedge step and its dark level are collected; at the end
// two coefficient files for the material filters are written. The calibration hooks itself
// into the machine's line callback in front of the one installed before, and hands every
// block on to it unchanged.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "IOBMachine/machine/shared/Machine.h"
#include "tessaro/system/StepDetector.h"

class MachineConfig;

// The running state of every pass detector (window, current plateau) and pass dark
// statistic, one array per field and energy, so that one loop over the line runs all
// pixels side by side. Completed steps go to the pass detectors' objects. A window is a
// shift register, window[.][0] the oldest sample; the high-energy plateau has the same
// count as the low one, whose edges it follows.
struct CalibrationLineFields {
    std::vector<uint16_t> window[2][5];
    std::vector<uint16_t> first[2][3];  // the plateau's first three samples
    std::vector<uint16_t> last[2][3];   // and its last three, last[.][2] the newest
    std::vector<double> sum[2], squares[2];
    std::vector<uint32_t> count;
    std::vector<double> darkSum[2], darkSquares[2];
    std::vector<uint32_t> darkCount;
    std::vector<uint32_t> closing;  // pixels whose plateau ended on the current line
};

class MaterialCalibration {
public:
    // How a line reaches the pass detectors: Fields runs the running state of all pixels
    // field by field in one loop over the line; PerPixel feeds each pixel's own detector
    // objects sample by sample, the plain form that the line loop is checked against.
    enum class LinePath { Fields, PerPixel };

    // The coefficient files go to `folder`. Without a machine nothing is hooked.
    explicit MaterialCalibration(const std::wstring& folder, LinePath path = LinePath::Fields);
    // Puts the previous callback back; once it returns no block runs through this object.
    virtual ~MaterialCalibration();
    MaterialCalibration(const MaterialCalibration&) = delete;
    MaterialCalibration& operator=(const MaterialCalibration&) = delete;

    static void OnLineData(uint64_t context, uint16_t* low, uint16_t* high, uint32_t lines,
                           uint32_t* positions, uint32_t inputBits, uint32_t* lineFlags,
                           const wchar_t* name, const char* text);
    // Writes both files; always true. Call only after the hook is removed (Unhook).
    bool Evaluate();
    // True when the calibration failed.
    bool WriteAdvancedMaterialFilterFile();
    bool WriteAbsorbance2File();
    // Removes the hook early, so that the results can be read while no block runs.
    void Unhook();
    int32_t GetPasses() const { return static_cast<int32_t>(passes_.load()); }
    bool IsHooked() const { return hooked_; }

private:
    void AddLine(const uint16_t* low, const uint16_t* high);
    template <bool kHigh>
    bool AddPixels(const uint16_t* low, const uint16_t* high);
    void CloseStep(size_t j);
    void FinishPass();
    void TakePassDark();
    void EndPass();
    void ResetPass();
    int IdentifyWedge() const;
    void FilterPass();
    void CheckNeighbours(std::vector<StepDetector>& detectors);
    bool MergePass(size_t j);
    bool IsComplete(const StepDetector& d) const {
        return static_cast<int32_t>(d.GetSteps().size()) == expectedSteps_;
    }
    std::string FilePath(const char* prefix) const;

    LineCallbackPair previous_;
    std::atomic<bool> previousKnown_{false};  // previous_ is set
    bool hooked_ = false;
    std::vector<StepDetector> passLow_, passHigh_, accLow_, accHigh_;
    std::vector<RunningStatistic> passDarkLow_, passDarkHigh_, accDarkLow_, accDarkHigh_;
    LinePath path_;
    CalibrationLineFields fields_;
    int32_t energies_ = 1;
    int32_t pixels_ = 0;
    std::atomic<uint32_t> passes_{0};
    int32_t expectedSteps_ = -1;
    // Pass detection.
    bool wedgeSeen_ = false;
    int32_t darkLines_ = 0;
    int32_t wedgeLines_ = 0;

    std::wstring folder_;
    MachineConfig* config_ = nullptr;
};
