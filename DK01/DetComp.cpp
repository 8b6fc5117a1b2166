/*
 * Learns per-channel correction factors for a detector line, saves them and serves them to
 * callers. DetCompPrepare reads the calibration tables into the static records, starts the
 * compensation record and returns the window of sample values to accept; DetCompLearnDual or
 * DetCompLearnSingle then turns the sampled channel means into factors, writes a text protocol and
 * saves the record in the bin folder. LoadDetComp reads such a file back and checks that it
 * belongs to the expected line table, and the getters read whatever the record holds. Since
 * everything passes through those records, learning needs a preparation in the same mode before
 * it.
 */
#include "DK01/DetComp.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Base/EventCodes.h"
#include "DK01/CompTables.h"
#include "DK01/Library.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"

namespace dk01 {
namespace {

constexpr size_t kPathChars = 260;  // the expansion of %Tessaro4% must fit this

// The stabilisation table of the last preparation, named in the dual protocol.
wchar_t preparedStabTable[4096];

// A null flag means that the work cannot be stopped. The atomic load lets another thread set the
// byte meanwhile; relaxed order is enough because no other data is handed over with it.
bool Stopped(const uint8_t* stop) { return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0; }

// Per-channel arrays are never indexed past their size, whatever a file claims.
uint32_t Channels(uint32_t count) { return std::min<uint32_t>(count, kChannels); }

// The installation folder's bin folder ("...\bin\"); false after the missing-variable
// line and event.
bool BinFolder(std::wstring& bin) {
    // An unset variable and a value of 260 or more characters end in the same message. The value
    // is expected without a trailing backslash, as one is added below.
    const char* value = std::getenv("Tessaro4");
    std::wstring expanded = value ? plat::Utf8ToWide(value) : std::wstring();
    if (!value || expanded.size() >= kPathChars) {
        LogText("ERROR: DetectorCompensation: Missing System variable \"Tessaro4 "
                "C:\\Dorvik.....\"");
        RaiseEvent(EVENT_MISSING_TESSARO4_VARIABLE);
        return false;
    }
    bin = expanded + L"\\bin\\";
    return true;
}

// The comparison is exact, including case and the folder part, so a table learned under one
// installation folder is refused after a move to another.
bool NameMatches(const char16_t* field, const std::wstring& expected) {
    return plat::FieldToWide(field, kNameUnits) == expected;
}

// Window of accepted sample values, widened by a fifth on both sides.
void Widen(int minimum, int maximum, uint16_t* outMin, uint16_t* outMax) {
    // Both steps truncate and the upper end is capped to stay within 16 bits: targets from 10000
    // to 60000 give 8000 and 65535, not 72000. A null output pointer is skipped.
    minimum -= int(minimum * 0.2);
    maximum = std::min(65535, maximum + int(maximum * 0.2));
    if (outMin) *outMin = uint16_t(minimum);
    if (outMax) *outMax = uint16_t(maximum);
}

// A value as the protocol shows it: the low 16 bits of its integer part.
int Show16(double v) {
    // The negated test also catches NaN, and it keeps the conversion to int32_t defined. Values
    // beyond 16 bits wrap: 65540.7 shows as 4 and -1.0 as 65535.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
    return uint16_t(int32_t(v));
}

// At least 26 samples are needed. A zero mean is refused because learning divides by the mean and
// takes the logarithm of 65535 over it.
bool Usable(const ChannelStatistics& s, int channel) {
    return s.Count(channel) > 25 && s.Mean(channel) != 0.0;
}

// Both ends would break the mean line compensation: 0 divides by zero, and 65535 makes the
// logarithm in the divisor zero.
bool TargetUsable(uint16_t t) { return t != 0 && t < 65535; }

// Target of a channel after the mean line compensation u.
double Target(double u, double lineTarget) {
    // Equals 65535 * (lineTarget / 65535) ^ u, so u = 1 returns the line target itself and a
    // larger u gives a darker one. With a line target of 16384, u = 0.5 gives about 32768.
    return 65535.0 * std::exp(-u * std::log(65535.0 / lineTarget));
}

// The protocol file: text with CR LF line ends; every line is skipped when it cannot be created.
class Protocol {
public:
    // Binary mode, because Print writes the CR itself and a text stream could add a second one.
    explicit Protocol(const std::wstring& path) : f_(plat::OpenFile(path, "wb")) {}
    ~Protocol() {
        if (f_) std::fclose(f_);
    }
    // A copy would close the same FILE a second time in its destructor.
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    void Print(const char* format, ...) {
        if (!f_) return;
        va_list ap;
        va_start(ap, format);
        std::string text = plat::FormatStringV(format, ap);
        va_end(ap);
        // The CR is added after formatting, so line feeds that come in through an argument are
        // converted as well.
        for (char c : text) {
            if (c == '\n') std::fputc('\r', f_);
            std::fputc(c, f_);
        }
    }
    void Hyphens(int n) {
        if (!f_) return;
        for (int i = 0; i < n; ++i) std::fputc('-', f_);
        Print("\n");
    }

private:
    FILE* f_;
};

// "File generated:" with the local date as "MMM:dd:yyyy" and time as "hh:mm:ss tt".
void PrintGenerated(Protocol& p) {
    static const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    SYSTEMTIME t{};
    plat::GetLocalTime(t);
    // Adding 11 modulo 12 turns months 1 to 12 into indices 0 to 11, and even a month of 0 stays
    // inside the array.
    const std::wstring date =
            plat::FormatWString(L"%s:%02d:%04d", months[(t.wMonth + 11) % 12], t.wDay, t.wYear);
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 01.
    const int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
    // The line feed at the end of this string also ends the protocol line printed below.
    const std::wstring time = plat::FormatWString(L"%02d:%02d:%02d %s\n", hour12, t.wMinute,
                                                  t.wSecond, t.wHour < 12 ? L"AM" : L"PM");
    p.Print("%s %S %S", "File generated:", date.c_str(), time.c_str());
}

void PrintHead(Protocol& p, const char* kind, const std::wstring& linePath, const wchar_t* second,
               bool geo) {
    p.Print("DetectorComp.log, ---- Detector compensation protocol\n");
    PrintGenerated(p);
    // The text is itself the format string, so a percent sign in it would have to be doubled. Both
    // callers pass literals without one.
    p.Print(kind);
    p.Print("%S\n", linePath.c_str());
    if (second) p.Print("%S\n", second);
    p.Print(geo ? "GeoCorrection is on\n" : "GeoCorrection is off\n");
}

// Stores the learned record; false (after the log and protocol lines) when it could not be written.
template <typename Record>
bool Store(Record& record, int (*write)(Record&, const wchar_t*), const std::wstring& linePath,
           const std::wstring& file, Protocol& p) {
    // The protocol's %s needs narrow text, while the log lines take the wide name through %S.
    const std::string narrow = plat::WideToUtf8(file);
    // A cut name would never match the line table again: refuse it instead of storing it.
    const bool fits = plat::WideToUtf16(linePath).size() < size_t(kNameUnits);
    if (fits)
        plat::WideToField(linePath, record.lineTable, kNameUnits);
    else
        LogFormat("ERROR: DetectorCompensation: Line table path %S is too long for the "
                  "compensation file!",
                  linePath.c_str());
    // A name that does not fit skips the write altogether, so an existing file keeps its content.
    // The longest accepted name has 511 units, which leaves one for the terminator.
    if (!fits || write(record, file.c_str()) != kTableOk) {
        LogFormat("ERROR: Detector Compensation file %S could not be written!", file.c_str());
        p.Print("\nDetector Compensation file %s could not be written!\n", narrow.c_str());
        // The learned factors stay in the static record even so, and the getters go on returning
        // them.
        return false;
    }
    LogFormat("NOTE: Detector Compensation file %S successfully written!", file.c_str());
    p.Print("\nDetector Compensation file %s successfully written!\n", narrow.c_str());
    return true;
}

constexpr const char* kDualHeader = "Detector    #Lo   #Hi    ActualLo  TargetLo      ActualHi    "
                                    "TargetHi      lo_fac  hi_fac  "
                                    "Rel.LoCorr[%%]  Rel.HiCorr[%%]\n";
// Takes the same eleven arguments as kDualLine: channel, two counts, four values through Show16 or
// zero, two factors and two percentages. A change to the argument list has to be made in both
// formats and at each of their calls.
constexpr const char* kDualZeroLine = "%04d      % 5d % 5d    % 5d      %5d       % 5d      % 5d   "
                                      "   % 7.2f  % 7.2f    % 5.2f%%      % 5.2f%%\n";
constexpr const char* kDualLine = "%04d      % 5d % 5d    % 5d      %5d       % 5d      % 5d      "
                                  "% 7.2f  % 7.2f    % 5.2f%%     % 5.2f%%\n";
constexpr const char* kSingleHeader =
        "Detector   #Lo     ActualLo     TargetLo      lo_fac     Rel.LoCorr[%%]\n";
constexpr const char* kSingleLine = "%04d       %5d     %5d        %5d        %7.2f     %5.2f%%\n";
constexpr const char* kAvgLo = "Avg Lo: % 8.2f   Avg Comp.Lo: % 8.2f    RelCorr.: % 6.4f%%\n";
constexpr const char* kAvgHi = "Avg Hi: % 8.2f   Avg Comp.Hi: % 8.2f    RelCorr.: % 6.4f%%\n";

}  // namespace

// Reads the file straight into the static record and checks it afterwards. A false result does not
// undo that: after a name mismatch the getters return the refused file's values, so the caller
// must heed the result. In dual mode centre is left untouched.
bool LoadDetComp(const wchar_t* name, bool dual, int32_t* centre) {
    std::wstring bin;
    if (!BinFolder(bin)) return false;
    const std::wstring expected = bin + (name ? name : L"");
    const std::wstring file = bin + L"DetComp.lut";
    if (dual) {
        DualCompTable& t = records.dual;
        // The record's channel count comes from the file, so it is checked against the array size
        // before anyone uses it as a loop bound.
        if (ReadDualCompTable(t, file.c_str()) != kTableOk || t.channels > kChannels) {
            LogFormat("ERROR: DetectorCompensation: Invalid %S configuration !", file.c_str());
            RaiseEvent(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, file.c_str());
            return false;
        }
        LogFormat("NOTE: Detector Compensation file %S successfully read!", file.c_str());
        if (!NameMatches(t.lineTable, expected)) {
            LogFormat("ERROR: DetectorCompensation: %S file is invalid for current device "
                      "configuration!",
                      file.c_str());
            RaiseEvent(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, file.c_str());
            return false;
        }
        return true;
    }
    SingleCompTable& t = records.single;
    if (ReadSingleCompTable(t, file.c_str()) != kTableOk || t.channels > kChannels) {
        LogFormat("WARNING: DetectorCompensation: Cannot read detector compensation file %S !",
                  file.c_str());
        RaiseEvent(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, file.c_str());
        return false;
    }
    LogFormat("NOTE: Detector Compensation file %S successfully read!", file.c_str());
    // Set before the name check, so the caller receives it even when the table is then refused. A
    // count of 1280 gives channel 640.
    if (centre) *centre = int32_t(t.channels / 2);
    if (!NameMatches(t.lineTable, expected)) {
        LogFormat(
                "ERROR: DetectorCompensation: %S file is invalid for current device configuration!",
                file.c_str());
        RaiseEvent(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, file.c_str());
        return false;
    }
    return true;
}

// Works in steps and looks at the stop flag before each one. A stop returns false without a log
// line or event and leaves the records as far as they were filled, so learning must not follow a
// false result.
bool DetCompPrepare(const uint8_t* stop, bool dual, const wchar_t* lineTable,
                    const wchar_t* stabTable, bool geo, uint16_t* loMin, uint16_t* loMax,
                    uint16_t* hiMin, uint16_t* hiMax) {
    // An empty path makes the read fail with kTableCannotOpen, so a null name ends in the ordinary
    // error report.
    if (!lineTable) lineTable = L"";
    if (!stabTable) stabTable = L"";
    if (dual) {
        if (Stopped(stop)) return false;
        MatLineTable& line = records.matLine;
        // A table with more channels than the detector arrays hold is refused like an unreadable one.
        if (ReadMatLineTable(line, lineTable) != kTableOk || line.channels > kChannels) {
            LogFormat("ERROR DetectorCompensation: Cannot read MAT line lut %S!", lineTable);
            RaiseEvent(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, lineTable);
            return false;
        }
        LogFormat("NOTE: DetectorCompensation: MAT line lut %S successfully read! ", lineTable);

        if (Stopped(stop)) return false;
        MatStabTable& stab = records.matStab;
        if (ReadMatStabTable(stab, stabTable) != kTableOk) {
            LogFormat("ERROR: DetectorCompensation: Cannot read MAT stab lut %S!", stabTable);
            RaiseEvent(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, stabTable);
            return false;
        }
        LogFormat("NOTE: DetectorCompensation: MAT stab lut %S successfully read!", stabTable);
        // Copies at most 4095 characters. The last element is never written and starts as zero, so
        // a longer path is cut but still terminated.
        std::wcsncpy(preparedStabTable, stabTable, std::size(preparedStabTable) - 1);

        if (Stopped(stop)) return false;
        DualCompTable& t = records.dual;
        // The line table name is not set here; Store fills it in just before writing.
        std::memcpy(t.magic, "KB04", 4);
        t.channels = line.channels;
        // The curves are copied one by one because the two records order them differently: here
        // each slope is followed by its offset, in the stabilisation table both slopes come first.
        // With its own copy, a saved dual table needs no stabilisation file when it is loaded.
        std::memcpy(t.loSlope, stab.loSlope, sizeof t.loSlope);
        std::memcpy(t.loOffset, stab.loOffset, sizeof t.loOffset);
        std::memcpy(t.hiSlope, stab.hiSlope, sizeof t.hiSlope);
        std::memcpy(t.hiOffset, stab.hiOffset, sizeof t.hiOffset);

        if (Stopped(stop)) return false;
        // The start values lie at the opposite ends so that the first channel replaces them. With
        // zero channels they survive, and Widen turns them into 52428 and 0, a window that no
        // value fits.
        int lmin = 65535, lmax = 0, hmin = 65535, hmax = 0;
        for (uint32_t k = 0; k < line.channels; ++k) {
            // Clears factors of an earlier run, but just for the channels of this line; entries
            // behind them keep their content.
            t.loFactor[k] = t.hiFactor[k] = 0.0;
            lmin = std::min<int>(lmin, line.loTarget[k]);
            lmax = std::max<int>(lmax, line.loTarget[k]);
            hmin = std::min<int>(hmin, line.hiTarget[k]);
            hmax = std::max<int>(hmax, line.hiTarget[k]);
        }
        Widen(lmin, lmax, loMin, loMax);
        Widen(hmin, hmax, hiMin, hiMax);
        return true;
    }

    // Single mode does not use stabTable and leaves hiMin and hiMax untouched.
    if (Stopped(stop)) return false;
    CatLineTable& line = records.catLine;
    if (ReadCatLineTable(line, lineTable) != kTableOk || line.channels > kChannels) {
        LogFormat("ERROR: DetectorCompensation: Cannot read CAT line lut %S!", lineTable);
        RaiseEvent(EVENT_DETECTOR_COMPENSATION_FILE_ERROR, lineTable);
        return false;
    }
    LogFormat("NOTE: DetectorCompensation: CAT line lut %S successfully read!", lineTable);

    if (Stopped(stop)) return false;
    SingleCompTable& t = records.single;
    std::memcpy(t.magic, "KB03", 4);
    t.channels = line.channels;
    for (int g = 0; g < kGreyValues; ++g) {
        const double x = g;
        // The cubic is evaluated in double, as the cube of 65535 would overflow an integer of 32
        // bits. With geo off the zeros cancel the distance term in DetCompLearnSingle, which has a
        // geo flag of its own, so both calls should get the same one.
        t.geo[g] = geo ? line.a3 * (x * x * x) + line.a2 * (x * x) + line.a1 * x + line.a0 : 0.0;
    }

    if (Stopped(stop)) return false;
    int lmin = 65535, lmax = 0;
    for (uint32_t k = 0; k < line.channels; ++k) {
        // Not the neutral value of a multiplier, so the record is not fit for use until learning
        // has replaced it.
        t.factor[k] = 0.0;
        lmin = std::min<int>(lmin, line.target[k]);
        lmax = std::max<int>(lmax, line.target[k]);
    }
    Widen(lmin, lmax, loMin, loMax);
    return true;
}

// First finds one exponent per energy that describes how far the whole line deviates from its
// table, then aims each channel at its table target adjusted by that exponent. With geo a second
// pass replaces these factors. Needs the targets and curves left by DetCompPrepare in dual mode.
bool DetCompLearnDual(const std::wstring& protocolPath, const wchar_t* name, bool geo,
                      const ChannelStatistics& lo, const ChannelStatistics& hi) {
    std::wstring bin;
    if (!BinFolder(bin)) return false;
    const std::wstring file = bin + L"DetComp.Lut";
    const std::wstring linePath = bin + (name ? name : L"");
    DualCompTable& t = records.dual;
    const MatLineTable& line = records.matLine;

    Protocol p(protocolPath);
    PrintHead(p, "DualEnergy detector line, files used:\n", linePath, preparedStabTable, geo);

    const uint32_t count = Channels(t.channels);
    const int centre = int(Channels(line.channels) / 2);
    // Both energies must be usable, since the curve slot depends on their ratio.
    auto usable = [&](int k) { return Usable(lo, k) && Usable(hi, k); };

    double uLo = 1.0, uHi = 1.0;
    int n = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint16_t tL = line.loTarget[j], tH = line.hiTarget[j];
        // An unusable target keeps a channel out of the mean only; the loop further down still
        // computes factors for it.
        if (!usable(int(j)) || !TargetUsable(tL) || !TargetUsable(tH)) continue;
        // Compares measured with expected attenuation on a logarithmic scale. A mean of 16384
        // against a target of 32768 gives ln 4 / ln 2, about 2.
        uLo *= std::log(65535.0 / lo.Mean(int(j))) / std::log(65535.0 / tL);
        uHi *= std::log(65535.0 / hi.Mean(int(j))) / std::log(65535.0 / tH);
        ++n;
    }
    if (n > 0) {
        // The n-th root of the product, that is the geometric mean: ratios of 2 and 0.5 balance to
        // 1. If no channel counted, the exponent stays 1 and the table targets apply unchanged.
        uLo = std::exp(std::log(uLo) / n);
        uHi = std::exp(std::log(uHi) / n);
    }
    p.Print("Mean line compensation u_hi/u_lo: %+.3f/%+.3f\n", uHi, uLo);
    p.Print("\nCompensation without Geo-Correction:\n");
    p.Print(kDualHeader);
    p.Hyphens(123);

