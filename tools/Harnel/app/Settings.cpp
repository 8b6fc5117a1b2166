/*
 * Loads the tool's settings and per-pixel calibration from the data folder and writes them back.
 * Reading turns the ini section into a map with lower-case keys, takes values from it or else from
 * the Settings passed in, and then scans the csv row by row over the stage's tables before the
 * diode LUT is built. Writing sends the ini out directly and the csv through a ResultFile under a
 * temporary name that is renamed at the end. Since a missing key or field keeps what the caller
 * passed, the defaults must be in place before ReadSettings runs.
 */
#include "tools/Harnel/app/Settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/file/File.h"
#include "tools/Harnel/app/ResultFile.h"
#include "tools/Harnel/app/Trace.h"

namespace harnel {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The carriage return is in the set, so a file with CRLF line ends reads like one with LF.
std::string Trim(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t\r");
    // An all-blank text has no first character to cut from; substr would throw on npos.
    if (from == std::string::npos) return "";
    return text.substr(from, text.find_last_not_of(" \t\r") - from + 1);
}

// The "USBHarnel" section's keys (case-insensitive, as a profile reader takes them).
std::map<std::string, std::string> ReadSection(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            inside = Lower(line) == "[usbharnel]";
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them. emplace keeps the
        // first of two equal keys, and a value is cut to 99 characters.
        const size_t equals = line.find('=');
        if (inside && equals != std::string::npos)
            keys.emplace(Lower(Trim(line.substr(0, equals))),
                         Trim(line.substr(equals + 1)).substr(0, 99));
    }
    return keys;
}

// One row of calibration.csv as "%d,%f,%d,%f,%d,%f,%d,%f,%d" scans it: the fields in order,
// each after a comma, until one cannot be read; that one and those after it keep their values.
// A number past its field's range ends the row the same way, with a line (the first
// kRefusalLines of the file; `refused` counts them all).
constexpr int kRefusalLines = 10;
// Even fields are integers and odd ones floats, so field / 2 indexes both pointer arrays: field 5
// (gain50) goes to floats[2]. Each field is stored as soon as it passes, so a row that stops at
// field 4 has already changed fields 0 to 3.
void ScanRow(const char* line, int pixel, int* ints[5], float* floats[4], int& refused) {
    static const char* const names[9] = {"offset", "gain", "limit25", "gain25", "limit50",
                                         "gain50", "limit75", "gain75", "full on"};
    const char* at = line;
    for (int field = 0; field < 9; ++field) {
        if (field > 0) {
            if (*at != ',') return;
            ++at;
        }
        char* end = nullptr;
        // strtol does not clear errno on success, so an ERANGE left from earlier would refuse a
        // good number.
        errno = 0;
        const bool integer = field % 2 == 0;
        if (integer) {
            const long v = std::strtol(at, &end, 10);
            if (end == at) return;
            const SettingRange range = field == 0 ? kOffsetRange
                                       : field == 8 ? kFullOnRange
                                                    : SettingRange{INT_MIN, INT_MAX};
            const long low = range.low, high = range.high;
            // Where long is no wider than int, an overflowing limit saturates at INT_MAX or
            // INT_MIN and would pass the comparisons; errno still catches it.
            if (errno == ERANGE || v < low || v > high) {
                if (++refused <= kRefusalLines)
                    Trace("calibration.csv: pixel %d: %s=%.*s is outside %ld..%ld; it and the "
                          "fields after it keep their values",
                          pixel, names[field], static_cast<int>(std::min<ptrdiff_t>(end - at, 40)), at,
                          low, high);
                return;
            }
            *ints[field / 2] = static_cast<int>(v);
        } else {
            const float v = std::strtof(at, &end);
            if (end == at) return;
            // strtof accepts "inf" and "nan" as numbers and turns 1e50 into infinity, so a
            // successful parse alone does not prove a usable gain.
            if (!std::isfinite(v)) {
                if (++refused <= kRefusalLines)
                    Trace("calibration.csv: pixel %d: %s=%.*s is not a finite number; it and the "
                          "fields after it keep their values",
                          pixel, names[field], static_cast<int>(std::min<ptrdiff_t>(end - at, 40)), at);
                return;
            }
            *floats[field / 2] = v;
        }
        // The next field's comma must follow the number directly: a blank before it ends the row,
        // while blanks after it are skipped by strtol and strtof.
        at = end;
    }
}

}  // namespace

std::string DataFolderPath(const std::string& name) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && *config) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.config";
        // Only the fallback ~/.config is made here; a folder named by XDG_CONFIG_HOME is taken as
        // it is. Parents come before children, each with access for the owner only.
        plat::CreateFolderNative(base, 0700);
    }
    std::string folder = base + "/QDCVNQ";
    plat::CreateFolderNative(folder, 0700);
    folder += "/Harnel";
    plat::CreateFolderNative(folder, 0700);
    return name.empty() ? folder : folder + "/" + name;
}

