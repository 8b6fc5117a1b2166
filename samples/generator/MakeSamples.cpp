// Writes the sample files into the folder given on the command line: samples/config, with
// --fat the fat-analysis tree samples/fat, with --barcode the barcode-switched tree
// samples/barcode, with --jar the jar tree samples/jar, with --products the product line
// samples/products.
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "samples/generator/SampleConfig.h"

int main(int argc, char** argv) {
    const bool fat = argc == 3 && std::strcmp(argv[1], "--fat") == 0;
    const bool barcode = argc == 3 && std::strcmp(argv[1], "--barcode") == 0;
    const bool jar = argc == 3 && std::strcmp(argv[1], "--jar") == 0;
    const bool products = argc == 3 && std::strcmp(argv[1], "--products") == 0;
    if (argc != 2 && !fat && !barcode && !jar && !products) {
        std::fprintf(stderr,
                     "usage: make_samples [--fat|--barcode|--jar|--products] <configuration "
                     "folder>\n");
        return 2;
    }
    const char* folder = argv[argc - 1];
    const std::wstring path = plat::Utf8ToWide(folder);
    const bool written = fat        ? WriteFatSampleConfiguration(path)
                         : barcode  ? WriteBarcodeSampleConfiguration(path)
                         : jar      ? WriteJarSampleConfiguration(path)
                         : products ? WriteProductSampleConfiguration(path)
                                    : WriteSampleConfiguration(path);
    if (!written) {
        std::fprintf(stderr, "make_samples: could not write the sample configuration into '%s'\n",
                     folder);
        return 1;
    }
    return 0;
}
