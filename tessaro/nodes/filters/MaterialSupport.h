#pragma once
// What the material nodes share: the natural-logarithm table, the machine's detector line
// and the per-diode correction files that the material calibration writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/core/records/ImageData.h"

// The image a node input holds.
inline ImageData* AsImage(RefCntObject* record) { return static_cast<ImageData*>(record); }

// ln(k) for k = 1 .. 65535; entry 0 is 0.
const double* NaturalLogTable();

// The diodes of the machine's detector line (its pixel count over both energies, halved)
// and whether any orientation flag is set; no diodes without a machine.
struct DetectorLine {
    int32_t diodes = 0;
    bool reverse = false;
};
DetectorLine GetDetectorLine();

// "<working folder>\<prefix>_<diodes>_<Normal|Reverse>.txt", as the calibration names it.
std::wstring CorrectionFilePath(const wchar_t* prefix, const DetectorLine& line);

enum class CorrectionRead { Complete, CannotOpen, Short };
// Reads `count` numbers, each optionally followed by ';' (white space between them is free);
// numbers beyond them are ignored.
CorrectionRead ReadCorrectionValues(const std::wstring& path, size_t count,
                                    std::vector<double>& values);
