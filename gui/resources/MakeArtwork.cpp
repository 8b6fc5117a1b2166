// Build step: writes the touch controls' pictures into a folder for the resource compiler.
#include <cstdio>
#include <string>

#include "gui/resources/ArtworkDrawing.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const artwork::ArtworkFile& f : artwork::DrawControlArtwork()) {
        // The folder must already exist, because fopen creates the file but no directories.
        const std::string path = std::string(argv[1]) + "/" + f.name;
        FILE* out = std::fopen(path.c_str(), "wb");
        const bool written =
                out && std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
        // fclose comes before the test of written, so a file is closed even after a short write;
        // it also flushes, so a full disk may show up only here.
        if (!out || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "make-artwork: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
