// Writes the sample files into the folder given on the command line: samples/config, with
// --fat the fat-analysis tree samples/fat, with --jar the jar tree samples/jar.
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "samples/generator/SampleConfig.h"

int main(int argc, char** argv) {
    const bool fat = argc == 3 && std::strcmp(argv[1], "--fat") == 0;
    const bool jar = argc == 3 && std::strcmp(argv[1], "--jar") == 0;
    if (argc != 2 && !fat && !jar) {
        std::fprintf(stderr, "usage: make_samples [--fat|--jar] <configuration folder>\n");
        return 2;
    }
    const char* folder = argv[argc - 1];
    const std::wstring path = plat::Utf8ToWide(folder);
    const bool written = fat   ? WriteFatSampleConfiguration(path)
                         : jar ? WriteJarSampleConfiguration(path)
                               : WriteSampleConfiguration(path);
    if (!written) {
        std::fprintf(stderr, "make_samples: could not write the sample configuration into '%s'\n",
                     folder);
        return 1;
    }
    return 0;
}
