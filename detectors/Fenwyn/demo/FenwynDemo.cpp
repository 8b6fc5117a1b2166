// fenwyn-demo: configures the camera of a configuration file through the camera interface
// library in Q71_SDK and prints its first lines.
//   fenwyn-demo CONFIG [LINES]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detectors/Fenwyn/Fenwyn.h"
#include "platform/text/CommandLine.h"

namespace {

// Also the figure in the usage text below, which is written out by hand: change both together.
constexpr long kMostLines = 1000000;

constexpr const char* kUsage =
        "usage: fenwyn-demo CONFIG [LINES]\n"
        "  configures the camera of the configuration file CONFIG through the camera interface\n"
        "  library in the folder Q71_SDK names, and prints its first LINES lines (1 to 1000000, "
        "4)\n";

// The reason of a refused context, with the file, the key or the variable it concerns.
std::string InitFailure(int32_t code, const char* path) {
    // The path must not be null, as std::string cannot be built from null. main passes argv[1],
    // which its argument count check has shown to exist.
    const std::string file = path;
    switch (code) {
    case 1: return "no configuration file given";
    case 2: return "no memory for the context";
    case 3:
        return "cannot open the configuration file " + file +
               (errno ? std::string(": ") + std::strerror(errno) : std::string());
    case 4: return "no memory for reading " + file;
    case 5: return "the configuration file " + file + " has no key wqb_ver";
    case 6: return "the configuration file " + file + " is no version v2.0 (key wqb_ver)";
    case 7:
        return "Q71_SDK is not set: it names the folder of the camera interface library "
               "(intf_dll of " + file + ")";
    default: return "code " + std::to_string(code);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for before the arguments are counted, so it is honoured at any position and
    // with any number of arguments.
    for (int i = 1; i < argc; ++i)
        if (plat::IsHelpOption(argv[i])) return plat::PrintUsage(kUsage, true);
    // A first argument with a leading dash is taken for a mistyped option; a file so named can
    // still be given as ./-name.
    if (argc < 2 || argc > 3 || argv[1][0] == '-') return plat::PrintUsage(kUsage, false);
    long lines = 4;
    if (argc > 2) {
        char* end = nullptr;
        // strtol reports an overflow through errno and leaves it alone on success, so a stale
        // value would refuse a good number.
        errno = 0;
        lines = std::strtol(argv[2], &end, 10);
        // Refuses an empty text (nothing consumed), a tail as in "12x", an overflow, and numbers
        // outside 1 to kMostLines.
        if (end == argv[2] || *end != '\0' || errno != 0 || lines < 1 || lines > kMostLines) {
            std::fprintf(stderr, "fenwyn-demo: the line count must be a number from 1 to %ld, not "
                                 "\"%s\"\n", kMostLines, argv[2]);
            return plat::PrintUsage(kUsage, false);
        }
    }
    int32_t error = 0;
    // InitFailure adds the system's reason for code 3 when errno is set, so an older value must
    // not linger here.
    errno = 0;
    fenwyn_t* camera = fenwyn_init_err(argv[1], &error);
    if (!camera) {
        std::fprintf(stderr, "fenwyn_init_err() failed with code %d: %s\n", int(error),
                     InitFailure(error, argv[1]).c_str());
        return 1;
    }
    const bool configured = fenwyn_config(camera) == 0;
    std::printf("%s\n", camera->message);
    if (!configured) {
        // The toolkit's texts name the key or the library; the file is the demo's to say.
        std::fprintf(stderr, "fenwyn-demo: configuration file %s\n", argv[1]);
        // A failed configuration still leaves a context, which is the demo's to close.
        fenwyn_close(camera);
        return 1;
    }
    char* info = fenwyn_get_info(camera);
    if (info) std::printf("%s\n", info);
    // The text is the caller's to free; free() accepts the null of a failed call.
    std::free(info);
    std::printf("pixels per line: %u, line rate: %g lines/s\n", fenwyn_get_pixels_per_array(camera),
                double(fenwyn_get_LineRate(camera)));
    int status = 0;
    if (fenwyn_start(camera) != 0) {
        std::printf("%s\n", camera->message);
        status = 1;
    } else {
        // Sized once: the resolution cannot change before the stop, so the pixel count holds for
        // the whole loop.
        std::vector<uint16_t> pixels(fenwyn_get_pixels_per_array(camera));
        uint16_t stamp = 0;
        for (long n = 0; n < lines; ++n) {
            if (fenwyn_get_line_timestamp(camera, pixels.data(), &stamp) != 0) {
                std::printf("%s\n", camera->message);
                status = 1;
                // Leaves the loop rather than the function, so that the stop and the close below
                // still run.
                break;
            }
            std::printf("line %u:", stamp);
            for (size_t i = 0; i < pixels.size() && i < 8; ++i) std::printf(" %u", pixels[i]);
            std::printf(" ...\n");
        }
        fenwyn_stop(camera);
    }
    if (fenwyn_close(camera) != 0) {
        std::printf("%s\n", camera->message);
        // A failed close gives exit status 1 even when the lines were read.
        return 1;
    }
    return status;
}
