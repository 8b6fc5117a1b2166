/*
 * Runs the calibration steps over the display stage's tables, one incoming line at a time. A Start
 * method snapshots the tables with Keep, prepares its sums and sets step; FeedLine then routes
 * each line by step, turns the sums into results after 500 lines (or ten line sequences) and ends
 * the step. Offsets come first, because the gain steps measure counts above the offset table.
 * RunPolyCal fits the collected points, or the offset, partial and full gain results when there
 * are none. Abort ends a step early from the snapshot.
 */
#include "tools/Harnel/app/Calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/Harnel/app/Numerics.h"
#include "tools/Harnel/app/ResultFile.h"
#include "tools/Harnel/app/Settings.h"

namespace harnel {

namespace {
constexpr int kPixels = DisplayStage::kPixels;
constexpr float kPartialTarget[3] = {64.0f, 128.0f, 192.0f};

// Names at most eight pixels so a message stays short: ten pixels 0 to 9 give "0, 1, 2, 3, 4, 5,
// 6, 7 and 2 more".
std::string PixelList(const std::vector<int>& pixels) {
    std::string text;
    for (size_t i = 0; i < pixels.size() && i < 8; ++i)
        text += (i ? ", " : "") + std::to_string(pixels[i]);
    if (pixels.size() > 8) text += " and " + std::to_string(pixels.size() - 8) + " more";
    return text;
}
}  // namespace

Calibration::Calibration(DisplayStage& s) : stage(s) {}

// The multi-line gains, the measured sequence length and the calibration points are not reset
// here.
void Calibration::InitTables() {
    step = CalibrationStep::None;
    std::fill(stage.offsetTable.begin(), stage.offsetTable.end(), 100);
    std::fill(stage.gainTable.begin(), stage.gainTable.end(), 0.5f);
    std::fill(stage.fullOnTable.begin(), stage.fullOnTable.end(), 0.0f);
    for (int k = 0; k < 3; ++k) {
        std::fill(stage.partialGain[k].begin(), stage.partialGain[k].end(), 0.0f);
        std::fill(stage.partialLimit[k].begin(), stage.partialLimit[k].end(), 0);
        std::fill(partialMean[k].begin(), partialMean[k].end(), 0.0f);
    }
    std::fill(std::begin(stage.diodeLine), std::end(stage.diodeLine), 0);
    step = CalibrationStep::Correct;
}

// Must run before a Start method changes any table: the snapshot serves Abort, and it is also
// where pixels without a usable measurement get their previous offset or gain from. Resetting
// width lets the new step find its own widest line.
void Calibration::Keep() {
    before_.offset = stage.offsetTable;
    before_.gain = stage.gainTable;
    before_.fullOn = stage.fullOnTable;
    for (int k = 0; k < 3; ++k) {
        before_.partialGain[k] = stage.partialGain[k];
        before_.partialLimit[k] = stage.partialLimit[k];
    }
    before_.multi = multiLineGains;
    before_.calLength = stage.calLength;
    before_.multiCal = stage.MultiCal;
    width = 0;
}

void Calibration::End() {
    // Set before the callback, so that stepEnded already finds the program back in correction.
    step = CalibrationStep::Correct;
    if (stepEnded) stepEnded();
}

void Calibration::Abort(const std::string& why) {
    // Without a running step the snapshot is an old one, and restoring it would undo the results
    // of the step that finished since.
    if (step == CalibrationStep::Correct || step == CalibrationStep::None) return;
    // A point step writes none of these tables, so there is nothing to put back.
    if (step != CalibrationStep::CalPoint) {
        stage.offsetTable = before_.offset;
        stage.gainTable = before_.gain;
        stage.fullOnTable = before_.fullOn;
        for (int k = 0; k < 3; ++k) {
            stage.partialGain[k] = before_.partialGain[k];
            stage.partialLimit[k] = before_.partialLimit[k];
        }
        multiLineGains = before_.multi;
        stage.calLength = before_.calLength;
        stage.MultiCal = before_.multiCal;
    }
    step = CalibrationStep::Correct;
    if (message) message(why + ": calibration stopped, tables as before");
    if (stepEnded) stepEnded();
}

// Gives the masked count above the pixel's offset: with offset 100, a count of 130 gives 30 and a
// count of 90 gives 0.
uint16_t Calibration::Difference(const uint16_t* line, int i) const {
    // A pixel darker than its offset adds nothing (it must not wrap to a huge count).
    const int value = line[i] & stage.dataMask;
    const int offset = stage.offsetTable[static_cast<size_t>(i)];
    return static_cast<uint16_t>(value > offset ? value - offset : 0);
}

// Detects the falling edge of bit 14 in the first diode: set in the previous line, clear in this
// one. For the bits 1, 1, 0, 0, 1, 0 the third and sixth lines are starts. It remembers the bit
// between calls, so it has to see each line once and in order; a second call for the same line
// could never report a start.
bool Calibration::SequenceStart(const uint16_t* line) {
    const bool bit = (line[0] & 0x4000) != 0;
    const bool start = !bit && previousBit_;
    previousBit_ = bit;
    return start;
}

void Calibration::StartOffsets() {
    Keep();
    sampleCount = 0;
    std::fill(offsetSum.begin(), offsetSum.end(), 0.0f);
    std::fill(stage.offsetTable.begin(), stage.offsetTable.end(), 65535);
    for (auto& limit : stage.partialLimit) std::fill(limit.begin(), limit.end(), 0);
    // The old rows belong to the old sequence length. FeedLine allocates new ones when it has
    // measured the length again, which a calLength of 0 asks for.
    multiLineGains.clear();
    stage.calLength = 0;
    // -1 means that no sequence start has been seen yet, so lines are not counted.
    stage.calLine = -1;
    step = CalibrationStep::Offsets;
}

void Calibration::StartFullGain() {
    if (stage.MultiCal && stage.calLength == 0) {
        // No sequence was measured by the offset step: the single gain step instead.
        stage.MultiCal = false;
        if (message) message("MultiCal switched off: no line sequence was measured by Offsets");
    }
    Keep();
    sampleCount = 0;
    if (stage.MultiCal) {
        // During the step the rows hold sums, not gains. Only their contents are cleared, as the
        // number of rows is the sequence length found by the offset step.
        for (auto& row : multiLineGains) std::fill(row.begin(), row.end(), 0.0f);
        stage.calLine = -1;
    } else {
        std::fill(accumulator_.begin(), accumulator_.end(), 0.0f);
    }
    step = CalibrationStep::FullGain;
}

// An index outside 0 to 2 is clamped to the nearest step.
void Calibration::StartPartialGain(int k) {
    Keep();
    sampleCount = 0;
    // The fit may rest on the partial means this step replaces, so it counts as outdated until
    // RunPolyCal runs again.
    stage.polyReady = false;
    partial_ = std::clamp(k, 0, 2);
    std::fill(accumulator_.begin(), accumulator_.end(), 0.0f);
    // Relies on Gain25, Gain50 and Gain75 being consecutive in the enum: k = 1 gives Gain50.
    step = static_cast<CalibrationStep>(static_cast<int>(CalibrationStep::Gain25) + partial_);
}

void Calibration::StartCalPoint(float level) {
    Keep();
    sampleCount = 0;
    stage.polyReady = false;
    std::fill(accumulator_.begin(), accumulator_.end(), 0.0f);
    // The level is also the key of the point: when the step finishes, an existing point of exactly
    // this level is replaced.
    pointLevel = level;
    if (imported_ > 0) calPoints.clear(), imported_ = 0;  // measured points never mix with a file's
    step = CalibrationStep::CalPoint;
}

// Turns the sums of count lines into gains that bring each pixel's mean to target: a mean of 510
// with target 255 gives 0.5, a mean of 102 gives 2.5. The optional outputs are skipped when null.
// Pixels from n upward are not touched.
void Calibration::FinishGains(std::vector<float>& sums, int count, float target,
                              std::vector<float>& gains, const std::vector<float>& previous,
                              std::vector<float>* fullOn, std::vector<float>* means, int n,
                              const char* what, std::vector<int>* darkOut) {
    std::vector<int> dark;
    for (int j = 0; j < n; ++j) {
        const size_t p = static_cast<size_t>(j);
        const float mean = sums[p] / static_cast<float>(count);
        // Stored before the dark check, so a pixel without signal gets a mean of 0 here, while its
        // full-on count below stays as it was.
        if (means) (*means)[p] = std::round(mean);
        if (mean <= 0) {
            // No signal: 1/0 would saturate the pixel; it keeps its previous gain.
            gains[p] = previous[p];
            dark.push_back(j);
            continue;
        }
        if (fullOn) (*fullOn)[p] = std::round(mean);
        gains[p] = target / mean;
    }
    // A caller that passes darkOut composes its own message; otherwise the pixels are reported
    // here.
    if (darkOut) {
        *darkOut = std::move(dark);  // the caller says it
        return;
    }
    if (!dark.empty() && message)
        message(std::string(what) + ": no signal above the offset at pixel " + PixelList(dark) +
                "; previous gain kept");
}

// Lines longer than kPixels are cut to the table size, and an empty line does not count as a
// sample. A step that completes has already called End when this returns true, so the caller finds
// step at Correct.
bool Calibration::FeedLine(const uint16_t* line, int n) {
    n = std::min(n, kPixels);
    if (n <= 0) return false;
    if (step != CalibrationStep::Correct && step != CalibrationStep::None)
        width = std::max(width, n);
    switch (step) {
    case CalibrationStep::None:
        return false;
    case CalibrationStep::Correct:
        if (useDiodeLut)
            stage.MapLineWithLut(line, n);
        else
            stage.MapLineCalibrated(line, n);
        return false;
    case CalibrationStep::Offsets: {
        // With MultiCal the step can outlast its samples while it waits for the sequence length;
        // the extra lines must not enter sums that are already averaged.
        if (sampleCount < kSamples) {
            for (int i = 0; i < n; ++i) offsetSum[static_cast<size_t>(i)] += line[i] & stage.dataMask;
            if (++sampleCount == kSamples) {
                for (int i = 0; i < kPixels; ++i) {
                    const size_t p = static_cast<size_t>(i);
                    if (i < width) {
                        offsetSum[p] /= kSamples;
                        // Rounded to the nearest count: a sum of 50250 over 500 lines is 100.5 and
                        // becomes 101.
                        stage.offsetTable[p] = static_cast<uint16_t>(std::lround(offsetSum[p]));
                    } else {
                        stage.offsetTable[p] = before_.offset[p];  // never seen: as before
                    }
                }
            }
        }
        if (stage.MultiCal) {
            const bool start = SequenceStart(line);
            if (stage.calLine == -1) {
                if (start) stage.calLine = 0;
            } else {
                ++stage.calLine;
                if (start) {
                    // Only the first complete sequence sets the length and creates the rows; later
                    // starts just restart the count.
                    if (stage.calLength == 0) {
                        // The lines from the previous start up to this one: one row each.
                        stage.calLength = stage.calLine;
                        multiLineGains.assign(static_cast<size_t>(stage.calLength),
                                              std::vector<float>(kPixels, 0.0f));
                    }
                    stage.calLine = 0;
                }
            }
        }
        // Both results are needed with MultiCal, whichever comes last: the averaged offsets and a
        // measured sequence.
        if (sampleCount >= kSamples && (!stage.MultiCal || stage.calLength > 0)) {
            End();
            return true;
        }
        return false;
    }
    case CalibrationStep::FullGain: {
        if (!stage.MultiCal) {
            for (int i = 0; i < n; ++i) accumulator_[static_cast<size_t>(i)] += Difference(line, i);
            if (++sampleCount < kSamples) return false;
            std::vector<int> dark;
            FinishGains(accumulator_, kSamples, 255.0f, stage.gainTable, before_.gain,
                        &stage.fullOnTable, nullptr, width, "100% Gain", &dark);
            // Runs after FinishGains because that has just written the full-on counts. It returns
            // the pixels it had to leave black.
            const std::vector<int> black = stage.BuildLut(gamma);
            std::vector<int> shownBlack;
            for (const int j : black)
                if (j < width) shownBlack.push_back(j);
            std::string note;
            if (!dark.empty())
                note = "100% Gain: no signal above the offset at pixel " + PixelList(dark) +
                       "; previous gain kept";
            // Black pixels matter to the user only while correction goes through the LUT. Both
            // notes are joined so that one message appears, not two.
            if (useDiodeLut && !shownBlack.empty())
                note += (note.empty() ? "100% Gain: " : "\n") + std::string("no full-on count at pixel ") +
                        PixelList(shownBlack) + "; the diode LUT shows it black";
            if (!note.empty() && message) message(note);
            End();
            return true;
        }
        const bool start = SequenceStart(line);
        if (stage.calLine == -1) {
            // Lines before the first start belong to a partial sequence and are dropped.
            if (!start) return false;
            stage.calLine = 0;
        } else if (start) {
            stage.calLine = 0;
            // A start closes the sequence before it, so the tenth count comes with the first line
            // of the eleventh sequence. That line is not added, which leaves ten samples in each
            // row.
            if (++sampleCount == kSequences) {
                std::vector<std::vector<float>> finished = multiLineGains;
                for (size_t r = 0; r < multiLineGains.size(); ++r) {
                    const std::vector<float>& previous =
                            r < before_.multi.size() ? before_.multi[r] : before_.gain;
                    FinishGains(multiLineGains[r], kSequences, 255.0f, finished[r], previous,
                                &stage.fullOnTable, nullptr, width,
                                ("100% Gain, line " + std::to_string(r)).c_str());
                }
                // From here on the rows hold gains instead of sums, which the file written next
                // expects.
                multiLineGains = std::move(finished);
                WriteMultiCalGains();
                End();
                return true;
            }
        }
        const size_t row = static_cast<size_t>(stage.calLine);
        // A sequence longer than the measured one runs past the last row; its surplus lines are
        // ignored.
        if (row < multiLineGains.size())
            for (int i = 0; i < n; ++i) multiLineGains[row][static_cast<size_t>(i)] += Difference(line, i);
        // Stops at calLength: with a length of 4 the rows are 0 to 3, and calLine then waits at 4
        // until the next start sets it to 0.
        if (stage.calLine < stage.calLength) ++stage.calLine;
        return false;
    }
    case CalibrationStep::Gain25:
    case CalibrationStep::Gain50:
    case CalibrationStep::Gain75: {
        std::vector<int>& limit = stage.partialLimit[partial_];
        for (int i = 0; i < n; ++i) {
            const uint16_t d = Difference(line, i);
            accumulator_[static_cast<size_t>(i)] += d;
            // Keeps the pixel's largest single difference, not its mean. It goes straight into the
            // stage's table, so an aborted step depends on the snapshot to take it back.
            limit[static_cast<size_t>(i)] = std::max<int>(limit[static_cast<size_t>(i)], d);
        }
        if (++sampleCount < kSamples) return false;
        static const char* const kNames[3] = {"25% Gain", "50% Gain", "75% Gain"};
        // The rounded means go to partialMean, from which RunPolyCal takes its middle three
        // points.
        FinishGains(accumulator_, kSamples, kPartialTarget[partial_], stage.partialGain[partial_],
                    before_.partialGain[partial_], nullptr, &partialMean[partial_], width,
                    kNames[partial_]);
        End();
        return true;
    }
    case CalibrationStep::CalPoint: {
        // Points use the raw masked counts without subtracting the offset, so the polynomial
        // fitted to them takes raw counts as its input.
        for (int i = 0; i < n; ++i) accumulator_[static_cast<size_t>(i)] += line[i] & stage.dataMask;
        if (++sampleCount < kSamples) return false;
        CalPoint point;
        point.level = pointLevel;
        for (size_t i = 0; i < point.means.size(); ++i) point.means[i] = accumulator_[i] / kSamples;
        auto same = std::find_if(calPoints.begin(), calPoints.end(),
                                 [&](const CalPoint& p) { return p.level == pointLevel; });
        // Measuring a level again replaces its point, which also works when the list is full. The
        // step ends normally even if the point could not be added.
        if (same != calPoints.end())
            *same = std::move(point);
        else if (calPoints.size() < kMaxPoints)
            calPoints.push_back(std::move(point));
        else if (message)
            message("Add Cal Point: the list is full; the point was not added");
        End();
        return true;
    }
    }
    return false;
}

// Writes one text row per pixel and one column per line of the sequence.
void Calibration::WriteMultiCalGains() {
    ResultFile file("multicalgains.csv");
    if (!file.Open()) return;
    for (int j = 0; j < width; ++j) {
        for (const auto& row : multiLineGains) file.Printf("%f,", static_cast<double>(row[static_cast<size_t>(j)]));
        file.Printf("\n");
    }
    if (!file.Close() && message) message(file.Error());
}

namespace {

// A degree-`order` least-squares polynomial through the pairs, lowest order first; the degree
// is held below the number of distinct x (more would leave the equations singular).
std::vector<double> Fit(const std::vector<std::pair<double, double>>& pairs, int order) {
    std::set<double> xs;
    for (const auto& p : pairs) xs.insert(p.first);
    std::vector<double> result(static_cast<size_t>(order + 1), 0.0);
    const int degree = std::min(order, static_cast<int>(xs.size()) - 1);
    if (degree < 0) return result;
    PolyFit fit;
    for (const auto& p : pairs) fit.Add(p.first, p.second, degree);
    fit.BuildNormalMatrix(degree);
    fit.Solve(degree);
    for (int k = 0; k <= degree; ++k)
        result[static_cast<size_t>(k)] = std::isfinite(fit.coefficients[k]) ? fit.coefficients[k] : 0;
    return result;
}

}  // namespace

// Both branches fit counts (x) to levels (y), and the coefficients are stored even if the result
// file could not be opened.
std::string Calibration::RunPolyCal(int order, int lineRate, int activeDiodes) {
    char name[64];
    std::string fileName;
    if (!calPoints.empty()) {
        const int n = imported_ > 0 ? imported_ : activeDiodes;
        // Limited by the number of points, while Fit limits further: order 4 with three points
        // gives L = 3 and columns c1 to c4, but a degree of at most 2, so c4 is 0. c1 is the
        // constant term.
        const int L = std::clamp(std::min(order, static_cast<int>(calPoints.size())), 0,
                                 PolyFit::kMaxOrder);
        polyOrderPreset = L;
        std::snprintf(name, sizeof name, "polycal %dHz %d.csv", lineRate, L);
        fileName = imported_ == 0 ? name : "out.csv";
        ResultFile file(DataFolderPath(fileName));
        const bool open = file.Open();
        for (const auto& p : calPoints) file.Printf("%f,", static_cast<double>(p.level));
        file.Printf(",");
        for (int c = 1; c <= L + 1; ++c) file.Printf("c%d,", c);
        file.Printf("\n");
        for (int j = 0; j < n && j < kPixels; ++j) {
            const size_t p = static_cast<size_t>(j);
            std::vector<std::pair<double, double>> pairs;
            for (const auto& point : calPoints) {
                pairs.emplace_back(point.means[p], point.level);
                file.Printf("%f,", static_cast<double>(point.means[p]));
            }
            stage.polyCoefficients[p] = Fit(pairs, L);
            file.Printf(",");
            for (const double c : stage.polyCoefficients[p]) file.Printf("%e,", c);
            file.Printf("\n");
        }
        if (open && !file.Close() && message) message(file.Error());
    } else {
        std::snprintf(name, sizeof name, "polycal %dHz %d.csv", lineRate, 0);
        fileName = name;
        ResultFile file(DataFolderPath(fileName));
        const bool open = file.Open();
        file.Printf("0,64,128,192,255,c1,c2,c3,c4,c5\n");
        const int n = activeDiodes > 0 ? activeDiodes : 1024;
        for (int j = 0; j < n && j < kPixels; ++j) {
            const size_t p = static_cast<size_t>(j);
            const int offset = stage.offsetTable[p];
            // The stored means are counts above the offset, so the offset is added back to get raw
            // counts. Offset 100 with means 50, 110 and 160 and a full-on count of 220 gives x =
            // 100, 150, 210, 260, 320 for the levels 0, 64, 128, 192, 255.
            const int x[5] = {offset, offset + static_cast<int>(partialMean[0][p]),
                              offset + static_cast<int>(partialMean[1][p]),
                              offset + static_cast<int>(partialMean[2][p]),
                              offset + static_cast<int>(stage.fullOnTable[p])};
            const double y[5] = {0, 64, 128, 192, 255};
            std::vector<std::pair<double, double>> pairs;
            for (int k = 0; k < 5; ++k) pairs.emplace_back(x[k], y[k]);
            const auto& c = stage.polyCoefficients[p] = Fit(pairs, 4);
            file.Printf("%d,%d,%d,%d,%d,%e,%e,%e,%e,%e\n", x[0], x[1], x[2], x[3], x[4], c[0], c[1],
                        c[2], c[3], c[4]);
        }
        if (open && !file.Close() && message) message(file.Error());
    }
    stage.polyReady = true;
    lastResultFile = fileName;
    return fileName;
}

// The present points are discarded only after the first line has been read, so a file that cannot
// be opened or is empty leaves them alone.
bool Calibration::ImportPoints(const std::string& path, int& pixels) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return false;
    char line[500];
    if (!std::fgets(line, sizeof line, in)) {
        std::fclose(in);
        return false;
    }
    auto split = [](const char* text) {
        std::vector<std::string> pieces;
        std::stringstream stream(text);
        std::string piece;
        while (std::getline(stream, piece, ',')) pieces.push_back(piece);
        return pieces;
    };
    calPoints.clear();
    for (const std::string& piece : split(line)) {
        const size_t at = piece.find_first_not_of(" \t");
        // The coefficient headings begin with c and end the levels: "0.0,64.0,,c1,c2" gives two
        // points, at 0 and 64.
        if (at != std::string::npos && piece[at] == 'c') break;
        if (at == std::string::npos || piece[at] == '\r' || piece[at] == '\n') continue;  // the ",," gap
        CalPoint point;
        point.level = static_cast<float>(std::atof(piece.c_str()));
        calPoints.push_back(std::move(point));
    }
    pixels = 0;
    while (pixels < kPixels && std::fgets(line, sizeof line, in)) {
        const auto pieces = split(line);
        // Columns match the points by position. A short row leaves the missing means at 0, and the
        // coefficient columns behind the means are ignored.
        for (size_t k = 0; k < calPoints.size() && k < pieces.size(); ++k)
            calPoints[k].means[static_cast<size_t>(pixels)] =
                    static_cast<float>(std::atof(pieces[k].c_str()));
        ++pixels;
    }
    std::fclose(in);
    // A count above 0 marks the points as imported: RunPolyCal then takes its pixel count from
    // here, and StartCalPoint clears them before measuring.
    imported_ = pixels;
    return true;
}

// An existing file is returned unchanged, and step and joiner matter only for the default of 80
// multiples: step 10 gives 0, 10, 20 and so on to 790. If the file cannot be written, the text is
// still returned.
std::string TdiReferenceText(const std::string& name, int step, const char* joiner, bool create) {
    const std::string path = DataFolderPath(name);
    if (std::FILE* in = std::fopen(path.c_str(), "r")) {
        std::string text;
        char piece[500];
        while (std::fgets(piece, sizeof piece, in)) text += piece;
        std::fclose(in);
        return text;
    }
    std::string text;
    for (int i = 0; i < 80; ++i) text += (i ? joiner : "") + std::to_string(i * step);
    if (create)
        if (std::FILE* out = std::fopen(path.c_str(), "w")) {
            std::fputs(text.c_str(), out);
            std::fclose(out);
        }
    return text;
}

}  // namespace harnel
