#pragma once
// The shutter detection's numbers: the detector window whose mean is the X-ray signal, the
// cutting of a recorded shutter profile (signal over shutter position) into its seven step
// positions, and the recognition of the shutter by the pattern of its steps.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shutter {

// Lines for the page's log.
using LogFn = std::function<void(const std::string& line)>;

struct Sample {
    double position;  // drive units (servo) or motor steps (stepper)
    uint16_t value;   // the X-ray signal
};

// A plateau of the profile: the samples between two jumps.
struct ProfileSegment {
    double startPosition;
    int startIndex;
    double endPosition;
    int endIndex;
    double mean;
    double Width() const { return endPosition - startPosition; }
    double Centre() const { return (startPosition + endPosition) / 2; }
};

struct StepPosition {
    double position;
    uint16_t value;
};

// The shutter a pattern of steps names.
enum Pattern { kNormalOperation = 0, kCLShutter = 1, kGoldCalib = 2, kUnknown = 3 };

class ProfileAnalysis {
public:
    explicit ProfileAnalysis(bool stepper) : stepper_(stepper) {}

    std::vector<Sample>& Samples() { return samples_; }
    const std::vector<ProfileSegment>& Segments() const { return segments_; }
    const std::vector<StepPosition>& Steps() const { return steps_; }
    // The stepper's open position's width (the first plateau when it is bright), 0 else.
    double OpenPositionWidth() const { return openWidth_; }

    // Smooths the profile in place and finds the plateaus and the step positions; an empty
    // profile keeps the earlier ones.
    void Analyse(const LogFn& log);
    // The first sample at or beyond the position: its value and index; 0 when none.
    uint16_t ValueAt(double position) const;
    int IndexAt(double position) const;
    int ShutterPattern(const LogFn& log) const;

private:
    void AddStep(double position) { steps_.push_back({position, ValueAt(position)}); }

    bool stepper_;
    std::vector<Sample> samples_;
    std::vector<ProfileSegment> segments_;
    std::vector<StepPosition> steps_;
    double openWidth_ = 0;
};

// The detector's geometry as the averaging window needs it, in total-pixel units.
struct DetectorGeometry {
    int pixels = 0;    // P: all channels' pixels
    int channels = 1;  // g: 2 for dual energy
    int leading = 0;   // L: blind and ignored pixels at the start, per channel
    int trailing = 0;  // T: the same at the end
    std::vector<int> zoneStarts, zoneEnds;  // ignore zones, ascending
};

// The 8 per-channel pixels [first, first + 8) whose mean is the X-ray signal: centred on the
// usable pixels, moved beside an ignore zone it would cross. False (both -1, logged) when no
// gap beside the zone is wide enough.
bool FindAveragingRange(const DetectorGeometry& geometry, int& first, int& end, const LogFn& log);

}  // namespace shutter
