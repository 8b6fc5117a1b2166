#pragma once
// The bench calibration: dark offsets, full-scale gain (per pixel or per line of a repeating
// sequence), partial gains at 25/50/75 %, calibration points and the per-pixel polynomial,
// over the display stage's tables. Each step averages incoming lines, then the program goes
// back to correcting. GUI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/Harnel/detectors/DisplayStage.h"

namespace harnel {

enum class CalibrationStep { None = 0, Correct, Offsets, FullGain, Gain25, Gain50, Gain75, CalPoint };

struct CalPoint {
    float level = 0;
    std::vector<float> means = std::vector<float>(DisplayStage::kPixels, 0.0f);
};

class Calibration {
public:
    static constexpr int kSamples = 500;
    static constexpr int kSequences = 10;
    static constexpr size_t kMaxPoints = 262080;

    explicit Calibration(DisplayStage& stage);

    // Table initial values (offset 100, gain 0.5, the rest 0), step Correct.
    void InitTables();
    void StartOffsets();
    void StartFullGain();  // the multi-line form when MultiCal is on
    void StartPartialGain(int k);
    void StartCalPoint(float level);
    // Every processed 16-bit line; returns true when a step ended with this line.
    bool FeedLine(const uint16_t* line, int n);
    // The step's detector went away: the tables as they were before the step, step Correct.
    void Abort(const std::string& why);

    // Least-squares fit per pixel to the points (order limited to their count and to 24), or
    // to the partial-gain measurements without points. Writes the result file in the data
    // folder and returns its name; `order` is the entered order, taken as the new preset.
    std::string RunPolyCal(int order, int lineRate, int activeDiodes);
    // Points from a result file (first line levels, then a row of means per pixel); false
    // when it cannot be read. The rows read are the pixel count.
    bool ImportPoints(const std::string& path, int& pixels);

    // Messages of the steps (a pixel that got no signal, an aborted step).
    std::function<void(const std::string&)> message;
    // Called at the end of each step (the window resets the slot's delay line).
    std::function<void()> stepEnded;

    DisplayStage& stage;
    CalibrationStep step = CalibrationStep::None;
    int sampleCount = 0;
    std::vector<std::vector<float>> multiLineGains;
    std::vector<float> offsetSum = std::vector<float>(DisplayStage::kPixels, 0.0f);
    std::vector<float> partialMean[3] = {std::vector<float>(DisplayStage::kPixels, 0.0f),
                                         std::vector<float>(DisplayStage::kPixels, 0.0f),
                                         std::vector<float>(DisplayStage::kPixels, 0.0f)};
    std::vector<CalPoint> calPoints;
    float pointLevel = 0;
    int polyOrderPreset = 4;
    int width = 0;  // pixels of the lines seen by the running step
    std::string lastResultFile;
    double gamma = 1.8;  // for the gamma table rebuilt after the gain step
    bool useDiodeLut = false;  // correction through the gamma table

private:
    struct Snapshot {
        std::vector<uint16_t> offset;
        std::vector<float> gain, fullOn, partialGain[3];
        std::vector<int> partialLimit[3];
        std::vector<std::vector<float>> multi;
        int calLength = 0;
        bool multiCal = false;
    };
    void Keep();
    void End();
    bool SequenceStart(const uint16_t* line);
    void FinishGains(std::vector<float>& sums, int count, float target, std::vector<float>& gains,
                     const std::vector<float>& previous, std::vector<float>* fullOn,
                     std::vector<float>* means, int n, const char* what,
                     std::vector<int>* darkOut = nullptr);
    uint16_t Difference(const uint16_t* line, int i) const;
    void WriteMultiCalGains();

    Snapshot before_;
    std::vector<float> accumulator_ = std::vector<float>(DisplayStage::kPixels, 0.0f);
    int partial_ = 0;
    bool previousBit_ = false;
    int imported_ = 0;  // pixels of points imported from a file (0: measured)
};

// The TDI reference list text of a data-folder file ("tdiref.csv", "tdiref132.csv"); without
// the file the default, which is written as the file when `create` is set.
std::string TdiReferenceText(const std::string& name, int step, const char* joiner, bool create);

}  // namespace harnel
