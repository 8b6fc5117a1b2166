/*
 * Turns a recorded signal-over-position profile into seven step positions and tells the shutter by
 * which steps darken the signal. Analyse smooths the samples, cuts them into plateaus at sharp
 * jumps, drops plateaus of unfitting width and fills gaps by the regular spacing; ShutterPattern
 * then reads the steps, so it needs Analyse first. The lookups and the cutting rely on samples in
 * ascending position. FindAveragingRange is independent of both and picks the detector range to
 * average.
 */
#include "LineScopeLib/shutter/ShutterProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Base/Trace.h"

namespace shutter {

namespace {

constexpr int kJump = 2000;
constexpr double kNarrowStepperPlateau = 3000;
constexpr double kBrightOpenPosition = 60000;
constexpr double kNoSpacing = 1000000;

std::string Printf(const char* format, double value) {
    char line[128];
    std::snprintf(line, sizeof line, format, value);
    return line;
}

}  // namespace

// Takes the first sample at or beyond the position, without interpolating; 0 when the profile ends
// before it.
uint16_t ProfileAnalysis::ValueAt(double position) const {
    for (const Sample& s : samples_)
        if (s.position >= position) return s.value;
    return 0;
}

// A position beyond the profile also gives 0, which a caller cannot tell from the first sample.
int ProfileAnalysis::IndexAt(double position) const {
    for (size_t i = 0; i < samples_.size(); ++i)
        if (samples_[i].position >= position) return int(i);
    return 0;
}

void ProfileAnalysis::Analyse(const LogFn& log) {
    if (samples_.empty()) return;
    // Each value is blended with its already smoothed predecessor, in place: raw 0, 10000, 10000
    // becomes 0, 7500, 9375. The raw values are gone afterwards.
    for (size_t i = 1; i < samples_.size(); ++i)
        samples_[i].value = uint16_t(0.25 * samples_[i - 1].value + 0.75 * samples_[i].value);

    segments_.clear();
    steps_.clear();
    bool open = true;
    ProfileSegment plateau{samples_[0].position, 0, 0, 0, 0};
    double sum = 0;
    int number = 0;
    for (size_t i = 1; i < samples_.size(); ++i) {
        const int jump = std::abs(int(samples_[i].value) - int(samples_[i - 1].value));
        // Samples on an edge belong to no plateau. A plateau is stored when a jump ends it, so one
        // still open at the last sample is not.
        if (jump >= kJump) {
            if (open) {
                plateau.endPosition = samples_[i].position;
                plateau.endIndex = int(i);
                // A plateau cut off at its first sample has only that one's value.
                plateau.mean = number > 0 ? sum / number : samples_[size_t(plateau.startIndex)].value;
                segments_.push_back(plateau);
                open = false;
            }
            continue;
        }
        if (!open) {
            plateau = {samples_[i].position, int(i), 0, 0, 0};
            sum = 0;
            number = 0;
            open = true;
        }
        sum += samples_[i].value;
        ++number;
    }

    if (stepper_ && !segments_.empty()) {
        openWidth_ = 0;
        if (segments_[0].mean > kBrightOpenPosition) {
            openWidth_ = segments_[0].Width();
            if (log) log(Printf("Open Position Width: %.0f", openWidth_));
        }
        // The first plateau stays whatever its width, because the first step is later derived from
        // its end.
        segments_.erase(std::remove_if(segments_.begin() + 1, segments_.end(),
                                       [](const ProfileSegment& s) {
                                           return s.Width() < kNarrowStepperPlateau;
                                       }),
                        segments_.end());
    }
    std::vector<double> widths;
    for (size_t i = 1; i < segments_.size(); ++i) widths.push_back(segments_[i].Width());
    std::sort(widths.begin(), widths.end());
    // Without a second plateau no steps are set, and ShutterPattern reports the shutter as
    // unknown.
    if (widths.empty()) return;

    const double lastPosition = samples_.back().position;
    double spacing = kNoSpacing;
    if (widths.back() > lastPosition / 2) {
        // One wide plateau: the steps lie inside it.
        AddStep(samples_[0].position);
        AddStep(samples_[0].position);
        const ProfileSegment* widest = &segments_[0];
        for (const ProfileSegment& s : segments_)
            if (s.Width() > widest->Width()) widest = &s;
        const double a = widest->startPosition, w = widest->Width(), b = widest->endPosition;
        // Centres of five equal parts: a plateau from 100 to 600 gives 150, 250, 350, 450 and 550.
        // With the start position added twice above, that makes seven.
        for (double p = a + w / 10; p < b; p += w / 5) AddStep(p);
    } else {
        // The median sets the expected step width; with 1000, plateaus from 750 to 1250 are kept.
        const double median = widths[widths.size() / 2];
        segments_.erase(std::remove_if(segments_.begin() + 1, segments_.end(),
                                       [median](const ProfileSegment& s) {
                                           return s.Width() < 0.75 * median ||
                                                  s.Width() > 1.25 * median;
                                       }),
                        segments_.end());
        // The smallest distance between neighbouring centres counts as one step, since a larger
        // one may span missed steps. Fewer than three plateaus leave kNoSpacing.
        if (segments_.size() >= 3)
            for (size_t i = 1; i + 1 < segments_.size(); ++i)
                spacing = std::min(spacing, segments_[i + 1].Centre() - segments_[i].Centre());
        const double first = std::max(0.0, segments_[0].endPosition - spacing / 2);
        AddStep(first);
        if (stepper_) AddStep(first);
        double origin = first;
        for (size_t l = 1; l < segments_.size(); ++l) {
            const double centre = segments_[l].Centre();
            double distance = centre - origin;
            const bool stepperFirst = stepper_ && l == 1;
            if (stepperFirst) distance -= spacing / 3;
            // Rounds the distance to whole steps: with spacing 100, origin 50 and centre 350 it is
            // three, so two are missing and go to 150 and 250. For a stepper's first gap, origin
            // and distance are both shifted by a third of the spacing, so the last interval still
            // ends at the centre.
            const int missing = int(std::trunc(distance / spacing + 0.5)) - 1;
            if (missing > 0) {
                const double r = distance / (missing + 1);
                const double from = origin + (stepperFirst ? spacing / 3 : 0);
                for (int k = 1; k <= missing; ++k) AddStep(from + k * r);
            }
            AddStep(centre);
            origin = centre;
        }
    }
    if (steps_.size() > 1 && steps_.size() < 7) {
        const double last = steps_.back().position;
        // Steps beyond the travel are clamped to its end. Several clamped ones share a position,
        // which ShutterPattern rejects as too close.
        for (int k = 1; steps_.size() < 7; ++k) AddStep(std::min(last + k * spacing, lastPosition));
    }
}

int ProfileAnalysis::ShutterPattern(const LogFn& log) const {
    if (steps_.size() != 7) {
        if (log) log("ERROR: Could not identify shutter!");
        return kUnknown;
    }
    const double minimumStep = stepper_ ? 2000 : 0.1;
    // Starts at the third step because the first two may share one position.
    for (int j = 3; j <= 6; ++j)
        if (steps_[size_t(j)].position - steps_[size_t(j - 1)].position < minimumStep) return kUnknown;
    int code = 0;
    // A digit is 1 where the signal falls to the next step, 0 where it rises or stays: 50000,
    // 40000, 45000, 30000, 35000 gives 1010.
    for (int j = 3; j <= 6; ++j)
        code = code * 10 + (steps_[size_t(j - 1)].value > steps_[size_t(j)].value ? 1 : 0);
    const struct {
        int code;
        const char* line;
        int pattern;
    } known[] = {{1000, "ShutterPattern: 1000 (GoldCalib-Shutter) ", kGoldCalib},
                 {1010, "ShutterPattern: 1010 (GV5-Normal-Operation-Shutter) ", kNormalOperation},
                 {1100, "ShutterPattern: 1100 (GV7-Normal-Operation-Shutter) ", kNormalOperation},
                 {1111, "ShutterPattern: 1111 (30/60/90 CL-Shutter) ", kCLShutter}};
    for (const auto& k : known)
        if (k.code == code) {
            if (log) log(k.line);
            return k.pattern;
        }
    if (log) log("Unknown ShutterPattern: " + std::to_string(code));
    return kUnknown;
}

bool FindAveragingRange(const DetectorGeometry& d, int& first, int& end, const LogFn& log) {
    const int g = std::max(1, d.channels);
    const int w = 8 * g;
    // Starts with a window in the middle: one channel, 1000 pixels and 10 unused at either end
    // give 496 to 504.
    int h = (d.pixels - g * (d.leading + d.trailing)) / 2 - w / 2 + d.leading;
    int e = h + w;
    const size_t zones = std::min(d.zoneStarts.size(), d.zoneEnds.size());
    for (size_t i = 0; i < zones; ++i) {
        const int s = d.zoneStarts[i], z = d.zoneEnds[i];
        if (s >= e) break;
        if (z < h) continue;
        const int before = i == 0 ? g * d.leading : d.zoneEnds[i - 1];
        // The first ignored zone meeting the window decides: the window moves directly before it
        // if the gap there is wide enough, otherwise directly after it, otherwise the search
        // fails. A zone from 490 to 510 moves the window above to 482 to 490.
        if (s - before >= w) {
            h = s - w;
            e = h + w;
            break;
        }
        const int after = i + 1 < zones ? d.zoneStarts[i + 1] : d.pixels - g * d.trailing;
        if (after - z >= w) {
            h = z;
            e = h + w;
            break;
        }
        TraceText("ERROR: ShutterDetectorPage: Could not find range for averaging diode values! "
                  "Please check IgnoringPixelZones.");
        if (log)
            log("ERROR: Could not find range for averaging diode values! Please check "
                "IgnoringPixelZones.");
        first = end = -1;
        return false;
    }
    // Converts from pixels to positions per channel, where the window is 8 wide for any channel
    // count.
    first = h / g;
    end = first + 8;
    if (log) log("Range for averaging pixels: [" + std::to_string(first) + "," + std::to_string(end) + "[");
    return true;
}

}  // namespace shutter