void ReadSettings(Settings& s, DisplayStage& stage) {
    const auto keys = ReadSection(DataFolderPath("USBHarnel.ini"));
    auto text = [&](const char* key, const std::string& fallback) {
        const auto it = keys.find(Lower(key));
        return it == keys.end() ? fallback : it->second;
    };
    // The fallback applies to a missing key only. A value that is no number reads as 0, so
    // "dwGrabLength=abc" gives 0 and held() then raises it to 1.
    auto number = [&](const char* key, long fallback) {
        return std::atol(text(key, std::to_string(fallback)).c_str());
    };
    // A damaged file must not reach the buffers these values size (a delay of -1 lines).
    auto held = [&](const char* key, long fallback, SettingRange range) {
        const long value = number(key, fallback);
        const long kept = std::clamp(value, range.low, range.high);
        if (kept != value)
            Trace("USBHarnel.ini: %s=%ld is outside %ld..%ld; %ld is used", key, value, range.low,
                  range.high, kept);
        return kept;
    };
    s.nDetectorDelay = static_cast<int>(held("nDetectorDelay", s.nDetectorDelay, kDelayRange));
    s.wLineRate = static_cast<uint16_t>(number("wLineRate", s.wLineRate));
    // Not a key of the file: each read puts the scale top back to this value, and WriteSettings
    // leaves it out.
    s.scaleMax = 2000.0;
    s.byPackThreshold = static_cast<uint8_t>(held("byPackThreshold", s.byPackThreshold, kThresholdRange));
    s.dwGrabLength = static_cast<int>(held("dwGrabLength", s.dwGrabLength, kGrabLengthRange));
    s.bFixedLengthGrab = number("bFixedLengthGrab", s.bFixedLengthGrab) != 0;
    s.nLeftBlanking = static_cast<int>(held("nLeftBlanking", s.nLeftBlanking, kLeftBlankingRange));
    s.nRightBlanking = static_cast<int>(held("nRightBlanking", s.nRightBlanking, kRightBlankingRange));
    s.ShowDiodes = number("ShowDiodes", s.ShowDiodes) != 0;
    s.ShowPixels = number("ShowPixels", s.ShowPixels) != 0;
    s.ShowModuleAverages = number("ShowModuleAverages", s.ShowModuleAverages) != 0;
    s.ShowNoise = number("ShowNoise", s.ShowNoise) != 0;
    s.InfoPanel = number("InfoPanel", s.InfoPanel) != 0;
    s.ShowMinMaxPoints = number("ShowMinMaxPoints", s.ShowMinMaxPoints) != 0;
    s.ShowPECInputs = number("ShowPECInputs", s.ShowPECInputs) != 0;
    s.ShowRMS = number("ShowRMS", s.ShowRMS) != 0;
    s.UseDiodeLUT = number("UseDiodeLUT", s.UseDiodeLUT) != 0;
    s.MultiCal = number("MultiCal", s.MultiCal) != 0;
    s.LUTSteps = static_cast<int>(held("LUTSteps", s.LUTSteps, kLutStepsRange));
    char gamma[32];
    // The fallback is formatted with two decimals just as WriteSettings does, so a missing key and
    // a written default give the same gamma: 1.8f becomes "1.80" either way.
    std::snprintf(gamma, sizeof gamma, "%.2f", static_cast<double>(s.Gamma));
    const double readGamma = std::atof(text("Gamma", gamma).c_str());
    // Not a number (nan) is held at the low end too.
    const double keptGamma = readGamma >= kGammaLow ? std::min(readGamma, kGammaHigh) : kGammaLow;
    // NaN compares unequal to everything, so it gets the log line as well.
    if (keptGamma != readGamma)
        Trace("USBHarnel.ini: Gamma=%s is outside %.2f..%.2f; %.2f is used",
              text("Gamma", gamma).c_str(), kGammaLow, kGammaHigh, keptGamma);
    s.Gamma = static_cast<float>(keptGamma);
    // Trimmed after the cut: a space left at the cut would be lost on the next read, so a
    // written file would not read back as it was written.
    s.IPAddress = Trim(text("IPAddress", s.IPAddress).substr(0, 39));
    s.Port = static_cast<int>(held("Port", s.Port, kPortRange));

    std::FILE* file = std::fopen(DataFolderPath("calibration.csv").c_str(), "r");
    if (!file) return;
    char line[300];
    int refused = 0;
    // The first line holds the column names and is dropped without a check.
    if (std::fgets(line, sizeof line, file)) {
        // Rows carry no pixel number; the position in the file is the pixel. When the file ends
        // early, the remaining pixels keep their table values.
        for (int pixel = 0; pixel < DisplayStage::kPixels && std::fgets(line, sizeof line, file); ++pixel) {
            const size_t p = static_cast<size_t>(pixel);
            // The row is scanned into copies that start from the current table values, so a field
            // that ScanRow does not reach is written back with the value it had.
            int offset = stage.offsetTable[p], full = static_cast<int>(stage.fullOnTable[p]);
            float gain = stage.gainTable[p];
            int limits[3] = {stage.partialLimit[0][p], stage.partialLimit[1][p],
                             stage.partialLimit[2][p]};
            float gains[3] = {stage.partialGain[0][p], stage.partialGain[1][p],
                              stage.partialGain[2][p]};
            int* ints[5] = {&offset, &limits[0], &limits[1], &limits[2], &full};
            float* floats[4] = {&gain, &gains[0], &gains[1], &gains[2]};
            ScanRow(line, pixel, ints, floats, refused);
            // The cast cannot cut anything: the copy began as a 16-bit value and ScanRow accepts
            // only 0..65535.
            stage.offsetTable[p] = static_cast<uint16_t>(offset);
            stage.gainTable[p] = gain;
            for (int k = 0; k < 3; ++k)
                stage.partialLimit[k][p] = limits[k], stage.partialGain[k][p] = gains[k];
            // A gain so small that the count would pass the range is held at its top.
            if (full == 0)
                full = gain > 0 ? static_cast<int>(std::min(256.0 / gain, double(kFullOnRange.high))) : 1;
            // A count of 0 stands for "derive it from the gain" as 256 / gain: a gain of 0.5 gives
            // 512. With a gain of zero or less there is nothing to divide by and 1 is used.
            stage.fullOnTable[p] = static_cast<float>(full);
        }
    }
    std::fclose(file);
    if (refused > kRefusalLines)
        Trace("calibration.csv: %d more rows with a field out of range", refused - kRefusalLines);
    // Copied before the build, because BuildLut is handed only the gamma.
    stage.LUTSteps = s.LUTSteps;
    const std::vector<int> dark = stage.BuildLut(s.Gamma);
    if (!dark.empty())
        Trace("calibration.csv: %zu of pixels 0..1023 have no full-on count (first %d); "
              "the diode LUT shows them black",
              dark.size(), dark.front());
}

