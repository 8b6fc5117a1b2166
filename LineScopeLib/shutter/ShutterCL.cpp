/*
 * Turns five recorded images per calibration shutter into averages per diode and writes the CL
 * compensation built from them. Each evaluation first fills the shared steps_ through
 * EvaluateSteps, which runs GetDiodeAvgCL on one image after another. For a CL shutter a parabola
 * of CL over low energy is then fitted per diode, and its deviation from the shutter's average
 * goes into that shutter's column of table_. The table is loaded from disk before the new column
 * is merged, so columns of earlier evaluations survive the rewrite. The gold calibration path
 * stops at the step averages, shows them and appends them to a history file.
 */
#include "LineScopeLib/shutter/ShutterCL.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "imagefile/KQFFile.h"
#include "tessaro/nodes/analysis/GV.h"
#include "tessaro/nodes/filters/LeastSquares.h"

namespace shutter {

namespace {

// Text beyond 1023 characters is cut off, still terminated. The arguments go on to a C varargs
// call, so strings must be passed as c_str().
template <class... A>
std::string Printf(const char* format, A... args) {
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

// Widens byte by byte without decoding, so it suits plain ASCII text only.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

void ColumnMeans(const double* cl, const uint16_t* low, const uint16_t* high, int width,
                 int lines, double* clMean, double* lowMean, double* highMean) {
    const size_t w = size_t(std::max(width, 0));
    std::fill(clMean, clMean + w, 0.0);
    std::fill(lowMean, lowMean + w, 0.0);
    std::fill(highMean, highMean + w, 0.0);
    // Without lines the means stay at the zeros just filled in, and the division below is never
    // reached.
    if (lines <= 0) return;
    // Row by row: each column's sum still adds its lines in order.
    for (int line = 0; line < lines; ++line) {
        const size_t row = size_t(line) * w;
        for (size_t c = 0; c < w; ++c) {
            clMean[c] += cl[row + c];
            lowMean[c] += low[row + c];
            highMean[c] += high[row + c];
        }
    }
    for (size_t c = 0; c < w; ++c) {
        clMean[c] /= lines;
        lowMean[c] /= lines;
        highMean[c] /= lines;
    }
}

// An empty perPixel falls back to the GV calculation, so a caller can supply its own. The table
// starts at zero, which is what a shutter neither loaded nor evaluated keeps.
CLEvaluation::CLEvaluation(CLEvaluationSetup setup, LogFn pageLog, InfoFn info, PerPixelFn perPixel)
    : setup_(std::move(setup)),
      log_(std::move(pageLog)),
      info_(std::move(info)),
      perPixel_(perPixel ? std::move(perPixel)
                         : PerPixelFn([](CLRequest* q, double* map) { return GV::CalculateCLPerPixel(q, map); })),
      table_(size_t(kLevels) * kDiodes * kCLShutters, 0.0) {}

// Fills out with the per-diode means of one image and the step's overall means. On any false
// return out is left untouched, because it is first written after the CL calculation has
// succeeded.
bool CLEvaluation::GetDiodeAvgCL(const std::string& path, StepAverages& out) {
    KQFFile file;
    if (file.Load(path) != 0) {
        log_(Printf("ERROR: Computation of compensation array aborted! Could not load '%s'.", path.c_str()));
        return false;
    }
    const KQFBlockHeader& header = file.GetBlockHeader(0, 0);
    const int width = header.XDim, lines = header.YDim;
    // Files before version 401 are taken to start at diode 0; later ones carry the position of
    // their first column in the header.
    const int offset = file.GetVersion() >= 401 ? header.LineOffset : 0;
    const uint16_t* low = file.GetLayer(0, 0);
    const uint16_t* high = file.GetLayer(1, 0);
    // Diodes beyond the per-diode arrays would be written past them.
    if (width > kDiodes || offset + width > kDiodes || !low || !high || lines <= 0) {
        log_(Printf("ERROR: Computation of compensation array aborted! Wrong number of diodes in "
                    "image '%s'.",
                    path.c_str()));
        return false;
    }
    const size_t pixels = size_t(width) * size_t(lines);
    // The non-throwing new turns a shortage of memory into a logged failure instead of an
    // exception.
    std::unique_ptr<double[]> cl(new (std::nothrow) double[pixels]);
    if (!cl) {
        log_("ERROR: GetDiodeAvgCL: Out of Memory!");
        return false;
    }
    CLRequest request;
    request.LowLayer = low;
    request.HighLayer = high;
    request.Width = width;
    request.DetectorOffset = header.XOffset;
    request.FirstColumn = 0;  // the whole line: the header's second value is no column here
    request.FirstLine = 0;
    request.ColumnCount = width;
    request.LineCount = lines;
    request.GoldCalibBodyOffset = setup_.goldOffset;
    request.GoldCalibBodySlope = setup_.goldSlope;
    request.CLOffset = 0.0;
    request.CLSlope = 1.0;
    std::snprintf(request.LogFolder, sizeof request.LogFolder, "%s", setup_.folder.c_str());
    // The array comes uninitialised from new, so a pixel the calculation leaves out would
    // otherwise bring garbage into the means.
    for (size_t i = 0; i < pixels; ++i) cl[i] = 0.0;
    // An exception must not leave this function: it is traced, reported as an event and turned
    // into false like the other failures. A plain false from the calculation is passed on without
    // a log line here.
    try {
        if (!perPixel_(&request, cl.get())) return false;
    } catch (...) {
        TraceText("ERROR: ShutterDetectorPage::GetDiodeAvgCL: Unknown exception in CalculateCLPerPixel !");
        if (EventSink) EventSink(EVENT_FAT_ANALYSIS_DLL_REPORTED_ERROR, 6, nullptr, nullptr, nullptr, 0, nullptr);
        return false;
    }
    // Diodes the image doesn't cover keep 0 in all three arrays; EvaluateCLShutter recognises
    // unlit diodes by that zero.
    out.cl.assign(kDiodes, 0.0);
    out.lo.assign(kDiodes, 0.0);
    out.hi.assign(kDiodes, 0.0);
    ColumnMeans(cl.get(), low, high, width, lines, out.cl.data() + offset, out.lo.data() + offset,
                out.hi.data() + offset);
    // The step's value comes from the middle third of the usable diodes, both ends included. With
    // totalPixels 1200, leading 10 and trailing 14, usable is 576 and the range is 192 to 384, 193
    // diodes, provided kDiodes is above 384.
    const int usable = setup_.totalPixels / 2 - setup_.leading - setup_.trailing;
    const int from = usable / 3, to = std::min(2 * usable / 3, kDiodes - 1);
    double c = 0, l = 0, h = 0;
    for (int d = from; d <= to; ++d) c += out.cl[size_t(d)], l += out.lo[size_t(d)], h += out.hi[size_t(d)];
    // An empty range leaves the sums at 0, and dividing by at least 1 then gives 0 rather than
    // NaN.
    const int n = std::max(1, to - from + 1);
    out.stepCL = c / n, out.stepLo = l / n, out.stepHi = h / n;
    return true;
}

// Loads the images numbered 0 to 4 into steps_, replacing the previous evaluation's. The pattern
// needs two %d when c is 0 or more and one when c is negative. Only after true does steps_ hold
// all five entries, which the callers index without checking.
bool CLEvaluation::EvaluateSteps(const char* pattern, int c) {
    steps_.clear();
    for (int i = 0; i < 5; ++i) {
        StepAverages step;
        const std::string name = c >= 0 ? Printf(pattern, c, i) : Printf(pattern, i);
        if (!GetDiodeAvgCL(setup_.folder + name, step)) return false;
        steps_.push_back(std::move(step));
    }
    return true;
}

// The other CL shutters' columns come from the file an earlier evaluation wrote.
void CLEvaluation::LoadTable() {
    // The file is read once per object. A second read would replace table_, including columns
    // merged since then.
    if (tableLoaded_) return;
    tableLoaded_ = true;
    std::ifstream in(setup_.folder + "CLCompensation.bin", std::ios::binary);
    if (!in.is_open()) return;  // none yet
    // Read into a separate vector so that a short file can't leave table_ half overwritten. The
    // size must match exactly: too few bytes fail the read, one extra byte fails the end-of-file
    // check, and both set tableUnread_, which later blocks the rewrite.
    std::vector<double> held(table_.size());
    if (in.read(reinterpret_cast<char*>(held.data()), std::streamsize(held.size() * sizeof(double))) &&
        in.peek() == std::char_traits<char>::eof())
        table_ = std::move(held);
    else
        tableUnread_ = true;
}

// Evaluates shutter c, whose number is part of the file names. A failed image or fit returns
// before table_, the settings and the binary file are changed, though CSV files may already have
// been written.
void CLEvaluation::EvaluateCLShutter(int c) {
    if (!EvaluateSteps("ShutterImage%d-%d.kqf", c)) return;
    // Each step weighs the same in this mean. It is both the stored setting and the reference the
    // compensation is measured from.
    double average = 0;
    for (const StepAverages& s : steps_) average += s.stepCL;
    average /= 5;

    const std::string avgName = Printf("AvgCLValues%d.csv", c);
    {
        FILE* f = std::fopen((setup_.folder + avgName).c_str(), "w");
        if (!f) {
            log_("ERROR: Could not write to file '" + avgName + "'!");
            return;
        }
        // Index 2, the middle image, stands for the gold calibration body; the texts number the
        // steps from 1, so it is step 3 there.
        std::fprintf(f, "Average CL for Gold Calibration Body: %f\n", steps_[2].stepCL);
        std::fprintf(f, "Average CL of all steps: %f\n", average);
        for (int i = 0; i < 5; ++i) std::fprintf(f, "Average CL of step %d: %f\n", i + 1, steps_[size_t(i)].stepCL);
        std::fprintf(f, "Diode");
        for (int i = 1; i <= 5; ++i)
            std::fprintf(f, ";Step%d avg lo; Step%d avg hi; Step%d avg cl", i, i, i);
        std::fprintf(f, "\n");
        for (int d = 0; d < kDiodes; ++d) {
            std::fprintf(f, "%d;", d);
            for (const StepAverages& s : steps_)
                std::fprintf(f, "%f;%f;%f;", s.lo[size_t(d)], s.hi[size_t(d)], s.cl[size_t(d)]);
            std::fprintf(f, "\n");
        }
        std::fclose(f);
    }

    // Position of the shutter within table_; -1 means it has no column, and the merge below is
    // skipped.
    const int k = c == 30 ? 0 : c == 60 ? 1 : c == 90 ? 2 : -1;
    // Must run before the merge below, since loading replaces the whole table and would wipe out
    // the new column.
    LoadTable();
    // A fit that fails at a later diode returns with table_ still unchanged.
    std::vector<double> column(size_t(kLevels) * kDiodes, 0.0);  // the new column, kept apart
    // This CSV is optional: each write checks the pointer, and the calculation runs without it.
    FILE* csv = std::fopen((setup_.folder + Printf("CLCompensation%d.csv", c)).c_str(), "w");
    if (csv) {
        std::fprintf(csv, "Diode;");
        for (int v = 1000; v <= 65000; v += 1000) std::fprintf(csv, "lo=%d;", v);
        std::fprintf(csv, "\n");
    }
    for (int d = 0; d < kDiodes; ++d) {
        bool allZero = true;
        // Comparing with exactly 0 works because the means come from unsigned samples: only
        // all-zero samples or an uncovered diode give 0. Such a diode has nothing to fit and keeps
        // compensation 0.
        for (const StepAverages& s : steps_) allZero = allZero && s.lo[size_t(d)] == 0;
        if (csv) std::fprintf(csv, "%d;", d);
        if (allZero) {
            for (int j = 0; j < kLevels && csv; ++j) std::fprintf(csv, "0.0;");
        } else {
            // One equation per step, lo² · a + lo · b + c = cl, with the right-hand side in the
            // fourth column. A mean lo of 2000 gives the row 4000000, 2000, 1, cl. Five equations
            // for three unknowns are solved by least squares.
            double rows[5][4];
            double* rowPointers[5];
            for (int i = 0; i < 5; ++i) {
                const double lo = steps_[size_t(i)].lo[size_t(d)];
                rows[i][0] = lo * lo, rows[i][1] = lo, rows[i][2] = 1, rows[i][3] = steps_[size_t(i)].cl[size_t(d)];
                rowPointers[i] = rows[i];
            }
            double fit[3] = {};
            // One diode without a solution abandons the whole shutter, so a partly fitted column
            // never reaches the table.
            if (SolveLeastSquares(5, 3, rowPointers, fit) != 0) {
                const std::string line = Printf(
                        "ERROR: Could not interpolate 65 thicknesses for diode %d! %f %f %f %f %f", d,
                        steps_[0].cl[size_t(d)], steps_[1].cl[size_t(d)], steps_[2].cl[size_t(d)],
                        steps_[3].cl[size_t(d)], steps_[4].cl[size_t(d)]);
                log_(line);
                TraceText(line.c_str());
                if (csv) std::fclose(csv);
                return;
            }
            // Level j stands for a low value of (j + 1) * 1000, so j = 0 is 1000. The CSV gets the
            // predicted CL, the table its deviation: with fit 0, 0.001, 5 and average 6.5, v =
            // 2000 predicts 7 and stores 0.5.
            for (int j = 0; j < kLevels; ++j) {
                const double v = (j + 1) * 1000.0;
                const double predicted = fit[0] * v * v + fit[1] * v + fit[2];
                column[size_t(j) * kDiodes + size_t(d)] = predicted - average;
                if (csv) std::fprintf(csv, "%f;", predicted);
            }
        }
        if (csv) std::fprintf(csv, "\n");
    }
    if (csv) std::fclose(csv);
    // The shutter index runs fastest, then the diode, then the level, so a shutter's values lie
    // kCLShutters apart and the others' stay as they are. Level 1, diode 2, shutter 1 is at
    // (kDiodes + 2) * kCLShutters + 1.
    if (k >= 0)
        for (int j = 0; j < kLevels; ++j)
            for (int d = 0; d < kDiodes; ++d)
                table_[(size_t(j) * kDiodes + size_t(d)) * kCLShutters + size_t(k)] =
                        column[size_t(j) * kDiodes + size_t(d)];

    const wchar_t* key = c == 30 ? L"LowCalibShutterCL" : c == 60 ? L"MiddleCalibShutterCL"
                         : c == 90 ? L"HighCalibShutterCL" : nullptr;
    if (!key) {
        TraceText("ERROR: ShutterDetectorPage: Unknown avg cl!");
    } else if (IniFile* ini = GetIniManager()->OpenFile(setup_.clSettings)) {
        // Every successful OpenFile is paired with ReleaseFile, after the value has been written
        // out.
        ini->WriteDouble(L"CLSettings", key, average);
        ini->WriteFile();
        GetIniManager()->ReleaseFile(setup_.clSettings);
    }

    // Written over, a file not read whole would lose the other shutters' columns.
    if (tableUnread_) {
        // Only the binary file is held back; the CSV files and the average have been written by
        // now.
        const std::string line = Printf("Warning: '%sCLCompensation.bin' is not the %zu bytes of a "
                                        "compensation array; it is kept and the new array is not written!",
                                        setup_.folder.c_str(), table_.size() * sizeof(double));
        log_(line);
        TraceText(line.c_str());
    } else if (FILE* bin = std::fopen((setup_.folder + "CLCompensation.bin").c_str(), "wb")) {
        // The whole table goes out as raw doubles, the same size and layout LoadTable expects
        // back.
        if (std::fwrite(table_.data(), sizeof(double), table_.size(), bin) != table_.size())
            log_("Warning: Could not write compensation array!");
        std::fclose(bin);
    }
    info_(L"Gold Calibration Body Offset",
          Wide(Printf("Average CL for Gold Calibration Body: %.2f", steps_[2].stepCL)));
}

// Uses the step averages alone: no fit is made, and the table and settings aren't touched. The -1
// selects the file pattern with the step number only.
void CLEvaluation::EvaluateGoldCalibShutter() {
    if (!EvaluateSteps("GoldCalibShutterImage-%d.kqf", -1)) return;
    info_(L"Gold Calibration Body CL values",
          Wide(Printf("CL values of Gold Calibration Body steps:\nStep 1:    %.2f\nStep 2:    "
                      "%.2f\nStep 3:    %.2f\nStep 4:    %.2f\nStep 5:    %.2f\n",
                      steps_[0].stepCL, steps_[1].stepCL, steps_[2].stepCL, steps_[3].stepCL,
                      steps_[4].stepCL)));
    // Opened for appending, so each evaluation adds one dated row below the earlier ones.
    FILE* f = std::fopen((setup_.folder + "GoldCalibShutterCLValues.csv").c_str(), "a");
    if (!f) {
        log_("ERROR: Could not write to file 'GoldCalibShutterCLValues.csv'!");
        return;
    }
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::fprintf(f, "%s;GoldCalibOffset: %.2f;CL values of steps:; %f; %f; %f; %f; %f;\n", stamp,
                 setup_.goldOffset, steps_[0].stepCL, steps_[1].stepCL, steps_[2].stepCL,
                 steps_[3].stepCL, steps_[4].stepCL);
    std::fclose(f);
}

}  // namespace shutter