    // Filled for usable channels only. The geo pass must therefore repeat the same test before it
    // reads them.
    double L[kChannels], H[kChannels], TL[kChannels], TH[kChannels];
    double sumL = 0, sumH = 0, sumTL = 0, sumTH = 0;
    n = 0;
    // Truncates and caps at the last slot: 1000 over 2000 gives 127, and a low mean above the high
    // one gives 255. The usable test has already ruled out a zero divisor.
    auto ratio = [](double l, double h) { return std::min(255, int(255.0 * l / h)); };
    for (uint32_t k = 0; k < count; ++k) {
        if (!usable(int(k))) {
            t.loFactor[k] = t.hiFactor[k] = 0.0;
            p.Print(kDualZeroLine, k, lo.Count(int(k)), hi.Count(int(k)), 0, 0, 0, 0, t.loFactor[k],
                    t.hiFactor[k], 0.0, 0.0);
            continue;
        }
        L[k] = lo.Mean(int(k));
        H[k] = hi.Mean(int(k));
        TL[k] = Target(uLo, line.loTarget[k]);
        TH[k] = Target(uHi, line.hiTarget[k]);
        sumL += L[k], sumH += H[k], sumTL += TL[k], sumTH += TH[k];
        ++n;
        const int r = ratio(L[k], H[k]);
        // Chosen so that L + factor * (slope * L + offset) hits the target. With L = 1000, target
        // 1100, slope 0.1 and offset 100 the factor is 100 / 200 = 0.5.
        t.loFactor[k] = (TL[k] - L[k]) / (t.loSlope[r] * L[k] + t.loOffset[r]);
        t.hiFactor[k] = (TH[k] - H[k]) / (t.hiSlope[r] * H[k] + t.hiOffset[r]);
        p.Print(kDualLine, k, lo.Count(int(k)), hi.Count(int(k)), Show16(L[k]), Show16(TL[k]),
                Show16(H[k]), Show16(TH[k]), t.loFactor[k], t.hiFactor[k],
                (TL[k] - L[k]) / L[k] * 100.0, (TH[k] - H[k]) / H[k] * 100.0);
    }
    const double avgL = sumL / n, avgH = sumH / n, avgTL = sumTL / n, avgTH = sumTH / n;
    p.Print("Overall Compensation over whole image without Geo-Correction:\n");
    p.Print(kAvgLo, avgL, avgTL, (avgTL - avgL) / avgL * 100.0);
    p.Print(kAvgHi, avgH, avgTH, (avgTH - avgH) / avgH * 100.0);

