#pragma once
// Normalize.ini with measured-looking rows for `values` detector values: a full scale near
// 40000 and an offset near 1000 per value, so that every value is normalized.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Base/testsupport/TestFiles.h"

inline void WriteNormalizeRows(const std::filesystem::path& dir, int values) {
    std::string file = "[Normalize]\r\n";
    char line[64];
    for (int i = 0; i < values; ++i) {
        const double scale = 65535.0 / (40000.0 + i % 97);
        std::snprintf(line, sizeof line, "Offset%d=%f\r\n", i + 1,
                      std::trunc(scale * (1000 + i % 13)));
        file += line;
    }
    for (int i = 0; i < values; ++i) {
        std::snprintf(line, sizeof line, "Scale%d=%f\r\n", i + 1, 65535.0 / (40000.0 + i % 97));
        file += line;
    }
    testsupport::WriteBytes(dir / "Normalize.ini", file);
}
