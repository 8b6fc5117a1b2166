// Writes the sample files into the folder given on the command line (samples/config).
#include <cstdio>

#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "samples/generator/SampleConfig.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples <configuration folder>\n");
        return 2;
    }
    if (!WriteSampleConfiguration(plat::Utf8ToWide(argv[1]))) {
        std::fprintf(stderr, "make_samples: could not write the sample configuration into '%s'\n",
                     argv[1]);
        return 1;
    }
    return 0;
}