    if (geo) {
        // Every channel is aimed at the centre channel's targets, taken from its line table
        // entry even when the centre channel itself has no usable samples.
        const double cTL = Target(uLo, line.loTarget[centre]);
        const double cTH = Target(uHi, line.hiTarget[centre]);
        p.Print("\nCompensation with Geo-Correction:\n");
        p.Print(kDualHeader);
        p.Hyphens(123);
        for (uint32_t k = 0; k < count; ++k) {
            if (!usable(int(k))) {
                t.loFactor[k] = t.hiFactor[k] = 0.0;
                p.Print(kDualZeroLine, k, lo.Count(int(k)), hi.Count(int(k)), 0, 0, 0, 0,
                        t.loFactor[k], t.hiFactor[k], 0.0, 0.0);
                continue;
            }
            const int r = ratio(L[k], H[k]);
            // Overwrites the factor of the first pass, so with geo on this is the one that gets
            // saved. The measured mean and curve slot are the same as before; only the target
            // differs.
            t.loFactor[k] = (cTL - L[k]) / (t.loSlope[r] * L[k] + t.loOffset[r]);
            t.hiFactor[k] = (cTH - H[k]) / (t.hiSlope[r] * H[k] + t.hiOffset[r]);
            p.Print(kDualLine, k, lo.Count(int(k)), hi.Count(int(k)), Show16(L[k]), Show16(cTL),
                    Show16(H[k]), Show16(cTH), t.loFactor[k], t.hiFactor[k],
                    (cTL - L[k]) / L[k] * 100.0, (cTH - H[k]) / H[k] * 100.0);
        }
        p.Print("Overall Compensation over whole image with Geo-Correction:\n");
        p.Print(kAvgLo, avgL, cTL, (cTL - avgL) / avgL * 100.0);
        p.Print(kAvgHi, avgH, cTH, (cTH - avgH) / avgH * 100.0);
    }
    return Store(t, &WriteDualCompTable, linePath, file, p);
}