std::string WriteSettings(const Settings& s, const DisplayStage& stage, int pixels) {
    std::ostringstream out;
    out << "[USBHarnel]\n";
    // Flags go out as 0 or 1, which the "!= 0" tests in ReadSettings take back.
    auto put = [&](const char* key, long value) { out << key << "=" << value << "\n"; };
    put("nDetectorDelay", s.nDetectorDelay);
    put("wLineRate", s.wLineRate);
    put("byPackThreshold", s.byPackThreshold);
    put("dwGrabLength", s.dwGrabLength);
    put("bFixedLengthGrab", s.bFixedLengthGrab);
    put("nLeftBlanking", s.nLeftBlanking);
    put("nRightBlanking", s.nRightBlanking);
    put("ShowDiodes", s.ShowDiodes);
    put("ShowPixels", s.ShowPixels);
    put("ShowModuleAverages", s.ShowModuleAverages);
    put("ShowNoise", s.ShowNoise);
    put("ShowMinMaxPoints", s.ShowMinMaxPoints);
    put("ShowPECInputs", s.ShowPECInputs);
    put("ShowRMS", s.ShowRMS);
    put("InfoPanel", s.InfoPanel);
    put("UseDiodeLUT", s.UseDiodeLUT);
    put("LUTSteps", s.LUTSteps);
    put("MultiCal", s.MultiCal);
    char gamma[32];
    std::snprintf(gamma, sizeof gamma, "%.2f", static_cast<double>(s.Gamma));
    out << "Gamma=" << gamma << "\n";
    out << "IPAddress=" << s.IPAddress << "\n";
    put("Port", s.Port);
    {
        // The enclosing block closes the ini file before the calibration table is started.
        std::ofstream file(DataFolderPath("USBHarnel.ini"), std::ios::trunc);
        file << out.str();
    }

    const std::string path = DataFolderPath("calibration.csv");
    // The temporary file sits in the same folder as the target, so the rename stays within one
    // file system.
    ResultFile file(path + ".new");
    if (!file.Open()) return file.Error();
    // The results of Printf can be ignored here: ResultFile remembers the first failure and Close
    // reports it.
    file.Printf("offset, gain, limit25, gain25, limit50, gain50, limit75, gain75, full on\n");
    // A narrower line still gets 1024 rows, and a width above kPixels is cut to the size of the
    // tables.
    const size_t rows = static_cast<size_t>(std::clamp(pixels, 1024, DisplayStage::kPixels));
    // %f writes six decimals, so a gain comes back rounded to a millionth.
    for (size_t p = 0; p < rows; ++p)
        file.Printf("%d,%f,%d,%f,%d,%f,%d,%f,%d\n", stage.offsetTable[p],
                     static_cast<double>(stage.gainTable[p]), stage.partialLimit[0][p],
                     static_cast<double>(stage.partialGain[0][p]), stage.partialLimit[1][p],
                     static_cast<double>(stage.partialGain[1][p]), stage.partialLimit[2][p],
                     static_cast<double>(stage.partialGain[2][p]),
                     static_cast<int>(stage.fullOnTable[p]));
    if (!file.Close()) return file.Error();
    // On POSIX systems rename replaces an existing file in one step, so a reader finds either the
    // old table or the new one. If it fails, the old table stays and the temporary file is
    // removed.
    if (std::rename(file.Path().c_str(), path.c_str()) != 0) {
        std::remove(file.Path().c_str());
        return "Failed to write " + path;
    }
    return "";
}

}  // namespace harnel
