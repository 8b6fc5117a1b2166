// Feeds arbitrary bytes to the CL shutter's evaluation as its five step images and an earlier
// compensation array. Byte 0 picks the shutter (bits 2 and 3: 30, 60, 90 or none of them) and
// the array file (bits 0 and 1: none, whole, cut short to the length in bytes 1 and 2, or
// whole with bytes behind it); the rest is the first step's image file. The other steps are
// that image as the image file's writer saves it, its low-energy pixels scaled as the steps
// of the shutter raise them (a preview alone fills most of the input's 64 KiB). The
// CL per pixel is a stand-in that reads every pixel the request names. The evaluation must
// never write over an array file it did not read whole, and the columns of the other
// shutters come back as they were.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "IniManager/IniManager.h"
#include "LineScopeLib/shutter/ShutterCL.h"
#include "imagefile/KQFFile.h"
#include "tessaro/nodes/analysis/GV.h"

namespace {

namespace fs = std::filesystem;

std::string Folder() {
    const fs::path folder = fuzzsupport::Folder("shutter-cl");
    std::ofstream(folder / "CLSettings.ini") << "[CLSettings]\r\nLowCalibShutterCL=-1\r\n";
    return folder.string() + "/";
}

bool PerPixel(CLRequest* q, double* map) {
    for (int l = 0; l < q->LineCount; ++l)
        for (int c = 0; c < q->ColumnCount; ++c) {
            const double lo = q->LowLayer[l * q->Width + c], hi = q->HighLayer[l * q->Width + c];
            map[l * q->Width + c] = lo == 0 ? 0 : 5 + 4e-4 * lo - 3e-9 * lo * hi + (c % 7) * 0.1;
        }
    return true;
}

std::vector<char> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size)) std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = Folder();
    static const std::wstring wideFolder(folder.begin(), folder.end());
    static IniManager* ini = GetIniManager(wideFolder);
    (void)ini;
    if (size < 3) return 0;
    const int arrayMode = data[0] & 3;
    const int c = (data[0] >> 2 & 3) == 3 ? 45 : 30 * (1 + (data[0] >> 2 & 3));
    const int column = c == 30 ? 0 : c == 60 ? 1 : c == 90 ? 2 : -1;
    char name[64];
    std::snprintf(name, sizeof name, "ShutterImage%d-0.kqf", c);
    Write(folder + name, data + 3, size - 3);
    for (int i = 1; i < 5; ++i) {
        std::snprintf(name, sizeof name, "ShutterImage%d-%d.kqf", c, i);
        KQFFile step;
        if (step.Load(folder + "ShutterImage" + std::to_string(c) + "-0.kqf") == 0) {
            const KQFBlockHeader& h = step.GetBlockHeader(0, 0);
            if (uint16_t* lo = step.GetLayer(0, 0))
                for (size_t p = 0; p < size_t(h.XDim) * h.YDim; ++p)
                    lo[p] = uint16_t(std::min(65535, lo[p] * (i + 1)));
            if (step.Save(folder + name) == 0) continue;
        }
        Write(folder + name, data + 3, size - 3);
    }
    const std::string array = folder + "CLCompensation.bin";
    const size_t entries = size_t(shutter::kLevels) * shutter::kDiodes * shutter::kCLShutters;
    std::vector<double> table(entries);
    for (size_t i = 0; i < entries; ++i) table[i] = double(i % 977) - 400.0;
    size_t bytes = entries * sizeof(double);
    if (arrayMode == 2) bytes = std::min(bytes - 1, size_t(data[1] << 8 | data[2]) * 8 + data[2] % 8);
    std::remove(array.c_str());
    if (arrayMode == 3) table.resize(entries + 1, 7.0), bytes += sizeof(double);
    if (arrayMode != 0) Write(array, table.data(), bytes);
    const std::vector<char> before = Read(array);

    shutter::CLEvaluationSetup setup;
    setup.folder = folder;
    setup.clSettings = wideFolder + L"CLSettings.ini";
    shutter::CLEvaluation evaluation(
            setup, [](const std::string&) {}, [](const std::wstring&, const std::wstring&) {},
            &PerPixel);
    evaluation.EvaluateCLShutter(c);

    const std::vector<char> after = Read(array);
    if (arrayMode >= 2 && after != before) {
        std::fprintf(stderr, "fuzz: an array file not read whole (%zu bytes) was written over\n",
                     before.size());
        std::abort();
    }
    if (arrayMode == 1) {
        if (after.size() != entries * sizeof(double)) std::abort();
        const double* now = reinterpret_cast<const double*>(after.data());
        for (size_t i = 0; i < entries; ++i)
            if (int(i % shutter::kCLShutters) != column && now[i] != table[i]) {
                std::fprintf(stderr, "fuzz: entry %zu of another shutter changed\n", i);
                std::abort();
            }
    }
    return 0;
}

// Seeds: step images written by the image file's own writer into the folder that
// TESSARO_FUZZ_SEEDS names (scripts/fuzz sets it), for each array case.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* seeds = std::getenv("TESSARO_FUZZ_SEEDS");
    if (!seeds || !*seeds) return 0;
    const struct {
        const char* name;
        int width, lines, offset;
        uint8_t mode;
    } cases[] = {{"whole-30", 704, 2, 0, 0x01}, {"none-60", 352, 2, 100, 0x04},
                 {"short-90", 64, 3, 600, 0x0A}, {"longer-30", 200, 1, 0, 0x03},
                 {"other", 40, 2, 0, 0x0D}};
    for (const auto& s : cases) {
        KQFFile f;
        if (f.CreateNarrow(s.width, s.lines, "", "", "", "", true, true, true, "", "", 0, 0,
                           s.offset, 0, false, false) != 0)
            std::abort();
        uint16_t* lo = f.GetLayer(0, 0);
        uint16_t* hi = f.GetLayer(1, 0);
        for (int i = 0; i < s.width * s.lines; ++i) {
            lo[i] = uint16_t(8000 + 3 * (i % s.width) + i / s.width);
            hi[i] = uint16_t(lo[i] / 2);
        }
        size_t length = 0;
        f.SaveToMemory(nullptr, length);
        std::vector<uint8_t> input(length + 3);
        if (f.SaveToMemory(input.data() + 3, length) != 0) std::abort();
        input.resize(length + 3);
        input[0] = s.mode;
        input[1] = 0x10;
        input[2] = 0x05;
        Write(std::string(seeds) + "/" + s.name, input.data(), input.size());
    }
    return 0;
}