// Follows the same two steps as the dual version, but learns a multiplier per channel and needs no
// curves. It relies on DetCompPrepare in single mode for the targets, the channel count and the
// geo coefficients.
bool DetCompLearnSingle(const std::wstring& protocolPath, const wchar_t* name, bool geo,
                        const ChannelStatistics& stats) {
    std::wstring bin;
    if (!BinFolder(bin)) return false;
    const std::wstring file = bin + L"DetComp.Lut";
    const std::wstring linePath = bin + (name ? name : L"");
    SingleCompTable& t = records.single;
    const CatLineTable& line = records.catLine;

    Protocol p(protocolPath);
    PrintHead(p, "SingleEnergy detector line, files used:\n", linePath, nullptr, geo);

    const uint32_t count = Channels(t.channels);
    const int centre = int(Channels(line.channels) / 2);

    double u = 1.0;
    int n = 0;
    for (uint32_t j = 0; j < count; ++j) {
        if (!Usable(stats, int(j)) || !TargetUsable(line.target[j])) continue;
        u *= std::log(65535.0 / stats.Mean(int(j))) / std::log(65535.0 / line.target[j]);
        ++n;
    }
    // Geometric mean as in the dual case; without a contributing channel u stays 1.
    if (n > 0) u = std::exp(std::log(u) / n);
    p.Print("Mean line compensation u_lo: %+.3f\n", u);
    p.Print("\nCompensation without Geo-Correction:\n");
    p.Print(kSingleHeader);
    p.Hyphens(71);

    // Holds values for usable channels only, so the geo pass below skips the others by the same
    // test.
    double V[kChannels];
    double sumV = 0, sumT = 0;
    n = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (!Usable(stats, int(k))) {
            // Neutral for a multiplier: a channel without enough samples passes through unchanged,
            // whereas the dual table uses 0.0 for this.
            t.factor[k] = 1.0;
            p.Print(kSingleLine, k, stats.Count(int(k)), 0, 0, t.factor[k], 0.0);
            continue;
        }
        V[k] = stats.Mean(int(k));
        const double T = Target(u, line.target[k]);
        sumV += V[k], sumT += T;
        ++n;
        // A mean of 40000 with a target of 44000 gives 1.1.
        t.factor[k] = T / V[k];
        p.Print(kSingleLine, k, stats.Count(int(k)), Show16(V[k]), Show16(T), t.factor[k],
                (T - V[k]) / V[k] * 100.0);
    }
    const double avgV = sumV / n, avgT = sumT / n;
    p.Print("Overall Compensation over whole image without Geo-Correction:\n");
    p.Print(kAvgLo, avgV, avgT, (avgT - avgV) / avgV * 100.0);

    if (geo) {
        // Reported only: the factors stay as learned above.
        p.Print("\nCompensation with Geo-Correction:\n");
        p.Print(kSingleHeader);
        p.Hyphens(71);
        double sumG = 0, sumVg = 0;
        int ng = 0;
        for (uint32_t k = 0; k < count; ++k) {
            if (!Usable(stats, int(k))) {
                p.Print(kSingleLine, k, stats.Count(int(k)), 0, 0, t.factor[k], 0.0);
                continue;
            }
            // Keeps the table index below within 0 to 65535.
            const double c = std::clamp(V[k], 0.0, 65535.0);
            const double d = double(int(k) - centre);
            // The correction grows with the square of the distance, equally on both sides of the
            // centre. Grey value 20000 with coefficient 0.001 at 200 channels from the centre
            // gives 20000 + 40 = 20040.
            const double G = c + t.geo[int(c)] * d * d;
            sumG += G, sumVg += V[k];
            ++ng;
            p.Print(kSingleLine, k, stats.Count(int(k)), Show16(V[k]), Show16(G), t.factor[k],
                    (G - V[k]) / V[k] * 100.0);
        }
        const double avgVg = sumVg / ng, avgG = sumG / ng;
        p.Print("Overall Compensation over whole image with Geo-Correction:\n");
        p.Print(kAvgLo, avgVg, avgG, (avgG - avgVg) / avgVg * 100.0);
    }
    return Store(t, &WriteSingleCompTable, linePath, file, p);
}

