/*
 * Gives the per-diode corrections their inputs: the detector line's diode count and orientation
 * select the correction file's name, and the reader loads that file's numbers. The logarithm table
 * is independent of these and is the only state kept between calls.
 */
#include "tessaro/nodes/filters/MaterialSupport.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "platform/file/File.h"

const double* NaturalLogTable() {
    // Built once, on the first call, even when threads race for it; the loop starts at 1 because
    // ln(0) would be minus infinity.
    static const std::array<double, 65536> table = [] {
        std::array<double, 65536> t{};
        for (size_t k = 1; k < t.size(); ++k) t[k] = std::log(double(k));
        return t;
    }();
    return table.data();
}

DetectorLine GetDetectorLine() {
    DetectorLine line;
    Machine* machine = GetMachine();
    const MachineConfig* config = machine ? machine->GetMachineConfig() : nullptr;
    if (!config) return line;
    line.diodes = config->GetPixelCount() / 2;
    line.reverse = config->GetDetectorOrientation() != 0;
    return line;
}

std::wstring CorrectionFilePath(const wchar_t* prefix, const DetectorLine& line) {
    return plat::GetCurrentDirectory() + L"\\" + prefix + L"_" + std::to_wstring(line.diodes) +
           (line.reverse ? L"_Reverse.txt" : L"_Normal.txt");
}

CorrectionRead ReadCorrectionValues(const std::wstring& path, size_t count,
                                    std::vector<double>& values) {
    values.clear();
    FILE* f = plat::OpenFile(path, "r");
    if (!f) return CorrectionRead::CannotOpen;
    values.reserve(count);
    double v = 0.0;
    while (values.size() < count && std::fscanf(f, " %lf", &v) == 1) {
        values.push_back(v);
        // A ';' is skipped only directly after its number: with count 2, "1.5;2" is Complete, but
        // "1.5 ;2" stops at the ';' and returns Short, leaving 1.5 in values.
        const int c = std::fgetc(f);
        if (c != ';' && c != EOF) std::ungetc(c, f);
    }
    std::fclose(f);
    return values.size() == count ? CorrectionRead::Complete : CorrectionRead::Short;
}
