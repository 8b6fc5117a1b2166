#pragma once
// The test tool's settings: "USBHarnel.ini" (one section "USBHarnel") and the per-pixel
// calibration table "calibration.csv", both in the data folder QDCVNQ/Harnel of the user's
// configuration folder. Read once at start, written at exit and after a TCP connect.
#include <cstdint>
#include <string>

#include "tools/Harnel/detectors/DisplayStage.h"

namespace harnel {

struct Settings {
    int nDetectorDelay = 0;
    uint16_t wLineRate = 800;
    uint8_t byPackThreshold = 230;
    int dwGrabLength = 300;
    bool bFixedLengthGrab = true;
    int nLeftBlanking = 64;
    int nRightBlanking = 448;
    bool ShowDiodes = true, ShowPixels = true, ShowModuleAverages = false, ShowNoise = false,
         ShowMinMaxPoints = false, ShowPECInputs = true, ShowRMS = true, InfoPanel = true,
         UseDiodeLUT = false;
    int LUTSteps = 1000;
    bool MultiCal = false;
    float Gamma = 1.8f;
    std::string IPAddress = "127.0.0.1";  // the bench detector's address
    int Port = 25000;
    double scaleMax = 0;  // the profile view's diode scale top, set by reading
};

// The ranges the dialogs take these values in; the settings file is held to the same.
struct SettingRange {
    long low, high;
};
inline constexpr SettingRange kThresholdRange{0, 255}, kGrabLengthRange{1, 20000},
        kLeftBlankingRange{-1, 4095}, kRightBlankingRange{0, 4096}, kDelayRange{0, 1000},
        kLutStepsRange{2, 16384};
// The port and the data port after it (port + 1) both within 16 bits.
inline constexpr SettingRange kPortRange{0, 65534};
// calibration.csv: an offset is a reading (16 bits); a full-on count added to an offset stays
// within int; gains finite.
inline constexpr SettingRange kOffsetRange{0, 65535}, kFullOnRange{0, 2147483647L - 65535};
inline constexpr double kGammaLow = 0.1, kGammaHigh = 10.0;

// The data folder with `name` appended (the folder itself for an empty name); both folders
// are made when missing. The user's configuration folder is $XDG_CONFIG_HOME, else ~/.config.
std::string DataFolderPath(const std::string& name);

// Reads the ini file (missing keys and file: defaults; a value outside its dialog's range is
// held at the nearest end, with a log line) and calibration.csv into the stage's tables, then
// builds the gamma table; without calibration.csv the table is not built. A row's field that
// is no number, or outside its range (`kOffsetRange`, `kFullOnRange`, a limit
// within int, a gain finite),
// keeps its value as the fields after it do, with a log line.
void ReadSettings(Settings& settings, DisplayStage& stage);
// Writes every key and calibration.csv: a row per pixel of the widest line, at least 1024.
// calibration.csv is replaced only once it is written whole; returns the failure, else "".
std::string WriteSettings(const Settings& settings, const DisplayStage& stage, int pixels = 1024);

}  // namespace harnel