// The cast turns a negative index into a huge one, so a single comparison covers both ends; the
// other getters do the same. The bound is the array size, not the record's channel count, so
// entries behind the last channel are returned as they stand.
double GetDualHiFactor(int32_t k) {
    return unsigned(k) < unsigned(kChannels) ? records.dual.hiFactor[k] : 0.0;
}
double GetDualHiSlope(int32_t r) {
    return unsigned(r) < unsigned(kRatios) ? records.dual.hiSlope[r] : 0.0;
}
double GetDualHiOffset(int32_t r) {
    return unsigned(r) < unsigned(kRatios) ? records.dual.hiOffset[r] : 0.0;
}
double GetDualLoFactor(int32_t k) {
    return unsigned(k) < unsigned(kChannels) ? records.dual.loFactor[k] : 0.0;
}
double GetDualLoSlope(int32_t r) {
    return unsigned(r) < unsigned(kRatios) ? records.dual.loSlope[r] : 0.0;
}
double GetDualLoOffset(int32_t r) {
    return unsigned(r) < unsigned(kRatios) ? records.dual.loOffset[r] : 0.0;
}
// An index out of range gives 0.0, which as a multiplier blanks the signal instead of leaving it
// unchanged.
double GetSingleFactor(int32_t k) {
    return unsigned(k) < unsigned(kChannels) ? records.single.factor[k] : 0.0;
}
// The caller has to multiply this by the squared distance from the centre, the channel that
// LoadDetComp reports in single mode.
double GetGeoCoefficient(int32_t g) {
    return unsigned(g) < unsigned(kGreyValues) ? records.single.geo[g] : 0.0;
}

}  // namespace dk01
