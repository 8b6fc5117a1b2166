// Feeds arbitrary bytes to the photon-counting API's parameter-file reader as a file on disk.
// Byte 0 picks the detector type (its settings differ). A file that loads is dumped, the dump
// must load again and give the same dump (but for the time it was made).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "detectors/ZvAPI/ZvAPI.h"

namespace {

std::string Folder() { return fuzzsupport::Folder("zvapi"); }

// The dump without its time line.
std::string Dump(ZvAPI& api, const std::string& path) {
    if (api.PrintCurrentSettings(path.c_str()) != 1) std::abort();
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("# Time_API_Param_Requested:");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
}

}  // namespace

// Seeds: the dumps of a fresh API of each type, written by the API itself into the folder
// that TESSARO_FUZZ_SEEDS names (scripts/fuzz sets it).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* seeds = std::getenv("TESSARO_FUZZ_SEEDS");
    if (!seeds || !*seeds) return 0;
    for (int type = 0; type < 2; ++type) {
        ZvAPI api(type ? ZvAPI_DETECTOR_KELMORA : ZvAPI_DETECTOR_ZORVATH_X);
        const std::string path = std::string(seeds) + "/fresh-" + std::to_string(type);
        const std::string text = Dump(api, path);
        std::ofstream(path, std::ios::binary) << static_cast<char>(type) << text;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = Folder();
    if (size < 1) return 0;
    const auto type = (data[0] & 1) ? ZvAPI_DETECTOR_KELMORA : ZvAPI_DETECTOR_ZORVATH_X;
    const std::string input = folder + "/input.txt", first = folder + "/first.txt",
                      second = folder + "/second.txt";
    FILE* f = std::fopen(input.c_str(), "wb");
    if (!f || (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1)) std::abort();
    std::fclose(f);

    ZvAPI api(type);
    if (api.LoadParameters(input.c_str()) != 1) return 0;
    const std::string dump = Dump(api, first);
    ZvAPI again(type);
    if (again.LoadParameters(first.c_str()) != 1) {
        std::fprintf(stderr, "fuzz: the dump does not load:\n%s\n", dump.c_str());
        std::abort();
    }
    if (Dump(again, second) != dump) {
        std::fprintf(stderr, "fuzz: the dump reads back otherwise:\n%s\n", dump.c_str());
        std::abort();
    }
    return 0;
}
